/*
 * Tests the pixel operations of PixelOps: 32-bit ops over B, G, R, A rows and 8-bit ops over byte
 * planes, each taking an optional selection coverage plane with its own pitch and an optional
 * parameter block. The tests check the per-byte formulas against each other and against
 * hand-worked values, the bounds helpers that turn a SelectionMask into a rectangle, and the
 * callers that apply an op across a bitmap in bands, to an encoded object image and to a plane
 * rectangle. They also check the PNG and bitmap copy helpers these paths use.
 */
#include "platform/Codecs.h"
#include "scene/CanvasObject.h"
#include "scene/PixelOps.h"
#include "scene/SelectionMask.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <vector>

namespace {

// One B, G, R, A pixel run through a 32-bit op with an optional selection byte.
std::vector<uint8_t> Run32(PixelOp32 op, std::vector<uint8_t> px, const uint8_t* m, const void* params) {
    // One pixel 1 x 1, a row pitch of 4 bytes and a selection pitch of 1.
    op(px.data(), 1, 1, 4, m, 1, params);
    return px;
}

uint8_t Run8(PixelOp8 op, uint8_t b, const uint8_t* m, const void* params) {
    // A single byte as a 1 x 1 plane.
    op(&b, 1, 1, m, 1, params);
    return b;
}

TEST(PixelOps, FormulasWithAndWithoutSelection) {
    const uint8_t half = 128, none = 0;
    const float plus50 = 50, minus100 = -100, tiny = 0.3f, minusTiny = -0.3f, huge = 1e9f;
    struct Case {
        const char* what;
        PixelOp32 op32;
        PixelOp8 op8;
        const uint8_t* m;
        const void* params;
        uint8_t in, out;
    };
    const Case cases[] = {
        {"invert", InvertPixelsMasked, InvertMaskBytes, nullptr, nullptr, 10, 245},
        {"invert half, 0", InvertPixelsMasked, InvertMaskBytes, &half, nullptr, 0, 128},
        {"invert half, 255", InvertPixelsMasked, InvertMaskBytes, &half, nullptr, 255, 127},
        {"invert unselected", InvertPixelsMasked, InvertMaskBytes, &none, nullptr, 77, 77},
        {"brightness +50", BrightnessMasked, BrightnessPlain, nullptr, &plus50, 100, 164},
        {"brightness -100", BrightnessMasked, BrightnessPlain, nullptr, &minus100, 100, 0},
        {"brightness 0.3", BrightnessMasked, BrightnessPlain, nullptr, &tiny, 100, 100},
        {"brightness -0.3", BrightnessMasked, BrightnessPlain, nullptr, &minusTiny, 100, 100},
        {"brightness clamped amount", BrightnessMasked, BrightnessPlain, nullptr, &huge, 100, 227},
        {"brightness no params", BrightnessMasked, BrightnessPlain, nullptr, nullptr, 100, 100},
        // ((255 - 128) * 100 + 164 * 128 + 127) / 255 = 132
        {"brightness half", BrightnessMasked, BrightnessPlain, &half, &plus50, 100, 132},
    };
    for (const Case& c : cases) {
        // The 32-bit op runs on a grey pixel whose alpha 42 must come through unchanged, and the
        // 8-bit op must give the same byte.
        const std::vector<uint8_t> px = Run32(c.op32, {c.in, c.in, c.in, 42}, c.m, c.params);
        // Brightness +50 takes 100 to 164; an amount of 1e9 gives 227, a step of 127 that no
        // amount exceeds; +-0.3 leaves 100.
        EXPECT_EQ(px, (std::vector<uint8_t>{c.out, c.out, c.out, 42})) << c.what;
        // For inverting under half coverage: ((255 - 0) x 128 + 127 x 0 + 127) / 255 = 128, and
        // byte 255 gives (127 x 255 + 127) / 255 = 127.
        EXPECT_EQ(Run8(c.op8, c.in, c.m, c.params), c.out) << c.what;
    }
}

TEST(PixelOps, InvertMaskBytesMatchesTheFormulaForEveryPair) {
    // Every (byte, coverage) pair, at offsets 0..3 and an odd row width, with
    // the selection apart from the plane and (the byte-wise path) inside it.
    auto formula = [](int b, int m) { return uint8_t(((255 - b) * m + (255 - m) * b + 127) / 255); };
    for (int offset = 0; offset < 4; ++offset) {
        std::vector<uint8_t> plane(256 * 256 + 4), sel(256 * 256 + 4);
        for (int i = 0; i < 256 * 256; ++i) {
            // The plane's byte is i & 255 and the coverage is i >> 8, so consecutive bytes run
            // through each coverage with every byte.
            plane[size_t(offset + i)] = uint8_t(i & 255);
            sel[size_t(offset + i)] = uint8_t(i >> 8);
        }
        // Rows 257 wide, an odd width, cover 257 x 255 = 65535 consecutive bytes starting at an
        // offset of 0 to 3.
        InvertMaskBytes(plane.data() + offset, 257, 255, sel.data() + offset, 257, nullptr);
        for (int i = 0; i < 257 * 255; ++i) {
            ASSERT_EQ(plane[size_t(offset + i)], formula(i & 255, i >> 8)) << "offset " << offset << " at " << i;
        }
    }
    std::vector<uint8_t> same(256);
    for (int i = 0; i < 256; ++i) same[size_t(i)] = uint8_t(i);
    // The selection pointer is the plane itself, so each byte is its own coverage and the op must
    // read it before it writes.
    InvertMaskBytes(same.data(), 16, 16, same.data(), 16, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(same[size_t(i)], formula(i, i)) << i;
}

TEST(PixelOps, InvertTwiceRestoresAndRowsHonourPitch) {
    // 3 x 2 pixels in rows of 16 bytes; the padding must stay untouched.
    std::vector<uint8_t> px(32);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
    const std::vector<uint8_t> before = px;
    // Pixel bytes end at 12 in each 16-byte row; bytes 12 to 15 are padding.
    InvertPixelsMasked(px.data(), 3, 2, 16, nullptr, 0, nullptr);
    EXPECT_EQ(px[12], before[12]);
    EXPECT_EQ(px[3], before[3]);  // alpha
    EXPECT_EQ(px[0], 255 - before[0]);
    InvertPixelsMasked(px.data(), 3, 2, 16, nullptr, 0, nullptr);
    // Inverting twice must restore every colour byte exactly.
    EXPECT_EQ(px, before);
}

TEST(PixelOps, SelectionRectangle) {
    int x = -1, y = -1, w = -1, h = -1;
    // A zero width gives no rectangle even with no mask.
    EXPECT_FALSE(GetSelectionRectOrAll(nullptr, 0, 5, x, y, w, h));
    ASSERT_TRUE(GetSelectionRectOrAll(nullptr, 8, 6, x, y, w, h));
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, 8, 6}));

    SelectionMask mask(100, 100);
    // A mask that selects nothing counts as the whole image.
    ASSERT_TRUE(GetSelectionRectOrAll(&mask, 8, 6, x, y, w, h));  // selects nothing: whole image
    EXPECT_EQ(w, 8);
    std::vector<uint8_t> on(10 * 10, 255);
    mask.Combine(kSelectionReplace, 5, 4, 10, 10, on.data());
    ASSERT_TRUE(GetSelectionRectOrAll(&mask, 8, 6, x, y, w, h));
    // The selection from (5, 4) to (14, 13) is clipped to the 8 x 6 image, leaving 3 x 2.
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{5, 4, 3, 2}));
    mask.Combine(kSelectionReplace, 50, 50, 10, 10, on.data());
    // A selection that lies wholly outside the image gives no rectangle.
    EXPECT_FALSE(GetSelectionRectOrAll(&mask, 8, 6, x, y, w, h));

    std::vector<uint8_t> buffer;
    EXPECT_EQ(ObjectMaskHasPixels(nullptr, 0, 0, 4, 4, buffer), nullptr);
    const uint8_t* bytes = ObjectMaskHasPixels(&mask, 48, 50, 4, 1, buffer);
    ASSERT_NE(bytes, nullptr);
    // The mask row is copied into buffer for x 48 to 51 at y 50, where the selection starts at x
    // 50.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
}

std::vector<uint8_t> Png(int w, int h, uint32_t argb) {
    BitmapPtr b = Bitmap::Create(w, h);
    b->Clear(argb);
    std::vector<uint8_t> png;
    EXPECT_TRUE(EncodeBitmapToPng(*b, png));
    return png;
}

// The operation shared out in bands of rows gives the pixels of one call over
// the whole rectangle, with a soft selection cutting across band edges, and
// leaves its source as it was.
TEST(PixelOps, BandsGiveThePixelsOfOneCall) {
    constexpr int W = 301, H = 257;
    BitmapPtr source = Bitmap::Create(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) source->SetPixel(x, y, 0xFF000000u | uint32_t(x * 7919 + y * 104729) % 0xFFFFFFu);
    const BitmapPtr before = source->Clone();
    SelectionMask mask(W, H);
    std::vector<uint8_t> soft(size_t(200) * 190);
    // Coverage values wrap through the byte range, so soft and zero coverage cross the band edges.
    for (size_t i = 0; i < soft.size(); ++i) soft[i] = uint8_t(i * 31);
    mask.Combine(kSelectionReplace, 37, 29, 200, 190, soft.data());
    CanvasObject o;
    o.width = W;
    o.height = H;
    const SelectionMask* selections[] = {nullptr, &mask};
    for (const SelectionMask* selection : selections) {
        BitmapPtr banded = ApplyPixelOpToBitmap(source, InvertPixelsMasked, &o, selection);
        ASSERT_TRUE(banded);
        BitmapPtr whole = source->Clone();
        if (selection) {
            std::vector<uint8_t> coverage(soft.size());
            mask.ReadRect(37, 29, 200, 190, coverage.data());
            // The reference inverts only the selection's rectangle in one call, reading its
            // coverage from the mask.
            InvertPixelsMasked(whole->Row(29) + 37 * 4, 200, 190, whole->Stride(), coverage.data(), 200, nullptr);
        } else {
            InvertPixelsMasked(whole->Data(), W, H, whole->Stride(), nullptr, 0, nullptr);
        }
        for (int y = 0; y < H; ++y)
            ASSERT_EQ(0, std::memcmp(banded->Row(y), whole->Row(y), size_t(W) * 4)) << "row " << y;
    }
    // The banded call returned a new bitmap, so the source must still match its clone.
    for (int y = 0; y < H; ++y) ASSERT_EQ(0, std::memcmp(source->Row(y), before->Row(y), size_t(W) * 4));
}

TEST(PixelOps, ObjectImageHonoursTheSelectionOnlyWhenOnTheCanvas) {
    const std::vector<uint8_t> stored = Png(4, 4, 0xFF000000);
    SelectionMask mask(4, 4);
    std::vector<uint8_t> on(2 * 4, 255);
    mask.Combine(kSelectionReplace, 0, 0, 2, 4, on.data());  // left half

    CanvasObject o;
    o.width = 4.9f;  // truncated: 4
    o.height = 4;
    std::vector<uint8_t> out;
    ASSERT_TRUE(ApplyPixelOpToObject(stored, InvertPixelsMasked, out, &o, &mask));
    BitmapPtr r = DecodePngToBitmap(out);
    ASSERT_TRUE(r);
    // (0, 3) is in the selected left half and turns white; (3, 0) stays black.
    EXPECT_EQ(r->Pixel(0, 3), 0xFFFFFFFFu);
    EXPECT_EQ(r->Pixel(3, 0), 0xFF000000u);

    o.rotation = 1;  // off the canvas grid: the whole image
    ASSERT_TRUE(ApplyPixelOpToObject(stored, InvertPixelsMasked, out, &o, &mask));
    // With a rotation the selection is ignored and every pixel is inverted.
    EXPECT_EQ(DecodePngToBitmap(out)->Pixel(3, 0), 0xFFFFFFFFu);

    // A selection that misses the image changes nothing: the input comes back.
    o.rotation = 0;
    SelectionMask far(100, 100);
    far.Combine(kSelectionReplace, 50, 50, 2, 4, on.data());
    ASSERT_TRUE(ApplyPixelOpToObject(stored, InvertPixelsMasked, out, &o, &far));
    // When nothing is selected over the image the same bytes come back.
    EXPECT_EQ(out, stored);

    // Other formats come back as PNG.
    cv::Mat jpegImage(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", jpegImage, jpeg));
    // With no object and no mask the whole image is inverted.
    ASSERT_TRUE(ApplyPixelOpToObject(jpeg, InvertPixelsMasked, out, nullptr, nullptr));
    ASSERT_GE(out.size(), 8u);
    EXPECT_EQ(std::memcmp(out.data(), "\x89PNG", 4), 0);

    const std::vector<uint8_t> kept = out;
    EXPECT_FALSE(ApplyPixelOpToObject({1, 2, 3}, InvertPixelsMasked, out, nullptr, nullptr));
    EXPECT_FALSE(ApplyPixelOpToObject(stored, nullptr, out, nullptr, nullptr));
    // Undecodable bytes and a null op both fail and leave the output untouched.
    EXPECT_EQ(out, kept);
}

TEST(PixelOps, PlaneRectangles) {
    struct Case {
        int x, y, w, h;
        std::vector<uint8_t> out;
    };
    // A 3 x 2 plane of zeros, inverted over a rectangle.
    const Case cases[] = {
        {0, 0, 3, 2, {255, 255, 255, 255, 255, 255}},
        {1, 1, 2, 1, {0, 0, 0, 0, 255, 255}},
        {1, 0, 3, 1, {0, 0, 0, 0, 0, 0}},  // one past the right edge
        {0, 1, 1, 2, {0, 0, 0, 0, 0, 0}},  // one past the bottom
        {-1, 0, 1, 1, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> plane(6, 0);
        // The rectangle is not clipped: one that reaches past any edge is skipped whole.
        ApplyPixelOpToRect(plane.data(), 3, 2, c.x, c.y, c.w, c.h, InvertMaskBytes, nullptr, nullptr, 0);
        EXPECT_EQ(plane, c.out) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    // The selection bytes follow the rectangle, with their own pitch.
    std::vector<uint8_t> plane(6, 0);
    const uint8_t sel[4] = {255, 0, 9, 9};
    // The selection's first two bytes cover plane (1, 0) at 255 and (2, 0) at 0; the 9s lie past
    // the rectangle's width within the pitch of 4.
    ApplyPixelOpToRect(plane.data(), 3, 2, 1, 0, 2, 1, InvertMaskBytes, nullptr, sel, 4);
    EXPECT_EQ(plane, (std::vector<uint8_t>{0, 255, 0, 0, 0, 0}));
}

TEST(PixelOps, PngStreamsAndBitmapCopies) {
    const std::vector<uint8_t> png = Png(3, 2, 0x80112233);
    std::vector<uint8_t> direct;
    BitmapPtr src = DecodePngToBitmap(png);
    ASSERT_TRUE(src);
    ASSERT_TRUE(EncodePng(*src, direct));
    // Re-encoding the decoded picture gives a stream of the same length.
    EXPECT_EQ(png.size(), direct.size());
    // Exactly the encoder's bytes: the stream ends with the IEND chunk.
    ASSERT_GE(png.size(), 12u);
    EXPECT_EQ(std::memcmp(png.data() + png.size() - 8, "IEND\xAE\x42\x60\x82", 8), 0);
    // The half-transparent pixel survives the round trip with its colour bytes unchanged.
    EXPECT_EQ(src->Pixel(2, 1), 0x80112233u);
    // Empty input decodes to null.
    EXPECT_EQ(DecodePngToBitmap({}), nullptr);

    // Resampling a strided view gives an exact copy with tight rows.
    std::vector<uint8_t> memory(2 * 12, 0xEE);
    for (int i = 0; i < 8; ++i) memory[size_t(i)] = uint8_t(i);
    for (int i = 0; i < 8; ++i) memory[size_t(12 + i)] = uint8_t(100 + i);
    // 2 x 2 pixels in rows of 12 bytes, whose last 4 bytes keep the 0xEE fill.
    BitmapPtr view = Bitmap::Wrap(memory.data(), 2, 2, 12);
    BitmapPtr copy = ResampleBitmap(*view);
    ASSERT_TRUE(copy);
    // The copy's rows are 2 x 4 = 8 bytes, without the view's padding.
    EXPECT_EQ(copy->Stride(), 8);
    EXPECT_EQ(copy->Pixel(1, 1), view->Pixel(1, 1));
    EXPECT_EQ(copy->Pixel(0, 0), view->Pixel(0, 0));

    BitmapPtr dst = Bitmap::Create(2, 2);
    ASSERT_TRUE(CopyBitmapPixels(*view, *dst));
    EXPECT_EQ(dst->Pixel(1, 0), view->Pixel(1, 0));
    BitmapPtr other = Bitmap::Create(2, 3);
    // The copy needs matching sizes, so a 2 x 3 target is refused.
    EXPECT_FALSE(CopyBitmapPixels(*view, *other));
}

}  // namespace
