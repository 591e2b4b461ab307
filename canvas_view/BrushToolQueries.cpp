/*
 * Reads brush settings for the canvas view: a tool's stroke size and the clone brushes' all-layers
 * option. It also works out the size keys' step, which StepBrushSize writes straight into the
 * tool's active slot.
 */
#include "canvas_view/BrushToolQueries.h"

#include "brushes/BrushSettings.h"

#include <algorithm>
#include <cmath>

float BrushSizeForTool(int toolId) { return BuildStrokeParams(toolId).size; }

bool CloneSamplesAllLayers() { return GetBrushToolOptions().allLayers; }

float SteppedBrushSize(float size, bool larger) {
    constexpr float kMin = 1.0f, kMax = 500.0f, kFactor = 1.125f;
    const float s = std::clamp(size, kMin, kMax);
    // The max and min force a change of at least one pixel: 2 steps up to 3, because round(2.25) =
    // 2, and 2 steps down to 1.
    const float next = larger ? std::max(std::round(s * kFactor), s + 1.0f)
                              : std::min(std::round(s / kFactor), s - 1.0f);
    return std::clamp(next, kMin, kMax);
}

bool StepBrushSize(int toolId, bool larger) {
    float& size = GetToolBrushSettings(toolId)->ActiveSlot().settings.size;
    const float next = SteppedBrushSize(size, larger);
    // A size already at the clamp, such as 500 stepped up, is left alone and reports false.
    if (next == size) return false;
    size = next;
    return true;
}
