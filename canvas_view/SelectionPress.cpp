#include "canvas_view/SelectionPress.h"

#include "canvas_view/ToolDispatch.h"
#include "scene/CanvasDocument.h"
#include "scene/SelectionMask.h"
#include "document/SelectionToolController.h"

#include <algorithm>

namespace {

// The press after any fill it builds on has landed, with the settings of
// the moment of the press.
SelectionPressKind ContinuePress(CanvasDocument& scene, SelectionToolController& c, int kind, int x, int y,
                                 int op, bool supersedes, const SelectionToolSettings& settings) {
    if (kind != c.kind) {
        if (c.dragging || c.polygonOpen) c.Cancel();
        c.kind = kind;
    }
    c.edgeOptions = SelectionEdgeOptionsFromSettings(settings);
    // A wand shape about to be replaced is not filled again: that result
    // would be dropped at once.
    const bool refillWand = !supersedes;
    // Nor is one whose landed fill the selection still holds, made from the
    // picture as it is now with these options: the fill would only make that
    // mask again (24 MP of work waited for here). A stroke, another layer or
    // new edge options since make it fill again.
    if (c.pending.kind != kSelectionShapeNone && (refillWand || c.pending.kind != kSelectionShapeMagicWand) &&
        !c.WandFillCurrent()) {
        c.Commit();
        c.WaitForFill();
    }
    switch (kind) {
    case kSelectionToolMagicWand:
        // A click whose fill never landed left the selection as its undo step
        // found it: the click replacing it shares that step.
        if (!(supersedes && c.ClickFillPending())) scene.PushSelectionUndo();
        c.tolerance = std::clamp(settings.tolerance, 0, 255);
        // The shape was filled again above at its own tolerance; only a new
        // tolerance can change it (a fill over 24 MP is not repeated for the
        // same mask).
        if (c.pending.kind == kSelectionShapeMagicWand && refillWand && c.pending.tolerance != c.tolerance) {
            c.pending.tolerance = c.tolerance;
            c.Commit();
            c.WaitForFill();
        }
        c.Click(x, y, op);
        return SelectionPressKind::Click;
    case kSelectionToolPolygon:
    case kSelectionToolCurveLasso:
        if (!c.polygonOpen) scene.PushSelectionUndo();
        c.Click(x, y, op);
        return SelectionPressKind::PolygonClick;
    default:
        scene.PushSelectionUndo();
        c.BeginDrag(x, y, op);
        return SelectionPressKind::Drag;
    }
}

}  // namespace

SelectionPressKind PressSelectionTool(CanvasDocument& scene, SelectionToolController& c, int tool, int x,
                                      int y, bool shift, bool alt) {
    scene.EnsureSelectionMask();
    const int kind = SelectionShapeForTool(tool);
    const SelectionToolSettings settings = GetSelectionToolSettings();
    const int op = SelectionCombineOpForModifiers(shift, alt, settings);
    // A magic-wand click that replaces the selection supersedes a fill still
    // running; every other press builds on the selection, so it lands first.
    const bool supersedes = kind == kSelectionToolMagicWand && op == kSelectionReplace;
    if (!supersedes) {
        // A wand click that adds to, takes from or intersects the selection
        // a wand fill is still making carries on when that fill lands, in
        // its finish, rather than waiting for it here.
        if (kind == kSelectionToolMagicWand && c.kind == kSelectionToolMagicWand && !c.dragging &&
            !c.polygonOpen && c.CanQueueClick()) {
            c.QueueClick([&scene, &c, kind, x, y, op, settings] {
                ContinuePress(scene, c, kind, x, y, op, false, settings);
            });
            return SelectionPressKind::Click;
        }
        c.WaitForFill();
    }
    return ContinuePress(scene, c, kind, x, y, op, supersedes, settings);
}
