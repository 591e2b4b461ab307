#pragma once
// Inner Glow: a band of colour of the given width inside the silhouette, along
// its edges and the image border, blended into the object's pixels; size kept.
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>

struct EffectParams;

struct InnerGlowParams {
    float width = 4;     // pixels; negative counts as 0
    float softness = 0;  // blur radius in pixels; negative counts as 0
    float opacity = 0.75f;         // used clamped to [0, 1]
    uint32_t colour = 0xFFF5C83C;  // alpha byte not used
    bool operator==(const InnerGlowParams&) const = default;
};

// The fields in their stored order: what each is used clamped to and the
// control that edits it (filters/EffectParamTable.h).
inline constexpr ParamDesc kInnerGlowParams[] = {
    {"Width", ParamKind::Float, kParamField<&InnerGlowParams::width>, kUnclamped,
     NumericControl(1001, "px", 0, 100, 0.5f, 2, 0.5f, 1).At(0, 0, 0)},
    {"Softness", ParamKind::Float, kParamField<&InnerGlowParams::softness>, kUnclamped,
     NumericControl(1002, "px", 0, 50, 0.5f, 2, 0.5f, 0).At(0, 0, 1)},
    {"Opacity", ParamKind::Float, kParamField<&InnerGlowParams::opacity>, {0, 1},
     NumericControl(1003, "%", 0, 100, 1, 2, 1, 0, 100).At(0, 0, 2)},
    // The well shows white until an Inner Glow record is shown.
    {"Inner Glow Color", ParamKind::Colour, kParamField<&InnerGlowParams::colour>, kUnclamped,
     ColourWellControl(1004, 0xFFFFFFFF).At(0, 3, 3, 1, 1)},
};
static_assert(ParamTableValid(kInnerGlowParams));

// Writes the defaults above and selects the record.
void InitInnerGlowParams(EffectParams& p);
// Rescale on object resize; nothing unless the record is its own.
// Width becomes max(f x width, 0); the rest stays.
void ScaleInnerGlowParams(EffectParams& p, float f);
// Same size, offset (0, 0), alpha kept; an exact copy when the width is below
// 1 or the opacity is 0. Null for another record or an empty source.
BitmapPtr ApplyInnerGlow(const Bitmap& source, const EffectParams& params, float& offsetX,
                         float& offsetY, const FilterJob& job);
