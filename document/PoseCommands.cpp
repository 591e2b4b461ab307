// Commands on the rig of the object open in the Pose Editor: removing,
// deleting and shaping bones, breaking links, Test Bones, and the canvas-side
// Use Partial IK switch; also entering the Pose Editor.
#include "document/PoseCommands.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/DialogProvider.h"
#include "document/LiveRecordEdits.h"
#include "document/PoseEditorProvider.h"
#include "document/SelectionCommands.h"

#include <algorithm>

namespace {

// Linear search for the first bone with this id; null when none matches. The pointer points into
// the vector, so any insert or erase on the bones makes it stale.
Bone* FindBone(std::vector<Bone>& bones, const std::string& id) {
    for (Bone& b : bones)
        if (b.id == id) return &b;
    return nullptr;
}

// Reuses the non-const search by casting away const; it only reads, so nothing is written through
// the cast.
const Bone* FindBone(const std::vector<Bone>& bones, const std::string& id) {
    return FindBone(const_cast<std::vector<Bone>&>(bones), id);
}

// True when any bone names this id as its parent with hasParent set. Delete Bone uses it to take
// only leaf bones, so no bone is left pointing at a parent that is gone.
bool HasChildBone(const std::vector<Bone>& bones, const std::string& id) {
    return std::any_of(bones.begin(), bones.end(),
                       [&](const Bone& b) { return b.hasParent && b.parentId == id; });
}

// Drops every end on the object, then every link left with fewer than two
// ends; true when anything changed.
bool RemoveObjectFromLinks(std::vector<JointLink>& links, const std::string& objectId) {
    // Survivors go into a fresh vector in their old order. Example: removing A keeps a link {A, B,
    // C} as {B, C} but drops {A, B}, because only B is left. A link that already had fewer than
    // two ends is dropped too and counts as a change.
    bool changed = false;
    std::vector<JointLink> kept;
    for (JointLink& link : links) {
        const size_t n = link.ends.size();
        std::erase_if(link.ends, [&](const JointLinkEnd& e) { return e.objectId == objectId; });
        if (link.ends.size() != n) changed = true;
        if (link.ends.size() < 2) {
            changed = true;
            continue;
        }
        // The moved-from link left behind in links is harmless, because links is replaced as a
        // whole below.
        kept.push_back(std::move(link));
    }
    links = std::move(kept);
    return changed;
}

}  // namespace

// --- Remove Bone, Delete Bone, Copy from Parent ---

bool BoneCommands::CanRemoveBone() const {
    // Enabled only while the Pose Editor is open and its primary object is unlocked and has at
    // least one bone.
    const CanvasObject* o = FindPrimaryObject(doc_.poseScene);
    return doc_.IsPoseEditorOpen() && o && !o->locked && !o->bones.empty();
}

void BoneCommands::OnBoneRemove() {
    if (doc_.poseEditorObjectId.empty()) return;
    CanvasDocument& poseScene = doc_.poseScene;
    std::vector<JointLink>& poseLinkGroups = doc_.poseLinkGroups;
    // Acts on the pose scene's primary selection, like CanRemoveBone. An empty primary id yields
    // null without a lookup.
    CanvasObject* o = poseScene.primarySelectedId.empty() ? nullptr : poseScene.FindObject(poseScene.primarySelectedId);
    if (!o || o->locked || o->bones.empty()) return;
    const std::string id = o->id;
    // The old bone list is copied before ChangeBones runs, so SetBoneDefinitions below can record
    // it as the state before the edit.
    const std::vector<Bone> before = o->bones;
    ChangeBones(*o, [](CanvasObject& part) {
        part.bones.clear();
        return true;
    });

    // The link change is recorded first: Undo then brings the bones back
    // before the links that name them, which would otherwise be dropped as
    // dangling when they are restored.
    const std::vector<JointLink> linksBefore = poseLinkGroups;
    std::vector<JointLink> links = poseLinkGroups;
    const bool changed = RemoveObjectFromLinks(links, id);
    // The links are committed only when something was removed, so a rig with no links on this
    // object adds no empty link step.
    if (changed || links.size() != linksBefore.size()) {
        poseLinkGroups = std::move(links);
        doc_.CommitLinks(linksBefore, poseLinkGroups);
    }
    // The bone step comes after the link step and has an empty list as its after-state.
    doc_.SetBoneDefinitions(id, before, {});
    doc_.ClearBoneSelection();
    doc_.SetModifiedFlag(true);
    doc_.UpdateAllViews();
}

bool BoneCommands::CanDeleteBone() const {
    const BoneSelection& boneSelection = doc_.boneSelection;
    if (!doc_.IsPoseEditorOpen() || boneSelection.objectId.empty() || boneSelection.boneId.empty()) return false;
    const CanvasObject* o = doc_.poseScene.FindObject(boneSelection.objectId);
    // A bone that is still some bone's parent cannot be deleted, matching the HasChildBone check
    // in OnDeleteBone.
    return o && !o->locked && !HasChildBone(o->bones, boneSelection.boneId);
}

void BoneCommands::OnDeleteBone() {
    const BoneSelection& boneSelection = doc_.boneSelection;
    CanvasDocument& poseScene = doc_.poseScene;
    if (doc_.poseEditorObjectId.empty() || boneSelection.objectId.empty() || boneSelection.boneId.empty()) return;
    // boneSelection is a reference to the document's live selection, which ClearBoneSelection
    // below resets, so both ids are copied first.
    const std::string objectId = boneSelection.objectId, boneId = boneSelection.boneId;
    CanvasObject* o = FirstObjectWithId(poseScene, objectId);
    if (!o || o->locked || HasChildBone(o->bones, boneId)) return;
    const std::vector<Bone> before = o->bones;
    ChangeBones(*o, [&](CanvasObject& part) {
        // The lambda reports whether any bone with that id was erased.
        return std::erase_if(part.bones, [&](const Bone& b) { return b.id == boneId; }) > 0;
    });
    // The link change is recorded before the bone change, so Undo takes the
    // bone back first.
    doc_.RemoveBoneFromLinks(objectId, boneId);
    doc_.ClearBoneSelection();
    // After the delete the object stays selected alone, and any mask selection is dropped; if the
    // object is gone, nothing stays primary.
    poseScene.selectedIds.clear();
    poseScene.selectedMaskObjectId.clear();
    if (poseScene.FindObject(objectId)) {
        poseScene.primarySelectedId = objectId;
        poseScene.selectedIds.push_back(objectId);
    } else {
        poseScene.primarySelectedId.clear();
    }
    // The bone step is recorded only when the object is still found, with its current bones as the
    // after-state.
    if (CanvasObject* now = poseScene.FindObject(objectId)) doc_.SetBoneDefinitions(objectId, before, now->bones);
    doc_.SetModifiedFlag(true);
    doc_.UpdateAllViews();
}

bool BoneCommands::CanCopyFromParent() const {
    const BoneSelection& boneSelection = doc_.boneSelection;
    if (!doc_.IsPoseEditorOpen() || boneSelection.objectId.empty() || boneSelection.boneId.empty()) return false;
    const CanvasObject* o = doc_.poseScene.FindObject(boneSelection.objectId);
    if (!o || o->locked) return false;
    const Bone* b = FindBone(o->bones, boneSelection.boneId);
    // Enabled only when the parent id names a bone on the same object; a parent id with no
    // matching bone disables it.
    return b && b->hasParent && FindBone(o->bones, b->parentId);
}

void BoneCommands::OnBoneCopyFromParent() {
    const BoneSelection& boneSelection = doc_.boneSelection;
    if (doc_.poseEditorObjectId.empty() || boneSelection.objectId.empty() || boneSelection.boneId.empty()) return;
    CanvasObject* o = FirstObjectWithId(doc_.poseScene, boneSelection.objectId);
    if (!o || o->locked) return;
    const Bone* bone = FindBone(o->bones, boneSelection.boneId);
    if (!bone || !bone->hasParent) return;
    const Bone* parent = FindBone(o->bones, bone->parentId);
    if (!parent) return;
    const std::vector<Bone> before = o->bones;
    // The parent is taken by value, so its shape is read from a copy while b, which lives in the
    // same vector, is written.
    const Bone p = *parent;
    // The bone is found again, this time writable, because bone is a const pointer. It is
    // dereferenced unchecked because it was found above and nothing has changed the list since.
    Bone& b = *FindBone(o->bones, boneSelection.boneId);
    // Only the shape: coordinates, parent, stretch, round caps and the
    // whole-image flag stay the bone's own.
    b.width = p.width;
    b.feather = p.feather;
    b.headCapWidth = p.headCapWidth;
    b.headCapLength = p.headCapLength;
    b.headShift = p.headShift;
    b.headOffset = p.headOffset;
    b.tailCapWidth = p.tailCapWidth;
    b.tailCapLength = p.tailCapLength;
    b.tailShift = p.tailShift;
    b.tailOffset = p.tailOffset;
    doc_.SetBoneDefinitions(o->id, before, o->bones);
    doc_.SetModifiedFlag(true);
    doc_.UpdateAllViews();
}

// --- Stretchable and Round Endpoint ---

bool BoneCommands::CanToggleBone(bool roundEnd, bool& checked) const {
    // Cleared first, so the check is off whenever no bone is selected.
    checked = false;
    const BoneSelection& boneSelection = doc_.boneSelection;
    const CanvasObject* o = boneSelection.objectId.empty() ? nullptr : doc_.poseScene.FindObject(boneSelection.objectId);
    const Bone* b = (o && !boneSelection.boneId.empty()) ? FindBone(o->bones, boneSelection.boneId) : nullptr;
    // The check follows the bone also while a lock disables the command.
    if (b) {
        if (!roundEnd)
            checked = b->stretchable;
        else
            checked = (boneSelection.handleIndex == 0 ? b->roundHeadCap : b->roundTailCap) == 1;
    }
    if (!doc_.IsPoseEditorOpen() || !b || o->locked) return false;
    // Stretchable needs only a bone, but Round Endpoint also needs an end to be selected.
    return !roundEnd || boneSelection.selected;
}

void BoneCommands::OnBoneStretchable() {
    if (!doc_.IsPoseEditorOpen()) return;
    const BoneSelection& boneSelection = doc_.boneSelection;
    CanvasObject* o = boneSelection.objectId.empty() ? nullptr : doc_.poseScene.FindObject(boneSelection.objectId);
    if (!o || o->locked || boneSelection.boneId.empty()) return;
    Bone* b = FindBone(o->bones, boneSelection.boneId);
    if (!b) return;
    const std::vector<Bone> before = o->bones;
    b->stretchable = !b->stretchable;
    doc_.SetBoneDefinitions(o->id, before, o->bones);
    doc_.SetModifiedFlag(true);
    doc_.UpdateAllViews();
}

void BoneCommands::OnBoneRoundEndpoint() {
    const BoneSelection& boneSelection = doc_.boneSelection;
    if (!doc_.IsPoseEditorOpen() || !boneSelection.selected) return;
    CanvasObject* o = boneSelection.objectId.empty() ? nullptr : doc_.poseScene.FindObject(boneSelection.objectId);
    if (!o || o->locked || boneSelection.boneId.empty()) return;
    Bone* b = FindBone(o->bones, boneSelection.boneId);
    if (!b) return;
    const std::vector<Bone> before = o->bones;
    int32_t& cap = boneSelection.handleIndex == 0 ? b->roundHeadCap : b->roundTailCap;
    // Flips 1 to 0, and any other stored value to 1.
    cap = cap == 1 ? 0 : 1;
    doc_.SetBoneDefinitions(o->id, before, o->bones);
    doc_.SetModifiedFlag(true);
    doc_.UpdateAllViews();
}

// --- Break Link ---

bool BoneCommands::CanBreakLink() const {
    // Enabled while any link has an end on the primary object of the pose scene.
    const CanvasObject* o = FindPrimaryObject(doc_.poseScene);
    if (!doc_.IsPoseEditorOpen() || !o) return false;
    for (const JointLink& l : doc_.poseLinkGroups)
        for (const JointLinkEnd& e : l.ends)
            if (e.objectId == o->id) return true;
    return false;
}

void BoneCommands::OnBreakLink() {
    const CanvasObject* o = FindPrimaryObject(doc_.poseScene);
    std::vector<JointLink>& poseLinkGroups = doc_.poseLinkGroups;
    if (!o) return;
    const std::string id = o->id;
    // Checked first so that an object named by no link records no empty link step.
    const bool named = std::any_of(poseLinkGroups.begin(), poseLinkGroups.end(), [&](const JointLink& l) {
        return std::any_of(l.ends.begin(), l.ends.end(), [&](const JointLinkEnd& e) { return e.objectId == id; });
    });
    if (!named) return;
    const std::vector<JointLink> before = poseLinkGroups;
    // Links elsewhere that already had fewer than two ends are dropped in the same step.
    RemoveObjectFromLinks(poseLinkGroups, id);
    doc_.CommitLinks(before, poseLinkGroups);
    doc_.SetModifiedFlag(true);
    doc_.UpdateAllViews();
}

// --- Test Bones ---

void BoneCommands::OnPosableTestBones() {
    if (!doc_.IsPoseEditorOpen()) return;
    // The preview shows what was painted so far; a painting that cannot be
    // stored stops here (the session has said why).
    if (!doc_.CommitPaintSession()) return;
    // Without an installed dialog provider, the command ends after the paint commit and shows
    // nothing.
    if (DialogProvider* dialogs = doc_.Dialogs()) dialogs->RunTestBonesDialog(doc_.poseScene, doc_.poseLinkGroups);
}

// --- Use Partial IK ---

bool BoneCommands::CanUsePartialIK(bool& checked) const {
    // Reads the main scene, not the pose scene: the switch belongs to a posable object on the
    // canvas, and it is checked only while enabled.
    const CanvasObject* o = FindPrimaryObject(doc_.mainScene);
    const bool enabled = o && o->kind == kObjectPosable;
    checked = enabled && o->posableScene.usePartialIK;
    return enabled;
}

void BoneCommands::OnUsePartialIK() {
    CanvasDocument& mainScene = doc_.mainScene;
    CanvasObject* o =
        mainScene.primarySelectedId.empty() ? nullptr : mainScene.FindObject(mainScene.primarySelectedId);
    if (!o || o->kind != kObjectPosable) return;
    // Flipped directly with no RecordEdit step; only the modified flag and the views follow the
    // change.
    o->posableScene.usePartialIK = !o->posableScene.usePartialIK;
    doc_.SetModifiedFlag(true);
    doc_.UpdateAllViews();
}

// --- Entering the Pose Editor, multi-part objects ---

bool BoneCommands::EnterBoneEditor() {
    PoseEditorProvider* poseEditor = doc_.PoseEditor();
    // Always false when no Pose Editor provider is installed.
    return poseEditor ? poseEditor->EnterBoneEditor(doc_) : false;
}

bool BoneCommands::CanEnterBoneEditor() const {
    const CanvasDocument& mainScene = doc_.mainScene;
    // Needs the canvas workspace and exactly one selected object, which must be the primary one.
    return doc_.workspaceMode == kWorkspaceCanvas && FindPrimaryObject(mainScene) && mainScene.selectedIds.size() == 1;
}

bool BoneCommands::CanCreateMultiObject() const {
    PoseEditorProvider* poseEditor = doc_.PoseEditor();
    return poseEditor && poseEditor->CanCreateMultiObject(doc_);
}

void BoneCommands::OnCreateMultiObject() {
    // The parts are copies of the selected objects: the painting goes in first.
    PoseEditorProvider* poseEditor = doc_.PoseEditor();
    // Evaluated left to right and stopping early: the paint session is committed only when
    // creation is possible, and the provider creates the object only after that commit succeeded.
    if (poseEditor && CanCreateMultiObject() && doc_.CommitPaintSession()) poseEditor->CreateMultiObject(doc_);
}
