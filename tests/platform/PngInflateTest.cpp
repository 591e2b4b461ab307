// The faster path through plain 8-bit RGB and RGBA PNGs (platform/
// PngInflate): every filter type, image data in one chunk or many, and files
// it must hand back to libpng so that what is refused stays refused.
#include "platform/Codecs.h"
#include "platform/CpuLevel.h"
#include "platform/PngInflate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

namespace {

struct Rgb {
    int w = 0, h = 0, channels = 3;
    std::vector<uint8_t> px;  // R, G, B (, A)
};

Rgb Picture(int w, int h, uint32_t seed, int channels = 3) {
    Rgb p{w, h, channels, std::vector<uint8_t>(size_t(w) * h * channels)};
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                p.px[(size_t(y) * w + x) * channels + c] = uint8_t((x * (c + 1) + y * 3 + (rng() & 15)) & 0xFF);
    return p;
}

void Append(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void NoFlush(png_structp) {}

// An RGB PNG written by libpng with the given row filter(s), its image data
// cut into chunks of at most idatBytes.
std::vector<uint8_t> WritePng(const Rgb& p, int filters, size_t idatBytes) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_compression_buffer_size(png, idatBytes);
    png_set_IHDR(png, info, png_uint_32(p.w), png_uint_32(p.h), 8,
                 p.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    for (int y = 0; y < p.h; ++y) png_write_row(png, const_cast<uint8_t*>(&p.px[size_t(y) * p.w * p.channels]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void ExpectPixels(const BitmapPtr& b, const Rgb& p) {
    ASSERT_TRUE(b);
    ASSERT_EQ(b->Width(), p.w);
    ASSERT_EQ(b->Height(), p.h);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const uint8_t* s = &p.px[(size_t(y) * p.w + x) * p.channels];
            const uint32_t a = p.channels == 4 ? s[3] : 0xFF;
            ASSERT_EQ(b->Pixel(x, y), a << 24 | uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2])
                << "at " << x << "," << y;
        }
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Inserts a chunk before the end chunk (the last 12 bytes).
std::vector<uint8_t> WithChunkBeforeEnd(std::vector<uint8_t> png, const char* type, std::vector<uint8_t> data) {
    std::vector<uint8_t> chunk(8);
    const uint32_t n = uint32_t(data.size());
    chunk[0] = uint8_t(n >> 24), chunk[1] = uint8_t(n >> 16), chunk[2] = uint8_t(n >> 8), chunk[3] = uint8_t(n);
    std::memcpy(&chunk[4], type, 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(0, &chunk[4], uInt(4 + data.size()));
    for (int i = 3; i >= 0; --i) chunk.push_back(uint8_t(crc >> (8 * i)));
    png.insert(png.end() - 12, chunk.begin(), chunk.end());
    return png;
}

TEST(PngInflate, EveryFilterAndChunkingDecodesExactly) {
    const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                           PNG_ALL_FILTERS};
    // Widths short of a vector step, and many steps with a part one after.
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {5, 3}, {7, 5}, {300, 200}};
    for (int channels : {3, 4}) {
        for (const auto& s : sizes)
            for (int f : filters)
                for (size_t idat : {size_t(64), size_t(1) << 24}) {
                    SCOPED_TRACE(std::to_string(channels) + " channels " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                                 " filter " + std::to_string(f) + " idat " + std::to_string(idat));
                    const Rgb p = Picture(s.w, s.h, uint32_t(f * 7 + s.w), channels);
                    const std::vector<uint8_t> png = WritePng(p, f, idat);
                    ASSERT_FALSE(png.empty());
                    ForEachCpuLevel([&](CpuLevel level) {
                        SCOPED_TRACE(CpuLevelName(level));
                        ExpectPixels(DecodeImage(png), p);
                    });
                }
    }
}

// The row functions of every level against the scalar ones, on random bytes
// (every sum wraps somewhere, Paeth meets its ties), with and without a row
// above, and in place as the decode runs them: the pixels written where the
// filtered bytes lie, as close before them as a decode ever puts them (RGB:
// width bytes before, in the bitmap's last row; RGBA: one byte before, in its
// first).
TEST(PngInflate, RowsAtEveryLevelMatchTheScalarRows) {
    std::mt19937 rng(5);
    for (int channels : {3, 4})
        for (int width : {1, 5, 7, 8, 9, 300})
            for (int filter = 0; filter <= 4; ++filter)
                for (bool first : {false, true}) {
                    SCOPED_TRACE(std::to_string(channels) + " channels, width " + std::to_string(width) + ", filter " +
                                 std::to_string(filter) + (first ? ", first row" : ""));
                    std::vector<uint8_t> row(size_t(width) * channels + 1);
                    for (uint8_t& b : row) b = uint8_t(rng());
                    row[0] = uint8_t(filter);
                    std::vector<uint32_t> above(static_cast<size_t>(width));
                    for (uint32_t& p : above) p = uint32_t(rng());
                    const uint32_t* up = first ? nullptr : above.data();
                    std::vector<uint32_t> expected(static_cast<size_t>(width));
                    {
                        const ScopedCpuLevel scalar(CpuLevel::Baseline);
                        ASSERT_TRUE(UnfilterPngRow(row.data(), channels, up, expected.data(), width));
                    }
                    const size_t gap = channels == 3 ? size_t(width) : 1;
                    ForEachCpuLevel([&](CpuLevel level) {
                        SCOPED_TRACE(CpuLevelName(level));
                        std::vector<uint32_t> out(size_t(width), 0xDEADBEEFu);
                        ASSERT_TRUE(UnfilterPngRow(row.data(), channels, up, out.data(), width));
                        EXPECT_EQ(out, expected);
                        // In place: the row's bytes (its filter byte before
                        // the pixels' bytes) start gap - 1 bytes into the block.
                        std::vector<uint32_t> block(size_t(width) + 8);
                        uint8_t* bytes = reinterpret_cast<uint8_t*>(block.data());
                        std::memcpy(bytes + gap - 1, row.data(), row.size());
                        ASSERT_TRUE(UnfilterPngRow(bytes + gap - 1, channels, up, block.data(), width));
                        EXPECT_EQ(std::vector<uint32_t>(block.begin(), block.begin() + width), expected);
                    });
                    row[0] = 5;
                    EXPECT_FALSE(UnfilterPngRow(row.data(), channels, up, expected.data(), width));
                }
}

// Damage the faster path must not let through: each of these is refused as
// damaged, as libpng refuses it.
TEST(PngInflate, DamagedImageDataIsStillRefused) {
    const Rgb p = Picture(64, 48, 3);
    const std::vector<uint8_t> good = WritePng(p, PNG_ALL_FILTERS, size_t(1) << 24);
    ASSERT_FALSE(good.empty());
    size_t idat = 8;
    while (std::memcmp(&good[idat + 4], "IDAT", 4) != 0) idat += 12 + Be32(&good[idat]);
    const size_t length = Be32(&good[idat]);

    auto refix = [&](std::vector<uint8_t> png) {  // the chunk's CRC made right again
        const uLong crc = crc32(0, &png[idat + 4], uInt(length + 4));
        for (int i = 0; i < 4; ++i) png[idat + 8 + length + i] = uint8_t(crc >> (8 * (3 - i)));
        return png;
    };
    std::vector<uint8_t> checksum = good;
    checksum[idat + 8 + length - 1] ^= 0x55;  // the stream's Adler-32
    std::vector<uint8_t> streamByte = good;
    streamByte[idat + 8 + length - 5] ^= 0xFF;  // the last compressed byte
    const std::vector<uint8_t> cases[] = {
        refix(checksum),
        refix(streamByte),
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        DecodeError why = DecodeError::kNone;
        EXPECT_FALSE(DecodeImage(cases[i], &why)) << "case " << i;
        EXPECT_EQ(why, DecodeError::kDamaged) << "case " << i;
    }
    // Chunks after the data change nothing: an ancillary one, and an unknown
    // critical one, which the faster path leaves to libpng (it skips it).
    ExpectPixels(DecodeImage(WithChunkBeforeEnd(good, "tEXt", {'a', 0, 'b'})), p);
    ExpectPixels(DecodeImage(WithChunkBeforeEnd(good, "ABCD", {1, 2, 3})), p);
}

// A copy the decoder may rewrite: chunks are joined where they lie, and a file
// handed back to libpng is put back first, so the verdicts are the same.
TEST(PngInflate, AnInPlaceDecodeMatchesAndPutsBackWhatItHandsBack) {
    // Both sides of the size from which the chunks' checksums are checked on
    // a thread of their own (which must be done reading before the join).
    const struct {
        int w, h, channels;
    } cases[] = {{300, 200, 3}, {300, 200, 4}, {1000, 800, 4}};
    for (const auto& c : cases) {
        const int channels = c.channels;
        SCOPED_TRACE(std::to_string(channels) + " channels " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const Rgb p = Picture(c.w, c.h, 11, channels);
        const std::vector<uint8_t> png = WritePng(p, PNG_ALL_FILTERS, 8192);
        if (c.w == 1000) {
            ASSERT_GT(png.size(), size_t(1) << 20);
        }
        std::vector<uint8_t> copy = png;
        ExpectPixels(DecodeImageInPlace(copy.data(), copy.size()), p);

        // The last image data chunk's final compressed byte flipped, its CRC right.
        std::vector<uint8_t> damaged = png;
        size_t at = 8, last = 0;
        while (std::memcmp(&damaged[at + 4], "IEND", 4) != 0) {
            if (std::memcmp(&damaged[at + 4], "IDAT", 4) == 0) last = at;
            at += 12 + Be32(&damaged[at]);
        }
        const size_t length = Be32(&damaged[last]);
        ASSERT_GT(length, 8u);
        damaged[last + 8 + length - 5] ^= 0xFF;
        const uLong crc = crc32(0, &damaged[last + 4], uInt(length + 4));
        for (int i = 0; i < 4; ++i) damaged[last + 8 + length + i] = uint8_t(crc >> (8 * (3 - i)));
        copy = damaged;
        DecodeError why = DecodeError::kNone;
        EXPECT_FALSE(DecodeImageInPlace(copy.data(), copy.size(), &why));
        EXPECT_EQ(why, DecodeError::kDamaged);
        EXPECT_EQ(copy, damaged);
    }
}

}  // namespace
