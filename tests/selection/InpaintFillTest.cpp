/*
 * Tests the inpainting fill from its public entry points down to its building blocks. A Fixture
 * holds a padded BGRA image with a hole mask and a source mask, and Fill runs both InpaintFill and
 * InpaintFillPatch on it, checking that the patch and the whole output agree. The fill tests cover
 * argument checks, tiny and fully-masked images, flat and striped content, source masks, equality
 * across threads and thread counts, cancellation and progress. They also compare the bounded fill
 * with a whole-image synthesis and with a fill of a crop. The building-block tests compare the
 * engine's fast routines with their plain reference forms on random levels, or check worked values
 * directly.
 */
#include "selection/InpaintEngine.h"
#include "selection/InpaintFill.h"
#include "selection/InpaintRegion.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace {

// A straight BGRA image with its hole mask and an optional source mask, rows
// padded so that strides are longer than a row.
struct Fixture {
    int w, h;
    // stride is 4 bytes per pixel plus 12 bytes of padding, and maskStride is one byte per pixel
    // plus 5, so code that wrongly assumes tightly packed rows reads the wrong bytes.
    int64_t stride, maskStride;
    std::vector<uint8_t> pixels, hole, source;

    // All three buffers start zeroed: every pixel is transparent black, nothing is a hole and the
    // source mask allows nothing. For width 20 the stride is 92 bytes and the mask stride is 25.
    Fixture(int width, int height)
        : w(width), h(height), stride(int64_t(width) * 4 + 12), maskStride(width + 5),
          pixels(size_t(stride) * height, 0), hole(size_t(maskStride) * height, 0),
          source(size_t(maskStride) * height, 0) {}

    // Returns the address of the blue byte of pixel (x, y); the indices are not checked, so
    // callers must stay inside w by h.
    uint8_t* Px(int x, int y) { return &pixels[size_t(y) * stride + size_t(x) * 4]; }
    // Writes the bytes in B, G, R, A order; alpha defaults to opaque.
    void Set(int x, int y, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
        uint8_t* p = Px(x, y);
        p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
    // Marks the half-open rectangle [x0, x1) by [y0, y1); a value below 255 gives a partial hole,
    // which the tiny-image test shows raising alpha by that value.
    void HoleRect(int x0, int y0, int x1, int y1, uint8_t v = 255) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) hole[size_t(y) * maskStride + x] = v;
    }
    uint8_t HoleAt(int x, int y) const { return hole[size_t(y) * maskStride + x]; }
    // These wrap the fixture's own buffers as {data, width, height, stride} without copying, so
    // the fixture must outlive any use of the planes.
    InpaintPlane Pixels() const { return {pixels.data(), w, h, stride}; }
    InpaintPlane Hole() const { return {hole.data(), w, h, maskStride}; }
    InpaintPlane Source() const { return {source.data(), w, h, maskStride}; }
};

// The whole-image fill; beside it the same fill giving only its patch, which
// must hold the very bytes of the whole output over the hole's bounding box,
// outside of which the output must be the input.
std::vector<uint8_t> Fill(const Fixture& f, InpaintResult expect = InpaintResult::Filled, bool withSource = false,
                         InpaintOptions options = {}, const CancelFlag* cancel = nullptr) {
    // The output starts filled with 0xCD, so a byte the fill fails to write, or writes on a
    // failing call, shows up in the comparisons.
    std::vector<uint8_t> out(size_t(f.stride) * f.h, 0xCD);
    const InpaintPlane src = f.Source();
    // Without withSource a null source pointer is passed, which means no source mask at all.
    const InpaintResult r = InpaintFill(f.Pixels(), f.Hole(), withSource ? &src : nullptr,
                                        {out.data(), f.w, f.h, f.stride}, cancel, options);
    EXPECT_EQ(r, expect) << InpaintResultText(r);
    InpaintPatch patch;
    patch.x = -7;  // left alone unless the fill succeeds
    EXPECT_EQ(InpaintFillPatch(f.Pixels(), f.Hole(), withSource ? &src : nullptr, patch, cancel, options), expect);
    // On any result other than Filled, the patch must be left exactly as it was, and the untouched
    // output is handed back for the caller to check.
    if (expect != InpaintResult::Filled) {
        EXPECT_EQ(patch.x, -7);
        EXPECT_TRUE(patch.pixels.empty());
        return out;
    }
    // Finds the hole's half-open bounding box: x0 and y0 start at the far side and x1 and y1 at 0,
    // so each hole pixel can only widen the box. y1 can be set to y + 1 directly because rows are
    // scanned top to bottom.
    int x0 = f.w, y0 = f.h, x1 = 0, y1 = 0;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            if (f.HoleAt(x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = y + 1;
    // With no hole pixel x1 stays 0, and resetting x0 and y0 makes the expected patch 0, 0, 0, 0
    // instead of a negative width.
    if (x1 == 0) x0 = y0 = 0;
    EXPECT_EQ((std::vector<int>{patch.x, patch.y, patch.width, patch.height}),
              (std::vector<int>{x0, y0, x1 - x0, y1 - y0}));
    // The patch is tightly packed BGRA with no padding, e.g. a 4 by 4 hole gives 64 bytes; any
    // other size makes the per-pixel comparison below meaningless, so the check stops here.
    if (patch.pixels.size() != size_t(x1 - x0) * size_t(y1 - y0) * 4) {
        ADD_FAILURE() << "patch of " << patch.pixels.size() << " bytes";
        return out;
    }
    // Every pixel of the whole output must equal the patch inside the box and the input outside
    // it, so the two entry points write the very same bytes.
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const uint8_t* o = &out[size_t(y) * f.stride + size_t(x) * 4];
            const bool inBox = x >= x0 && x < x1 && y >= y0 && y < y1;
            // A patch row is (x1 - x0) * 4 bytes long; for the box 5..9 by 5..9, pixel (6, 7) is
            // patch pixel (2 * 4 + 1) at byte 36.
            const uint8_t* want = inBox ? &patch.pixels[(size_t(y - y0) * size_t(x1 - x0) + size_t(x - x0)) * 4]
                                        : &f.pixels[size_t(y) * f.stride + size_t(x) * 4];
            if (std::memcmp(o, want, 4) != 0) {
                ADD_FAILURE() << "the patch and the whole output differ at " << x << "," << y;
                return out;
            }
        }
    return out;
}

// Vertical stripes 3 pixels red, 3 pixels blue, over a light noise so that
// patches are not all alike.
Fixture Stripes(int w, int h) {
    Fixture f(w, h);
    // Columns 0..2, 6..8 and so on get red 200 and columns 3..5, 9..11 get blue 200, the same on
    // every row: a period of 6 across and no change down.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if ((x / 3) % 2) f.Set(x, y, 200, 40, 30);
            else f.Set(x, y, 30, 40, 200);
        }
    return f;
}

// Smooth colour waves plus noise: every patch differs.
Fixture Texture(int w, int h, uint32_t seed) {
    Fixture f(w, h);
    std::mt19937 rng(seed);
    // Blue and green stay within 28..247, so their casts never wrap; red is (7x + 3y) taken modulo
    // 256. The same seed always gives the same image.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.Set(x, y, uint8_t(128 + 100 * std::sin(x * 0.3) + rng() % 20),
                  uint8_t(128 + 100 * std::cos(y * 0.23 + x * 0.05) + rng() % 20), uint8_t((x * 7 + y * 3) & 255));
    return f;
}

// Any nonzero hole value counts as a hole here; all four bytes of every other pixel must match the
// input, and the first mismatch ends the check.
void ExpectOutsideUnchanged(const Fixture& f, const std::vector<uint8_t>& out) {
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            if (!f.HoleAt(x, y)) {
                ASSERT_EQ(std::memcmp(&out[size_t(y) * f.stride + x * 4], &f.pixels[size_t(y) * f.stride + x * 4], 4), 0)
                    << x << "," << y;
            }
}

TEST(InpaintFill, BadArgumentsAreReportedAndLeaveTheOutputAlone) {
    Fixture f(20, 16);
    f.HoleRect(5, 5, 9, 9);
    std::vector<uint8_t> out(size_t(f.stride) * f.h, 0xCD);
    const std::vector<uint8_t> untouched = out;
    const InpaintPlane px = f.Pixels(), hole = f.Hole();
    const InpaintOutput o{out.data(), f.w, f.h, f.stride};
    struct Case {
        const char* name;
        InpaintPlane pixels, hole;
        const InpaintPlane* source;
        InpaintOutput out;
        InpaintResult want;
    };
    // smallSource is one column narrower than the image, giving SizeMismatch; noSource is
    // default-constructed, so its data is null and gives MissingBuffer.
    const InpaintPlane smallSource{f.source.data(), 19, 16, f.maskStride}, noSource{};
    // Each case carries exactly one defect. The too-wide case keeps its strides consistent (160000
    // = 40000 * 4), yet the real buffers are far smaller than that, so the size must be refused
    // before any access. The short strides are one byte (79 < 80, 19 < 20) or a whole 20 bytes (60
    // < 80) too short.
    const Case cases[] = {
        {"no pixels", {nullptr, 20, 16, f.stride}, hole, nullptr, o, InpaintResult::MissingBuffer},
        {"no hole", px, {nullptr, 20, 16, f.maskStride}, nullptr, o, InpaintResult::MissingBuffer},
        {"no output", px, hole, nullptr, {nullptr, 20, 16, f.stride}, InpaintResult::MissingBuffer},
        {"source without data", px, hole, &noSource, o, InpaintResult::MissingBuffer},
        {"zero width", {px.data, 0, 16, f.stride}, {hole.data, 0, 16, f.maskStride}, nullptr, {out.data(), 0, 16, f.stride}, InpaintResult::BadSize},
        {"negative height", {px.data, 20, -1, f.stride}, {hole.data, 20, -1, f.maskStride}, nullptr, {out.data(), 20, -1, f.stride}, InpaintResult::BadSize},
        {"too wide", {px.data, 40000, 1, 160000}, {hole.data, 40000, 1, 40000}, nullptr, {out.data(), 40000, 1, 160000}, InpaintResult::BadSize},
        {"hole of another size", px, {hole.data, 20, 15, f.maskStride}, nullptr, o, InpaintResult::SizeMismatch},
        {"output of another size", px, hole, nullptr, {out.data(), 21, 16, f.stride}, InpaintResult::SizeMismatch},
        {"source of another size", px, hole, &smallSource, o, InpaintResult::SizeMismatch},
        {"short pixel stride", {px.data, 20, 16, 79}, hole, nullptr, o, InpaintResult::BadStride},
        {"short hole stride", px, {hole.data, 20, 16, 19}, nullptr, o, InpaintResult::BadStride},
        {"short output stride", px, hole, nullptr, {out.data(), 20, 16, 60}, InpaintResult::BadStride},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InpaintFill(c.pixels, c.hole, c.source, c.out, nullptr), c.want) << c.name;
        // A refused call must leave every byte of the output at 0xCD.
        EXPECT_EQ(out, untouched) << c.name;
        EXPECT_STRNE(InpaintResultText(c.want), "") << c.name;
    }
}

TEST(InpaintFill, EmptyHoleCopiesTheInputBitForBit) {
    Fixture f = Texture(37, 23, 5);
    // Alpha-0 pixels outside the hole must come through with their colour bytes intact, not be
    // treated as holes in the output.
    f.Set(3, 4, 10, 20, 30, 0);  // transparent pixels are copied as they are
    f.Set(30, 20, 99, 98, 97, 0);
    // With no hole Fill also checks that the patch is the empty 0, 0, 0, 0 box.
    const std::vector<uint8_t> out = Fill(f);
    ExpectOutsideUnchanged(f, out);
}

TEST(InpaintFill, TinyImagesKeepHoleColoursAndRaiseAlpha) {
    // With a side of 9 or less there is nothing coarser to synthesise from: the
    // hole keeps its colours and is blended to opaque by its value.
    for (const auto& [w, h] : {std::pair{9, 40}, std::pair{40, 9}, std::pair{1, 1}, std::pair{3, 2}}) {
        Fixture f = Texture(w, h, 11);
        f.Set(0, 0, 10, 20, 30, 60);
        f.HoleRect(0, 0, 1, 1, 128);
        const std::vector<uint8_t> out = Fill(f);
        const uint8_t* o = &out[0];
        EXPECT_EQ(o[0], 10);
        EXPECT_EQ(o[1], 20);
        EXPECT_EQ(o[2], 30);
        // The alpha is hole * 255 plus (255 - hole) * alpha, divided by 255 with rounding: (32640
        // + 7620 + 127) / 255 = 158.
        EXPECT_EQ(o[3], (128 * 255 + 127 * 60 + 127) / 255) << w << "x" << h;
        ExpectOutsideUnchanged(f, out);
    }
}

TEST(InpaintFill, WholeImageHoleFillsBlack) {
    Fixture f = Texture(24, 20, 3);
    f.HoleRect(0, 0, 24, 20);
    const std::vector<uint8_t> out = Fill(f);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const uint8_t* o = &out[size_t(y) * f.stride + x * 4];
            // With no known pixel anywhere, every filled pixel is opaque black.
            ASSERT_EQ(o[0] | o[1] | o[2], 0) << x << "," << y;
            ASSERT_EQ(o[3], 255);
        }
}

TEST(InpaintFill, FlatColourFillsWithThatColour) {
    Fixture f(48, 40);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) f.Set(x, y, 40, 150, 220);
    f.HoleRect(15, 12, 31, 26);
    // Zeroed, transparent pixels inside the hole must not affect the result: hole content is never
    // read as colour.
    for (int x = 20; x < 26; ++x) f.Set(x, 18, 0, 0, 0, 0);  // junk and transparency inside the hole
    const std::vector<uint8_t> out = Fill(f);
    for (int y = 12; y < 26; ++y)
        for (int x = 15; x < 31; ++x) {
            const uint8_t* o = &out[size_t(y) * f.stride + x * 4];
            ASSERT_EQ(o[0], 40);
            ASSERT_EQ(o[1], 150);
            ASSERT_EQ(o[2], 220);
            ASSERT_EQ(o[3], 255);
        }
    ExpectOutsideUnchanged(f, out);
}

TEST(InpaintFill, StripesContinueThroughTheHole) {
    Fixture f = Stripes(72, 64);
    f.HoleRect(28, 24, 42, 38);
    for (int y = 24; y < 38; ++y)
        for (int x = 28; x < 42; ++x) f.Set(x, y, 0, 255, 0);  // what the hole covers is never used
    const std::vector<uint8_t> out = Fill(f);
    const Fixture clean = Stripes(72, 64);
    int good = 0, total = 0;
    for (int y = 24; y < 38; ++y)
        for (int x = 28; x < 42; ++x, ++total) {
            const uint8_t* o = &out[size_t(y) * f.stride + x * 4];
            const uint8_t* want = &clean.pixels[size_t(y) * clean.stride + x * 4];
            if (std::abs(o[0] - want[0]) <= 16 && std::abs(o[1] - want[1]) <= 16 && std::abs(o[2] - want[2]) <= 16)
                ++good;
        }
    // At least 90 percent of the 196 hole pixels, i.e. 176, must match the clean stripes within 16
    // on every channel.
    EXPECT_GE(good, total * 9 / 10) << good << " of " << total;
    ExpectOutsideUnchanged(f, out);
}

TEST(InpaintFill, SourceMaskLimitsWhereContentComesFrom) {
    // Two close shades side by side; the hole sits in the right one but only the
    // left one may be copied, so the hole takes the left shade.
    Fixture f(64, 48);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            if (x < 32) f.Set(x, y, 90, 100, 110);
            else f.Set(x, y, 110, 100, 90);
            // Only columns 0..23, all of the left shade, may be copied; the hole at 40..53 sits in
            // the right shade.
            f.source[size_t(y) * f.maskStride + x] = x < 24 ? 255 : 0;
        }
    f.HoleRect(40, 16, 54, 32);
    const std::vector<uint8_t> out = Fill(f, InpaintResult::Filled, true);
    for (int y = 16; y < 32; ++y)
        for (int x = 40; x < 54; ++x) {
            const uint8_t* o = &out[size_t(y) * f.stride + x * 4];
            // Blue 90 and red 110 are the left shade; green is 100 in both shades, so it is not
            // checked.
            ASSERT_EQ(o[0], 90) << x << "," << y;
            ASSERT_EQ(o[2], 110) << x << "," << y;
        }
    ExpectOutsideUnchanged(f, out);

    // A source mask that allows nothing acts as no mask at all.
    std::fill(f.source.begin(), f.source.end(), 0);
    // Compares the complete outputs, so an all-zero source mask must give the same bytes as
    // passing no mask.
    EXPECT_EQ(Fill(f, InpaintResult::Filled, true), Fill(f));
}

TEST(InpaintFill, SameInputAndSeedGiveTheSameOutputOnAnyThreadAndThreadCount) {
    // Large enough that level 1 takes the threaded paths (searches side by side,
    // banded votes, row loops).
    Fixture f = Texture(300, 220, 21);
    f.HoleRect(120, 80, 160, 116);
    // A second hole at half value checks that partial holes also fill the same way on every run.
    f.HoleRect(20, 180, 40, 196, 128);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) f.source[size_t(y) * f.maskStride + x] = (x + y) % 3 ? 255 : 0;
    for (const bool withSource : {false, true}) {
        // The options are the seed (7 with the source mask, 1 without) followed by the parallel
        // switch.
        const InpaintOptions options{withSource ? 7u : 1u, true};
        const std::vector<uint8_t> first = Fill(f, InpaintResult::Filled, withSource, options);
        if (!withSource) {
            std::vector<uint8_t> onThread;
            std::thread([&] {
                // omp_set_num_threads changes the team size only for parallel regions started from
                // this thread, so this run uses another thread count without affecting the main
                // thread.
                omp_set_num_threads(3);  // another team size on another thread
                onThread = Fill(f, InpaintResult::Filled, withSource, options);
            }).join();
            EXPECT_EQ(first, onThread);
        }
        // The one-thread run with the same seed must match the threaded run byte for byte, so the
        // threaded paths may not change the order of any sums or random draws.
        EXPECT_EQ(first, Fill(f, InpaintResult::Filled, withSource, InpaintOptions{options.seed, false}))
            << "threaded fill and one-thread reference differ";
        ExpectOutsideUnchanged(f, first);
    }
}

TEST(InpaintFill, SetCancelFlagReturnsCancelledWithoutWriting) {
    Fixture f = Texture(40, 30, 2);
    f.HoleRect(10, 10, 20, 20);
    const CancelFlag cancel;
    cancel.Cancel();
    // Fill also checks that a cancelled patch keeps its sentinel and holds no pixels.
    const std::vector<uint8_t> out = Fill(f, InpaintResult::Cancelled, false, {}, &cancel);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xCD));
}

TEST(InpaintFill, CancelFromAnotherThreadEndsALargeFillPromptly) {
    Fixture f = Texture(1600, 1200, 9);
    f.HoleRect(500, 400, 1100, 800);
    struct Case {
        int delayMs;
        bool parallel;
    };
    // Cancels come early and late into a parallel fill and midway into a one-thread fill.
    for (const Case c : {Case{20, true}, Case{300, true}, Case{150, false}}) {
        const int delayMs = c.delayMs;
        const CancelFlag cancel;
        std::vector<uint8_t> out(size_t(f.stride) * f.h, 0xCD);
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point returned;
        InpaintResult result = InpaintResult::Filled;
        std::thread worker([&] {
            result = InpaintFill(f.Pixels(), f.Hole(), nullptr, {out.data(), f.w, f.h, f.stride}, &cancel, {1, c.parallel});
            returned = std::chrono::steady_clock::now();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // done is read before the cancel, so a fill that had already ended cannot pass as
        // cancelled.
        const bool finishedEarly = done;
        const auto requested = std::chrono::steady_clock::now();
        cancel.Cancel();
        worker.join();
        // The assertion comes after join, because destroying a joinable std::thread on an early
        // return would call std::terminate.
        ASSERT_FALSE(finishedEarly) << "the fill ended before the cancel";
        EXPECT_EQ(result, InpaintResult::Cancelled);
        // Measures from the cancel request to the worker's return, not from the start of the fill.
        const double ms = std::chrono::duration<double, std::milli>(returned - requested).count();
        std::printf("cancel %d ms into a %s fill took %.2f ms to return\n", delayMs,
                    c.parallel ? "parallel" : "one-thread", ms);
        EXPECT_LT(ms, 1000.0);  // generous: the target is well under 100 ms
        // A cancelled fill must not have written any byte of the output, even after running for a
        // while.
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xCD));
    }
}

TEST(InpaintFill, ReportsItsShareOfTheWorkRisingStepByStepToOne) {
    // Seven levels, the hole's windows covering only part of the finer ones.
    Fixture f = Texture(600, 440, 5);
    f.HoleRect(250, 180, 330, 250);
    // The base is built by hand with no source mask, so InpaintSynthesizeRegion can be driven
    // directly with its own context.
    InpaintBase base;
    base.pixels = f.pixels.data();
    base.pixelStride = f.stride;
    base.hole = f.hole.data();
    base.holeStride = f.maskStride;
    base.width = f.w;
    base.height = f.h;
    std::vector<double> shares[2];
    for (const bool parallel : {false, true}) {
        const CancelFlag flag;
        std::vector<double>& seen = shares[parallel];
        // The context gets the flag, seed 1, the parallel switch and a callback; each time the
        // callback is invoked it records the flag's progress at that moment.
        const InpaintContext ctx(&flag, 1, parallel, [&] { seen.push_back(flag.Progress()); });
        // The region passed has the same corners as the hole rectangle.
        InpaintSynthesizeRegion(base, {250, 180, 330, 250}, ctx);
        ASSERT_GE(seen.size(), 20u);
        EXPECT_EQ(seen.front(), 0.0);
        EXPECT_EQ(seen.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        // Each step weighs what it costs, so the bar moves in small steps and
        // stops at many values between.
        double largestStep = 0;
        for (size_t i = 1; i < seen.size(); ++i) largestStep = std::max(largestStep, seen[i] - seen[i - 1]);
        // No single report may jump by 0.1 or more, and more than 20 reports must fall strictly
        // between 0.05 and 0.95.
        EXPECT_LT(largestStep, 0.1);
        EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](double v) { return v > 0.05 && v < 0.95; }), 20);
    }
    // The lists must be equal value for value, so progress weights depend on sizes only and not on
    // how work is split among threads.
    EXPECT_EQ(shares[0], shares[1]) << "the shares follow the sizes, not the threads";
}

// Mean absolute difference over the hole between a fill and the clean image.
double HoleError(const Fixture& f, const std::vector<uint8_t>& out, const Fixture& clean) {
    // n counts channels, three per hole pixel, so a 16 by 16 hole gives n = 768; the fixture must
    // have at least one hole pixel.
    double sum = 0;
    int n = 0;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            if (f.HoleAt(x, y)) {
                for (int c = 0; c < 3; ++c)
                    sum += std::abs(int(out[size_t(y) * f.stride + x * 4 + c]) - clean.pixels[size_t(y) * clean.stride + x * 4 + c]);
                n += 3;
            }
    return sum / n;
}

// The fill through the whole-image synthesis (every level's buffers at full size).
std::vector<uint8_t> WholeImageFill(const Fixture& f, bool withSource) {
    // No cancel flag, seed 1 and a single thread.
    InpaintContext ctx(nullptr, 1, false);
    InpaintLevel l;
    l.width = f.w;
    l.height = f.h;
    l.image.resize(size_t(f.w) * f.h * 3);
    l.unknown.resize(size_t(f.w) * f.h);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            std::memcpy(&l.image[l.Index(y, x) * 3], &f.pixels[size_t(y) * f.stride + x * 4], 3);
            // A pixel is unknown if it lies in the hole or has alpha 0; its first three bytes are
            // copied in the image's own B, G, R order.
            l.unknown[l.Index(y, x)] = f.HoleAt(x, y) != 0 || f.pixels[size_t(y) * f.stride + x * 4 + 3] == 0;
        }
    if (withSource) {
        l.allowed.resize(l.unknown.size());
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x)
                l.allowed[l.Index(y, x)] = f.source[size_t(y) * f.maskStride + x] && !l.unknown[l.Index(y, x)] ? 255 : 0;
        // The allowed list is built only when a mask exists; the steps then run in the same order
        // as in MakeLevel: source pixels, then gradients, then features.
        InpaintCollectSourcePixels(l);
    }
    InpaintComputeGradients(l);
    InpaintBuildFeatures(l);
    // The level is moved into the synthesis, so l must not be used after this line.
    const InpaintLevel filled = InpaintSynthesize(std::move(l), ctx);
    std::vector<uint8_t> out = f.pixels;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            if (f.HoleAt(x, y)) {
                uint8_t* o = &out[size_t(y) * f.stride + x * 4];
                std::memcpy(o, &filled.image[filled.Index(y, x) * 3], 3);
                // Only hole pixels are replaced, with the synthesised colour and full alpha; every
                // other byte keeps the input.
                o[3] = 255;
            }
    return out;
}

TEST(InpaintFill, SmallHoleInALargeImageIsFilledAsWellAsInItsNeighbourhood) {
    // The same texture and hole, once in a large image and once cropped to the
    // hole's neighbourhood. The fill of the large image works only around the
    // hole yet searches the whole image: on an opaque image without a source
    // mask it gives what the whole-image synthesis gives, and it is at least as
    // close to what the hole covers as the fill of the crop.
    struct Case {
        const char* name;
        int w, h, hx, hy, hw, hh;
        bool source;
    };
    for (const Case c : {Case{"square hole", 640, 480, 300, 220, 16, 16, false},
                         Case{"wide hole", 500, 400, 180, 200, 60, 12, false},
                         Case{"hole at an edge", 480, 360, 0, 100, 14, 30, false},
                         Case{"source mask", 520, 390, 200, 150, 24, 20, true}}) {
        const Fixture clean = Texture(c.w, c.h, 31);
        Fixture large = clean;
        large.HoleRect(c.hx, c.hy, c.hx + c.hw, c.hy + c.hh);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) large.source[size_t(y) * large.maskStride + x] = (x / 40 + y / 30) % 2 ? 255 : 0;
        const std::vector<uint8_t> out = Fill(large, InpaintResult::Filled, c.source);
        ExpectOutsideUnchanged(large, out);
        const std::vector<uint8_t> whole = WholeImageFill(large, c.source);
        const double err = HoleError(large, out, clean);
        if (c.source) {
            // Outside its window the bounded estimate shows the level where the
            // whole-image one shows colours carried down from coarser levels
            // (pixels outside the source get no votes), so the two may differ.
            const double wholeErr = HoleError(large, whole, clean);
            // With a source mask the bounded fill may be at most 10 percent plus 0.5 worse than
            // the whole-image synthesis.
            EXPECT_LE(err, wholeErr * 1.1 + 0.5) << c.name << ": hole error " << err << ", whole image " << wholeErr;
            continue;
        }
        int differ = 0;
        for (int y = 0; y < c.h; ++y)
            differ += std::memcmp(&out[size_t(y) * large.stride], &whole[size_t(y) * large.stride], size_t(c.w) * 4) != 0;
        EXPECT_EQ(differ, 0) << c.name << ": rows that differ from the whole-image synthesis";

        // The crop is the hole grown by 48 pixels on each side and clamped to the image; for the
        // square hole at 300..316 it spans 252..364, so cw is 112.
        const int cx0 = std::max(0, c.hx - 48), cy0 = std::max(0, c.hy - 48);
        const int cw = std::min(c.w, c.hx + c.hw + 48) - cx0, ch = std::min(c.h, c.hy + c.hh + 48) - cy0;
        Fixture crop(cw, ch), cropClean(cw, ch);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                std::memcpy(crop.Px(x, y), &clean.pixels[size_t(y + cy0) * clean.stride + (x + cx0) * 4], 4);
                std::memcpy(cropClean.Px(x, y), crop.Px(x, y), 4);
            }
        crop.HoleRect(c.hx - cx0, c.hy - cy0, c.hx - cx0 + c.hw, c.hy - cy0 + c.hh);
        // The crop is filled without a source mask.
        const double cropErr = HoleError(crop, Fill(crop), cropClean);
        // The fill of the large image must be no more than 0.5 worse than the crop's fill.
        EXPECT_LE(err, cropErr + 0.5) << c.name << ": hole error " << err << ", in the crop " << cropErr;
    }
}

TEST(InpaintFill, StripesFillTheSameInAnyImageSize) {
    // Exactly periodic content has one right answer; the bounded fill finds it
    // whether the image is small or large around the hole.
    for (const int size : {72, 400}) {
        Fixture f = Stripes(size, size * 7 / 8);
        // For size 72 the image is 72 by 63 with the hole at (29, 24); for 400 it is 400 by 350
        // with the hole at (193, 133).
        const int hx = size / 2 - 7, hy = size / 3;
        f.HoleRect(hx, hy, hx + 14, hy + 14);
        const std::vector<uint8_t> out = Fill(f);
        const Fixture clean = Stripes(size, size * 7 / 8);
        int good = 0, total = 0;
        for (int y = hy; y < hy + 14; ++y)
            for (int x = hx; x < hx + 14; ++x, ++total) {
                const uint8_t* o = &out[size_t(y) * f.stride + x * 4];
                const uint8_t* want = &clean.pixels[size_t(y) * clean.stride + x * 4];
                good += std::abs(o[0] - want[0]) <= 16 && std::abs(o[1] - want[1]) <= 16 && std::abs(o[2] - want[2]) <= 16;
            }
        // At least 176 of the 196 hole pixels must match the clean stripes at both sizes.
        EXPECT_GE(good, total * 9 / 10) << size << ": " << good << " of " << total;
    }
}

TEST(InpaintFill, AHoleIsFilledFromItsNeighbourhoodAloneAsIfTheImageWereCroppedToIt) {
    // The fill of a large image works in the hole's neighbourhood (its box
    // grown by kInpaintContextMargin or twice its longer side): its result is
    // the very result of filling that neighbourhood cut out as an image of its
    // own, whatever lies beyond it.
    struct Case {
        const char* name;
        int w, h, hx, hy, hw, hh;
        bool source;
    };
    for (const Case c : {Case{"near the left edge of a wide image", 1300, 96, 40, 40, 16, 16, false},
                         Case{"in the middle of a tall image", 120, 1400, 50, 690, 18, 12, true},
                         Case{"a long hole: twice its side", 1900, 64, 700, 30, 300, 6, false}}) {
        Fixture large = Texture(c.w, c.h, 17);
        large.HoleRect(c.hx, c.hy, c.hx + c.hw, c.hy + c.hh);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) large.source[size_t(y) * large.maskStride + x] = (x / 24 + y / 18) % 3 ? 255 : 0;
        // For the long 300-pixel hole m is at least 600, so if the constant is no larger, the box
        // is 100..1600 of the 1900 columns.
        const int m = std::max(kInpaintContextMargin, 2 * std::max(c.hw, c.hh));
        const int x0 = std::max(0, c.hx - m), y0 = std::max(0, c.hy - m);
        const int x1 = std::min(c.w, c.hx + c.hw + m), y1 = std::min(c.h, c.hy + c.hh + m);
        // If the neighbourhood covered the whole image, the crop would equal the image and the
        // comparison would prove nothing.
        ASSERT_TRUE(x1 - x0 < c.w || y1 - y0 < c.h) << c.name << ": the neighbourhood is the whole image";
        Fixture crop(x1 - x0, y1 - y0);
        for (int y = 0; y < crop.h; ++y) {
            // Pixels, hole and source rows are copied at the same offset, so the crop is exactly
            // the neighbourhood seen as an image of its own.
            std::memcpy(crop.Px(0, y), large.Px(x0, y + y0), size_t(crop.w) * 4);
            std::memcpy(&crop.hole[size_t(y) * crop.maskStride], &large.hole[size_t(y + y0) * large.maskStride + x0], size_t(crop.w));
            std::memcpy(&crop.source[size_t(y) * crop.maskStride], &large.source[size_t(y + y0) * large.maskStride + x0], size_t(crop.w));
        }
        const std::vector<uint8_t> out = Fill(large, InpaintResult::Filled, c.source);
        const std::vector<uint8_t> cropOut = Fill(crop, InpaintResult::Filled, c.source);
        ExpectOutsideUnchanged(large, out);
        int differ = 0;
        // Only the hole's own bytes are compared; crop coordinates are the large ones shifted by
        // (x0, y0).
        for (int y = c.hy; y < c.hy + c.hh; ++y)
            differ += std::memcmp(&out[size_t(y) * large.stride + size_t(c.hx) * 4],
                                  &cropOut[size_t(y - y0) * crop.stride + size_t(c.hx - x0) * 4], size_t(c.hw) * 4) != 0;
        EXPECT_EQ(differ, 0) << c.name << ": rows of the hole that differ from the fill of the neighbourhood";
    }
}

TEST(InpaintFill, ASourceMaskThatAllowsOnlyFarPixelsIsStillFollowed) {
    // Nothing near the hole may be copied: the fill reaches out to the pixels
    // the mask allows, beyond its usual neighbourhood, rather than taking the
    // forbidden ones around the hole.
    Fixture f(1400, 48);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            if (x < 1100) f.Set(x, y, 90, 100, 110);
            else f.Set(x, y, 110, 100, 90);
            // Only columns 1150 and up may be copied, all of the right shade, more than 1100
            // pixels away from the hole at 30..45.
            f.source[size_t(y) * f.maskStride + x] = x >= 1150 ? 255 : 0;
        }
    f.HoleRect(30, 16, 46, 32);
    const std::vector<uint8_t> out = Fill(f, InpaintResult::Filled, true);
    for (int y = 16; y < 32; ++y)
        for (int x = 30; x < 46; ++x) {
            const uint8_t* o = &out[size_t(y) * f.stride + x * 4];
            // Blue 110 and red 90 are the far right shade, not the left shade that surrounds the
            // hole.
            ASSERT_EQ(o[0], 110) << x << "," << y;
            ASSERT_EQ(o[2], 90) << x << "," << y;
        }
    ExpectOutsideUnchanged(f, out);
}

// ---- building blocks --------------------------------------------------------

InpaintLevel MakeLevel(int w, int h, uint32_t seed, int unknownOneIn = 0, bool withMask = false) {
    // The same seed and size always give the same level; test 973 relies on this for a second,
    // wider level built from seed 1.
    std::mt19937 rng(seed);
    InpaintLevel l;
    l.width = w;
    l.height = h;
    l.image.resize(size_t(w) * h * 3);
    for (auto& b : l.image) b = uint8_t(rng());
    l.unknown.resize(size_t(w) * h);
    // With unknownOneIn at 0 nothing is unknown; otherwise each pixel is unknown with chance 1 in
    // unknownOneIn.
    for (auto& u : l.unknown) u = (unknownOneIn && rng() % unknownOneIn == 0) ? 1 : 0;
    if (withMask) {
        l.allowed.resize(size_t(w) * h);
        // About three pixels in four are allowed; the allowed list is collected only for a level
        // with a mask.
        for (auto& a : l.allowed) a = rng() % 4 ? 255 : 0;
        InpaintCollectSourcePixels(l);
    }
    // Gradients are always computed, but features are not: callers that need them call
    // InpaintBuildFeatures themselves.
    InpaintComputeGradients(l);
    return l;
}

TEST(InpaintEngine, SimilarityWeights) {
    const struct {
        int32_t d;
        double w;
    } cases[] = {{0, 1.0}, {655, 1.0 - 0.01 * (65500.0 / 65536)}, {2293, 0.83 + (229300.0 / 65536 - 3) * (0.38 - 0.83)},
                 {6553, 0.0001 * (1 - 655300.0 / 65536 + 9)}, {6554, 0.0}, {65535, 0.0}, {70000, 0.0}, {-5, 1.0}};
    for (const auto& c : cases) EXPECT_NEAR(InpaintSimilarityWeight(c.d), c.w, 1e-12) << c.d;
    // The table entry must equal the function exactly, so table lookups cannot change any result.
    EXPECT_EQ(InpaintSimilarityTable()[2293], InpaintSimilarityWeight(2293));
}

TEST(InpaintEngine, GradientsAndPatchDistance) {
    InpaintLevel l = MakeLevel(20, 20, 1);
    // Gradients: halved differences around 128, ring at 128.
    const size_t i = l.Index(5, 7) * 3 + 1;
    // gradV is half the difference of the rows below and above, truncated toward zero, plus 128;
    // for 200 below and 10 above it is 95 + 128 = 223. gradH uses the columns to the right and
    // left in the same way.
    EXPECT_EQ(l.gradV[i], uint8_t((int(l.image[l.Index(6, 7) * 3 + 1]) - l.image[l.Index(4, 7) * 3 + 1]) / 2 + 128));
    EXPECT_EQ(l.gradH[i], uint8_t((int(l.image[l.Index(5, 8) * 3 + 1]) - l.image[l.Index(5, 6) * 3 + 1]) / 2 + 128));
    // Row 0 and column 19 lie on the border ring, where a gradient is the neutral 128.
    EXPECT_EQ(l.gradV[l.Index(0, 7) * 3], 128);
    EXPECT_EQ(l.gradH[l.Index(7, 19) * 3], 128);

    // The radius of 4 makes a 9 by 9 patch of 81 pairs; a patch against itself costs 0.
    EXPECT_EQ(InpaintPatchDistance(l, 10, 10, l, 10, 10, 4, 65536), 0);
    // Centre on row 4: the patch's top row lies on the ring and costs 1 for each of 9 pairs.
    EXPECT_EQ(InpaintPatchDistance(l, 4, 10, l, 4, 10, 4, 65536), 9 * 65535 / 81);
    // An unknown pixel costs 1 as well.
    l.unknown[l.Index(11, 12)] = 1;
    // One unknown pixel in a patch compared with itself still costs 65535 / 81 = 809.
    EXPECT_EQ(InpaintPatchDistance(l, 10, 10, l, 10, 10, 4, 65536), 65535 / 81);
    // A cutoff the distance cannot beat stops early; other levels' widths never match.
    const int32_t full = InpaintPatchDistance(l, 10, 10, l, 9, 8, 4, 65536);
    EXPECT_GT(full, 0);
    // A cutoff equal to the full distance gives up and returns 65535; only a larger cutoff yields
    // the distance itself.
    EXPECT_EQ(InpaintPatchDistance(l, 10, 10, l, 9, 8, 4, full), 65535);
    EXPECT_EQ(InpaintPatchDistance(l, 10, 10, l, 9, 8, 4, full + 1), full);
    // Levels of different widths never match, and a radius of 0 is refused, each returning 65535.
    EXPECT_EQ(InpaintPatchDistance(l, 10, 10, MakeLevel(21, 20, 1), 10, 10, 4, 65536), 65535);
    EXPECT_EQ(InpaintPatchDistance(l, 10, 10, l, 10, 10, 0, 65536), 65535);
}

TEST(InpaintEngine, PackedPatchDistanceMatchesTheReference) {
    // Positions all over two levels (borders, ring, outside), with unknown
    // pixels, random cutoffs and both radii the search could use.
    InpaintLevel a = MakeLevel(40, 31, 5, 6), b = MakeLevel(40, 27, 6, 4);
    InpaintBuildFeatures(a);
    InpaintBuildFeatures(b);
    std::mt19937 rng(7);
    int compared = 0;
    for (int k = 0; k < 20000; ++k) {
        // Positions run from 3 outside each edge to 2 or 3 past the far one, so borders and
        // outside points are exercised.
        const int ay = int(rng() % 37) - 3, ax = int(rng() % 46) - 3, by = int(rng() % 33) - 3, bx = int(rng() % 46) - 3;
        const int r = k % 5 == 0 ? 2 : 4;
        const int cutoff = k % 3 == 0 ? 65536 : int(rng() % 30000);
        ASSERT_EQ(InpaintPatchDistance(a, ay, ax, b, by, bx, r, cutoff),
                  InpaintPatchDistanceReference(a, ay, ax, b, by, bx, r, cutoff))
            << ay << "," << ax << " " << by << "," << bx << " r " << r << " cutoff " << cutoff;
        // Counts pairs with a real distance, so most of the checks compare distances and not only
        // rejections.
        compared += InpaintPatchDistance(a, ay, ax, b, by, bx, r, 65536) < 65535;
    }
    EXPECT_GT(compared, 5000);
}

TEST(InpaintEngine, DownsampleAveragesKnownTapsOnly) {
    InpaintLevel l = MakeLevel(9, 7, 4, 0, true);
    for (size_t i = 0; i < l.unknown.size(); ++i) {
        // Every pixel gets the colour (100, 50, 7) before column 0 is made unknown with a bright
        // blue.
        l.image[i * 3] = 100, l.image[i * 3 + 1] = 50, l.image[i * 3 + 2] = 7;
    }
    // Unknown pixels carry colours that must not leak into the average.
    for (int y = 0; y < 7; ++y) l.unknown[l.Index(y, 0)] = 1, l.image[l.Index(y, 0) * 3] = 255;
    l.unknown[l.Index(2, 2)] = 1, l.unknown[l.Index(2, 3)] = 1;
    InpaintContext ctx(nullptr, 1, false);
    const InpaintLevel d = InpaintDownsample(l, ctx);
    // Halving rounds down: 9 by 7 becomes 4 by 3.
    ASSERT_EQ(d.width, 4);
    ASSERT_EQ(d.height, 3);
    for (size_t i = 0; i < d.unknown.size(); ++i) {
        // Each output has known inputs, so it is known and keeps blue 100 and red 7, with none of
        // the 255 blue from column 0.
        EXPECT_EQ(d.unknown[i], 0);
        EXPECT_EQ(d.image[i * 3], 100);
        EXPECT_EQ(d.image[i * 3 + 2], 7);
    }
    EXPECT_EQ(d.allowed.size(), 12u);
    // The downsampled level keeps a 12-entry mask, and its allowed list holds one entry per 255 in
    // that mask.
    EXPECT_EQ(d.allowedList.size(), size_t(std::count(d.allowed.begin(), d.allowed.end(), 255)));

    // A weighted mean with integer division: a lone bright known tap among dark ones.
    InpaintLevel two = MakeLevel(2, 2, 0);
    std::fill(two.image.begin(), two.image.end(), 0);
    two.image[two.Index(1, 1) * 3] = 255;  // tap weight 10 * 10 of the total (5 + 10 + 10 + ... ) restricted to the image
    const InpaintLevel one = InpaintDownsample(two, ctx);
    ASSERT_EQ(one.width, 1);
    // Taps at rows/columns 0 and 1 carry weights 10 and 10 (offsets 2 and 3 of the kernel).
    EXPECT_EQ(one.image[0], 255 * 100 / 400);
    // Nothing known: 0 and unknown.
    std::fill(two.unknown.begin(), two.unknown.end(), 1);
    const InpaintLevel none = InpaintDownsample(two, ctx);
    // With no known tap the output pixel is unknown with colour 0.
    EXPECT_EQ(none.unknown[0], 1);
    EXPECT_EQ(none.image[0], 0);
    // A level one pixel wide cannot be halved, so the result is empty.
    EXPECT_TRUE(InpaintDownsample(MakeLevel(1, 8, 0), ctx).Empty());
}

TEST(InpaintEngine, UpscaleIsNearestNeighbourAndKeepsUnknown) {
    InpaintLevel l = MakeLevel(3, 2, 8, 0, true);
    l.unknown[l.Index(1, 2)] = 1;
    InpaintContext ctx(nullptr, 1, false);
    const InpaintLevel u = InpaintUpscale(l, 5, 7, ctx);
    ASSERT_EQ(u.width, 7);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 7; ++j) {
            // The source pixel is found by integer scaling; output row 4 comes from row 4 * 2 / 5
            // = 1 and output column 6 from column 6 * 3 / 7 = 2.
            const size_t s = l.Index(i * 2 / 5, j * 3 / 7), o = u.Index(i, j);
            EXPECT_EQ(u.unknown[o], l.unknown[s]);
            EXPECT_EQ(u.allowed[o], l.allowed[s]);
            // Unknown pixels come out with colour 0, while the unknown and allowed values are
            // copied unchanged.
            EXPECT_EQ(u.image[o * 3 + 1], l.unknown[s] ? 0 : l.image[s * 3 + 1]);
        }
}

TEST(InpaintEngine, SeparableDownsampleMatchesTheTapLoop) {
    // The packed levels of the bounded fill against the 36-tap reference, with
    // unknown pixels, an allowed mask or none, and odd sizes.
    struct Case {
        int w, h;
        bool mask;
    };
    for (const Case c : {Case{37, 29, false}, Case{37, 29, true}, Case{300, 11, true}, Case{10, 10, false}}) {
        Fixture f = Texture(c.w, c.h, 13);
        std::mt19937 rng(2);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // About one pixel in seven gets a partial hole value and one in eleven alpha 0,
                // both of which make the pixel unknown.
                if (rng() % 7 == 0) f.hole[size_t(y) * f.maskStride + x] = 200;
                if (rng() % 11 == 0) f.Px(x, y)[3] = 0;
                f.source[size_t(y) * f.maskStride + x] = rng() % 5 == 0 ? 255 : 0;
            }
        f.HoleRect(3, 4, 12, 9);  // a patch of nothing known
        InpaintBase base;
        base.pixels = f.pixels.data();
        base.pixelStride = f.stride;
        base.hole = f.hole.data();
        base.holeStride = f.maskStride;
        base.source = c.mask ? f.source.data() : nullptr;
        base.sourceStride = f.maskStride;
        base.width = c.w;
        base.height = c.h;
        InpaintLevel ref;
        ref.width = c.w;
        ref.height = c.h;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                ref.image.insert(ref.image.end(), f.Px(x, y), f.Px(x, y) + 3);
                // The reference level takes base.Unknown and base.Allowed, so both paths start
                // from the same full-size level.
                ref.unknown.push_back(base.Unknown(y, x) ? 1 : 0);
                if (c.mask) ref.allowed.push_back(base.Allowed(y, x) ? 255 : 0);
            }
        InpaintContext ctx(nullptr, 1, false);
        InpaintFeatureLevel packed = InpaintDownsampleBase(base, ctx);
        // packed starts one level down and ref is halved at the top of each pass, so both stay at
        // the same level until the packed chain runs out.
        for (int level = 1; !packed.features.empty(); ++level) {
            ref = InpaintDownsample(ref, ctx);
            ASSERT_EQ(packed.width, ref.width);
            ASSERT_EQ(packed.height, ref.height);
            for (int y = 0; y < ref.height; ++y)
                for (int x = 0; x < ref.width; ++x) {
                    const uint8_t* p = packed.Px(y, x);
                    const size_t i = ref.Index(y, x);
                    ASSERT_EQ(std::memcmp(p, &ref.image[i * 3], 3), 0) << level << ": " << x << "," << y;
                    // Each packed pixel holds colour in bytes 0..2, gradV in 3..5 and gradH in
                    // 6..8; the reference's own gradients and features must match them byte for
                    // byte.
                    ASSERT_EQ(std::memcmp(p + 3, &ref.gradV[i * 3], 3), 0) << level << ": " << x << "," << y;
                    ASSERT_EQ(std::memcmp(p + 6, &ref.gradH[i * 3], 3), 0) << level << ": " << x << "," << y;
                    ASSERT_EQ(p[InpaintFeatureLevel::kUnknown], ref.unknown[i]);
                    // The reference stores 16 feature bytes per pixel, and the flag in its last
                    // byte must match the packed flag.
                    ASSERT_EQ(p[InpaintFeatureLevel::kFlag], ref.features[i * 16 + 15]);
                    // Without a mask every packed pixel reads as allowed, 255.
                    ASSERT_EQ(p[InpaintFeatureLevel::kAllowed], c.mask ? ref.allowed[i] : 255);
                }
            ASSERT_EQ(packed.AllowedCount(), int64_t(ref.allowedList.size()));
            for (size_t k = 0; k < ref.allowedList.size(); ++k) {
                const InpaintPoint p = packed.AllowedPixel(int64_t(k));
                // Both allowed lists must hold the same pixels in the same order, not just the
                // same count.
                ASSERT_TRUE(p.x == ref.allowedList[k].x && p.y == ref.allowedList[k].y) << level << ": " << k;
            }
            packed = InpaintDownsampleFeatures(packed, ctx);
        }
        // When the packed chain ends, the reference must be unable to go one level further.
        EXPECT_TRUE(ref.width <= 1 || ref.height <= 1 || InpaintDownsample(ref, ctx).Empty());
    }
}

TEST(InpaintEngine, BandedVoteMatchesTheReferenceExactly) {
    // Random fields over levels with unknown pixels and an allowed mask, in both
    // modes, plain and doubled; the sums must be equal as doubles.
    for (const bool doubled : {false, true})
        for (const InpaintVoteMode mode : {kVoteTarget, kVoteSource}) {
            const InpaintLevel a = MakeLevel(150, 133, 1, 7), b = MakeLevel(150, 133, 2, 5);
            // The doubled colour level is 301 by 266, i.e. twice each side of the field's levels
            // plus one.
            const InpaintLevel colour = doubled ? MakeLevel(301, 266, 3, 9, true) : MakeLevel(150, 133, 3, 9, true);
            InpaintContext ctx(nullptr, 1, true);
            NearestNeighborField field(&a, &b, ctx);
            field.InitRandom();
            std::mt19937 rng(4);
            for (int y = 0; y < field.Height(); ++y)
                for (int x = 0; x < field.Width(); ++x)
                    if (rng() % 3 == 0) field.At(y, x).dist = int32_t(rng() % 7000);
            InpaintAccumulator banded(colour.width, colour.height), reference(colour.width, colour.height);
            field.Vote(mode, banded, colour, doubled);
            field.VoteReference(mode, reference, colour, doubled);
            // The sums are compared as exact doubles, so the banded vote must add the same terms
            // in the same order as the reference.
            ASSERT_EQ(banded.sums, reference.sums) << "mode " << mode << " doubled " << doubled;
            // More than 1000 positive sums show that votes actually reached the accumulator.
            EXPECT_GT(std::count_if(reference.sums.begin(), reference.sums.end(), [](double v) { return v > 0; }), 1000);
        }
}

}  // namespace
