/*
 * Checks each stack blur variant, at every CPU level, byte for byte against a brute-force
 * triangle-weighted sum; it also pins table entries, checks that constants stay constant and that
 * empty or zero-radius calls change nothing, and checks that the background-aware blur and the
 * threaded runs match the plain ones. Reference blurs rows and then columns with BruteForceLine,
 * one channel at a time. Each variant's output must equal that result exactly.
 */
#include "filters/StackBlur.h"
#include "platform/CpuLevel.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <vector>

namespace {

// The fixed seed makes each case's input the same on every run. Each byte is the low byte of one
// draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Triangle-weighted sum over clamped indices, scaled with the tables: what the
// running stack computes, written out directly.
void BruteForceLine(uint8_t* p, ptrdiff_t step, int n, int r) {
    // Radii past the cap behave as the cap, so radius 300 gives the same bytes as
    // kStackBlurMaxRadius. A zero or negative radius leaves the line untouched.
    r = std::min(r, kStackBlurMaxRadius);
    if (r <= 0) return;
    // The input is copied first because results are written back in place. Without the copy, later
    // sums would read pixels that are already blurred.
    std::vector<uint8_t> in(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) in[size_t(i)] = p[i * step];
    for (int i = 0; i < n; ++i) {
        uint64_t sum = 0;
        // The weight is r + 1 - |k|, so r = 2 gives weights 1,2,3,2,1. Indices are clamped, so at
        // i = 0 the end pixel is read for k = -2, -1 and 0, with total weight 6.
        for (int k = -r; k <= r; ++k) sum += uint64_t(r + 1 - std::abs(k)) * in[size_t(std::clamp(i + k, 0, n - 1))];
        // The weighted sum is scaled by the multiplier and shift stored for this radius, and the
        // result is truncated to a byte.
        p[i * step] = uint8_t((sum * kStackBlurMul[size_t(r)]) >> kStackBlurShr[size_t(r)]);
    }
}

// Rows, then columns, of `channels` blurred bytes per pixel out of `bpp`.
std::vector<uint8_t> Reference(std::vector<uint8_t> img, int w, int h, int bpp, int channels, int rx, int ry) {
    // Rows go first and columns second, and each pass rounds its own results, so reversing the
    // order could change bytes.
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < channels; ++c) BruteForceLine(img.data() + (size_t(y) * w) * bpp + c, bpp, w, rx);
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c) BruteForceLine(img.data() + size_t(x) * bpp + c, ptrdiff_t(w) * bpp, h, ry);
    return img;
}

// These are spot checks of the multiplier and shift tables that every variant and BruteForceLine
// scale by.
TEST(StackBlur, TablesAreThePublishedOnes) {
    const uint16_t mul[] = {512, 512, 456, 512, 328, 456, 335, 512, 405, 328, 271, 456, 388, 335, 292, 512};
    const uint8_t shr[] = {9, 11, 12, 13, 13, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16, 17};
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(kStackBlurMul[i], mul[i]);
        EXPECT_EQ(kStackBlurShr[i], shr[i]);
    }
    EXPECT_EQ(kStackBlurMul[180], 257);
    EXPECT_EQ(kStackBlurMul[181], 507);
    EXPECT_EQ(kStackBlurMul[254], 259);
    EXPECT_EQ(kStackBlurShr[254], 24);
}

TEST(StackBlur, EveryVariantMatchesBruteForce) {
    struct Case { int w, h, rx, ry; };
    // The cases cover a single pixel, one row, one column, a zero radius on one axis, radii wider
    // than the image, and 300, which is past the cap.
    const Case cases[] = {{1, 1, 1, 1},   {1, 7, 3, 2},   {9, 1, 2, 5},    {2, 2, 0, 1},     {5, 4, 1, 0},
                          {17, 13, 4, 3}, {16, 16, 8, 8}, {70, 21, 2, 30}, {23, 67, 254, 7}, {37, 5, 300, 300},
                          {3, 40, 6, 1}};
    ForEachCpuLevel([&](CpuLevel level) {
        SCOPED_TRACE(CpuLevelName(level));
        for (const Case& c : cases) {
            const auto rgba = RandomBytes(size_t(c.w) * c.h * 4, uint32_t(c.w * 7 + c.h));
            auto got = rgba;
            CGaussianRecBlur().StackBlurRGBA(got.data(), c.w, c.h, c.rx, c.ry, FilterJob());
            EXPECT_EQ(got, Reference(rgba, c.w, c.h, 4, 4, c.rx, c.ry)) << "RGBA " << c.w << "x" << c.h;
            got = rgba;
            CGaussianRecBlur().StackBlurColor32(got.data(), c.w, c.h, c.rx, c.ry, FilterJob());
            // Color32 blurs only the first three bytes of each pixel. Its reference uses three
            // channels, so byte 3 must come out unchanged.
            EXPECT_EQ(got, Reference(rgba, c.w, c.h, 4, 3, c.rx, c.ry)) << "Color32 " << c.w << "x" << c.h;

            const auto plane = RandomBytes(size_t(c.w) * c.h, uint32_t(c.w * 5 + c.h));
            // Alpha8 and Gray8 both blur a one-byte plane on both axes, so they share one
            // reference.
            const auto planeRef = Reference(plane, c.w, c.h, 1, 1, c.rx, c.ry);
            auto p = plane;
            CGaussianRecBlur().StackBlurAlpha8(p.data(), c.w, c.h, c.rx, c.ry, FilterJob());
            EXPECT_EQ(p, planeRef) << "Alpha8 " << c.w << "x" << c.h;
            p = plane;
            StackBlurGray8(p.data(), c.w, c.h, c.rx, c.ry, FilterJob());
            EXPECT_EQ(p, planeRef) << "Gray8 " << c.w << "x" << c.h;
            p = plane;
            CGaussianRecBlur().StackBlurGray8Rows(p.data(), c.w, c.h, c.rx, FilterJob());
            // Only rows are blurred here, so the reference uses ry = 0 and its column pass does
            // nothing.
            EXPECT_EQ(p, Reference(plane, c.w, c.h, 1, 1, c.rx, 0)) << "Gray8Rows " << c.w << "x" << c.h;

            // The single-line routine is run on each row alone, and the rest of the plane must
            // stay as it was.
            for (int y = 0; y < c.h; ++y) {
                auto line = plane;
                StackBlurLineReference(line.data() + size_t(y) * c.w, 1, c.w, c.rx);
                auto ref = plane;
                BruteForceLine(ref.data() + size_t(y) * c.w, 1, c.w, c.rx);
                ASSERT_EQ(line, ref);
            }
        }
    });
}

TEST(StackBlur, ConstantsStayAndRadiusZeroIsIdentity) {
    // A constant image must come back unchanged for each radius, including 1000, which is past the
    // cap.
    for (int r : {1, 2, 77, 254, 1000}) {
        std::vector<uint8_t> img(size_t(9) * 6 * 4);
        for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i % 4 == 3 ? 255 : 200 + i % 4);
        auto got = img;
        CGaussianRecBlur().StackBlurRGBA(got.data(), 9, 6, r, r, FilterJob());
        EXPECT_EQ(got, img) << r;
    }
    const auto rnd = RandomBytes(11 * 3 * 4, 4);
    auto same = rnd;
    // Zero and negative radii, a null buffer and zero width must all leave the bytes as they were.
    // Gray8 with width 11 * 4 reads the RGBA buffer as a plane with 44 bytes per row.
    CGaussianRecBlur().StackBlurRGBA(same.data(), 11, 3, 0, 0, FilterJob());
    CGaussianRecBlur().StackBlurColor32(same.data(), 11, 3, -2, 0, FilterJob());
    StackBlurGray8(same.data(), 11 * 4, 3, 0, -1, FilterJob());
    StackBlurGray8(nullptr, 11, 3, 2, 2, FilterJob());
    StackBlurGray8(same.data(), 0, 3, 2, 2, FilterJob());
    EXPECT_EQ(same, rnd);
}

// The boxed blur of a plane that is mostly one background value gives the
// bytes of the whole-plane blur: patches in the middle, touching each edge
// and corner, none at all, backgrounds 0, 128 and 255, radii from 0 to past
// the cap, and a plane the grown box covers almost whole.
TEST(StackBlur, AroundABackgroundMatchesTheWholePlane) {
    struct Patch {
        int x0, y0, x1, y1;
    };
    struct Case {
        int w, h;
        std::vector<Patch> patches;
        int rx, ry;
    } cases[] = {
        {300, 200, {{140, 90, 160, 110}}, 5, 7},
        {300, 200, {{140, 90, 141, 91}}, 254, 254},
        {300, 200, {{0, 0, 3, 2}, {297, 198, 300, 200}}, 1, 1},
        {300, 200, {{0, 50, 10, 60}}, 40, 0},
        {300, 200, {{150, 190, 170, 200}}, 0, 30},
        {300, 200, {}, 9, 9},
        {300, 200, {{120, 80, 180, 120}}, 300, 1000},
        {64, 900, {{10, 400, 50, 410}}, 3, 100},
        {300, 200, {{20, 20, 280, 180}}, 12, 12},
    };
    uint32_t seed = 7;
    for (const Case& c : cases)
        for (uint8_t bg : {uint8_t(0), uint8_t(128), uint8_t(255)}) {
            std::vector<uint8_t> plane(size_t(c.w) * size_t(c.h), bg);
            for (const Patch& p : c.patches) {
                // The seed goes up for each patch, so no two patches share the same noise.
                const std::vector<uint8_t> noise = RandomBytes(size_t(c.w) * size_t(c.h), ++seed);
                for (int y = p.y0; y < p.y1; ++y)
                    for (int x = p.x0; x < p.x1; ++x) plane[size_t(y) * c.w + x] = noise[size_t(y) * c.w + x];
            }
            std::vector<uint8_t> expected = plane;
            CGaussianRecBlur().StackBlurAlpha8(expected.data(), c.w, c.h, c.rx, c.ry, FilterJob());
            // The routine is told the background value, and its result must still equal a blur of
            // the whole plane.
            StackBlurAlpha8Around(plane.data(), c.w, c.h, c.rx, c.ry, bg, FilterJob());
            EXPECT_EQ(plane, expected) << c.w << "x" << c.h << " r " << c.rx << "," << c.ry << " bg " << int(bg);
        }
    // For each byte value and each radius up to one past the cap, the helper must report that a
    // constant plane stays constant.
    for (int r = 0; r <= kStackBlurMaxRadius + 1; ++r)
        for (int v = 0; v < 256; ++v) ASSERT_TRUE(StackBlurKeepsConstant(uint8_t(v), r)) << v << " " << r;
}

TEST(StackBlur, ParallelAndSerialGiveSameBytes) {
    const int w = 517, h = 301;
    const auto img = RandomBytes(size_t(w) * h * 4, 8);
    // The current thread count is saved so it can be restored at the end and later tests run as
    // before.
    const int threads = omp_get_max_threads();
    auto serial = img, parallel = img;
    omp_set_num_threads(1);
    CGaussianRecBlur().StackBlurRGBA(serial.data(), w, h, 13, 40, FilterJob());
    StackBlurGray8(serial.data(), w * 4, h, 9, 3, FilterJob());
    // At least four threads are used, so the work is split across threads even where the default
    // maximum is lower.
    omp_set_num_threads(std::max(threads, 4));
    CGaussianRecBlur().StackBlurRGBA(parallel.data(), w, h, 13, 40, FilterJob());
    StackBlurGray8(parallel.data(), w * 4, h, 9, 3, FilterJob());
    omp_set_num_threads(threads);
    EXPECT_EQ(serial, parallel);
}

}  // namespace
