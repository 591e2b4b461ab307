#pragma once
// What the raster kernel files share: bytes and floats, the compositing of
// one pixel, the sampler every fast path is held to, the description of a
// filtered draw, the AVX2 steps that finish its pixels, and the entry points
// of each kernel family. Internal to the raster files.
//
// The vector rows are compiled per function for their instruction set
// (target attributes), so none of these files needs flags of its own; which
// rows run is chosen at run time from ActiveCpuLevel().
#include "platform/PixelRounding.h"
#include "platform/Raster.h"
#include "platform/MathConstants.h"
#include "platform/RasterCoverage.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

class Bitmap;

namespace raster_detail {

constexpr float kInv255 = 1.0f / 255.0f;

inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// ---------------------------------------------------------------- pixels

inline uint8_t* PixelAt(const RasterTarget& t, int x, int y) {
    return t.pixels + int64_t(y - t.firstRow) * t.stride + int64_t(x - t.firstColumn) * 4;
}

// Composites a premultiplied source (b, g, r, a in [0, 1]) at coverage `cov`.
// Always inlined: inside the vector row functions its products and sums may
// fuse, and every one of them must compute it the same way.
__attribute__((always_inline)) inline void CompositePixel(uint8_t* d, const float s[4], float cov, Compositing mode, bool targetPremultiplied) {
    float db = d[0] * kInv255, dg = d[1] * kInv255, dr = d[2] * kInv255, da = d[3] * kInv255;
    if (!targetPremultiplied) db *= da, dg *= da, dr *= da;
    float rb, rg, rr, ra;
    if (mode == Compositing::SourceOver) {
        const float k = 1.0f - s[3] * cov;
        rb = s[0] * cov + db * k;
        rg = s[1] * cov + dg * k;
        rr = s[2] * cov + dr * k;
        ra = s[3] * cov + da * k;
    } else {
        const float k = 1.0f - cov;
        rb = s[0] * cov + db * k;
        rg = s[1] * cov + dg * k;
        rr = s[2] * cov + dr * k;
        ra = s[3] * cov + da * k;
    }
    if (!targetPremultiplied) {
        if (ra > 0) {
            const float inv = 1.0f / ra;
            rb *= inv, rg *= inv, rr *= inv;
        } else {
            rb = rg = rr = 0;
        }
    }
    d[0] = UnitToByte(rb);
    d[1] = UnitToByte(rg);
    d[2] = UnitToByte(rr);
    d[3] = UnitToByte(ra);
}

// A sampling source: straight or premultiplied bytes, with the texel range
// that clamped coordinates stay inside.
struct SampleSource {
    const uint8_t* pixels;
    int64_t stride;
    int minX, minY, maxX, maxY;  // inclusive
    bool premultiplied;

    // Premultiplied texel scaled to [0, 255] colour and [0, 1] alpha... kept in
    // 0..255 for all four; the caller scales once.
    inline void Texel(int x, int y, float out[4]) const {
        x = std::clamp(x, minX, maxX);
        y = std::clamp(y, minY, maxY);
        const uint8_t* p = pixels + int64_t(y) * stride + int64_t(x) * 4;
        if (premultiplied) {
            out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = p[3];
        } else {
            const float a = p[3] * kInv255;
            out[0] = p[0] * a, out[1] = p[1] * a, out[2] = p[2] * a, out[3] = p[3];
        }
    }
};

inline void CubicWeights(double t, float w[4]) {
    // Keys cubic convolution, a = -0.5; weights sum to 1.
    const double a = -0.5;
    auto near = [a](double x) { return ((a + 2) * x - (a + 3)) * x * x + 1; };
    auto far = [a](double x) { return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a; };
    w[0] = float(far(1 + t));
    w[1] = float(near(t));
    w[2] = float(near(1 - t));
    w[3] = float(1.0 - w[0] - w[1] - w[2]);
}

// Premultiplied sample in [0, 1] at source point (sx, sy), texel centres at k + 0.5.
inline void Sample(const SampleSource& src, Interpolation mode, double sx, double sy, float out[4]) {
    // Far-off points read the clamped edge anyway; pinning them keeps the
    // integer conversions below in range.
    sx = std::clamp(sx, double(src.minX) - 4, double(src.maxX) + 5);
    sy = std::clamp(sy, double(src.minY) - 4, double(src.maxY) + 5);
    float t[4];
    if (mode == Interpolation::Nearest) {
        src.Texel(int(std::floor(sx)), int(std::floor(sy)), t);
        for (int c = 0; c < 4; ++c) out[c] = t[c] * kInv255;
        return;
    }
    const double fx = sx - 0.5, fy = sy - 0.5;
    const double flx = std::floor(fx), fly = std::floor(fy);
    const int ix = int(flx), iy = int(fly);
    const double tx = fx - flx, ty = fy - fly;
    float acc[4] = {0, 0, 0, 0};
    if (mode == Interpolation::Bilinear) {
        const float wx[2] = {float(1 - tx), float(tx)}, wy[2] = {float(1 - ty), float(ty)};
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const float w = wx[i] * wy[j];
                if (w == 0) continue;
                src.Texel(ix + i, iy + j, t);
                for (int c = 0; c < 4; ++c) acc[c] += w * t[c];
            }
    } else {
        float wx[4], wy[4];
        CubicWeights(tx, wx);
        CubicWeights(ty, wy);
        for (int j = 0; j < 4; ++j) {
            if (wy[j] == 0) continue;
            float row[4] = {0, 0, 0, 0};
            for (int i = 0; i < 4; ++i) {
                if (wx[i] == 0) continue;
                src.Texel(ix - 1 + i, iy - 1 + j, t);
                for (int c = 0; c < 4; ++c) row[c] += wx[i] * t[c];
            }
            for (int c = 0; c < 4; ++c) acc[c] += wy[j] * row[c];
        }
    }
    // Bicubic overshoots; premultiplied colour may not exceed alpha.
    const float a = Clamp01(acc[3] * kInv255);
    for (int c = 0; c < 3; ++c) out[c] = std::clamp(acc[c] * kInv255, 0.0f, a);
    out[3] = a;
}

// ---------------------------------------------------------------- filtered rows
// The rows of a bilinear or bicubic draw. Pixels that are fully covered and
// whose whole filter footprint lies inside the clamp range take a vector
// kernel (no per-tap clamping, source mapped incrementally along the row);
// the rest, the edge pixels, go through Sample and CompositePixel. The kernel
// sums the same products as Sample in another order, so results match it to
// float rounding; on premultiplied targets bicubic weights come from a table
// of kCubicSteps fractional positions (off by at most 1/(2 kCubicSteps) of a
// texel, which moves a byte by well under one level before rounding). On
// straight targets the weights are exact, as unpremultiplying would magnify
// a premultiplied error under low alpha.

constexpr int kCubicSteps = 1024;

struct CubicTable {
    alignas(16) float w[kCubicSteps + 1][4];
    CubicTable() {
        for (int i = 0; i <= kCubicSteps; ++i) CubicWeights(double(i) / kCubicSteps, w[i]);
    }
};

inline const CubicTable& Cubic() {
    static const CubicTable table;
    return table;
}

struct FilterJob {
    RasterTarget target;
    SampleSource src;
    Affine inv;
    Interpolation interp;
    Compositing comp;
    float opacity;
};

// One pixel by the general path.
__attribute__((always_inline)) inline void GeneralPixel(const FilterJob& j, uint8_t* d, double sx, double sy, float cov) {
    float s[4];
    Sample(j.src, j.interp, sx, sy, s);
    for (int k = 0; k < 4; ++k) s[k] *= j.opacity;
    CompositePixel(d, s, cov, j.comp, j.target.premultiplied);
}

#define RASTER_AVX2 __attribute__((target("avx2,fma")))

// The exact rows, which must give the bits of the scalar ones, are written
// between EXACT_FLOAT_BEGIN and EXACT_FLOAT_END (platform/ExactFloat.h).

// Two texels (8 bytes) as one vector of floats, premultiplied the way
// SampleSource::Texel does.
template <bool kPremultipliedSource>
RASTER_AVX2 inline __m256 LoadTexels2(const uint8_t* p) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    __m256 t = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(raw));
    if (!kPremultipliedSource) {
        const __m256 one = _mm256_set1_ps(1.0f), k = _mm256_set1_ps(kInv255);
        t = _mm256_mul_ps(t, _mm256_blend_ps(_mm256_mul_ps(_mm256_permute_ps(t, 0xFF), k), one, 0x88));
    }
    return t;
}

// Writes a premultiplied sample (B, G, R, A in [0, 255], unclamped) at full
// coverage: clamp as Sample does, opacity, then the compositing of
// CompositePixel.
RASTER_AVX2 __attribute__((always_inline)) inline void FinishPixel(const FilterJob& j, uint8_t* d, __m128 acc) {
    __m128 s = _mm_mul_ps(acc, _mm_set1_ps(kInv255));
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_shuffle_ps(s, s, 0xFF), zero), one);
    s = _mm_min_ps(_mm_max_ps(s, zero), a);
    s = _mm_mul_ps(s, _mm_set1_ps(j.opacity));
    if (!j.target.premultiplied) {
        float v[4];
        _mm_storeu_ps(v, s);
        CompositePixel(d, v, 1.0f, j.comp, false);
        return;
    }
    if (j.comp == Compositing::SourceOver) {
        const __m128 k = _mm_sub_ps(one, _mm_shuffle_ps(s, s, 0xFF));
        int32_t dv;
        std::memcpy(&dv, d, 4);
        const __m128 db = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(dv))), _mm_set1_ps(kInv255));
        s = _mm_add_ps(s, _mm_mul_ps(db, k));
        s = _mm_min_ps(_mm_max_ps(s, zero), one);
    }
    const __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(s, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(i, i), i));
    std::memcpy(d, &out, 4);
}

// Two fully covered premultiplied-target pixels at once, d[0..7]; the same
// operations as FinishPixel, lane by lane.
RASTER_AVX2 inline void FinishPixelPair(const FilterJob& j, uint8_t* d, __m256 acc) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    __m256 s = _mm256_mul_ps(acc, _mm256_set1_ps(kInv255));
    const __m256 a = _mm256_min_ps(_mm256_max_ps(_mm256_permute_ps(s, 0xFF), zero), one);
    s = _mm256_min_ps(_mm256_max_ps(s, zero), a);
    s = _mm256_mul_ps(s, _mm256_set1_ps(j.opacity));
    if (j.comp == Compositing::SourceOver) {
        const __m256 k = _mm256_sub_ps(one, _mm256_permute_ps(s, 0xFF));
        const __m256 db = _mm256_mul_ps(
            _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)))),
            _mm256_set1_ps(kInv255));
        s = _mm256_add_ps(s, _mm256_mul_ps(db, k));
        s = _mm256_min_ps(_mm256_max_ps(s, zero), one);
    }
    const __m256i i = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(s, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
    const __m256i w = _mm256_packus_epi16(_mm256_packus_epi32(i, i), i);  // bytes 0-3 of each 128-bit lane
    const int32_t lo = _mm_cvtsi128_si32(_mm256_castsi256_si128(w));
    const int32_t hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(w, 1));
    std::memcpy(d, &lo, 4);
    std::memcpy(d + 4, &hi, 4);
}

// One step of two pixels of a bilinear row onto a premultiplied target, from
// their 2 x 2 sums: two interior pixels finish together, otherwise each
// covered pixel on its own, an edge pixel through the general sampler.
// Always inlined, so that its arithmetic is compiled as part of each row
// function, as it was written there.
RASTER_AVX2 __attribute__((always_inline)) inline void FinishStep(const FilterJob& j, uint8_t* d, int x, int x0,
                                                                  const float* cov, bool in0, bool in1, __m256 acc0,
                                                                  __m256 acc1, double rowX, double rowY) {
    if (in0 && in1) {
        const __m256 lo = _mm256_permute2f128_ps(acc0, acc1, 0x20);
        const __m256 hi = _mm256_permute2f128_ps(acc0, acc1, 0x31);
        FinishPixelPair(j, d, _mm256_add_ps(lo, hi));
        return;
    }
    for (int k = 0; k < 2; ++k) {
        const float c = cov[x + k - x0];
        if (c <= 0) continue;
        const __m256 acc = k == 0 ? acc0 : acc1;
        if (k == 0 ? in0 : in1) {
            FinishPixel(j, d + 4 * k, _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1)));
        } else {
            const double px = x + k + 0.5;
            GeneralPixel(j, d + 4 * k, j.inv.a * px + rowX, j.inv.b * px + rowY, c);
        }
    }
}

// ---------------------------------------------------------------- entry points

// The rows of a rotated, skewed or scaled filtered draw (bilinear or
// bicubic), for the active instruction set; nearest sampling and the
// baseline level get the per-pixel rows.
using FilteredRowFn = void (*)(const FilterJob& j, int y, int x0, const float* cov, int x1);
FilteredRowFn PickFilteredRow(const FilterJob& j);

// An axis-aligned bilinear draw maps every row's column x to the same source
// column, so the columns' coordinates, weights and interior tests are worked
// out once per draw, and each row premultiplies the two source rows it reads
// once instead of four texels per pixel. Every value is computed by the same
// operations as BilinearInterior, so the bytes are those of BilinearRowAvx2.
struct AxisColumns {
    uint64_t draw = 0;  // this draw's number, which no other draw shares
    int x0 = 0;
    std::vector<int32_t> texel;   // floor(sx - 0.5): the left tap
    std::vector<float> weights;   // per column 1 - tx four times, then tx four times
    std::vector<uint8_t> inside;  // the taps lie inside the clamp range along x
    int lo = 0, hi = -1;          // the texels the inside columns read
};
RASTER_AVX2 AxisColumns PlanAxisColumns(const FilterJob& j, int x0, int x1);
RASTER_AVX2 void BilinearAxisRowAvx2(const FilterJob& j, const AxisColumns& cols, int y, int x0, const float* cov,
                                     int x1);
template <bool kTable>
RASTER_AVX2 AxisColumns PlanCubicAxisColumns(const FilterJob& j, int x0, int x1);
template <bool kTable>
RASTER_AVX2 void BicubicAxisRowAvx2(const FilterJob& j, const AxisColumns& cols, int y, int x0, const float* cov,
                                    int x1);

// One row of an unfiltered, fully covered draw (straight source texels) for
// the compositing, the target and the active instruction set.
using AlignedRowFn = void (*)(uint8_t* d, const uint8_t* s, int n, float opacity, Compositing mode, bool pre);
AlignedRowFn PickAlignedRow(Compositing mode, bool pre);
// The same for premultiplied source texels.
AlignedRowFn PickPremultipliedRow(Compositing mode, bool pre);

// A bitmap drawn into a parallelogram: the set-up of its rows. With `defer`,
// the rows are queued there instead of drawn (the source must outlive the
// queue); the work before them (recolouring, shrinking) is done.
bool DrawParallelogram(const RasterTarget& target, const Bitmap& srcIn, RectF srcRect, PointF ul, PointF ur,
                       PointF ll, const ImageDrawOptions& opt, bool reference, std::vector<RowOp>* defer = nullptr);

}  // namespace raster_detail
