#include "filters/BlurKernels.h"
#include "platform/CpuLevel.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

TEST(AlphaPremultiply, ExactFormulasAndRoundTrip) {
    std::vector<uint8_t> px;
    for (int a = 0; a < 256; ++a)
        for (int x = 0; x < 256; x += 5) px.insert(px.end(), {uint8_t(x), uint8_t(255 - x), uint8_t(x / 2), uint8_t(a)});
    auto pre = px;
    PremultiplyAlpha(pre.data(), pre.size() / 4);
    for (size_t i = 0; i < px.size(); ++i) {
        const double a = px[i | 3];
        const uint8_t want = (i % 4 == 3) ? px[i] : uint8_t(px[i] * (a * (1.0 / 255.0)) + 0.5);
        ASSERT_EQ(pre[i], want) << i;
    }
    auto back = pre;
    UnpremultiplyAlpha(back.data(), back.size() / 4);
    for (size_t i = 0; i < px.size(); ++i) {
        const int a = px[i | 3];
        if (i % 4 == 3 || a == 0 || a == 255) {
            EXPECT_EQ(back[i], pre[i]);
        } else {
            ASSERT_EQ(back[i], uint8_t(std::min(pre[i] * (255.0 / a) + 0.5, 255.0)));
            if (a == 128) {
                EXPECT_NEAR(back[i], px[i], 1);
            }
        }
    }
    PremultiplyAlpha(nullptr, 10);
}

// Mostly opaque rows with a translucent or clear pixel here and there, at
// every offset from the four-pixel steps that skip opaque runs, short and
// long enough to be split over threads.
TEST(AlphaPremultiply, UnpremultiplyAmongOpaqueRuns) {
    std::mt19937 rng(7);
    for (size_t count : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(7), size_t(8), size_t(9),
                         size_t(37), size_t(70001)}) {
        std::vector<uint8_t> px = RandomBytes(count * 4, uint32_t(count));
        for (size_t i = 0; i < count; ++i) {
            const uint32_t pick = rng() % 16;
            px[i * 4 + 3] = pick == 0 ? uint8_t(rng() % 255) : pick == 1 ? 0 : 255;
        }
        auto got = px;
        UnpremultiplyAlpha(got.data(), count);
        for (size_t i = 0; i < px.size(); ++i) {
            const int a = px[i | 3];
            const uint8_t want = i % 4 == 3 || a == 0 || a == 255
                                     ? px[i]
                                     : uint8_t(std::min(px[i] * (255.0 / a) + 0.5, 255.0));
            ASSERT_EQ(got[i], want) << count << " " << i;
        }
    }
}

TEST(DiskBlur, MatchesBruteForce) {
    struct Case { int w, h, r; };
    const Case cases[] = {{1, 1, 1}, {1, 1, 9}, {1, 7, 2}, {7, 1, 2}, {2, 2, 1}, {9, 8, 1},
                          {10, 11, 3}, {16, 16, 4}, {23, 17, 8}, {12, 9, 30}, {40, 5, 6},
                          {200, 12, 20}, {131, 9, 3}, {256, 4, 70}, {70, 3, 64}, {460, 3, 150},
                          {140, 50, 45},
                          // Enough disk rows to stream the 16-bit sums past a band, two
                          // rows at a time, over tiles that keep every chord in the row.
                          {260, 120, 42}, {330, 97, 57}};
    ForEachCpuLevel([&](CpuLevel level) {
        SCOPED_TRACE(CpuLevelName(level));
        for (const Case& c : cases) {
            const auto src = RandomBytes(size_t(c.w) * c.h, uint32_t(c.w * 13 + c.r));
            auto got = src, ref = src;
            DiskBlur(got.data(), c.w, c.h, c.r, FilterJob());
            DiskBlurReference(ref.data(), c.w, c.h, c.r);
            EXPECT_EQ(got, ref) << c.w << "x" << c.h << " r " << c.r;
        }
    });
}

// Planes with wide flat areas, as a shadow's silhouette gives: tiles whose
// whole neighbourhood holds one value are filled without summing, which must
// not change a byte, neither where the flat value meets the plane's border
// (outside counts as 0) nor one pixel short of a flat neighbourhood.
TEST(DiskBlur, FlatAreasMatchBruteForce) {
    const int w = 400, h = 460;
    std::vector<uint8_t> src(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t& v = src[size_t(y) * w + x];
            if (x >= 20 && x < 380 && y >= 40 && y < 310) v = 153;                      // a wide flat block
            if (x >= 330 && y < 30) v = 77;                                              // flat against two borders
            if ((x - 330) * (x - 330) + (y - 250) * (y - 250) < 400) v = uint8_t(x + y);  // texture inside
        }
    src[size_t(310) * w + 160] = 1;  // one odd pixel just below the block
    for (int r : {1, 9, 30}) {
        auto ref = src;
        DiskBlurReference(ref.data(), w, h, r);
        ForEachCpuLevel([&](CpuLevel level) {
            auto got = src;
            DiskBlur(got.data(), w, h, r, FilterJob());
            EXPECT_EQ(got, ref) << CpuLevelName(level) << " r " << r;
        });
    }
}

// Chords wider than 16-bit sums allow (radius past 128) with enough disk rows
// that each prefix row is streamed past a band of sums: full tiles, clipped
// tiles and the rows near the plane's top and bottom.
TEST(DiskBlur, WideChordsStreamedMatchBruteForce) {
    const int w = 300, h = 140, r = 131;
    const auto src = RandomBytes(size_t(w) * h, 77);
    auto ref = src;
    DiskBlurReference(ref.data(), w, h, r);
    ForEachCpuLevel([&](CpuLevel level) {
        auto got = src;
        DiskBlur(got.data(), w, h, r, FilterJob());
        EXPECT_EQ(got, ref) << CpuLevelName(level);
    });
}

// A band at a time, the prefix sums of the rows a band reaches held in a
// ring: the same bytes as the whole plane at once, for bands shorter than the
// disk, bands ending in the middle of the 64-row blocks the flat-area test
// reads, the 16-bit and 32-bit sums, summed and streamed rows, and a window
// of a wider plane.
TEST(DiskBlur, BandsMatchWholePlane) {
    const int w = 300, h = 700, stride = 320;
    std::vector<uint8_t> src(size_t(stride) * h, 0);
    const auto noise = RandomBytes(src.size(), 5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = 0;
            if (y >= 100 && y < 420 && x >= 30 && x < 280) v = 200;        // flat, reached by several bands
            if (y >= 500 && ((x / 16 + y / 16) & 1)) v = noise[size_t(y) * stride + size_t(x)];  // texture
            src[size_t(y) * stride + size_t(x)] = v;
        }
    for (int r : {20, 60, 131})
        for (int band : {64, 130, 448}) {
            auto whole = src, banded = src;
            DiskBlurInBands(whole.data(), w, h, r, stride, 0, FilterJob());
            DiskBlurInBands(banded.data(), w, h, r, stride, band, FilterJob());
            EXPECT_EQ(banded, whole) << "r " << r << " band " << band;
        }
    // Against the plain sums, bands well short of the disk.
    const int sw = 90, sh = 150;
    const auto small = RandomBytes(size_t(sw) * sh, 9);
    auto ref = small, got = small;
    DiskBlurReference(ref.data(), sw, sh, 40);
    DiskBlurInBands(got.data(), sw, sh, 40, size_t(sw), 64, FilterJob());
    EXPECT_EQ(got, ref);
}

// Made from plane rows handed over as they are reached, a band at a time:
// the bytes of the whole plane's blur, for bands asked in order, all at
// once, skipping ahead, and asked again from the top (the sums made over).
TEST(DiskBlur, StreamGivesTheWholePlanesRows) {
    const int w = 300, h = 700;
    std::vector<uint8_t> src(size_t(w) * h, 0);
    const auto noise = RandomBytes(src.size(), 7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = 0;
            if (y >= 100 && y < 420 && x >= 30 && x < 280) v = 180;
            if (y >= 480 && ((x / 16 + y / 16) & 1)) v = noise[size_t(y) * w + size_t(x)];
            src[size_t(y) * w + size_t(x)] = v;
        }
    for (int r : {3, 60, 131}) {
        auto whole = src;
        DiskBlur(whole.data(), w, h, r, FilterJob());
        const auto row = [&](int y, uint8_t* out) { std::memcpy(out, src.data() + size_t(y) * w, size_t(w)); };
        // Each list: the [y0, y1) asked in turn.
        const std::vector<std::vector<std::pair<int, int>>> orders = {
            {{0, 64}, {64, 128}, {128, 640}, {640, 700}},
            {{0, 700}},
            {{256, 320}, {320, 699}},
            {{0, 192}, {0, 64}, {64, 700}},
            {{128, 192}, {64, 128}},
        };
        for (size_t k = 0; k < orders.size(); ++k) {
            DiskBlurStream stream(w, h, r, row);
            for (const auto& [y0, y1] : orders[k]) {
                std::vector<uint8_t> out(size_t(y1 - y0) * w, 1);
                ASSERT_TRUE(stream.Rows(y0, y1, out.data(), size_t(w), FilterJob()));
                EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin() + std::ptrdiff_t(y0) * w))
                    << "r " << r << " order " << k << " rows " << y0 << "-" << y1;
            }
        }
    }
    // Rows that do not start a band, or lie outside the plane, are refused.
    DiskBlurStream stream(w, h, 5, [](int, uint8_t* out) { std::memset(out, 0, 300); });
    std::vector<uint8_t> out(size_t(w) * 64);
    EXPECT_FALSE(stream.Rows(10, 20, out.data(), size_t(w), FilterJob()));
    EXPECT_FALSE(stream.Rows(640, 701, out.data(), size_t(w), FilterJob()));
}

TEST(DiskBlur, EdgeCases) {
    std::vector<uint8_t> dot(size_t(5) * 5, 0);
    dot[12] = 255;
    DiskBlur(dot.data(), 5, 5, 1, FilterJob());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(dot[size_t(y) * 5 + x], std::abs(x - 2) + std::abs(y - 2) <= 1 ? 51 : 0);

    std::vector<uint8_t> full(size_t(12) * 10, 255);
    DiskBlur(full.data(), 12, 10, 3, FilterJob());
    EXPECT_EQ(full[size_t(5) * 12 + 6], 255);
    EXPECT_LT(full[0], 255);
    EXPECT_LT(full[size_t(5) * 12], 255);

    // Radii above the cap act as the cap.
    const auto wideSrc = RandomBytes(size_t(600) * 3, 5);
    auto wide = wideSrc, capped = wideSrc, wideRef = wideSrc;
    DiskBlur(wide.data(), 600, 3, 1700, FilterJob());
    DiskBlur(capped.data(), 600, 3, kDiskBlurMaxRadius, FilterJob());
    DiskBlurReference(wideRef.data(), 600, 3, 1700);
    EXPECT_EQ(wide, capped);
    EXPECT_EQ(wide, wideRef);
    auto below = wideSrc;
    DiskBlur(below.data(), 600, 3, kDiskBlurMaxRadius - 1, FilterJob());
    EXPECT_NE(wide, below);

    auto same = RandomBytes(30, 3);
    const auto before = same;
    DiskBlur(same.data(), 6, 5, 0, FilterJob());
    DiskBlur(same.data(), 0, 5, 3, FilterJob());
    DiskBlur(nullptr, 6, 5, 3, FilterJob());
    EXPECT_EQ(same, before);
    DiskBlur(same.data(), 6, 5, 2000000, FilterJob());
    EXPECT_EQ(same, std::vector<uint8_t>(30, 0));
}

// A window of a larger plane blurs as the same plane cut out would, and
// nothing beyond the window is read or written: the bytes around it are
// random and stay as they were.
TEST(DiskBlur, WindowOfALargerPlaneBlursAsItsOwnPlane) {
    const int W = 131, H = 97, x0 = 17, y0 = 11, w = 90, h = 70;
    ForEachCpuLevel([&](CpuLevel level) {
        SCOPED_TRACE(CpuLevelName(level));
        for (int r : {1, 6, 40, 200}) {
            const auto big = RandomBytes(size_t(W) * H, uint32_t(r));
            std::vector<uint8_t> tight(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                std::copy_n(big.begin() + (y0 + y) * W + x0, w, tight.begin() + y * w);
            auto got = big;
            DiskBlur(got.data() + y0 * W + x0, w, h, r, W, FilterJob());
            DiskBlur(tight.data(), w, h, r, FilterJob());
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
                    const uint8_t want = inside ? tight[size_t(y - y0) * w + size_t(x - x0)] : big[size_t(y) * W + x];
                    ASSERT_EQ(got[size_t(y) * W + x], want) << "r " << r << " at " << x << "," << y;
                }
        }
    });
}

TEST(DiskBlur, ParallelAndSerialGiveSameBytes) {
    const int w = 311, h = 203;
    const auto src = RandomBytes(size_t(w) * h, 4);
    const int threads = omp_get_max_threads();
    for (int r : {17, 60}) {
        auto serial = src, parallel = src;
        omp_set_num_threads(1);
        DiskBlur(serial.data(), w, h, r, FilterJob());
        omp_set_num_threads(std::max(threads, 4));
        DiskBlur(parallel.data(), w, h, r, FilterJob());
        EXPECT_EQ(serial, parallel) << r;
    }
    omp_set_num_threads(threads);
}

}  // namespace

namespace {

// Exact-size buffers, odd shapes and radii from 0 to far beyond the image: the
// sanitizer build turns any stray read or write into a failure.
TEST(BlurKernels, StayInsideTheirBuffersForAnyShape) {
    std::mt19937 rng(21);
    const int radii[] = {0, 1, 2, 3, 7, 64, 254, 255, 1000, 100000};
    for (int round = 0; round < 60; ++round) {
        const int w = 1 + int(rng() % 37), h = 1 + int(rng() % 29);
        const int rx = radii[rng() % 10], ry = radii[rng() % 10];
        std::vector<uint8_t> rgba = RandomBytes(size_t(w) * h * 4, rng()), plane = RandomBytes(size_t(w) * h, rng());
        CGaussianRecBlur().StackBlurRGBA(rgba.data(), w, h, rx, ry, FilterJob());
        CGaussianRecBlur().StackBlurColor32(rgba.data(), w, h, rx, ry, FilterJob());
        CGaussianRecBlur().StackBlurAlpha8(plane.data(), w, h, rx, ry, FilterJob());
        CGaussianRecBlur().StackBlurGray8Rows(plane.data(), w, h, rx, FilterJob());
        DiskBlur(plane.data(), w, h, std::min(rx, 5000), FilterJob());
        for (int bpp : {1, 3, 4}) {
            std::vector<uint8_t> img = RandomBytes(size_t(w) * h * size_t(bpp), rng());
            GaussianBlurRecursive(img.data(), w, h, rx * 0.37, ry * 0.61, bpp, FilterJob());
            GaussianBlurKernel(img.data(), w, h, rx % 3 * 0.5, ry % 3 * 0.5, bpp);
        }
        std::vector<float> dist(plane.size());
        DistanceTransform(plane.data(), w, h, dist.data(), round % 2 == 0, FilterJob());
        PremultiplyAlpha(rgba.data(), size_t(w) * h);
        UnpremultiplyAlpha(rgba.data(), size_t(w) * h);
    }
}

}  // namespace
