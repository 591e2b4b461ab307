#pragma once
// Drop Shadow: a solid-coloured, disk-blurred copy of the silhouette, moved
// along a direction, under the object; the image grows to hold it. Sizes are
// fractions of the larger image side, so there is no scale rule.
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <memory>

struct EffectParams;
class FilterRows;

struct DropShadowParams {
    float distance = 0.04f;  // fraction of max(width, height); 0 or less: no offset
    float angle = 315;       // degrees, direction (cos a, -sin a) with y down
    float softness = 0.03f;  // blur radius, fraction of max(width, height)
    float opacity = 0.6f;    // used clamped to [0, 1]
    uint32_t colour = 0xFF000000;  // 0xAARRGGBB; the alpha byte is not used
    bool operator==(const DropShadowParams&) const = default;
};

// The fields in their stored order: what each is used clamped to and the
// control that edits it (filters/EffectParamTable.h).
inline constexpr ParamDesc kDropShadowParams[] = {
    {"Distance", ParamKind::Float, kParamField<&DropShadowParams::distance>, kUnclamped,
     NumericControl(1001, "%", 0, 30, 0.5f, 2, 0.5f, 1, 100).At(0, 0, 0)},
    {"Angle", ParamKind::Float, kParamField<&DropShadowParams::angle>, {-1e6f, 1e6f},
     AngleControl(1004, 0, 360).At(1, 0, 0, 4, 3)},
    {"Softness", ParamKind::Float, kParamField<&DropShadowParams::softness>, kUnclamped,
     NumericControl(1002, "%", 0, 30, 0.5f, 2, 0.5f, 0, 100).At(0, 0, 1)},
    {"Opacity", ParamKind::Float, kParamField<&DropShadowParams::opacity>, {0, 1},
     NumericControl(1003, "%", 0, 100, 1, 1, 1, 0, 100).At(0, 0, 2)},
    {"Drop Shadow Color", ParamKind::Colour, kParamField<&DropShadowParams::colour>, kUnclamped,
     ColourWellControl(1005).At(0, 3, 3, 1, 1)},
};
static_assert(ParamTableValid(kDropShadowParams));

// Writes the defaults above and selects the record.
void InitDropShadowParams(EffectParams& p);
// The output grows by the shadow's offset and blur radius where they reach
// past the object; offset (-left, -top). Null for another record, an empty
// source or an output beyond the size caps.
BitmapPtr ApplyDropShadow(const Bitmap& source, const EffectParams& params, float& offsetX,
                          float& offsetY, const FilterJob& job);
// The same bytes made the plain way, one whole-image pass after another on
// one thread (the blur excepted), for tests.
BitmapPtr ApplyDropShadowReference(const Bitmap& source, const EffectParams& params, float& offsetX,
                                   float& offsetY, const FilterJob& job);

// Whether ApplyDropShadow of an image of w x h makes an output (the record
// is a Drop Shadow's and the output is within the size caps).
bool DropShadowMadeInRows(const EffectParams& params, int w, int h);
// ApplyDropShadow's output of the input's picture made a band of rows at a
// time (filters/FilterRows.h), with its offset; the input is asked for its
// rows in any order and from several threads. Null for another record, an
// output beyond the caps, or when memory is short.
std::unique_ptr<FilterRows> StartDropShadowRows(std::unique_ptr<FilterRows> input, const EffectParams& params,
                                                float& offsetX, float& offsetY);
