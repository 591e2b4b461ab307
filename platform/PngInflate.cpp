#include "platform/PngInflate.h"

#include "platform/CpuLevel.h"
#include "platform/LargePages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <immintrin.h>
#include <libdeflate.h>

namespace {

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint32_t Paeth(uint32_t a, uint32_t b, uint32_t c) {
    const int pa = std::abs(int(b) - int(c)), pb = std::abs(int(a) - int(c)), pc = std::abs(int(a) + int(b) - 2 * int(c));
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One row: filtered R, G, B (and A) bytes to B, G, R, A pixels, the row
// above read from the bitmap row already written (zeros above the first
// row). Every byte is read before the pixel it belongs to is written.
template <int kFilter, int kChannels>
void UnfilterRow(const uint8_t* f, const uint32_t* above, uint32_t* out, int width) {
    uint32_t left[4] = {0, 0, 0, 0}, upLeft[4] = {0, 0, 0, 0};
    for (int x = 0; x < width; ++x, f += kChannels) {
        uint32_t up[4] = {0, 0, 0, 0};
        if constexpr (kFilter >= 2) {
            const uint32_t p = above[x];
            up[0] = (p >> 16) & 0xFF, up[1] = (p >> 8) & 0xFF, up[2] = p & 0xFF, up[3] = p >> 24;
        }
        uint32_t v[4] = {0, 0, 0, 0xFF};
        for (int c = 0; c < kChannels; ++c) {
            uint32_t s = f[c];
            if constexpr (kFilter == 1) s += left[c];
            if constexpr (kFilter == 2) s += up[c];
            if constexpr (kFilter == 3) s += (left[c] + up[c]) >> 1;
            if constexpr (kFilter == 4) s += Paeth(left[c], up[c], upLeft[c]);
            v[c] = s & 0xFF;
            left[c] = v[c];
            upLeft[c] = up[c];
        }
        out[x] = v[3] << 24 | v[0] << 16 | v[1] << 8 | v[2];
    }
}

// --- The same rows with AVX2, eight pixels a step ---
//
// The filtered bytes are first made B, G, R, A words (RGB with a zero alpha
// byte), so that the filters work a pixel at a time on four lanes, which
// never carry into one another; RGB rows get their opaque alpha as they are
// stored. Each step reads all of its filtered bytes (exactly its own pixels'
// bytes, never past them) before it writes its pixels, and writes no further
// than its own pixels: a row may be unfiltered forwards in place, its
// pixels written where its filtered bytes were (see UnfilterRows). Sub is
// a running sum over the step; Average and Paeth depend on the pixel just
// made and go a pixel at a time, the pixels above read as a vector.

#define PNG_AVX2 __attribute__((target("avx2")))

PNG_AVX2 inline __m256i PixelMask(int n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// n (1 to 8) filtered pixels as B, G, R, A words, the rest zero.
template <int kChannels>
PNG_AVX2 inline __m256i LoadFiltered(const uint8_t* f, int n) {
    alignas(32) uint8_t local[32];
    if (n < 8) {
        std::memset(local, 0, sizeof local);
        std::memcpy(local, f, size_t(n) * kChannels);
        f = local;
    }
    if constexpr (kChannels == 4) {
        const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5,
                                               4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
        return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(f)), order);
    } else {
        // Pixels 0 to 3 from bytes 0 to 11, pixels 4 to 7 from bytes 12 to
        // 23 (the second load starts at 8): 24 bytes read, no more.
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 8));
        const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 6, 5, 4, -1, 9, 8,
                                               7, -1, 12, 11, 10, -1, 15, 14, 13, -1);
        return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), order);
    }
}

PNG_AVX2 inline __m256i LoadPixels(const uint32_t* p, int n) {
    if (n == 8) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), PixelMask(n));
}

PNG_AVX2 inline void StorePixels(uint32_t* p, __m256i v, int n) {
    if (n == 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    else _mm256_maskstore_epi32(reinterpret_cast<int*>(p), PixelMask(n), v);
}

template <int kFilter, int kChannels>
PNG_AVX2 void UnfilterRowAvx2(const uint8_t* f, const uint32_t* above, uint32_t* out, int width) {
    const int opaqueWord = kChannels == 3 ? int(0xFF000000u) : 0;
    const __m256i opaque = _mm256_set1_epi32(opaqueWord);
    __m256i left = _mm256_setzero_si256();  // Sub: the last pixel made, in every word
    __m128i left1 = _mm_setzero_si128();    // Average: the last pixel made
    __m128i a = _mm_setzero_si128();        // Paeth: the last pixel made and the one
    __m128i c = _mm_setzero_si128();        // above it, a 16-bit lane a channel
    for (int x = 0; x < width; x += 8) {
        const int n = std::min(8, width - x);
        __m256i v = LoadFiltered<kChannels>(f + size_t(x) * kChannels, n);
        if constexpr (kFilter == 0) {
            StorePixels(out + x, _mm256_or_si256(v, opaque), n);
        } else if constexpr (kFilter == 1) {
            v = _mm256_add_epi8(v, _mm256_slli_si256(v, 4));
            v = _mm256_add_epi8(v, _mm256_slli_si256(v, 8));
            const __m256i lowLast = _mm256_shuffle_epi32(v, 0xFF);
            v = _mm256_add_epi8(v, _mm256_permute2x128_si256(lowLast, lowLast, 0x08));
            v = _mm256_add_epi8(v, left);
            left = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7));
            StorePixels(out + x, _mm256_or_si256(v, opaque), n);
        } else if constexpr (kFilter == 2) {
            StorePixels(out + x, _mm256_or_si256(_mm256_add_epi8(v, LoadPixels(above + x, n)), opaque), n);
        } else {
            alignas(32) uint32_t filtered[8], up[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(filtered), v);
            _mm256_store_si256(reinterpret_cast<__m256i*>(up), LoadPixels(above + x, n));
            if constexpr (kFilter == 3) {
                // floor((left + up) / 2) is the rounded-up average less the
                // low bit of left ^ up.
                const __m128i ones = _mm_set1_epi8(1);
                for (int i = 0; i < n; ++i) {
                    const __m128i u = _mm_cvtsi32_si128(int(up[i]));
                    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(left1, u), _mm_and_si128(_mm_xor_si128(left1, u), ones));
                    left1 = _mm_add_epi8(_mm_cvtsi32_si128(int(filtered[i])), mean);
                    out[x + i] = uint32_t(_mm_cvtsi128_si32(left1) | opaqueWord);
                }
            } else {
                const __m128i low = _mm_set1_epi16(0xFF);
                for (int i = 0; i < n; ++i) {
                    const __m128i b = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(int(up[i])));
                    const __m128i d = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(int(filtered[i])));
                    const __m128i bc = _mm_sub_epi16(b, c);
                    const __m128i ac = _mm_sub_epi16(a, c);
                    const __m128i pa = _mm_abs_epi16(bc), pb = _mm_abs_epi16(ac);
                    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(ac, bc));
                    // a when pa <= pb and pa <= pc, else b when pb <= pc, else c.
                    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
                    const __m128i bOrC = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
                    a = _mm_and_si128(_mm_add_epi16(_mm_blendv_epi8(a, bOrC, notA), d), low);
                    c = b;
                    out[x + i] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)) | opaqueWord);
                }
            }
        }
    }
}

using RowUnfilter = void (*)(const uint8_t* f, const uint32_t* above, uint32_t* out, int width);

// The row function for a filter type (null for an unknown one) at the
// active level; the scalar rows are the reference every level matches.
template <int kChannels>
RowUnfilter RowFor(int filter, bool avx2) {
    static constexpr RowUnfilter kScalar[5] = {UnfilterRow<0, kChannels>, UnfilterRow<1, kChannels>,
                                               UnfilterRow<2, kChannels>, UnfilterRow<3, kChannels>,
                                               UnfilterRow<4, kChannels>};
    static constexpr RowUnfilter kAvx2[5] = {UnfilterRowAvx2<0, kChannels>, UnfilterRowAvx2<1, kChannels>,
                                             UnfilterRowAvx2<2, kChannels>, UnfilterRowAvx2<3, kChannels>,
                                             UnfilterRowAvx2<4, kChannels>};
    if (filter < 0 || filter > 4) return nullptr;
    return avx2 ? kAvx2[filter] : kScalar[filter];
}

bool Avx2Rows() { return ActiveCpuLevel() >= CpuLevel::Avx2; }

template <int kChannels>
bool UnfilterRows(const uint8_t* data, Bitmap& bitmap) {
    const int width = bitmap.Width(), height = bitmap.Height();
    const size_t rowBytes = size_t(width) * kChannels + 1;
    const bool avx2 = Avx2Rows();
    const std::unique_ptr<uint32_t[]> zeros(new uint32_t[size_t(width)]());
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + rowBytes * size_t(y);
        const RowUnfilter unfilter = RowFor<kChannels>(row[0], avx2);
        if (!unfilter) return false;
        unfilter(row + 1, y ? bitmap.Row32(y - 1) : zeros.get(), bitmap.Row32(y), width);
    }
    return true;
}

// RGBA rows with their filter bytes do not fit in the bitmap: up to this size
// they are inflated into a buffer of their own for the moment; larger
// pictures stream through libpng without it.
constexpr size_t kMaxSeparateBytes = size_t(160) << 20;

// A working buffer written whole before it is read: a large one is mapped
// in large pages (a few dozen faults rather than one every 4 KiB, and given
// back whole), a small one comes from the heap, neither zeroed by a pass of
// its own.
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { Reset(); }
    // Throws std::bad_alloc when memory is short.
    uint8_t* Allocate(size_t bytes) {
        Reset();
        if (bytes >= kMappedBlockBytes) {
            data_ = static_cast<uint8_t*>(MapLargePages(bytes, mapped_));
            if (!data_) throw std::bad_alloc();
        } else {
            data_ = new uint8_t[bytes];
        }
        return data_;
    }
    void Reset() {
        if (mapped_) UnmapLargePages(data_, mapped_);
        else delete[] data_;
        data_ = nullptr;
        mapped_ = 0;
    }

private:
    uint8_t* data_ = nullptr;
    size_t mapped_ = 0;
};

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
        if (d) libdeflate_free_decompressor(d);
    }
};

}  // namespace

bool DecodePngImageData(const uint8_t* bytes, size_t size, int channels, Bitmap& bitmap, uint8_t* scratch) {
    const int width = bitmap.Width(), height = bitmap.Height();
    if (!bitmap.OwnsPixels() || width <= 0 || height <= 0 || bitmap.Stride() != width * 4) return false;
    if (channels != 3 && channels != 4) return false;

    // The image data chunks, one run of them; what follows the run is not
    // looked at.
    std::vector<std::pair<size_t, size_t>> spans;  // offset, length
    try {
        for (size_t at = 8; size - at >= 12;) {
            const size_t length = Be32(bytes + at);
            if (length > size - at - 12) return false;
            const uint8_t* type = bytes + at + 4;
            if (std::memcmp(type, "IDAT", 4) == 0) spans.emplace_back(at + 8, length);
            else if (!spans.empty()) break;
            else if (std::memcmp(type, "IEND", 4) == 0) return false;
            at += 12 + length;
        }
        if (spans.empty()) return false;

        const size_t filtered = (size_t(width) * size_t(channels) + 1) * size_t(height);
        const size_t storage = size_t(width) * 4 * size_t(height);
        Scratch separate;
        uint8_t* target = nullptr;
        if (channels == 3) {
            target = bitmap.Data() + (storage - filtered);
        } else if (bitmap.Capacity() >= filtered) {
            // RGBA rows and their filter bytes take one byte a row more than
            // the pixels: in a bitmap made with that room they are inflated
            // at its start. Row y's data starts at (4 w + 1) y and its pixels
            // at 4 w y, never later, so each row is written over data
            // already read, and the row above is whole.
            target = bitmap.Data();
        } else {
            if (filtered > kMaxSeparateBytes) return false;
            target = separate.Allocate(filtered);
        }

        Decompressor z;
        if (!z.d) return false;
        // Several chunks are joined into one stream (written once, not zeroed first).
        Scratch joined;
        const uint8_t* in = bytes + spans[0].first;
        size_t inSize = spans[0].second;
        // Joined in place: each chunk's data moves down over the 12 bytes of
        // framing before it (the CRC before and the next length and type),
        // which are kept to put the file back. Image data chunks follow one
        // another, so the framing is all that lies between them.
        std::vector<uint8_t> framing;
        auto unjoin = [&] {
            size_t end = spans[0].first + inSize;
            for (size_t i = spans.size() - 1; i >= 1; --i) {
                end -= spans[i].second;
                std::memmove(scratch + spans[i].first, scratch + end, spans[i].second);
                std::memcpy(scratch + spans[i].first - 12, framing.data() + (i - 1) * 12, 12);
            }
        };
        bool together = spans.size() > 1 && scratch == bytes;
        for (size_t i = 1; together && i < spans.size(); ++i)
            together = spans[i].first == spans[i - 1].first + spans[i - 1].second + 12;
        if (together) {
            framing.resize((spans.size() - 1) * 12);
            size_t at = spans[0].first + spans[0].second;
            for (size_t i = 1; i < spans.size(); ++i) {
                std::memcpy(framing.data() + (i - 1) * 12, scratch + spans[i].first - 12, 12);
                std::memmove(scratch + at, scratch + spans[i].first, spans[i].second);
                at += spans[i].second;
            }
            inSize = at - spans[0].first;
        } else if (spans.size() > 1) {
            size_t total = 0;
            for (const auto& s : spans) total += s.second;
            uint8_t* to = joined.Allocate(total);
            size_t o = 0;
            for (const auto& s : spans) {
                std::memcpy(to + o, bytes + s.first, s.second);
                o += s.second;
            }
            in = to;
            inSize = total;
        }
        // Exactly the rows, no more and no fewer, with the stream's checksum.
        size_t used = 0;
        bool ok =
            libdeflate_zlib_decompress_ex(z.d, in, inSize, target, filtered, &used, nullptr) == LIBDEFLATE_SUCCESS;
        joined.Reset();
        // RGB rows lie in the tail of the bitmap's own storage: row y's
        // pixels end at 4 w (y + 1) and row y + 1's data starts at
        // storage - filtered + (3 w + 1)(y + 1), which is never less, so
        // each row is written after its own data was read and before the
        // next's.
        try {
            ok = ok && (channels == 3 ? UnfilterRows<3>(target, bitmap) : UnfilterRows<4>(target, bitmap));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        // Handed back: the general decoder reads the file as it was.
        if (!ok && !framing.empty()) unjoin();
        return ok;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool UnfilterPngRow(const uint8_t* row, int channels, const uint32_t* above, uint32_t* out, int width) {
    if (width <= 0 || (channels != 3 && channels != 4)) return false;
    const bool avx2 = Avx2Rows();
    const RowUnfilter unfilter = channels == 3 ? RowFor<3>(row[0], avx2) : RowFor<4>(row[0], avx2);
    if (!unfilter) return false;
    const std::vector<uint32_t> zeros(above ? 0 : size_t(width));
    unfilter(row + 1, above ? above : zeros.data(), out, width);
    return true;
}
