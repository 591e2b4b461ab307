/*
 * Maps a tool id to the canvas view's input handler and a selection tool to its
 * selection-controller shape. Unmatched ids fall through to the default at the end of each
 * function.
 */
#include "canvas_view/ToolDispatch.h"

CanvasInputRoute RouteForTool(int t) {
    // The tests run in order, so Refine is handled before any brush or selection test, and any id
    // no test claims goes to Move.
    if (t == kToolRefine) return CanvasInputRoute::None;
    if (t == kToolEyedropper) return CanvasInputRoute::Eyedropper;
    if (t == kToolStencilKitbash) return CanvasInputRoute::Stencil;
    if (IsBrushTool(t)) return CanvasInputRoute::Paint;
    if (IsSelectionShapeTool(t)) return CanvasInputRoute::Selection;
    if (t == kToolPose) return CanvasInputRoute::Pose;
    if (t == kToolSkew || t == kToolDistort) return CanvasInputRoute::Warp;
    if (t == kToolLight) return CanvasInputRoute::Light;
    return CanvasInputRoute::Move;
}

int SelectionShapeForTool(int t) {
    switch (t) {
    case kToolEllipseMarquee: return 1;
    case kToolEllipseFromCenter: return 6;
    case kToolPolygonLasso: return 3;
    case kToolFreehandLasso: return 2;
    case kToolMagicWand: return 4;
    case kToolCurveLasso: return 5;
    default: return 0;
    }
}
