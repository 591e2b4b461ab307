#pragma once
// What the image readers (CodecPng.cpp, CodecJpeg.cpp, CodecBmp.cpp) share
// with the dispatch in Codecs.cpp: the bytes as a reader asks for them, the
// outcome it gives, the little-endian fields of the headers, and the row
// conversion to B, G, R, A. Inside the platform layer only.
#include "platform/Archive.h"
#include "platform/Bitmap.h"
#include "platform/CpuLevel.h"
#include "platform/DecodeError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <immintrin.h>

namespace codec_detail {

inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The BMP info header sizes this reader knows (core, info, the two
// bit-field extensions, V4 and V5). OS/2 2.x headers (16 to 64 bytes) give
// their compression codes other meanings: they are recognised, to be refused
// as a kind that is not supported.
inline bool KnownBmpHeader(uint32_t size) {
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}
inline bool Os2BmpHeader(uint32_t size) { return size == 16 || size == 64; }

struct Outcome {
    BitmapPtr bitmap;
    DecodeError error = DecodeError::kNone;
};

inline Outcome Failed(DecodeError e) {
    Outcome o;
    o.error = e;
    return o;
}

// The file's bytes as a decoder asks for them: all in memory, or read from a
// source into a window a piece at a time, so that decoding bytes left in a
// file never holds a copy of them. Every request is checked against the
// size before a byte is read.
class ByteInput {
public:
    ByteInput(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    ByteInput(ArchiveSource& source, uint64_t offset, size_t size, size_t piece)
        : source_(&source), offset_(offset), size_(size), piece_(std::max<size_t>(piece, 1)) {}

    size_t Size() const { return size_; }
    bool Streaming() const { return source_ != nullptr; }
    // The most read from the source at once (a request for more reads what it asks).
    size_t Piece() const { return piece_; }
    // Whether a request failed for memory rather than for the bytes.
    bool OutOfMemory() const { return outOfMemory_; }
    DecodeError FailureReason() const { return outOfMemory_ ? DecodeError::kOutOfMemory : DecodeError::kDamaged; }

    // count bytes at `at`, good until the next request; null when they pass
    // the end or cannot be read. Never throws.
    const uint8_t* At(size_t at, size_t count) {
        if (at > size_ || count > size_ - at) return nullptr;
        if (!source_) return bytes_ + at;
        if (held_ && at >= start_ && at - start_ <= held_ && count <= held_ - (at - start_))
            return window_.data() + (at - start_);
        // The window starts at the request and holds a piece, or the request
        // when it is larger.
        const size_t n = std::max(count, std::min(piece_, size_ - at));
        held_ = 0;
        try {
            if (window_.size() < n) window_.resize(n);
        } catch (const std::bad_alloc&) {
            outOfMemory_ = true;
            return nullptr;
        }
        if (!source_->ReadAt(offset_ + at, window_.data(), n)) return nullptr;
        start_ = at;
        held_ = n;
        return window_.data();
    }

    // Another input over the same bytes, reading pieces of `piece`.
    ByteInput Again(size_t piece) const {
        return source_ ? ByteInput(*source_, offset_, size_, piece) : ByteInput(bytes_, size_);
    }

    // Copies count bytes at `at` to out; false when they pass the end or
    // cannot be read. A request of a piece or more goes straight to out.
    bool Copy(size_t at, void* out, size_t count) {
        if (count == 0) return at <= size_;
        if (source_ && count >= piece_) {
            if (at > size_ || count > size_ - at) return false;
            return source_->ReadAt(offset_ + at, out, count);
        }
        const uint8_t* p = At(at, count);
        if (!p) return false;
        std::memcpy(out, p, count);
        return true;
    }

private:
    const uint8_t* bytes_ = nullptr;
    ArchiveSource* source_ = nullptr;
    uint64_t offset_ = 0;
    size_t size_ = 0;
    size_t piece_ = 0;
    std::vector<uint8_t> window_;
    size_t start_ = 0, held_ = 0;
    bool outOfMemory_ = false;
};

// --- Row conversion to B, G, R, A ---

// Three-byte pixels to four-byte ones with opaque alpha, in the order B, G, R
// when kSwap is false (BMP) or R, G, B when it is true (PNG). Each pixel is
// read before it is written, so dst may lie `count` or more bytes before src
// in the same buffer (the packed row read into the tail of its own bitmap row
// and widened forwards): the writes then never reach bytes still to be read.
template <bool kSwap>
void ThreeToBgraScalar(const uint8_t* src, uint8_t* dst, int count) {
    for (int x = 0; x < count; ++x, src += 3, dst += 4) {
        const uint32_t c0 = src[0], c1 = src[1], c2 = src[2];
        const uint32_t px = 0xFF000000u | (kSwap ? c0 << 16 | c1 << 8 | c2 : c2 << 16 | c1 << 8 | c0);
        std::memcpy(dst, &px, 4);
    }
}

// Eight pixels a step from two 12-byte groups, one per 128-bit lane. A step
// reads 28 bytes (4 past its own 24) and writes 32: stopping 10 pixels short
// of the end keeps the reads inside the row, and with dst `count` or more
// bytes before src the writes stay behind the next step's reads.
template <bool kSwap>
__attribute__((target("avx2"))) void ThreeToBgraAvx2(const uint8_t* src, uint8_t* dst, int count) {
    const __m256i order = kSwap ? _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4,
                                                   3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                                : _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                                   5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
    int x = 0;
    for (; x + 10 <= count; x += 8) {
        const uint8_t* s = src + size_t(x) * 3;
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + size_t(x) * 4),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, order), opaque));
    }
    ThreeToBgraScalar<kSwap>(src + size_t(x) * 3, dst + size_t(x) * 4, count - x);
}

using RowFn = void (*)(const uint8_t* src, uint8_t* dst, int count);

template <bool kSwap>
RowFn ThreeToBgra() {
    return ActiveCpuLevel() >= CpuLevel::Avx2 ? ThreeToBgraAvx2<kSwap> : ThreeToBgraScalar<kSwap>;
}

// More scans than any encoder writes: a file with thousands of tiny scans would
// otherwise make the decoder sweep the whole picture once per scan.
constexpr int kMaxJpegScans = 500;

// The readers, each filling out (and the picture's size) from the bytes of
// a file of its format. bytes: the first bytes of the file in memory (all of
// them unless it is read from a source); scratch: the same bytes made
// writable, or null.
void DecodePng(ByteInput& in, const uint8_t* bytes, int64_t maxPixels, bool headerOnly, uint8_t* scratch,
               Outcome& out, int& width, int& height);
void DecodeJpeg(ByteInput& in, int64_t maxPixels, bool headerOnly, Outcome& out, int& width, int& height);
void DecodeBmp(ByteInput& in, int64_t maxPixels, bool headerOnly, Outcome& out, int& width, int& height);

}  // namespace codec_detail
