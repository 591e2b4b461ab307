#pragma once
// Gaussian Blur: the recursive Gaussian over the whole image on premultiplied
// pixels; the image grows by the radius on every side. The radius is a
// fraction of the larger side, so there is no scale rule.
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <memory>

struct EffectParams;
class FilterRows;

struct GaussianBlurParams {
    float radius = 0.05f;  // fraction of max(width, height); 0 or less: no blur
    bool operator==(const GaussianBlurParams&) const = default;
};

// The fields in their stored order: what each is used clamped to and the
// control that edits it (filters/EffectParamTable.h).
inline constexpr ParamDesc kGaussianBlurParams[] = {
    {"Radius", ParamKind::Float, kParamField<&GaussianBlurParams::radius>, kUnclamped,
     NumericControl(1001, "%", 0, 30, 0.2f, 2, 0.2f, 1, 100).At(0, 0, 0)},
};
static_assert(ParamTableValid(kGaussianBlurParams));

// Writes the defaults above and selects the record.
void InitGaussianBlurParams(EffectParams& p);
// The image on a border of r = round(max(w, h) x radius) pixels, blurred by the
// recursive Gaussian premultiplied; offset (-r, -r). An exact copy when r < 1;
// null for another record or an empty source.
BitmapPtr ApplyGaussianBlur(const Bitmap& source, const EffectParams& params, float& offsetX,
                            float& offsetY, const FilterJob& job);

// The border ApplyGaussianBlur gives an image of w x h: r in whole pixels
// (0 for another record or below one pixel).
int GaussianBlurPixels(const EffectParams& params, int w, int h);
// ApplyGaussianBlur's output made a row at a time (filters/FilterRows.h),
// with its offset, for an opaque source blurred by at least two pixels
// whose output is within the size caps: the source is taken (its pixels
// hold the columns' pass where nothing else holds them). Null for any other
// source or record, leaving the source as it is, or when memory is short
// (the source is then gone if it was taken).
std::unique_ptr<FilterRows> StartGaussianBlurRows(BitmapPtr& source, const EffectParams& params, float& offsetX,
                                                  float& offsetY, const FilterJob& job);
