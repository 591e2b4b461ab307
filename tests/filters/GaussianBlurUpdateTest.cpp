#include "FilterTestUtil.h"
#include "filters/GaussianBlurRecursive.h"
#include "filters/GaussianBlurUpdate.h"
#include "platform/CpuLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

enum class Alpha { Opaque, Any, ClearCorner };

// Photograph-like (opaque, smooth with grain), with every kind of alpha, or
// opaque but for a clear corner (the columns of some chunks are opaque and
// those of others not).
BitmapPtr Picture(int w, int h, Alpha alpha, unsigned seed) {
    BitmapPtr b = Bitmap::Create(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t grain = rng() & 15;
            uint32_t p = uint32_t((x * 5 + grain) & 255) | uint32_t((y * 3 + grain) & 255) << 8 |
                         uint32_t(((x + y) * 2) & 255) << 16;
            const uint32_t a = alpha == Alpha::Any           ? (rng() % 3 == 0 ? 0 : rng() % 2 ? 255 : rng() & 255)
                               : alpha == Alpha::ClearCorner && x < 5 && y < 7 ? 0
                                                                                : 255;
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
// on the changed picture: sources opaque, not, and opaque in part, radii
// small and wide (the border far taller than the marks' spacing), changes
// inside, at each edge, over mark rows, along one row, clearing pixels and
// over everything.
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
            for (Alpha alpha : {Alpha::Opaque, Alpha::Any, Alpha::ClearCorner})
                for (const Change& change : changes) {
                    SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << (alpha == Alpha::Opaque ? " opaque " : alpha == Alpha::Any ? " alpha " : " clear corner ")
                                                    << change.name);
                    EffectInstance blur = MakeEffectInstance(kEffectGaussianBlur);
                    blur.params.Get<GaussianBlurParams>()->radius = size.radius;
                    const BitmapPtr before = Picture(size.w, size.h, alpha, unsigned(size.w) + unsigned(alpha));
                    float wx = 0, wy = 0;
                    BitmapPtr result = ApplyGaussianBlur(*before, blur.params, wx, wy, FilterJob());
                    const std::shared_ptr<GaussianBlurKept> kept =
                        MarkGaussianBlur(*before, blur.params, FilterJob(), size.every);
                    ASSERT_TRUE(result && kept);
                    BitmapPtr picture = before;
                    // The change, then a thin one across it.
                    const RectI first = change.at(size.w, size.h);
                    const RectI second{size.w / 2, 0, size.w / 2 + 2, size.h};
                    for (int step = 0; step < 2; ++step) {
                        const RectI r = step == 0 ? first : second;
                        const BitmapPtr after = picture->Clone();
                        Paint(*after, r, step == 0 ? change.colour : 0xFF20C040u);
                        const BitmapPtr earlier = result->Clone();
                        std::vector<RectI> grown;
                        // The first change is made with only the part of the
                        // picture before it that the update reads.
                        const RectI reads = GaussianBlurReadsBefore(r, size.w, size.h);
                        BitmapPtr given = picture;
                        if (step == 0) {
                            given = Bitmap::Create(reads.Width(), reads.Height());
                            ASSERT_TRUE(given);
                            for (int y = 0; y < reads.Height(); ++y)
                                std::memcpy(given->Row(y), picture->Row(reads.top + y) + reads.left * 4,
                                            size_t(reads.Width()) * 4);
                        }
                        ASSERT_TRUE(UpdateGaussianBlur(*given, *after, r, *result, *kept, &grown));
                        const BitmapPtr whole = ApplyGaussianBlur(*after, blur.params, wx, wy, FilterJob());
                        ASSERT_TRUE(whole);
                        EXPECT_TRUE(SameBytes(*result, *whole)) << "step " << step;
                        // Nothing outside the rectangles said to have changed did.
                        for (int y = 0; y < result->Height(); ++y)
                            for (int x = 0; x < result->Width(); ++x) {
                                const bool said = std::any_of(grown.begin(), grown.end(),
                                                              [&](const RectI& g) { return g.Contains(x, y); });
                                if (!said) {
                                    ASSERT_EQ(earlier->Row32(y)[x], result->Row32(y)[x]) << x << "," << y;
                                }
                            }
                        // And each row of each rectangle changed at both its ends.
                        for (const RectI& g : grown)
                            for (int y = g.top; y < g.bottom; ++y) {
                                EXPECT_NE(earlier->Row32(y)[g.left], result->Row32(y)[g.left]) << g.left << "," << y;
                                EXPECT_NE(earlier->Row32(y)[g.right - 1], result->Row32(y)[g.right - 1])
                                    << g.right - 1 << "," << y;
                            }
                        picture = after;
                    }
                }
    });
}

// The columns' pass of a block changed in rows [t, b) alone, before and
// after filtered together, against the after block filtered on its own: the
// same bytes and marks, and the rows flagged exactly where the bytes of the
// two outputs differ; changes at the column's ends (whose edge state
// changes too), in the middle and over every row, for a strip of eight
// lanes and single lanes.
TEST(GaussianBlurUpdate, ChangedColumnsGiveTheBytesAndMarksOfAWholePass) {
    constexpr int kLanes = 11, kHeight = 45, kEvery = 8;
    const double ry = 6.5;
    struct Rows { int t, b; };
    const Rows changes[] = {{0, 3}, {20, 24}, {40, 45}, {0, 45}, {17, 18}};
    ForEachCpuLevel([&](CpuLevel level) {
        SCOPED_TRACE(CpuLevelName(level));
        for (const Rows& c : changes) {
            SCOPED_TRACE(testing::Message() << "rows " << c.t << ".." << c.b);
            std::mt19937 rng(unsigned(c.t * 64 + c.b));
            std::vector<uint8_t> before(size_t(kLanes) * kHeight), after;
            for (uint8_t& v : before) v = uint8_t(1 + rng() % 255);
            after = before;
            for (int y = c.t; y < c.b; ++y)
                for (int l = 0; l < kLanes; ++l) after[size_t(y) * kLanes + size_t(l)] ^= 1;
            std::vector<double> scratch;
            std::vector<uint8_t> old = before, whole = after;
            GaussianBlurColumnsMarked(old.data(), kLanes, kLanes, kHeight, ry, 0, nullptr, scratch);
            RecursiveColumnMarks wholeMarks, marks;
            ASSERT_TRUE(StartColumnMarks(wholeMarks, kLanes, kHeight, kEvery));
            ASSERT_TRUE(StartColumnMarks(marks, kLanes, kHeight, kEvery));
            GaussianBlurColumnsMarked(whole.data(), kLanes, kLanes, kHeight, ry, 0, &wholeMarks, scratch);
            std::vector<uint8_t> made = after, changed(size_t(kHeight), 0);
            GaussianBlurColumnsChanged(before.data() + size_t(c.t) * kLanes, made.data(), kLanes, kLanes, kHeight, c.t,
                                       c.b, ry, 0, &marks, changed.data(), scratch);
            EXPECT_EQ(made, whole);
            EXPECT_EQ(0, std::memcmp(marks.causal.data(), wholeMarks.causal.data(), marks.causal.size() * sizeof(double)));
            EXPECT_EQ(0, std::memcmp(marks.anti.data(), wholeMarks.anti.data(), marks.anti.size() * sizeof(double)));
            for (int y = 0; y < kHeight; ++y)
                EXPECT_EQ(changed[size_t(y)] != 0,
                          std::memcmp(old.data() + size_t(y) * kLanes, whole.data() + size_t(y) * kLanes, kLanes) != 0)
                    << "row " << y;
        }
    });
}

// What the update cannot bring up to date it says so, leaving the caller
// to run the blur whole: a picture of another size.
TEST(GaussianBlurUpdate, RefusesAnotherSize) {
    EffectInstance blur = MakeEffectInstance(kEffectGaussianBlur);
    const BitmapPtr before = Picture(30, 20, Alpha::Opaque, 1), other = Picture(31, 20, Alpha::Opaque, 2);
    float ox = 0, oy = 0;
    const BitmapPtr result = ApplyGaussianBlur(*before, blur.params, ox, oy, FilterJob());
    const std::shared_ptr<GaussianBlurKept> kept = MarkGaussianBlur(*before, blur.params, FilterJob(), 8);
    ASSERT_TRUE(result && kept);
    EXPECT_FALSE(UpdateGaussianBlur(*before, *other, RectI{0, 0, 5, 5}, *result, *kept));
}

}  // namespace
