#pragma once
// Inner Shadow: the surroundings cast a shadow into the silhouette along the
// edges facing away from the direction; size kept. Sizes in pixels.
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>

struct EffectParams;

struct InnerShadowParams {
    float distance = 4;  // pixels; negative counts as 0
    float angle = 315;   // degrees, direction (cos a, -sin a) with y down
    float softness = 4;  // blur radius in pixels; negative counts as 0
    float opacity = 0.5f;          // used clamped to [0, 1]
    uint32_t colour = 0xFF000000;  // alpha byte not used
    bool operator==(const InnerShadowParams&) const = default;
};

// The fields in their stored order: what each is used clamped to and the
// control that edits it (filters/EffectParamTable.h).
inline constexpr ParamDesc kInnerShadowParams[] = {
    {"Distance", ParamKind::Float, kParamField<&InnerShadowParams::distance>, kUnclamped,
     NumericControl(1001, "px", 0, 100, 0.5f, 2, 0.5f, 1).At(0, 0, 0)},
    {"Angle", ParamKind::Float, kParamField<&InnerShadowParams::angle>, {-1e6f, 1e6f},
     AngleControl(1004, 0, 360).At(1, 0, 0, 4, 3)},
    {"Softness", ParamKind::Float, kParamField<&InnerShadowParams::softness>, kUnclamped,
     NumericControl(1002, "px", 0, 50, 0.5f, 2, 0.5f, 0).At(0, 0, 1)},
    {"Opacity", ParamKind::Float, kParamField<&InnerShadowParams::opacity>, {0, 1},
     NumericControl(1003, "%", 0, 100, 1, 2, 1, 0, 100).At(0, 0, 2)},
    {"Inner Shadow Color", ParamKind::Colour, kParamField<&InnerShadowParams::colour>, kUnclamped,
     ColourWellControl(1005).At(0, 3, 3, 1, 1)},
};
static_assert(ParamTableValid(kInnerShadowParams));

// Writes the defaults above and selects the record.
void InitInnerShadowParams(EffectParams& p);
// Rescale on object resize; nothing unless the record is its own.
// Distance becomes max(f x distance, 0); the rest stays.
void ScaleInnerShadowParams(EffectParams& p, float f);
// Same size, offset (0, 0), alpha kept; an exact copy when there is nothing
// to draw. Null for another record or an empty source.
BitmapPtr ApplyInnerShadow(const Bitmap& source, const EffectParams& params, float& offsetX,
                           float& offsetY, const FilterJob& job);
