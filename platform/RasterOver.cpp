// Unfiltered, fully covered rows (whole-pixel draws): source-over and
// source-copy of straight source texels, premultiplied on the fly exactly as
// Sample and CompositePixel do, and of premultiplied ones (reduced copies). The scalar row is the reference; the AVX2 and
// AVX-512 rows give its bytes.
#include "platform/CpuLevel.h"
#include "platform/ExactFloat.h"
#include "platform/RasterRows.h"

namespace raster_detail {

namespace {


void AlignedRowScalar(uint8_t* d, const uint8_t* s, int n, float opacity, Compositing mode, bool pre) {
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        const float a = s[3] * kInv255;
        float px[4] = {s[0] * a * kInv255, s[1] * a * kInv255, s[2] * a * kInv255, float(s[3]) * kInv255};
        for (int k = 0; k < 4; ++k) px[k] *= opacity;
        CompositePixel(d, px, 1.0f, mode, pre);
    }
}

typedef float RasterF8 __attribute__((vector_size(32)));
typedef int32_t RasterI8 __attribute__((vector_size(32)));
typedef uint32_t RasterU8 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) inline RasterF8 ToF8(RasterU8 u) {
    return __builtin_convertvector((RasterI8)u, RasterF8);
}

// Source-over onto premultiplied pixels, eight at a time, with the products
// and sums of AlignedRowScalar in the same order (no fused multiply-add, so
// every byte matches it): r = s + d (1 - as), byte = r x 255 + 0.5 truncated.
// The clamps of UnitToByte are left out: s and d (1 - as) are never below zero
// by more than a rounding step and their sum never exceeds 1 by more than a
// few, and either way the truncation gives 0 or 255 as the clamp would.
__attribute__((target("avx2"))) inline __m256i OverToByte(__m256 v) {
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

__attribute__((target("avx2"))) void AlignedOverPremulAvx2(uint8_t* d, const uint8_t* s, int n, float opacity,
                                                           Compositing mode, bool pre) {
    const __m256 inv = _mm256_set1_ps(kInv255), op = _mm256_set1_ps(opacity), one = _mm256_set1_ps(1.0f);
    const __m256i low = _mm256_set1_epi32(0xFF);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * i));
        const __m256 a = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(sp, 24)), inv);
        const __m256 sa = _mm256_mul_ps(a, op);
        const __m256 k = _mm256_sub_ps(one, sa);
        const __m256 dA = _mm256_cvtepi32_ps(_mm256_srli_epi32(dp, 24));
        __m256i out = _mm256_slli_epi32(OverToByte(_mm256_add_ps(sa, _mm256_mul_ps(_mm256_mul_ps(dA, inv), k))), 24);
        const __m256 sB = _mm256_cvtepi32_ps(_mm256_and_si256(sp, low));
        const __m256 dB = _mm256_cvtepi32_ps(_mm256_and_si256(dp, low));
        const __m256 vB = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(sB, a), inv), op),
                                        _mm256_mul_ps(_mm256_mul_ps(dB, inv), k));
        out = _mm256_or_si256(out, OverToByte(vB));
        const __m256 sG = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(sp, 8), low));
        const __m256 dG = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(dp, 8), low));
        const __m256 vG = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(sG, a), inv), op),
                                        _mm256_mul_ps(_mm256_mul_ps(dG, inv), k));
        out = _mm256_or_si256(out, _mm256_slli_epi32(OverToByte(vG), 8));
        const __m256 sR = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(sp, 16), low));
        const __m256 dR = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(dp, 16), low));
        const __m256 vR = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(sR, a), inv), op),
                                        _mm256_mul_ps(_mm256_mul_ps(dR, inv), k));
        out = _mm256_or_si256(out, _mm256_slli_epi32(OverToByte(vR), 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), out);
    }
    AlignedRowScalar(d + 4 * i, s + 4 * i, n - i, opacity, mode, pre);
}

// AVX-512 has fused multiply-adds; contracting a * b + c would round apart
// from the scalar rows, so these keep every product a product, but for the
// one written-out fusion of OverToByte16, which rounds to the same bytes.
#define RASTER_AVX512 __attribute__((target("avx512f,avx512bw")))
EXACT_FLOAT_BEGIN

// OverToByte's v x 255 + 0.5 with one rounding instead of two: the
// truncated result is the same for every float from 0 to 2 (checked
// exhaustively by the raster tests), and the row saves an addition per
// channel.
RASTER_AVX512 inline __m512i OverToByte16(__m512 v) {
    return _mm512_cvttps_epi32(_mm512_fmadd_ps(v, _mm512_set1_ps(255.0f), _mm512_set1_ps(0.5f)));
}

// Byte `ch` of every pixel as a float: one byte shuffle in place of a shift
// and a mask.
RASTER_AVX512 inline __m512 Byte16(__m512i pixels, int ch) {
    if (ch == 0) return _mm512_cvtepi32_ps(_mm512_and_si512(pixels, _mm512_set1_epi32(0xFF)));
    if (ch == 3) return _mm512_cvtepi32_ps(_mm512_srli_epi32(pixels, 24));
    const __m512i pick = _mm512_add_epi32(_mm512_set4_epi32(12, 8, 4, 0), _mm512_set1_epi32(int(0x80808000u) | ch));
    return _mm512_cvtepi32_ps(_mm512_shuffle_epi8(pixels, pick));
}

// Sixteen pixels of AlignedOverPremulAvx2, the same products and sums in the
// same order (the last step fused as OverToByte16 says). Products that change
// nothing are left out: with kFull those by an opacity of exactly 1, with
// kOpaque those by the source alpha of sixteen opaque pixels (255 / 255 is
// exactly 1). The four channels' bytes are packed with saturating packs
// (each is 0 to 255 already) and one byte shuffle into pixel order.
template <bool kFull, bool kOpaque = false>
RASTER_AVX512 __attribute__((always_inline)) inline __m512i Over16(__m512i sp, __m512i dp, __m512 op) {
    const __m512 inv = _mm512_set1_ps(kInv255), one = _mm512_set1_ps(1.0f);
    const __m512 a = kOpaque ? one : _mm512_mul_ps(Byte16(sp, 3), inv);
    const __m512 sa = kFull ? a : kOpaque ? op : _mm512_mul_ps(a, op);
    const __m512 k = _mm512_sub_ps(one, sa);
    __m512i c[4];
    c[3] = OverToByte16(_mm512_add_ps(sa, _mm512_mul_ps(_mm512_mul_ps(Byte16(dp, 3), inv), k)));
    for (int ch = 0; ch < 3; ++ch) {
        __m512 sc = Byte16(sp, ch);
        if (!kOpaque) sc = _mm512_mul_ps(sc, a);
        sc = _mm512_mul_ps(sc, inv);
        if (!kFull) sc = _mm512_mul_ps(sc, op);
        c[ch] = OverToByte16(_mm512_add_ps(sc, _mm512_mul_ps(_mm512_mul_ps(Byte16(dp, ch), inv), k)));
    }
    // Per 128-bit lane: B0-3 G0-3 R0-3 A0-3, then interleaved to B G R A.
    const __m512i planes = _mm512_packus_epi16(_mm512_packus_epi32(c[0], c[1]), _mm512_packus_epi32(c[2], c[3]));
    return _mm512_shuffle_epi8(planes, _mm512_set4_epi32(0x0F0B0703, 0x0E0A0602, 0x0D090501, 0x0C080400));
}

// Runs of fully transparent source pixels leave the target as it is, and at
// full opacity runs of opaque ones replace it (the arithmetic gives exactly
// those bytes); both are taken sixteen pixels at a time without it.
template <bool kFull>
RASTER_AVX512 void OverRows16(uint8_t* d, const uint8_t* s, int n, float opacity, Compositing mode, bool pre) {
    const __m512 op = _mm512_set1_ps(opacity);
    const __m512i alpha = _mm512_set1_epi32(int(0xFF000000u));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512i sp = _mm512_loadu_si512(s + 4 * i);
        // One load per vector: GCC would otherwise fold the load into each
        // operation that reads it, and every unaligned 64-byte load of a
        // streamed line costs as much as a second one.
        __asm__("" : "+v"(sp));
        if (_mm512_test_epi32_mask(sp, alpha) == 0) continue;
        const bool opaque = _mm512_cmpge_epu32_mask(sp, alpha) == 0xFFFF;
        if (kFull && opaque) {
            _mm512_storeu_si512(d + 4 * i, sp);
            continue;
        }
        __m512i dp = _mm512_loadu_si512(d + 4 * i);
        __asm__("" : "+v"(dp));
        _mm512_storeu_si512(d + 4 * i, !kFull && opaque ? Over16<false, true>(sp, dp, op) : Over16<kFull>(sp, dp, op));
    }
    AlignedOverPremulAvx2(d + 4 * i, s + 4 * i, n - i, opacity, mode, pre);
}

// AlignedOverPremulAvx2 sixteen at a time.
RASTER_AVX512 void AlignedOverPremulAvx512(uint8_t* d, const uint8_t* s, int n, float opacity, Compositing mode,
                                           bool pre) {
    if (opacity == 1.0f) OverRows16<true>(d, s, n, opacity, mode, pre);
    else OverRows16<false>(d, s, n, opacity, mode, pre);
}
EXACT_FLOAT_END

// Source-over or source-copy onto straight pixels, eight at a time, with the
// operations of CompositePixel in the same order:
// r = s + d da k, ra = as + da k, colour r / ra; k = 1 - as (over) or 0 (copy).
template <bool kCopy>
__attribute__((target("avx2"))) void AlignedStraightAvx2(uint8_t* d, const uint8_t* s, int n, float opacity,
                                                         Compositing mode, bool pre) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        RasterU8 sp, dp;
        std::memcpy(&sp, s + 4 * i, 32);
        std::memcpy(&dp, d + 4 * i, 32);
        const RasterF8 a = ToF8(sp >> 24) * kInv255;
        const RasterF8 sa = ToF8(sp >> 24) * kInv255 * opacity;
        const RasterF8 da = ToF8(dp >> 24) * kInv255;
        const RasterF8 k = kCopy ? RasterF8{} : 1.0f - sa;
        const RasterF8 ra = sa + da * k;
        const RasterF8 inv = 1.0f / ra;
        const auto positive = ra > 0.0f;
        RasterU8 out = {};
        for (int c = 0; c < 4; ++c) {
            RasterF8 v;
            if (c == 3) {
                v = ra;
            } else {
                const RasterF8 sc = ToF8((sp >> (8 * c)) & 0xFFu) * a * kInv255 * opacity;
                v = sc + ToF8((dp >> (8 * c)) & 0xFFu) * kInv255 * da * k;
                v = positive ? v * inv : RasterF8{};
            }
            v = v > 0.0f ? v : RasterF8{} + 0.0f;
            v = v < 1.0f ? v : RasterF8{} + 1.0f;
            out |= (RasterU8) __builtin_convertvector(v * 255.0f + 0.5f, RasterI8) << (8 * c);
        }
        std::memcpy(d + 4 * i, &out, 32);
    }
    AlignedRowScalar(d + 4 * i, s + 4 * i, n - i, opacity, mode, pre);
}

// The rows of premultiplied source texels (a reduced copy read unscaled):
// the arithmetic of Sample and CompositePixel on such a texel, without the
// premultiplying. The scalar row is the reference.
void PremultipliedRowScalar(uint8_t* d, const uint8_t* s, int n, float opacity, Compositing mode, bool pre) {
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        float px[4] = {s[0] * kInv255, s[1] * kInv255, s[2] * kInv255, s[3] * kInv255};
        for (int k = 0; k < 4; ++k) px[k] *= opacity;
        CompositePixel(d, px, 1.0f, mode, pre);
    }
}

// OverToByte of a sum clamped to 1 first, as UnitToByte clamps it.
__attribute__((target("avx2"))) inline __m256i ClampedToByte(__m256 v) {
    return OverToByte(_mm256_min_ps(v, _mm256_set1_ps(1.0f)));
}

// Source-over of premultiplied texels onto premultiplied pixels, eight at a
// time, with the products and sums of PremultipliedRowScalar in the same
// order: r = s op + d (1 - as op). Rounding may leave a texel's colour a
// level above its alpha, so the sum is clamped to 1 as UnitToByte does.
__attribute__((target("avx2"))) void PremultipliedOverPremulAvx2(uint8_t* d, const uint8_t* s, int n, float opacity,
                                                                 Compositing mode, bool pre) {
    const __m256 inv = _mm256_set1_ps(kInv255), op = _mm256_set1_ps(opacity), one = _mm256_set1_ps(1.0f);
    const __m256i low = _mm256_set1_epi32(0xFF);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * i));
        const __m256 sa = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(sp, 24)), inv), op);
        const __m256 k = _mm256_sub_ps(one, sa);
        const __m256 dA = _mm256_cvtepi32_ps(_mm256_srli_epi32(dp, 24));
        __m256i out = _mm256_slli_epi32(ClampedToByte(_mm256_add_ps(sa, _mm256_mul_ps(_mm256_mul_ps(dA, inv), k))), 24);
        for (int c = 0; c < 3; ++c) {
            const __m256i shift = _mm256_set1_epi64x(8 * c);
            const __m256 sc = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(sp, _mm256_castsi256_si128(shift)), low));
            const __m256 dc = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(dp, _mm256_castsi256_si128(shift)), low));
            const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(sc, inv), op), _mm256_mul_ps(_mm256_mul_ps(dc, inv), k));
            out = _mm256_or_si256(out, _mm256_sll_epi32(ClampedToByte(v), _mm256_castsi256_si128(shift)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), out);
    }
    PremultipliedRowScalar(d + 4 * i, s + 4 * i, n - i, opacity, mode, pre);
}

}  // namespace

AlignedRowFn PickPremultipliedRow(Compositing mode, bool pre) {
    if (ActiveCpuLevel() >= CpuLevel::Avx2 && pre && mode == Compositing::SourceOver) return &PremultipliedOverPremulAvx2;
    return &PremultipliedRowScalar;
}

AlignedRowFn PickAlignedRow(Compositing mode, bool pre) {
    if (ActiveCpuLevel() < CpuLevel::Avx2) return &AlignedRowScalar;
    if (pre && mode == Compositing::SourceOver)
        return ActiveCpuLevel() >= CpuLevel::Avx512 ? &AlignedOverPremulAvx512 : &AlignedOverPremulAvx2;
    if (pre) return &AlignedRowScalar;
    return mode == Compositing::SourceOver ? &AlignedStraightAvx2<false> : &AlignedStraightAvx2<true>;
}

}  // namespace raster_detail
