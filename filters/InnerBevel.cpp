#include "filters/InnerBevel.h"

#include "filters/BevelShading.h"
#include "filters/DistanceTransform.h"
#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "platform/WorkParallel.h"

#include <cstring>
#include <tuple>
#include <vector>

void InitInnerBevelParams(EffectParams& p) { p.Set(InnerBevelParams{}); }

void ScaleInnerBevelParams(EffectParams& p, float f) {
    if (auto* r = p.Get<InnerBevelParams>()) r->width = ScaledFilterSize(r->width, f);
}


namespace {

// The band the bevel shades: pixels of the object nearer than wf to its
// edge, read from the source's alpha plane A and the distance plane D.
struct BevelBand {
    const WorkPlane<uint8_t>& A;
    const WorkPlane<float>& D;
    int W, H;
    float wf;

    bool Contains(size_t i) const { return A[i] && D[i] > 0 && D[i] < wf; }
};

// Shade plane S (128 level) and, at band pixels, the smoothed gradient
// (planes the smoothing reads only there).
void ShadeBevelBand(const BevelBand& band, const BevelSlopeTable& T, const BevelLight& L, float k, int s,
                    const WorkPlane<uint8_t>& S, const WorkPlane<float>& Gx, const WorkPlane<float>& Gy,
                    bool parallel, const FilterCancelCheck& cancel, const FilterRowProgress& shaded) {
    const WorkPlane<uint8_t>& A = band.A;
    const WorkPlane<float>& D = band.D;
    const int W = band.W, H = band.H;
    const float wf = band.wf;
    const size_t w = size_t(W);

    // The gradient of D inside the object and 0 outside it, smoothed by
    // [1 2 1] / 4 along rows, then along columns. Only band pixels read it, so
    // it is worked out at those alone, from their 3 x 3 neighbourhood, in the
    // order of the two whole-plane passes (the same floats).
    auto gradient = [&](int x, int y, float& gx, float& gy) {
        const size_t i = size_t(y) * w + size_t(x);
        if (!A[i]) {
            gx = gy = 0;
            return;
        }
        const float* row = D.get() + size_t(y) * w;
        gx = (row[std::min(x + 1, W - 1)] - row[std::max(x - 1, 0)]) * 0.5f;
        gy = (D[size_t(std::min(y + 1, H - 1)) * w + size_t(x)] - D[size_t(std::max(y - 1, 0)) * w + size_t(x)]) * 0.5f;
    };
    auto rowSmoothed = [&](int x, int y, float& gx, float& gy) {
        float cx, cy, lx, ly, rx, ry;
        gradient(x, y, cx, cy);
        gradient(std::max(x - 1, 0), y, lx, ly);
        gradient(std::min(x + 1, W - 1), y, rx, ry);
        gx = (2 * cx + lx + rx) * 0.25f;
        gy = (2 * cy + ly + ry) * 0.25f;
    };
    auto smoothedGradient = [&](int x, int y, float& gx, float& gy) {
        float mx, my, ux, uy, dx, dy;
        rowSmoothed(x, y, mx, my);
        rowSmoothed(x, std::max(y - 1, 0), ux, uy);
        rowSmoothed(x, std::min(y + 1, H - 1), dx, dy);
        gx = (2 * mx + ux + dx) * 0.25f;
        gy = (2 * my + uy + dy) * 0.25f;
    };

    ParallelFor(0, H, Split::Dynamic(16, parallel), [&, W](int y) {
        for (int x = 0; x < W; ++x) {
            if (x == 0 && cancel()) break;
            const size_t i = size_t(y) * w + size_t(x);
            if (!band.Contains(i)) {
                S[i] = 128;
                continue;
            }
            float gx, gy;
            smoothedGradient(x, y, gx, gy);
            if (s >= 1) Gx[i] = gx, Gy[i] = gy;
            // The distance grows inwards, so the normal leans outwards.
            const float sigma = BevelSlopeAt(T, D[i], wf);
            S[i] = BevelShadeByte(BevelShadeValue(-sigma * gx * 1.5f, -sigma * gy * 1.5f, L, k));
        }
        shaded.Done();
    });
}

// The object's box: taps outside it land on transparent pixels, which never count.
std::tuple<int, int, int, int> BevelObjectBox(const WorkPlane<uint8_t>& A, int W, int H, bool parallel) {
    const size_t w = size_t(W);
    int bx0 = W, by0 = H, bx1 = -1, by1 = -1;
    std::tie(bx0, by0, bx1, by1) = ParallelReduce(0, H, Split::Static(parallel), std::tuple{bx0, by0, bx1, by1},
                                                  [&](int y, auto& part) {
        auto& [bx0, by0, bx1, by1] = part;
        const uint8_t* row = A.get() + size_t(y) * w;
        int first = 0, last = W - 1;
        while (first < W && !row[first]) ++first;
        if (first == W) return;
        while (!row[last]) --last;
        bx0 = std::min(bx0, first);
        bx1 = std::max(bx1, last);
        by0 = std::min(by0, y);
        by1 = std::max(by1, y);
    }, JoinMinMax<2>());
    return {bx0, by0, bx1, by1};
}

// Whether a tap lands on the object, one bit a pixel, rows of `words` words:
// most taps of a long outline fall outside the object, and the bits of a
// whole object stay in cache where its alpha bytes would come from memory at
// every tap.
std::vector<uint64_t> BevelCoverageBits(const WorkPlane<uint8_t>& A, int W, int H, size_t words, bool parallel) {
    const size_t w = size_t(W);
    std::vector<uint64_t> covered(words * size_t(H));
    ParallelFor(0, H, Split::Static(parallel), [&](int y) {
        const uint8_t* a = A.get() + size_t(y) * w;
        uint64_t* bits = covered.data() + size_t(y) * words;
        for (size_t x = 0; x < w; ++x)
            if (a[x]) bits[x >> 6] |= uint64_t(1) << (x & 63);
    });
    return covered;
}

// The taps that average a band pixel's shade along the outline: s pixels
// either way, every stride-th, inside the object's box, read from the bits
// of `covered` when tapBits is set, from the alpha plane otherwise.
struct BevelTaps {
    int s, stride;
    int bx0, by0, bx1, by1;
    bool tapBits;
    const std::vector<uint64_t>& covered;
    size_t words;
};

// Each row of the output: a copy of the source, with band pixels shaded by
// their shade byte, averaged along the outline when s >= 1 (the taps read
// the unsmoothed plane). Pixels off the band keep the level 128.
void DrawBevelRows(const Bitmap& source, Bitmap& out, const BevelBand& band, const BevelTaps& taps,
                   const WorkPlane<uint8_t>& S, const WorkPlane<float>& Gx, const WorkPlane<float>& Gy,
                   bool parallel, const FilterCancelCheck& cancel, const FilterRowProgress& drawn) {
    const WorkPlane<uint8_t>& A = band.A;
    const int W = band.W, H = band.H;
    const size_t w = size_t(W);
    const int s = taps.s, stride = taps.stride;
    const int bx0 = taps.bx0, by0 = taps.by0, bx1 = taps.bx1, by1 = taps.by1;
    const bool tapBits = taps.tapBits;
    const std::vector<uint64_t>& covered = taps.covered;
    const size_t words = taps.words;
    ParallelFor(0, H, Split::Dynamic(16, parallel), [&, W](int y) {
        const uint8_t* src = source.Row(y);
        uint8_t* dst = out.Row(y);
        std::memcpy(dst, src, w * 4);
        for (int x = 0; x < W; ++x) {
            // Long outlines make a row long work: the flag is read every 64 pixels.
            if ((x & 63) == 0 && cancel()) break;
            const size_t i = size_t(y) * w + size_t(x);
            if (!band.Contains(i)) continue;
            uint8_t shade = S[i];
            const float m = s >= 1 ? std::sqrt(Gx[i] * Gx[i] + Gy[i] * Gy[i]) : 0.0f;
            if (m >= 0.1f) {
                const float ux = -Gy[i] / m, uy = Gx[i] / m;
                float sum = 0;
                int count = 0;
                int lo, hi, boxLo, boxHi;
                ContourTapRange(x, y, ux, uy, W, H, s, lo, hi);
                ContourTapRangeInBox(x, y, ux, uy, bx0, by0, bx1, by1, s, boxLo, boxHi);
                lo = std::max(lo, boxLo);
                hi = std::min(hi, boxHi);
                ContourStrideRange(stride, s, lo, hi);
                for (int l = lo; l <= hi; l += stride) {
                    const float sx = float(x) + float(l) * ux, sy = float(y) + float(l) * uy;
                    if (!ContourTapInside(sx, sy, W, H)) continue;
                    const size_t tx = size_t(int(sx)), ty = size_t(int(sy));
                    if (tapBits ? !(covered[ty * words + (tx >> 6)] >> (tx & 63) & 1) : !A[ty * w + tx]) continue;
                    sum += ContourSample(S.get(), W, sx, sy);
                    ++count;
                }
                if (count) shade = RoundToByte(sum / float(count));
            }
            ShadePixelColours(dst + 4 * size_t(x), src + 4 * size_t(x), shade);
        }
        drawn.Done();
    });
}

BitmapPtr RenderInnerBevelWith(const Bitmap& source, const EffectParams& params, float& offsetX, float& offsetY,
                               bool tapBits, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* rec = params.Get<InnerBevelParams>();
    const int W = source.Width(), H = source.Height();
    if (!rec || W < 1 || H < 1) return nullptr;
    // No distance inside the object reaches past its diagonal.
    const int diagonal = FilterDiagonal(W, H);
    const float wf = ClampParam(rec->width, 0, float(diagonal));
    const int s = std::min(WholePixels(rec->softness), diagonal);
    const float k = ClampedParam<kInnerBevelParams, &InnerBevelParams::strength>(rec->strength);
    if (wf < 1 || k <= 0) return CopyFilterSource(source);
    BitmapPtr out = CreateFilterOutput(W, H);
    if (!out) return nullptr;

    const WorkPlane<uint8_t> A = AlphaWorkPlane(source);
    const size_t n = size_t(W) * size_t(H);
    // Distances are read at band pixels (below wf) and their neighbours up to
    // two pixels away: those below wf + 2 sqrt(2) must be exact.
    const WorkPlane<float> D = MakeWorkPlane<float>(n);
    // Shares of the filter's time: the smoothing along the outline, when
    // asked for, is the larger part.
    const double distanceDone = s >= 1 ? 0.3 : 0.5, shadeDone = s >= 1 ? 0.5 : 0.8;
    DistanceTransformBelow(A.get(), W, H, D.get(), true, int(wf) + 4, job.Narrow(0, distanceDone));
    const bool parallel = int64_t(W) * H > kFilterParallelPixels;
    const BevelBand band{A, D, W, H, wf};

    const BevelLight L = BevelLightVector(rec->angle);
    const BevelSlopeTable T = BuildBevelSlopeTable(rec->profile, rec->points);
    const WorkPlane<uint8_t> S = MakeWorkPlane<uint8_t>(n);
    const WorkPlane<float> Gx = MakeWorkPlane<float>(s >= 1 ? n : 0), Gy = MakeWorkPlane<float>(s >= 1 ? n : 0);
    const FilterCancelCheck cancel(job);
    const FilterRowProgress shaded(job.Narrow(distanceDone, shadeDone), H);
    ShadeBevelBand(band, T, L, k, s, S, Gx, Gy, parallel, cancel, shaded);

    const auto [bx0, by0, bx1, by1] = BevelObjectBox(A, W, H, parallel);
    const int stride = ContourTapStride(std::max(s, 1));
    const size_t words = (size_t(W) + 63) / 64;
    const std::vector<uint64_t> covered =
        tapBits && s >= 1 ? BevelCoverageBits(A, W, H, words, parallel) : std::vector<uint64_t>();
    const BevelTaps taps{s, stride, bx0, by0, bx1, by1, tapBits, covered, words};
    const FilterRowProgress drawn(job.Narrow(shadeDone, 1), H);
    DrawBevelRows(source, *out, band, taps, S, Gx, Gy, parallel, cancel, drawn);
    return out;
}

}  // namespace

BitmapPtr RenderInnerBevel(const Bitmap& source, const EffectParams& params, float& offsetX,
                           float& offsetY, const FilterJob& job) {
    return RenderInnerBevelWith(source, params, offsetX, offsetY, true, job);
}

BitmapPtr RenderInnerBevelByAlphaBytes(const Bitmap& source, const EffectParams& params, float& offsetX,
                                       float& offsetY, const FilterJob& job) {
    return RenderInnerBevelWith(source, params, offsetX, offsetY, false, job);
}

BitmapPtr ApplyInnerBevel(const Bitmap& source, const EffectParams& params, float& offsetX,
                          float& offsetY, const FilterJob& job) {
    return RenderInnerBevel(source, params, offsetX, offsetY, job);
}
