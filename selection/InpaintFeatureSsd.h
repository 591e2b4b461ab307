#pragma once
// The colour-and-gradient part of the patch distance between two feature
// pixels (16 bytes each: image, vertical and horizontal gradients, three
// bytes apiece, then padding and the flag byte), shared by the whole-level
// and the region searches so both measure exactly alike.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Squared differences of the first 9 bytes of two feature pixels; the bytes
// after them are masked off, whatever they hold.
inline int32_t FeatureSsd(const uint8_t* p, const uint8_t* q) {
#if defined(__SSE2__)
    const __m128i keep = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0);
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), keep);
    const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), keep);
    const __m128i z = _mm_setzero_si128();
    const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
    const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
    __m128i s = _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
#else
    int32_t ssd = 0;
    for (int k = 0; k < 9; ++k) {
        const int32_t d = int32_t(p[k]) - q[k];
        ssd += d * d;
    }
    return ssd;
#endif
}
