#include "filters/InnerShadow.h"

#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "filters/StackBlur.h"
#include "platform/MathConstants.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cstring>

void InitInnerShadowParams(EffectParams& p) { p.Set(InnerShadowParams{}); }

void ScaleInnerShadowParams(EffectParams& p, float f) {
    if (auto* r = p.Get<InnerShadowParams>()) r->distance = ScaledFilterSize(r->distance, f);
}

BitmapPtr ApplyInnerShadow(const Bitmap& source, const EffectParams& params, float& offsetX,
                           float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* rec = params.Get<InnerShadowParams>();
    const int w = source.Width(), h = source.Height();
    if (!rec || w < 1 || h < 1) return nullptr;
    // A shift by the diagonal already takes every pixel from outside the object.
    const int diagonal = FilterDiagonal(w, h);
    const int sp = std::min(WholePixels(rec->softness), diagonal);
    const float o = ClampedParam<kInnerShadowParams, &InnerShadowParams::opacity>(rec->opacity);
    const float t = ClampParam(rec->distance, 0, float(diagonal));
    if ((t < 0.5f && sp < 1) || o <= 0) return CopyFilterSource(source);
    BitmapPtr out = CreateFilterOutput(w, h);
    if (!out) return nullptr;
    const float a = ClampedParam<kInnerShadowParams, &InnerShadowParams::angle>(rec->angle) * kPiF / 180.0f;
    const int dx = RoundAway(std::cos(a) * t), dy = RoundAway(-std::sin(a) * t);

    // The shadow of the surroundings, moved along the direction; the outside
    // of the image counts as fully transparent surroundings. Row y reads
    // source row y - dy, columns x - dx: only x in [x0, x1) land inside.
    const WorkPlane<uint8_t> P = MakeWorkPlane<uint8_t>(size_t(w) * size_t(h));
    const int x0 = std::clamp(dx, 0, w), x1 = std::clamp(w + dx, 0, w);
    const bool parallel = int64_t(w) * h > kFilterParallelPixels;
    ParallelFor(0, h, Split::Static(parallel), [&, x1](int y) {
        const int sy = y - dy;
        uint8_t* p = P.get() + size_t(y) * size_t(w);
        if (sy < 0 || sy >= h) {
            std::memset(p, 255, size_t(w));
            return;
        }
        std::memset(p, 255, size_t(x0));
        const uint8_t* s = source.Row(sy);
        for (int x = x0; x < x1; ++x) p[x] = uint8_t(255 - s[4 * (x - dx) + 3]);
        std::memset(p + x1, 255, size_t(w - x1));
    });
    // Shares of the filter's time: the blur takes most of it.
    const double blurDone = sp > 0 ? 0.7 : 0, maskDone = (blurDone + 1) / 2;
    if (sp > 0) CGaussianRecBlur().StackBlurAlpha8(P.get(), w, h, sp, sp, job.Narrow(0, blurDone));
    {
        // Inside the object only, at the record's opacity.
        const FilterCancelCheck cancel(job);
        const FilterRowProgress progress(job.Narrow(blurDone, maskDone), h);
        ParallelFor(0, h, Split::Static(parallel), [&, w](int y) {
            if (cancel()) return;
            const uint8_t* s = source.Row(y);
            uint8_t* p = P.get() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x) p[x] = ScaleByOpacity(uint8_t((p[x] * s[4 * x + 3] + 128) / 255), o);
            progress.Done();
        });
    }
    BlendColourByPlane(*out, source, P.get(), rec->colour, job.Narrow(maskDone, 1));
    return out;
}
