/*
 * Bevel filter: the alpha, averaged over a disk of width b, serves as a height map. Each opaque
 * pixel gets a shading byte from the height's central-difference slope, the light vector and the
 * strength; transparent pixels get 128. With a softness of at least one pixel, a disk-blurred copy
 * of the shading replaces it where the height is above 128. ComposeShadedColours then combines the
 * shading with the source into the output. Progress shares are 0.45, 0.55, 0.9 and 1 when
 * softened, otherwise 0.8, 0.9 and 1.
 */
#include "filters/GaussianBevel.h"

#include "filters/DiskBlur.h"
#include "filters/EffectInstance.h"
#include "filters/BevelShading.h"
#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "platform/WorkParallel.h"

#include <cstring>

void InitGaussianBevelParams(EffectParams& p) { p.Set(GaussianBevelParams{}); }

void ScaleGaussianBevelParams(EffectParams& p, float f) {
    // Only width is scaled; softness keeps its stored value.
    if (auto* r = p.Get<GaussianBevelParams>()) r->width = ScaledFilterSize(r->width, f);
}


BitmapPtr ApplyGaussianBevel(const Bitmap& source, const EffectParams& params, float& offsetX,
                             float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* rec = params.Get<GaussianBevelParams>();
    const int W = source.Width(), H = source.Height();
    if (!rec || W < 1 || H < 1) return nullptr;
    // The disk average costs time in proportion to its radius; radii far past
    // any sensible bevel are limited so that a damaged record cannot stall.
    const int maxRadius = std::min(2048, FilterDiagonal(W, H));
    // Example: a 100 x 100 object has a diagonal of ceil(141.42) = 142, so a width of 300 becomes
    // b = 142.
    const int b = std::min(WholePixels(rec->width), maxRadius);
    const int s = std::min(WholePixels(rec->softness), maxRadius);
    const float k = ClampedParam<kGaussianBevelParams, &GaussianBevelParams::strength>(rec->strength);
    if (b < 1 || k <= 0) return CopyFilterSource(source);
    BitmapPtr out = CreateFilterOutput(W, H);
    if (!out) return nullptr;

    // Height: the alpha averaged over a disk of radius b.
    const size_t n = size_t(W) * size_t(H);
    const WorkPlane<uint8_t> A = AlphaWorkPlane(source);
    // P is a copy because DiskBlur works in place, and A is still needed to find the transparent
    // pixels.
    const WorkPlane<uint8_t> P = MakeWorkPlane<uint8_t>(n);
    const bool parallel = int64_t(W) * H > kFilterParallelPixels;
    ParallelFor(0, H, Split::Static(parallel), [&](int y) {
        std::memcpy(P.get() + size_t(y) * size_t(W), A.get() + size_t(y) * size_t(W), size_t(W));
    });
    // Shares of the filter's time: the disk blurs take most of it.
    const bool softened = s >= 1;
    const double heightDone = softened ? 0.45 : 0.8, shadeDone = softened ? 0.55 : 0.9,
                 softDone = softened ? 0.9 : shadeDone;
    DiskBlur(P.get(), W, H, b, job.Narrow(0, heightDone));
    // nx = -(right - left) / 2 / g = -(right - left) x b / 128. Example: b = 8 gives g = 8, so a
    // difference of 32 gives nx = -2. Neighbours are clamped at the picture's edges.
    const float g = 64.0f / float(b);
    const BevelLight L = BevelLightVector(rec->angle);
    const WorkPlane<uint8_t> S = MakeWorkPlane<uint8_t>(n);
    const FilterCancelCheck cancel(job);
    const FilterRowProgress shaded(job.Narrow(heightDone, shadeDone), H);
    ParallelFor(0, H, Split::Static(parallel), [&, W](int y) {
        if (cancel()) return;
        const uint8_t* row = P.get() + size_t(y) * size_t(W);
        const uint8_t* up = P.get() + size_t(std::max(y - 1, 0)) * size_t(W);
        const uint8_t* down = P.get() + size_t(std::min(y + 1, H - 1)) * size_t(W);
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            if (!A[i]) {
                S[i] = 128;
                continue;
            }
            const float nx = (float(row[std::min(x + 1, W - 1)]) - float(row[std::max(x - 1, 0)])) * -0.5f / g;
            const float ny = (float(down[x]) - float(up[x])) * -0.5f / g;
            S[i] = BevelShadeByte(BevelShadeValue(nx, ny, L, k));
        }
        shaded.Done();
    });
    // Without softening, softDone equals shadeDone, so the compose step takes the share from 0.9
    // to 1.
    if (softened) {
        // Soft shading only where the blurred alpha is above one half; the
        // outer half of the edge keeps the crisp shading.
        const WorkPlane<uint8_t> soft = MakeWorkPlane<uint8_t>(n);
        ParallelFor(0, H, Split::Static(parallel), [&](int y) {
            std::memcpy(soft.get() + size_t(y) * size_t(W), S.get() + size_t(y) * size_t(W), size_t(W));
        });
        DiskBlur(soft.get(), W, H, s, job.Narrow(shadeDone, softDone));
        ParallelFor(0, H, Split::Static(parallel), [&](int y) {
            for (size_t i = size_t(y) * size_t(W), e = i + size_t(W); i < e; ++i)
                if (P[i] > 128) S[i] = soft[i];
        });
    }
    ComposeShadedColours(*out, source, S.get(), job.Narrow(softDone, 1));
    return out;
}
