/*
 * Shrinks four-byte B, G, R, A pictures and one-byte planes by a whole factor, each output pixel
 * the rounded mean of one factor-by-factor block. ReduceBitmap picks the AVX2 or the scalar run
 * adder and hands it to ReduceWith, which spreads output rows over ParallelFor and turns each
 * block's sums into a pixel. ReducePlane repeats that loop for one byte per pixel, without alpha
 * weighting. Output sides round up, so the last column and row of blocks may hold fewer input
 * pixels.
 */
#include "platform/Reduce.h"
#include "platform/CpuLevel.h"
#include "platform/WorkParallel.h"

#include <immintrin.h>

#include <algorithm>

int ReduceFactorFor(int width, int height, int minSide) {
    const int longer = std::max(width, height);
    // For 1000 by 600 with minSide 256, longer is 1000 and the factor is 1000 / 256 = 3, leaving a
    // longer side of 334. A minSide below 1 gives 1.
    if (minSide < 1 || longer <= minSide) return 1;
    return std::max(1, longer / minSide);
}

namespace {

// The sums of one block: B, G and R each weighted by alpha, and alpha.
struct BlockSums {
    uint64_t b = 0, g = 0, r = 0, a = 0;
};

void AddRunScalar(const uint8_t* p, int n, BlockSums& s) {
    for (int x = 0; x < n; ++x, p += 4) {
        const uint32_t a = p[3];
        s.b += uint64_t(p[0]) * a;
        s.g += uint64_t(p[1]) * a;
        s.r += uint64_t(p[2]) * a;
        s.a += a;
    }
}

// Eight pixels a step, each channel widened to 16 bits and multiplied by
// its alpha (at most 255 * 255, which 16 bits hold), the products summed
// in 32 bits for the run (a run is at most kLongestVectorRun pixels, so
// the sums cannot overflow) and then into the block's 64-bit sums: the
// same integers as the scalar form.
constexpr int kLongestVectorRun = 1 << 16;
__attribute__((target("avx2"))) void AddRunAvx2(const uint8_t* p, int n, BlockSums& s) {
    // Each pixel's four 16-bit lanes B, G, R, A times A, A, A, 1.
    const __m256i alphaOf = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, -1, -1, 14, 15, 14, 15, 14, 15, -1, -1,  //
                                             6, 7, 6, 7, 6, 7, -1, -1, 14, 15, 14, 15, 14, 15, -1, -1);
    const __m256i one = _mm256_setr_epi16(0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1);
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= n; x += 8, p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v));
        const __m256i hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1));
        // The shuffle copies each pixel's alpha into its B, G and R lanes and zeroes its alpha
        // lane, which the OR turns into 1, so the alpha lane keeps alpha itself. Products are
        // below 65536, so the low 16 bits that mullo keeps are exact.
        const __m256i plo = _mm256_mullo_epi16(lo, _mm256_or_si256(_mm256_shuffle_epi8(lo, alphaOf), one));
        const __m256i phi = _mm256_mullo_epi16(hi, _mm256_or_si256(_mm256_shuffle_epi8(hi, alphaOf), one));
        // The widening is unsigned because products above 32767 would turn negative as signed
        // 16-bit values. Each accumulator holds two pixels' four lanes: acc0 takes pixels 0 and 1
        // of each four, acc1 takes pixels 2 and 3.
        acc0 = _mm256_add_epi32(acc0, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(plo)));
        acc1 = _mm256_add_epi32(acc1, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(plo, 1)));
        acc0 = _mm256_add_epi32(acc0, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(phi)));
        acc1 = _mm256_add_epi32(acc1, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(phi, 1)));
    }
    // Lanes B, G, R, A of two pixels in each: four sums of every pixel read.
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi32(acc0, acc1));
    s.b += uint64_t(lanes[0]) + lanes[4];
    s.g += uint64_t(lanes[1]) + lanes[5];
    s.r += uint64_t(lanes[2]) + lanes[6];
    s.a += uint64_t(lanes[3]) + lanes[7];
    // p already points past the last whole group of eight, so the scalar form adds the zero to
    // seven pixels left.
    AddRunScalar(p, n - x, s);
}

using AddRunFn = void (*)(const uint8_t* p, int n, BlockSums& s);

BitmapPtr ReduceWith(AddRunFn addRun, const uint8_t* pixels, int width, int height, int64_t stride, int factor) {
    if (!pixels || width < 1 || height < 1) return nullptr;
    factor = std::max(1, factor);
    const int ow = (width + factor - 1) / factor, oh = (height + factor - 1) / factor;
    BitmapPtr out = Bitmap::Create(ow, oh);
    if (!out) return nullptr;
    ParallelFor(0, oh, Split::Dynamic(4, int64_t(width) * height > 262144), [&, ow](int oy) {
        const int y0 = oy * factor, y1 = std::min(height, y0 + factor);
        uint32_t* dst = out->Row32(oy);
        for (int ox = 0; ox < ow; ++ox) {
            const int x0 = ox * factor, x1 = std::min(width, x0 + factor);
            BlockSums s;
            // stride is in bytes and is 64-bit, so y * stride is computed in 64 bits.
            for (int y = y0; y < y1; ++y) addRun(pixels + y * stride + int64_t(x0) * 4, x1 - x0, s);
            const uint64_t n = uint64_t(x1 - x0) * uint64_t(y1 - y0);
            // A block with no alpha at all has no colour to average, and dividing by s.a would
            // fail, so it becomes zero.
            if (s.a == 0) {
                dst[ox] = 0;
                continue;
            }
            // Adding half the divisor rounds to nearest. For a 2 by 2 block with one pixel B 200,
            // A 255 and three clear pixels: s.b is 51000 and s.a is 255, so b is 200, and a is
            // (255 + 2) / 4 = 64.
            const uint32_t b = uint32_t((s.b + s.a / 2) / s.a), g = uint32_t((s.g + s.a / 2) / s.a),
                           r = uint32_t((s.r + s.a / 2) / s.a), a = uint32_t((s.a + n / 2) / n);
            // B sits in the lowest byte, so in little-endian memory the bytes read B, G, R, A like
            // the input.
            dst[ox] = a << 24 | r << 16 | g << 8 | b;
        }
    });
    return out;
}

}  // namespace

BitmapPtr ReduceBitmap(const uint8_t* pixels, int width, int height, int64_t stride, int factor) {
    // A run is x1 - x0, which is at most factor, so larger factors use the scalar form to keep the
    // vector's 32-bit sums from overflowing.
    const bool vector = ActiveCpuLevel() >= CpuLevel::Avx2 && factor <= kLongestVectorRun;
    return ReduceWith(vector ? &AddRunAvx2 : &AddRunScalar, pixels, width, height, stride, factor);
}

BitmapPtr ReduceBitmapReference(const uint8_t* pixels, int width, int height, int64_t stride, int factor) {
    return ReduceWith(&AddRunScalar, pixels, width, height, stride, factor);
}

BitmapPtr ReduceBitmap(const Bitmap& source, int factor) {
    return ReduceBitmap(source.Data(), source.Width(), source.Height(), source.Stride(), factor);
}

bool ReducePlane(const uint8_t* plane, int width, int height, int64_t stride, int factor, std::vector<uint8_t>& out,
                 int& outWidth, int& outHeight) {
    if (!plane || width < 1 || height < 1) return false;
    factor = std::max(1, factor);
    outWidth = (width + factor - 1) / factor;
    outHeight = (height + factor - 1) / factor;
    // The sizes are set and out is resized and zeroed before any block is written; on a false
    // return out and the sizes are left as they were.
    out.assign(size_t(outWidth) * size_t(outHeight), 0);
    const int ow = outWidth, oh = outHeight;
    ParallelFor(0, oh, Split::Dynamic(4, int64_t(width) * height > 262144), [&, ow](int oy) {
        const int y0 = oy * factor, y1 = std::min(height, y0 + factor);
        for (int ox = 0; ox < ow; ++ox) {
            const int x0 = ox * factor, x1 = std::min(width, x0 + factor);
            uint64_t s = 0;
            for (int y = y0; y < y1; ++y) {
                const uint8_t* p = plane + y * stride;
                for (int x = x0; x < x1; ++x) s += p[x];
            }
            const uint64_t n = uint64_t(x1 - x0) * uint64_t(y1 - y0);
            // n is never zero, because every block holds at least one row and one column.
            out[size_t(oy) * size_t(ow) + size_t(ox)] = uint8_t((s + n / 2) / n);
        }
    });
    return true;
}
