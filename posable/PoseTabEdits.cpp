/*
 * Backs the Pose property tabs: it finds the Pose Editor's part, applies typed placement values
 * with an optional aspect link, commits a trimmed part name, resets a canvas posable object's pose
 * and switches its partial IK. The rename and the reset go through doc.RecordEdit, whose callback
 * copies the object into objectA before the change and objectB after it, or returns false to
 * record nothing. The IK switch writes the object directly and only marks the document modified.
 */
#include "posable/PoseTabEdits.h"

#include "document/CQuillfenEditorDoc.h"
#include "posable/PosedPreview.h"

#include <cctype>

CanvasObject* FindPoseEditorPart(CQuillfenEditorDoc& doc) {
    if (!doc.IsPoseEditorOpen()) return nullptr;
    // The part the user chose, whichever way (a click, a row of the part
    // list, undo): the tab shows and edits that one.
    const std::string& chosen = doc.poseScene.primarySelectedId;
    // An id that no longer finds an object falls through to the first object of the first
    // non-empty layer.
    if (!chosen.empty())
        if (CanvasObject* part = doc.poseScene.FindObject(chosen)) return part;
    for (Layer& layer : doc.poseScene.layers)
        if (!layer.objects.empty()) return &layer.objects.front();
    return nullptr;
}

PoseObjectFieldResult EditPoseObjectField(const ObjectTransform& current, PoseObjectField field, float value,
                                          bool linked, const ObjectTransform* snapshot) {
    PoseObjectFieldResult r{current, false};
    ObjectTransform& t = r.transform;
    switch (field) {
    case PoseObjectField::X: t.x = value; break;
    case PoseObjectField::Y: t.y = value; break;
    case PoseObjectField::Width: t.width = value; break;
    case PoseObjectField::Height: t.height = value; break;
    }
    const bool side = field == PoseObjectField::Width || field == PoseObjectField::Height;
    // The negated comparisons also unlink a NaN side. Example: snapshot 200x100, Width typed as
    // 300 gives height 100 / 200 * 300 = 150.
    if (!linked || !snapshot || !side || !(snapshot->width > 0) || !(snapshot->height > 0)) return r;
    if (field == PoseObjectField::Width)
        t.height = snapshot->height / snapshot->width * t.width;
    else
        t.width = snapshot->width / snapshot->height * t.height;
    r.otherSideChanged = true;
    return r;
}

std::string TrimName(const std::string& text) {
    // The cast to unsigned char keeps std::isspace defined for chars with the high bit set.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t begin = 0, end = text.size();
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

PartNameCommit CommitPoseEditorPartName(CQuillfenEditorDoc& doc, const std::string& typed, std::string& shown) {
    CanvasObject* part = FindPoseEditorPart(doc);
    if (!part) return PartNameCommit::NoPart;
    const std::string name = TrimName(typed);
    PartNameCommit result = PartNameCommit::Unchanged;
    // Nothing is written to the part; shown receives its current name below, which puts it back in
    // the field.
    if (name.empty()) {
        result = PartNameCommit::Restored;
    } else if (name != part->name) {
        // The callback finds the part again by this copied id instead of using the part pointer.
        const std::string id = part->id;
        doc.RecordEdit(kUndoWholeObject, [&](UndoStep& step) {
            CanvasObject* o = doc.poseScene.FindObject(id);
            if (!o) return false;
            step.objectId = id;
            step.objectA = *o;
            o->name = name;
            step.objectB = *o;
            return true;
        });
        result = PartNameCommit::Renamed;
    }
    // The part is looked up afresh after the edit, so shown reflects the scene as RecordEdit left
    // it.
    part = FindPoseEditorPart(doc);
    shown = part ? part->name : std::string();
    return result;
}

bool ResetPosableObjectPose(CQuillfenEditorDoc& doc, const LivePose* live) {
    CanvasDocument& scene = doc.mainScene;
    if (doc.workspaceMode != kWorkspaceCanvas || scene.selectedIds.size() != 1 || scene.primarySelectedId.empty())
        return false;
    const std::string id = scene.primarySelectedId;
    const CanvasObject* found = scene.FindObject(id);
    if (!found || found->kind != kObjectPosable || !found->hasPosableScene) return false;
    // The copy and the modified flag let a failed reset undo what CommitPose inside the callback
    // already changed.
    const CanvasObject original = *found;
    const bool wasModified = doc.IsModified();
    RecordEditOptions options;
    options.mainScene = true;
    return doc.RecordEdit(
        kUndoWholeObject,
        [&](UndoStep& step) {
            // The pose on screen is what undo brings back, so a live one is
            // stored in the object first.
            if (live) CommitPose(doc, id, live->poses, live->scaleX, live->scaleY, live->originX, live->originY);
            CanvasObject* o = scene.FindObject(id);
            if (!o) return false;
            step.objectId = id;
            step.objectA = *o;
            // Kept at its displayed size: the render is stretched by the
            // object's size over its parts' bounds, as the preview is now.
            float sx = 1, sy = 1;
            SceneRect bounds;
            // Example: object 400x200 over parts bounds of 200x100 gives sx = sy = 2, so the rest
            // render keeps that stretch.
            if (o->GetPartsBounds(bounds) && bounds.width > 0 && bounds.height > 0)
                sx = o->width / bounds.width, sy = o->height / bounds.height;
            // On failure the object and the modified flag are restored and the callback returns
            // false.
            if (!ResetPoseInPlace(*o, sx, sy)) {
                *o = original;
                o->InvalidateCaches();
                doc.SetModifiedFlag(wasModified);
                return false;
            }
            step.objectB = *o;
            return true;
        },
        options);
}

bool SetPosablePartialIK(CQuillfenEditorDoc& doc, const std::string& objectId, bool on) {
    CanvasObject* o = objectId.empty() ? nullptr : doc.mainScene.FindObject(objectId);
    if (!o || o->kind != kObjectPosable) return false;
    // No undo step is recorded, so the flag and the repaint are done here directly.
    o->posableScene.usePartialIK = on;
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews();
    return true;
}
