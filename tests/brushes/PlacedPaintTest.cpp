#include "brushes/PlacedPaint.h"
#include "filters/EffectRegistry.h"

#include "../document/BitmapObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

// Painting put back into a turned or warped object's placement, compared
// only within a window around what was painted (the object as drawn given
// for that window only), gives the object the image and the box it
// gets from the whole canvas compared: painted inside, across the edge
// (the box grows), past the edge, and over an image pixel smaller than a
// canvas pixel.
TEST(PlacedPaint, TheWindowThatWasPaintedGivesWhatTheWholeCanvasGives) {
    constexpr int W = 240, H = 160;
    const Quad warp{0.05f, 0.1f, 0.9f, 0.0f, 1.0f, 0.85f, 0.1f, 1.0f};
    struct Case {
        const char* name;
        float rotation, width, height;
        bool warped;
        RectI painted;
    };
    const Case cases[] = {
        {"inside", 27, 90, 60, false, {100, 60, 118, 74}},
        {"across the edge", -40, 90, 60, true, {60, 30, 90, 70}},
        {"past the edge", 27, 90, 60, true, {190, 20, 230, 50}},
        {"image pixels smaller than the canvas's", 15, 45, 30, false, {95, 70, 105, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasObject o = MakeBitmapObject("o", "O", 70.3f, 40, 90, 60, PngOf(90, 60, [](int x, int y) {
            return ((x / 6 + y / 5) & 1) ? 0xFF2050A0u : 0xC0E0C040u;
        }));
        o.width = c.width, o.height = c.height;
        o.rotation = c.rotation;
        if (c.warped) o.warp = warp;
        o.effects.push_back(MakeEffectInstance(kEffectGlow));
        ASSERT_TRUE(PaintKeepsPlacement(o));
        std::vector<uint8_t> after(size_t(W) * H * 4);
        ASSERT_TRUE(DrawObjectAtPlacement(o, o.GetBaseBitmap(), W, H, after.data()));
        PlacedPaint unpainted;
        ASSERT_TRUE(PaintIntoPlacement(o, after.data(), W, H, unpainted));
        for (int y = c.painted.top; y < c.painted.bottom; ++y)
            for (int x = c.painted.left; x < c.painted.right; ++x) {
                uint8_t* p = after.data() + (size_t(y) * W + size_t(x)) * 4;
                p[0] = 20, p[1] = uint8_t(x * 3), p[2] = 240, p[3] = uint8_t(160 + (y & 63));
            }
        PlacedPaint whole, window;
        ASSERT_TRUE(PaintIntoPlacement(o, after.data(), W, H, whole));
        // Wider than the painting, as the written blocks are, with the object
        // as drawn given for it.
        const RectI within{std::max(0, c.painted.left - 17), std::max(0, c.painted.top - 17),
                           std::min(W, c.painted.right + 17), std::min(H, c.painted.bottom + 17)};
        std::vector<uint8_t> drawn(size_t(W) * H * 4);
        ASSERT_TRUE(DrawObjectAtPlacement(o, o.GetBaseBitmap(), W, H, drawn.data()));
        std::vector<uint32_t> drawnWithin;
        for (int y = within.top; y < within.bottom; ++y)
            for (int x = within.left; x < within.right; ++x) {
                uint32_t p;
                std::memcpy(&p, drawn.data() + (size_t(y) * W + size_t(x)) * 4, 4);
                drawnWithin.push_back(p);
            }
        ASSERT_TRUE(PaintIntoPlacement(o, after.data(), W, H, window, &within, drawnWithin.data()));
        ASSERT_TRUE(whole.image && window.image);
        EXPECT_EQ(std::tuple(window.placement.x, window.placement.y, window.placement.width, window.placement.height),
                  std::tuple(whole.placement.x, whole.placement.y, whole.placement.width, whole.placement.height));
        ASSERT_EQ(window.image->Width(), whole.image->Width());
        ASSERT_EQ(window.image->Height(), whole.image->Height());
        int differing = 0, painted = 0;
        for (int y = 0; y < whole.image->Height(); ++y)
            for (int x = 0; x < whole.image->Width(); ++x) {
                differing += window.image->Pixel(x, y) != whole.image->Pixel(x, y);
                const int ux = x - (whole.image->Width() - unpainted.image->Width()),
                          uy = y - (whole.image->Height() - unpainted.image->Height());
                painted += ux < 0 || uy < 0 || whole.image->Pixel(x, y) != unpainted.image->Pixel(ux, uy);
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(painted, 0) << "the painting reached the image";
    }
}
