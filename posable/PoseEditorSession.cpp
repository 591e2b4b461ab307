#include "posable/PoseEditorSession.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/ClipboardFormats.h"
#include "platform/BackgroundWork.h"
#include "platform/Log.h"
#include "platform/Prompts.h"
#include "posable/PosedPreview.h"
#include "document/SelectionToolController.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

// Both keys lie under the selection prefix: a command, a tool change, a
// key, a press on either view and Save first complete the job.
JobKey FinishJobKey() { return {JobKind::PoseFinish}; }
JobKey MultiObjectJobKey() { return {JobKind::PoseMultiObject}; }

namespace {

constexpr float kPlainSceneSide = 2000;
constexpr float kMinPoseSceneSide = 3000;
constexpr float kMultiObjectMargin = 512;

float RoundHalfAway(double v) { return float(std::round(v)); }

ImagePartRecord RecordOf(const ImagePart& p) {
    ImagePartRecord r;
    r.id = p.id;
    r.name = p.name;
    r.source = p.source;
    r.encoded = p.encoded;
    r.decoded = p.decoded ? p.decoded : p.encoded.WaitPicture();
    r.pixelWidth = p.pixelWidth;
    r.pixelHeight = p.pixelHeight;
    r.offsetX = p.offsetX;
    r.offsetY = p.offsetY;
    r.displayWidth = p.displayWidth;
    r.displayHeight = p.displayHeight;
    r.opacity = p.opacity;
    r.visible = p.visible;
    r.z = p.z;
    return r;
}

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool CommitPaintSession(CQuillfenEditorDoc& doc) { return doc.CommitPaintSession(); }

// The object's picture bytes left out, for a comparison that takes them on
// their own (a copy shares them, so that costs nothing).
std::vector<uint8_t> PayloadWithoutImages(CanvasObject o) {
    for (ImagePart& p : o.parts) p.encoded.clear();
    for (PosablePart& part : o.posableScene.parts)
        for (ImagePartRecord& r : part.parts) r.encoded.clear();
    return WriteObjectPayload(o);
}

bool SameBitmap(const Bitmap& a, const Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    const size_t row = size_t(a.Width()) * 4;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Row(y), b.Row(y), row) != 0) return false;
    return true;
}

// True when the picture made (possibly a render without bytes yet) is the
// one the part had: the same bytes, or pixel for pixel the same picture,
// which then encodes to the same bytes.
bool SamePicture(const ImagePart& made, ImagePart had) {
    if (!made.encoded.empty()) return made.encoded.KnownEqual(had.encoded);
    if (!made.decoded || had.encoded.empty()) return false;
    BitmapPtr old = had.decoded ? had.decoded : had.encoded.WaitPicture();
    if (!old) old = had.GetBitmap();
    return old && SameBitmap(*made.decoded, *old);
}

// True when both hold the same records and images. Images shared by both are
// alike at once; a new render is compared by its pixels. Exact, without
// serialising the pictures.
bool SameObject(const CanvasObject& a, const CanvasObject& b) {
    if (a.parts.size() != b.parts.size() || a.posableScene.parts.size() != b.posableScene.parts.size()) return false;
    for (size_t i = 0; i < a.parts.size(); ++i)
        if (!SamePicture(a.parts[i], b.parts[i])) return false;
    for (size_t i = 0; i < a.posableScene.parts.size(); ++i) {
        const PosablePart &p = a.posableScene.parts[i], &q = b.posableScene.parts[i];
        if (p.parts.size() != q.parts.size()) return false;
        for (size_t j = 0; j < p.parts.size(); ++j)
            if (!p.parts[j].encoded.KnownEqual(q.parts[j].encoded)) return false;
    }
    return PayloadWithoutImages(a) == PayloadWithoutImages(b);
}

// True when two exports of the Pose Editor scene hold the same records and
// the same images (shared, or made and alike).
bool SameScene(const PosableScene& a, const PosableScene& b) {
    CanvasObject x, y;
    x.kind = y.kind = kObjectPosable;
    x.hasPosableScene = y.hasPosableScene = true;
    x.revision = y.revision = 0;
    x.posableScene = a;
    y.posableScene = b;
    return SameObject(x, y);
}

bool NothingVisible(const PosableScene& scene) {
    return std::none_of(scene.parts.begin(), scene.parts.end(), [](const PosablePart& p) { return p.visible; });
}

// The object as Finish leaves it: made posable from the scene, placed so that
// its parts stay where the picture it showed had them. encode as for
// RenderPosedScene.
bool FinishedObject(const CanvasObject& object, const PosableScene& scene, float scaleX, float scaleY,
                    CanvasObject& out, bool encode) {
    // Where the picture it shows begins in its runtime scene (and, for a
    // posable object, how sharp it is), from one build of that scene.
    ShownRender shown;
    bool placed = false;
    if (object.kind == kObjectPosable) {
        placed = ShownRenderOf(object, shown);
    } else {
        PosableScene plain;
        PosableSceneFromObject(object, plain);
        placed = PosableSceneRenderOrigin(plain, nullptr, shown.originX, shown.originY);
    }
    out = object;
    if (placed) return ApplyPosableSceneInPlace(out, scene, scaleX, scaleY, shown, encode);
    return ApplyPosableScene(out, scene, scaleX, scaleY, encode);
}

// Asks the frame for the workspace mode; true when the document is in it
// afterwards. A document without a frame (a tool or a test) switches itself.
bool SwitchWorkspace(CQuillfenEditorDoc& doc, int mode) {
    if (DocumentHost* host = doc.Host())
        host->SetWorkspaceMode(mode);
    else
        doc.SetEditorMode(mode);
    return doc.workspaceMode == mode;
}

}  // namespace

bool PosableSceneFromObject(const CanvasObject& object, PosableScene& scene) {
    scene = PosableScene{};
    scene.width = scene.height = kPlainSceneSide;
    scene.colour = kPosableSceneDefaultColour;
    SceneRect b;
    if (!object.GetPartsBounds(b) || !(b.width > 0) || !(b.height > 0) || !std::isfinite(b.x) ||
        !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height))
        b = SceneRect{0, 0, object.width, object.height};
    PosablePart part;
    part.id = object.id + "_item";
    part.name = object.name;
    part.x = RoundHalfAway((kPlainSceneSide - b.width) / 2.0);
    part.y = RoundHalfAway((kPlainSceneSide - b.height) / 2.0);
    part.width = std::max(RoundHalfAway(b.width), 1.0f);
    part.height = std::max(RoundHalfAway(b.height), 1.0f);
    part.rotation = 0;
    part.opacity = object.opacity;
    part.visible = object.visible;
    part.locked = false;
    part.z = 0;
    for (const ImagePart& p : object.parts) {
        ImagePartRecord r = RecordOf(p);
        r.offsetX -= b.x;
        r.offsetY -= b.y;
        part.parts.push_back(std::move(r));
    }
    scene.parts.push_back(std::move(part));
    return true;
}

void LoadPoseEditorScene(CQuillfenEditorDoc& doc, const PosableScene& scene) {
    CanvasDocument::LoadFromScene(scene, doc.poseScene, doc.poseLinkGroups);
    // The Pose Editor shows the stored colour as it is, transparent included.
    doc.poseScene.canvasColour = scene.colour;
    doc.poseScene.ResolveJointLinks(doc.poseLinkGroups);
    doc.poseScene.ClearSelection();
}

PosableScene ExportPoseEditorScene(const CQuillfenEditorDoc& doc) {
    const CanvasDocument& s = doc.poseScene;
    PosableScene scene;
    scene.width = s.width;
    scene.height = s.height;
    scene.colour = s.canvasColour;
    for (const Layer& layer : s.layers)
        for (const CanvasObject& o : layer.objects) {
            PosablePart part;
            part.id = o.id;
            part.name = o.name;
            part.x = o.x;
            part.y = o.y;
            part.width = o.width;
            part.height = o.height;
            part.rotation = o.rotation;
            part.opacity = o.opacity;
            part.visible = o.visible;
            part.locked = o.locked;
            part.z = o.z;
            for (const ImagePart& p : o.parts) part.parts.push_back(RecordOf(p));
            part.bones = o.bones;
            scene.parts.push_back(std::move(part));
        }
    scene.links = doc.poseLinkGroups;
    scene.usePartialIK = false;
    return scene;
}

bool PosableEditorProvider::EnterBoneEditor(CQuillfenEditorDoc& doc) {
    if (doc.workspaceMode != kWorkspaceCanvas) return false;
    if (!CommitPaintSession(doc)) return false;
    const std::string id = doc.mainScene.primarySelectedId;
    const CanvasObject* object = id.empty() ? nullptr : doc.mainScene.FindObject(id);
    if (!object) return false;

    SceneRect b;
    if (object->GetPartsBounds(b) && b.width > 0 && b.height > 0) {
        doc.poseEditorScale.x = object->width / b.width;
        doc.poseEditorScale.y = object->height / b.height;
    } else {
        doc.poseEditorScale = ScaleXY();
    }
    PosableScene scene;
    if (object->kind == kObjectPosable)
        scene = object->posableScene;
    else if (!PosableSceneFromObject(*object, scene))
        return false;
    const bool fromPlain = object->kind != kObjectPosable;

    LoadPoseEditorScene(doc, scene);
    doc.ClearPoseEditorUndo();
    doc.poseEditorObjectId = id;
    doc.poseEditorFromPlain = fromPlain;
    doc.poseEditorEdited = false;
    doc.SetActiveTool(kToolMove);
    doc.ClearBoneSelection();

    if (!SwitchWorkspace(doc, kWorkspacePoseEditor)) {
        doc.poseEditorObjectId.clear();
        return false;
    }
    doc.SetEditorMode(kWorkspacePoseEditor);
    doc.UpdateAllViews();
    return true;
}

namespace {

struct FinishWork {
    // What the worker reads (copies that share the pictures).
    std::string objectId;
    CanvasObject object;
    PosableScene exported;  // the Pose Editor scene as it was exported
    PosableScene scene;     // what the object gets (its IK switch kept)
    float scaleX = 1, scaleY = 1;
    // What it makes.
    CanvasObject after;
    bool made = false, same = false;
    // The outcome, once landed.
    bool landed = false, finished = false;
    std::string why;
};

// Leaves the Pose Editor for the canvas.
void LeavePoseEditor(CQuillfenEditorDoc& doc, bool changed) {
    doc.poseEditorObjectId.clear();
    doc.poseEditorFromPlain = false;
    doc.poseEditorEdited = false;
    doc.poseScene.Reset();
    doc.poseEditorScale = ScaleXY();
    doc.ClearPoseEditorUndo();
    if (!SwitchWorkspace(doc, kWorkspaceCanvas)) {
        CommitPaintSession(doc);
        doc.SetEditorMode(kWorkspaceCanvas);
        doc.UpdateAllViews();
        doc.RefreshPropertiesPane();
    }
    if (changed) doc.SetModifiedFlag(true);
    doc.UpdateAllViews();
}

// Whether the Pose Editor still shows what the picture was made from: the
// same object open, its scene as exported, the object on the canvas not
// edited meanwhile (one that is gone is said when the job lands). Else the
// Pose Editor stays open with what changed, and Finish can be chosen again.
bool FinishStillAsAsked(const CQuillfenEditorDoc& doc, const FinishWork& work) {
    if (doc.poseEditorObjectId != work.objectId) return false;
    if (!SameScene(ExportPoseEditorScene(doc), work.exported)) return false;
    const CanvasObject* now = doc.mainScene.FindObject(work.objectId);
    return !now || now->revision == work.object.revision;
}

// Interface thread, once the job landed current: records the finished object
// and leaves the Pose Editor.
void LandFinish(CQuillfenEditorDoc& doc, FinishWork& work) {
    CanvasObject* object = doc.mainScene.FindObject(work.objectId);
    if (!object) {
        work.why = "The object opened in the Pose Editor is no longer in the picture.";
        return;
    }
    if (!work.made) {
        work.why = NothingVisible(work.scene) ? "No part of the object is visible: show or add a part before finishing."
                                              : "The object's picture could not be made (too large or out of memory).";
        return;
    }
    bool changed = false;
    if (!work.same) {
        if (!EncodePosablePreview(work.after)) {
            work.why = "The object's picture could not be made (too large or out of memory).";
            return;
        }
        // One step on the canvas: undo gives back the object as it was before
        // the Pose Editor, redo the object as finished, so older steps of the
        // canvas never act on a picture they did not make.
        const bool recorded = doc.RecordEdit(
            kUndoWholeObject,
            [&](UndoStep& step) {
                step.objectId = object->id;
                step.objectA = *object;
                *object = std::move(work.after);
                step.objectB = *object;
            },
            {.mainScene = true, .recordOnly = true});
        // Refused by the history: the object is as it was, the user told.
        if (!recorded) return;
        changed = true;
    }
    LeavePoseEditor(doc, changed);
    work.finished = true;
}

// report: the landing tells the user why it failed; landed (for a writer
// that goes on after it) takes the outcome instead. Neither: the call waits
// for the job and returns its outcome.
bool Finish(CQuillfenEditorDoc& doc, std::string& why, bool report,
            const PoseEditorProvider::FinishLanded& landed = nullptr) {
    why.clear();
    // A Finish still under way lands first.
    BackgroundWork::Get().Wait(FinishJobKey());
    if (doc.poseEditorObjectId.empty()) return false;
    // A paint session that cannot be stored has said why and stays open.
    if (!CommitPaintSession(doc)) return false;
    CanvasObject* object = doc.mainScene.FindObject(doc.poseEditorObjectId);
    if (!object) {
        why = "The object opened in the Pose Editor is no longer in the picture.";
        return false;
    }

    PosableScene scene = ExportPoseEditorScene(doc);
    // A visit that changed nothing leaves the document as unmodified as it was.
    const bool untouchedPlain = doc.poseEditorFromPlain && scene.parts.size() == 1 &&
                                scene.parts.front().bones.empty() && !doc.poseEditorEdited;
    if (untouchedPlain) {
        LeavePoseEditor(doc, false);
        if (landed) landed(true, std::string());
        return true;
    }
    if (NothingVisible(scene)) {
        why = "No part of the object is visible: show or add a part before finishing.";
        return false;
    }
    auto work = std::make_shared<FinishWork>();
    work->objectId = object->id;
    work->object = *object;
    work->exported = scene;
    // The Pose Editor scene keeps no IK switch; the object's own stays.
    if (object->kind == kObjectPosable) scene.usePartialIK = object->posableScene.usePartialIK;
    work->scene = std::move(scene);
    work->scaleX = doc.poseEditorScale.x;
    work->scaleY = doc.poseEditorScale.y;
    BackgroundWork::Get().Submit(
        FinishJobKey(),
        [work](const CancelFlag& cancel) {
            if (cancel.Cancelled()) return;
            // The picture's bytes are made once it lands, on the interface thread.
            work->made = FinishedObject(work->object, work->scene, work->scaleX, work->scaleY, work->after, false);
            if (work->made && !cancel.Cancelled()) work->same = SameObject(work->after, work->object);
        },
        [&doc, work, report, landed](JobOutcome outcome) {
            work->landed = true;
            if (outcome == JobOutcome::Current) LandFinish(doc, *work);
            if (landed) {
                std::string why;
                why.swap(work->why);
                landed(work->finished, why);
                return;
            }
            if (report && !work->finished && !work->why.empty()) {
                LogError("Cannot finish the Pose Editor: " + work->why);
                if (Prompts* prompts = doc.Host() ? doc.Host()->GetPrompts() : nullptr)
                    prompts->Warn("Cannot finish the Pose Editor.\n\n" + work->why);
                work->why.clear();
            }
        },
        "Finishing the Pose Editor\u2026",
        JobCurrency::While([&doc, work] { return FinishStillAsAsked(doc, *work); }));
    // Under way (or landed inline): the outcome goes to landed.
    if (landed) return true;
    if (!report) BackgroundWork::Get().Wait(FinishJobKey());
    if (!work->landed) return true;
    why = work->why;
    return work->finished;
}

}  // namespace

bool PosableEditorProvider::FinishBoneEditor(CQuillfenEditorDoc& doc, std::string& why) {
    return Finish(doc, why, false);
}

bool PosableEditorProvider::StartFinishBoneEditor(CQuillfenEditorDoc& doc, std::string& why) {
    return Finish(doc, why, true);
}

bool PosableEditorProvider::FinishBoneEditorThen(CQuillfenEditorDoc& doc, std::string& why, FinishLanded landed) {
    return Finish(doc, why, false, landed);
}

bool PosableEditorProvider::CanCreateMultiObject(const CQuillfenEditorDoc& doc) const {
    if (doc.workspaceMode != kWorkspaceCanvas) return false;
    const CanvasDocument& scene = doc.mainScene;
    int count = 0;
    for (const Layer& layer : scene.layers) {
        if (layer.locked) continue;
        for (const CanvasObject& o : layer.objects)
            if (!o.locked && Contains(scene.selectedIds, o.id) && ++count > 1) return true;
    }
    return false;
}

void PosableEditorProvider::CreateMultiObject(CQuillfenEditorDoc& doc) { CreateMultiObjectChecked(doc); }

namespace {

// Create Multi-Object: the objects' copies and the scene made of them, which
// the worker renders into the new object.
struct MultiObjectWork {
    std::vector<UndoObjectEntry> gathered;
    std::string targetLayerId;
    PosableScene scene;
    float x = 0, y = 0;
    std::string activeBefore, primaryBefore;
    std::vector<std::string> selectionBefore;
    CanvasObject fresh;
    bool made = false, landed = false, done = false;
};


// The objects and the selection as they were when the job was asked for;
// once something changed them, the new object is not made.
bool MultiObjectStillAsAsked(const CQuillfenEditorDoc& doc, const MultiObjectWork& work) {
    if (doc.workspaceMode != kWorkspaceCanvas) return false;
    const CanvasDocument& scene = doc.mainScene;
    if (scene.selectedIds != work.selectionBefore || scene.primarySelectedId != work.primaryBefore) return false;
    for (const UndoObjectEntry& e : work.gathered) {
        const CanvasObject* now = scene.FindObject(e.object.id);
        if (!now || now->revision != e.object.revision) return false;
    }
    return true;
}

// Interface thread, once the job landed current: makes the objects into the
// posable one, one step, and opens it in the Pose Editor; false (nothing
// changed) when its picture could not be made.
bool LandMultiObject(PosableEditorProvider& provider, CQuillfenEditorDoc& doc, MultiObjectWork& work) {
    if (!work.made) return false;
    CanvasDocument& scene = doc.mainScene;
    if (!EncodePosablePreview(work.fresh)) return false;
    CanvasObject fresh = std::move(work.fresh);
    fresh.id = doc.MakeUniqueObjectId();
    fresh.name = doc.MakeCopyName("Posable");
    {
        const Layer* target = scene.FindLayer(work.targetLayerId);
        fresh.z = target && !target->objects.empty() ? target->HighestZ() + 1 : 0;
    }
    fresh.x = work.x;
    fresh.y = work.y;
    std::vector<UndoObjectEntry>& gathered = work.gathered;
    const std::string& targetLayerId = work.targetLayerId;
    if (!scene.FindLayer(targetLayerId)) return false;
    const std::string activeBefore = work.activeBefore;
    const std::string primaryBefore = work.primaryBefore;
    const std::vector<std::string> selectionBefore = work.selectionBefore;

    for (Layer& layer : scene.layers) {
        if (layer.locked) continue;
        std::erase_if(layer.objects, [&](const CanvasObject& o) {
            return std::any_of(gathered.begin(), gathered.end(),
                               [&](const UndoObjectEntry& e) { return e.object.id == o.id; });
        });
    }
    Layer* target = scene.FindLayer(targetLayerId);
    if (!target) return false;
    target->objects.push_back(fresh);
    target->NormalizeZ();
    scene.SetActiveLayer(targetLayerId);
    scene.selectedIds.clear();
    scene.selectedMaskObjectId.clear();
    scene.primarySelectedId = fresh.id;
    scene.selectedIds.push_back(fresh.id);

    if (!doc.applyingUndo) {
        UndoStep step;
        step.kind = kUndoObjectsToPosable;
        step.layerId = targetLayerId;
        step.objectId = fresh.id;
        if (const CanvasObject* stored = scene.FindObject(fresh.id)) step.objectA = *stored;
        step.objectEntries = std::move(gathered);
        step.activeLayerBefore = activeBefore;
        step.activeLayerAfter = scene.activeLayerId;
        step.primaryBefore = primaryBefore;
        step.selectionBefore = selectionBefore;
        step.primaryAfter = scene.primarySelectedId;
        step.selectionAfter = scene.selectedIds;
        doc.PushMainUndo(step);
    }
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews();
    provider.EnterBoneEditor(doc);
    return true;
}

}  // namespace

bool PosableEditorProvider::CreateMultiObjectChecked(CQuillfenEditorDoc& doc) {
    if (!CanCreateMultiObject(doc)) return false;
    CanvasDocument& scene = doc.mainScene;

    std::vector<UndoObjectEntry> gathered;
    std::string primaryLayer;
    for (const Layer& layer : scene.layers) {
        if (layer.locked) continue;
        std::vector<const CanvasObject*> picked;
        for (const CanvasObject& o : layer.objects)
            if (!o.locked && Contains(scene.selectedIds, o.id)) picked.push_back(&o);
        std::stable_sort(picked.begin(), picked.end(),
                         [](const CanvasObject* a, const CanvasObject* b) { return a->z < b->z; });
        for (const CanvasObject* o : picked) {
            if (o->id == scene.primarySelectedId) primaryLayer = layer.id;
            gathered.push_back({layer.id, *o});
        }
    }
    if (gathered.size() < 2) return false;
    const std::string targetLayerId = primaryLayer.empty() ? gathered.front().layerId : primaryLayer;

    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (size_t i = 0; i < gathered.size(); ++i) {
        const SceneRect r = GetRotatedBounds(gathered[i].object);
        if (i == 0) {
            minX = r.x, minY = r.y, maxX = r.x + r.width, maxY = r.y + r.height;
        } else {
            minX = std::min<double>(minX, r.x);
            minY = std::min<double>(minY, r.y);
            maxX = std::max<double>(maxX, r.x + r.width);
            maxY = std::max<double>(maxY, r.y + r.height);
        }
    }
    const double uw = std::max(maxX - minX, 1.0), uh = std::max(maxY - minY, 1.0);
    if (!std::isfinite(uw) || !std::isfinite(uh)) return false;

    PosableScene posable;
    posable.colour = kPosableSceneDefaultColour;
    posable.width = float(std::max(uw + kMultiObjectMargin, double(kMinPoseSceneSide)));
    posable.height = float(std::max(uh + kMultiObjectMargin, double(kMinPoseSceneSide)));
    posable.usePartialIK = false;
    for (size_t k = 0; k < gathered.size(); ++k) {
        const CanvasObject& o = gathered[k].object;
        PosablePart part;
        part.id = o.id + "_item";
        part.name = o.name;
        part.x = RoundHalfAway(o.x - minX + (posable.width - uw) / 2);
        part.y = RoundHalfAway(o.y - minY + (posable.height - uh) / 2);
        part.width = std::max(RoundHalfAway(o.width), 1.0f);
        part.height = std::max(RoundHalfAway(o.height), 1.0f);
        part.rotation = o.rotation;
        part.opacity = o.opacity;
        part.visible = o.visible;
        part.locked = false;
        part.z = int32_t(k);
        for (const ImagePart& p : o.parts) part.parts.push_back(RecordOf(p));
        posable.parts.push_back(std::move(part));
    }

    // The new object's picture (both objects drawn at full size) is made on
    // a worker; the objects become the posable one when it lands.
    auto work = std::make_shared<MultiObjectWork>();
    work->gathered = std::move(gathered);
    work->targetLayerId = targetLayerId;
    work->scene = std::move(posable);
    work->x = RoundHalfAway(minX);
    work->y = RoundHalfAway(minY);
    work->activeBefore = scene.activeLayerId;
    work->primaryBefore = scene.primarySelectedId;
    work->selectionBefore = scene.selectedIds;
    BackgroundWork::Get().Submit(
        MultiObjectJobKey(),
        [work](const CancelFlag& cancel) {
            if (cancel.Cancelled()) return;
            work->fresh.rotation = 0;
            work->fresh.opacity = 1.0f;
            work->fresh.visible = true;
            // The picture's bytes are made once it lands, on the interface thread.
            work->made = ApplyPosableScene(work->fresh, work->scene, 1.0f, 1.0f, false);
        },
        [this, &doc, work](JobOutcome outcome) {
            work->landed = true;
            if (outcome == JobOutcome::Current) work->done = LandMultiObject(*this, doc, *work);
        },
        "Creating the multi-object\u2026",
        JobCurrency::While([&doc, work] { return MultiObjectStillAsAsked(doc, *work); }));
    return !work->landed || work->done;
}

