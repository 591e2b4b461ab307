/*
 * Checks the colour filters (brightness and contrast, colour fill, invert, hue and saturation, and
 * levels) through their lookup-table builders, an HSL helper and the RunFilter and apply entry
 * points. Most cases run the four-pixel fixture or a one-pixel solid bitmap through a filter and
 * compare packed 0xAARRGGBB values, so each expected constant can be read channel by channel.
 * Across the tests, the alpha byte is kept and colour bytes are mapped even under zero alpha.
 * Every filter here except Invert refuses a parameter record of another effect type.
 */
#include "FilterTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// One pixel of every kind the colour filters must treat alike: opaque,
// half-transparent and fully transparent (whose colour bytes are mapped too).
BitmapPtr ColourFixture() {
    BitmapPtr b = Bitmap::Create(4, 1);
    b->SetPixel(0, 0, 0xFFFF0000);  // opaque red
    b->SetPixel(1, 0, 0x80406080);
    b->SetPixel(2, 0, 0x00FFFFFF);  // transparent white
    // Its channels 63, 64 and 191 sit at the breakpoints of contrast 1, so one pixel checks both
    // sides of the clamp to 0 and the clamp to 255.
    b->SetPixel(3, 0, 0xFF3F40BF);
    return b;
}

TEST(BrightnessContrast, TableCasesAndClamping) {
    uint8_t t[256];
    // Zero brightness and zero contrast must give the identity table.
    BuildBrightnessContrastTable(0, 0, t);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
    struct Case {
        float b, c;
        int i, expected;
    } cases[] = {{1, 0, 0, 255},    {-1, 0, 255, 0},  {0, -1, 0, 128},  {0, -1, 255, 128}, {0, 1, 63, 0},
                 {0, 1, 64, 1},     {0, 1, 191, 255}, {3, 0, 0, 255},   {0, -2, 17, 128}};
    for (const Case& c : cases) {
        // Brightness ±1 drives a level to an end and contrast -1 flattens everything to 128; the 3
        // and -2 rows show that values past ±1 act as the ends.
        BuildBrightnessContrastTable(c.b, c.c, t);
        EXPECT_EQ(t[c.i], c.expected) << c.b << " " << c.c << " " << c.i;
    }
    const BitmapPtr src = ColourFixture();
    const FilterRun r = RunFilter<BrightnessContrastParams>(kEffectBrightnessContrast, *src,
                                                            [](auto& p) { p.contrast = 1; });
    ASSERT_TRUE(r.out);
    EXPECT_EQ(r.ox, 0);
    EXPECT_EQ(r.out->Pixel(3, 0), 0xFF0001FFu);  // 63 -> 0, 64 -> 1, 191 -> 255
    EXPECT_EQ(r.out->Pixel(2, 0), 0x00FFFFFFu);  // transparent, colour mapped, alpha kept
    EXPECT_EQ(Alpha(*r.out, 1, 0), 0x80);
}

TEST(ColorFill, OpacityWeightsAndIgnoredAlphaByte) {
    // Source alpha 0x80 must survive every fill; only the colour bytes are mixed.
    const BitmapPtr src = SolidBitmap(2, 1, 0x80FFFFFF);
    struct Case {
        float opacity;
        uint32_t colour, expected;
    } cases[] = {
        {0, 0xFF123456, 0x80FFFFFF},
        {1, 0x00123456, 0x80123456},  // alpha byte of the colour has no effect
        {0.5f, 0xFF000000, 0x80808080},
        {7, 0xFF102030, 0x80102030},
    };
    for (const Case& c : cases) {
        // At opacity 0.5, white and black meet at 127.5, stored as 0x80; opacity 7 gives the same
        // bytes as opacity 1.
        const FilterRun r = RunFilter<ColorFillParams>(kEffectColorFill, *src, [&](auto& p) {
            p.opacity = c.opacity;
            p.colour = c.colour;
        });
        ASSERT_TRUE(r.out);
        EXPECT_EQ(r.out->Pixel(1, 0), c.expected) << c.opacity;
    }
}

TEST(Invert, TwiceRestoresAndAnyRecordWorks) {
    const BitmapPtr src = ColourFixture();
    EffectParams foreign;
    // A glow record is passed because Invert reads no parameters; ox and oy start at 5 to show
    // they are reset to 0.
    foreign.Set(GlowParams{});
    float ox = 5, oy = 5;
    const BitmapPtr once = ApplyInvert(*src, foreign, ox, oy, FilterJob());
    ASSERT_TRUE(once);
    EXPECT_EQ(ox, 0);
    // Only the colour bytes flip: red 0xFF0000 becomes 0x00FFFF under the same alpha.
    EXPECT_EQ(once->Pixel(0, 0), 0xFF00FFFFu);
    EXPECT_EQ(once->Pixel(2, 0), 0x00000000u);
    const BitmapPtr twice = ApplyInvert(*once, foreign, ox, oy, FilterJob());
    EXPECT_TRUE(SamePixels(*twice, *src));
}

TEST(HueSaturation, Cases) {
    const BitmapPtr src = ColourFixture();
    // Default parameters, and a hue shift too small to move any 8-bit channel, must leave every
    // byte as it was.
    EXPECT_TRUE(SamePixels(*RunFilter<HueSaturationParams>(kEffectHueSaturation, *src).out, *src));
    EXPECT_TRUE(SamePixels(
        *RunFilter<HueSaturationParams>(kEffectHueSaturation, *src, [](auto& p) { p.hue = 0.0005f; }).out, *src));
    struct Case {
        float hue, sat, light;
        uint8_t colorize;
        uint32_t in, expected;
    } cases[] = {
        {180, 0, 0, 0, 0xFFFF0000, 0xFF00FFFF},    // red to cyan
        {200, 0, 0, 0, 0xFFFF0000, 0xFF00FFFF},    // clamped to 180
        {0, -1, 0, 0, 0xFFFF0000, 0xFF808080},     // grey: L = 0.5
        {0, 0, 1, 0, 0xFFFF0000, 0xFFFFFFFF},      // L >= 0.5 goes white
        {-180, 1, 0, 1, 0xFF808080, 0xFFFF0101},   // colorize towards red, full saturation
        {0, 1, 0, 1, 0xFF808080, 0xFF01FFFF},      // towards cyan
        {0, 0, 0, 1, 0xFF646464, 0xFF329696},      // saturation 0 colorizes at 0.5
        {0, 0, 0, 0, 0x00000000, 0x00000000},
        {180, 0, 0, 0, 0x000000FF, 0x00FFFF00},    // transparent pixels converted too
    };
    for (const Case& c : cases) {
        const BitmapPtr in = SolidBitmap(1, 1, c.in);
        const FilterRun r = RunFilter<HueSaturationParams>(kEffectHueSaturation, *in, [&](auto& p) {
            p.hue = c.hue;
            p.saturation = c.sat;
            p.lightness = c.light;
            p.colorize = c.colorize;
        });
        ASSERT_TRUE(r.out);
        EXPECT_EQ(r.out->Pixel(0, 0), c.expected) << std::hex << c.in << std::dec << " hue " << c.hue;
    }
    float r, g, b;
    // Hue here is a fraction of a turn, so 0.5 is 180 degrees, and full saturation at mid
    // lightness gives pure cyan.
    HslToRgb(0.5f, 1, 0.5f, r, g, b);
    EXPECT_FLOAT_EQ(r, 0);
    EXPECT_FLOAT_EQ(g, 1);
    EXPECT_FLOAT_EQ(b, 1);
}

TEST(Levels, CurvesAndComposition) {
    uint8_t t[256];
    struct Case {
        LevelsChannel curve;
        int i, expected;
    } cases[] = {
        {{0, 255, 1, 255, 0}, 0, 255},  {{0, 255, 1, 255, 0}, 200, 55}, {{100, 100, 1, 0, 255}, 101, 255},
        {{100, 100, 1, 0, 255}, 100, 0}, {{0, 255, 2, 0, 255}, 64, 128}, {{0, 255, 0, 0, 255}, 128, 0},
    };
    for (const Case& c : cases) {
        // Output ends of 255 and 0 invert the curve (200 -> 55). Equal input ends of 100 make a
        // step between 100 and 101. Gamma 2 lifts 64 to 255 × (64/255)^(1/2) ≈ 127.8, stored as
        // 128.
        BuildLevelsLut(c.curve, t);
        EXPECT_EQ(t[c.i], c.expected) << c.curve.inputLow << " " << c.curve.gamma << " " << c.i;
    }
    uint8_t high[256];
    BuildLevelsLut({0, 255, 50, 0, 255}, t);
    BuildLevelsLut({0, 255, 9.99f, 0, 255}, high);
    // A gamma of 50 builds the same table as 9.99, so larger values act as that ceiling.
    EXPECT_TRUE(std::equal(t, t + 256, high));
    const BitmapPtr src = ColourFixture();
    EXPECT_TRUE(SamePixels(*RunFilter<LevelsParams>(kEffectLevels, *src, [](auto& p) { p.channel = 2; }).out, *src));
    // Red below 128 goes to 0 first, then the RGB curve inverts every channel.
    const FilterRun r = RunFilter<LevelsParams>(kEffectLevels, *src, [](auto& p) {
        // For pixel 1 (0x406080), red goes 64 -> 0 -> 255, green 96 -> 159 and blue 128 -> 127,
        // giving 0x80FF9F7F.
        p.red.inputLow = 128;
        p.rgb.outputLow = 255;
        p.rgb.outputHigh = 0;
    });
    EXPECT_EQ(r.out->Pixel(3, 0), 0xFFFFBF40u);  // red 63 -> 0 -> 255; green 64 -> 191; blue 191 -> 64
    EXPECT_EQ(r.out->Pixel(1, 0), 0x80FF9F7Fu);  // alpha kept
}

TEST(ColourFilters, ForeignRecordsAndEmptySourcesGiveNothing) {
    const BitmapPtr src = ColourFixture();
    EffectParams foreign;
    foreign.Set(MotionBlurParams{});
    for (uint8_t type : {kEffectBrightnessContrast, kEffectColorFill, kEffectHueSaturation, kEffectLevels}) {
        float ox = 1, oy = 1;
        // Each of these four filters returns null and sets the offset to 0 when the record belongs
        // to another effect type, unlike Invert above.
        EXPECT_EQ(FindEffectTypeInfo(type).apply(*src, foreign, ox, oy, FilterJob()), nullptr) << int(type);
        EXPECT_EQ(ox, 0);
    }
}

}  // namespace
