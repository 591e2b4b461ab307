// The BMP reader, the program's own: core, info, bit-field, V4 and V5
// headers, palettes, RLE and bit-field pixels.
#include "platform/CodecShared.h"

#include "platform/WorkParallel.h"

#include <algorithm>
#include <cstring>

using namespace codec_detail;

namespace {

// Pixels whose fourth byte is unused (32-bit BMP) made opaque.
inline void OpaqueCopy(const uint8_t* src, uint32_t* dst, int count) {
    for (int x = 0; x < count; ++x) {
        uint32_t p;
        std::memcpy(&p, src + size_t(x) * 4, 4);
        dst[x] = p | 0xFF000000u;
    }
}

// One channel of a bit-field pixel: where its mask starts and how many bits
// it has, scaled to 8 bits. Channels narrower than 8 bits are widened by a
// table made once per file; a mask with gaps can give values past the table,
// which take the same formula directly.
struct Channel {
    uint32_t mask = 0;
    int shift = 0, bits = 0;
    uint8_t widened[256] = {};
    explicit Channel(uint32_t m = 0) : mask(m) {
        if (!m) return;
        while (!(m & 1)) {
            m >>= 1;
            ++shift;
        }
        while (m & 1) {
            m >>= 1;
            ++bits;
        }
        if (bits < 8)
            for (uint32_t v = 0; v < 256; ++v) widened[v] = Widen(v);
    }
    uint8_t Widen(uint32_t v) const { return uint8_t((v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1)); }
    uint8_t Get(uint32_t px) const {
        const uint32_t v = (px & mask) >> shift;
        if (bits >= 8) return uint8_t(v >> (bits - 8));
        return v < 256 ? widened[v] : Widen(v);  // a channel without bits reads 0
    }
};

// Palette indices of kBits bits, packed from the high bits of each byte.
template <int kBits>
void PaletteRow(const uint8_t* src, uint32_t* dst, int width, const uint32_t* colours) {
    constexpr int kPerByte = 8 / kBits;
    constexpr uint32_t kMask = (1u << kBits) - 1;
    for (int x = 0; x < width; ++x)
        dst[x] = colours[(src[x / kPerByte] >> (8 - kBits * (x % kPerByte + 1))) & kMask];
}

struct BmpHeader {
    int64_t width = 0, height = 0;
    bool topDown = false;
    uint32_t bits = 0, compression = 0;
    uint64_t pixelOffset = 0;
    uint64_t paletteOffset = 0;
    uint32_t paletteEntries = 0, paletteEntrySize = 4;
    uint32_t masks[4] = {0, 0, 0, 0};
};

// Everything the header reader looks at (file and info headers, masks and
// the largest palette) lies within the file's first this many bytes.
constexpr size_t kBmpHeadBytes = 2048;

// p: the file's first `head` bytes, all of them when the file is shorter
// than kBmpHeadBytes; n: the file's size.
DecodeError ReadBmpHeader(const uint8_t* p, size_t head, size_t n, BmpHeader& h) {
    if (head < 18) return DecodeError::kDamaged;
    const uint32_t headerSize = Le32(p + 14);
    if (Os2BmpHeader(headerSize)) return DecodeError::kBmpOs2;
    if (!KnownBmpHeader(headerSize)) return DecodeError::kNotAnImage;
    if (head < 14 + uint64_t(headerSize)) return DecodeError::kDamaged;
    h.pixelOffset = Le32(p + 10);
    const uint8_t* ih = p + 14;
    uint64_t afterHeader = 14 + uint64_t(headerSize);
    if (headerSize == 12) {
        h.width = Le16(ih + 4);
        h.height = Le16(ih + 6);
        h.bits = Le16(ih + 10);
        h.paletteEntrySize = 3;
    } else {
        h.width = int32_t(Le32(ih + 4));
        const int32_t rawHeight = int32_t(Le32(ih + 8));
        if (rawHeight == INT32_MIN) return DecodeError::kDamaged;
        h.topDown = rawHeight < 0;
        h.height = rawHeight < 0 ? -int64_t(rawHeight) : rawHeight;
        h.bits = Le16(ih + 14);
        h.compression = Le32(ih + 16);
        h.paletteEntries = Le32(ih + 32);
        if (h.compression == 3 || h.compression == 6) {
            const uint32_t count = h.compression == 6 ? 4 : 3;
            if (headerSize == 40) {
                // The masks follow the header.
                if (head < afterHeader + 4 * count) return DecodeError::kDamaged;
                for (uint32_t i = 0; i < count; ++i) h.masks[i] = Le32(p + afterHeader + 4 * i);
                afterHeader += 4 * count;
            } else {
                for (uint32_t i = 0; i < 4 && 40 + 4 * i + 4 <= headerSize; ++i) h.masks[i] = Le32(ih + 40 + 4 * i);
            }
        }
    }
    if (h.width <= 0 || h.height <= 0) return DecodeError::kDamaged;
    const uint32_t c = h.compression, b = h.bits;
    const bool supported = (c == 0 && (b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32)) ||
                           (c == 1 && b == 8) || (c == 2 && b == 4) ||
                           ((c == 3 || c == 6) && (b == 16 || b == 32));
    if (!supported) {
        // Valid kinds this reader does not decode are named; other
        // combinations of depth and compression are no valid file.
        if (c == 4 || c == 5) return DecodeError::kBmpEmbedded;
        if ((c == 0 && (b == 2 || b == 64)) || (c == 3 && b == 64)) return DecodeError::kBmpDepth;
        return DecodeError::kDamaged;
    }
    if (h.bits > 8) {
        h.paletteEntries = 0;  // a colour table of a true-colour file is not used
    } else {
        const uint32_t most = 1u << h.bits;
        if (h.paletteEntries == 0 || h.paletteEntries > most) h.paletteEntries = most;
        h.paletteOffset = afterHeader;
        // A palette cut short keeps the entries that are there; missing ones are black.
        if (h.paletteOffset >= head) h.paletteEntries = 0;
        else h.paletteEntries = uint32_t(std::min<uint64_t>(h.paletteEntries, (head - h.paletteOffset) / h.paletteEntrySize));
    }
    if (h.pixelOffset >= n) return DecodeError::kDamaged;
    return DecodeError::kNone;
}

struct BmpPalette {
    uint32_t colours[256];
    explicit BmpPalette(const uint8_t* p, const BmpHeader& h) {
        for (uint32_t i = 0; i < 256; ++i) colours[i] = 0xFF000000u;
        for (uint32_t i = 0; i < h.paletteEntries; ++i) {
            const uint8_t* e = p + h.paletteOffset + size_t(i) * h.paletteEntrySize;
            colours[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
        }
    }
};

// Run-length coded 8- or 4-bit data. Pixels the codes skip (by a delta, an
// early end of line or of the bitmap) take palette entry 0. Data that ends
// before the end-of-bitmap code is damaged.
bool DecodeBmpRle(ByteInput& in, const BmpHeader& h, const BmpPalette& pal, Bitmap& out) {
    const int w = int(h.width), height = int(h.height);
    out.Clear(pal.colours[0]);
    auto put = [&](int x, int y, uint32_t index) {
        if (x < w && y < height) out.Row32(h.topDown ? y : height - 1 - y)[x] = pal.colours[index & 0xFF];
    };
    const bool four = h.compression == 2;
    size_t i = size_t(h.pixelOffset);
    int x = 0, y = 0;
    while (true) {
        const uint8_t* code = in.At(i, 2);
        if (!code) return false;
        const uint8_t count = code[0], value = code[1];
        i += 2;
        if (count > 0) {
            for (int k = 0; k < count; ++k, ++x)
                put(x, y, four ? ((k & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            if (++y >= height) return true;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta
            const uint8_t* delta = in.At(i, 2);
            if (!delta) return false;
            x += delta[0];
            y += delta[1];
            i += 2;
            if (y >= height) return true;
        } else {  // a literal run of value pixels, padded to a whole word
            const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
            const size_t padded = (bytes + 1) & ~size_t(1);
            const uint8_t* run = in.At(i, padded);
            if (!run) return false;
            for (int k = 0; k < value; ++k, ++x) {
                const uint8_t b = run[four ? size_t(k) / 2 : size_t(k)];
                put(x, y, four ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
            }
            i += padded;
        }
        if (x > 0xFFFF) x = 0xFFFF;  // a long run past the edge writes nothing more
    }
}
}  // namespace

void codec_detail::DecodeBmp(ByteInput& in, int64_t maxPixels, bool headerOnly, Outcome& out, int& width, int& height) {
    const size_t n = in.Size();
    const size_t head = std::min(n, kBmpHeadBytes);
    const uint8_t* p = in.At(0, head);
    if (!p) {
        out.error = in.FailureReason();
        return;
    }
    BmpHeader h;
    if (DecodeError e = ReadBmpHeader(p, head, n, h); e != DecodeError::kNone) {
        out.error = e;
        return;
    }
    if (!BitmapSizeAllowed(h.width, h.height) || h.width * h.height > maxPixels) {
        out.error = DecodeError::kTooLarge;
        return;
    }
    width = int(h.width);
    height = int(h.height);
    if (headerOnly) return;
    const BmpPalette pal(p, h);
    const bool rle = h.compression == 1 || h.compression == 2;
    const uint64_t stride = (uint64_t(h.width) * h.bits + 31) / 32 * 4;
    // Uncompressed pixels must all be there before anything is allocated.
    if (!rle && stride * uint64_t(h.height) > n - h.pixelOffset) {
        out.error = DecodeError::kDamaged;
        return;
    }
    BitmapPtr bmp = Bitmap::Create(width, height);
    if (!bmp) {
        out.error = DecodeError::kOutOfMemory;
        return;
    }
    if (rle) {
        if (!DecodeBmpRle(in, h, pal, *bmp)) {
            out.error = in.FailureReason();
            return;
        }
        out.bitmap = std::move(bmp);
        return;
    }
    uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
    if (h.compression == 0 && h.bits == 16) {  // 5-5-5
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
        masks[3] = 0;
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    const RowFn widen = ThreeToBgra<false>();
    // Rows in the order they are stored, all at once from memory, or as many
    // as a piece holds (at least one) from a source.
    const int batch = in.Streaming() ? int(std::clamp<uint64_t>(in.Piece() / stride, 1, uint64_t(height))) : height;
    for (int first = 0; first < height; first += batch) {
        const int count = std::min(batch, height - first);
        const uint8_t* rows = in.At(size_t(h.pixelOffset + stride * uint64_t(first)), size_t(stride * uint64_t(count)));
        if (!rows) {
            out.error = in.FailureReason();
            return;
        }
    ParallelFor(first, first + count, Split::Static(int64_t(width) * count >= (int64_t(1) << 18)), [&, width](int r) {
        const int y = h.topDown ? r : height - 1 - r;
        const uint8_t* src = rows + stride * uint64_t(r - first);
        uint32_t* dst = bmp->Row32(y);
        if (h.bits == 1) {
            PaletteRow<1>(src, dst, width, pal.colours);
        } else if (h.bits == 4) {
            PaletteRow<4>(src, dst, width, pal.colours);
        } else if (h.bits == 8) {
            PaletteRow<8>(src, dst, width, pal.colours);
        } else if (h.bits == 24) {
            widen(src, bmp->Row(y), width);
        } else if (h.bits == 32 && h.compression == 0) {  // the fourth byte is unused: opaque
            OpaqueCopy(src, dst, width);
        } else {
            for (int x = 0; x < width; ++x) {
                const uint32_t px = h.bits == 16 ? Le16(src + size_t(x) * 2) : Le32(src + size_t(x) * 4);
                const uint32_t a = alpha.bits ? alpha.Get(px) : 0xFF;
                dst[x] = (a << 24) | (uint32_t(red.Get(px)) << 16) | (uint32_t(green.Get(px)) << 8) | blue.Get(px);
            }
        }
    });
    }
    out.bitmap = std::move(bmp);
}
