/*
 * Checks the distance transforms against each other and against fixed answers, with every
 * comparison exact rather than within a tolerance. Each output pixel holds the Euclidean distance
 * to the nearest zero pixel of the mask, and border true also counts the pixels just outside the
 * image as zero. DistanceTransform must match DistanceTransformReference. DistanceTransformBelow
 * must match those distances held to its limit, at each CPU level. The masks are random but
 * seeded, so every run tests the same pixels.
 */
#include "filters/DistanceTransform.h"
#include "platform/CpuLevel.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(DistanceTransform, MatchesExhaustiveSearch) {
    // zeroOneIn sets how often a pixel is zero: 0 gives no zero pixels, 1 makes every pixel zero,
    // and n gives about one pixel in n.
    struct Case { int w, h, zeroOneIn; };
    const Case cases[] = {{1, 1, 1}, {1, 1, 0}, {1, 8, 3}, {8, 1, 3}, {2, 2, 2}, {13, 9, 7},
                          {16, 16, 40}, {31, 7, 0}, {20, 25, 200}, {9, 30, 2},
                          // Wider than one block of columns, and not a multiple of it.
                          {150, 12, 30}, {137, 41, 0}};
    std::mt19937 rng(1);
    for (const Case& c : cases) {
        std::vector<uint8_t> mask(size_t(c.w) * c.h);
        // Non-zero pixels take random values from 1 to 255, so the transforms must treat every
        // non-zero value alike. The && keeps the modulo from running when zeroOneIn is 0.
        for (auto& m : mask) m = (c.zeroOneIn && rng() % c.zeroOneIn == 0) ? 0 : uint8_t(1 + rng() % 255);
        for (bool border : {false, true}) {
            std::vector<float> got(mask.size()), ref(mask.size());
            DistanceTransform(mask.data(), c.w, c.h, got.data(), border, FilterJob());
            DistanceTransformReference(mask.data(), c.w, c.h, ref.data(), border);
            EXPECT_EQ(got, ref) << c.w << "x" << c.h << " border " << border;
        }
    }
}

// Below a limit the bounded transform gives the exact distances; at and past
// it, the limit.
TEST(DistanceTransform, BelowALimitMatchesTheExactDistances) {
    struct Case { int w, h, zeroOneIn; };
    const Case cases[] = {{1, 1, 1}, {1, 1, 0}, {1, 9, 4}, {9, 1, 4}, {13, 9, 7}, {40, 30, 60},
                          {40, 30, 400}, {31, 7, 0}, {300, 20, 150}, {70, 70, 2000}};
    std::mt19937 rng(2);
    for (const Case& c : cases) {
        std::vector<uint8_t> mask(size_t(c.w) * c.h);
        for (auto& m : mask) m = (c.zeroOneIn && rng() % c.zeroOneIn == 0) ? 0 : uint8_t(1 + rng() % 255);
        for (bool border : {false, true}) {
            std::vector<float> ref(mask.size());
            DistanceTransformReference(mask.data(), c.w, c.h, ref.data(), border);
            // The limits run from 1 to past kDistanceBoundedMax, so both sides of that constant
            // are checked.
            for (int limit : {1, 2, 5, 11, kDistanceBoundedMax, kDistanceBoundedMax + 1, 200}) {
                std::vector<float> got(mask.size()), want(ref);
                // Without any zero pixel (or border) nothing lies below the limit.
                const bool none = !border && std::find(mask.begin(), mask.end(), 0) == mask.end();
                // Example: a pixel 7.2 from the nearest zero must come out as 5 for limit 5 and
                // stay 7.2 for limit 11.
                for (float& d : want) d = none ? float(limit) : std::min(d, float(limit));
                // The same check runs once for each CPU level, and the level's name goes into any
                // failure message.
                ForEachCpuLevel([&](CpuLevel level) {
                    DistanceTransformBelow(mask.data(), c.w, c.h, got.data(), border, limit, FilterJob());
                    EXPECT_EQ(got, want) << c.w << "x" << c.h << " border " << border << " limit " << limit << " at "
                                         << CpuLevelName(level);
                });
            }
        }
    }
}

// Zero pixels gathered in one corner or patch of a wide mask (a grown
// filter's object on its margin): only the box around them is transformed,
// and the result is the whole transform held to the limit.
TEST(DistanceTransform, BelowALimitAroundAFewZeroPixels) {
    struct Case { int w, h, x0, y0, x1, y1, limit; };
    const Case cases[] = {
        {400, 300, 190, 140, 215, 160, 5},  {400, 300, 190, 140, 215, 160, 64}, {400, 300, 0, 0, 12, 9, 65},
        {400, 300, 380, 290, 400, 300, 90}, {400, 300, 0, 150, 1, 151, 300},   {400, 300, 10, 10, 390, 290, 7},
        {400, 300, 0, 0, 0, 0, 30},         {400, 300, 0, 0, 0, 0, 100},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        std::vector<uint8_t> mask(size_t(c.w) * c.h, 255);
        for (int y = c.y0; y < c.y1; ++y)
            for (int x = c.x0; x < c.x1; ++x) mask[size_t(y) * c.w + x] = rng() % 3 ? 0 : 200;
        std::vector<float> want(mask.size()), got(mask.size());
        const bool none = std::find(mask.begin(), mask.end(), 0) == mask.end();
        // The unbounded transform, checked against the reference in the first test, gives the
        // wanted values.
        DistanceTransform(mask.data(), c.w, c.h, want.data(), false, FilterJob());
        for (float& d : want) d = none ? float(c.limit) : std::min(d, float(c.limit));
        ForEachCpuLevel([&](CpuLevel level) {
            DistanceTransformBelow(mask.data(), c.w, c.h, got.data(), false, c.limit, FilterJob());
            EXPECT_EQ(got, want) << c.x0 << "," << c.y0 << " limit " << c.limit << " at " << CpuLevelName(level);
        });
    }
}

TEST(DistanceTransform, SingleZeroAndBorder) {
    const int w = 9, h = 7;
    std::vector<uint8_t> mask(size_t(w) * h, 255);
    mask[size_t(2) * w + 5] = 0;
    std::vector<float> out(mask.size());
    DistanceTransform(mask.data(), w, h, out.data(), false, FilterJob());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(out[size_t(y) * w + x], std::sqrt(float((x - 5) * (x - 5) + (y - 2) * (y - 2))));
    std::fill(mask.begin(), mask.end(), 255);
    DistanceTransform(mask.data(), w, h, out.data(), true, FilterJob());
    // With border true and no zero pixels, the top row and the right column touch the outside, so
    // they lie at distance 1.
    for (int x = 0; x < w; ++x) EXPECT_EQ(out[size_t(x)], 1.0f);
    for (int y = 0; y < h; ++y) EXPECT_EQ(out[size_t(y) * w + w - 1], 1.0f);
    DistanceTransform(mask.data(), w, h, out.data(), false, FilterJob());
    // Without zeros or a border no pixel has a source, and every output is at least w + h + 1,
    // here 17.
    for (float d : out) EXPECT_GE(d, float(w + h + 1));
}

// width + height + 1 beyond 16 bits takes the 32-bit vertical distances.
TEST(DistanceTransform, LongLine) {
    // Here width + height + 1 is 70002, more than 65535.
    const int w = 70000;
    std::vector<uint8_t> mask(size_t(w), 9);
    mask[0] = 0;
    std::vector<float> out(mask.size());
    DistanceTransform(mask.data(), w, 1, out.data(), false, FilterJob());
    // Every 997th pixel is checked against its distance x from the zero at x = 0. The square is
    // taken in 64 bits because x * x overflows int past 46340.
    for (int x = 0; x < w; x += 997) ASSERT_EQ(out[size_t(x)], std::sqrt(float(int64_t(x) * x)));
    DistanceTransform(mask.data(), w, 1, out.data(), true, FilterJob());
    EXPECT_EQ(out[size_t(w - 1)], 1.0f);
    EXPECT_EQ(out[size_t(w / 2)], 1.0f);  // the rows above and below are outside
}

TEST(DistanceTransform, ParallelAndSerialGiveSameResults) {
    const int w = 400, h = 300;
    std::mt19937 rng(2);
    std::vector<uint8_t> mask(size_t(w) * h);
    for (auto& m : mask) m = rng() % 500 == 0 ? 0 : 255;
    std::vector<float> serial(mask.size()), parallel(mask.size());
    const int threads = omp_get_max_threads();
    // The run uses one thread first, then at least four, so the split of the work really happens.
    // The old count is put back afterwards so that later tests run as before.
    omp_set_num_threads(1);
    DistanceTransform(mask.data(), w, h, serial.data(), true, FilterJob());
    omp_set_num_threads(std::max(threads, 4));
    DistanceTransform(mask.data(), w, h, parallel.data(), true, FilterJob());
    omp_set_num_threads(threads);
    EXPECT_EQ(serial, parallel);
}

}  // namespace
