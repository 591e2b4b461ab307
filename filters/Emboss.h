#pragma once
// Emboss: a ring of translucent light and shadow around the object, as if the
// ground sloped away from it; the object stays unchanged on top and the image
// grows by width plus softness.
#include "filters/BevelShading.h"
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <vector>

struct EffectParams;

struct EmbossParams {
    float width = 8;     // reach of the ring in pixels
    float softness = 8;  // blur radius of the shading in pixels
    float strength = 1;  // used clamped to [0, 1]
    float angle = 135;   // light direction in degrees
    uint8_t profile = kBevelFlat;
    std::vector<CurvePoint> points = DefaultBevelCurve();  // used when profile is Custom
    bool operator==(const EmbossParams&) const = default;
};

// The fields in their stored order: what each is used clamped to and the
// control that edits it (filters/EffectParamTable.h).
inline constexpr ParamDesc kEmbossParams[] = {
    {"Width", ParamKind::Float, kParamField<&EmbossParams::width>, kUnclamped,
     NumericControl(1001, "px", 0, 300, 0.5f, 2, 0.5f, 1)},
    {"Softness", ParamKind::Float, kParamField<&EmbossParams::softness>, kUnclamped,
     NumericControl(1002, "px", 5, 50, 0.5f, 2, 0.5f, 0)},
    {"Strength", ParamKind::Float, kParamField<&EmbossParams::strength>, {0, 1},
     NumericControl(1003, "%", 0, 100, 1, 2, 1, 0, 100)},
    {"Angle", ParamKind::Float, kParamField<&EmbossParams::angle>, kUnclamped, AngleControl(1004, 0, 360)},
    {"Profile", ParamKind::Choice, kParamField<&EmbossParams::profile>, kUnclamped, {}, kBevelProfileCount},
    {"Curve", ParamKind::Curve, kParamField<&EmbossParams::points>},
};
static_assert(ParamTableValid(kEmbossParams));

// Writes the defaults above and selects the record.
void InitEmbossParams(EffectParams& p);
// Rescale on object resize; nothing unless the record is its own.
// Width and softness become max(f x value, 0); the rest stays.
void ScaleEmbossParams(EffectParams& p, float f);
// The output grows by pad = round(width) + round(softness) on every side,
// offset (-pad, -pad); a same-size copy when the width rounds below 1 or the
// strength is 0. Null for another record, an empty source or an output beyond
// the size caps.
BitmapPtr ApplyEmboss(const Bitmap& source, const EffectParams& params, float& offsetX,
                      float& offsetY, const FilterJob& job);
// The same bytes, the form the one above is checked against: every plane the
// size of the output and the smoothing one tap at a time.
BitmapPtr ApplyEmbossReference(const Bitmap& source, const EffectParams& params, float& offsetX,
                               float& offsetY, const FilterJob& job);
