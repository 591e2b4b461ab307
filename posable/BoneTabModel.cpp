/*
 * Carries out what the Pose Editor's property tabs do to the model, with no widgets involved. For
 * the Bone tab, a static table ties each numeric control id to a float member of Bone and a
 * display scale; lookup, reading and writing all go through that table, while the checkboxes use a
 * switch. Bone edits follow one order on a BoneListEdit: Begin takes the object's bone list as a
 * snapshot, Write changes the object through a callback, and Commit records the undo step. The Add
 * Bone and Links tab helpers find their target object, change it, mark the document modified and
 * refresh the views.
 */
#include "posable/BoneTabModel.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/Undo.h"
#include "posable/PoseEditorTools.h"
#include "posable/PoseTabEdits.h"

#include <algorithm>

// --- Bone tab ---

const std::vector<BoneNumericField>& BoneNumericFields() {
    // Width and feather are small fractions of the part; the tab shows them
    // as friendlier numbers (width x 600, feather in percent).
    static const std::vector<BoneNumericField> fields = {
        {kBoneTabWidth, "Width", &Bone::width, 600.0, 0, 500, 1, 0},
        {kBoneTabFeather, "Feather", &Bone::feather, 100.0, 0, 50, 0.5f, 1},
        {kBoneTabHeadCap, "Head", &Bone::headCapLength, 1.0, 0, 1.5f, 0.01f, 3},
        {kBoneTabTailCap, "Tail", &Bone::tailCapLength, 1.0, 0, 1.5f, 0.01f, 3},
        {kBoneTabHeadCapWidth, "Head W", &Bone::headCapWidth, 1.0, 0, 1.5f, 0.01f, 3},
        {kBoneTabTailCapWidth, "Tail W", &Bone::tailCapWidth, 1.0, 0, 1.5f, 0.01f, 3},
        {kBoneTabHeadShift, "Head S", &Bone::headShift, 1.0, -1, 1, 0.01f, 3},
        {kBoneTabTailShift, "Tail S", &Bone::tailShift, 1.0, -1, 1, 0.01f, 3},
        {kBoneTabHeadOffset, "Head Ps", &Bone::headOffset, 1.0, -1, 1, 0.01f, 3},
        {kBoneTabTailOffset, "Tail Ps", &Bone::tailOffset, 1.0, -1, 1, 0.01f, 3},
    };
    // The table is built on the first call and never changes afterwards, so pointers that
    // FindBoneNumericField returns stay valid for the life of the program.
    return fields;
}

// A linear scan of the ten entries. Checkbox ids 520 to 522 and any other unknown id give null.
const BoneNumericField* FindBoneNumericField(int id) {
    for (const BoneNumericField& f : BoneNumericFields())
        if (f.id == id) return &f;
    return nullptr;
}

double BoneFieldShown(const Bone& bone, int id) {
    const BoneNumericField* f = FindBoneNumericField(id);
    // Example: a width of 0.05 with scale 600 shows as 30, and a feather of 0.02 with scale 100
    // shows as 2.
    return f ? double(bone.*(f->field)) * f->scale : 0.0;
}

bool WriteBoneField(Bone& bone, int id, double shown) {
    const BoneNumericField* f = FindBoneNumericField(id);
    if (!f) return false;
    // Example: a Width value of 30 is stored as 30 / 600 = 0.05. The field's minimum and maximum
    // are not applied here.
    bone.*(f->field) = float(shown / f->scale);
    return true;
}

bool BoneCheckShown(const Bone& bone, int id) {
    switch (id) {
    // The flag is compared with exactly 1, so any other stored value shows unchecked.
    case kBoneTabRoundHead: return bone.roundHeadCap == 1;
    case kBoneTabRoundTail: return bone.roundTailCap == 1;
    case kBoneTabStretchable: return bone.stretchable;
    default: return false;
    }
}

bool WriteBoneCheck(Bone& bone, int id, bool checked) {
    switch (id) {
    case kBoneTabRoundHead: bone.roundHeadCap = checked ? 1 : 0; return true;
    case kBoneTabRoundTail: bone.roundTailCap = checked ? 1 : 0; return true;
    case kBoneTabStretchable: bone.stretchable = checked; return true;
    default: return false;
    }
}

CanvasObject* FindPoseEditorObject(CQuillfenEditorDoc& doc, const std::string& objectId) {
    return objectId.empty() ? nullptr : doc.poseScene.FindObject(objectId);
}

namespace {
Bone* FindBoneIn(CanvasObject& o, const std::string& boneId) {
    for (Bone& b : o.bones)
        if (b.id == boneId) return &b;
    return nullptr;
}
}  // namespace

Bone* FindSelectedBone(CQuillfenEditorDoc& doc, const std::string& objectId, const std::string& boneId) {
    // An empty bone id returns null before any object lookup takes place.
    CanvasObject* o = boneId.empty() ? nullptr : FindPoseEditorObject(doc, objectId);
    return o ? FindBoneIn(*o, boneId) : nullptr;
}

bool BoneTabEdit::Begin(CQuillfenEditorDoc& doc, const std::string& objectId, const std::string& boneId) {
    // A second Begin while a snapshot is open is refused, so an open snapshot is never replaced
    // before its Commit. boneId_ is set only after the inner Begin succeeds.
    if (edit_.Open() || !edit_.Begin(doc, objectId)) return false;
    boneId_ = boneId;
    return true;
}

bool BoneTabEdit::Live(CQuillfenEditorDoc& doc, int id, double shown) {
    // The callback runs on the object named at Begin. It returns false when the bone has gone or
    // the id is unknown; in that case the document is not marked modified and the views are not
    // refreshed.
    const bool written = edit_.Write(doc, [&](CanvasObject& o) {
        Bone* b = FindBoneIn(o, boneId_);
        return b && WriteBoneField(*b, id, shown);
    });
    if (!written) return false;
    doc.SetModifiedFlag(true);
    doc.RefreshAllViews();
    return true;
}

bool BoneTabEdit::Commit(CQuillfenEditorDoc& doc) {
    // When the inner Commit fails, the modified flag and the views are left as they were.
    if (!edit_.Commit(doc)) return false;
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews();
    return true;
}

bool ApplyBoneCheck(CQuillfenEditorDoc& doc, const std::string& objectId, const std::string& boneId, int id,
                    bool checked) {
    BoneListEdit edit;
    // A local edit covers the whole click, so Begin, Write and Commit all happen within this one
    // call.
    if (boneId.empty() || !edit.Begin(doc, objectId)) return false;
    const bool changed = edit.Write(doc, [&](CanvasObject& o) {
        Bone* b = FindBoneIn(o, boneId);
        // Comparing the list with its snapshot makes a click that changes nothing report false.
        // Commit is then skipped and the document is not marked modified.
        return b && WriteBoneCheck(*b, id, checked) && !BoneListsEqual(edit.Before(), o.bones);
    });
    if (!changed) return false;
    edit.Commit(doc);
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews();
    return true;
}

// --- Add Bone tab ---

CanvasObject* AddBoneTabPart(CQuillfenEditorDoc& doc) {
    // When FindPoseEditorPart finds nothing, the selected part is not consulted at all.
    CanvasObject* first = FindPoseEditorPart(doc);
    if (!first) return nullptr;
    CanvasObject* selected = SelectedPoseEditorPart(doc);
    return selected ? selected : first;
}

bool CanDeleteLastBone(const CanvasObject& part) {
    if (part.bones.empty() || part.locked) return false;
    const std::string& lastId = part.bones.back().id;
    // Only bones whose parent is the last bone block the delete. Example: if list [A, B] has B's
    // parent set to A, B can still be deleted; if A's parent were B, it could not.
    return std::none_of(part.bones.begin(), part.bones.end(),
                        [&](const Bone& b) { return b.hasParent && b.parentId == lastId; });
}

AddBoneTabState ReadAddBoneTab(CQuillfenEditorDoc& doc) {
    AddBoneTabState s;
    if (const CanvasObject* part = AddBoneTabPart(doc)) {
        s.hasPart = true;
        s.boneCount = int(part->bones.size());
        s.canDeleteLast = CanDeleteLastBone(*part);
    }
    return s;
}

bool DeleteLastBone(CQuillfenEditorDoc& doc) {
    CanvasObject* part = AddBoneTabPart(doc);
    if (!part || !CanDeleteLastBone(*part)) return false;
    // The ids are copied because the reference to the last bone's id dangles once pop_back runs.
    const std::string partId = part->id;
    const std::string boneId = part->bones.back().id;
    BoneListEdit edit;
    edit.Begin(doc, partId);
    edit.Write(doc, [](CanvasObject& o) {
        o.bones.pop_back();
        return true;
    });
    // The link step is recorded before the bone step, so Undo gives the bone
    // back before its link ends return.
    doc.RemoveBoneFromLinks(partId, boneId);
    // The selection is cleared only when it named the bone that was removed.
    if (doc.boneSelection.objectId == partId && doc.boneSelection.boneId == boneId) doc.ClearBoneSelection();
    edit.Commit(doc);
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews();
    return true;
}

// --- Links tab ---

LinkCounts CountLinks(const std::vector<JointLink>& links) {
    LinkCounts c;
    c.groups = int(links.size());
    // Example: two groups with 2 and 3 ends give groups 2 and joints 5.
    for (const JointLink& l : links) c.joints += int(l.ends.size());
    return c;
}

CanvasObject* IkTargetObject(CQuillfenEditorDoc& doc) {
    const std::string& id = doc.mainScene.primarySelectedId;
    CanvasObject* o = id.empty() ? nullptr : doc.mainScene.FindObject(id);
    return o && o->kind == kObjectPosable ? o : nullptr;
}

bool SetUseIk(CQuillfenEditorDoc& doc, bool on) {
    CanvasObject* o = IkTargetObject(doc);
    if (!o) return false;
    // Written straight into the object, so no undo snapshot is taken.
    o->posableScene.usePartialIK = on;
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews();
    return true;
}

bool RemoveAllLinks(CQuillfenEditorDoc& doc) {
    if (doc.poseLinkGroups.empty()) return false;
    // After the move the source vector is valid but in an unspecified state; clear() guarantees it
    // is empty before it is passed as the "after" list.
    const std::vector<JointLink> before = std::move(doc.poseLinkGroups);
    doc.poseLinkGroups.clear();
    doc.CommitLinks(before, doc.poseLinkGroups);
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews();
    return true;
}
