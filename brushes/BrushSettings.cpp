/*
 * Keeps the brush settings of each tool in six process-wide blocks of slots, created on first use,
 * and derives from the active slot what a stroke paints with. GetToolBrushSettings maps tool ids
 * to blocks. BuildStrokeParams and ApplyBrushPressure adjust a copy and never the stored slot.
 * BuildWetPaintParams reads the shared tool options.
 */
#include "brushes/BrushSettings.h"

#include "document/CommandIds.h"

#include <algorithm>
#include <cmath>

// Size 30 and full flow; every other field keeps the BrushSettings default.
BrushSettings DefaultSlotBrushSettings() {
    BrushSettings s;
    s.size = 30.0f;
    s.flow = 1.0f;
    return s;
}

namespace {

ToolBrushSettings MakeBlock() {
    ToolBrushSettings block;
    for (ToolBrushSlot& slot : block.toolSlots) slot.settings = DefaultSlotBrushSettings();
    return block;
}

struct ToolBlocks {
    ToolBrushSettings defaults = MakeBlock();
    ToolBrushSettings mixer = MakeBlock();
    ToolBrushSettings smudge = MakeBlock();
    ToolBrushSettings clone = MakeBlock();
    ToolBrushSettings recolor = MakeBlock();
    ToolBrushSettings stencil = MakeBlock();
};

ToolBlocks& Blocks() {
    static ToolBlocks blocks;
    return blocks;
}

bool IsMaskOrEraserTool(int toolId) {
    return toolId == kToolEraser || toolId == kToolPaintMask || toolId == kToolEraseMask;
}

}  // namespace

// Mixer and blend brushes share one block, as do clone and healing clone. Any other id, erasers
// included, gets the default block.
ToolBrushSettings* GetToolBrushSettings(int toolId) {
    ToolBlocks& b = Blocks();
    switch (toolId) {
    case kToolMixerBrush:
    case kToolBlendBrush: return &b.mixer;
    case kToolSmudgeBrush: return &b.smudge;
    case kToolCloneBrush:
    case kToolHealingCloneBrush: return &b.clone;
    case kToolRecolorBrush: return &b.recolor;
    case kToolStencilKitbash: return &b.stencil;
    default: return &b.defaults;
    }
}

// Sets every slot of all six blocks to -1, which is no index of a library entry.
void ClearBrushPresetIndices() {
    ToolBlocks& b = Blocks();
    for (ToolBrushSettings* block : {&b.defaults, &b.mixer, &b.smudge, &b.clone, &b.recolor, &b.stencil})
        for (ToolBrushSlot& slot : block->toolSlots) slot.presetIndex = -1;
}

BrushToolOptions& GetBrushToolOptions() {
    static BrushToolOptions options;
    return options;
}

BrushSettings BuildStrokeParams(int toolId) {
    BrushSettings s = GetToolBrushSettings(toolId)->ActiveSlot().settings;
    // Overrides the stored erase flag: it is true only for the eraser and erase-mask tools.
    s.erase = toolId == kToolEraser || toolId == kToolEraseMask;
    if (IsMaskOrEraserTool(toolId)) {
        const float o = std::clamp(s.opacity, 0.0f, 1.0f);
        // Eraser and mask tools have their opacity remapped: 0.5 becomes 1 - 0.5^0.25, about 0.16.
        // Values of 0.999 and above are left unchanged.
        if (o < 0.999f) s.opacity = 1.0f - std::pow(1.0f - o, 0.25f);
    }
    return s;
}

WetPaintParams BuildWetPaintParams(int toolId) {
    const BrushToolOptions& o = GetBrushToolOptions();
    WetPaintParams p;
    p.wet = o.wet;
    p.load = o.load;
    p.mix = o.mix;
    // The blend brush always smears only, cleans after each stroke and never reloads, whatever the
    // options say.
    if (toolId == kToolBlendBrush) {
        p.loadAfterStroke = false;
        p.cleanAfterStroke = true;
        p.smearOnly = true;
    } else {
        p.loadAfterStroke = o.loadAfterStroke;
        p.cleanAfterStroke = o.cleanAfterStroke;
        p.smearOnly = false;
    }
    return p;
}

BrushSettings ApplyBrushPressure(const BrushSettings& settings, float pressure) {
    BrushSettings s = settings;
    // Pressure of exactly 1, or no pressure flag set, returns the settings unchanged.
    if (pressure == 1.0f ||
        !(s.pressureSize || s.pressureOpacity || s.pressureFlow || s.pressureHardness))
        return s;
    // Size never drops below 0.5: pressure 0.01 on size 30 gives 0.3, which is raised to 0.5.
    if (s.pressureSize) s.size = std::max(pressure * s.size, 0.5f);
    if (s.pressureOpacity) s.opacity = std::clamp(pressure * s.opacity, 0.0f, 1.0f);
    if (s.pressureFlow) s.flow = std::clamp(pressure * s.flow, 0.0f, 1.0f);
    if (s.pressureHardness) {
        const float h = std::clamp(pressure * s.hardness, 0.0f, 1.0f);
        // tipRevision moves only when hardness really changes, so pressure that leaves hardness as
        // it was keeps the same revision.
        if (h != s.hardness) ++s.tipRevision;
        s.hardness = h;
    }
    return s;
}
