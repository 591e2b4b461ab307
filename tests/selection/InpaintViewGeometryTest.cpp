#include "selection/InpaintOverlay.h"
#include "selection/InpaintViewGeometry.h"

#include <gtest/gtest.h>

#include <vector>

// A 300 x 200 crop in a 1000 x 800 client fits at 100 %: one image pixel per
// physical pixel, 1 / ratio client pixels. Pointer positions between client
// pixels reach the image pixels between them.
TEST(InpaintViewGeometry, FitAndPointerAtDeviceRatios) {
    struct Case {
        float ratio;
        RectI device;             // the image rectangle in device pixels
        float clientX, clientY;   // a pointer position...
        int imageX, imageY;       // ...and the image pixel under it
    } cases[] = {
        {1.0f, {350, 300, 650, 500}, 351.9f, 300, 1, 0},
        {1.5f, {600, 500, 900, 700}, 401, 334, 1, 1},   // offsets 400, 333.33 client
        {2.0f, {850, 700, 1150, 900}, 425.5f, 350.5f, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        InpaintViewGeometry g;
        g.ratio = c.ratio;
        g.imageW = 300, g.imageH = 200;
        ASSERT_TRUE(g.Fit(1000, 800));
        EXPECT_NEAR(g.DisplayZoom(), 1.0f, 1e-6);
        EXPECT_EQ(g.DeviceImageRect(), c.device);
        int x = -1, y = -1;
        EXPECT_TRUE(g.ViewToImage(c.clientX, c.clientY, x, y));
        EXPECT_EQ(x, c.imageX);
        EXPECT_EQ(y, c.imageY);
        // Just left of and above the image: outside.
        EXPECT_FALSE(g.ViewToImage(g.offsetX - 0.6f / c.ratio, c.clientY, x, y));
        EXPECT_FALSE(g.ViewToImage(c.clientX, g.offsetY - 0.6f / c.ratio, x, y));
    }
}

TEST(InpaintViewGeometry, ShrinksToFitAndWheelLimitsCountDevicePixels) {
    for (float ratio : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(ratio);
        InpaintViewGeometry g;
        g.ratio = ratio;
        g.imageW = 4000, g.imageH = 3000;
        ASSERT_TRUE(g.Fit(1000, 800));
        EXPECT_NEAR(g.zoom, 0.238f, 1e-6);  // the same client size at every ratio
        for (int i = 0; i < 60; ++i) g.WheelZoom(true, 500, 400);
        EXPECT_NEAR(g.DisplayZoom(), InpaintViewGeometry::kMaxZoom, 1e-4);
        EXPECT_FALSE(g.WheelZoom(true, 500, 400));
        for (int i = 0; i < 80; ++i) g.WheelZoom(false, 500, 400);
        EXPECT_NEAR(g.DisplayZoom(), InpaintViewGeometry::kMinZoom, 1e-6);
    }
    InpaintViewGeometry none;
    EXPECT_FALSE(none.Fit(1000, 800));
    int x, y;
    EXPECT_FALSE(none.ViewToImage(10, 10, x, y));
}

// The overlay is sampled per device pixel of the repainted area: at 100 % and
// magnified it is the masks' colours pixel for pixel (hole over source); shrunk
// and smooth, flat areas keep their colour and edges mix premultiplied; any
// area gives the same pixels as the whole view, and outside the image is clear.
TEST(InpaintOverlay, SampledAtTheViewsResolutionForTheRepaintedAreaOnly) {
    constexpr int W = 40, H = 30;
    std::vector<uint8_t> hole(W * H, 0), source(W * H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            hole[y * W + x] = (x >= 10 && x < 20 && y >= 5 && y < 15) ? 128 : 0;
            source[y * W + x] = x >= 15 ? 255 : 0;
        }
    const InpaintOverlayMasks masks{hole.data(), W, source.data(), W, W, H};
    const auto premultiplied = [](uint32_t argb) {
        const uint32_t a = argb >> 24;
        uint32_t out = a << 24;
        for (int i = 0; i < 3; ++i) out |= ((((argb >> (8 * i)) & 0xFF) * a + 127) / 255) << (8 * i);
        return out;
    };
    const uint32_t holeColour = premultiplied(kInpaintHoleColour), sourceColour = premultiplied(kInpaintSourceColour);
    const auto expected = [&](int x, int y) {
        return hole[y * W + x] ? holeColour : source[y * W + x] ? sourceColour : 0u;
    };
    struct Case {
        const char* name;
        RectI image;  // where the crop is drawn, device pixels
        bool smooth;
    };
    const Case cases[] = {
        {"100 %", {3, 2, 3 + W, 2 + H}, false},
        {"magnified 3 times", {-5, 1, -5 + 3 * W, 1 + 3 * H}, false},
        {"shrunk to half, smooth", {4, 4, 4 + W / 2, 4 + H / 2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RectI view{0, 0, 130, 100};
        std::vector<uint32_t> whole(size_t(view.Width()) * view.Height(), 0xDEADBEEF);
        InpaintRenderOverlay(masks, c.image, view, c.smooth, whole.data(), view.Width());
        const int scale = c.image.Width() / W;
        for (int y = 0; y < view.bottom; ++y)
            for (int x = 0; x < view.right; ++x) {
                const uint32_t got = whole[size_t(y) * view.Width() + x];
                if (!c.image.Contains(x, y)) {
                    ASSERT_EQ(got, 0u) << x << "," << y;
                } else if (!c.smooth) {
                    ASSERT_EQ(got, expected((x - c.image.left) / scale, (y - c.image.top) / scale)) << x << "," << y;
                } else {
                    ASSERT_LE(got >> 24, 180u);
                    for (int i = 0; i < 3; ++i) ASSERT_LE((got >> (8 * i)) & 0xFF, got >> 24);  // premultiplied
                }
            }
        if (c.smooth) {
            // Inside flat areas (two device pixels from any edge) the colour is exact.
            EXPECT_EQ(whole[size_t(4 + 5) * view.Width() + 4 + 2], expected(4, 10));   // clear
            EXPECT_EQ(whole[size_t(4 + 5) * view.Width() + 4 + 7], holeColour);        // hole, x 14
            EXPECT_EQ(whole[size_t(4 + 12) * view.Width() + 4 + 15], sourceColour);    // source, x 30
        }
        // An area repainted alone holds the same pixels as in the whole view.
        const RectI part{7, 6, 29, 23};
        std::vector<uint32_t> piece(size_t(part.Width() + 1) * part.Height());
        InpaintRenderOverlay(masks, c.image, part, c.smooth, piece.data(), part.Width() + 1);
        for (int y = part.top; y < part.bottom; ++y)
            for (int x = part.left; x < part.right; ++x)
                ASSERT_EQ(piece[size_t(y - part.top) * (part.Width() + 1) + (x - part.left)],
                          whole[size_t(y) * view.Width() + x])
                    << x << "," << y;
    }
}
