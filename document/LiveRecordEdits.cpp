#include "document/LiveRecordEdits.h"

#include "document/CQuillfenEditorDoc.h"

#include <utility>

namespace {

// The drawing of the object is made again from its records: a new revision,
// and the filter result is remade even where its input picture is the same.
void MarkChanged(CanvasObject& object) { object.BumpGeneration(); }

CanvasObject* PosePart(CQuillfenEditorDoc& doc, const std::string& partId) {
    return partId.empty() ? nullptr : doc.poseScene.FindObject(partId);
}

}  // namespace

bool ChangeEffects(CanvasObject& object, const std::function<bool(std::vector<EffectInstance>&)>& change) {
    if (!change(object.effects)) return false;
    MarkChanged(object);
    return true;
}

bool ChangeBones(CanvasObject& part, const std::function<bool(CanvasObject&)>& change) {
    if (!change(part)) return false;
    MarkChanged(part);
    return true;
}

bool WriteEffectParams(CQuillfenEditorDoc& doc, const std::string& objectId, int index,
                       const std::function<void(EffectParams&)>& write) {
    CanvasObject* object = objectId.empty() ? nullptr : doc.mainScene.FindObject(objectId);
    if (!object || index < 0 || size_t(index) >= object->effects.size()) return false;
    write(object->effects[size_t(index)].params);
    return true;
}

bool ShowEffectParams(CQuillfenEditorDoc& doc, const std::string& objectId) {
    CanvasObject* object = objectId.empty() ? nullptr : doc.mainScene.FindObject(objectId);
    if (!object) return false;
    MarkChanged(*object);
    doc.SetModifiedFlag(true);
    doc.RefreshAllViews();
    return true;
}

bool BoneListEdit::Begin(CQuillfenEditorDoc& doc, const std::string& partId) {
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
