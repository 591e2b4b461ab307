#include "properties/ColorWheelPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct Pictures {
    std::vector<uint32_t> fast, reference;
    int width, height;
    Pictures(int w, int h) : fast(size_t(w) * size_t(h)), reference(fast.size()), width(w), height(h) {}
    ColorWheelPicture Of(std::vector<uint32_t>& words) { return {words.data(), width, height, size_t(width)}; }
};

// The first pixel the two pictures differ at, as "x,y", or empty.
std::string FirstDifference(const Pictures& p) {
    for (size_t i = 0; i < p.fast.size(); ++i)
        if (p.fast[i] != p.reference[i])
            return std::to_string(i % size_t(p.width)) + "," + std::to_string(i / size_t(p.width));
    return {};
}

// The ring and the triangle visit only the spans they can reach, and give the
// bytes of the pixel-by-pixel pictures: at the pane's sizes on plain and
// dense screens (fractional ratios too), on a client too small for the
// layout's minimum ring, and with the triangle turned to hues on and between
// its axis-parallel edges.
TEST(ColorWheelPictures, TheSpansGiveTheBytesOfEveryPixel) {
    struct Case {
        int width, height;
        float ratio, hue;
    } cases[] = {
        {300, 520, 1, 200},  {300, 520, 2, 0},     {300, 520, 2, 90},   {301, 517, 1.25f, 45},
        {280, 470, 1.5f, 30}, {420, 640, 3, 359.5f}, {40, 60, 2, 120},     {1, 1, 1, 0},
        {360, 300, 2, 270},  {517, 900, 1.75f, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.ratio) +
                     ", hue " + std::to_string(c.hue));
        const int W = std::max(1, int(std::lround(c.width * c.ratio))), H = std::max(1, int(std::lround(c.height * c.ratio)));
        const ColorWheelLayout l = ComputeColorWheelLayout(c.width, c.height, c.hue);

        Pictures ring(W, H);
        RenderColorWheelRing(ring.Of(ring.fast), l, c.ratio);
        RenderColorWheelRingReference(ring.Of(ring.reference), l, c.ratio);
        EXPECT_EQ(FirstDifference(ring), "");

        Pictures triangle(W, H);
        RenderColorWheelTriangle(triangle.Of(triangle.fast), l, c.ratio, c.hue);
        RenderColorWheelTriangleReference(triangle.Of(triangle.reference), l, c.ratio, c.hue);
        EXPECT_EQ(FirstDifference(triangle), "");
    }
}

// A picture of a wider stride keeps the words past each row's end.
TEST(ColorWheelPictures, RowsPastTheWidthAreLeftAlone) {
    const int W = 600, H = 1040, stride = W + 7;
    std::vector<uint32_t> words(size_t(stride) * H, 0x12345678u);
    for (int y = 0; y < H; ++y) std::fill_n(words.begin() + ptrdiff_t(y) * stride, W, 0u);
    const ColorWheelLayout l = ComputeColorWheelLayout(300, 520, 10);
    const ColorWheelPicture picture{words.data(), W, H, size_t(stride)};
    RenderColorWheelRing(picture, l, 2);
    RenderColorWheelTriangle(picture, l, 2, 10);
    size_t set = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) set += words[size_t(y) * stride + x] != 0;
        for (int x = W; x < stride; ++x) ASSERT_EQ(words[size_t(y) * stride + x], 0x12345678u) << x << "," << y;
    }
    EXPECT_GT(set, size_t(W) * H / 8);
}

}  // namespace
