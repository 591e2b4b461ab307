/*
 * Turns each opaque pixel's distance to the outside into a glow strength: full inside the width,
 * falling to zero across the last pixel, and scaled by the pixel's alpha. With softening, the
 * strengths are first written to a plane and blurred; without it, they are computed on the fly in
 * the final pass. That pass scales by opacity and mixes the colour into the source's colour bytes,
 * keeping alpha.
 */
#include "filters/InnerGlow.h"

#include "filters/DistanceTransform.h"
#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "filters/StackBlur.h"
#include "platform/WorkParallel.h"

void InitInnerGlowParams(EffectParams& p) { p.Set(InnerGlowParams{}); }

void ScaleInnerGlowParams(EffectParams& p, float f) {
    if (auto* r = p.Get<InnerGlowParams>()) r->width = ScaledFilterSize(r->width, f);
}

BitmapPtr ApplyInnerGlow(const Bitmap& source, const EffectParams& params, float& offsetX,
                         float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* rec = params.Get<InnerGlowParams>();
    const int w = source.Width(), h = source.Height();
    if (!rec || w < 1 || h < 1) return nullptr;
    const int diagonal = FilterDiagonal(w, h);
    // Softness is capped at the image diagonal, as the width is below.
    const int sp = std::min(WholePixels(rec->softness), diagonal);
    const float o = ClampedParam<kInnerGlowParams, &InnerGlowParams::opacity>(rec->opacity);
    const float wd = ClampParam(rec->width, 0, float(diagonal));
    if (wd < 1 || o <= 0) return CopyFilterSource(source);
    BitmapPtr out = CreateFilterOutput(w, h);
    if (!out) return nullptr;

    const size_t n = size_t(w) * size_t(h);
    const WorkPlane<uint8_t> A = AlphaWorkPlane(source);
    const WorkPlane<float> D = MakeWorkPlane<float>(n);
    // The band only reads distances below wd + 0.5: farther pixels get 0
    // whatever their exact distance.
    // Shares of the filter's time: the distances and the blur take most of it.
    const double distanceDone = sp > 0 ? 0.35 : 0.6, bandDone = sp > 0 ? 0.45 : distanceDone,
                 blurDone = sp > 0 ? 0.85 : distanceDone;
    // Distances are only needed up to ceil(wd + 0.5); width 4 gives a limit of 5.
    DistanceTransformBelow(A.get(), w, h, D.get(), true, int(std::ceil(wd + 0.5f)), job.Narrow(0, distanceDone));
    const FilterCancelCheck cancel(job);
    // The band's strength at pixel i, before softening and opacity.
    auto band = [&](size_t i) -> uint8_t {
        // Width 4, distance 4.25, alpha 255: 4.5 − 4.25 = 0.25, so 63.75, which rounds to 64;
        // distances up to 3.5 give 255, and transparent pixels give 0.
        return A[i] ? RoundToByte(ClampParam(wd + 0.5f - D[i], 0, 1) * 255.0f * (float(A[i]) / 255.0f)) : 0;
    };
    WorkPlane<uint8_t> G;
    if (sp > 0) {
        G = MakeWorkPlane<uint8_t>(n);
        {
            const FilterRowProgress progress(job.Narrow(distanceDone, bandDone), h);
            ParallelFor(0, h, Split::Static(int64_t(w) * h > kFilterParallelPixels), [&](int y) {
                if (cancel()) return;
                for (size_t i = size_t(y) * size_t(w), e = i + size_t(w); i < e; ++i) G[i] = band(i);
                progress.Done();
            });
        }
        // The blur works in place, so G holds the softened band that the blend pass reads.
        CGaussianRecBlur().StackBlurAlpha8(G.get(), w, h, sp, sp, job.Narrow(bandDone, blurDone));
    }
    // Opacity and the colour blend in one pass over the rows; without
    // softening the band is worked out there too.
    const ColourBytes c(rec->colour);
    const FilterRowProgress progress(job.Narrow(blurDone, 1), h);
    ParallelFor(0, h, Split::Static(int64_t(w) * h > kFilterParallelPixels), [&, w](int y) {
        if (cancel()) return;
        const uint8_t* s = source.Row(y);
        uint8_t* d = out->Row(y);
        const size_t row = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            int P = sp > 0 ? G[row + size_t(x)] : band(row + size_t(x));
            // Truncated rather than rounded, and skipped at full opacity so the band passes
            // unchanged.
            if (o < 1.0f) P = TruncToByte(float(P) * o);
            const int Q = 255 - P;
            // Rounded mix with colour weight P and source weight 255 − P: P 128, colour 255,
            // source 0 gives 32768 / 255, which is 128.
            d[0] = uint8_t((c.b * P + s[0] * Q + 128) / 255);
            d[1] = uint8_t((c.g * P + s[1] * Q + 128) / 255);
            d[2] = uint8_t((c.r * P + s[2] * Q + 128) / 255);
            d[3] = s[3];
        }
        progress.Done();
    });
    return out;
}
