#include "platform/PngInflate.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

template <int kChannels>
bool UnfilterRows(const uint8_t* data, Bitmap& bitmap) {
    const int width = bitmap.Width(), height = bitmap.Height();
    const size_t rowBytes = size_t(width) * kChannels + 1;
    const std::unique_ptr<uint32_t[]> zeros(new uint32_t[size_t(width)]());
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + rowBytes * size_t(y);
        const uint32_t* above = y ? bitmap.Row32(y - 1) : zeros.get();
        uint32_t* out = bitmap.Row32(y);
        switch (row[0]) {
        case 0: UnfilterRow<0, kChannels>(row + 1, above, out, width); break;
        case 1: UnfilterRow<1, kChannels>(row + 1, above, out, width); break;
        case 2: UnfilterRow<2, kChannels>(row + 1, above, out, width); break;
        case 3: UnfilterRow<3, kChannels>(row + 1, above, out, width); break;
        case 4: UnfilterRow<4, kChannels>(row + 1, above, out, width); break;
        default: return false;
        }
    }
    return true;
}

// RGBA rows with their filter bytes do not fit in the bitmap: up to this size
// they are inflated into a buffer of their own for the moment; larger
// pictures stream through libpng without it.
constexpr size_t kMaxSeparateBytes = size_t(160) << 20;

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
        std::unique_ptr<uint8_t[]> separate;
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
            separate.reset(new uint8_t[filtered]);
            target = separate.get();
        }

        Decompressor z;
        if (!z.d) return false;
        // Several chunks are joined into one stream (written once, not zeroed first).
        std::unique_ptr<uint8_t[]> joined;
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
            joined.reset(new uint8_t[total]);
            size_t o = 0;
            for (const auto& s : spans) {
                std::memcpy(joined.get() + o, bytes + s.first, s.second);
                o += s.second;
            }
            in = joined.get();
            inSize = total;
        }
        // Exactly the rows, no more and no fewer, with the stream's checksum.
        size_t used = 0;
        bool ok =
            libdeflate_zlib_decompress_ex(z.d, in, inSize, target, filtered, &used, nullptr) == LIBDEFLATE_SUCCESS;
        joined.reset();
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
