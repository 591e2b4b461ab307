#include "filters/Emboss.h"

#include "filters/DistanceTransform.h"
#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"

#include "filters/StackBlur.h"
#include "platform/CpuLevel.h"
#include "platform/WorkParallel.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

void InitEmbossParams(EffectParams& p) { p.Set(EmbossParams{}); }

namespace {
// Shares of the filter's time at the end of each pass: the distances, the
// shading, the smoothing along the outline and the blur (the drawing fills
// the rest).
constexpr double kEmbossDistanceDone = 0.3, kEmbossShadeDone = 0.45, kEmbossSmoothDone = 0.8, kEmbossBlurDone = 0.95;
}  // namespace

void ScaleEmbossParams(EffectParams& p, float f) {
    if (auto* r = p.Get<EmbossParams>()) {
        r->width = ScaledFilterSize(r->width, f);
        r->softness = ScaledFilterSize(r->softness, f);
    }
}

BitmapPtr ApplyEmbossReference(const Bitmap& source, const EffectParams& params, float& offsetX,
                               float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* rec = params.Get<EmbossParams>();
    const int w = source.Width(), h = source.Height();
    if (!rec || w < 1 || h < 1) return nullptr;
    const int u = WholePixels(rec->width), ws = WholePixels(rec->softness);
    const float k = ClampedParam<kEmbossParams, &EmbossParams::strength>(rec->strength);
    if (u < 1 || k <= 0) return CopyFilterSource(source);
    const int pad = u + ws;
    BitmapPtr out = CreateFilterOutput(int64_t(w) + 2 * int64_t(pad), int64_t(h) + 2 * int64_t(pad));
    if (!out) return nullptr;
    const int W = out->Width(), H = out->Height();
    const size_t n = size_t(W) * size_t(H);

    // A: the alpha on a transparent border; M: 255 outside the object.
    const WorkPlane<uint8_t> A = MakeWorkPlane<uint8_t>(n), M = MakeWorkPlane<uint8_t>(n);
    const bool parallel = int64_t(W) * H > kFilterParallelPixels;
    ParallelFor(0, H, Split::Static(parallel), [&, W, w, pad](int y) {
        uint8_t* a = A.get() + size_t(y) * size_t(W);
        uint8_t* m = M.get() + size_t(y) * size_t(W);
        std::memset(a, 0, size_t(W));
        if (y >= pad && y < pad + h) {
            const uint8_t* s = source.Row(y - pad);
            for (int x = 0; x < w; ++x) a[pad + x] = s[4 * x + 3];
        }
        for (int x = 0; x < W; ++x) m[x] = a[x] ? 0 : 255;
    });
    // Distances are read in the ring (below u) and beside it: those below
    // u + 1 must be exact.
    const WorkPlane<float> D = MakeWorkPlane<float>(n);
    DistanceTransformBelow(M.get(), W, H, D.get(), false, u + 2, job.Narrow(0, kEmbossDistanceDone));
    const BevelSlopeTable T = BuildBevelSlopeTable(rec->profile, rec->points);
    const BevelLight L = BevelLightVector(rec->angle);
    const float fu = float(u);

    // The ring: pixels outside the object closer than u, shaded with the
    // normal leaning away from the object (the distance grows outwards).
    const WorkPlane<uint8_t> S = MakeWorkPlane<uint8_t>(n);
    const FilterCancelCheck cancel(job);
    if (cancel()) return nullptr;
    const FilterRowProgress shaded(job.Narrow(kEmbossDistanceDone, kEmbossShadeDone), H);
    ParallelFor(0, H, Split::Dynamic(16, parallel), [&, W](int y) {
        if (cancel()) return;
        shaded.Done();
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            S[i] = 128;
            if (!(D[i] > 0 && D[i] < fu)) continue;
            const DistanceGradientAt g = DistanceGradient(D.get(), W, H, x, y);
            if (g.length < 0.1f) continue;
            const float sigma = BevelSlopeAt(T, D[i], fu);
            S[i] = BevelShadeByte(BevelShadeValue(sigma * g.gx * 1.5f, sigma * g.gy * 1.5f, L, k));
        }
    });

    // Smoothing along the outline, weighted by how much of each tap lies in the open.
    const WorkPlane<uint8_t> S0 = MakeWorkPlane<uint8_t>(n);
    ParallelFor(0, H, Split::Static(parallel), [&](int y) {
        std::memcpy(S0.get() + size_t(y) * size_t(W), S.get() + size_t(y) * size_t(W), size_t(W));
    });
    const FilterRowProgress smoothed(job.Narrow(kEmbossShadeDone, kEmbossSmoothDone), H);
    ParallelFor(0, H, Split::Dynamic(16, parallel), [&](int y) {
        if (cancel()) return;
        smoothed.Done();
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            if (!(D[i] > 0 && D[i] < fu)) continue;
            const DistanceGradientAt g = DistanceGradient(D.get(), W, H, x, y);
            if (g.length < 0.1f) continue;
            const float tx = -g.gy / g.length, ty = g.gx / g.length;
            float sum = 0, total = 0;
            for (int l = -7; l <= 7; ++l) {
                const float sx = float(x) + float(l) * tx, sy = float(y) + float(l) * ty;
                if (!ContourTapInside(sx, sy, W, H)) continue;
                const float weight = ContourSample(M.get(), W, sx, sy) / 255.0f;
                if (weight <= 0) continue;
                sum += weight * ContourSample(S0.get(), W, sx, sy);
                total += weight;
            }
            if (total > 0) S[i] = RoundToByte(sum / total);
        }
    });
    if (ws >= 1) StackBlurAlpha8Around(S.get(), W, H, ws, ws, 128, job.Narrow(kEmbossSmoothDone, kEmbossBlurDone));

    // Light turns into translucent white, shadow into translucent black; the
    // object's own footprint stays empty under it.
    ParallelFor(0, H, Split::Static(parallel), [&, W](int y) {
        uint32_t* d = out->Row32(y);
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            if (A[i] || S[i] == 128) continue;
            const uint32_t rgb = S[i] > 128 ? 0x00FFFFFFu : 0u;
            const float a = float(std::abs(int(S[i]) - 128)) * 0.007874016f * 255.0f;
            d[x] = rgb | uint32_t(RoundToByte(a)) << 24;
        }
    });
    if (cancel()) return nullptr;
    DrawSourceOver(*out, source, pad, pad);
    offsetX = offsetY = float(-pad);
    return out;
}

namespace {

// The ring's shading of one row of the box (the shade row is level on entry).
struct ShadeArgs {
    const float* D;
    uint8_t* S;
    int EW, EH;
    float fu, strength;
    BevelLight light;
    const float* slopes;  // kBevelSlopeTableSize entries
};

inline void ShadePixel(const ShadeArgs& a, int xx, int yy) {
    const size_t i = size_t(yy) * size_t(a.EW) + size_t(xx);
    if (!(a.D[i] > 0 && a.D[i] < a.fu)) return;
    const DistanceGradientAt g = DistanceGradient(a.D, a.EW, a.EH, xx, yy);
    if (g.length < 0.1f) return;
    // BevelSlopeAt on the table.
    const float q = ClampParam(a.D[i] / a.fu * 1023.0f, 0, 1023);
    const int t0 = int(q), t1 = t0 < 1023 ? t0 + 1 : 1023;
    const float f = q - float(t0);
    const float sigma = (1 - f) * a.slopes[t0] + f * a.slopes[t1];
    a.S[i] = BevelShadeByte(BevelShadeValue(sigma * g.gx * 1.5f, sigma * g.gy * 1.5f, a.light, a.strength));
}

void ShadeRowBaseline(const ShadeArgs& a, int yy) {
    for (int xx = 0; xx < a.EW; ++xx) ShadePixel(a, xx, yy);
}

// Eight pixels of a distance row from xx: which lie in the ring (inside it
// and with a gradient of length at least 0.1, as DistanceGradient and the
// scalar forms test it) and their gradient. False when none does.
struct RingLanes {
    __m256 d, gx, gy, length, ring;
};
__attribute__((target("avx2"), always_inline)) inline bool RingGradientAvx2(const float* drow, ptrdiff_t EW, int xx,
                                                                            __m256 fu, RingLanes& r) {
    const __m256 zero = _mm256_setzero_ps(), half = _mm256_set1_ps(0.5f);
    r.d = _mm256_loadu_ps(drow + xx);
    r.ring = _mm256_and_ps(_mm256_cmp_ps(r.d, zero, _CMP_GT_OQ), _mm256_cmp_ps(r.d, fu, _CMP_LT_OQ));
    if (!_mm256_movemask_ps(r.ring)) return false;
    r.gx = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(drow + xx + 1), _mm256_loadu_ps(drow + xx - 1)), half);
    r.gy = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(drow + EW + xx), _mm256_loadu_ps(drow - EW + xx)), half);
    r.length = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(r.gx, r.gx), _mm256_mul_ps(r.gy, r.gy)));
    r.ring = _mm256_and_ps(r.ring, _mm256_cmp_ps(r.length, _mm256_set1_ps(0.1f), _CMP_NLT_UQ));
    return _mm256_movemask_ps(r.ring) != 0;
}

// Eight pixels a step in ShadePixel's arithmetic and order (no fused
// multiply-add), the slope table read by gathers.
__attribute__((target("avx2"))) void ShadeRowAvx2(const ShadeArgs& a, int yy) {
    if (yy == 0 || yy == a.EH - 1 || a.EW < 10) {
        ShadeRowBaseline(a, yy);
        return;
    }
    const float* drow = a.D + size_t(yy) * size_t(a.EW);
    const ptrdiff_t EW = a.EW;
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256 fu = _mm256_set1_ps(a.fu), top = _mm256_set1_ps(1023.0f);
    const __m256 lx = _mm256_set1_ps(a.light.x), ly = _mm256_set1_ps(a.light.y), k = _mm256_set1_ps(a.strength);
    const __m256 minusOne = _mm256_set1_ps(-1.0f), c127 = _mm256_set1_ps(127.0f), c128 = _mm256_set1_ps(128.0f);
    const __m256 c255 = _mm256_set1_ps(255.0f), c15 = _mm256_set1_ps(1.5f);
    const __m256i last = _mm256_set1_epi32(1023), step = _mm256_set1_epi32(1);
    ShadePixel(a, 0, yy);
    int xx = 1;
    for (; xx + 8 <= a.EW - 1; xx += 8) {
        RingLanes r;
        if (!RingGradientAvx2(drow, EW, xx, fu, r)) continue;
        const __m256 d = r.d, gx = r.gx, gy = r.gy, ring = r.ring;
        const int bits = _mm256_movemask_ps(ring);
        // ClampParam(d / fu * 1023, 0, 1023): below 0 or NaN gives 0.
        __m256 q = _mm256_mul_ps(_mm256_div_ps(d, fu), top);
        q = _mm256_blendv_ps(zero, q, _mm256_cmp_ps(q, zero, _CMP_GE_OQ));
        q = _mm256_blendv_ps(q, top, _mm256_cmp_ps(q, top, _CMP_GT_OQ));
        const __m256i t0 = _mm256_cvttps_epi32(q);
        const __m256i t1 = _mm256_min_epi32(_mm256_add_epi32(t0, step), last);
        const __m256 f = _mm256_sub_ps(q, _mm256_cvtepi32_ps(t0));
        const __m256 sigma = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, f), _mm256_i32gather_ps(a.slopes, t0, 4)),
                                           _mm256_mul_ps(f, _mm256_i32gather_ps(a.slopes, t1, 4)));
        const __m256 nx = _mm256_mul_ps(_mm256_mul_ps(sigma, gx), c15),
                     ny = _mm256_mul_ps(_mm256_mul_ps(sigma, gy), c15);
        // BevelShadeValue.
        const __m256 len =
            _mm256_sqrt_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(nx, nx), _mm256_mul_ps(ny, ny)), one));
        __m256 v = _mm256_div_ps(_mm256_mul_ps(k, _mm256_add_ps(_mm256_mul_ps(nx, lx), _mm256_mul_ps(ny, ly))), len);
        v = _mm256_blendv_ps(minusOne, v, _mm256_cmp_ps(v, minusOne, _CMP_GE_OQ));
        v = _mm256_blendv_ps(v, one, _mm256_cmp_ps(v, one, _CMP_GT_OQ));
        // BevelShadeByte: RoundToByte(v 127 + 128).
        __m256 b = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(v, c127), c128), half);
        b = _mm256_min_ps(_mm256_max_ps(b, zero), c255);
        alignas(32) int32_t bytes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), _mm256_cvttps_epi32(b));
        uint8_t* s = a.S + size_t(yy) * size_t(a.EW) + size_t(xx);
        for (int j = 0; j < 8; ++j)
            if (bits >> j & 1) s[j] = uint8_t(bytes[j]);
    }
    for (; xx < a.EW; ++xx) ShadePixel(a, xx, yy);
}

// The planes of the fast form. They cover only a box of the output: the
// object's box grown by everything that can reach past it (the ring's width,
// the smoothing's taps and the blur's radius). Outside it the shade stays
// level and the output transparent, as in the full-size form.
struct EmbossPlanes {
    int W, H;          // the output
    int ex0, ey0;      // the box's top-left corner in the output
    int EW, EH;        // the box's size
    float fu;          // the ring's width
    const float* D;      // distances to the object, box-sized
    const uint8_t* M;    // 255 outside the object, 0 on it (readable 4 bytes past the end)
    const uint16_t* S2;  // the shade before smoothing at a pixel (low byte) and below it (high byte)
    uint8_t* S;          // shade, box-sized
};

// Bilinear value of a box-sized plane at output position (sx, sy), which must
// be ContourTapInside the output: the arithmetic of ContourSample. `at`
// reads the plane's byte at a box offset.
template <class At>
inline float SampleBox(const EmbossPlanes& P, float sx, float sy, At at) {
    const int x0 = int(sx), y0 = int(sy);
    const float fx = sx - float(x0), fy = sy - float(y0);
    const size_t r0 = size_t(y0 - P.ey0) * size_t(P.EW) + size_t(x0 - P.ex0), r1 = r0 + size_t(P.EW);
    return (at(r0) * (1 - fx) + at(r0 + 1) * fx) * (1 - fy) + (at(r1) * (1 - fx) + at(r1 + 1) * fx) * fy;
}

// The smoothing of one pixel of the box, as the full-size form does it: the
// taps lie at output positions, so they round the same way.
void SmoothPixel(const EmbossPlanes& P, int xx, int yy) {
    const size_t i = size_t(yy) * size_t(P.EW) + size_t(xx);
    if (!(P.D[i] > 0 && P.D[i] < P.fu)) return;
    const DistanceGradientAt g = DistanceGradient(P.D, P.EW, P.EH, xx, yy);
    if (g.length < 0.1f) return;
    const float tx = -g.gy / g.length, ty = g.gx / g.length;
    const int x = xx + P.ex0, y = yy + P.ey0;
    float sum = 0, total = 0;
    for (int l = -7; l <= 7; ++l) {
        const float sx = float(x) + float(l) * tx, sy = float(y) + float(l) * ty;
        if (!ContourTapInside(sx, sy, P.W, P.H)) continue;
        const float weight = SampleBox(P, sx, sy, [&](size_t i) { return float(P.M[i]); }) / 255.0f;
        if (weight <= 0) continue;
        sum += weight * SampleBox(P, sx, sy, [&](size_t i) { return float(P.S2[i] & 0xFF); });
        total += weight;
    }
    if (total > 0) P.S[i] = RoundToByte(sum / total);
}

void SmoothRowBaseline(const EmbossPlanes& P, int yy) {
    for (int xx = 0; xx < P.EW; ++xx) SmoothPixel(P, xx, yy);
}

// Byte `kShift / 8` of gathered words as floats.
template <int kShift>
__attribute__((target("avx2"), always_inline)) inline __m256 ByteLanesAvx2(__m256i w) {
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, kShift), _mm256_set1_epi32(0xFF)));
}
// ContourSample's arithmetic from the four neighbours' values.
__attribute__((target("avx2"), always_inline)) inline __m256 BilinearAvx2(__m256 v00, __m256 v10, __m256 v01, __m256 v11,
                                                                          __m256 fx, __m256 gxw, __m256 fy, __m256 gyw) {
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(v00, gxw), _mm256_mul_ps(v10, fx));
    const __m256 low = _mm256_add_ps(_mm256_mul_ps(v01, gxw), _mm256_mul_ps(v11, fx));
    return _mm256_add_ps(_mm256_mul_ps(top, gyw), _mm256_mul_ps(low, fy));
}

// Eight pixels side by side, one per 32-bit lane. Each lane does exactly the
// scalar arithmetic in the same order (no fused multiply-add), and a tap the
// scalar form skips leaves the lane's sums as they were, so the bytes match.
// The four shade neighbours of a tap come from one gather, as S2 holds each
// pixel's shade beside the one below it. Eight pixels all farther than 9 from
// the object have every tap's neighbours in the open (a tap lies within 7 of
// its pixel, its neighbours within 1.5 of the tap): their mask is 255 and is
// not read; nearer ones gather the mask's two rows as well.
__attribute__((target("avx2"))) void SmoothRowAvx2(const EmbossPlanes& P, int yy) {
    if (yy == 0 || yy == P.EH - 1 || P.EW < 10) {
        SmoothRowBaseline(P, yy);
        return;
    }
    const float* drow = P.D + size_t(yy) * size_t(P.EW);
    const ptrdiff_t EW = P.EW;
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256 fu = _mm256_set1_ps(P.fu);
    const __m256 right = _mm256_set1_ps(float(P.W - 1)), bottom = _mm256_set1_ps(float(P.H - 1));
    const __m256 c255 = _mm256_set1_ps(255.0f), sign = _mm256_set1_ps(-0.0f), far = _mm256_set1_ps(9.0f);
    const __m256 yf = _mm256_set1_ps(float(yy + P.ey0));
    const __m256i boxOrigin = _mm256_set1_epi32(P.ex0);
    const __m256i rowOrigin = _mm256_set1_epi32(P.ey0), boxWidth = _mm256_set1_epi32(P.EW);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    SmoothPixel(P, 0, yy);
    int xx = 1;
    for (; xx + 8 <= P.EW - 1; xx += 8) {
        RingLanes r;
        if (!RingGradientAvx2(drow, EW, xx, fu, r)) continue;
        const __m256 d = r.d, gx = r.gx, gy = r.gy, length = r.length, ring = r.ring;
        const __m256 tx = _mm256_div_ps(_mm256_xor_ps(gy, sign), length), ty = _mm256_div_ps(gx, length);
        const bool open = (_mm256_movemask_ps(_mm256_and_ps(ring, _mm256_cmp_ps(d, far, _CMP_GT_OQ))) ==
                           _mm256_movemask_ps(ring));
        const __m256i xi = _mm256_add_epi32(_mm256_set1_epi32(xx + P.ex0), lanes);
        const __m256 xf = _mm256_cvtepi32_ps(xi);
        __m256 sum = zero, total = zero;
        for (int l = -7; l <= 7; ++l) {
            const __m256 lf = _mm256_set1_ps(float(l));
            const __m256 sx = _mm256_add_ps(xf, _mm256_mul_ps(lf, tx)), sy = _mm256_add_ps(yf, _mm256_mul_ps(lf, ty));
            __m256 inside = _mm256_and_ps(ring, _mm256_cmp_ps(sx, zero, _CMP_GE_OQ));
            inside = _mm256_and_ps(inside, _mm256_cmp_ps(sx, right, _CMP_LT_OQ));
            inside = _mm256_and_ps(inside, _mm256_cmp_ps(sy, zero, _CMP_GE_OQ));
            inside = _mm256_and_ps(inside, _mm256_cmp_ps(sy, bottom, _CMP_LT_OQ));
            if (!_mm256_movemask_ps(inside)) continue;
            const __m256i ix = _mm256_cvttps_epi32(sx), iy = _mm256_cvttps_epi32(sy);
            const __m256 fx = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(ix)), fy = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(iy));
            const __m256i take = _mm256_castps_si256(inside);
            const __m256i at =
                _mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(iy, rowOrigin), boxWidth),
                                                  _mm256_sub_epi32(ix, boxOrigin)),
                                 take);
            const __m256 gxw = _mm256_sub_ps(one, fx), gyw = _mm256_sub_ps(one, fy);
            __m256 weight;
            if (open) {
                weight = _mm256_div_ps(BilinearAvx2(c255, c255, c255, c255, fx, gxw, fy, gyw), c255);
            } else {
                const int* mask = reinterpret_cast<const int*>(P.M);
                const __m256i m0 = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), mask, at, take, 1);
                const __m256i m1 =
                    _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), mask, _mm256_add_epi32(at, boxWidth), take, 1);
                weight = _mm256_div_ps(BilinearAvx2(ByteLanesAvx2<0>(m0), ByteLanesAvx2<8>(m0), ByteLanesAvx2<0>(m1),
                                                    ByteLanesAvx2<8>(m1), fx, gxw, fy, gyw),
                                       c255);
            }
            const __m256 keep = _mm256_and_ps(inside, _mm256_cmp_ps(weight, zero, _CMP_GT_OQ));
            // Bytes: this row at x0, the next row at x0, this row at x0 + 1, the next at x0 + 1.
            const __m256i s4 =
                _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(P.S2), at, take, 2);
            const __m256 shade = BilinearAvx2(ByteLanesAvx2<0>(s4), ByteLanesAvx2<16>(s4), ByteLanesAvx2<8>(s4),
                                              ByteLanesAvx2<24>(s4), fx, gxw, fy, gyw);
            sum = _mm256_blendv_ps(sum, _mm256_add_ps(sum, _mm256_mul_ps(weight, shade)), keep);
            total = _mm256_blendv_ps(total, _mm256_add_ps(total, weight), keep);
        }
        const __m256 done = _mm256_and_ps(ring, _mm256_cmp_ps(total, zero, _CMP_GT_OQ));
        const int doneBits = _mm256_movemask_ps(done);
        if (!doneBits) continue;
        __m256 v = _mm256_add_ps(_mm256_div_ps(sum, total), half);
        v = _mm256_min_ps(_mm256_max_ps(v, zero), c255);
        alignas(32) int32_t bytes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), _mm256_cvttps_epi32(v));
        uint8_t* s = P.S + size_t(yy) * size_t(P.EW) + size_t(xx);
        for (int k = 0; k < 8; ++k)
            if (doneBits >> k & 1) s[k] = uint8_t(bytes[k]);
    }
    for (; xx < P.EW; ++xx) SmoothPixel(P, xx, yy);
}

}  // namespace

BitmapPtr ApplyEmboss(const Bitmap& source, const EffectParams& params, float& offsetX,
                      float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* rec = params.Get<EmbossParams>();
    const int w = source.Width(), h = source.Height();
    if (!rec || w < 1 || h < 1) return nullptr;
    const int u = WholePixels(rec->width), ws = WholePixels(rec->softness);
    const float k = ClampedParam<kEmbossParams, &EmbossParams::strength>(rec->strength);
    if (u < 1 || k <= 0) return CopyFilterSource(source);
    // A blur that moves the level shade changes every pixel of the output:
    // only the full-size form draws that.
    const int blurRadius = ws >= 1 ? std::min(ws, kStackBlurMaxRadius) : 0;
    if (!StackBlurKeepsConstant(128, blurRadius)) return ApplyEmbossReference(source, params, offsetX, offsetY, job);
    const int pad = u + ws;
    BitmapPtr out = CreateFilterOutput(int64_t(w) + 2 * int64_t(pad), int64_t(h) + 2 * int64_t(pad));
    if (!out) return nullptr;
    const int W = out->Width(), H = out->Height();

    // The object's box (alpha above 0) in source pixels.
    int ox0 = w, ox1 = -1, oy0 = h, oy1 = -1;
    std::tie(ox0, oy0, ox1, oy1) = ParallelReduce(
        0, h, Split::Static(int64_t(w) * h > kFilterParallelPixels), std::tuple{ox0, oy0, ox1, oy1},
        [&](int y, auto& part) {
        auto& [ox0, oy0, ox1, oy1] = part;
        const uint8_t* s = source.Row(y);
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x)
            if (s[4 * x + 3]) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) return;
        ox0 = std::min(ox0, first);
        ox1 = std::max(ox1, last);
        oy0 = std::min(oy0, y);
        oy1 = std::max(oy1, y);
    }, JoinMinMax<2>());
    const FilterCancelCheck cancel(job);
    if (ox0 <= ox1) {
        // Ring pixels lie within u of the object, their gradients read one
        // pixel further, the smoothing's taps up to seven further and their
        // bilinear neighbours one more; the blur spreads the shade by its radius.
        const int64_t grow = int64_t(u) + 9 + blurRadius;
        const int ex0 = int(std::max<int64_t>(0, ox0 + pad - grow)),
                  ex1 = int(std::min<int64_t>(W, ox1 + pad + 1 + grow));
        const int ey0 = int(std::max<int64_t>(0, oy0 + pad - grow)),
                  ey1 = int(std::min<int64_t>(H, oy1 + pad + 1 + grow));
        const int EW = ex1 - ex0, EH = ey1 - ey0;
        const size_t n = size_t(EW) * size_t(EH);
        const bool boxParallel = int64_t(EW) * EH > kFilterParallelPixels;

        // M: 255 outside the object; the lanes read up to four bytes at a time.
        const WorkPlane<uint8_t> M = MakeWorkPlane<uint8_t>(n + 4);
        std::memset(M.get() + n, 255, 4);
        ParallelFor(0, EH, Split::Static(boxParallel), [&, ex0, pad](int yy) {
            uint8_t* m = M.get() + size_t(yy) * size_t(EW);
            std::memset(m, 255, size_t(EW));
            const int sy = yy + ey0 - pad;
            if (sy < 0 || sy >= h) return;
            const uint8_t* s = source.Row(sy);
            const int xa = std::max(0, pad - ex0), xb = std::min(EW, pad + w - ex0);
            for (int xx = xa; xx < xb; ++xx) m[xx] = s[4 * (xx + ex0 - pad) + 3] ? 0 : 255;
        });
        // Only distances below u + 1 are read (the ring and the gradients
        // beside it), and the box holds the whole object: its exact transform
        // gives those of the full-size form.
        const WorkPlane<float> D = MakeWorkPlane<float>(n);
        DistanceTransform(M.get(), EW, EH, D.get(), false, job.Narrow(0, kEmbossDistanceDone));
        if (cancel()) return nullptr;
        const BevelSlopeTable T = BuildBevelSlopeTable(rec->profile, rec->points);
        const BevelLight L = BevelLightVector(rec->angle);
        const float fu = float(u);

        const WorkPlane<uint8_t> S = MakeWorkPlane<uint8_t>(n);
        const ShadeArgs shadeArgs{D.get(), S.get(), EW, EH, fu, k, L, T.data()};
        auto shadeRow = ActiveCpuLevel() >= CpuLevel::Avx2 ? &ShadeRowAvx2 : &ShadeRowBaseline;
        const FilterRowProgress shaded(job.Narrow(kEmbossDistanceDone, kEmbossShadeDone), EH);
        ParallelFor(0, EH, Split::Dynamic(16, boxParallel), [&](int yy) {
            std::memset(S.get() + size_t(yy) * size_t(EW), 128, size_t(EW));
            if (!cancel()) shadeRow(shadeArgs, yy);
            shaded.Done();
        });
        if (cancel()) return nullptr;

        // Smoothing along the outline, weighted by how much of each tap lies in the open.
        const WorkPlane<uint16_t> S2 = MakeWorkPlane<uint16_t>(n);
        ParallelFor(0, EH, Split::Static(boxParallel), [&, EW](int yy) {
            const uint8_t* s = S.get() + size_t(yy) * size_t(EW);
            const uint8_t* below = yy + 1 < EH ? s + EW : s;
            uint16_t* s2 = S2.get() + size_t(yy) * size_t(EW);
            for (int xx = 0; xx < EW; ++xx) s2[xx] = uint16_t(s[xx] | below[xx] << 8);
        });
        const EmbossPlanes P{W, H, ex0, ey0, EW, EH, fu, D.get(), M.get(), S2.get(), S.get()};
        auto smoothRow = ActiveCpuLevel() >= CpuLevel::Avx2 ? &SmoothRowAvx2 : &SmoothRowBaseline;
        const FilterRowProgress smoothed(job.Narrow(kEmbossShadeDone, kEmbossSmoothDone), EH);
        ParallelFor(0, EH, Split::Dynamic(16, boxParallel), [&](int yy) {
            if (!cancel()) smoothRow(P, yy);
            smoothed.Done();
        });
        if (cancel()) return nullptr;
        if (blurRadius >= 1)
            StackBlurAlpha8Around(S.get(), EW, EH, ws, ws, 128, job.Narrow(kEmbossSmoothDone, kEmbossBlurDone));

        // Light turns into translucent white, shadow into translucent black; the
        // object's own footprint stays empty under it. Level shade leaves the
        // output's transparent black.
        ParallelFor(0, EH, Split::Static(boxParallel), [&, EW](int yy) {
            uint32_t* d = out->Row32(yy + ey0) + ex0;
            const uint8_t* srow = S.get() + size_t(yy) * size_t(EW);
            const uint8_t* m = M.get() + size_t(yy) * size_t(EW);
            for (int xx = 0; xx < EW; ++xx) {
                if (!m[xx] || srow[xx] == 128) continue;
                const uint32_t rgb = srow[xx] > 128 ? 0x00FFFFFFu : 0u;
                const float a = float(std::abs(int(srow[xx]) - 128)) * 0.007874016f * 255.0f;
                d[xx] = rgb | uint32_t(RoundToByte(a)) << 24;
            }
        });
    }
    if (cancel()) return nullptr;
    DrawSourceOver(*out, source, pad, pad);
    offsetX = offsetY = float(-pad);
    return out;
}
