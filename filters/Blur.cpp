/*
 * Blur runs Stack Blur through BlurWithBorder, which receives the record's radius and the
 * kStackBlurMaxRadius cap; the kernel applies the same radius to both axes.
 */
#include "filters/Blur.h"

#include "filters/BlurKernels.h"
#include "filters/EffectInstance.h"
#include "filters/FilterPixels.h"

void InitBlurParams(EffectParams& p) { p.Set(BlurParams{}); }

namespace {

void StackBlurKernel(uint8_t* pixels, int width, int height, int r, const FilterJob& job) {
    CGaussianRecBlur().StackBlurRGBA(pixels, width, height, r, r, job);
}

}  // namespace

BitmapPtr ApplyBlur(const Bitmap& source, const EffectParams& params, float& offsetX,
                    float& offsetY, const FilterJob& job) {
    // The offsets are zeroed before the checks, so a null result still leaves them set.
    offsetX = offsetY = 0;
    const auto* r = params.Get<BlurParams>();
    if (!r || source.Width() < 1 || source.Height() < 1) return nullptr;
    return BlurWithBorder(source, r->radius, StackBlurKernel, offsetX, offsetY, job, kStackBlurMaxRadius);
}
