// The paint session's headers come before any Qt header (keyword clash).
#include "brushes/BitmapPaintSession.h"
// The canvas view's Move tool input, forwarded to its drag, and the cursor
// of every tool.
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

void CanvasViewToolSite::CaptureMouse() { view_.SetCapture(); }

// Releases only when this view holds the capture, so a call after the capture was already lost
// does nothing.
void CanvasViewToolSite::ReleaseMouse() {
    if (view_.HasCapture()) view_.ReleaseCapture();
}

void CanvasViewToolSite::Repaint() { view_.update(); }

// Fills both the client and the canvas coordinates of p, and syncs the geometry before returning
// so that callers passing geo_ alongside the pointer see the current zoom and origin.
ToolPointer CCanvasLayoutView::PointerAt(QPoint p) {
    ToolPointer t{p.x(), p.y()};
    ClientToCanvas(p, t.canvasX, t.canvasY);
    SyncGeometry();
    return t;
}

void CCanvasLayoutView::OnMoveToolUp() {
    // The comma expression syncs the geometry before geo_ is passed, so the drag's release works
    // with the current zoom and origin.
    if (CQuillfenEditorDoc* doc = GetDocument()) move_.Release(site_, *doc, (SyncGeometry(), geo_));
}

// Chooses the cursor from the active tool's input route. Every case returns once it is set, except
// Stencil: when SetStencilCursor does not claim the point, it falls through to the paint tools'
// cursor.
void CCanvasLayoutView::UpdateCursor(QPoint p) {
    CQuillfenEditorDoc* doc = GetDocument();
    if (!doc) return;
    const int tool = doc->activeTool;
    switch (RouteForTool(tool)) {
    case CanvasInputRoute::Eyedropper:
        // While an eyedropper pick is in progress, the system cursor is hidden.
        if (EyedropperPick::IsActive()) setCursor(Qt::BlankCursor);
        else setCursor(EyedropperCursor());
        return;
    case CanvasInputRoute::Stencil:
        if (SetStencilCursor(p)) return;
        [[fallthrough]];
    case CanvasInputRoute::Paint:
        // With Alt held, tools 9, 10 and 15 show the eyedropper cursor, the same tools
        // OnPaintToolDown picks a colour for under Alt. Otherwise the cursor is blank and the
        // view's brush circle stands in for it.
        if (IsKeyDown(VK_MENU) && (tool == 9 || tool == 10 || tool == 15)) setCursor(EyedropperCursor());
        else setCursor(Qt::BlankCursor);
        return;
    case CanvasInputRoute::Selection: setCursor(Qt::CrossCursor); return;
    case CanvasInputRoute::Warp: {
        // A handle from 0 to 7 means a warp drag is under way, so the cross stays for the whole
        // drag wherever the pointer is.
        if (warp_.handle >= 0 && warp_.handle < 8) {
            setCursor(Qt::CrossCursor);
            return;
        }
        CanvasDocument& scene = doc->mainScene;
        const CanvasObject* o = scene.FindObject(scene.primarySelectedId);
        bool over = false;
        // A missing, hidden or locked primary object gets no handle hover, so it shows the arrow.
        if (o && o->visible && !o->locked) {
            SyncGeometry();
            // The quad's handles are tested in client pixels, so the geometry is synced first to
            // match the current zoom and origin.
            over = PickQuadHandle(GetQuadHandles(*o, geo_.zoom, geo_.OriginX(), geo_.OriginY()), float(p.x()),
                                  float(p.y())) >= 0;
        }
        setCursor(over ? Qt::CrossCursor : Qt::ArrowCursor);
        return;
    }
    case CanvasInputRoute::Pose: CanvasViewCursor::UpdatePoseCursor(*this, p); return;
    case CanvasInputRoute::None: return;
    // Every other route, the Move tool's included, gets the Move cursor.
    default: CanvasViewCursor::UpdateMoveCursor(*this, p); return;
    }
}

void CanvasViewCursor::OnSetCursor(CCanvasLayoutView& view, QPoint p) { view.UpdateCursor(p); }

// Alt turns some brushes into the eyedropper and back: the brush circle and
// the cursor under the pointer change with it.
void CanvasViewCursor::OnSysKeyDown(CCanvasLayoutView& view, int key) {
    if (key != Qt::Key_Alt) return;
    // The brush circle's area is repainted, because Alt decides whether the circle is drawn at
    // all.
    if (view.cursorShown_) view.update(view.GetBrushCursorRect());
    // A key event carries no pointer position, so the cursor is recomputed at the pointer's
    // current global position mapped into the view.
    view.UpdateCursor(view.mapFromGlobal(QCursor::pos()));
}

void CanvasViewCursor::OnSysKeyUp(CCanvasLayoutView& view, int key) {
    if (key != Qt::Key_Alt) return;
    if (view.cursorShown_) view.update(view.GetBrushCursorRect());
    view.UpdateCursor(view.mapFromGlobal(QCursor::pos()));
}

// The Pose tool draws no transform frame, so it shows no resize arrows: only
// the hand over a joint it can pick.
void CanvasViewCursor::UpdatePoseCursor(CCanvasLayoutView& view, QPoint p) {
    // With no document the cursor is left as it was.
    if (CQuillfenEditorDoc* doc = view.GetDocument())
        view.setCursor(view.pose_.OverJoint(*doc, view.geo_, view.PointerAt(p)) ? Qt::PointingHandCursor
                                                                                 : Qt::ArrowCursor);
}

// The Move tool's cursor: the turning hand over the rotate handle, the resize
// arrow of a handle turned with its object or group, else the arrow.
void CanvasViewCursor::UpdateMoveCursor(CCanvasLayoutView& view, QPoint p) {
    CQuillfenEditorDoc* doc = view.GetDocument();
    if (!doc) return;
    view.SyncGeometry();
    // During an armed drag, the dragged handle decides the cursor even after the pointer leaves
    // it; otherwise the handle under the pointer decides.
    const int handle = view.move_.armed && view.move_.handle != kHandleNone
                           ? view.move_.handle
                           : int(HitTestSelectionHandles(doc->mainScene, view.geo_, view.style_, float(p.x()), float(p.y())));
    if (handle == kHandleRotate) {
        view.setCursor(Qt::PointingHandCursor);
        return;
    }
    CanvasDocument& scene = doc->mainScene;
    float angle = 0;
    // With at most one selected object, the arrows turn with the primary object's rotation; if no
    // primary object is found, the angle stays 0.
    if (scene.selectedIds.size() < 2) {
        if (const CanvasObject* o = scene.FindObject(scene.primarySelectedId)) angle = o->rotation;
    } else if (view.move_.armed && view.move_.handle == kHandleRotate) {
        angle = view.move_.groupAngle;
    }
    // ResizeCursorFor gives one of four directions: 0 horizontal, 1 and 3 the two diagonals, 2
    // vertical. Any other value gives the plain arrow.
    switch (ResizeCursorFor(handle, angle)) {
    case 0: view.setCursor(Qt::SizeHorCursor); break;
    case 1: view.setCursor(Qt::SizeFDiagCursor); break;
    case 2: view.setCursor(Qt::SizeVerCursor); break;
    case 3: view.setCursor(Qt::SizeBDiagCursor); break;
    default: view.setCursor(Qt::ArrowCursor); break;
    }
}
