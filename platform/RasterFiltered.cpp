// The rows of rotated, skewed and scaled filtered draws: the per-pixel
// reference rows beside the AVX2 bilinear and bicubic rows and the AVX-512
// bilinear rows. Pixels that are fully covered and whose whole filter
// footprint lies inside the clamp range take a vector kernel (no per-tap
// clamping, source mapped incrementally along the row); the rest, the edge
// pixels, go through Sample and CompositePixel. Axis-aligned draws have rows
// of their own (RasterAxisRows.cpp).
#include "platform/CpuLevel.h"
#include "platform/ExactFloat.h"
#include "platform/RasterRows.h"

namespace raster_detail {

namespace {

// Maps each pixel exactly as the reference does, so nearest sampling picks
// the same texel even for points on a texel boundary.
void FilteredRowScalar(const FilterJob& j, int y, int x0, const float* cov, int x1) {
    const double py = y + 0.5;
    uint8_t* d = PixelAt(j.target, x0, y);
    for (int x = x0; x < x1; ++x, d += 4) {
        const float c = cov[x - x0];
        if (c <= 0) continue;
        const double px = x + 0.5;
        GeneralPixel(j, d, j.inv.a * px + j.inv.c * py + j.inv.tx, j.inv.b * px + j.inv.d * py + j.inv.ty, c);
    }
}

// Four texels (16 bytes) as two vectors of floats, texels 0-1 and 2-3,
// premultiplied the way SampleSource::Texel does.
template <bool kPremultipliedSource>
RASTER_AVX2 inline void LoadTexels4(const uint8_t* p, __m256& t01, __m256& t23) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    t01 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(raw));
    t23 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(raw, 8)));
    if (!kPremultipliedSource) {
        const __m256 one = _mm256_set1_ps(1.0f), k = _mm256_set1_ps(kInv255);
        t01 = _mm256_mul_ps(t01, _mm256_blend_ps(_mm256_mul_ps(_mm256_permute_ps(t01, 0xFF), k), one, 0x88));
        t23 = _mm256_mul_ps(t23, _mm256_blend_ps(_mm256_mul_ps(_mm256_permute_ps(t23, 0xFF), k), one, 0x88));
    }
}

template <bool kPremultipliedSource, bool kTable>
RASTER_AVX2 void BicubicRowAvx2(const FilterJob& j, int y, int x0, const float* cov, int x1) {
    const double py = y + 0.5;
    const double rowX = j.inv.c * py + j.inv.tx, rowY = j.inv.d * py + j.inv.ty;
    const SampleSource& ss = j.src;
    // Interior: the 4 x 4 footprint floor(f) - 1 .. floor(f) + 2 inside the clamp range.
    const double loX = ss.minX + 1, hiX = ss.maxX - 2, loY = ss.minY + 1, hiY = ss.maxY - 2;
    const CubicTable& table = Cubic();
    const __m256i lanes01 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i lanes23 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    uint8_t* d = PixelAt(j.target, x0, y);
    for (int x = x0; x < x1; ++x, d += 4) {
        const float c = cov[x - x0];
        if (c <= 0) continue;
        const double px = x + 0.5;
        const double sx = j.inv.a * px + rowX, sy = j.inv.b * px + rowY;
        const double fx = sx - 0.5, fy = sy - 0.5;
        const double flx = std::floor(fx), fly = std::floor(fy);
        if (c < 1.0f || !(flx >= loX && flx <= hiX && fly >= loY && fly <= hiY)) {
            GeneralPixel(j, d, sx, sy, c);
            continue;
        }
        __m128 wx;
        alignas(16) float wy[4];
        if (kTable) {
            wx = _mm_load_ps(table.w[int((fx - flx) * kCubicSteps + 0.5)]);
            _mm_store_ps(wy, _mm_load_ps(table.w[int((fy - fly) * kCubicSteps + 0.5)]));
        } else {
            alignas(16) float w[4];
            CubicWeights(fx - flx, w);
            CubicWeights(fy - fly, wy);
            wx = _mm_load_ps(w);
        }
        const __m256 wx8 = _mm256_castps128_ps256(wx);
        const __m256 wx01 = _mm256_permutevar8x32_ps(wx8, lanes01), wx23 = _mm256_permutevar8x32_ps(wx8, lanes23);
        const uint8_t* p = ss.pixels + int64_t(int(fly) - 1) * ss.stride + int64_t(int(flx) - 1) * 4;
        __m256 acc = _mm256_setzero_ps();
        for (int r = 0; r < 4; ++r, p += ss.stride) {
            __m256 t01, t23;
            LoadTexels4<kPremultipliedSource>(p, t01, t23);
            const __m256 row = _mm256_fmadd_ps(t23, wx23, _mm256_mul_ps(t01, wx01));
            acc = _mm256_fmadd_ps(row, _mm256_set1_ps(wy[r]), acc);
        }
        FinishPixel(j, d, _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1)));
    }
}

struct BilinearRow {
    const FilterJob& j;
    int x0;
    const float* cov;
    double rowX, rowY, loX, hiX, loY, hiY;
};

// The 2 x 2 taps of a fully covered interior pixel summed into B, G, R, A
// (both halves of the result hold partial sums); false for edge pixels.
template <bool kPremultipliedSource>
RASTER_AVX2 inline bool BilinearInterior(const BilinearRow& r, int x, double& sx, double& sy, __m256& acc) {
    const FilterJob& j = r.j;
    const SampleSource& ss = j.src;
    const double px = x + 0.5;
    sx = j.inv.a * px + r.rowX;
    sy = j.inv.b * px + r.rowY;
    const double fx = sx - 0.5, fy = sy - 0.5;
    const double flx = std::floor(fx), fly = std::floor(fy);
    if (r.cov[x - r.x0] < 1.0f || !(flx >= r.loX && flx <= r.hiX && fly >= r.loY && fly <= r.hiY)) return false;
    const double tx = fx - flx, ty = fy - fly;
    const float wx0 = float(1 - tx), wx1 = float(tx);
    const __m256 wx = _mm256_setr_ps(wx0, wx0, wx0, wx0, wx1, wx1, wx1, wx1);
    const uint8_t* p = ss.pixels + int64_t(int(fly)) * ss.stride + int64_t(int(flx)) * 4;
    acc = _mm256_mul_ps(LoadTexels2<kPremultipliedSource>(p), _mm256_mul_ps(wx, _mm256_set1_ps(float(1 - ty))));
    acc = _mm256_fmadd_ps(LoadTexels2<kPremultipliedSource>(p + ss.stride), _mm256_mul_ps(wx, _mm256_set1_ps(float(ty))),
                          acc);
    return true;
}

template <bool kPremultipliedSource>
RASTER_AVX2 void BilinearRowAvx2(const FilterJob& j, int y, int x0, const float* cov, int x1) {
    const double py = y + 0.5;
    const double rowX = j.inv.c * py + j.inv.tx, rowY = j.inv.d * py + j.inv.ty;
    const SampleSource& ss = j.src;
    const bool pairs = j.target.premultiplied;
    const BilinearRow row{j, x0, cov, rowX, rowY, double(ss.minX), ss.maxX - 1.0, double(ss.minY), ss.maxY - 1.0};
    uint8_t* d = PixelAt(j.target, x0, y);
    int x = x0;
    // Pairs of interior pixels share the finishing arithmetic.
    if (pairs) {
        // Both pixels' source points at once, lanes (x, y) of the first and
        // of the second: the same fused products and roundings as
        // BilinearInterior works out one pixel at a time.
        const __m256d mapA = _mm256_setr_pd(j.inv.a, j.inv.b, j.inv.a, j.inv.b);
        const __m256d mapR = _mm256_setr_pd(rowX, rowY, rowX, rowY);
        const __m256d lo = _mm256_setr_pd(row.loX, row.loY, row.loX, row.loY);
        const __m256d hi = _mm256_setr_pd(row.hiX, row.hiY, row.hiX, row.hiY);
        const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
        for (; x + 1 < x1; x += 2, d += 8) {
            __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0;
            const double px0 = x + 0.5, px1 = (x + 1) + 0.5;
            const __m256d f = _mm256_sub_pd(_mm256_fmadd_pd(mapA, _mm256_setr_pd(px0, px0, px1, px1), mapR), half);
            const __m256d fl = _mm256_floor_pd(f);
            const int inside = _mm256_movemask_pd(
                _mm256_and_pd(_mm256_cmp_pd(fl, lo, _CMP_GE_OQ), _mm256_cmp_pd(fl, hi, _CMP_LE_OQ)));
            const bool in0 = cov[x - x0] >= 1.0f && (inside & 3) == 3;
            const bool in1 = cov[x + 1 - x0] >= 1.0f && (inside & 12) == 12;
            if (in0 || in1) {
                const __m256d t = _mm256_sub_pd(f, fl);
                alignas(16) float w1[4], w0[4];  // t and 1 - t as floats
                alignas(16) int32_t at[4];
                _mm_store_ps(w1, _mm256_cvtpd_ps(t));
                _mm_store_ps(w0, _mm256_cvtpd_ps(_mm256_sub_pd(one, t)));
                _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm256_cvttpd_epi32(fl));
                for (int k = 0; k < 2; ++k) {
                    if (!(k == 0 ? in0 : in1)) continue;
                    const float wx0 = w0[2 * k], wx1 = w1[2 * k];
                    const __m256 wx = _mm256_setr_ps(wx0, wx0, wx0, wx0, wx1, wx1, wx1, wx1);
                    const uint8_t* p = ss.pixels + int64_t(at[2 * k + 1]) * ss.stride + int64_t(at[2 * k]) * 4;
                    __m256 acc = _mm256_mul_ps(LoadTexels2<kPremultipliedSource>(p),
                                               _mm256_mul_ps(wx, _mm256_set1_ps(w0[2 * k + 1])));
                    acc = _mm256_fmadd_ps(LoadTexels2<kPremultipliedSource>(p + ss.stride),
                                          _mm256_mul_ps(wx, _mm256_set1_ps(w1[2 * k + 1])), acc);
                    (k == 0 ? acc0 : acc1) = acc;
                }
            }
            FinishStep(j, d, x, x0, cov, in0, in1, acc0, acc1, rowX, rowY);
        }
    }
    for (; x < x1; ++x, d += 4) {
        const float c = cov[x - x0];
        if (c <= 0) continue;
        double sx, sy;
        __m256 acc = _mm256_setzero_ps();
        if (BilinearInterior<kPremultipliedSource>(row, x, sx, sy, acc)) {
            FinishPixel(j, d, _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1)));
        } else {
            GeneralPixel(j, d, sx, sy, c);
        }
    }
}

// The pair kernel kept out of line (and out of the exact region), so that it is
// compiled as it always was.
__attribute__((noinline)) RASTER_AVX2 void BilinearPairsAvx2(const FilterJob& j, int y, int x0, const float* cov,
                                                             int x1) {
    BilinearRowAvx2<false>(j, y, x0, cov, x1);
}

// Rotated or skewed bilinear rows from a straight source onto a
// premultiplied target, source-over: sixteen (or eight) interior pixels a
// step, channel by channel (each pixel's two texel pairs one 8-byte load a
// row), with the same operations lane by lane as the pixel pairs of
// BilinearRowAvx2 (their products, fused sums and roundings as that kernel
// is compiled), so the bytes are the same; stretches holding edge pixels go
// through it.
EXACT_FLOAT_BEGIN
#define RASTER_AVX512_EXACT \
    __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma")))

RASTER_AVX512_EXACT inline __m256 Channel8(__m256i texels, int ch) {
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(texels, 8 * ch), _mm256_set1_epi32(0xFF)));
}

// Two horizontally adjacent texels (8 bytes) for each of eight offsets.
// Functions rather than lambdas: Clang does not give a lambda the target
// features of the function it sits in.
RASTER_AVX512_EXACT inline __m128i TexelPair2(const uint8_t* base, const int64_t* at, int i) {
    int64_t lo, hi;
    std::memcpy(&lo, base + at[i], 8);
    std::memcpy(&hi, base + at[i + 1], 8);
    return _mm_set_epi64x(hi, lo);
}
RASTER_AVX512_EXACT inline __m512i TexelPairs8(const uint8_t* base, const int64_t* at) {
    const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(TexelPair2(base, at, 0)), TexelPair2(base, at, 2), 1);
    const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(TexelPair2(base, at, 4)), TexelPair2(base, at, 6), 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
}

// The weights and texels of eight pixels from x (as the pair kernel works
// them out); false when any is not a fully covered interior pixel.
struct EightTaps {
    __m256 wx0, wx1, wy0, wy1;
    __m256i t[4];  // upper left, upper right, lower left, lower right
};
RASTER_AVX512_EXACT inline bool EightTapsAt(const FilterJob& j, const BilinearRow& row, int x, EightTaps& out) {
    const float* cov = row.cov + (x - row.x0);
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(cov), _mm256_set1_ps(1.0f), _CMP_GE_OQ)) != 0xFF)
        return false;
    const __m512d px = _mm512_add_pd(_mm512_cvtepi32_pd(_mm256_add_epi32(_mm256_set1_epi32(x),
                                                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
                                     _mm512_set1_pd(0.5));
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d fx = _mm512_sub_pd(_mm512_fmadd_pd(_mm512_set1_pd(j.inv.a), px, _mm512_set1_pd(row.rowX)), half);
    const __m512d fy = _mm512_sub_pd(_mm512_fmadd_pd(_mm512_set1_pd(j.inv.b), px, _mm512_set1_pd(row.rowY)), half);
    const __m512d flx = _mm512_roundscale_pd(fx, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512d fly = _mm512_roundscale_pd(fy, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __mmask8 in = _mm512_cmp_pd_mask(flx, _mm512_set1_pd(row.loX), _CMP_GE_OQ) &
                        _mm512_cmp_pd_mask(flx, _mm512_set1_pd(row.hiX), _CMP_LE_OQ) &
                        _mm512_cmp_pd_mask(fly, _mm512_set1_pd(row.loY), _CMP_GE_OQ) &
                        _mm512_cmp_pd_mask(fly, _mm512_set1_pd(row.hiY), _CMP_LE_OQ);
    if (in != 0xFF) return false;
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d tx = _mm512_sub_pd(fx, flx), ty = _mm512_sub_pd(fy, fly);
    out.wx1 = _mm512_cvtpd_ps(tx), out.wx0 = _mm512_cvtpd_ps(_mm512_sub_pd(one, tx));
    out.wy1 = _mm512_cvtpd_ps(ty), out.wy0 = _mm512_cvtpd_ps(_mm512_sub_pd(one, ty));
    const SampleSource& ss = j.src;
    const __m512i off = _mm512_add_epi64(_mm512_mullo_epi64(_mm512_cvtepi32_epi64(_mm512_cvttpd_epi32(fly)),
                                                            _mm512_set1_epi64(ss.stride)),
                                         _mm512_slli_epi64(_mm512_cvtepi32_epi64(_mm512_cvttpd_epi32(flx)), 2));
    alignas(64) int64_t at[8];
    _mm512_store_si512(at, off);
    const __m512i q0 = TexelPairs8(ss.pixels, at), q1 = TexelPairs8(ss.pixels + ss.stride, at);
    out.t[0] = _mm512_cvtepi64_epi32(q0), out.t[1] = _mm512_cvtepi64_epi32(_mm512_srli_epi64(q0, 32));
    out.t[2] = _mm512_cvtepi64_epi32(q1), out.t[3] = _mm512_cvtepi64_epi32(_mm512_srli_epi64(q1, 32));
    return true;
}

// The operations of one step of interior pixels on eight lanes (AVX2
// registers) or sixteen (AVX-512 registers), so that both widths are one
// function: the same operations lane by lane give the same bytes.
struct Lanes8 {
    using F = __m256;
    using I = __m256i;
    // The taps of pixels x .. x + 7; false when any is not a fully covered
    // interior pixel.
    RASTER_AVX512_EXACT static bool Taps(const FilterJob& j, const BilinearRow& row, int x, F& wx0, F& wx1, F& wy0,
                                         F& wy1, I t[4]) {
        EightTaps a;
        if (!EightTapsAt(j, row, x, a)) return false;
        wx0 = a.wx0, wx1 = a.wx1, wy0 = a.wy0, wy1 = a.wy1;
        for (int i = 0; i < 4; ++i) t[i] = a.t[i];
        return true;
    }
    RASTER_AVX512_EXACT static F Set1(float v) { return _mm256_set1_ps(v); }
    RASTER_AVX512_EXACT static F Zero() { return _mm256_setzero_ps(); }
    RASTER_AVX512_EXACT static I ZeroI() { return _mm256_setzero_si256(); }
    RASTER_AVX512_EXACT static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    RASTER_AVX512_EXACT static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    RASTER_AVX512_EXACT static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    RASTER_AVX512_EXACT static F Fmadd(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    RASTER_AVX512_EXACT static F Min(F a, F b) { return _mm256_min_ps(a, b); }
    RASTER_AVX512_EXACT static F Max(F a, F b) { return _mm256_max_ps(a, b); }
    RASTER_AVX512_EXACT static F Channel(I texels, int ch) { return Channel8(texels, ch); }
    RASTER_AVX512_EXACT static I Byte(F v, int ch) { return _mm256_slli_epi32(_mm256_cvttps_epi32(v), 8 * ch); }
    RASTER_AVX512_EXACT static I Or(I a, I b) { return _mm256_or_si256(a, b); }
    RASTER_AVX512_EXACT static I Load(const uint8_t* d) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)); }
    RASTER_AVX512_EXACT static void Store(uint8_t* d, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v); }
};

RASTER_AVX512_EXACT inline __m512 Join(__m256 a, __m256 b) {
    return _mm512_insertf32x8(_mm512_castps256_ps512(a), b, 1);
}
RASTER_AVX512_EXACT inline __m512i JoinI(__m256i a, __m256i b) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
}
RASTER_AVX512_EXACT inline __m512 Channel16(__m512i texels, int ch) {
    return _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(texels, unsigned(8 * ch)), _mm512_set1_epi32(0xFF)));
}

struct Lanes16 {
    using F = __m512;
    using I = __m512i;
    // The taps of pixels x .. x + 15, eight at a time as Lanes8 takes them.
    RASTER_AVX512_EXACT static bool Taps(const FilterJob& j, const BilinearRow& row, int x, F& wx0, F& wx1, F& wy0,
                                         F& wy1, I t[4]) {
        EightTaps a, b;
        if (!EightTapsAt(j, row, x, a) || !EightTapsAt(j, row, x + 8, b)) return false;
        wx0 = Join(a.wx0, b.wx0), wx1 = Join(a.wx1, b.wx1), wy0 = Join(a.wy0, b.wy0), wy1 = Join(a.wy1, b.wy1);
        for (int i = 0; i < 4; ++i) t[i] = JoinI(a.t[i], b.t[i]);
        return true;
    }
    RASTER_AVX512_EXACT static F Set1(float v) { return _mm512_set1_ps(v); }
    RASTER_AVX512_EXACT static F Zero() { return _mm512_setzero_ps(); }
    RASTER_AVX512_EXACT static I ZeroI() { return _mm512_setzero_si512(); }
    RASTER_AVX512_EXACT static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
    RASTER_AVX512_EXACT static F Add(F a, F b) { return _mm512_add_ps(a, b); }
    RASTER_AVX512_EXACT static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
    RASTER_AVX512_EXACT static F Fmadd(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    RASTER_AVX512_EXACT static F Min(F a, F b) { return _mm512_min_ps(a, b); }
    RASTER_AVX512_EXACT static F Max(F a, F b) { return _mm512_max_ps(a, b); }
    RASTER_AVX512_EXACT static F Channel(I texels, int ch) { return Channel16(texels, ch); }
    RASTER_AVX512_EXACT static I Byte(F v, int ch) { return _mm512_slli_epi32(_mm512_cvttps_epi32(v), unsigned(8 * ch)); }
    RASTER_AVX512_EXACT static I Or(I a, I b) { return _mm512_or_si512(a, b); }
    RASTER_AVX512_EXACT static I Load(const uint8_t* d) { return _mm512_loadu_si512(d); }
    RASTER_AVX512_EXACT static void Store(uint8_t* d, I v) { _mm512_storeu_si512(d, v); }
};

// Eight or sixteen pixels from x when all are fully covered interior pixels:
// drawn, true; otherwise nothing is written.
template <class V>
RASTER_AVX512_EXACT bool BilinearInteriorStep(const FilterJob& j, const BilinearRow& row, int x, uint8_t* d) {
    using F = typename V::F;
    using I = typename V::I;
    F wx0, wx1, wy0, wy1;
    I t[4];  // upper left, upper right, lower left, lower right
    if (!V::Taps(j, row, x, wx0, wx1, wy0, wy1, t)) return false;
    const F inv = V::Set1(kInv255);
    F ta[4], tf[4];  // alpha bytes, and alpha / 255 for the colour channels
    for (int i = 0; i < 4; ++i) {
        ta[i] = V::Channel(t[i], 3);
        tf[i] = V::Mul(ta[i], inv);
    }
    // The weights: x weight times y weight, as the pair kernel forms them.
    const F w[4] = {V::Mul(wx0, wy0), V::Mul(wx1, wy0), V::Mul(wx0, wy1), V::Mul(wx1, wy1)};
    F sum[4];
    for (int ch = 0; ch < 4; ++ch) {
        F v[4];
        for (int i = 0; i < 4; ++i) v[i] = ch == 3 ? ta[i] : V::Mul(V::Channel(t[i], ch), tf[i]);
        const F left = V::Fmadd(w[2], v[2], V::Mul(w[0], v[0]));
        const F right = V::Fmadd(w[3], v[3], V::Mul(w[1], v[1]));
        sum[ch] = V::Add(left, right);
    }
    const F zero = V::Zero(), one = V::Set1(1.0f), op = V::Set1(j.opacity);
    const F sa = V::Mul(sum[3], inv);
    const F a = V::Min(V::Max(sa, zero), one);
    F s[4];
    for (int ch = 0; ch < 4; ++ch) s[ch] = V::Mul(op, V::Min(V::Max(ch == 3 ? sa : V::Mul(sum[ch], inv), zero), a));
    const F k = V::Sub(one, s[3]);
    const I dp = V::Load(d);
    const F k255 = V::Set1(255.0f), h = V::Set1(0.5f);
    I out = V::ZeroI();
    for (int ch = 0; ch < 4; ++ch) {
        const F db = V::Mul(V::Channel(dp, ch), inv);
        const F r = V::Min(V::Max(V::Fmadd(db, k, s[ch]), zero), one);
        out = V::Or(out, V::Byte(V::Fmadd(r, k255, h), ch));
    }
    V::Store(d, out);
    return true;
}


RASTER_AVX512_EXACT void BilinearRowAvx512(const FilterJob& j, int y, int x0, const float* cov, int x1) {
    if (!j.target.premultiplied || j.comp != Compositing::SourceOver) {
        BilinearPairsAvx2(j, y, x0, cov, x1);
        return;
    }
    const double py = y + 0.5;
    const double rowX = j.inv.c * py + j.inv.tx, rowY = j.inv.d * py + j.inv.ty;
    const SampleSource& ss = j.src;
    const BilinearRow row{j, x0, cov, rowX, rowY, double(ss.minX), ss.maxX - 1.0, double(ss.minY), ss.maxY - 1.0};
    uint8_t* d0 = PixelAt(j.target, x0, y);
    // Stretches that are not sixteen or eight interior pixels go to the pair
    // kernel, starting on the same pixel pairs.
    int pending = x0, x = x0;
    while (x + 8 <= x1) {
        if (x + 16 <= x1 && BilinearInteriorStep<Lanes16>(j, row, x, d0 + 4 * (x - x0))) {
            if (pending < x) BilinearPairsAvx2(j, y, pending, cov + (pending - x0), x);
            x += 16;
            pending = x;
        } else if (BilinearInteriorStep<Lanes8>(j, row, x, d0 + 4 * (x - x0))) {
            if (pending < x) BilinearPairsAvx2(j, y, pending, cov + (pending - x0), x);
            x += 8;
            pending = x;
        } else {
            x += 2;
        }
    }
    if (pending < x1) BilinearPairsAvx2(j, y, pending, cov + (pending - x0), x1);
}

EXACT_FLOAT_END

}  // namespace

FilteredRowFn PickFilteredRow(const FilterJob& j) {
    const bool avx2 = ActiveCpuLevel() >= CpuLevel::Avx2;
    if (!avx2 || j.interp == Interpolation::Nearest) return &FilteredRowScalar;
    const bool preSrc = j.src.premultiplied, table = j.target.premultiplied;
    if (j.interp == Interpolation::Bilinear) {
        if (!preSrc && ActiveCpuLevel() >= CpuLevel::Avx512) return &BilinearRowAvx512;
        return preSrc ? &BilinearRowAvx2<true> : &BilinearRowAvx2<false>;
    }
    if (preSrc) return table ? &BicubicRowAvx2<true, true> : &BicubicRowAvx2<true, false>;
    return table ? &BicubicRowAvx2<false, true> : &BicubicRowAvx2<false, false>;
}

}  // namespace raster_detail
