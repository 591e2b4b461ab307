/*
 * Draws a solid-colour band around the object's silhouette, underneath the object, on a canvas
 * grown by pad on every side. First it scans the source's alpha for the object's bounding box. It
 * then measures distances only over that box grown by L and turns each distance into a band
 * strength in the W x H plane G, with every pixel outside the box left at 0. Softness blurs G, G
 * then serves as the alpha of the colour fill, and finally the source is drawn over the fill at
 * (pad, pad).
 */
#include "filters/Glow.h"

#include "filters/DistanceTransform.h"
#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "filters/StackBlur.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cstring>

void InitGlowParams(EffectParams& p) { p.Set(GlowParams{}); }

void ScaleGlowParams(EffectParams& p, float f) {
    if (auto* r = p.Get<GlowParams>()) r->width = ScaledFilterSize(r->width, f);
}

BitmapPtr ApplyGlow(const Bitmap& source, const EffectParams& params, float& offsetX,
                    float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* rec = params.Get<GlowParams>();
    const int w = source.Width(), h = source.Height();
    if (!rec || w < 1 || h < 1) return nullptr;
    const int sp = WholePixels(rec->softness);
    // The opacity is clamped as its table entry says, and the width is clamped to [0,
    // kMaxFilterPixels], so a negative width counts as 0.
    const float o = ClampedParam<kGlowParams, &GlowParams::opacity>(rec->opacity);
    const float wd = ClampParam(rec->width, 0, float(kMaxFilterPixels));
    // For example, width 4 and softness 0 give pad 4, so a 10 x 10 source yields an 18 x 18
    // output.
    const int pad = sp + int(std::ceil(wd));
    if (pad < 1 || o <= 0) return CopyFilterSource(source);
    // The sizes are summed in 64 bits so that a large source plus padding cannot overflow before
    // CreateFilterOutput checks them.
    BitmapPtr out = CreateFilterOutput(int64_t(w) + 2 * int64_t(pad), int64_t(h) + 2 * int64_t(pad));
    if (!out) return nullptr;
    const int W = out->Width(), H = out->Height();
    const size_t n = size_t(W) * size_t(H);

    // The band only reads distances below wd + 0.5, so it lies within L of
    // the object's box: the distances are measured over that box grown by L
    // (it holds every object pixel, so they are those of the whole image), and
    // the rest of the band's plane is 0 whatever its exact distance.
    const bool parallel = int64_t(W) * H > kFilterParallelPixels;
    // The start values form an empty box (sx0 > sx1), which a fully transparent source leaves
    // unchanged.
    int sx0 = w, sx1 = -1, sy0 = h, sy1 = -1;
    std::tie(sx0, sy0, sx1, sy1) = ParallelReduce(0, h, Split::Static(parallel), std::tuple{sx0, sy0, sx1, sy1},
                                                  [&](int y, auto& part) {
        auto& [sx0, sy0, sx1, sy1] = part;
        const uint8_t* s = source.Row(y);
        int first = 0, last = w - 1;
        while (first < w && !s[4 * first + 3]) ++first;
        if (first == w) return;
        while (!s[4 * last + 3]) --last;
        sx0 = std::min(sx0, first);
        sx1 = std::max(sx1, last);
        sy0 = std::min(sy0, y);
        sy1 = std::max(sy1, y);
    }, JoinMinMax<2>());
    // Width 4 gives L = ceil(4.5) = 5.
    const int L = int(std::ceil(wd + 0.5f));
    // Widens [lo, hi] by `by` and clamps it to [0, size]; b is exclusive, so with lo = 4 and by =
    // 5 the start clamps to 0.
    auto grow = [](int lo, int hi, int by, int size, int& a, int& b) {
        a = int(std::clamp<int64_t>(int64_t(lo) - by, 0, size));
        b = int(std::clamp<int64_t>(int64_t(hi) + 1 + by, 0, size));
    };
    int bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;
    // With no opaque pixel the box stays 0 x 0, and the else branch clears G instead.
    if (sx0 <= sx1) {
        grow(pad + sx0, pad + sx1, L, W, bx0, bx1);
        grow(pad + sy0, pad + sy1, L, H, by0, by1);
    }
    const int bw = bx1 - bx0, bh = by1 - by0;
    // Shares of the filter's time: the distances and the blur take most of it.
    const double distanceDone = sp > 0 ? 0.35 : 0.6, bandDone = sp > 0 ? 0.45 : 0.8,
                 blurDone = sp > 0 ? 0.85 : bandDone;
    const WorkPlane<uint8_t> G = MakeWorkPlane<uint8_t>(n);
    if (bw > 0 && bh > 0) {
        // Outside mask of the box: 255 where the padded alpha is 0.
        const size_t bn = size_t(bw) * size_t(bh);
        const WorkPlane<uint8_t> M = MakeWorkPlane<uint8_t>(bn);
        ParallelFor(0, bh, Split::Static(parallel), [&](int y) {
            uint8_t* m = M.get() + size_t(y) * size_t(bw);
            std::memset(m, 255, size_t(bw));
            const int sy = by0 + y - pad;
            if (sy < 0 || sy >= h) return;
            const uint8_t* s = source.Row(sy);
            // The mask is cleared only over source columns; the padding around them stays 255.
            const int xa = std::max(bx0, pad), xb = std::min(bx1, pad + w);
            for (int x = xa; x < xb; ++x) m[x - bx0] = s[4 * (x - pad) + 3] ? 0 : 255;
        });
        const WorkPlane<float> D = MakeWorkPlane<float>(bn);
        DistanceTransformBelow(M.get(), bw, bh, D.get(), false, L, job.Narrow(0, distanceDone));
        // The band's strength, 0 outside the box.
        const FilterCancelCheck cancel(job);
        const FilterRowProgress progress(job.Narrow(distanceDone, bandDone), H);
        ParallelFor(0, H, Split::Static(parallel), [&, bw](int y) {
            if (cancel()) return;
            uint8_t* g = G.get() + size_t(y) * size_t(W);
            if (y < by0 || y >= by1) {
                std::memset(g, 0, size_t(W));
                progress.Done();
                return;
            }
            std::memset(g, 0, size_t(bx0));
            const float* d = D.get() + size_t(y - by0) * size_t(bw);
            // The value wd + 0.5 - d falls from 1 at d = wd - 0.5 to 0 at d = wd + 0.5, a
            // one-pixel ramp at the band's outer edge.
            for (int x = 0; x < bw; ++x) g[bx0 + x] = UnitToByte(wd + 0.5f - d[x]);
            std::memset(g + bx1, 0, size_t(W - bx1));
            progress.Done();
        });
    } else {
        ParallelFor(0, H, Split::Static(parallel), [&](int y) {
            std::memset(G.get() + size_t(y) * size_t(W), 0, size_t(W));
        });
    }
    // A softness that rounds to 0 leaves the band hard-edged.
    if (sp > 0) StackBlurAlpha8Around(G.get(), W, H, sp, sp, 0, job.Narrow(bandDone, blurDone));
    FillColourWithPlaneAlpha(*out, G.get(), rec->colour, job.Narrow(blurDone, 1), o);
    // The object is drawn over its own glow.
    DrawSourceOver(*out, source, pad, pad);
    offsetX = offsetY = float(-pad);
    return out;
}
