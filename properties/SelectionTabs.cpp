/*
 * Filters the notifications of the Selection and Refine tabs' controls and applies their values. A
 * value goes first into the shared selection tool settings or the Refine state. Then the scene in
 * use is updated and every view refreshed.
 */
#include "properties/SelectionTabs.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/SelectionToolController.h"

#include <algorithm>
#include <cmath>

bool SelectionTabActsOn(int id, int code, float feather) {
    switch (id) {
        case kSelectionTabCombineOp:
        case kSelectionTabAntialias: return code == kPropNotifyClick;
        case kSelectionTabFeather: return code == kPropNotifyEnd;
        case kSelectionTabTolerance: return code == (feather > 0.0f ? kPropNotifyEnd : kPropNotifyChange);
        default: return false;
    }
}

void ApplySelectionTabControl(CQuillfenEditorDoc* doc, int id, float value) {
    SelectionToolSettings& settings = GetSelectionToolSettings();
    // NaN or infinite values are ignored before any setting changes.
    if (!std::isfinite(value)) return;
    switch (id) {
        case kSelectionTabCombineOp:
            // Takes effect at the next press.
            settings.combineOp = std::clamp(int32_t(std::lround(value)), 0, 3);
            return;
        case kSelectionTabAntialias: settings.antialias = value != 0.0f; break;
        case kSelectionTabFeather: settings.feather = std::clamp(value, 0.0f, 50.0f); break;
        case kSelectionTabTolerance: settings.tolerance = std::clamp(int32_t(std::lround(value)), 0, 255); break;
        default: return;
    }
    if (!doc) return;
    CanvasDocument& scene = doc->SceneInUse();
    if (id == kSelectionTabTolerance) {
        scene.EnsureSelectionMask();
        SelectionToolController& controller = doc->SelectionTool(scene);
        // A click queued behind a running fill was made with the tolerance before.
        controller.FlushQueuedClick();
        controller.tolerance = settings.tolerance;
        // Only a pending magic wand shape takes the new tolerance and is committed again.
        if (controller.pending.kind == kSelectionShapeMagicWand) {
            controller.pending.tolerance = settings.tolerance;
            controller.Commit();
        }
        doc->RefreshAllViews();
        return;
    }
    ApplySelectionEdgeOptions(doc->SelectionTool(scene), scene);
    doc->RefreshAllViews();
}

bool RefineTabActsOn(int id, int code) {
    if (id == kRefineTabOperation) return code == kPropNotifyClick;
    if (id == kRefineTabPixels) return code == kPropNotifyEnd;
    return false;
}

RefineTabState& GetRefineTabState() {
    static RefineTabState state;
    return state;
}

void ApplyRefineTabControl(CQuillfenEditorDoc& doc, RefineTabState& state, int id, float value) {
    if (!std::isfinite(value)) return;
    // The operation is clamped to 0..2 and the radius to 0..250. Both remembered values are passed
    // on, so changing one reruns the refine with the other kept.
    if (id == kRefineTabOperation) state.operation = std::clamp(int32_t(std::lround(value)), 0, 2);
    else if (id == kRefineTabPixels) state.radius = std::clamp(int32_t(std::lround(value)), 0, 250);
    else return;
    doc.SceneInUse().RefineSelection(state.operation, state.radius);
    doc.RefreshAllViews();
}
