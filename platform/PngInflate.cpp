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

// One row: filtered R, G, B bytes to B, G, R, A pixels, the row above read
// from the bitmap row already written (zeros above the first row).
template <int kFilter>
void UnfilterRow(const uint8_t* f, const uint32_t* above, uint32_t* out, int width) {
    uint32_t lr = 0, lg = 0, lb = 0;  // the pixel to the left
    uint32_t cr = 0, cg = 0, cb = 0;  // the pixel above that
    for (int x = 0; x < width; ++x, f += 3) {
        uint32_t ur = 0, ug = 0, ub = 0;
        if constexpr (kFilter >= 2) {
            const uint32_t p = above[x];
            ur = (p >> 16) & 0xFF, ug = (p >> 8) & 0xFF, ub = p & 0xFF;
        }
        uint32_t r = f[0], g = f[1], b = f[2];
        if constexpr (kFilter == 1) r += lr, g += lg, b += lb;
        if constexpr (kFilter == 2) r += ur, g += ug, b += ub;
        if constexpr (kFilter == 3) r += (lr + ur) >> 1, g += (lg + ug) >> 1, b += (lb + ub) >> 1;
        if constexpr (kFilter == 4) r += Paeth(lr, ur, cr), g += Paeth(lg, ug, cg), b += Paeth(lb, ub, cb);
        r &= 0xFF, g &= 0xFF, b &= 0xFF;
        out[x] = 0xFF000000u | r << 16 | g << 8 | b;
        lr = r, lg = g, lb = b;
        cr = ur, cg = ug, cb = ub;
    }
}

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
        if (d) libdeflate_free_decompressor(d);
    }
};

}  // namespace

bool DecodePngRgbImageData(const uint8_t* bytes, size_t size, Bitmap& bitmap) {
    const int width = bitmap.Width(), height = bitmap.Height();
    if (!bitmap.OwnsPixels() || width <= 0 || height <= 0 || bitmap.Stride() != width * 4) return false;

    // The image data chunks, one run of them; after them only ancillary
    // chunks until the end chunk (anything else is left to libpng to judge).
    std::vector<std::pair<size_t, size_t>> spans;  // offset, length
    bool runEnded = false;
    size_t at = 8;
    try {
        for (;;) {
            if (size - at < 12) return false;
            const size_t length = Be32(bytes + at);
            if (length > size - at - 12) return false;
            const uint8_t* type = bytes + at + 4;
            if (std::memcmp(type, "IEND", 4) == 0) break;
            if (std::memcmp(type, "IDAT", 4) == 0) {
                if (runEnded) return false;
                spans.emplace_back(at + 8, length);
            } else if (!spans.empty()) {
                runEnded = true;
                if (!(type[0] & 0x20)) return false;  // critical
            }
            at += 12 + length;
        }
        if (spans.empty()) return false;

        const size_t rowBytes = size_t(width) * 3 + 1;
        const size_t filtered = rowBytes * size_t(height);
        const size_t storage = size_t(width) * 4 * size_t(height);
        uint8_t* tail = bitmap.Data() + (storage - filtered);

        std::vector<uint8_t> joined;
        const uint8_t* in = bytes + spans[0].first;
        size_t inSize = spans[0].second;
        if (spans.size() > 1) {
            size_t total = 0;
            for (const auto& s : spans) total += s.second;
            joined.resize(total);
            size_t o = 0;
            for (const auto& s : spans) {
                std::memcpy(joined.data() + o, bytes + s.first, s.second);
                o += s.second;
            }
            in = joined.data();
            inSize = total;
        }
        Decompressor z;
        if (!z.d) return false;
        // Exactly the rows, no more and no fewer, with the stream's checksum.
        size_t used = 0;
        if (libdeflate_zlib_decompress_ex(z.d, in, inSize, tail, filtered, &used, nullptr) != LIBDEFLATE_SUCCESS)
            return false;
        joined = {};

        // Row y's pixels end at 4 w (y + 1); row y + 1's data starts at
        // storage - filtered + (3 w + 1)(y + 1), which is never less: each row
        // is written after its own data was read and before the next's.
        const std::unique_ptr<uint32_t[]> zeros(new uint32_t[size_t(width)]());
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = tail + rowBytes * size_t(y);
            const uint32_t* above = y ? bitmap.Row32(y - 1) : zeros.get();
            uint32_t* out = bitmap.Row32(y);
            switch (row[0]) {
            case 0: UnfilterRow<0>(row + 1, above, out, width); break;
            case 1: UnfilterRow<1>(row + 1, above, out, width); break;
            case 2: UnfilterRow<2>(row + 1, above, out, width); break;
            case 3: UnfilterRow<3>(row + 1, above, out, width); break;
            case 4: UnfilterRow<4>(row + 1, above, out, width); break;
            default: return false;
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
