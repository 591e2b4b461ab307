/*
 * Turns one change of a Pose Editor part's bone list into one undo step: Begin copies the bones,
 * Write changes the live list, and Commit passes the old and current lists to the document,
 * looking the part up by id each time.
 */
#include "document/BoneListEdit.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/LiveRecordEdits.h"

#include <utility>

namespace {

// An empty id finds no part, without searching the pose scene.
CanvasObject* PosePart(CQuillfenEditorDoc& doc, const std::string& partId) {
    return partId.empty() ? nullptr : doc.poseScene.FindObject(partId);
}

}  // namespace

bool BoneListEdit::Begin(CQuillfenEditorDoc& doc, const std::string& partId) {
    // An edit still open is dropped first, so a Begin that fails leaves nothing open.
    Drop();
    const CanvasObject* part = PosePart(doc, partId);
    if (!part) return false;
    partId_ = partId;
    before_ = part->bones;
    open_ = true;
    return true;
}

bool BoneListEdit::Write(CQuillfenEditorDoc& doc, const std::function<bool(CanvasObject&)>& change) {
    CanvasObject* part = open_ ? PosePart(doc, partId_) : nullptr;
    return part && ChangeBones(*part, change);
}

bool BoneListEdit::Commit(CQuillfenEditorDoc& doc) {
    if (!open_) return false;
    // The old list and the id are taken out before Drop clears them, so the edit ends even when
    // the part is gone.
    const std::vector<Bone> before = std::move(before_);
    const std::string partId = partId_;
    Drop();
    const CanvasObject* part = PosePart(doc, partId);
    if (!part) return false;
    doc.SetBoneDefinitions(partId, before, part->bones);
    return true;
}

void BoneListEdit::Drop() {
    open_ = false;
    partId_.clear();
    before_.clear();
}
