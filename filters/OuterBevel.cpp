#include "filters/OuterBevel.h"

#include "filters/DistanceTransform.h"
#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "platform/CpuLevel.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <immintrin.h>

namespace {

// The four channels of one tap at once: each lane does the operations of
// ContourSampleChannel in the same order, so every lane holds exactly the
// value that function gives for its channel (no fused multiply-add here).
inline __m128 ContourSamplePixel(const uint8_t* pixels, int width, float sx, float sy) {
    const int x0 = int(sx), y0 = int(sy);
    const float fx = sx - float(x0), fy = sy - float(y0);
    const uint8_t* r0 = pixels + (size_t(y0) * size_t(width) + size_t(x0)) * 4;
    const uint8_t* r1 = r0 + size_t(width) * 4;
    const __m128i z = _mm_setzero_si128();
    const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)), z);
    const __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1)), z);
    const __m128 a00 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(p0, z)), a01 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(p0, z));
    const __m128 a10 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(p1, z)), a11 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(p1, z));
    const __m128 gx = _mm_set1_ps(1 - fx), hx = _mm_set1_ps(fx);
    const __m128 top = _mm_add_ps(_mm_mul_ps(a00, gx), _mm_mul_ps(a01, hx));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(a10, gx), _mm_mul_ps(a11, hx));
    return _mm_add_ps(_mm_mul_ps(top, _mm_set1_ps(1 - fy)), _mm_mul_ps(bottom, _mm_set1_ps(fy)));
}

// What the rim's smoothing reads and writes.
struct RimSmoothing {
    const float* D;     // distances to the object
    const uint8_t* o0;  // the rim before smoothing
    Bitmap* out;
    int W, H;
    float R;  // the rim's outer edge
    int taps, stride;
};

// One pixel's smoothing: the taps along the outline through it, each weighted
// by its coverage, summed in order; four channels a tap (`lanes`) or one
// channel at a time (the reference), the same sums either way.
void SmoothRimPixel(const RimSmoothing& r, int x, int y, bool lanes) {
    const int W = r.W, H = r.H;
    const float dist = r.D[size_t(y) * size_t(W) + size_t(x)];
    if (!(dist > 0 && dist <= r.R)) return;
    const DistanceGradientAt g = DistanceGradient(r.D, W, H, x, y);
    if (g.length < 0.1f) return;
    const float tx = -g.gy / g.length, ty = g.gx / g.length;
    float sum[3] = {0, 0, 0}, total = 0;
    int lo, hi;
    ContourTapRange(x, y, tx, ty, W, H, r.taps, lo, hi);
    ContourStrideRange(r.stride, r.taps, lo, hi);
    if (lanes) {
        __m128 acc = _mm_setzero_ps();
        for (int l = lo; l <= hi; l += r.stride) {
            const float sx = float(x) + float(l) * tx, sy = float(y) + float(l) * ty;
            if (!ContourTapInside(sx, sy, W, H)) continue;
            const __m128 s = ContourSamplePixel(r.o0, W, sx, sy);
            const float weight = _mm_cvtss_f32(_mm_shuffle_ps(s, s, 3)) * 0.003921569f;
            if (weight == 0) continue;
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(weight), s));
            total += weight;
        }
        alignas(16) float lane[4];
        _mm_store_ps(lane, acc);
        sum[0] = lane[0], sum[1] = lane[1], sum[2] = lane[2];
    } else {
        for (int l = lo; l <= hi; l += r.stride) {
            const float sx = float(x) + float(l) * tx, sy = float(y) + float(l) * ty;
            if (!ContourTapInside(sx, sy, W, H)) continue;
            const float weight = ContourSampleChannel(r.o0, W, 3, sx, sy) * 0.003921569f;
            // A clear tap adds exactly nothing (the sums start at +0).
            if (weight == 0) continue;
            for (int ch = 0; ch < 3; ++ch) sum[ch] += weight * ContourSampleChannel(r.o0, W, ch, sx, sy);
            total += weight;
        }
    }
    if (total > 0) {
        uint8_t* o = r.out->Row(y) + size_t(x) * 4;
        for (int ch = 0; ch < 3; ++ch) o[ch] = RoundToByte(sum[ch] / total);
    }
}

// Channel `kShift / 8` of gathered pixels as floats.
template <int kShift>
__attribute__((target("avx2"), always_inline)) inline __m256 ChannelLanesAvx2(__m256i p) {
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, kShift), _mm256_set1_epi32(0xFF)));
}

// ContourSamplePixel's arithmetic for one channel of eight taps.
template <int kShift>
__attribute__((target("avx2"), always_inline)) inline __m256 BilinearChannelAvx2(__m256i p00, __m256i p01, __m256i p10,
                                                                                 __m256i p11, __m256 gx, __m256 hx,
                                                                                 __m256 gy, __m256 fy) {
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(ChannelLanesAvx2<kShift>(p00), gx),
                                     _mm256_mul_ps(ChannelLanesAvx2<kShift>(p01), hx));
    const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(ChannelLanesAvx2<kShift>(p10), gx),
                                        _mm256_mul_ps(ChannelLanesAvx2<kShift>(p11), hx));
    return _mm256_add_ps(_mm256_mul_ps(top, gy), _mm256_mul_ps(bottom, fy));
}

// Eight neighbouring pixels of a row side by side, one per 32-bit lane: each
// lane takes its own pixel's taps (its own range along the same stride) in
// order with SmoothRimPixel's arithmetic (no fused multiply-add), a tap that
// one skips leaving that lane's sums as they were, so the bytes are the same.
// The four bilinear neighbours of every tap come from gathers.
__attribute__((target("avx2"))) void SmoothRimLanesAvx2(const RimSmoothing& r, int x, int y) {
    const int W = r.W, H = r.H;
    alignas(32) float txs[8], tys[8];
    alignas(32) int32_t los[8], his[8];
    int lmin = INT32_MAX, lmax = INT32_MIN, live = 0;
    for (int k = 0; k < 8; ++k) {
        txs[k] = tys[k] = 0;
        los[k] = 1, his[k] = 0;  // no taps
        const float dist = r.D[size_t(y) * size_t(W) + size_t(x + k)];
        if (!(dist > 0 && dist <= r.R)) continue;
        const DistanceGradientAt g = DistanceGradient(r.D, W, H, x + k, y);
        if (g.length < 0.1f) continue;
        txs[k] = -g.gy / g.length, tys[k] = g.gx / g.length;
        ContourTapRange(x + k, y, txs[k], tys[k], W, H, r.taps, los[k], his[k]);
        ContourStrideRange(r.stride, r.taps, los[k], his[k]);
        live |= 1 << k;
        if (los[k] <= his[k]) lmin = std::min(lmin, los[k]), lmax = std::max(lmax, his[k]);
    }
    if (!live) return;
    const __m256 tx = _mm256_load_ps(txs), ty = _mm256_load_ps(tys);
    const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(los));
    const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(his));
    const __m256 xf = _mm256_cvtepi32_ps(_mm256_setr_epi32(x, x + 1, x + 2, x + 3, x + 4, x + 5, x + 6, x + 7));
    const __m256 yf = _mm256_set1_ps(float(y));
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), toUnit = _mm256_set1_ps(0.003921569f);
    const __m256 right = _mm256_set1_ps(float(W - 1)), bottom = _mm256_set1_ps(float(H - 1));
    const __m256i width = _mm256_set1_epi32(W), next = _mm256_set1_epi32(1);
    const int* pixels = reinterpret_cast<const int*>(r.o0);
    __m256 accB = zero, accG = zero, accR = zero, total = zero;
    for (int l = lmin; l <= lmax; l += r.stride) {
        const __m256i li = _mm256_set1_epi32(l);
        const __m256i inRange = _mm256_andnot_si256(
            _mm256_or_si256(_mm256_cmpgt_epi32(lo, li), _mm256_cmpgt_epi32(li, hi)), _mm256_set1_epi32(-1));
        const __m256 lf = _mm256_set1_ps(float(l));
        const __m256 sx = _mm256_add_ps(xf, _mm256_mul_ps(lf, tx)), sy = _mm256_add_ps(yf, _mm256_mul_ps(lf, ty));
        __m256 inside = _mm256_and_ps(_mm256_castsi256_ps(inRange), _mm256_cmp_ps(sx, zero, _CMP_GE_OQ));
        inside = _mm256_and_ps(inside, _mm256_cmp_ps(sx, right, _CMP_LT_OQ));
        inside = _mm256_and_ps(inside, _mm256_cmp_ps(sy, zero, _CMP_GE_OQ));
        inside = _mm256_and_ps(inside, _mm256_cmp_ps(sy, bottom, _CMP_LT_OQ));
        if (!_mm256_movemask_ps(inside)) continue;
        const __m256i ix = _mm256_cvttps_epi32(sx), iy = _mm256_cvttps_epi32(sy);
        const __m256 fx = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(ix)), fy = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(iy));
        const __m256i take = _mm256_castps_si256(inside);
        const __m256i at = _mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(iy, width), ix), take);
        const __m256i at1 = _mm256_add_epi32(at, width);
        const __m256i none = _mm256_setzero_si256();
        const __m256i p00 = _mm256_mask_i32gather_epi32(none, pixels, at, take, 4);
        const __m256i p01 = _mm256_mask_i32gather_epi32(none, pixels, _mm256_add_epi32(at, next), take, 4);
        const __m256i p10 = _mm256_mask_i32gather_epi32(none, pixels, at1, take, 4);
        const __m256i p11 = _mm256_mask_i32gather_epi32(none, pixels, _mm256_add_epi32(at1, next), take, 4);
        const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
        const __m256 weight = _mm256_mul_ps(BilinearChannelAvx2<24>(p00, p01, p10, p11, gx, fx, gy, fy), toUnit);
        const __m256 keep = _mm256_and_ps(inside, _mm256_cmp_ps(weight, zero, _CMP_NEQ_UQ));
        if (!_mm256_movemask_ps(keep)) continue;
        const __m256 b = BilinearChannelAvx2<0>(p00, p01, p10, p11, gx, fx, gy, fy);
        const __m256 g = BilinearChannelAvx2<8>(p00, p01, p10, p11, gx, fx, gy, fy);
        const __m256 red = BilinearChannelAvx2<16>(p00, p01, p10, p11, gx, fx, gy, fy);
        accB = _mm256_blendv_ps(accB, _mm256_add_ps(accB, _mm256_mul_ps(weight, b)), keep);
        accG = _mm256_blendv_ps(accG, _mm256_add_ps(accG, _mm256_mul_ps(weight, g)), keep);
        accR = _mm256_blendv_ps(accR, _mm256_add_ps(accR, _mm256_mul_ps(weight, red)), keep);
        total = _mm256_blendv_ps(total, _mm256_add_ps(total, weight), keep);
    }
    const int done = _mm256_movemask_ps(_mm256_cmp_ps(total, zero, _CMP_GT_OQ)) & live;
    if (!done) return;
    alignas(32) float sums[3][8], totals[8];
    _mm256_store_ps(sums[0], accB);
    _mm256_store_ps(sums[1], accG);
    _mm256_store_ps(sums[2], accR);
    _mm256_store_ps(totals, total);
    uint8_t* o = r.out->Row(y) + size_t(x) * 4;
    for (int k = 0; k < 8; ++k)
        if (done >> k & 1)
            for (int ch = 0; ch < 3; ++ch) o[4 * k + ch] = RoundToByte(sums[ch][k] / totals[k]);
}

BitmapPtr OuterBevelWith(const Bitmap& source, const EffectParams& params, float& offsetX, float& offsetY,
                         bool lanes, const FilterJob& job);

}  // namespace

void InitOuterBevelParams(EffectParams& p) { p.Set(OuterBevelParams{}); }

void ScaleOuterBevelParams(EffectParams& p, float f) {
    if (auto* r = p.Get<OuterBevelParams>()) r->width = ScaledFilterSize(r->width, f);
}

BitmapPtr ApplyOuterBevel(const Bitmap& source, const EffectParams& params, float& offsetX,
                          float& offsetY, const FilterJob& job) {
    return OuterBevelWith(source, params, offsetX, offsetY, true, job);
}

BitmapPtr ApplyOuterBevelReference(const Bitmap& source, const EffectParams& params, float& offsetX,
                                   float& offsetY, const FilterJob& job) {
    return OuterBevelWith(source, params, offsetX, offsetY, false, job);
}

namespace {

BitmapPtr OuterBevelWith(const Bitmap& source, const EffectParams& params, float& offsetX, float& offsetY,
                         bool lanes, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* rec = params.Get<OuterBevelParams>();
    const int w = source.Width(), h = source.Height();
    if (!rec || w < 1 || h < 1) return nullptr;
    const int d = WholePixels(rec->width);
    const int f = WholePixels(rec->softness);
    const float k = ClampedParam<kOuterBevelParams, &OuterBevelParams::strength>(rec->strength);
    if (d < 1 || k <= 0) return CopyFilterSource(source);
    const int pad = d + f;
    BitmapPtr out = CreateFilterOutput(int64_t(w) + 2 * int64_t(pad), int64_t(h) + 2 * int64_t(pad));
    if (!out) return nullptr;
    const int W = out->Width(), H = out->Height();
    const size_t n = size_t(W) * size_t(H);

    // P: the source on a transparent border; M: 255 outside the object.
    const size_t rowBytes = size_t(W) * 4;
    const WorkPlane<uint8_t> P = MakeWorkPlane<uint8_t>(n * 4);
    const WorkPlane<uint8_t> M = MakeWorkPlane<uint8_t>(n);
    const bool parallel = int64_t(W) * H > kFilterParallelPixels;
    ParallelFor(0, H, Split::Static(parallel), [&, W](int y) {
        uint8_t* p = P.get() + size_t(y) * rowBytes;
        uint8_t* m = M.get() + size_t(y) * size_t(W);
        if (y < pad || y >= pad + h) {
            std::memset(p, 0, rowBytes);
            std::memset(m, 255, size_t(W));
            return;
        }
        const size_t left = size_t(pad) * 4, inner = size_t(w) * 4;
        std::memset(p, 0, left);
        std::memcpy(p + left, source.Row(y - pad), inner);
        std::memset(p + left + inner, 0, rowBytes - left - inner);
        for (int x = 0; x < W; ++x) m[x] = p[4 * x + 3] ? 0 : 255;
    });
    // Distances are read on the rim (up to d + 0.5) and beside it: those
    // below d + 1.5 must be exact.
    const WorkPlane<float> D = MakeWorkPlane<float>(n);
    // Shares of the filter's time: the smoothing along the outline, when
    // asked for, is the larger part.
    const double distanceDone = f >= 1 ? 0.25 : 0.5, rimDone = f >= 1 ? 0.45 : 1;
    DistanceTransformBelow(M.get(), W, H, D.get(), false, d + 2, job.Narrow(0, distanceDone));
    const BevelSlopeTable T = BuildBevelSlopeTable(rec->profile, rec->points);
    const BevelLight L = BevelLightVector(rec->angle);
    const float R = float(d) + 0.5f, fd = float(d);
    const ColourBytes colour(rec->color);
    const bool objectColour = rec->useObjectColor;
    const uint8_t* pp = P.get();

    // The rim: every pixel up to R from the object, its colour from the
    // object's nearest edge (or the parameter colour), shaded as a slope
    // falling away from the object, its alpha the coverage of the outer edge.
    Bitmap& O = *out;
    const FilterCancelCheck cancel(job);
    if (cancel()) return nullptr;
    const FilterRowProgress rimRows(job.Narrow(distanceDone, rimDone), H);
    ParallelFor(0, H, Split::Dynamic(16, parallel), [&](int y) {
        if (cancel()) return;
        for (int x = 0; x < W; ++x) {
            const float dist = D[size_t(y) * size_t(W) + size_t(x)];
            if (!(dist <= R)) continue;
            uint8_t* o = O.Row(y) + size_t(x) * 4;
            if (dist == 0) {
                // The object's own footprint: full coverage, no shading, the
                // colour sampled exactly at the pixel (never on the last row or
                // column, which lie in the border).
                if (objectColour) std::memcpy(o, pp + (size_t(y) * size_t(W) + size_t(x)) * 4, 3);
                else o[0] = colour.b, o[1] = colour.g, o[2] = colour.r;
                o[3] = 255;
                continue;
            }
            const float coverage = ClampParam(R - dist, 0, 1);
            const DistanceGradientAt g = DistanceGradient(D.get(), W, H, x, y);
            float c[3] = {float(colour.b), float(colour.g), float(colour.r)};
            if (objectColour) {
                float sx = float(x), sy = float(y);
                if (dist > 0 && g.length >= 0.1f) {
                    sx -= g.gx * dist / g.length;
                    sy -= g.gy * dist / g.length;
                }
                if (ContourTapInside(sx, sy, W, H))
                    for (int ch = 0; ch < 3; ++ch) c[ch] = float(RoundToByte(ContourSampleChannel(pp, W, ch, sx, sy)));
            }
            float t = 0;
            if (dist > 0 && dist < fd && g.length >= 0.1f) {
                const float sigma = BevelSlopeAt(T, dist, fd);
                t = BevelShadeValue(sigma * g.gx * 1.5f, sigma * g.gy * 1.5f, L, k);
            }
            for (int ch = 0; ch < 3; ++ch) {
                float v = c[ch];
                if (t > 0)
                    v = std::trunc((255.0f - v) * t + v + 0.5f);
                else if (t < 0)
                    v = std::trunc(v * (t + 1.0f) + 0.5f);
                o[ch] = TruncToByte(v);
            }
            o[3] = UnitToByte(coverage);
        }
        rimRows.Done();
    });

    if (f >= 1) {
        // Smoothing of the rim's colour along the outline, weighted by coverage.
        const WorkPlane<uint8_t> O0 = MakeWorkPlane<uint8_t>(n * 4);
        ParallelFor(0, H, Split::Static(parallel), [&](int y) {
            std::memcpy(O0.get() + size_t(y) * rowBytes, O.Row(y), rowBytes);
        });
        const uint8_t* o0 = O0.get();
        // Taps farther than W + H from the pixel always fall outside the image.
        const int taps = std::min(f, W + H);
        const int stride = ContourTapStride(taps);
        const RimSmoothing rs{D.get(), o0, &O, W, H, R, taps, stride};
        const bool eightLanes = lanes && ActiveCpuLevel() >= CpuLevel::Avx2;
        // Square tiles: a long outline's taps sweep far across the image, and
        // the taps of neighbouring pixels in both directions land next to each
        // other, so a tile's pixels share the cache lines they read, where a
        // whole row would stream a strip of rows per tap through the cache.
        // Each pixel's sums are the same whatever order the pixels take.
        constexpr int kTile = 32;
        const int tilesX = (W + kTile - 1) / kTile, tilesY = (H + kTile - 1) / kTile;
        const FilterRowProgress tilesDone(job.Narrow(rimDone, 1), int64_t(tilesX) * tilesY);
        ParallelFor(0, tilesX * tilesY, Split::Dynamic(1, parallel), [&](int tile) {
            const int tx0 = tile % tilesX * kTile, ty0 = tile / tilesX * kTile;
            const int tx1 = std::min(W, tx0 + kTile), ty1 = std::min(H, ty0 + kTile);
            for (int y = ty0; y < ty1; ++y) {
                // A tile row of long outlines is long work: the flag is read for each.
                if (cancel()) break;
                int x = tx0;
                if (eightLanes)
                    for (; x + 8 <= tx1; x += 8) SmoothRimLanesAvx2(rs, x, y);
                for (; x < tx1; ++x) SmoothRimPixel(rs, x, y, lanes);
            }
            tilesDone.Done();
        });
    }
    if (cancel()) return nullptr;
    DrawSourceOver(O, source, pad, pad);
    offsetX = offsetY = float(-pad);
    return out;
}

}  // namespace
