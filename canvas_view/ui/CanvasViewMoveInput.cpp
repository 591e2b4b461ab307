// The paint session's headers come before any Qt header (keyword clash).
#include "brushes/BitmapPaintSession.h"
// The canvas view's Move tool: selection and transform drags, the
// marquee, hover and the cursor.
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

// --- Move tool ---

FrameRect CCanvasLayoutView::GetObjectScreenRect(const CanvasObject& o) const {
    const float w = std::max(o.width, 1.0f), h = std::max(o.height, 1.0f);
    float x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (!o.warp.IsIdentity()) {
        const Quad& q = o.warp;
        const float xs[4] = {q.x0, q.x1, q.x2, q.x3}, ys[4] = {q.y0, q.y1, q.y2, q.y3};
        x0 = y0 = 1e30f;
        x1 = y1 = -1e30f;
        for (int i = 0; i < 4; ++i) {
            x0 = std::min(x0, w * xs[i]), x1 = std::max(x1, w * xs[i]);
            y0 = std::min(y0, h * ys[i]), y1 = std::max(y1, h * ys[i]);
        }
    }
    const float z = geo_.zoom, ox = geo_.OriginX(), oy = geo_.OriginY();
    return {(o.x + x0) * z + ox, (o.y + y0) * z + oy, std::max((x1 - x0) * z, 1.0f), std::max((y1 - y0) * z, 1.0f)};
}

bool CCanvasLayoutView::GetSelectionCanvasBounds(GroupBox& out) const {
    CanvasDocument* scene = MainScene();
    if (!scene) return false;
    bool any = false;
    float l = 0, t = 0, r = 0, b = 0;
    for (const std::string& id : scene->selectedIds) {
        const CanvasObject* o = scene->FindObject(id);
        if (!o || !o->visible) continue;
        const SceneRect bb = o->GetBounds();
        const float bl = bb.x, bt = bb.y, br = bb.x + std::max(bb.width, 0.0f), bbm = bb.y + std::max(bb.height, 0.0f);
        if (!any) l = bl, t = bt, r = br, b = bbm, any = true;
        else l = std::min(l, bl), t = std::min(t, bt), r = std::max(r, br), b = std::max(b, bbm);
    }
    if (!any) return false;
    out = {l, t, std::max(r - l, 1.0f), std::max(b - t, 1.0f)};
    return true;
}

bool CCanvasLayoutView::GetSelectionScreenBounds(FrameRect& out) const {
    GroupBox g;
    if (!GetSelectionCanvasBounds(g)) return false;
    const float z = geo_.zoom;
    out = {g.x * z + geo_.OriginX(), g.y * z + geo_.OriginY(), std::max(g.width * z, 1.0f), std::max(g.height * z, 1.0f)};
    return true;
}

TransformHandle CCanvasLayoutView::HitTestSelectionHandles(QPoint p) const {
    CanvasDocument* scene = MainScene();
    if (!scene) return kHandleNone;
    const_cast<CCanvasLayoutView*>(this)->SyncGeometry();
    if (scene->selectedIds.size() >= 2) {
        FrameRect r;
        if (!GetSelectionScreenBounds(r)) return kHandleNone;
        return HitTestObjectHandles(float(p.x()), float(p.y()), style_, r, 0);
    }
    const CanvasObject* o = scene->primarySelectedId.empty() ? nullptr : scene->FindObject(scene->primarySelectedId);
    if (!o || o->locked) return kHandleNone;
    const FrameRect r = GetObjectScreenRect(*o);
    const float w = std::max(o->width, 1.0f), h = std::max(o->height, 1.0f);
    float cx, cy;
    geo_.CanvasToClient(o->x + w / 2, o->y + h / 2, cx, cy);
    return HitTestObjectHandles(float(p.x()), float(p.y()), style_, r, o->rotation, true, cx, cy);
}

namespace {
ObjectTransform TransformOf(const CanvasObject& o) { return {o.x, o.y, o.width, o.height, o.rotation, o.opacity}; }
bool SameTransform(const ObjectTransform& a, const ObjectTransform& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.rotation == b.rotation &&
           a.opacity == b.opacity;
}
}  // namespace

void CCanvasLayoutView::ArmTransformDrag(int handle, QPoint p) {
    CanvasDocument& scene = *MainScene();
    dragArmed_ = true;
    handle_ = handle;
    pressPoint_ = lastPoint_ = p;
    ClientToCanvas(p, pressCanvasX_, pressCanvasY_);
    primarySnap_ = {};
    if (const CanvasObject* o = scene.FindObject(scene.primarySelectedId))
        primarySnap_ = {o->id, TransformOf(*o)};
    snaps_.clear();
    for (const std::string& id : scene.selectedIds)
        if (const CanvasObject* o = scene.FindObject(id)) snaps_.push_back({id, TransformOf(*o)});
    groupBox_ = {};
    GetSelectionCanvasBounds(groupBox_);
    groupAngle_ = 0;
}

void CCanvasLayoutView::OnMoveToolDown(unsigned flags, QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    CanvasDocument& scene = doc->mainScene;
    const std::vector<std::string> before = scene.selectedIds;
    float cx, cy;
    ClientToCanvas(p, cx, cy);
    const std::string hit = scene.HitTest({cx, cy});
    const int handle = HitTestSelectionHandles(p);
    if (handle == kHandleNone || handle == kHandleInside || scene.selectedIds.empty()) {
        if (!hit.empty() && (flags & MK_CONTROL)) {
            if (scene.IsSelected(hit)) scene.RemoveFromSelection(hit);
            else scene.AddToSelection(hit);
            EndDrag();
            doc->UpdateAllViews();
            return;
        }
        if (!hit.empty()) {
            if (scene.IsSelected(hit)) {
                awaitingThreshold_ = false;
            } else {
                scene.ClearSelection();
                scene.selectedMaskObjectId.clear();
                scene.SelectObject(hit);
                awaitingThreshold_ = true;
            }
            const bool wait = awaitingThreshold_;
            ArmTransformDrag(kHandleInside, p);
            awaitingThreshold_ = wait;
        } else if (handle == kHandleInside && !scene.selectedIds.empty()) {
            ArmTransformDrag(kHandleInside, p);
            awaitingThreshold_ = false;
        } else {
            EndDrag();
            marqueeArmed_ = true;
            additiveMarquee_ = (flags & MK_CONTROL) != 0;
            pressPoint_ = marqueeStart_ = marqueeEnd_ = p;
        }
        SetCapture();
        if (scene.selectedIds != before) doc->UpdateAllViews();
        else doc->RefreshAllViews();
        return;
    }
    ArmTransformDrag(handle, p);
    awaitingThreshold_ = false;
    if (handle >= kHandleTopLeft && handle <= kHandleLeft) {
        scene.deferInvalidation = true;
        scene.scaleDragActive = true;
        scene.pendingInvalidations.clear();
    }
    SetCapture();
    doc->RefreshAllViews();
}

void CCanvasLayoutView::OnMoveToolMove(unsigned flags, QPoint p) {
    const bool left = (flags & MK_LBUTTON) != 0 || HasCapture();
    if (dragArmed_ && left) {
        ClearHover();
        if (awaitingThreshold_) {
            if (std::abs(p.x() - pressPoint_.x()) < 4 && std::abs(p.y() - pressPoint_.y()) < 4) return;
            awaitingThreshold_ = false;
        }
        ApplyTransformDrag(p);
        return;
    }
    UpdateHover(p);
    if ((marqueeArmed_ || marqueeDragging_) && left) {
        if (marqueeArmed_ && !marqueeDragging_) {
            if (std::abs(p.x() - pressPoint_.x()) < 4 && std::abs(p.y() - pressPoint_.y()) < 4) return;
            marqueeDragging_ = true;
            marqueeArmed_ = false;
        }
        marqueeEnd_ = p;
        update();
    }
}

void CCanvasLayoutView::ApplyTransformDrag(QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc || handle_ == kHandleNone) return;
    CanvasDocument& scene = doc->mainScene;
    const CanvasObject* primary = scene.FindObject(primarySnap_.id);
    if (!primary || primary->locked) return;
    float px, py;
    ClientToCanvas(p, px, py);
    if (scene.selectedIds.size() < 2) {
        scene.SetObjectTransform(primarySnap_.id,
                                 ApplySingleDrag(primarySnap_.t, handle_, pressCanvasX_, pressCanvasY_, px, py));
    } else {
        float angle = 0;
        const std::vector<ObjectTransform> out =
            ApplyGroupDrag(snaps_, groupBox_, handle_, pressCanvasX_, pressCanvasY_, px, py, &angle);
        if (handle_ == kHandleRotate) groupAngle_ = angle;
        for (size_t i = 0; i < snaps_.size() && i < out.size(); ++i) {
            const CanvasObject* o = scene.FindObject(snaps_[i].id);
            if (!o || o->locked) continue;
            scene.SetObjectTransform(snaps_[i].id, out[i]);
        }
    }
    doc->SetModifiedFlag();
    lastPoint_ = p;
    doc->RefreshAllViews();
}

void CCanvasLayoutView::OnMoveToolUp() {
    CQuillfenEditorDoc* doc = GetDocument();
    if (dragArmed_ && doc) {
        CanvasDocument& scene = doc->mainScene;
        if (snaps_.size() < 2) {
            for (const TransformSnapshot& s : snaps_)
                if (const CanvasObject* o = scene.FindObject(s.id))
                    if (!SameTransform(s.t, TransformOf(*o))) doc->CommitObjectTransform(s.id, s.t, TransformOf(*o));
        } else {
            std::vector<UndoTransformEntry> entries;
            for (const TransformSnapshot& s : snaps_)
                if (const CanvasObject* o = scene.FindObject(s.id)) {
                    UndoTransformEntry e;
                    e.objectId = s.id;
                    e.before = s.t;
                    e.after = TransformOf(*o);
                    entries.push_back(e);
                }
            doc->CommitObjectTransforms(entries);
        }
        // A posable object drawn larger than its preview is rendered again
        // at its new size rather than left stretched.
        bool rerendered = false;
        for (const TransformSnapshot& s : snaps_)
            if (CanvasObject* o = scene.FindObject(s.id)) rerendered |= UpdatePosableImageResolution(*o);
        if (rerendered) doc->UpdateAllViews();
    } else if (doc) {
        if (!marqueeArmed_ && !marqueeDragging_) return;
        if (marqueeDragging_) {
            SelectObjectsInMarquee(additiveMarquee_);
        } else if (!additiveMarquee_) {
            doc->mainScene.ClearSelection();
            doc->UpdateAllViews();
        }
    } else {
        return;
    }
    EndDrag();
    if (HasCapture()) ReleaseCapture();
    update();
}

void CCanvasLayoutView::EndDrag() {
    CQuillfenEditorDoc* doc = GetDocument();
    CanvasDocument* scene = MainScene();
    if (scene && scene->deferInvalidation) {
        scene->deferInvalidation = false;
        scene->scaleDragActive = false;
        for (const std::string& id : scene->pendingInvalidations)
            if (CanvasObject* o = scene->FindObject(id)) o->InvalidateCaches();
        scene->pendingInvalidations.clear();
        if (doc) doc->RefreshAllViews();
    }
    // Never leave the drag flag on, whoever set it.
    if (scene && !scene->deferInvalidation) scene->scaleDragActive = false;
    dragArmed_ = awaitingThreshold_ = marqueeArmed_ = marqueeDragging_ = additiveMarquee_ = false;
    handle_ = 0;
    primarySnap_ = {};
    snaps_.clear();
    groupAngle_ = 0;
}

void CCanvasLayoutView::SelectObjectsInMarquee(bool additive) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    CanvasDocument& scene = doc->mainScene;
    const float left = float(std::min(marqueeStart_.x(), marqueeEnd_.x()));
    const float top = float(std::min(marqueeStart_.y(), marqueeEnd_.y()));
    const int dw = std::abs(marqueeEnd_.x() - marqueeStart_.x()), dh = std::abs(marqueeEnd_.y() - marqueeStart_.y());
    const float w = dw < 2 ? 1.0f : float(dw), h = dh < 2 ? 1.0f : float(dh);
    if (!additive) scene.ClearSelection();
    SyncGeometry();
    const float z = geo_.zoom, ox = geo_.OriginX(), oy = geo_.OriginY();
    for (Layer& layer : scene.layers) {
        if (!layer.visible || layer.locked) continue;
        for (CanvasObject& o : layer.objects) {
            if (!o.visible || o.locked) continue;
            const SceneRect b = o.GetBounds();
            const float bl = b.x * z + ox, bt = b.y * z + oy, br = bl + b.width * z, bb = bt + b.height * z;
            if (!(bl < left + w && br > left && bt < top + h && bb > top)) continue;
            const float ow = std::max(o.width, 1.0f), oh = std::max(o.height, 1.0f);
            const float qx[4] = {o.warp.x0, o.warp.x1, o.warp.x2, o.warp.x3};
            const float qy[4] = {o.warp.y0, o.warp.y1, o.warp.y2, o.warp.y3};
            QuadPoints outline{};
            for (int i = 0; i < 4; ++i) {
                const ScenePoint c = o.LocalToCanvas({ow * qx[i], oh * qy[i]});
                outline.x[i] = c.x * z + ox;
                outline.y[i] = c.y * z + oy;
            }
            if (OutlineOverlapsRect(outline, left, top, w, h)) scene.AddToSelection(o.id);
        }
    }
    doc->UpdateAllViews();
}

void CCanvasLayoutView::UpdateHover(QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc || doc->activeTool != 0 || dragArmed_ || MarqueeActive() || !HighlightUnderMouse(*doc)) {
        ClearHover();
        return;
    }
    float x, y;
    ClientToCanvas(p, x, y);
    std::string id = doc->mainScene.HitTest({x, y});
    if (!id.empty() && doc->mainScene.IsSelected(id)) id.clear();
    if (id != hoverId_) {
        hoverId_ = id;
        update();
        if (DocumentHost* host = doc->Host()) host->SetLayerListHoverObject(hoverId_);
    }
}

void CCanvasLayoutView::ClearHover() {
    if (hoverId_.empty()) return;
    hoverId_.clear();
    update();
    if (CQuillfenEditorDoc* doc = GetDocument())
        if (DocumentHost* host = doc->Host()) host->SetLayerListHoverObject({});
}

void CCanvasLayoutView::UpdateCursor(QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    const int tool = doc->activeTool;
    switch (RouteForTool(tool)) {
    case CanvasInputRoute::Eyedropper:
        if (EyedropperPick::IsActive()) setCursor(Qt::BlankCursor);
        else setCursor(EyedropperCursor());
        return;
    case CanvasInputRoute::Stencil:
        if (SetStencilCursor(p)) return;
        [[fallthrough]];
    case CanvasInputRoute::Paint:
        if (IsKeyDown(VK_MENU) && (tool == 9 || tool == 10 || tool == 15)) setCursor(EyedropperCursor());
        else setCursor(Qt::BlankCursor);
        return;
    case CanvasInputRoute::Selection: setCursor(Qt::CrossCursor); return;
    case CanvasInputRoute::Warp: {
        if (warp_.handle >= 0 && warp_.handle < 8) {
            setCursor(Qt::CrossCursor);
            return;
        }
        CanvasDocument& scene = doc->mainScene;
        const CanvasObject* o = scene.FindObject(scene.primarySelectedId);
        bool over = false;
        if (o && o->visible && !o->locked) {
            SyncGeometry();
            over = PickQuadHandle(ComputeQuadHandles(*o, geo_.zoom, geo_.OriginX(), geo_.OriginY()), float(p.x()),
                                  float(p.y())) >= 0;
        }
        setCursor(over ? Qt::CrossCursor : Qt::ArrowCursor);
        return;
    }
    case CanvasInputRoute::Pose: UpdatePoseCursor(p); return;
    case CanvasInputRoute::None: return;
    default: break;
    }
    const int handle = dragArmed_ && handle_ != 0 ? handle_ : int(HitTestSelectionHandles(p));
    if (handle == kHandleRotate) {
        setCursor(Qt::PointingHandCursor);
        return;
    }
    CanvasDocument& scene = doc->mainScene;
    float angle = 0;
    if (scene.selectedIds.size() < 2) {
        if (const CanvasObject* o = scene.FindObject(scene.primarySelectedId)) angle = o->rotation;
    } else if (dragArmed_ && handle_ == kHandleRotate) {
        angle = groupAngle_;
    }
    switch (ResizeCursorFor(handle, angle)) {
    case 0: setCursor(Qt::SizeHorCursor); break;
    case 1: setCursor(Qt::SizeFDiagCursor); break;
    case 2: setCursor(Qt::SizeVerCursor); break;
    case 3: setCursor(Qt::SizeBDiagCursor); break;
    default: setCursor(Qt::ArrowCursor); break;
    }
}
