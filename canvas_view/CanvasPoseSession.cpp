/*
 * Keeps one posable object's runtime scene and rig open while the Pose tool is used on it, and
 * writes the rig's pose back into that object. SyncPoseSession decides when to open or end the
 * session, and Open builds the runtime copy and rig from the object. Each press picks a joint
 * through PickJoint, drags move it through DragTo, and Release stores the pose with CommitPose.
 * RuntimeToCanvas and CanvasToRuntime map between the runtime scene's rendered bounds and the
 * object's place on the canvas. The built* fields record what the rig was made from, so a session
 * whose object changed underneath it is rebuilt rather than reused.
 */
#include "canvas_view/CanvasPoseSession.h"

#include "document/CQuillfenEditorDoc.h"
#include "posable/PosedPreview.h"
#include "posable/RuntimeScene.h"

#include <algorithm>

namespace {

// Two stored poses are equal when both have or both lack a pose and every entry matches field by
// field, in the same order.
bool SamePoses(bool hasA, const std::vector<PartPose>& a, bool hasB, const std::vector<PartPose>& b) {
    if (hasA != hasB || a.size() != b.size()) return false;
    return std::equal(a.begin(), a.end(), b.begin(), [](const PartPose& p, const PartPose& q) {
        return p.objectId == q.objectId && p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height &&
               p.rotation == q.rotation && p.opacity == q.opacity && p.headX == q.headX && p.headY == q.headY &&
               p.tailX == q.tailX && p.tailY == q.tailY;
    });
}

}  // namespace

bool CanvasPoseSession::Open(CQuillfenEditorDoc& doc, const std::string& id) {
    const CanvasObject* o = doc.mainScene.FindObject(id);
    if (!o || o->kind != kObjectPosable) return false;
    SceneRect u;
    float sx = 1, sy = 1;
    // Ratios of the object's size to its parts' bounds, taken before any earlier session is ended;
    // they stay 1 when the parts have no area.
    if (o->GetPartsBounds(u) && u.width > 0 && u.height > 0) sx = o->width / u.width, sy = o->height / u.height;
    // Reopening on the same object keeps the session only when the rig still fits and the stored
    // pose is the one it was built from. Otherwise the session is dropped without writing, so a
    // stale pose is not stored.
    if (open && objectId == id) {
        if (RigMatches(*o) && SamePoses(o->hasPose, o->partPoses, builtHasPose, builtPoses)) return true;
        EndPoseSession(&doc, false);
    }
    // Another object's pose is kept, not dropped, when its session is replaced.
    if (open) EndPoseSession(&doc, true);
    // Looked up again because ending the earlier session may have recorded an edit to the scene.
    o = doc.mainScene.FindObject(id);
    if (!o) return false;
    objectId = id;
    scaleX = sx, scaleY = sy;
    CanvasDocument loaded;
    std::vector<JointLink> userLinks;
    CanvasDocument::LoadFromScene(o->posableScene, loaded, userLinks);
    BuildRuntimeDocument(loaded, userLinks, runtime, links, false);
    rig = RuntimeRig{};
    rig.doc = &runtime;
    rig.links = &links;
    // Rest is captured on the unposed runtime scene, before the stored pose is applied.
    rig.CaptureRest();
    if (o->hasPose) ApplyPartPoses(runtime, o->partPoses);
    builtHasPose = o->hasPose;
    builtPoses = o->partPoses;
    builtRevision = o->revision;
    builtWidth = o->width;
    builtHeight = o->height;
    builtScene = o->posableScene;
    PosePreviewImage image;
    SceneRect b;
    // The posed render's bounds are the frame both mapping functions use; a unit rect stands in
    // when nothing drawable was produced.
    if (RenderPosedScene(runtime, image, b) && b.width > 0 && b.height > 0) bounds = b;
    else bounds = {0, 0, 1, 1};
    dragActive = false;
    dragPartId.clear();
    dirty = false;
    open = true;
    return true;
}

bool CanvasPoseSession::RigMatches(const CanvasObject& o) {
    // Same revision is the cheap path. Otherwise size and scene are compared, and on a match the
    // newer revision is adopted so the next check is cheap again.
    if (o.revision == builtRevision) return true;
    if (!(o.width == builtWidth && o.height == builtHeight && PosableScenesEqual(o.posableScene, builtScene)))
        return false;
    builtRevision = o.revision;
    return true;
}

bool CanvasPoseSession::CommitPose(CQuillfenEditorDoc& doc) {
    if (!open || !dirty) return false;
    // Cleared before the checks, so a pose that cannot be stored is not retried on the next call.
    dirty = false;
    // A pose made on a rig the object no longer matches is not stored.
    const CanvasObject* current = doc.mainScene.FindObject(objectId);
    if (!current || current->kind != kObjectPosable || !RigMatches(*current)) return false;
    // Copies: storing the pose updates the views, which build the session
    // again from the posed object.
    const std::string id = objectId;
    const std::vector<PartPose> poses = CanvasDocument::BuildPartPoses(runtime);
    const float sx = scaleX, sy = scaleY, ox = bounds.x, oy = bounds.y;
    RecordEditOptions options;
    options.mainScene = true;
    // The pose made on the canvas is one undo step of the whole object.
    return doc.RecordEdit(
        kUndoWholeObject,
        [&](UndoStep& step) {
            // Inside the edit the object is found by id. Its state before the change goes to
            // objectA and its state after to objectB, and a failure at either lookup or in the
            // store returns false.
            CanvasObject* o = doc.mainScene.FindObject(id);
            if (!o) return false;
            step.objectId = id;
            step.objectA = *o;
            // The free function of the same name is called here, not this member.
            if (!::CommitPose(doc, id, poses, sx, sy, ox, oy)) return false;
            o = doc.mainScene.FindObject(id);
            if (!o) return false;
            step.objectB = *o;
            return true;
        },
        options);
}

void CanvasPoseSession::EndPoseSession(CQuillfenEditorDoc* doc, bool commit) {
    if (!open) return;
    // Commits before the fields are cleared, because CommitPose needs objectId and the runtime
    // scene.
    if (commit && doc) CommitPose(*doc);
    open = false;
    objectId.clear();
    builtHasPose = false;
    builtPoses.clear();
    builtRevision = 0;
    builtScene = PosableScene{};
    runtime.Reset();
    links.clear();
    rig = RuntimeRig{};
    dragActive = false;
    dragPartId.clear();
    dirty = false;
}

bool CanvasPoseSession::RuntimeToCanvas(const CanvasDocument& main, PointF r, PointF& out) const {
    const CanvasObject* o = main.FindObject(objectId);
    if (!o) return false;
    // Normalises against the render bounds, then scales to the object's local size. Example:
    // bounds {10, 20, 200, 100}, object 400 by 50, and r (110, 70) give local (200, 25). max(…, 1)
    // keeps a zero-size bound from dividing by zero.
    const ScenePoint local{(r.x - bounds.x) / std::max(bounds.width, 1.0f) * o->width,
                           (r.y - bounds.y) / std::max(bounds.height, 1.0f) * o->height};
    const ScenePoint c = o->LocalToCanvas(local);
    out = {c.x, c.y};
    return true;
}

bool CanvasPoseSession::CanvasToRuntime(const CanvasDocument& main, PointF c, PointF& out) const {
    const CanvasObject* o = main.FindObject(objectId);
    // The inverse of RuntimeToCanvas. !(x > 0) also rejects NaN sizes, so the divisions below
    // never divide by zero.
    if (!o || !(o->width > 0) || !(o->height > 0)) return false;
    const ScenePoint l = o->CanvasToLocal({c.x, c.y});
    out = {l.x / o->width * std::max(bounds.width, 1.0f) + bounds.x,
           l.y / o->height * std::max(bounds.height, 1.0f) + bounds.y};
    return true;
}

bool CanvasPoseSession::PickJoint(const CanvasDocument& main, float zoom, float ox, float oy, float px, float py,
                                  std::string& partId, int& end) {
    if (!open) return false;
    // 196 is 14 squared, the pick radius in client pixels from the header, compared as a squared
    // distance.
    float best = 196;
    bool found = false;
    for (Layer& layer : runtime.layers) {
        for (CanvasObject& part : layer.objects) {
            // Only visible parts with exactly one bone have joints to pick.
            if (!part.visible || part.bones.size() != 1) continue;
            const Bone& bone = part.bones[0];
            PointF h, t;
            if (!RuntimeToCanvas(main, NormalizedToCanvas(part, bone.headX, bone.headY), h) ||
                !RuntimeToCanvas(main, NormalizedToCanvas(part, bone.tailX, bone.tailY), t))
                continue;
            // Canvas points become client pixels through zoom and the view origin, relative to the
            // pointer.
            const float hx = h.x * zoom + ox - px, hy = h.y * zoom + oy - py;
            const float tx = t.x * zoom + ox - px, ty = t.y * zoom + oy - py;
            // Between parts, a later head at an equal distance wins. A part's tail must be
            // strictly closer than its own head to replace it.
            if (hx * hx + hy * hy <= best) {
                best = hx * hx + hy * hy;
                partId = part.id, end = 0, found = true;
            }
            if (tx * tx + ty * ty < best) {
                best = tx * tx + ty * ty;
                partId = part.id, end = 1, found = true;
            }
        }
    }
    return found;
}

bool CanvasPoseSession::DragTo(const CanvasDocument& main, PointF canvas) {
    CanvasObject* part = runtime.FindObject(dragPartId);
    const CanvasObject* posed = main.FindObject(objectId);
    if (!part || part->bones.size() != 1 || !posed) return false;
    PointF r;
    if (!CanvasToRuntime(main, canvas, r)) return false;
    // Only a tail drag on an object with partial IK tries the chain solver. When that solve fails,
    // the drag falls through to a plain joint move.
    if (dragEnd == 1 && posed->kind == kObjectPosable && posed->posableScene.usePartialIK &&
        rig.SolveChainIK(dragPartId, r)) {
        dirty = true;
        return true;
    }
    // A runtime part's own id names it in the rig; its one bone is the joint's bone.
    const std::string boneId = part->bones[0].id;
    std::string sourceId = part->id;
    if (!rig.MoveJoint(JointLinkEnd{sourceId, boneId, dragEnd}, r)) return false;
    // Linked joints are pulled back together after the move.
    rig.SatisfyLinks();
    dirty = true;
    return true;
}

void CanvasPoseSession::SyncPoseSession(CanvasToolSite& site, CQuillfenEditorDoc& doc) {
    // Guards against re-entry from the updates that Open and EndPoseSession cause.
    if (syncing) return;
    syncing = true;
    CanvasDocument& scene = doc.mainScene;
    const CanvasObject* o = scene.FindObject(scene.primarySelectedId);
    if (doc.activeTool == 2 && doc.workspaceMode == 0 && o && o->kind == kObjectPosable) {
        const bool wasOpenHere = open && objectId == o->id;
        // Repaints only when the session is newly opened on this object, not when an existing
        // session was kept or rebuilt.
        if (Open(doc, o->id) && !wasOpenHere) site.Repaint();
    } else if (open) {
        // Leaving the tool or the object keeps the pose: one undo step.
        EndPoseSession(&doc, true);
        site.Repaint();
    }
    syncing = false;
}

void CanvasPoseSession::OnPoseToolDown(CanvasToolSite& site, CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo,
                              const ToolPointer& p) {
    // The rig follows the object as it is now, whatever changed it.
    SyncPoseSession(site, doc);
    if (!open) return;
    std::string part;
    int end = 1;
    if (!PickJoint(doc.mainScene, geo.zoom, geo.OriginX(), geo.OriginY(), float(p.x), float(p.y), part, end)) return;
    dragActive = true;
    dragPartId = part;
    dragEnd = end;
    // The mouse is held so drags keep arriving outside the view until Release.
    site.CaptureMouse();
}

void CanvasPoseSession::OnPoseToolDrag(CanvasToolSite& site, CQuillfenEditorDoc& doc, const ToolPointer& p, bool captured) {
    // Drags without a held joint or without the captured mouse are ignored.
    if (!dragActive || !captured) return;
    if (DragTo(doc.mainScene, {p.canvasX, p.canvasY})) site.Repaint();
}

void CanvasPoseSession::Release(CanvasToolSite& site, CQuillfenEditorDoc* doc) {
    site.ReleaseMouse();
    dragActive = false;
    dragPartId.clear();
    // CommitPose does nothing unless a joint moved, so a press without a drag records no undo
    // step.
    if (doc && CommitPose(*doc)) site.Repaint();
}

bool CanvasPoseSession::OverJoint(const CQuillfenEditorDoc& doc, const CanvasViewGeometry& geo, const ToolPointer& p) {
    if (!open) return false;
    std::string part;
    int end = 1;
    // The same pick as a press, used as a hover test; the part and end found are discarded.
    return PickJoint(doc.mainScene, geo.zoom, geo.OriginX(), geo.OriginY(), float(p.x), float(p.y), part, end);
}
