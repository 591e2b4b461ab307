// The paint session's headers come before any Qt header (keyword clash).
#include "brushes/BitmapPaintSession.h"
// The canvas view's Skew and Distort, Pose and Light tool drags.
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/DropImport.h"
#include "canvas_view/ui/PaintingViews.h"
#include "canvas_view/SelectionPress.h"
#include "canvas_view/StackingLookup.h"
#include "canvas_view/ToolDispatch.h"
#include "canvas_view/WarpDrag.h"
#include "brushes/StencilOverlay.h"
#include "canvas_view/ui/CCanvasLayoutView.h"
#include "canvas_view/ui/CanvasViewCursors.h"
#include "canvas_view/ui/EyedropperPick.h"

#include "canvas_view/BrushToolQueries.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"
#include "platform/Profile.h"
#include "posable/PosedPreview.h"
#include "platform/Prompts.h"
#include "scene/SelectionMask.h"
#include "document/SelectionToolController.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include "canvas_view/ui/CanvasViewInputShared.h"

// --- Skew and Distort ---

void CCanvasLayoutView::OnWarpToolDown(QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    CanvasDocument& scene = doc->mainScene;
    CanvasObject* o = scene.FindObject(scene.primarySelectedId);
    // Only the primary selection can be warped. A missing, hidden or locked object takes no press.
    if (!o || !o->visible || o->locked) return;
    SyncGeometry();
    // The handles are placed from geo_'s zoom and origin, so the geometry is synced before they
    // are computed.
    const QuadHandles h = ComputeQuadHandles(*o, geo_.zoom, geo_.OriginX(), geo_.OriginY());
    const int k = PickQuadHandle(h, float(p.x()), float(p.y()));
    // The quad and placement at the press are recorded before the hit is known. EndWarpDrag hands
    // them to the undo commit as the state before the drag.
    warp_.startQuad = o->warp;
    warp_.startPlacement = ObjectTransform{o->x, o->y, o->width, o->height, o->rotation, o->opacity};
    // A negative k means no handle was hit. A press inside the quad outline then moves the whole
    // object, which the drag code marks with handle 8. A press outside the outline starts nothing.
    if (k >= 0) {
        warp_.handle = k;
        warp_.objectId = o->id;
    } else {
        if (!InsideQuadOutline(h, float(p.x()), float(p.y()))) return;
        warp_.handle = 8;
        warp_.objectId = o->id;
        warp_.startX = o->x;
        warp_.startY = o->y;
        // This is the press point in canvas units. Each move adds the pointer's travel from here
        // to startX and startY.
        ClientToCanvas(p, warp_.pressX, warp_.pressY);
    }
    SetCapture();
    update();
}

void CCanvasLayoutView::OnWarpToolDrag(int tool, QPoint p) {
    // A handle of -1 means no warp drag is running, so the move is ignored.
    if (warp_.handle < 0) return;
    // If the left button is up and capture is gone, the release was missed. The drag is ended and
    // committed here instead.
    if (!IsKeyDown(VK_LBUTTON) && !HasCapture()) {
        EndWarpDrag();
        return;
    }
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    CanvasObject* o = doc->mainScene.FindObject(warp_.objectId);
    if (!o) return;
    float px, py;
    ClientToCanvas(p, px, py);
    // For a whole-object move, the corner follows the pointer's travel, rounded half away from
    // zero. For example, press x 100.4, start x 20 and pointer x 130.9 give round(50.5) = 51.
    // Width and height are rounded too and kept at least 1.
    if (warp_.handle == 8) {
        o->x = float(RoundHalfAway(px - warp_.pressX + warp_.startX));
        o->y = float(RoundHalfAway(py - warp_.pressY + warp_.startY));
        o->width = float(std::max(RoundHalfAway(o->width), 1));
        o->height = float(std::max(RoundHalfAway(o->height), 1));
    } else {
        // Width and height are clamped to 1 so the divisions below stay finite.
        const float w = std::max(o->width, 1.0f), h = std::max(o->height, 1.0f);
        const float cx = o->x + w / 2, cy = o->y + h / 2;
        const float th = -o->rotation * kPi / 180.0f;
        const float dx = px - cx, dy = py - cy;
        // The pointer is turned back by the object's rotation about its centre, so the handle
        // moves in the object's unrotated box.
        const float tx = dx * std::cos(th) - dy * std::sin(th) + cx, ty = dx * std::sin(th) + dy * std::cos(th) + cy;
        // The handle position is passed as a fraction of the box (0 to 1 inside it) and applied
        // against the quad at the press. Tool 6 sets DragQuadHandle's last argument.
        o->warp = DragQuadHandle(o->warp, warp_.startQuad, warp_.handle, (tx - o->x) / w, (ty - o->y) / h, tool == 6);
    }
    // Every move marks the document modified and repaints. The undo step is made only in
    // EndWarpDrag.
    doc->SetModifiedFlag();
    doc->RefreshAllViews();
}

void CCanvasLayoutView::EndWarpDrag() {
    if (warp_.handle < 0) return;
    if (HasCapture()) ReleaseCapture();
    // The handle is reset first, so a repeated call returns at once.
    warp_.handle = -1;
    // The id is moved out of warp_, and the object is looked up again. If it no longer exists, no
    // undo step is recorded.
    const std::string id = std::move(warp_.objectId);
    warp_.objectId.clear();
    // The drag is one undo step, like every other edit.
    CQuillfenEditorDoc* doc = GetDocument();
    const CanvasObject* o = doc ? doc->mainScene.FindObject(id) : nullptr;
    if (o)
        doc->CommitObjectWarp(id, warp_.startQuad, warp_.startPlacement, o->warp,
                              ObjectTransform{o->x, o->y, o->width, o->height, o->rotation, o->opacity});
    // The drag's frames were previews at the view's resolution; the next
    // frame starts the full picture, which replaces the preview when it lands.
    update();
}

// --- Canvas Pose tool ---

void CCanvasLayoutView::SyncPoseSession() {
    CQuillfenEditorDoc* doc = GetDocument();
    // inPoseSync_ blocks re-entry: a nested call made while a sync runs returns at once.
    if (!doc || inPoseSync_) return;
    inPoseSync_ = true;
    CanvasDocument& scene = doc->mainScene;
    const CanvasObject* o = scene.FindObject(scene.primarySelectedId);
    // A session stays open only with tool 2, workspace mode 0 and a posable primary selection.
    if (doc->activeTool == 2 && doc->workspaceMode == 0 && o && o->kind == kObjectPosable) {
        // The view repaints only when the session was not already open on this object, so syncing
        // on every press does not repaint every time.
        const bool wasOpenHere = pose_.open && pose_.objectId == o->id;
        if (pose_.Open(*doc, o->id) && !wasOpenHere) update();
    } else if (pose_.open) {
        // Leaving the tool or the object keeps the pose: one undo step.
        pose_.Close(doc, true);
        update();
    }
    inPoseSync_ = false;
}

void CCanvasLayoutView::RestartPoseSession() {
    if (pose_.dragActive && HasCapture()) ReleaseCapture();
    // Closing here passes false, unlike the close in SyncPoseSession. The sync that follows
    // reopens the session if the tool and selection still allow it.
    if (pose_.open) pose_.Close(GetDocument(), false);
    SyncPoseSession();
    update();
}

void CCanvasLayoutView::OnPoseToolDown(QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    // The rig follows the object as it is now, whatever changed it.
    SyncPoseSession();
    if (!pose_.open) return;
    SyncGeometry();
    std::string part;
    // PickJoint may overwrite part and end. A miss returns without starting a drag.
    int end = 1;
    if (!pose_.PickJoint(doc->mainScene, geo_.zoom, geo_.OriginX(), geo_.OriginY(), float(p.x()), float(p.y()), part,
                         end))
        return;
    pose_.dragActive = true;
    pose_.dragPartId = part;
    pose_.dragEnd = end;
    SetCapture();
}

void CCanvasLayoutView::UpdatePoseCursor(QPoint p) {
    // The Pose tool draws no transform frame, so it shows no resize arrows:
    // only the hand over a joint it can pick.
    CQuillfenEditorDoc* doc = GetDocument();
    bool overJoint = false;
    if (doc && pose_.open) {
        SyncGeometry();
        std::string part;
        int end = 1;
        // Hovering uses the same PickJoint test as a press, so the hand shows exactly where a
        // press would start a drag.
        overJoint = pose_.PickJoint(doc->mainScene, geo_.zoom, geo_.OriginX(), geo_.OriginY(), float(p.x()),
                                    float(p.y()), part, end);
    }
    setCursor(overJoint ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CCanvasLayoutView::OnPoseToolDrag(QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    // Moves count only after OnPoseToolDown began a drag and while capture holds. The view
    // repaints only when DragTo reports a change.
    if (!doc || !pose_.dragActive || !HasCapture()) return;
    float x, y;
    ClientToCanvas(p, x, y);
    if (pose_.DragTo(doc->mainScene, {x, y})) update();
}

void CCanvasLayoutView::OnPoseToolUp() {
    if (HasCapture()) ReleaseCapture();
    // The drag state is cleared whatever the commit returns.
    pose_.dragActive = false;
    pose_.dragPartId.clear();
    // Each drag is one undo step, stored at once: Save, Copy, Export and the
    // rest see the pose the screen shows, and Undo takes it back.
    if (CQuillfenEditorDoc* doc = GetDocument()) {
        if (pose_.CommitPose(*doc)) update();
    }
}

// --- Light tool ---

void CCanvasLayoutView::OnLightToolDown(unsigned flags, QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    CanvasDocument& scene = doc->mainScene;
    const CanvasObject* o = scene.FindObject(scene.primarySelectedId);
    if (o && o->kind == kObjectLightCone && o->visible && !o->locked) {
        // The geometry of the cone as it is now, not as it was last drawn.
        SyncGeometry();
        lightGeometry_ = ComputeLightGizmo(*o, geo_.zoom, geo_.OriginX(), geo_.OriginY());
        // A mode of 0 means no gizmo handle was hit.
        const int mode = PickLightHandle(lightGeometry_, float(p.x()), float(p.y()), 11.0f);
        if (mode != 0) {
            SetCapture();
            light_.objectId = o->id;
            light_.mode = mode;
            // before holds the cone's parameters at the press, which OnLightToolUp uses as the
            // undo step's old state.
            light_.before = o->lightCone;
            light_.active = true;
            return;
        }
    }
    float x, y;
    ClientToCanvas(p, x, y);
    // When no handle was hit, a click on any light cone selects it alone, clearing the object and
    // mask selections. Every other press falls through to the Move tool.
    const std::string hit = scene.HitTest({x, y});
    const CanvasObject* h = hit.empty() ? nullptr : scene.FindObject(hit);
    if (h && h->kind == kObjectLightCone) {
        scene.ClearSelection();
        scene.selectedMaskObjectId.clear();
        scene.SelectObject(hit);
        doc->UpdateAllViews();
        return;
    }
    OnMoveToolDown(flags, p);
}

void CCanvasLayoutView::OnLightToolDrag(unsigned flags, QPoint p) {
    if (!light_.active) {
        // Without a light drag, the Move tool's drag runs, matching a press that fell through to
        // OnMoveToolDown.
        OnMoveToolMove(flags, p);
        return;
    }
    CQuillfenEditorDoc* doc = GetDocument();
    // A zoom that is not positive stops the drag.
    if (!doc || !(geo_.zoom > 0)) return;
    CanvasDocument& scene = doc->mainScene;
    CanvasObject* o = scene.FindObject(light_.objectId);
    if (!o) return;
    const float w = std::max(o->width, 1.0f), h = std::max(o->height, 1.0f);
    float x, y;
    ClientToCanvas(p, x, y);
    // The pointer is taken relative to the object's centre and turned by minus its rotation into
    // the cone's own axes. For example, rotation 90 with the pointer 10 units right of centre
    // gives lx = 0 and ly = -10.
    const float dx = x - (o->x + w / 2), dy = y - (o->y + h / 2);
    const float th = -o->rotation * kPi / 180.0f;
    const float lx = dx * std::cos(th) - dy * std::sin(th), ly = dx * std::sin(th) + dy * std::cos(th);
    const LightConeParams n = ApplyLightDrag(o->lightCone, light_.mode, lx, ly, w, h);
    // Caches are invalidated and the observer is told only when the parameters changed. The id is
    // copied before the observer call.
    if (n != o->lightCone) {
        o->lightCone = n;
        o->InvalidateCaches();
        const std::string id = o->id;
        if (scene.observer) scene.observer(id);
    }
    doc->SetModifiedFlag();
    doc->RefreshAllViews();
}

void CCanvasLayoutView::OnLightToolUp() {
    if (HasCapture()) ReleaseCapture();
    CQuillfenEditorDoc* doc = GetDocument();
    const CanvasObject* o = doc ? doc->mainScene.FindObject(light_.objectId) : nullptr;
    // An undo step is recorded only if the cone ended different from before, so a click without
    // movement leaves none. The light state is reset in every case.
    if (o && o->lightCone != light_.before) {
        doc->CommitLightConeParams(light_.objectId, light_.before, o->lightCone);
        doc->SetModifiedFlag();
        doc->UpdateAllViews();
    }
    light_.active = false;
    light_.mode = 0;
    light_.objectId.clear();
}
