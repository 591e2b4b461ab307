// Pictures at the edges of what the decoders take: a camera-sized progressive
// JPEG, JPEGs of many scans, files whose end marker is missing (whole, or cut
// in their data) and well-formed files of kinds that are not supported.
#include "platform/Bitmap.h"
#include "platform/Codecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <png.h>
#include <jpeglib.h>

namespace {

// A JPEG written with libjpeg a row at a time from sample(x, y, channel).
// scans, when given, replaces the default scan script (progressive when
// `progressive`); every component is sampled 1:1 unless subsample.
struct JpegSpec {
    int w = 16, h = 16, components = 3;
    J_COLOR_SPACE space = JCS_RGB;
    bool progressive = false;
    std::vector<jpeg_scan_info> scans;
    int quality = 90;
    std::function<uint8_t(int x, int y, int c)> sample = [](int x, int y, int c) {
        return uint8_t((x * 7 + y * 3 + c * 50) & 0xFF);
    };
};

std::vector<uint8_t> WriteJpeg(const JpegSpec& s) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(s.w);
    c.image_height = JDIMENSION(s.h);
    c.input_components = s.components;
    c.in_color_space = s.space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, s.quality, TRUE);
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (s.progressive) jpeg_simple_progression(&c);
    if (!s.scans.empty()) {
        c.scan_info = s.scans.data();
        c.num_scans = int(s.scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(s.w) * size_t(s.components));
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < s.w; ++x)
            for (int k = 0; k < s.components; ++k) row[size_t(x) * size_t(s.components) + size_t(k)] = s.sample(x, y, k);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// One grey component: the DC coefficient in one scan, then each AC
// coefficient in a scan of its own, first at point transform `al` and then
// refined one bit a scan: 1 + 63 * (al + 1) valid scans.
std::vector<jpeg_scan_info> ManyScans(int al) {
    std::vector<jpeg_scan_info> scans;
    scans.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) {
        scans.push_back({1, {0}, k, k, 0, al});
        for (int bit = al; bit > 0; --bit) scans.push_back({1, {0}, k, k, bit, bit - 1});
    }
    return scans;
}

// Where the n-th marker of the given kind starts (0xFF, code), or npos.
size_t MarkerAt(const std::vector<uint8_t>& jpeg, uint8_t code, int n = 0) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code && n-- == 0) return i;
    return std::string::npos;
}

std::vector<uint8_t> Cut(const std::vector<uint8_t>& v, size_t n) { return {v.begin(), v.begin() + long(n)}; }

bool SamePixels(const Bitmap& a, const Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Row(y), b.Row(y), size_t(a.Width()) * 4) != 0) return false;
    return true;
}

std::vector<uint8_t> WritePng(int w, int h) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test image";
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w * 3; ++x) row[size_t(x)] = uint8_t(x * 5 + y * 11);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Bits written most significant first, with the stuffed zero byte after each
// 0xFF that entropy-coded data needs.
struct BitWriter {
    std::vector<uint8_t>& out;
    uint32_t acc = 0;
    int count = 0;
    void Put(uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = acc << 1 | ((bits >> i) & 1);
            if (++count == 8) Flush();
        }
    }
    void Flush() {
        out.push_back(uint8_t(acc));
        if (uint8_t(acc) == 0xFF) out.push_back(0);
        acc = 0;
        count = 0;
    }
    void End() {
        while (count) Put(1, 1);  // pad with ones
    }
};

// A valid progressive JPEG of a flat mid-grey w x h colour picture, every
// component at full resolution, written by hand so that a camera-sized one
// costs no encoder time: a DC scan of zero differences (one bit a block),
// then one AC scan a component made of end-of-band runs. Every bit of every
// coefficient is sent (point transform 0).
std::vector<uint8_t> FlatProgressiveJpeg(int w, int h) {
    std::vector<uint8_t> f{0xFF, 0xD8};
    auto segment = [&](uint8_t marker, const std::vector<uint8_t>& body) {
        f.push_back(0xFF);
        f.push_back(marker);
        f.push_back(uint8_t((body.size() + 2) >> 8));
        f.push_back(uint8_t(body.size() + 2));
        f.insert(f.end(), body.begin(), body.end());
    };
    std::vector<uint8_t> dqt{0};
    dqt.resize(65, 1);
    segment(0xDB, dqt);
    segment(0xC2, {8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
    // DC table 0: category 0 is the one-bit code 0. AC table 0: the end-of-band
    // runs EOBr (r = 0..14, symbol r << 4) as four-bit codes r.
    std::vector<uint8_t> dht{0x00, 1};
    dht.resize(17, 0);
    dht.push_back(0);
    std::vector<uint8_t> ac{0x10, 0, 0, 0, 15};
    ac.resize(17, 0);
    for (int r = 0; r < 15; ++r) ac.push_back(uint8_t(r << 4));
    dht.insert(dht.end(), ac.begin(), ac.end());
    segment(0xC4, dht);
    const uint64_t blocks = uint64_t((w + 7) / 8) * uint64_t((h + 7) / 8);
    segment(0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0});
    {
        BitWriter bits{f};
        for (uint64_t b = 0; b < blocks * 3; ++b) bits.Put(0, 1);
        bits.End();
    }
    for (uint8_t c = 1; c <= 3; ++c) {
        segment(0xDA, {1, c, 0x00, 1, 63, 0});
        BitWriter bits{f};
        for (uint64_t left = blocks; left > 0;) {
            const uint64_t run = std::min<uint64_t>(left, 32767);
            int r = 0;
            while ((uint64_t(2) << r) <= run) ++r;
            bits.Put(uint32_t(r), 4);
            bits.Put(uint32_t(run - (uint64_t(1) << r)), r);
            left -= run;
        }
        bits.End();
    }
    f.push_back(0xFF);
    f.push_back(0xD9);
    return f;
}

// A camera's picture: 8000 x 6000, progressive, every component at full
// resolution. Its coefficients alone (about 290 MB) are more than the
// picture's bitmap, and it must decode all the same.
TEST(ImageDecodeEdges, CameraSizedProgressiveJpegDecodes) {
    // The writer against libjpeg first, on a small picture.
    const BitmapPtr small = DecodeImage(FlatProgressiveJpeg(40, 24));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->Pixel(39, 23), 0xFF808080u);

    const std::vector<uint8_t> jpeg = FlatProgressiveJpeg(8000, 6000);
    DecodeError why = DecodeError::kNone;
    const BitmapPtr b = DecodeImage(jpeg, &why);
    ASSERT_NE(b, nullptr) << DecodeErrorText(why);
    ASSERT_EQ(b->Width(), 8000);
    ASSERT_EQ(b->Height(), 6000);
    EXPECT_EQ(b->Pixel(0, 0), 0xFF808080u);
    EXPECT_EQ(b->Pixel(7999, 5999), 0xFF808080u);
}

// Valid progressive files of many scans: a small picture may have any number
// up to the cap, but the scans' work is bounded, so a larger picture of the
// same scans is refused as soon as the scans past the budget arrive, and any
// picture with more scans than the cap.
TEST(ImageDecodeEdges, ScanBombsStopEarly) {
    // Each coefficient band refined bit by bit: 41 scans, each a sweep.
    std::vector<jpeg_scan_info> bands{{1, {0}, 0, 0, 0, 7}};
    for (int bit = 7; bit > 0; --bit) bands.push_back({1, {0}, 0, 0, bit, bit - 1});
    for (const auto& [ss, se] : {std::pair{1, 5}, {6, 20}, {21, 63}}) {
        bands.push_back({1, {0}, ss, se, 0, 10});
        for (int bit = 10; bit > 0; --bit) bands.push_back({1, {0}, ss, se, bit, bit - 1});
    }
    struct Case {
        const char* name;
        int side;
        std::vector<jpeg_scan_info> scans;  // empty: the standard progression
        bool decodes;
    } cases[] = {
        {"256 x 256 in 316 scans", 256, ManyScans(4), true},
        {"2048 x 2048 in 316 scans", 2048, ManyScans(4), false},
        {"64 x 64 in 631 scans", 64, ManyScans(9), false},
        {"4096 x 4096 in 41 sweeps", 4096, bands, false},
        {"4096 x 4096, standard progression", 4096, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegSpec s;
        s.w = s.h = c.side;
        s.components = 1;
        s.space = JCS_GRAYSCALE;
        s.progressive = true;
        s.scans = c.scans;
        s.sample = [](int x, int y, int) { return uint8_t((x ^ y) * 3); };
        const std::vector<uint8_t> jpeg = WriteJpeg(s);
        DecodeError why = DecodeError::kNone;
        const BitmapPtr b = DecodeImage(jpeg, &why);
        EXPECT_EQ(b != nullptr, c.decodes) << DecodeErrorText(why);
        if (!c.decodes) {
            EXPECT_EQ(why, DecodeError::kJpegScans);
            EXPECT_TRUE(IsUnsupportedKind(why));
        }
    }
}

// A file whose end marker is missing opens when every pixel came from its own
// data, identical to the whole file; cut anywhere in its pixel data, or
// between the scans that carry them, it is refused.
TEST(ImageDecodeEdges, MissingEndMarkerOpensOnlyWhenNothingIsMissing) {
    JpegSpec baseline;
    baseline.w = 61;
    baseline.h = 45;
    JpegSpec progressive = baseline;
    progressive.progressive = true;
    // Sequential, one scan a component.
    JpegSpec perComponent = baseline;
    perComponent.scans = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    const std::vector<uint8_t> jb = WriteJpeg(baseline), jp = WriteJpeg(progressive), js = WriteJpeg(perComponent);
    const std::vector<uint8_t> png = WritePng(61, 45);
    const size_t pngEnd = png.size() - 12;  // where the end chunk starts

    struct Case {
        const char* name;
        std::vector<uint8_t> whole, cut;
        DecodeError error;
    } cases[] = {
        {"baseline JPEG without its end marker", jb, Cut(jb, jb.size() - 2), DecodeError::kNone},
        {"baseline JPEG cut one byte short", jb, Cut(jb, jb.size() - 1), DecodeError::kNone},
        {"progressive JPEG without its end marker", jp, Cut(jp, jp.size() - 2), DecodeError::kNone},
        {"progressive JPEG cut one byte short", jp, Cut(jp, jp.size() - 1), DecodeError::kNone},
        {"one-scan-a-component JPEG without its end marker", js, Cut(js, js.size() - 2), DecodeError::kNone},
        {"PNG without its end chunk", png, Cut(png, pngEnd), DecodeError::kNone},
        {"PNG cut inside its end chunk", png, Cut(png, pngEnd + 7), DecodeError::kNone},
        {"baseline JPEG cut in its last rows", jb, Cut(jb, jb.size() - 40), DecodeError::kDamaged},
        {"progressive JPEG cut before its last scan", jp, Cut(jp, MarkerAt(jp, 0xDA, 9)), DecodeError::kDamaged},
        {"progressive JPEG cut in its last scan", jp, Cut(jp, jp.size() - 30), DecodeError::kDamaged},
        {"one-scan-a-component JPEG cut after its first scan", js, Cut(js, MarkerAt(js, 0xDA, 1)), DecodeError::kDamaged},
        {"PNG cut in its image data", png, Cut(png, pngEnd - 30), DecodeError::kDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.cut.size(), 60u);
        const BitmapPtr whole = DecodeImage(c.whole);
        ASSERT_NE(whole, nullptr);
        DecodeError why = DecodeError::kOutOfMemory;
        const BitmapPtr got = DecodeImage(c.cut, &why);
        EXPECT_EQ(why, c.error) << DecodeErrorText(why);
        if (c.error == DecodeError::kNone) {
            ASSERT_NE(got, nullptr);
            EXPECT_TRUE(SamePixels(*got, *whole));
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
}

// Well-formed files of kinds the readers do not decode say which kind.
TEST(ImageDecodeEdges, UnsupportedKindsAreNamed) {
    const std::vector<uint8_t> jpeg = WriteJpeg(JpegSpec{});
    std::vector<uint8_t> twelveBit = jpeg, lossless = jpeg;
    twelveBit[MarkerAt(jpeg, 0xC0) + 4] = 12;  // the frame's sample precision
    lossless[MarkerAt(jpeg, 0xC0) + 1] = 0xC3;

    // A 2 x 1 BMP with the given info header size, depth and compression.
    auto bmp = [](uint32_t headerSize, uint16_t bits, uint32_t compression) {
        std::vector<uint8_t> f(14 + headerSize + 64, 0);
        f[0] = 'B', f[1] = 'M';
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        put32(2, uint32_t(f.size()));
        put32(10, 14 + headerSize + 16);
        put32(14, headerSize);
        put32(18, 2);
        put32(22, 1);
        f[26] = 1;
        f[28] = uint8_t(bits);
        put32(30, compression);
        return f;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        DecodeError error;
        const char* says;
    } cases[] = {
        {"12-bit JPEG", twelveBit, DecodeError::kJpegPrecision, "12-bit JPEG"},
        {"lossless JPEG", lossless, DecodeError::kJpegProcess, "Lossless"},
        {"2-bit palette BMP", bmp(40, 2, 0), DecodeError::kBmpDepth, "2 or 64 bits"},
        {"OS/2 2.x BMP", bmp(64, 8, 0), DecodeError::kBmpOs2, "OS/2 2.x"},
        {"BMP holding a JPEG", bmp(40, 0, 4), DecodeError::kBmpEmbedded, "JPEG or PNG"},
        {"BMP holding a PNG", bmp(124, 0, 5), DecodeError::kBmpEmbedded, "JPEG or PNG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeError why = DecodeError::kNone;
        EXPECT_EQ(DecodeImage(c.bytes, &why), nullptr);
        EXPECT_EQ(why, c.error) << DecodeErrorText(why);
        EXPECT_TRUE(IsUnsupportedKind(why));
        EXPECT_NE(DecodeErrorText(why).find(c.says), std::string::npos) << DecodeErrorText(why);
        EXPECT_NE(DecodeErrorText(why).find("not supported"), std::string::npos);
    }
    EXPECT_FALSE(IsUnsupportedKind(DecodeError::kDamaged));
}

}  // namespace
