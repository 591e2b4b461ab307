#include "FilterTestUtil.h"
#include "filters/GaussianBlur.h"
#include "platform/CpuLevel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Photograph-like (opaque, smooth with grain) or with every kind of alpha.
BitmapPtr Picture(int w, int h, bool opaque, unsigned seed) {
    BitmapPtr b = Bitmap::Create(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t grain = rng() & 15;
            uint32_t p = uint32_t((x * 5 + grain) & 255) | uint32_t((y * 3 + grain) & 255) << 8 |
                         uint32_t(((x + y) * 2) & 255) << 16;
            const uint32_t a = opaque ? 255 : (rng() % 3 == 0 ? 0 : rng() % 2 ? 255 : rng() & 255);
            b->SetPixel(x, y, p | a << 24);
        }
    return b;
}

// A stroke's worth of change: the rectangle filled with a colour, or made
// clear, or a single pixel nudged.
void Paint(Bitmap& b, const RectI& r, uint32_t argb) {
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) b.SetPixel(x, y, (x + y) % 3 ? argb : argb ^ 0x00101010u);
}

bool SameBytes(const Bitmap& a, const Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Row(y), b.Row(y), size_t(a.Width()) * 4)) return false;
    return true;
}

// Kept results brought up to date after changes in part, two in a row (the
// second from what the first left kept), each against the blur run whole
// on the changed picture: sources opaque and not, radii small and wide
// (the border far taller than the marks' spacing), changes inside, at each
// edge, over mark rows, along one row, clearing pixels and over everything.
TEST(GaussianBlurUpdate, GivesTheBytesOfAWholeRun) {
    struct Size { int w, h; float radius; int every; };
    const Size sizes[] = {{57, 83, 0.05f, 8}, {40, 130, 0.3f, 16}};
    struct Change { const char* name; RectI (*at)(int w, int h); uint32_t colour; };
    const Change changes[] = {
        {"inside", [](int w, int h) { return RectI{w / 3, h / 3, w / 3 + 9, h / 3 + 5}; }, 0xFF3080E0u},
        {"top-left edge", [](int, int) { return RectI{0, 0, 7, 4}; }, 0xFF102030u},
        {"bottom-right edge", [](int w, int h) { return RectI{w - 5, h - 6, w, h}; }, 0xFFF0E0D0u},
        {"over mark rows", [](int w, int h) { return RectI{1, 6, w / 2, h - 7}; }, 0x80FFFFFFu},
        {"one row", [](int w, int h) { return RectI{3, h / 2, w - 2, h / 2 + 1}; }, 0xFF000000u},
        {"cleared", [](int w, int h) { return RectI{w / 4, 2, w / 2 + 3, h / 5}; }, 0x00000000u},
        {"everything", [](int w, int h) { return RectI{0, 0, w, h}; }, 0xFF7F7F7Fu},
    };
    ForEachCpuLevel([&](CpuLevel level) {
        SCOPED_TRACE(CpuLevelName(level));
        for (const Size& size : sizes)
            for (bool opaque : {true, false})
                for (const Change& change : changes) {
                    SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << (opaque ? " opaque " : " alpha ")
                                                    << change.name);
                    EffectInstance blur = MakeEffectInstance(kEffectGaussianBlur);
                    blur.params.Get<GaussianBlurParams>()->radius = size.radius;
                    const BitmapPtr before = Picture(size.w, size.h, opaque, unsigned(size.w + opaque));
                    std::shared_ptr<GaussianBlurKept> kept;
                    float ox = 0, oy = 0, wx = 0, wy = 0;
                    BitmapPtr result =
                        ApplyGaussianBlurKeeping(*before, blur.params, ox, oy, FilterJob(), kept, size.every);
                    ASSERT_TRUE(result && kept);
                    const BitmapPtr whole0 = ApplyGaussianBlur(*before, blur.params, wx, wy, FilterJob());
                    ASSERT_TRUE(SameBytes(*result, *whole0));
                    EXPECT_EQ(ox, wx);
                    BitmapPtr picture = before;
                    // The change, then a thin one across it.
                    const RectI first = change.at(size.w, size.h);
                    const RectI second{size.w / 2, 0, size.w / 2 + 2, size.h};
                    for (int step = 0; step < 2; ++step) {
                        const RectI r = step == 0 ? first : second;
                        const BitmapPtr after = picture->Clone();
                        Paint(*after, r, step == 0 ? change.colour : 0xFF20C040u);
                        const BitmapPtr earlier = result->Clone();
                        RectI grown;
                        ASSERT_TRUE(UpdateGaussianBlur(*picture, *after, r, *result, *kept, &grown));
                        const BitmapPtr whole = ApplyGaussianBlur(*after, blur.params, wx, wy, FilterJob());
                        ASSERT_TRUE(whole);
                        EXPECT_TRUE(SameBytes(*result, *whole)) << "step " << step;
                        // Nothing outside the rectangle said to have changed did.
                        for (int y = 0; y < result->Height(); ++y)
                            for (int x = 0; x < result->Width(); ++x) {
                                if (!grown.Contains(x, y))
                                    ASSERT_EQ(earlier->Row32(y)[x], result->Row32(y)[x]) << x << "," << y;
                            }
                        picture = after;
                    }
                }
    });
}

// What the update cannot bring up to date it says so, leaving the caller
// to run the blur whole: a picture of another size.
TEST(GaussianBlurUpdate, RefusesAnotherSize) {
    EffectInstance blur = MakeEffectInstance(kEffectGaussianBlur);
    const BitmapPtr before = Picture(30, 20, true, 1), other = Picture(31, 20, true, 2);
    std::shared_ptr<GaussianBlurKept> kept;
    float ox = 0, oy = 0;
    BitmapPtr result = ApplyGaussianBlurKeeping(*before, blur.params, ox, oy, FilterJob(), kept, 8);
    ASSERT_TRUE(result && kept);
    EXPECT_FALSE(UpdateGaussianBlur(*before, *other, RectI{0, 0, 5, 5}, *result, *kept));
}

}  // namespace
