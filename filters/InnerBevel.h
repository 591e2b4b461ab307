#pragma once
// Inner Bevel: a band along the inside of the outline shaded as a slope rising
// into the object, lit from one direction, optionally smoothed along the
// outline. Size kept.
#include "filters/BevelShading.h"
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <vector>

struct EffectParams;

struct InnerBevelParams {
    float width = 8;     // depth of the band in pixels, used unrounded
    float softness = 8;  // half-length in pixels of the smoothing along the outline
    float strength = 1;  // used clamped to [0, 1]
    float angle = 135;   // light direction in degrees
    uint8_t profile = kBevelFlat;
    std::vector<CurvePoint> points = DefaultBevelCurve();  // used when profile is Custom
    bool operator==(const InnerBevelParams&) const = default;
};

// The fields in their stored order: what each is used clamped to and the
// control that edits it (filters/EffectParamTable.h).
inline constexpr ParamDesc kInnerBevelParams[] = {
    {"Width", ParamKind::Float, kParamField<&InnerBevelParams::width>, kUnclamped,
     NumericControl(1001, "px", 0, 300, 0.5f, 2, 0.5f, 1)},
    {"Softness", ParamKind::Float, kParamField<&InnerBevelParams::softness>, kUnclamped,
     NumericControl(1002, "px", 5, 50, 0.5f, 2, 0.5f, 0)},
    {"Strength", ParamKind::Float, kParamField<&InnerBevelParams::strength>, {0, 1},
     NumericControl(1003, "%", 0, 100, 1, 2, 1, 0, 100)},
    {"Angle", ParamKind::Float, kParamField<&InnerBevelParams::angle>, kUnclamped, AngleControl(1004, 0, 360)},
    {"Profile", ParamKind::Choice, kParamField<&InnerBevelParams::profile>, kUnclamped, {}, kBevelProfileCount},
    {"Curve", ParamKind::Curve, kParamField<&InnerBevelParams::points>},
};
static_assert(ParamTableValid(kInnerBevelParams));

// Writes the defaults above and selects the record.
void InitInnerBevelParams(EffectParams& p);
// Rescale on object resize; nothing unless the record is its own.
// Width becomes max(f x width, 0); the rest stays.
void ScaleInnerBevelParams(EffectParams& p, float f);
// The filter itself; ApplyInnerBevel forwards to it.
BitmapPtr RenderInnerBevel(const Bitmap& source, const EffectParams& params, float& offsetX,
                           float& offsetY, const FilterJob& job);
// The same with every outline tap tested against the alpha bytes instead of a
// plane of coverage bits: the form the filter is held to byte for byte.
BitmapPtr RenderInnerBevelByAlphaBytes(const Bitmap& source, const EffectParams& params, float& offsetX,
                                       float& offsetY, const FilterJob& job);
// Same size, offset (0, 0), alpha and transparent pixels kept; a copy when
// the width is below 1 or the strength is 0. Null for another record or an
// empty source.
BitmapPtr ApplyInnerBevel(const Bitmap& source, const EffectParams& params, float& offsetX,
                          float& offsetY, const FilterJob& job);
