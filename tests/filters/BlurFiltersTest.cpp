#include "FilterTestUtil.h"
#include "filters/BlurKernels.h"
#include "filters/FilterPixels.h"
#include "platform/CpuLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

BitmapPtr RandomBitmap(int w, int h, unsigned seed) {
    BitmapPtr b = Bitmap::Create(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t p = rng();
            const int pick = int(rng() % 4);  // plenty of alpha 0 and 255
            if (pick == 0) p &= 0x00FFFFFFu;
            if (pick == 1) p |= 0xFF000000u;
            b->SetPixel(x, y, p);
        }
    return b;
}

TEST(BlurFilters, SizesOffsetsAndCopies) {
    struct Case {
        uint8_t type;
        float radius;
        int w, h, outW, outH;
        float offset;
    } cases[] = {
        {kEffectBlur, 0.05f, 200, 100, 220, 120, -10}, {kEffectGaussianBlur, 0.05f, 200, 100, 220, 120, -10},
        {kEffectBlur, 0.002f, 200, 100, 200, 100, 0},  {kEffectGaussianBlur, 0, 20, 10, 20, 10, 0},
        {kEffectBlur, -1, 20, 10, 20, 10, 0},
    };
    for (const Case& c : cases) {
        const BitmapPtr src = SolidBitmap(c.w, c.h, 0xFF336699);
        const FilterRun r = c.type == kEffectBlur
                                ? RunFilter<BlurParams>(c.type, *src, [&](auto& p) { p.radius = c.radius; })
                                : RunFilter<GaussianBlurParams>(c.type, *src, [&](auto& p) { p.radius = c.radius; });
        ASSERT_TRUE(r.out);
        EXPECT_EQ(r.out->Width(), c.outW);
        EXPECT_EQ(r.out->Height(), c.outH);
        EXPECT_EQ(r.ox, c.offset);
        EXPECT_EQ(r.oy, c.offset);
        if (c.offset == 0) {
            EXPECT_TRUE(SamePixels(*r.out, *src));
        } else {
            // Opaque interior, soft edge fading into the border, colour kept.
            // (The recursive Gaussian truncates, so a flat colour may lose a level.)
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(Ch(*r.out, c.outW / 2, c.outH / 2, ch), Ch(*src, 0, 0, ch), 1) << ch;
            EXPECT_EQ(Alpha(*r.out, 0, 0), 0);
            EXPECT_GT(Alpha(*r.out, 10, c.outH / 2), 0);
            EXPECT_LT(Alpha(*r.out, 10, c.outH / 2), 255);
        }
    }
}

TEST(BlurFilters, TransparentNeighboursTakeTheColourNotDarkness) {
    BitmapPtr src = Bitmap::Create(10, 1);
    src->SetPixel(5, 0, 0xFFFF0000);
    for (uint8_t type : {kEffectBlur, kEffectGaussianBlur}) {
        EffectInstance e = MakeEffectInstance(type);
        float ox, oy;
        const BitmapPtr out = FindEffectTypeInfo(type).apply(*src, e.params, ox, oy, FilterJob());  // r = 1
        ASSERT_TRUE(out);
        EXPECT_EQ(ox, -1);
        const int x = 5 + 1 + 1, y = 1;  // right-hand neighbour, middle row
        EXPECT_GT(Alpha(*out, x, y), 0);
        EXPECT_LT(Alpha(*out, x, y), 255);
        EXPECT_EQ(Ch(*out, x, y, 2), 255) << int(type);
        EXPECT_EQ(Ch(*out, x, y, 1), 0);
    }
}

void StackBlurWhole(uint8_t* pixels, int width, int height, int r, const FilterJob& job) {
    CGaussianRecBlur().StackBlurRGBA(pixels, width, height, r, r, job);
}
void RecursiveWhole(uint8_t* pixels, int width, int height, int r, const FilterJob&) {
    GaussianBlurRecursiveReference(pixels, width, height, r, r, 4);
}

// Blur beyond Stack Blur's radius cap blurs only the source and the cap's
// reach around it; Gaussian Blur skips lines that hold only zeros. Both must
// give the bytes of the blur over the whole padded image, up to the largest
// radius whose output the caps accept (16383 x 16382 from a 3 x 2 source).
TEST(BlurFilters, LargeRadiiGiveTheBytesOfTheWholeImageBlur) {
    struct Case {
        int w, h;
        float radius;
    } cases[] = {
        {40, 30, 0.05f}, {300, 20, 253 / 300.0f}, {300, 20, 254 / 300.0f}, {300, 20, 255 / 300.0f},
        {37, 61, 5},     {37, 61, 20},            {200, 3, 4},           {3, 2, 300},
    };
    for (const Case& c : cases)
        for (uint8_t type : {kEffectBlur, kEffectGaussianBlur}) {
            const BitmapPtr src = RandomBitmap(c.w, c.h, unsigned(c.w * 131 + c.h));
            EffectParams p = MakeEffectInstance(type).params;
            if (type == kEffectBlur) p.Get<BlurParams>()->radius = c.radius;
            else p.Get<GaussianBlurParams>()->radius = c.radius;
            float ox, oy, rx, ry;
            const BitmapPtr fast = FindEffectTypeInfo(type).apply(*src, p, ox, oy, FilterJob());
            const BitmapPtr ref = BlurWithBorderReference(
                *src, c.radius, type == kEffectBlur ? StackBlurWhole : RecursiveWhole, rx, ry, FilterJob());
            ASSERT_TRUE(fast && ref) << c.w << "x" << c.h << " " << c.radius;
            EXPECT_TRUE(SamePixels(*fast, *ref)) << int(type) << " " << c.w << "x" << c.h << " " << c.radius;
            EXPECT_EQ(ox, rx);
            EXPECT_EQ(oy, ry);
        }

    // The largest radius a 3 x 2 source accepts: r = 8190. Past the cap's
    // reach the blurred window is the same whatever r, so it is compared with
    // the window of r = 900 (checked whole above); the rest stays clear.
    const BitmapPtr src = RandomBitmap(3, 2, 3 * 131 + 2);
    EffectParams big = MakeEffectInstance(kEffectBlur).params, mid = big;
    big.Get<BlurParams>()->radius = 2730;
    mid.Get<BlurParams>()->radius = 300;
    float ox, oy, mx, my;
    const BitmapPtr a = FindEffectTypeInfo(kEffectBlur).apply(*src, big, ox, oy, FilterJob());
    const BitmapPtr b = FindEffectTypeInfo(kEffectBlur).apply(*src, mid, mx, my, FilterJob());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Width(), 16383);
    EXPECT_EQ(a->Height(), 16382);
    EXPECT_EQ(ox, -8190);
    EXPECT_FALSE(FindEffectTypeInfo(kEffectBlur).apply(*src, [] {
        EffectParams q = MakeEffectInstance(kEffectBlur).params;
        q.Get<BlurParams>()->radius = 2730.4f;  // r = 8191: past the pixel cap
        return q;
    }(), mx, my, FilterJob()));
    const int k = kStackBlurMaxRadius, shiftA = 8190 - k, shiftB = 900 - k;
    for (int y = 0; y < 2 + 2 * k; ++y)
        for (int x = 0; x < 3 + 2 * k; ++x)
            ASSERT_EQ(a->Pixel(x + shiftA, y + shiftA), b->Pixel(x + shiftB, y + shiftB)) << x << "," << y;
    for (int y : {0, shiftA - 1, shiftA + 2 + 2 * k, 16381})
        for (int x : {0, 5000, shiftA - 1, 16382}) EXPECT_EQ(a->Pixel(x, y), 0u) << x << "," << y;
}

TEST(KaleidoscopeBlur, SmearsAlongContoursAndKeepsAlphaAndRidges) {
    // Opaque 7 x 3: the top row's red grows as 5 x^2; the contour through
    // (3, 0) runs along the row, so with r = 2 it averages x = 1..5.
    BitmapPtr src = SolidBitmap(7, 3, 0xFF000000);
    for (int x = 0; x < 7; ++x) src->SetPixel(x, 0, 0xFF000000u | uint32_t(5 * x * x) << 16);
    FilterRun r = RunFilter<KaleidoscopeBlurParams>(kEffectKaleidoscopeBlur, *src, [](auto& p) { p.width = 2; });
    ASSERT_TRUE(r.out);
    EXPECT_EQ(r.ox, 0);
    EXPECT_EQ(Ch(*r.out, 3, 0, 2), (5 + 20 + 45 + 80 + 125) / 5);
    EXPECT_EQ(Ch(*r.out, 3, 1, 2), 0);  // middle row: a ridge of the distance field stays

    // A tall opaque image: its middle column is a ridge and stays.
    BitmapPtr tall = RandomBitmap(5, 9, 3);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 5; ++x) tall->SetPixel(x, y, tall->Pixel(x, y) | 0xFF000000u);
    r = RunFilter<KaleidoscopeBlurParams>(kEffectKaleidoscopeBlur, *tall, [](auto& p) { p.width = 3; });
    EXPECT_EQ(r.out->Pixel(2, 4), tall->Pixel(2, 4));
    EXPECT_NE(r.out->Pixel(0, 4), tall->Pixel(0, 4));

    // Transparent pixels and alpha never change; width 0.4 is an exact copy.
    tall = RandomBitmap(5, 9, 4);
    r = RunFilter<KaleidoscopeBlurParams>(kEffectKaleidoscopeBlur, *tall, [](auto& p) { p.width = 3; });
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(Alpha(*r.out, x, y), Alpha(*tall, x, y));
            if (Alpha(*tall, x, y) == 0) {
                EXPECT_EQ(r.out->Pixel(x, y), tall->Pixel(x, y));
            }
        }
    r = RunFilter<KaleidoscopeBlurParams>(kEffectKaleidoscopeBlur, *tall, [](auto& p) { p.width = 0.4f; });
    EXPECT_TRUE(SamePixels(*r.out, *tall));
}

TEST(MotionBlur, GrowthAndTapCount) {
    struct Case {
        float angle, length;
        int px, py;
    } cases[] = {{0, 30, 15, 0}, {90, 30, 1, 15}, {180, 30, 15, 1}, {45, 10, 4, 4}, {0, 0.5f, 1, 0}, {0, 600, 250, 0}};
    const BitmapPtr src = SolidBitmap(6, 4, 0xFF808080);
    for (const Case& c : cases) {
        const FilterRun r = RunFilter<MotionBlurParams>(kEffectMotionBlur, *src, [&](auto& p) {
            p.angle = c.angle;
            p.length = c.length;
        });
        ASSERT_TRUE(r.out);
        EXPECT_EQ(r.out->Width(), 6 + 2 * c.px) << c.angle << " " << c.length;
        EXPECT_EQ(r.out->Height(), 4 + 2 * c.py) << c.angle << " " << c.length;
        EXPECT_EQ(r.ox, -c.px);
        EXPECT_EQ(r.oy, -c.py);
    }
    const FilterRun copy = RunFilter<MotionBlurParams>(kEffectMotionBlur, *src, [](auto& p) { p.length = 0.4f; });
    EXPECT_TRUE(SamePixels(*copy.out, *src));
    EXPECT_EQ(copy.ox, 0);

    // Length 0.5 at angle 0: three taps a quarter pixel apart, so the pixel
    // beyond the edge gets a quarter of the weight of one tap in three.
    const BitmapPtr one = SolidBitmap(1, 1, 0xFFFF0000);
    const FilterRun r = RunFilter<MotionBlurParams>(kEffectMotionBlur, *one, [](auto& p) { p.length = 0.5f; });
    EXPECT_EQ(r.out->Width(), 3);
    EXPECT_EQ(Alpha(*r.out, 0, 0), 21);  // 255 x 0.25 / 3 + 0.5
    EXPECT_EQ(r.out->Pixel(1, 0), 0xD5FF0000u);  // 255 x 2.5 / 3: red stays pure red
}

TEST(MotionBlur, TransparentStaysTransparentAndThinAlphaLosesColour) {
    const BitmapPtr clear = SolidBitmap(5, 5, 0x00FFFFFF);
    const FilterRun r = RunFilter<MotionBlurParams>(kEffectMotionBlur, *clear, [](auto& p) { p.angle = 30; });
    for (int y = 0; y < r.out->Height(); ++y)
        for (int x = 0; x < r.out->Width(); ++x) ASSERT_EQ(r.out->Pixel(x, y), 0u);
    // One opaque pixel smeared over 31 taps: mean alpha 255 / 31 stays above
    // 0.5 where the pixel is covered, 0 elsewhere.
    const BitmapPtr dot = RectOnClear(3, 1, 1, 0, 2, 1, 0xFF00FF00);
    const FilterRun d = RunFilter<MotionBlurParams>(kEffectMotionBlur, *dot);
    EXPECT_EQ(d.out->Pixel(16, 0), 0x0800FF00u);
    EXPECT_EQ(d.out->Pixel(0, 0), 0u);
}

// The tiled path skips terms that fall wholly on clear pixels: a soft disk
// with clear rows through it, single pixels outside it and clear borders
// gives every kind of run, beside the whole-row form at every length up to
// the largest (FLT_MAX, used as 500) and across tile edges.
TEST(MotionBlur, TiledPathGivesTheWholeRowBytes) {
    const int w = 150, h = 90;
    BitmapPtr src = RandomBitmap(w, h, 11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float d = std::hypot(x - 70.0f, y - 45.0f);
            uint32_t p = src->Pixel(x, y) & 0x00FFFFFFu;
            const int a = std::clamp(int((40.0f - d) * 30.0f), 0, 255);
            if (y % 23 == 5) p = 0;
            else if (x == 140 && y == 10) p |= 0xFF000000u;
            else p |= uint32_t(a) << 24;
            src->SetPixel(x, y, p);
        }
    ForEachCpuLevel([&](CpuLevel level) {
        SCOPED_TRACE(CpuLevelName(level));
        struct Case {
            float angle, length;
        } cases[] = {{0, 30},    {90, 70},  {33, 12.5f}, {-140, 200}, {200, 3},
                     {30, std::numeric_limits<float>::max()}, {-100, 1e6f}};
        for (const Case& c : cases) {
            MotionBlurParams p;
            p.angle = c.angle;
            p.length = c.length;
            EffectParams ep;
            ep.Set(p);
            float ox, oy;
            const BitmapPtr fast = ApplyMotionBlur(*src, ep, ox, oy, FilterJob());
            ASSERT_TRUE(fast);
            const BitmapPtr rows = Bitmap::Create(fast->Width(), fast->Height());
            MotionBlurRowsByRow(*src, p, *rows, FilterJob());
            EXPECT_TRUE(SamePixels(*fast, *rows)) << c.angle << " " << c.length;
        }
    });
}

TEST(MotionBlur, RowPathMatchesTheReferenceAtEveryCpuLevel) {
    const BitmapPtr src = RandomBitmap(23, 17, 7);
    ForEachCpuLevel([&](CpuLevel level) {
        SCOPED_TRACE(CpuLevelName(level));
        struct Case {
            float angle, length;
        } cases[] = {{0, 30}, {90, 7}, {33, 12.5f}, {-140, 40}, {200, 3}, {45, 1}};
        for (const Case& c : cases) {
            MotionBlurParams p;
            p.angle = c.angle;
            p.length = c.length;
            EffectParams ep;
            ep.Set(p);
            float ox, oy;
            const BitmapPtr fast = ApplyMotionBlur(*src, ep, ox, oy, FilterJob());
            ASSERT_TRUE(fast);
            const BitmapPtr ref = Bitmap::Create(fast->Width(), fast->Height());
            MotionBlurReference(*src, p, *ref);
            int worst = 0;
            for (int y = 0; y < ref->Height(); ++y)
                for (int x = 0; x < ref->Width(); ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        worst = std::max(worst, std::abs(Ch(*fast, x, y, ch) - Ch(*ref, x, y, ch)));
            // The row path splits each tap before adding the pixel position, which
            // may move a rounding by one level, never more.
            EXPECT_LE(worst, 1) << c.angle << " " << c.length;
            // Every level gives the baseline's bytes.
            const BitmapPtr baseline = Bitmap::Create(fast->Width(), fast->Height());
            {
                ScopedCpuLevel hold(CpuLevel::Baseline);
                MotionBlurRows(*src, p, *baseline, FilterJob());
            }
            EXPECT_TRUE(SamePixels(*fast, *baseline));
        }
    });
}

}  // namespace
