#pragma once
// Gaussian Blur: the recursive Gaussian over the whole image on premultiplied
// pixels; the image grows by the radius on every side. The radius is a
// fraction of the larger side, so there is no scale rule.
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include "filters/GaussianBlurRecursive.h"
#include "platform/RectI.h"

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

// What a Gaussian Blur's result needs to be brought up to date after its
// source changed in part: the radius, the source's size and the columns'
// filter state every few hundred rows (about half a byte a pixel).
struct GaussianBlurKept {
    int r = 0, w = 0, h = 0;
    RecursiveColumnMarks marks;
};
// ApplyGaussianBlur, the same bytes, keeping what an update needs in kept
// (null where the blur is not the recursive one, below two pixels, or
// memory is short for the marks). markEvery: rows between the marks (0:
// the usual few hundred; tests mark small images more often).
BitmapPtr ApplyGaussianBlurKeeping(const Bitmap& source, const EffectParams& params, float& offsetX, float& offsetY,
                                   const FilterJob& job, std::shared_ptr<GaussianBlurKept>& kept, int markEvery = 0);
// Brings result, ApplyGaussianBlur's output of `before` kept with `kept`, to
// that of `after`, which differs from before only inside `changed` (source
// pixels): the same bytes as a whole run on after. Only the columns that
// were changed are filtered whole (before and after, to find the rows
// whose columns' pass changed); the other columns are filtered only over
// those rows, from the marks around them, and only those rows are filtered
// along. kept follows after. resultChanged (when given) gets the rectangle
// of result's bytes that changed. False when the sizes do not match or
// memory is short: result and kept are then unusable and the blur is to be
// run whole.
bool UpdateGaussianBlur(const Bitmap& before, const Bitmap& after, const RectI& changed, Bitmap& result,
                        GaussianBlurKept& kept, RectI* resultChanged = nullptr);
