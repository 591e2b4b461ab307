#pragma once
// Motion Blur: each pixel averaged (premultiplied) over a straight segment
// centred on it; the image grows by half the segment on each side.
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>

struct EffectParams;

struct MotionBlurParams {
    float angle = 0;    // degrees, direction (cos a, -sin a) with y down
    float length = 30;  // pixels, used clamped to [0, 500]
    bool operator==(const MotionBlurParams&) const = default;
};

// The fields in their stored order: what each is used clamped to and the
// control that edits it (filters/EffectParamTable.h).
inline constexpr ParamDesc kMotionBlurParams[] = {
    {"Angle", ParamKind::Float, kParamField<&MotionBlurParams::angle>, {-1e6f, 1e6f},
     AngleControl(1101, -180, 180).At(0, 0, 1, 4, 3)},
    {"Length", ParamKind::Float, kParamField<&MotionBlurParams::length>, {0, 500},
     NumericControl(1102, "", 0, 200, 1, 1, 1, 0).Label(80, true).At(0, 0, 0)},
};
static_assert(ParamTableValid(kMotionBlurParams));

// Writes the defaults above and selects the record.
void InitMotionBlurParams(EffectParams& p);
// Rescale on object resize; nothing unless the record is its own.
// Length times f without a clamp.
void ScaleMotionBlurParams(EffectParams& p, float f);
// The averaging of every output pixel into `out`, which must be w + 2 px by
// h + 2 py: the row-wise fast path and the plain per-pixel reference it is
// held to (within one level per byte). Colours are averaged premultiplied and
// written straight.
void MotionBlurRows(const Bitmap& source, const MotionBlurParams& params, Bitmap& out, const FilterJob& job);
void MotionBlurReference(const Bitmap& source, const MotionBlurParams& params, Bitmap& out);
// The row path taken a whole row at a time, every term of the row summed at
// every pixel: the form MotionBlurRows (by column tiles, clear runs skipped)
// is held to byte for byte.
void MotionBlurRowsByRow(const Bitmap& source, const MotionBlurParams& params, Bitmap& out, const FilterJob& job);
// The output grows by half the motion vector on each side, offset (-px, -py);
// an exact copy when the length is below 0.5. Null for another record, an
// empty source or an output beyond the size caps.
BitmapPtr ApplyMotionBlur(const Bitmap& source, const EffectParams& params, float& offsetX,
                          float& offsetY, const FilterJob& job);
