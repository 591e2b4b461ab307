#pragma once
// Glow: a band of solid colour of the given width around the silhouette,
// optionally softened, under the object; the image grows by the band.
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>

struct EffectParams;

struct GlowParams {
    float width = 4;     // pixels; negative counts as 0
    float softness = 0;  // blur radius in pixels; negative counts as 0
    float opacity = 0.75f;         // used clamped to [0, 1]
    uint32_t colour = 0xFFEB2020;  // alpha byte not used
    bool operator==(const GlowParams&) const = default;
};

// The fields in their stored order: what each is used clamped to and the
// control that edits it (filters/EffectParamTable.h).
inline constexpr ParamDesc kGlowParams[] = {
    {"Width", ParamKind::Float, kParamField<&GlowParams::width>, kUnclamped,
     NumericControl(1001, "px", 0, 100, 0.5f, 2, 0.5f, 1).At(0, 0, 0)},
    {"Softness", ParamKind::Float, kParamField<&GlowParams::softness>, kUnclamped,
     NumericControl(1002, "px", 0, 50, 0.5f, 2, 0.5f, 0).At(0, 0, 1)},
    {"Opacity", ParamKind::Float, kParamField<&GlowParams::opacity>, {0, 1},
     NumericControl(1003, "%", 0, 100, 1, 2, 1, 0, 100).At(0, 0, 2)},
    // The well shows white until a Glow record is shown.
    {"Glow Color", ParamKind::Colour, kParamField<&GlowParams::colour>, kUnclamped,
     ColourWellControl(1004, 0xFFFFFFFF).At(0, 3, 3, 1, 1)},
};
static_assert(ParamTableValid(kGlowParams));

// Writes the defaults above and selects the record.
void InitGlowParams(EffectParams& p);
// Rescale on object resize; nothing unless the record is its own.
// Width becomes max(f x width, 0); the rest stays.
void ScaleGlowParams(EffectParams& p, float f);
// The output grows by pad = round(softness) + ceil(width) on every side,
// offset (-pad, -pad); an exact copy when pad < 1 or the opacity is 0. Null
// for another record, an empty source or an output beyond the size caps.
BitmapPtr ApplyGlow(const Bitmap& source, const EffectParams& params, float& offsetX,
                    float& offsetY, const FilterJob& job);
