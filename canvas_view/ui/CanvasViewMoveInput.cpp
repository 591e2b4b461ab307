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

void CanvasViewToolSite::ReleaseMouse() {
    if (view_.HasCapture()) view_.ReleaseCapture();
}

void CanvasViewToolSite::Repaint() { view_.update(); }

ToolPointer CCanvasLayoutView::PointerAt(QPoint p) {
    ToolPointer t{p.x(), p.y()};
    ClientToCanvas(p, t.canvasX, t.canvasY);
    SyncGeometry();
    return t;
}

void CCanvasLayoutView::OnMoveToolUp() {
    if (CQuillfenEditorDoc* doc = GetDocument()) move_.Release(site_, *doc, (SyncGeometry(), geo_));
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
            over = PickQuadHandle(GetQuadHandles(*o, geo_.zoom, geo_.OriginX(), geo_.OriginY()), float(p.x()),
                                  float(p.y())) >= 0;
        }
        setCursor(over ? Qt::CrossCursor : Qt::ArrowCursor);
        return;
    }
    case CanvasInputRoute::Pose:
        // The Pose tool draws no transform frame, so it shows no resize
        // arrows: only the hand over a joint it can pick.
        setCursor(pose_.OverJoint(*doc, geo_, PointerAt(p)) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        return;
    case CanvasInputRoute::None: return;
    default: break;
    }
    SyncGeometry();
    const int handle = move_.armed && move_.handle != kHandleNone
                           ? move_.handle
                           : int(HitTestSelectionHandles(doc->mainScene, geo_, style_, float(p.x()), float(p.y())));
    if (handle == kHandleRotate) {
        setCursor(Qt::PointingHandCursor);
        return;
    }
    CanvasDocument& scene = doc->mainScene;
    float angle = 0;
    if (scene.selectedIds.size() < 2) {
        if (const CanvasObject* o = scene.FindObject(scene.primarySelectedId)) angle = o->rotation;
    } else if (move_.armed && move_.handle == kHandleRotate) {
        angle = move_.groupAngle;
    }
    switch (ResizeCursorFor(handle, angle)) {
    case 0: setCursor(Qt::SizeHorCursor); break;
    case 1: setCursor(Qt::SizeFDiagCursor); break;
    case 2: setCursor(Qt::SizeVerCursor); break;
    case 3: setCursor(Qt::SizeBDiagCursor); break;
    default: setCursor(Qt::ArrowCursor); break;
    }
}
