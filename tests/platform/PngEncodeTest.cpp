#include "platform/Codecs.h"
#include "platform/Files.h"
#include "platform/PngEncode.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Random colours with flat runs and every alpha, so that the Sub filter and
// the run-length matches both have work and straight alpha is kept exactly.
BitmapPtr Picture(int w, int h, uint32_t seed) {
    BitmapPtr b = Bitmap::Create(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixel(x, y, (x / 7 + y) % 3 == 0 ? 0x80FF2000u : uint32_t(rng()));
    return b;
}

// The colour type the file's header declares: 2 for RGB, 6 for RGBA.
int ColourType(const std::vector<uint8_t>& png) { return png.size() > 25 ? png[25] : -1; }

// Checks the file's structure the way a strict reader would: every chunk's
// CRC, the IDAT data joined into one zlib stream that inflates (Adler-32
// included) to exactly the filtered rows of `channels` bytes a pixel.
void ExpectWellFormed(const std::vector<uint8_t>& png, int w, int h, int channels = 4) {
    ASSERT_GE(png.size(), 8u + 25 + 12);
    std::vector<uint8_t> idat;
    size_t at = 8;
    bool sawEnd = false;
    while (at + 12 <= png.size()) {
        const uint32_t length = Be32(&png[at]);
        ASSERT_LE(at + 12 + length, png.size());
        const uLong crc = crc32(0, &png[at + 4], length + 4);
        EXPECT_EQ(uint32_t(crc), Be32(&png[at + 8 + length]));
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) idat.insert(idat.end(), &png[at + 8], &png[at + 8 + length]);
        sawEnd = std::memcmp(&png[at + 4], "IEND", 4) == 0;
        at += 12 + length;
    }
    EXPECT_TRUE(sawEnd);
    EXPECT_EQ(at, png.size());
    const size_t want = (size_t(w) * size_t(channels) + 1) * size_t(h);
    std::vector<uint8_t> raw(want + 1);
    uLongf got = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &got, idat.data(), uLong(idat.size())), Z_OK);
    EXPECT_EQ(got, want);
}

void ExpectSamePixels(const Bitmap& a, const Bitmap& b) {
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int y = 0; y < a.Height(); ++y)
        ASSERT_EQ(std::memcmp(a.Row(y), b.Row(y), size_t(a.Width()) * 4), 0) << "row " << y;
}

// Sizes around the four-pixel steps of the filter and around the bands (a
// band holds about 1 MiB of rows): one band, several, and a last band of a
// single row.
TEST(PngEncode, EveryShapeDecodesToTheSamePixelsAsAWellFormedFile) {
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {3, 2}, {5, 7}, {4097, 65}, {4096, 63 * 3 + 1}, {301, 3000}, {1, 32767}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const BitmapPtr b = Picture(s.w, s.h, uint32_t(s.w * 31 + s.h));
        ASSERT_TRUE(b);
        std::vector<uint8_t> png;
        ASSERT_TRUE(EncodePng(*b, png));
        ExpectWellFormed(png, s.w, s.h);
        const BitmapPtr back = DecodeImage(png);
        ASSERT_TRUE(back);
        ExpectSamePixels(*b, *back);
        // An independent reader agrees.
        const cv::Mat m = cv::imdecode(png, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(m.type(), CV_8UC4);
        const BitmapPtr viaOpenCv = Bitmap::Wrap(m.data, m.cols, m.rows, int(m.step));
        ExpectSamePixels(*b, *viaOpenCv);
    }
}

// The exported file drops the alpha channel exactly when every alpha is 255,
// and decodes to the same pixels either way, through our reader and another.
// One translucent pixel anywhere keeps it: in the first band or the last, in
// a row's four-pixel steps or its tail, nearly opaque or clear. 4097 pixels
// a row split into bands differently at three and four bytes a pixel and
// leave one pixel after the steps; 129 rows of 4096 leave the last row alone
// in the opacity pass's last band; padded rows hold translucent bytes between
// rows that must not count.
TEST(PngEncode, AnOpaqueExportIsWrittenWithoutAlpha) {
    const struct Case {
        const char* name;
        int w, h;
        int x, y;  // the translucent pixel, or x < 0 for none
        uint8_t alpha;
        int stride;  // 0 for tight rows
    } cases[] = {
        {"1x1 opaque", 1, 1, -1, 0, 0, 0},
        {"1x1 translucent", 1, 1, 0, 0, 254, 0},
        {"7x3 opaque", 7, 3, -1, 0, 0, 0},
        {"7x3, last pixel clear", 7, 3, 6, 2, 0, 0},
        {"4097x300 opaque", 4097, 300, -1, 0, 0, 0},
        {"4097x300, first band, in the steps", 4097, 300, 2000, 3, 254, 0},
        {"4097x300, last pixel of the last band", 4097, 300, 4096, 299, 254, 0},
        {"4096x129 opaque", 4096, 129, -1, 0, 0, 0},
        {"4096x129, the last row a band of its own", 4096, 129, 4095, 128, 128, 0},
        {"padded rows opaque", 37, 9, -1, 0, 0, 37 * 4 + 12},
        {"padded rows, one translucent", 37, 9, 36, 8, 254, 37 * 4 + 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int stride = c.stride ? c.stride : c.w * 4;
        std::vector<uint8_t> pixels(size_t(stride) * size_t(c.h), 0x40);  // padding: translucent bytes
        const BitmapPtr b = Bitmap::Wrap(pixels.data(), c.w, c.h, stride);
        ASSERT_TRUE(b);
        std::mt19937 rng(uint32_t(c.w * 7 + c.h));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) b->SetPixel(x, y, (x / 5 + y) % 3 == 0 ? 0xFF20A060u : rng() | 0xFF000000u);
        if (c.x >= 0) b->SetPixel(c.x, c.y, (b->Pixel(c.x, c.y) & 0xFFFFFFu) | uint32_t(c.alpha) << 24);
        const bool opaque = c.x < 0;

        const std::string path =
            (std::filesystem::temp_directory_path() / ("png_encode_export_" + std::to_string(::getpid()) + ".png"))
                .string();
        std::string error;
        ASSERT_TRUE(WritePngFile(*b, path, &error)) << error;
        std::vector<uint8_t> png;
        ASSERT_TRUE(ReadWholeFile(path, png));
        std::filesystem::remove(path);
        EXPECT_EQ(ColourType(png), opaque ? 2 : 6);
        ExpectWellFormed(png, c.w, c.h, opaque ? 3 : 4);
        const BitmapPtr back = DecodeImage(png);
        ASSERT_TRUE(back);
        ExpectSamePixels(*b, *back);
        const cv::Mat m = cv::imdecode(png, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(m.type(), opaque ? CV_8UC3 : CV_8UC4);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const uint8_t* p = m.ptr<uint8_t>(y) + size_t(x) * size_t(m.channels());
                const uint32_t argb = (opaque ? 0xFF000000u : uint32_t(p[3]) << 24) | uint32_t(p[2]) << 16 |
                                      uint32_t(p[1]) << 8 | p[0];
                ASSERT_EQ(argb, b->Pixel(x, y)) << x << "," << y;
            }

        // The libpng reference makes the same choice.
        std::vector<uint8_t> reference;
        ASSERT_TRUE(EncodePngReference(*b, reference, PngAlpha::kDropIfOpaque));
        EXPECT_EQ(ColourType(reference), ColourType(png));
        const BitmapPtr fromReference = DecodeImage(reference);
        ASSERT_TRUE(fromReference);
        ExpectSamePixels(*b, *fromReference);
    }
}

// The bands cost almost nothing in size against the one-pass libpng
// reference with the same filter and strategy, and both decode alike.
TEST(PngEncode, MatchesTheLibpngReferenceInPixelsAndNearlyInSize) {
    BitmapPtr b = Bitmap::Create(1500, 900);
    for (int y = 0; y < b->Height(); ++y)
        for (int x = 0; x < b->Width(); ++x)
            b->SetPixel(x, y, 0xFF000000u | uint32_t((x / 3) & 0xFF) << 16 | uint32_t((y / 5) & 0xFF) << 8 | uint32_t((x ^ y) & 0x3F));
    std::vector<uint8_t> ours, reference;
    ASSERT_TRUE(EncodePng(*b, ours));
    ASSERT_TRUE(EncodePngReference(*b, reference));
    EXPECT_LE(double(ours.size()), reference.size() * 1.01 + 256);
    const BitmapPtr a = DecodeImage(ours), r = DecodeImage(reference);
    ASSERT_TRUE(a && r);
    ExpectSamePixels(*a, *r);
    ExpectSamePixels(*a, *b);
}

TEST(PngEncode, FailuresReportFalseAndLeaveTheTargetAlone) {
    const BitmapPtr b = Picture(300, 4000, 5);  // several bands

    // A sink that fails part-way stops the encoding.
    int calls = 0;
    EXPECT_FALSE(EncodePngTo(*b, [&](const void*, size_t) { return ++calls < 4; }));
    EXPECT_EQ(calls, 4);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "png_encode_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string target = (dir / "out.png").string();
    ASSERT_TRUE(WriteFileAtomic(target, std::vector<uint8_t>{'o', 'l', 'd'}));
    std::string error;
    EXPECT_FALSE(WritePngFile(*b, (dir / "missing" / "out.png").string(), &error));
    EXPECT_FALSE(error.empty());
    // A fill that gives up after writing part of the file replaces nothing.
    EXPECT_FALSE(WriteFileAtomicWith(target, [&](const FileSink& sink) {
        return EncodePngTo(*b, [&, n = 0](const void* p, size_t size) mutable { return ++n < 4 && sink(p, size); });
    }));
    std::vector<uint8_t> old;
    ASSERT_TRUE(ReadWholeFile(target, old));
    EXPECT_EQ(old, (std::vector<uint8_t>{'o', 'l', 'd'}));

    ASSERT_TRUE(WritePngFile(*b, target, &error)) << error;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(target, bytes));
    std::vector<uint8_t> inMemory;
    ASSERT_TRUE(EncodePng(*b, inMemory, PngAlpha::kDropIfOpaque));
    EXPECT_EQ(bytes, inMemory);  // the file holds exactly the encoder's bytes
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(dir);
}

}  // namespace

// A picture handed over a band of rows at a time gives the whole picture's
// file, whichever colour type is guessed first: a wrong guess is found (an
// RGB file meeting a translucent pixel, here only in the last row; an RGBA
// file of an opaque picture) and the file written again. One band, several,
// a last band of a single row.
TEST(PngEncode, RowsHandedOverInBandsGiveTheWholePicturesFile) {
    const auto opaque = [](int w, int h) {
        BitmapPtr b = Picture(w, h, 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b->SetPixel(x, y, b->Pixel(x, y) | 0xFF000000u);
        return b;
    };
    struct Case {
        const char* what;
        BitmapPtr picture;
    };
    BitmapPtr lastPixel = opaque(700, 1000);
    lastPixel->SetPixel(699, 999, 0x7F102030u);
    // Stretches of noise (kept as stored blocks) between flat ones (coded):
    // the rows reach the deflater a few at a time, so blocks and the window's
    // moves fall between the pieces.
    BitmapPtr noisy = Bitmap::Create(1500, 900);
    std::mt19937 rng(11);
    for (int y = 0; y < noisy->Height(); ++y)
        for (int x = 0; x < noisy->Width(); ++x)
            noisy->SetPixel(x, y, 0xFF000000u | ((y / 13) % 2 ? uint32_t(rng()) : 0x203040u + uint32_t(x / 50)));
    const std::vector<Case> cases = {
        {"opaque but the last pixel", lastPixel},
        {"noise between flat stretches", noisy},
        {"opaque", opaque(700, 1000)},
        {"wholly transparent", Bitmap::Create(700, 1000)},
        {"translucent, one band tall", Picture(700, 30, 9)},
        {"translucent, a last band of one row", Picture(300, 873 * 2 + 1, 5)},
    };
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "png_rows_test.png";
    for (const Case& c : cases) {
        const Bitmap& b = *c.picture;
        std::vector<uint8_t> whole;
        ASSERT_TRUE(EncodePng(b, whole, PngAlpha::kDropIfOpaque)) << c.what;
        std::atomic<int> tallest{0};
        const PngRows rows = [&](int y0, Bitmap& out) {
            for (int y = 0; y < out.Height(); ++y) std::memcpy(out.Row(y), b.Row(y0 + y), size_t(b.Width()) * 4);
            tallest = std::max(tallest.load(), out.Height());
            return true;
        };
        for (bool guessOpaque : {true, false}) {
            std::string error;
            ASSERT_TRUE(WritePngFileFromRows(b.Width(), b.Height(), rows, guessOpaque, path.string(), &error))
                << c.what << ": " << error;
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(ReadWholeFile(path.string(), bytes));
            EXPECT_TRUE(bytes == whole) << c.what << ", guessed " << (guessOpaque ? "RGB" : "RGBA");
        }
        // Never the whole picture at once where it makes several bands.
        if (b.Height() > 100) {
            EXPECT_LT(tallest.load(), b.Height()) << c.what;
        }
    }
    // A source that gives up fails the file.
    EXPECT_EQ(EncodePngRowsTo(700, 1000, false, [](int, Bitmap&) { return false; },
                              [](const void*, size_t) { return true; }),
              PngRowsResult::kFailed);
    std::filesystem::remove(path);
}
