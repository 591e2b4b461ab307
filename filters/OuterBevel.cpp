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
// r0 points at the tap's top-left neighbour, in rows of `width` pixels.
inline __m128 ContourSamplePixel(const uint8_t* r0, int width, float sx, float sy) {
    const int x0 = int(sx), y0 = int(sy);
    const float fx = sx - float(x0), fy = sy - float(y0);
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

// Where the rim's planes lie in the output: columns [x0, x0 + w), rows
// [y0, y0 + h). The fast form keeps them only around the object; the
// reference over the whole output.
struct RimBox {
    int x0, y0, w, h;
    size_t At(int x, int y) const { return size_t(y - y0) * size_t(w) + size_t(x - x0); }
};

// ContourSampleChannel with the tap's top-left neighbour found by the caller.
inline float ContourSampleChannelAt(const uint8_t* r0, int width, int channel, float sx, float sy) {
    const float fx = sx - float(int(sx)), fy = sy - float(int(sy));
    const uint8_t* p0 = r0 + channel;
    const uint8_t* p1 = p0 + size_t(width) * 4;
    return (float(p0[0]) * (1 - fx) + float(p0[4]) * fx) * (1 - fy) + (float(p1[0]) * (1 - fx) + float(p1[4]) * fx) * fy;
}

// What the rim's smoothing reads and writes.
struct RimSmoothing {
    const float* D;     // distances to the object over the box
    const uint8_t* o0;  // the rim before smoothing over the box
    Bitmap* out;
    int W, H;  // the output
    RimBox box;
    float R;  // the rim's outer edge
    int taps, stride;
};

// A tap counts where all four bilinear neighbours lie in the box. Off the
// box it could only read clear pixels (the box reaches past the rim), which
// add nothing, so the sums are those of the whole output.
inline bool RimTapInBox(const RimBox& b, float sx, float sy) {
    return sx >= float(b.x0) && sx < float(b.x0 + b.w - 1) && sy >= float(b.y0) && sy < float(b.y0 + b.h - 1);
}

// The taps l of pixel (x, y) worth testing: those within the output and the
// box, on the stride.
inline void RimTapRange(const RimSmoothing& r, int x, int y, float tx, float ty, int& lo, int& hi) {
    ContourTapRange(x, y, tx, ty, r.W, r.H, r.taps, lo, hi);
    int blo, bhi;
    const RimBox& b = r.box;
    ContourTapRangeInBox(x, y, tx, ty, b.x0, b.y0, b.x0 + b.w - 1, b.y0 + b.h - 1, r.taps, blo, bhi);
    lo = std::max(lo, blo);
    hi = std::min(hi, bhi);
    ContourStrideRange(r.stride, r.taps, lo, hi);
}

// The gradient of the distances at output pixel (x, y), which lies in the box.
inline DistanceGradientAt RimGradient(const RimSmoothing& r, int x, int y) {
    return DistanceGradient(r.D, r.box.w, r.box.h, x - r.box.x0, y - r.box.y0);
}

// One pixel's smoothing: the taps along the outline through it, each weighted
// by its coverage, summed in order; four channels a tap (`lanes`) or one
// channel at a time (the reference), the same sums either way.
void SmoothRimPixel(const RimSmoothing& r, int x, int y, bool lanes) {
    const RimBox& b = r.box;
    const float dist = r.D[b.At(x, y)];
    if (!(dist > 0 && dist <= r.R)) return;
    const DistanceGradientAt g = RimGradient(r, x, y);
    if (g.length < 0.1f) return;
    const float tx = -g.gy / g.length, ty = g.gx / g.length;
    float sum[3] = {0, 0, 0}, total = 0;
    int lo, hi;
    RimTapRange(r, x, y, tx, ty, lo, hi);
    // The box's pixels start at o0 - its first pixel's offset, in output coordinates.
    auto tapAt = [&](float sx, float sy) { return r.o0 + b.At(int(sx), int(sy)) * 4; };
    if (lanes) {
        __m128 acc = _mm_setzero_ps();
        for (int l = lo; l <= hi; l += r.stride) {
            const float sx = float(x) + float(l) * tx, sy = float(y) + float(l) * ty;
            if (!RimTapInBox(b, sx, sy)) continue;
            const __m128 s = ContourSamplePixel(tapAt(sx, sy), b.w, sx, sy);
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
            if (!RimTapInBox(b, sx, sy)) continue;
            const float weight = ContourSampleChannelAt(tapAt(sx, sy), b.w, 3, sx, sy) * 0.003921569f;
            // A clear tap adds exactly nothing (the sums start at +0).
            if (weight == 0) continue;
            for (int ch = 0; ch < 3; ++ch) sum[ch] += weight * ContourSampleChannelAt(tapAt(sx, sy), b.w, ch, sx, sy);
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

// How many taps ahead the smoothing asks for the rows it will read.
constexpr int kRimPrefetchTaps = 6;

// Eight neighbouring pixels of a row side by side, one per 32-bit lane: each
// lane takes its own pixel's taps (its own range along the same stride) in
// order with SmoothRimPixel's arithmetic (no fused multiply-add), a tap that
// one skips leaving that lane's sums as they were, so the bytes are the same.
// The four bilinear neighbours of every tap come from gathers.
__attribute__((target("avx2"))) void SmoothRimLanesAvx2(const RimSmoothing& r, int x, int y) {
    const RimBox& b = r.box;
    alignas(32) float txs[8], tys[8];
    alignas(32) int32_t los[8], his[8];
    int lmin = INT32_MAX, lmax = INT32_MIN, live = 0;
    for (int k = 0; k < 8; ++k) {
        txs[k] = tys[k] = 0;
        los[k] = 1, his[k] = 0;  // no taps
        const float dist = r.D[b.At(x + k, y)];
        if (!(dist > 0 && dist <= r.R)) continue;
        const DistanceGradientAt g = RimGradient(r, x + k, y);
        if (g.length < 0.1f) continue;
        txs[k] = -g.gy / g.length, tys[k] = g.gx / g.length;
        RimTapRange(r, x + k, y, txs[k], tys[k], los[k], his[k]);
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
    const __m256 left = _mm256_set1_ps(float(b.x0)), top = _mm256_set1_ps(float(b.y0));
    const __m256 right = _mm256_set1_ps(float(b.x0 + b.w - 1)), bottom = _mm256_set1_ps(float(b.y0 + b.h - 1));
    const __m256i width = _mm256_set1_epi32(b.w), next = _mm256_set1_epi32(1);
    const __m256i origin = _mm256_set1_epi32(b.y0 * b.w + b.x0);
    const int* pixels = reinterpret_cast<const int*>(r.o0);
    // The taps of a long outline land far apart, each on rows no cache holds:
    // the rows of the tap a few steps ahead are asked for early, for the
    // first and the last pixel with taps (the others lie between them).
    const int first = __builtin_ctz(unsigned(live)), last = 31 - __builtin_clz(unsigned(live));
    const int ahead = kRimPrefetchTaps * r.stride;
    auto prefetch = [&](int k, int l) {
        const float sx = float(x + k) + float(l) * txs[k], sy = float(y) + float(l) * tys[k];
        const int px = std::clamp(int(sx), b.x0, b.x0 + b.w - 2), py = std::clamp(int(sy), b.y0, b.y0 + b.h - 2);
        const char* p = reinterpret_cast<const char*>(r.o0 + b.At(px, py) * 4);
        _mm_prefetch(p, _MM_HINT_T0);
        _mm_prefetch(p + size_t(b.w) * 4, _MM_HINT_T0);
    };
    __m256 accB = zero, accG = zero, accR = zero, total = zero;
    for (int l = lmin; l <= lmax; l += r.stride) {
        if (l + ahead <= lmax && b.w >= 2 && b.h >= 2) {
            prefetch(first, l + ahead);
            prefetch(last, l + ahead);
        }
        const __m256i li = _mm256_set1_epi32(l);
        const __m256i inRange = _mm256_andnot_si256(
            _mm256_or_si256(_mm256_cmpgt_epi32(lo, li), _mm256_cmpgt_epi32(li, hi)), _mm256_set1_epi32(-1));
        const __m256 lf = _mm256_set1_ps(float(l));
        const __m256 sx = _mm256_add_ps(xf, _mm256_mul_ps(lf, tx)), sy = _mm256_add_ps(yf, _mm256_mul_ps(lf, ty));
        __m256 inside = _mm256_and_ps(_mm256_castsi256_ps(inRange), _mm256_cmp_ps(sx, left, _CMP_GE_OQ));
        inside = _mm256_and_ps(inside, _mm256_cmp_ps(sx, right, _CMP_LT_OQ));
        inside = _mm256_and_ps(inside, _mm256_cmp_ps(sy, top, _CMP_GE_OQ));
        inside = _mm256_and_ps(inside, _mm256_cmp_ps(sy, bottom, _CMP_LT_OQ));
        if (!_mm256_movemask_ps(inside)) continue;
        const __m256i ix = _mm256_cvttps_epi32(sx), iy = _mm256_cvttps_epi32(sy);
        const __m256 fx = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(ix)), fy = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(iy));
        const __m256i take = _mm256_castps_si256(inside);
        const __m256i at =
            _mm256_and_si256(_mm256_sub_epi32(_mm256_add_epi32(_mm256_mullo_epi32(iy, width), ix), origin), take);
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

// The source's colour as if it lay on a transparent border of `pad` pixels,
// read from a plane that holds it so (the reference) or from the source
// itself, the same bytes and the same bilinear arithmetic either way.
struct PaddedPlane {
    const uint8_t* P;
    int W;
    void Pixel(int x, int y, uint8_t* o) const { std::memcpy(o, P + (size_t(y) * size_t(W) + size_t(x)) * 4, 3); }
    float Channel(int ch, float sx, float sy) const { return ContourSampleChannel(P, W, ch, sx, sy); }
};
struct PaddedSource {
    const Bitmap& s;
    int pad;
    uint8_t At(int x, int y, int ch) const {
        x -= pad, y -= pad;
        return unsigned(x) < unsigned(s.Width()) && unsigned(y) < unsigned(s.Height()) ? s.Row(y)[size_t(x) * 4 + size_t(ch)]
                                                                                       : uint8_t(0);
    }
    void Pixel(int x, int y, uint8_t* o) const { std::memcpy(o, s.Row(y - pad) + size_t(x - pad) * 4, 3); }
    float Channel(int ch, float sx, float sy) const {
        const int x0 = int(sx), y0 = int(sy);
        const float fx = sx - float(x0), fy = sy - float(y0);
        return (float(At(x0, y0, ch)) * (1 - fx) + float(At(x0 + 1, y0, ch)) * fx) * (1 - fy) +
               (float(At(x0, y0 + 1, ch)) * (1 - fx) + float(At(x0 + 1, y0 + 1, ch)) * fx) * fy;
    }
};

// What the rim's shading needs besides the pixels.
struct RimLook {
    BevelSlopeTable T;
    BevelLight L{};
    float k = 0, R = 0, fd = 0;
    ColourBytes colour{0};
    bool objectColour = true;
};

// The rim: every pixel of the box up to R from the object, its colour from
// the object's nearest edge (or the parameter colour), shaded as a slope
// falling away from the object, its alpha the coverage of the outer edge.
// Other pixels are left as they are (transparent).
template <class Padded>
void ShadeRim(Bitmap& O, const float* D, const RimBox& b, const RimLook& look, const Padded& padded, bool parallel,
              const FilterCancelCheck& cancel, const FilterRowProgress& rimRows) {
    const int W = O.Width(), H = O.Height();
    const float R = look.R, fd = look.fd;
    ParallelFor(b.y0, b.y0 + b.h, Split::Dynamic(16, parallel), [&](int y) {
        if (cancel()) return;
        for (int x = b.x0; x < b.x0 + b.w; ++x) {
            const float dist = D[b.At(x, y)];
            if (!(dist <= R)) continue;
            uint8_t* o = O.Row(y) + size_t(x) * 4;
            if (dist == 0) {
                // The object's own footprint: full coverage, no shading, the
                // colour sampled exactly at the pixel (never on the last row or
                // column, which lie in the border).
                if (look.objectColour) padded.Pixel(x, y, o);
                else o[0] = look.colour.b, o[1] = look.colour.g, o[2] = look.colour.r;
                o[3] = 255;
                continue;
            }
            const float coverage = ClampParam(R - dist, 0, 1);
            // Pixels up to R lie more than a pixel inside the box, or on the
            // output's edge where the box ends with it: their neighbours are
            // those of the whole output.
            const DistanceGradientAt g = DistanceGradient(D, b.w, b.h, x - b.x0, y - b.y0);
            float c[3] = {float(look.colour.b), float(look.colour.g), float(look.colour.r)};
            if (look.objectColour) {
                float sx = float(x), sy = float(y);
                if (dist > 0 && g.length >= 0.1f) {
                    sx -= g.gx * dist / g.length;
                    sy -= g.gy * dist / g.length;
                }
                if (ContourTapInside(sx, sy, W, H))
                    for (int ch = 0; ch < 3; ++ch) c[ch] = float(RoundToByte(padded.Channel(ch, sx, sy)));
            }
            float t = 0;
            if (dist > 0 && dist < fd && g.length >= 0.1f) {
                const float sigma = BevelSlopeAt(look.T, dist, fd);
                t = BevelShadeValue(sigma * g.gx * 1.5f, sigma * g.gy * 1.5f, look.L, look.k);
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
}

// Smoothing of the rim's colour along the outline, weighted by coverage: the
// rim over the box is copied aside and read while O is written.
void SmoothRim(Bitmap& O, const float* D, const RimBox& b, float R, int f, bool lanes, bool parallel,
               const FilterCancelCheck& cancel, const FilterJob& job) {
    const int W = O.Width(), H = O.Height();
    const WorkPlane<uint8_t> O0 = MakeWorkPlane<uint8_t>(size_t(b.w) * size_t(b.h) * 4);
    ParallelFor(0, b.h, Split::Static(parallel), [&](int y) {
        std::memcpy(O0.get() + size_t(y) * size_t(b.w) * 4, O.Row(b.y0 + y) + size_t(b.x0) * 4, size_t(b.w) * 4);
    });
    // Taps farther than W + H from the pixel always fall outside the image.
    const int taps = std::min(f, W + H);
    const int stride = ContourTapStride(taps);
    const RimSmoothing rs{D, O0.get(), &O, W, H, b, R, taps, stride};
    const bool eightLanes = lanes && ActiveCpuLevel() >= CpuLevel::Avx2;
    // Square tiles: a long outline's taps sweep far across the image, and
    // the taps of neighbouring pixels in both directions land next to each
    // other, so a tile's pixels share the cache lines they read, where a
    // whole row would stream a strip of rows per tap through the cache.
    // Each pixel's sums are the same whatever order the pixels take.
    constexpr int kTile = 32;
    const int tilesX = (b.w + kTile - 1) / kTile, tilesY = (b.h + kTile - 1) / kTile;
    const FilterRowProgress tilesDone(job, int64_t(tilesX) * tilesY);
    ParallelFor(0, tilesX * tilesY, Split::Dynamic(1, parallel), [&](int tile) {
        const int tx0 = b.x0 + tile % tilesX * kTile, ty0 = b.y0 + tile / tilesX * kTile;
        const int tx1 = std::min(b.x0 + b.w, tx0 + kTile), ty1 = std::min(b.y0 + b.h, ty0 + kTile);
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

struct OuterBevelSetup {
    int d = 0, f = 0, pad = 0;
    RimLook look;
};

// The record's sizes and look; false when it gives no output (`out` null) or
// a copy of the source (`out` set).
bool SetUpOuterBevel(const Bitmap& source, const EffectParams& params, BitmapPtr& out, OuterBevelSetup& s) {
    const auto* rec = params.Get<OuterBevelParams>();
    const int w = source.Width(), h = source.Height();
    if (!rec || w < 1 || h < 1) return false;
    s.d = WholePixels(rec->width);
    s.f = WholePixels(rec->softness);
    const float k = ClampedParam<kOuterBevelParams, &OuterBevelParams::strength>(rec->strength);
    if (s.d < 1 || k <= 0) {
        out = CopyFilterSource(source);
        return false;
    }
    s.pad = s.d + s.f;
    out = CreateFilterOutput(int64_t(w) + 2 * int64_t(s.pad), int64_t(h) + 2 * int64_t(s.pad));
    if (!out) return false;
    s.look = RimLook{BuildBevelSlopeTable(rec->profile, rec->points), BevelLightVector(rec->angle), k,
                     float(s.d) + 0.5f, float(s.d), ColourBytes(rec->color), rec->useObjectColor};
    return true;
}

// Shares of the filter's time: the smoothing along the outline, when asked
// for, is the larger part.
double DistanceShare(int f) { return f >= 1 ? 0.25 : 0.5; }
double RimShare(int f) { return f >= 1 ? 0.45 : 1; }

// The reference: every plane as large as the output, the smoothing's taps
// summed one channel at a time.
BitmapPtr OuterBevelWhole(const Bitmap& source, const EffectParams& params, float& offsetX, float& offsetY,
                          const FilterJob& job) {
    offsetX = offsetY = 0;
    BitmapPtr out;
    OuterBevelSetup s;
    if (!SetUpOuterBevel(source, params, out, s)) return out;
    const int w = source.Width(), h = source.Height(), pad = s.pad;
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
    DistanceTransformBelow(M.get(), W, H, D.get(), false, s.d + 2, job.Narrow(0, DistanceShare(s.f)));
    const FilterCancelCheck cancel(job);
    if (cancel()) return nullptr;
    const RimBox whole{0, 0, W, H};
    ShadeRim(*out, D.get(), whole, s.look, PaddedPlane{P.get(), W}, parallel, cancel,
             FilterRowProgress(job.Narrow(DistanceShare(s.f), RimShare(s.f)), H));
    if (s.f >= 1) SmoothRim(*out, D.get(), whole, s.look.R, s.f, false, parallel, cancel, job.Narrow(RimShare(s.f), 1));
    if (cancel()) return nullptr;
    DrawSourceOver(*out, source, pad, pad);
    offsetX = offsetY = float(-pad);
    return out;
}

// The fast form: nothing beyond the object's box grown by the rim is ever
// drawn, so the distances, the mask and the rim's copy cover that box only (a
// fraction of a large grown output), and the source's colour is read in
// place instead of from a padded copy.
BitmapPtr OuterBevelBoxed(const Bitmap& source, const EffectParams& params, float& offsetX, float& offsetY,
                          const FilterJob& job) {
    offsetX = offsetY = 0;
    BitmapPtr out;
    OuterBevelSetup s;
    if (!SetUpOuterBevel(source, params, out, s)) return out;
    const int w = source.Width(), h = source.Height(), pad = s.pad;
    const int W = out->Width(), H = out->Height();
    const bool parallel = int64_t(W) * H > kFilterParallelPixels;
    const FilterCancelCheck cancel(job);

    // The object's box in the source: its pixels with any alpha.
    auto [x0, y0, x1, y1] = ParallelReduce(0, h, Split::Static(int64_t(w) * h > kFilterParallelPixels),
                                           std::tuple{w, h, -1, -1}, [&](int y, auto& part) {
        auto& [px0, py0, px1, py1] = part;
        const uint8_t* row = source.Row(y);
        int first = -1, lastX = -1;
        for (int x = 0; x < w; ++x)
            if (row[size_t(x) * 4 + 3]) {
                if (first < 0) first = x;
                lastX = x;
            }
        if (first < 0) return;
        px0 = std::min(px0, first);
        px1 = std::max(px1, lastX);
        py0 = std::min(py0, y);
        py1 = std::max(py1, y);
    }, JoinMinMax<2>());
    if (x0 <= x1) {
        // Distances of the limit or more are never read as the rim's, and
        // every pixel farther than the limit from the object's box has one:
        // the box grown by the limit holds the whole rim and a clear margin.
        const int limit = s.d + 2;
        RimBox b;
        b.x0 = int(std::max<int64_t>(0, int64_t(x0) + pad - limit));
        b.y0 = int(std::max<int64_t>(0, int64_t(y0) + pad - limit));
        b.w = int(std::min<int64_t>(W, int64_t(x1) + pad + 1 + limit)) - b.x0;
        b.h = int(std::min<int64_t>(H, int64_t(y1) + pad + 1 + limit)) - b.y0;
        const size_t n = size_t(b.w) * size_t(b.h);
        const WorkPlane<float> D = MakeWorkPlane<float>(n);
        {
            WorkPlane<uint8_t> M = MakeWorkPlane<uint8_t>(n);
            ParallelFor(0, b.h, Split::Static(parallel), [&](int y) {
                uint8_t* m = M.get() + size_t(y) * size_t(b.w);
                const int sy = b.y0 + y - pad;
                for (int x = 0; x < b.w; ++x) {
                    const int sx = b.x0 + x - pad;
                    m[x] = sy >= 0 && sy < h && sx >= 0 && sx < w && source.Row(sy)[size_t(sx) * 4 + 3] ? 0 : 255;
                }
            });
            DistanceTransformBelow(M.get(), b.w, b.h, D.get(), false, limit, job.Narrow(0, DistanceShare(s.f)));
        }
        if (cancel()) return nullptr;
        ShadeRim(*out, D.get(), b, s.look, PaddedSource{source, pad}, parallel, cancel,
                 FilterRowProgress(job.Narrow(DistanceShare(s.f), RimShare(s.f)), b.h));
        if (s.f >= 1) SmoothRim(*out, D.get(), b, s.look.R, s.f, true, parallel, cancel, job.Narrow(RimShare(s.f), 1));
    }
    if (cancel()) return nullptr;
    DrawSourceOver(*out, source, pad, pad);
    offsetX = offsetY = float(-pad);
    return out;
}

}  // namespace

void InitOuterBevelParams(EffectParams& p) { p.Set(OuterBevelParams{}); }

void ScaleOuterBevelParams(EffectParams& p, float f) {
    if (auto* r = p.Get<OuterBevelParams>()) r->width = ScaledFilterSize(r->width, f);
}

BitmapPtr ApplyOuterBevel(const Bitmap& source, const EffectParams& params, float& offsetX,
                          float& offsetY, const FilterJob& job) {
    return OuterBevelBoxed(source, params, offsetX, offsetY, job);
}

BitmapPtr ApplyOuterBevelReference(const Bitmap& source, const EffectParams& params, float& offsetX,
                                   float& offsetY, const FilterJob& job) {
    return OuterBevelWhole(source, params, offsetX, offsetY, job);
}
