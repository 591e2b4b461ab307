#include "FilterTestUtil.h"
#include "filters/FilterRows.h"
#include "platform/WorkParallel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Smooth colour with grain, like a photograph; where not opaque, a clear
// border with colour hidden under it, a translucent ramp and a hole.
BitmapPtr Picture(int w, int h, bool opaque) {
    BitmapPtr b = Bitmap::Create(w, h);
    uint32_t seed = 11;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t grain = seed >> 28;
            uint32_t a = 255;
            if (!opaque) {
                if (x < 6 || y < 4 || x >= w - 5 || y >= h - 3) a = 0;
                else if (x < w / 3) a = uint32_t(x * 255 / (w / 3));
                if (x > w / 2 && x < w / 2 + 9 && y > h / 2 && y < h / 2 + 7) a = 0;
            }
            b->SetPixel(x, y, a << 24 | (uint32_t(x * 3) + grain) % 256 << 16 | (uint32_t(y * 5) + grain) % 256 << 8 |
                                  (uint32_t(x + y) / 2 + grain) % 256);
        }
    return b;
}

EffectInstance Blur(float radius) {
    EffectInstance e = MakeEffectInstance(kEffectGaussianBlur);
    e.params.Get<GaussianBlurParams>()->radius = radius;
    return e;
}

EffectInstance Shadow(float distance = 0.04f, float angle = 315, float softness = 0.03f, float opacity = 0.6f) {
    EffectInstance e = MakeEffectInstance(kEffectDropShadow);
    DropShadowParams& p = *e.params.Get<DropShadowParams>();
    p.distance = distance;
    p.angle = angle;
    p.softness = softness;
    p.opacity = opacity;
    p.colour = 0xFF203040;
    return e;
}

// Every row of the picture, asked for as a file's bands ask: `band` rows at
// a time, got ready first (Ahead); 0: asked from several threads at once
// without being got ready.
BitmapPtr AllRows(FilterRows& rows, int band) {
    BitmapPtr out = Bitmap::Create(rows.Width(), rows.Height());
    const int H = rows.Height();
    if (band == 0) {
        const int chunk = 5;
        bool ok = true;
        ParallelFor(0, (H + chunk - 1) / chunk, Split::Dynamic(1), [&](int c) {
            FilterRowScratch scratch;
            const int y0 = c * chunk, n = std::min(chunk, H - y0);
            if (!rows.Rows(y0, n, out->Row(y0), size_t(out->Stride()), scratch)) ok = false;
        });
        return ok ? out : nullptr;
    }
    FilterRowScratch scratch;
    for (int y0 = 0; y0 < H; y0 += band) {
        const int y1 = std::min(H, y0 + band);
        if (!rows.Ahead(y0, y1, FilterJob()) || !rows.Rows(y0, y1 - y0, out->Row(y0), size_t(out->Stride()), scratch))
            return nullptr;
    }
    return out;
}

}  // namespace

// A stack made in rows gives the rows and offset of the whole stack's
// picture, byte for byte: for bands of one row, an odd count, the blur's
// band and more than the picture, rows asked for on the spot from several
// threads, a second pass from the top, and the picture's own pixels taken
// as the blur's memory or copied when something else holds them.
TEST(FilterRows, StackInRowsIsTheWholeStacksPicture) {
    struct Case {
        const char* what;
        int w, h;
        bool opaque;
        std::vector<EffectInstance> stack;
    };
    EffectInstance off = Shadow();
    off.enabled = false;
    const std::vector<Case> cases = {
        {"blur then shadow", 160, 100, true, {Blur(0.05f), Shadow()}},
        {"blur then a far, wide shadow up and left", 90, 140, true, {Blur(0.03f), Shadow(0.2f, 135, 0.8f, 0.8f)}},
        {"blur alone", 120, 80, true, {Blur(0.1f)}},
        {"blur wider than a sixth of the height (copied)", 200, 40, true, {Blur(0.1f)}},
        {"a row-high picture", 50, 1, true, {Blur(0.1f), Shadow()}},
        {"shadow alone of a translucent picture", 100, 70, false, {Shadow(0.05f, 30, 0.02f, 1)}},
        {"shadow without softness", 80, 60, true, {Shadow(0.05f, 300, 0, 0.5f)}},
        {"translucent picture blurred whole, then shadow", 90, 75, false, {Blur(0.05f), off, Shadow()}},
    };
    for (const Case& c : cases) {
        const BitmapPtr src = Picture(c.w, c.h, c.opaque);
        float ex = 0, ey = 0;
        const BitmapPtr expected = ApplyEffectStack(src, c.stack, ex, ey, FilterJob());
        ASSERT_TRUE(expected && expected != src) << c.what;
        ASSERT_TRUE(StackMadeInRows(c.stack, c.w, c.h)) << c.what;
        for (int band : {1, 7, 64, 100000, 0})
            for (bool shared : {false, true}) {
                if (shared && band != 64) continue;
                BitmapPtr copy = src->Clone();
                const BitmapPtr other = shared ? copy : nullptr;
                float ox = 1, oy = 1;
                const auto rows = StartStackInRows(std::move(copy), c.stack, ox, oy, FilterJob());
                ASSERT_TRUE(rows) << c.what;
                EXPECT_EQ(ox, ex) << c.what;
                EXPECT_EQ(oy, ey) << c.what;
                const std::string where = std::string(c.what) + ", band " + std::to_string(band) +
                                          (shared ? ", shared" : "");
                const BitmapPtr got = AllRows(*rows, band);
                ASSERT_TRUE(got) << where;
                EXPECT_TRUE(SamePixels(*got, *expected)) << where;
                if (band == 64) {
                    const BitmapPtr again = AllRows(*rows, 64);
                    EXPECT_TRUE(again && SamePixels(*again, *expected)) << where << ", again";
                }
            }
    }
}

// Stacks of other forms, or a blur too small for the recursive filter, are
// left to the whole stack.
TEST(FilterRows, OtherStacksAreNotMadeInRows) {
    const std::vector<std::pair<const char*, std::vector<EffectInstance>>> cases = {
        {"no filter", {}},
        {"a blur of one pixel", {Blur(0.01f)}},
        {"no blur", {Blur(0)}},
        {"shadow before blur", {Shadow(), Blur(0.05f)}},
        {"two blurs", {Blur(0.05f), Blur(0.05f)}},
        {"another filter", {MakeEffectInstance(kEffectGlow)}},
        {"a shadow beyond the size caps", {Shadow(400, 315, 0, 1)}},
    };
    for (const auto& [what, stack] : cases) {
        EXPECT_FALSE(StackMadeInRows(stack, 100, 80)) << what;
        float ox = 0, oy = 0;
        EXPECT_FALSE(StartStackInRows(Picture(100, 80, true), stack, ox, oy, FilterJob())) << what;
    }
}
