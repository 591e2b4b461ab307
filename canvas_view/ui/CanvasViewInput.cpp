// The paint session's headers come before any Qt header (keyword clash).
#include "brushes/BitmapPaintSession.h"
// The canvas view's input: the switchboard that hands every press, move,
// release and key to the active tool, and the paint session and the pose
// session kept in step with the tool and the selection. The tools' drags are
// values in core code (MoveToolDrag, WarpToolDrag, LightToolDrag,
// CanvasPoseSession); the paint and selection tools are in
// CanvasViewPaintInput.
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/DropImport.h"
#include "canvas_view/SelectionPress.h"
#include "canvas_view/StackingLookup.h"
#include "canvas_view/ToolDispatch.h"
#include "canvas_view/WarpDrag.h"
#include "brushes/StencilOverlay.h"
#include "canvas_view/ui/CCanvasLayoutView.h"
#include "canvas_view/ui/CanvasViewCursors.h"
#include "canvas_view/ui/EyedropperPick.h"
#include "canvas_view/ui/PaintingViews.h"

#include "canvas_view/BrushToolQueries.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DeleteCommands.h"
#include "document/PendingInpaint.h"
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

void CCanvasLayoutView::ClientToCanvas(QPoint p, float& x, float& y) const {
    if (!(geo_.zoom > 0)) {
        x = y = 0;
        return;
    }
    const_cast<CCanvasLayoutView*>(this)->SyncGeometry();
    // On a dense screen the pointer resolves device pixels between client ones.
    const QPointF q = geo_.ratio == 1.0f ? QPointF(p) : PrecisePoint(p);
    geo_.ClientToCanvas(float(q.x()), float(q.y()), x, y);
}

void CCanvasLayoutView::StartAntsTimerIfNeeded() {
    if (!HasTimer(kAntsTimer) && HasMarchingAnts()) SetTimer(kAntsTimer, 300);
}

bool CCanvasLayoutView::HasMarchingAnts() const {
    CanvasDocument* scene = MainScene();
    if (!scene || !session_->IsActive() || !MaskSelectsAnything(*scene)) return false;
    CQuillfenEditorDoc* doc = GetDocument();
    DocumentHost* host = doc ? doc->Host() : nullptr;
    Profile* profile = host ? host->GetProfile() : nullptr;
    return !profile || profile->GetAppDword("Settings", "SelectionOverlay", 0) == 0;
}

void CCanvasLayoutView::OnTimer(int id) {
    if (id != kAntsTimer) return CView::OnTimer(id);
    // The ants stand still while a stroke paints.
    if (strokeActive_) return;
    if (!HasMarchingAnts()) {
        KillTimer(kAntsTimer);
        return;
    }
    antsPhase_ += 1.0f;
    if (antsPhase_ > 1024.0f) antsPhase_ = 0.0f;
    update();
}

// --- Document updates: keep the paint session in step with tool and selection ---

bool CCanvasLayoutView::EnsureSessionOn(CQuillfenEditorDoc& doc, const std::string& id, bool created) {
    if (session_->IsActive() && session_->PaintedObjectId() != id) session_->Commit(doc);
    // A painting that could not be stored keeps its session: nothing of this
    // press goes into another object's session.
    if (session_->IsActive()) return session_->PaintedObjectId() == id;
    return session_->Begin(doc, id, created);
}

void CCanvasLayoutView::SyncPaintSession(CQuillfenEditorDoc& doc) {
    CanvasDocument& scene = doc.mainScene;
    const int tool = doc.activeTool;
    if (!session_->IsActive()) commitRefusal_.refused = false;
    const auto commit = [&] {
        commitRefusal_.TryOnce([&] {
            session_->Commit(doc);
            return !session_->IsActive();
        });
    };
    if (session_->IsActive()) {
        if (!IsBrushTool(tool) && !IsSelectionTool(tool)) {
            commit();
        } else if (scene.primarySelectedId != session_->PaintedObjectId()) {
            commit();
        } else {
            const CanvasObject* o = scene.FindObject(session_->PaintedObjectId());
            if (!o || o->kind != kObjectBitmap) {
                session_->Cancel(doc);
            } else {
                const bool maskEdit = !scene.selectedMaskObjectId.empty() &&
                                      scene.selectedMaskObjectId == session_->PaintedObjectId();
                if (maskEdit != session_->maskMode()) commit();
                else session_->SetTool(tool);
            }
        }
    }
    // A command that needed the painting in the model is still running: the
    // session reopens when it has finished.
    if (doc.PaintSessionsHeld()) return;
    if (session_->IsActive() || doc.workspaceMode != 0 || !(IsBrushTool(tool) || IsSelectionTool(tool))) return;
    // Only a selected bitmap opens a session here. An object to paint on is
    // made by the first press of a brush (OnPaintToolDown), so choosing a
    // brush alone neither changes the document nor replaces the selection
    // that a command is meant for.
    const std::string id = scene.primarySelectedId;
    const CanvasObject* o = id.empty() ? nullptr : scene.FindObject(id);
    if (!o || o->kind != kObjectBitmap) return;
    if (!session_->Begin(doc, id, false)) return;
    session_->SetTool(tool);
    StartAntsTimerIfNeeded();
    PendingInpaintResult& fill = doc.PendingInpaint();
    if (!fill.pixels.empty()) {
        if (fill.objectId == session_->PaintedObjectId() && fill.pixels.type() == CV_8UC4)
            session_->QueueWritePixels(fill.x, fill.y, fill.pixels.cols, fill.pixels.rows, fill.pixels.data,
                                 int32_t(fill.pixels.step));
        fill.pixels.release();
    }
    fill.objectId.clear();
    doc.RefreshAllViews();
}

void CCanvasLayoutView::RestartPoseSession() {
    if (pose_.dragActive && HasCapture()) ReleaseCapture();
    if (pose_.open) pose_.EndPoseSession(GetDocument(), false);
    if (CQuillfenEditorDoc* doc = GetDocument()) pose_.SyncPoseSession(site_, *doc);
    update();
}

// --- The switchboard ---

void CCanvasLayoutView::OnLButtonDown(unsigned flags, QPoint p) {
    setFocus(Qt::MouseFocusReason);
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    // A press acts on the selection and the layer the last wand click or
    // Split Bitmap leaves, and must not change them while a worker reads them.
    // A magic-wand click that builds on the selection its own fill is still
    // making carries on behind that fill instead (PressSelectionTool).
    const int tool = doc->activeTool;
    const bool wandBuildsOn =
        RouteForTool(tool) == CanvasInputRoute::Selection &&
        SelectionShapeForTool(tool) == kSelectionToolMagicWand &&
        SelectionCombineOpForModifiers(IsKeyDown(VK_SHIFT), IsKeyDown(VK_MENU), GetSelectionToolSettings()) !=
            kSelectionReplace;
    if (!(wandBuildsOn && doc->SelectionTool(doc->mainScene).CanQueueClick())) CompleteJobsBeforeInput();
    switch (RouteForTool(tool)) {
    case CanvasInputRoute::None: break;
    case CanvasInputRoute::Eyedropper: {
        SetCapture();
        picking_ = true;
        // Where the screen cannot be read, the loupe samples what this view shows.
        const LoupeSnapshotFallback displayed =
            BackBufferSnapshot(this, frame_.PickBuffer(), [this] { frame_.RenderPicture(frame_.PickBuffer()); });
        EyedropperPick::Instance().Begin(mapToGlobal(p), doc->Host(), this, displayed);
        pickedColour_ = EyedropperPick::Instance().PickedColour();
        break;
    }
    case CanvasInputRoute::Stencil:
        // A press on the gizmo moves, turns or scales the stencil; elsewhere the stencil brush paints.
        if (StencilOverlay* overlay = GetCurrentStencilOverlay()) {
            if (overlay->dragMode != 0) break;  // a right-button drag runs
            if (overlay->OnButtonDown(StencilViewGeometry{GetCanvasClientRect(), GetCanvasScreenRect(), geo_.zoom},
                                      PointF{float(p.x()), float(p.y())})) {
                SetCapture();
                doc->RefreshAllViews();
                break;
            }
            overlay->painting = true;
            overlay->Refresh();  // the stroke imprints the current placement
            overlay->EnsureDetailCopy();
        }
        OnPaintToolDown(tool, p);
        break;
    case CanvasInputRoute::Paint: OnPaintToolDown(tool, p); break;
    case CanvasInputRoute::Selection: OnSelectionToolDown(tool, p); break;
    case CanvasInputRoute::Warp: warp_.OnWarpToolDown(site_, *doc, geo_, PointerAt(p)); break;
    case CanvasInputRoute::Pose: pose_.OnPoseToolDown(site_, *doc, geo_, PointerAt(p)); break;
    case CanvasInputRoute::Light:
        if (light_.OnLightToolDown(site_, *doc, geo_, PointerAt(p), lightGeometry_)) break;
        // Elsewhere the Light tool selects and drags as the Move tool does.
        [[fallthrough]];
    case CanvasInputRoute::Move:
        move_.OnMoveToolDown(site_, *doc, geo_, style_, PointerAt(p), (flags & MK_CONTROL) != 0);
        break;
    }
}

void CCanvasLayoutView::OnLButtonUp(unsigned, QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    const int tool = doc->activeTool;
    if (picking_) {
        if (HasCapture()) ReleaseCapture();
        picking_ = false;
        EyedropperPick::Instance().End(doc->Host(), this);
        UpdateCursor(p);  // the pointer shows again where it was released
    }
    switch (RouteForTool(tool)) {
    case CanvasInputRoute::None:
    case CanvasInputRoute::Eyedropper: break;
    case CanvasInputRoute::Stencil:
        if (StencilOverlay* overlay = GetCurrentStencilOverlay()) {
            overlay->painting = false;
            if (overlay->OnLeftButtonUp()) {  // ends a drag of either button
                if (HasCapture()) ReleaseCapture();
                doc->RefreshAllViews();
                ReportStencilPlacement();
                break;
            }
        }
        OnPaintToolUp();
        break;
    case CanvasInputRoute::Paint: OnPaintToolUp(); break;
    case CanvasInputRoute::Selection: {
        if (HasCapture()) ReleaseCapture();
        CanvasDocument& scene = doc->mainScene;
        if (!scene.selectionMask) break;
        scene.EnsureSelectionMask();
        float x, y;
        ClientToCanvas(p, x, y);
        if (doc->SelectionTool(scene).dragging)
            doc->SelectionTool(scene).EndDrag(RoundHalfAway(x), RoundHalfAway(y));
        StartAntsTimerIfNeeded();
        doc->RefreshAllViews();
        break;
    }
    case CanvasInputRoute::Warp: warp_.End(site_, doc); break;
    case CanvasInputRoute::Light:
        if (light_.active) light_.Release(site_, doc);
        else OnMoveToolUp();
        break;
    case CanvasInputRoute::Pose: pose_.Release(site_, doc); break;
    case CanvasInputRoute::Move: OnMoveToolUp(); break;
    }
    if (light_.active) light_.Release(site_, doc);
    if (pose_.dragActive) pose_.Release(site_, doc);
    // A drag begun under another tool ends with the button, whatever the tool now.
    if (move_.armed || move_.MarqueeActive()) OnMoveToolUp();
    if (strokeActive_) OnPaintToolUp();
    if (warp_.handle >= 0) warp_.End(site_, doc);
}

void CCanvasLayoutView::OnMouseMove(unsigned flags, QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    const int tool = doc->activeTool;
    switch (RouteForTool(tool)) {
    case CanvasInputRoute::None: break;
    case CanvasInputRoute::Eyedropper:
        if (picking_ && EyedropperPick::IsActive()) {
            EyedropperPick::Instance().MoveTo(mapToGlobal(p));
            pickedColour_ = EyedropperPick::Instance().PickedColour();
        }
        break;
    case CanvasInputRoute::Stencil:
        if (StencilOverlay* overlay = GetCurrentStencilOverlay(); overlay && overlay->dragMode != 0) {
            if (overlay->OnMouseMove(PointF{float(p.x()), float(p.y())})) doc->RefreshAllViews();
            break;
        }
        if (StencilGizmoAt(p) != 0) {  // no brush circle over the gizmo
            HideBrushCursor();
            break;
        }
        OnPaintToolMove(p);
        break;
    case CanvasInputRoute::Paint: OnPaintToolMove(p); break;
    case CanvasInputRoute::Selection: {
        CanvasDocument& scene = doc->mainScene;
        if (!scene.selectionMask) break;
        scene.EnsureSelectionMask();
        SelectionToolController& c = doc->SelectionTool(scene);
        float x, y;
        ClientToCanvas(p, x, y);
        if (c.dragging) {
            c.DragTo(RoundHalfAway(x), RoundHalfAway(y));
            doc->RefreshAllViews();
        } else if (c.polygonOpen) {
            cursorClient_ = p;
            cursorCanvasX_ = x;
            cursorCanvasY_ = y;
            doc->RefreshAllViews();
        }
        break;
    }
    case CanvasInputRoute::Warp:
        if (warp_.handle >= 0) warp_.OnWarpToolDrag(site_, *doc, tool, PointerAt(p), IsKeyDown(VK_LBUTTON) || HasCapture());
        break;
    case CanvasInputRoute::Pose: pose_.OnPoseToolDrag(site_, *doc, PointerAt(p), HasCapture()); break;
    case CanvasInputRoute::Light:
        if (light_.active) {
            light_.OnLightToolDrag(*doc, geo_, PointerAt(p));
            break;
        }
        [[fallthrough]];
    case CanvasInputRoute::Move:
        move_.OnMoveToolMove(site_, *doc, PointerAt(p), (flags & MK_LBUTTON) != 0 || HasCapture());
        break;
    }
    CanvasViewCursor::OnSetCursor(*this, p);
}

void CCanvasLayoutView::OnMouseLeave() {
    if (cursorShown_) {
        const QRect r = GetBrushCursorRect();
        cursorShown_ = false;
        if (!r.isEmpty()) update(r);
    }
    move_.ClearHover(site_, GetDocument());
}

// A drag that loses the mouse ends as a release does, so nothing stays
// half-done (the live-resize flag in particular).
void CCanvasLayoutView::OnCaptureChanged() {
    if (picking_) {
        picking_ = false;
        CQuillfenEditorDoc* doc = GetDocument();
        EyedropperPick::Instance().End(doc ? doc->Host() : nullptr, this);
    }
    // A stencil gizmo drag that loses the mouse ends as a release does.
    if (StencilOverlay* overlay = GetCurrentStencilOverlay(); overlay && overlay->dragMode != 0) {
        overlay->OnCaptureLost();
        if (CQuillfenEditorDoc* doc = GetDocument()) doc->RefreshAllViews();
    }
    if (pose_.dragActive) pose_.Release(site_, GetDocument());
    if (light_.active) light_.Release(site_, GetDocument());
    if (move_.armed || move_.MarqueeActive()) OnMoveToolUp();
    if (strokeActive_) OnPaintToolUp();
    if (warp_.handle >= 0) warp_.End(site_, GetDocument());
    if (CQuillfenEditorDoc* doc = GetDocument()) {
        CanvasDocument& scene = doc->mainScene;
        if (doc->SelectionTool(scene).dragging) {
            doc->SelectionTool(scene).EndDrag(doc->SelectionTool(scene).dragCurrentX,
                                               doc->SelectionTool(scene).dragCurrentY);
            doc->RefreshAllViews();
        }
    }
}

void CCanvasLayoutView::OnLButtonDblClk(unsigned flags, QPoint point) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    CanvasDocument& scene = doc->mainScene;
    const int tool = doc->activeTool;
    if ((tool == 21 || tool == 24) && scene.selectionMask && doc->SelectionTool(scene).polygonOpen) {
        scene.EnsureSelectionMask();
        doc->SelectionTool(scene).FinishPolygon();
        doc->RefreshAllViews();
        return;
    }
    const CanvasObject* o = scene.primarySelectedId.empty() ? nullptr : scene.FindObject(scene.primarySelectedId);
    const bool shown = o && o->visible;
    if (shown && tool == 0 && o->kind == kObjectPosable) doc->SetActiveTool(2);
    else if (shown && tool == 0 && o->kind == kObjectLightCone) doc->SetActiveTool(8);
    else if (shown && (tool == 2 || tool == 8)) doc->SetActiveTool(0);
    // The second press of a quick click-then-drag (a select, then a move at
    // once) comes as a double click: where a double click means nothing it
    // is the press it is, so the drag follows the hand.
    else OnLButtonDown(flags, point);
}

bool CCanvasLayoutView::OnKeyDown(int key) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return false;
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Delete: break;
    // Other keys, Shift and Alt of a modifier click among them, do nothing
    // here: they need not wait for a wand fill still running.
    default: return false;
    }
    CompleteJobsBeforeInput();  // keys act on the selection the last click makes
    CanvasDocument& scene = doc->mainScene;
    const bool painting = session_->IsActive();
    switch (key) {
    case Qt::Key_Backspace:
        if (painting && MaskSelectsAnything(scene)) {
            session_->EraseSelection(*doc);
            doc->RefreshAllViews();
            return true;
        }
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (painting && scene.selectionMask) {
            scene.EnsureSelectionMask();
            if (doc->SelectionTool(scene).polygonOpen) {
                doc->SelectionTool(scene).FinishPolygon();
                doc->RefreshAllViews();
                return true;
            }
        }
        return false;
    case Qt::Key_Escape: {
        // Escape ends only what is in progress; what is painted stays in the
        // session, undoable stroke by stroke.
        if (StencilOverlay* overlay = GetCurrentStencilOverlay(); overlay && overlay->dragMode != 0) {
            overlay->OnCaptureLost();
            if (HasCapture()) ReleaseCapture();
            doc->RefreshAllViews();
            return true;
        }
        if (strokeActive_) {
            if (StencilOverlay* overlay = GetCurrentStencilOverlay()) overlay->painting = false;
            OnPaintToolUp();
            return true;
        }
        if (light_.active) {
            light_.Release(site_, doc);
            return true;
        }
        if (pose_.dragActive) {
            pose_.Release(site_, doc);
            return true;
        }
        if (warp_.handle >= 0) {
            warp_.End(site_, doc);
            return true;
        }
        if (move_.armed || move_.MarqueeActive()) {
            OnMoveToolUp();
            return true;
        }
        if (painting && scene.selectionMask) {
            scene.EnsureSelectionMask();
            SelectionToolController& c = doc->SelectionTool(scene);
            if (c.dragging || c.polygonOpen) {
                c.Cancel();
                if (HasCapture()) ReleaseCapture();
                doc->RefreshAllViews();
                return true;
            }
        }
        if (painting && session_->HoldsOnlyAnEmptyCreatedObject()) {
            // An object made only to be painted on, with nothing on it, goes away.
            session_->Cancel(*doc);
            doc->UpdateAllViews();
            return true;
        }
        return false;
    }
    case Qt::Key_Delete:
        DeleteCommands(*doc).DeleteSelected();
        return true;
    default:
        return false;
    }
}

bool CCanvasLayoutView::OnKeyUp(int key) {
    (void)key;
    return false;
}

void CCanvasLayoutView::keyPressEvent(QKeyEvent* e) {
    if (OnStencilKey(e, true)) return;
    CanvasViewCursor::OnSysKeyDown(*this, e->key());
    if (!OnKeyDown(e->key())) {
        CView::keyPressEvent(e);
    } else {
        e->accept();
    }
}

void CCanvasLayoutView::keyReleaseEvent(QKeyEvent* e) {
    if (OnStencilKey(e, false)) return;
    CanvasViewCursor::OnSysKeyUp(*this, e->key());
    if (!OnKeyUp(e->key())) CView::keyReleaseEvent(e);
}
