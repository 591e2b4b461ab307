#include "FilterTestUtil.h"
#include "filters/FilterPixels.h"
#include "platform/CpuLevel.h"
#include "platform/Raster.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(DropShadow, MarginsFollowDirectionAndSize) {
    struct Case {
        int w, h;
        float distance, angle, softness;
        int outW, outH;
        float ox, oy;
    } cases[] = {
        {100, 50, 0.04f, 315, 0.03f, 106, 56, 0, 0},  // dp 4, sp 3, dx = dy = 3
        {100, 50, 0.04f, 135, 0.03f, 106, 56, -6, -6},
        {200, 100, 0, 315, 0.05f, 220, 120, -10, -10},
        {200, 100, -0.1f, 315, 0.05f, 220, 120, -10, -10},  // negative distance: no offset
    };
    for (const Case& c : cases) {
        const BitmapPtr src = SolidBitmap(c.w, c.h, 0xFFFFFFFF);
        const FilterRun r = RunFilter<DropShadowParams>(kEffectDropShadow, *src, [&](auto& p) {
            p.distance = c.distance;
            p.angle = c.angle;
            p.softness = c.softness;
        });
        ASSERT_TRUE(r.out);
        EXPECT_EQ(r.out->Width(), c.outW);
        EXPECT_EQ(r.out->Height(), c.outH);
        EXPECT_EQ(r.ox, c.ox);
        EXPECT_EQ(r.oy, c.oy);
    }
}

TEST(DropShadow, HardShadowGolden) {
    // 4 x 4 white, distance 2 px at 315 degrees (dx = dy = 1), no blur.
    const BitmapPtr src = SolidBitmap(4, 4, 0xFFFFFFFF);
    for (uint32_t colour : {0xFF000000u, 0x00000000u}) {  // the colour's alpha byte has no effect
        const FilterRun r = RunFilter<DropShadowParams>(kEffectDropShadow, *src, [&](auto& p) {
            p.distance = 0.5f;
            p.softness = 0;
            p.colour = colour;
        });
        ASSERT_EQ(r.out->Width(), 5);
        EXPECT_EQ(r.out->Pixel(4, 4), 0x99000000u);  // 255 x 0.6
        EXPECT_EQ(r.out->Pixel(4, 0), 0u);
        EXPECT_EQ(r.out->Pixel(0, 4), 0u);
        EXPECT_EQ(r.out->Pixel(3, 3), 0xFFFFFFFFu);
    }
    const BitmapPtr wide = SolidBitmap(100, 50, 0xFFFFFFFF);
    const FilterRun none = RunFilter<DropShadowParams>(kEffectDropShadow, *wide, [](auto& p) { p.opacity = 0; });
    EXPECT_EQ(none.out->Width(), 106);  // still enlarged, the margin transparent
    EXPECT_EQ(none.out->Pixel(105, 55), 0u);
}

// The shadow made in one pass over the silhouette's window, blurred there
// alone and drawn under the source in one more pass, gives the bytes of the
// plain pipeline (the whole plane built, blurred, filled, then the source
// drawn over) at every CPU level: objects with transparent margins, random
// alpha, wholly opaque and wholly clear ones, alpha too faint to cast a
// shadow, runs of clear and opaque pixels broken by one other, and a dot in
// a corner; offsets every way, no blur and blurs past the radius cap.
TEST(DropShadow, WindowedPassesGiveTheReferenceBytes) {
    std::mt19937 rng(17);
    auto make = [&](int w, int h, auto alpha) {
        BitmapPtr b = Bitmap::Create(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b->SetPixel(x, y, uint32_t(alpha(x, y)) << 24 | (rng() & 0xFFFFFF));
        return b;
    };
    const BitmapPtr sources[] = {
        make(70, 45, [](int x, int y) { return int(std::clamp(14.5f - std::hypot(x - 40.0f, y - 20.0f), 0.0f, 1.0f) * 255.0f + 0.5f); }),
        make(37, 29, [&](int, int) { return int(rng() & 0xFF); }),
        make(33, 20, [](int, int) { return 255; }),
        make(20, 20, [](int, int) { return 0; }),
        make(41, 23, [](int x, int y) { return x > 5 && y > 3 && x < 30 ? 1 : 0; }),
        make(100, 6, [](int x, int y) {
            switch (y) {
            case 0: return x % 16 == 15 ? 128 : 0;
            case 1: return x % 16 == 0 ? 254 : 255;
            case 2: return x / 5 % 2 ? 255 : 0;
            case 3: return x < 40 ? 0 : x < 70 ? 255 : 1;
            case 4: return x % 16 == 8 ? 1 : 255;
            default: return x % 32 < 16 ? 0 : 255;
            }
        }),
        make(50, 40, [](int x, int y) { return x == 49 && y == 0 ? 255 : 0; }),
    };
    struct Case {
        float distance, angle, softness, opacity;
        uint32_t colour;
    } cases[] = {
        {0.04f, 315, 0.03f, 0.6f, 0xFF000000}, {0.2f, 135, 0.1f, 1, 0xFF2040F0}, {0.15f, 200, 0, 0.3f, 0x00FFFFFF},
        {0, 0, 0.3f, 0.6f, 0xFF808080},        {0.5f, 45, 0.4f, 1, 0xFF00FF00},     {0.1f, 260, 0.05f, 0, 0xFF000000},
    };
    auto check = [](CpuLevel level, const Bitmap& src, const Case& c) {
        SCOPED_TRACE(std::string(CpuLevelName(level)) + " " + std::to_string(src.Width()) + "x" +
                     std::to_string(src.Height()) + " angle " + std::to_string(c.angle) + " softness " +
                     std::to_string(c.softness));
        EffectParams params = MakeEffectInstance(kEffectDropShadow).params;
        *params.Get<DropShadowParams>() = {c.distance, c.angle, c.softness, c.opacity, c.colour};
        float ox = 0, oy = 0, rx = 1, ry = 1;
        const BitmapPtr got = ApplyDropShadow(src, params, ox, oy, FilterJob());
        const BitmapPtr want = ApplyDropShadowReference(src, params, rx, ry, FilterJob());
        ASSERT_TRUE(got && want);
        EXPECT_TRUE(SamePixels(*got, *want));
        EXPECT_EQ(ox, rx);
        EXPECT_EQ(oy, ry);
    };
    ForEachCpuLevel([&](CpuLevel level) {
        for (const BitmapPtr& src : sources)
            for (const Case& c : cases) check(level, *src, c);
        // A blur past the radius cap (5.2 x 50 = 260 pixels), on the dot.
        check(level, *sources[6], {0.3f, 300, 5.2f, 1, 0xFF000000});
    });
}

// The colour at every plane byte under source pixels of every alpha, drawn
// in one pass, is what filling and then drawing the source over give, at
// every CPU level; the plane's window lies inside the output and is smaller
// than it, and rows of clear and opaque runs check the runs taken without
// the blend.
TEST(FilterPixels, ColourUnderSourceEqualsFillThenDraw) {
    std::mt19937 rng(8);
    constexpr int W = 300, H = 290, px0 = 5, py0 = 3, px1 = 290, py1 = 285, sx = 20, sy = 10;
    std::vector<uint8_t> plane(size_t(W) * H, 0), window(size_t(px1 - px0) * (py1 - py0));
    for (int y = py0; y < py1; ++y)
        for (int x = px0; x < px1; ++x) {
            // Every plane byte under every source alpha inside the source.
            const uint8_t v = x - sx >= 0 && x - sx < 256 ? uint8_t(x - sx) : uint8_t(rng());
            plane[size_t(y) * W + x] = window[size_t(y - py0) * (px1 - px0) + size_t(x - px0)] = v;
        }
    BitmapPtr src = Bitmap::Create(256, 270);
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint32_t a = y < 256 ? uint32_t(y) : (y % 2 ? (x % 16 == 3 ? 7u : 255u) : (x % 48 == 47 ? 255u : 0u));
            src->SetPixel(x, y, a << 24 | (rng() & 0xFFFFFF));
        }
    ForEachCpuLevel([&](CpuLevel level) {
        SCOPED_TRACE(CpuLevelName(level));
        const BitmapPtr got = CreateFilterOutput(W, H), want = CreateFilterOutput(W, H);
        FillColourUnderSource(*got, window.data(), size_t(px1 - px0), px0, py0, px1, py1, 0xFF3366CC, *src, sx, sy,
                              FilterJob());
        FillColourWithPlaneAlpha(*want, plane.data(), 0xFF3366CC, FilterJob());
        DrawSourceOver(*want, *src, sx, sy);
        EXPECT_TRUE(SamePixels(*got, *want));
        // No window: the source alone.
        const BitmapPtr bare = CreateFilterOutput(W, H), drawn = CreateFilterOutput(W, H);
        FillColourUnderSource(*bare, nullptr, 0, 0, 0, 0, 0, 0xFF3366CC, *src, sx, sy, FilterJob());
        DrawSourceOver(*drawn, *src, sx, sy);
        EXPECT_TRUE(SamePixels(*bare, *drawn));
    });
}

TEST(InnerShadow, BandAlongFacingEdgesAndCopies) {
    const BitmapPtr src = SolidBitmap(10, 10, 0xFFFFFFFF);
    FilterRun r = RunFilter<InnerShadowParams>(kEffectInnerShadow, *src, [](auto& p) {
        p.distance = 0.4f;
        p.softness = 0.4f;
    });
    EXPECT_TRUE(SamePixels(*r.out, *src));
    // Softness 0, distance 4 at 315 degrees: dx = dy = 3, full shadow in a
    // three-pixel band along the left and top edges.
    r = RunFilter<InnerShadowParams>(kEffectInnerShadow, *src, [](auto& p) {
        p.softness = 0;
        p.opacity = 1;
        p.colour = 0xFF0000FF;
    });
    EXPECT_EQ(r.ox, 0);
    EXPECT_EQ(r.out->Pixel(2, 6), 0xFF0000FFu);
    EXPECT_EQ(r.out->Pixel(6, 2), 0xFF0000FFu);
    EXPECT_EQ(r.out->Pixel(3, 6), 0xFFFFFFFFu);
    EXPECT_EQ(r.out->Pixel(9, 9), 0xFFFFFFFFu);
    // Distance 0 shades every edge; transparent pixels keep alpha 0.
    const BitmapPtr square = RectOnClear(8, 8, 2, 2, 6, 6, 0xFFFFFFFF);
    r = RunFilter<InnerShadowParams>(kEffectInnerShadow, *square, [](auto& p) { p.distance = 0; });
    EXPECT_LT(Ch(*r.out, 2, 4, 0), 255);
    EXPECT_LT(Ch(*r.out, 5, 4, 0), 255);
    EXPECT_EQ(Alpha(*r.out, 2, 4), 255);
    EXPECT_EQ(Alpha(*r.out, 0, 0), 0);
}

TEST(Glow, BandStrengthByDistance) {
    const BitmapPtr dot = SolidBitmap(1, 1, 0xFFFFFFFF);
    const FilterRun r = RunFilter<GlowParams>(kEffectGlow, *dot, [](auto& p) {
        p.opacity = 1;
        p.colour = 0x00FF0000;  // alpha byte ignored: an opaque red band
    });
    ASSERT_EQ(r.out->Width(), 9);
    EXPECT_EQ(r.ox, -4);
    EXPECT_EQ(r.out->Pixel(4, 1), 0xFFFF0000u);  // distance 3
    EXPECT_EQ(r.out->Pixel(0, 4), 0x80FF0000u);  // distance 4: half strength
    EXPECT_EQ(r.out->Pixel(1, 1), 0x42FF0000u);  // distance 4.24: a quarter of the ramp
    EXPECT_EQ(r.out->Pixel(0, 0), 0u);           // distance 5.66: beyond wd + 0.5
    EXPECT_EQ(r.out->Pixel(4, 4), 0xFFFFFFFFu);  // the object on top
}

TEST(Glow, CopiesAndEdgeCases) {
    const BitmapPtr src = RectOnClear(4, 4, 1, 1, 3, 3, 0xFF00FF00);
    FilterRun r = RunFilter<GlowParams>(kEffectGlow, *src, [](auto& p) { p.width = 0; });
    EXPECT_TRUE(SamePixels(*r.out, *src));
    EXPECT_EQ(r.ox, 0);
    r = RunFilter<GlowParams>(kEffectGlow, *src, [](auto& p) { p.width = 0.3f; });
    EXPECT_EQ(r.out->Width(), 6);  // pad 1, but the band at distance 1 is 0
    EXPECT_EQ(r.out->Pixel(1, 3), 0u);
    const BitmapPtr clear = SolidBitmap(3, 3, 0x00FFFFFF);
    r = RunFilter<GlowParams>(kEffectGlow, *clear);
    for (int y = 0; y < r.out->Height(); ++y)
        for (int x = 0; x < r.out->Width(); ++x) ASSERT_EQ(Alpha(*r.out, x, y), 0);
}

TEST(InnerGlow, OuterRingAndCopies) {
    const BitmapPtr src = SolidBitmap(5, 5, 0xFFFFFFFF);
    FilterRun r = RunFilter<InnerGlowParams>(kEffectInnerGlow, *src, [](auto& p) { p.width = 0.9f; });
    EXPECT_TRUE(SamePixels(*r.out, *src));
    r = RunFilter<InnerGlowParams>(kEffectInnerGlow, *src, [](auto& p) {
        p.width = 1;
        p.opacity = 1;
        p.colour = 0xFF000000;
    });
    // The border ring (distance 1) gets G = 128: (255 x 127 + 128) / 255 = 127.
    EXPECT_EQ(r.out->Pixel(0, 2), 0xFF7F7F7Fu);
    EXPECT_EQ(r.out->Pixel(4, 4), 0xFF7F7F7Fu);
    EXPECT_EQ(r.out->Pixel(1, 2), 0xFFFFFFFFu);
    // Half-transparent pixels get a weaker band; alpha never changes.
    const BitmapPtr half = SolidBitmap(3, 3, 0x80FFFFFF);
    r = RunFilter<InnerGlowParams>(kEffectInnerGlow, *half, [](auto& p) {
        p.opacity = 1;
        p.colour = 0xFF000000;
    });
    EXPECT_EQ(r.out->Pixel(1, 1), 0x807F7F7Fu);  // G = 128 (full band x 128/255)
}

TEST(NewtonianShadow, OutputGeometry) {
    const BitmapPtr src = SolidBitmap(100, 200, 0xFF808080);
    FilterRun r = RunFilter<NewtonianShadowParams>(kEffectNewtonianShadow, *src);
    ASSERT_TRUE(r.out);
    EXPECT_EQ(r.out->Width(), 300);
    EXPECT_EQ(r.out->Height(), 244);
    EXPECT_EQ(r.ox, -44);
    EXPECT_EQ(r.oy, -44);
    // The output never reaches below the object.
    EXPECT_EQ(r.out->Height() + r.oy, 200);
    EXPECT_EQ(r.out->Pixel(44 + 50, 243), 0xFF808080u);

    const float base = r.ox;
    r = RunFilter<NewtonianShadowParams>(kEffectNewtonianShadow, *src, [](auto& p) { p.tilt = -65; });
    EXPECT_LT(r.ox, base);  // leans and grows to the left
    r = RunFilter<NewtonianShadowParams>(kEffectNewtonianShadow, *src, [](auto& p) { p.length = 2; });
    EXPECT_EQ(r.out->Height() + r.oy, 200);
    EXPECT_EQ(r.oy, -(200 + 44));  // the tip lies h above the object's top

    for (auto edit : {+[](NewtonianShadowParams& p) { p.length = 0.0005f; },
                      +[](NewtonianShadowParams& p) { p.opacity = 0.0005f; }}) {
        r = RunFilter<NewtonianShadowParams>(kEffectNewtonianShadow, *src, edit);
        EXPECT_TRUE(SamePixels(*r.out, *src));
        EXPECT_EQ(r.ox, 0);
    }
}

TEST(NewtonianShadow, RectangleOutlineSquashesTheSilhouette) {
    // Tilt 0, spread 1: the outline is the rectangle x 4..14, y 9..14 (linear case).
    const BitmapPtr src = SolidBitmap(10, 10, 0xFFFFFFFF);
    std::vector<uint8_t> plane(18 * 14, 0);
    RasterizeShadowQuad(*src, 4, 14, 14, 14, 4, 9, 14, 9, 18, 0, 17, 0, 13, plane.data(), FilterJob());
    EXPECT_EQ(plane[11 * 18 + 8], 255);
    EXPECT_EQ(plane[8 * 18 + 8], 0);   // above the tip
    EXPECT_EQ(plane[11 * 18 + 2], 0);  // left of the outline
    EXPECT_EQ(plane[9 * 18 + 4], 255);
}

// The outline rasterised eight pixels a step gives the one-pixel form's bytes
// (the baseline level) at every CPU level: leaning both ways, narrowing and
// widening, the straight (linear) outline, the longest and widest shadow, a
// soft-edged object with holes and one that touches its picture's border.
TEST(NewtonianShadow, OutlineLanesGiveTheOnePixelBytes) {
    BitmapPtr soft = Bitmap::Create(37, 23);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            const float d = std::hypot(x - 18.0f, (y - 11.0f) * 1.5f) - 15.0f;
            const uint32_t a = (x * 7 + y * 3) % 11 == 0 ? 0 : uint32_t(std::clamp(0.5f - d, 0.0f, 1.0f) * 255.0f + 0.5f);
            soft->SetPixel(x, y, a << 24 | 0x204080);
        }
    const BitmapPtr full = SolidBitmap(19, 12, 0xC0FFFFFF);
    struct Case {
        float length, tilt, spread, softness;
    } cases[] = {{0.7f, 65, 0.7f, 40}, {1.3f, -40, 2.5f, 3}, {0.2f, 0, 1, 0}, {5, 89, 4, 200},
                 {2.5f, 0, 4, 7},      {5, -89, 0.05f, 1},  {0.05f, 10, 0.3f, 0.4f}};
    for (const Bitmap* src : {soft.get(), full.get()})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.length) + " " + std::to_string(c.tilt) + " " + std::to_string(c.spread));
            EffectParams params = MakeEffectInstance(kEffectNewtonianShadow).params;
            NewtonianShadowParams& r = *params.Get<NewtonianShadowParams>();
            r.length = c.length;
            r.tilt = c.tilt;
            r.spread = c.spread;
            r.softness = c.softness;
            float bx = 0, by = 0;
            BitmapPtr baseline;
            {
                ScopedCpuLevel hold(CpuLevel::Baseline);
                baseline = ApplyNewtonianShadow(*src, params, bx, by, FilterJob());
            }
            ASSERT_TRUE(baseline);
            ForEachCpuLevel([&](CpuLevel level) {
                SCOPED_TRACE(CpuLevelName(level));
                float ox = 0, oy = 0;
                const BitmapPtr out = ApplyNewtonianShadow(*src, params, ox, oy, FilterJob());
                ASSERT_TRUE(out);
                EXPECT_TRUE(SamePixels(*out, *baseline));
                EXPECT_EQ(ox, bx);
                EXPECT_EQ(oy, by);
            });
        }
}

}  // namespace
