/*
 * Checks the quad warp from several sides. InverseMap is compared against Forward, a local
 * bilinear map, over random (u, v) samples. Further tests cover point containment on quad edges,
 * bilinear sampling with clamping and rounding, and the output box, offset and pixels of
 * WarpBitmapToQuad. The pixels of a windowed warp must match the whole warp, WarpBitmapToQuad must
 * give null on bad input, and MapPoint must carry a canvas point back into the unwarped object
 * frame. Solid only makes uniform source bitmaps.
 */
#include "scene/QuadWarp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Bilinear patch with P0 at (u, v) = (0, 0), P1 at (1, 0), P2 at (1, 1) and P3 at (0, 1). For the
// 40 x 30 identity quad, u = v = 0.5 gives (20, 15).
ScenePoint Forward(const ScenePoint p[4], float u, float v) {
    // p(u, v) = P0 + u e1 + v e2 + u v g
    const float e1x = p[1].x - p[0].x, e1y = p[1].y - p[0].y;
    const float e2x = p[3].x - p[0].x, e2y = p[3].y - p[0].y;
    // The twist g is zero for any parallelogram, so the map is affine there: for
    // {10,0},{50,5},{45,35},{5,30}, gx = 10-50+45-5 = 0 and gy = 0-5+35-30 = 0. The trapezoid case
    // gives gx = 0-40+30-10 = -20 and gy = 0.
    const float gx = p[0].x - p[1].x + p[2].x - p[3].x, gy = p[0].y - p[1].y + p[2].y - p[3].y;
    return {p[0].x + u * e1x + v * e2x + u * v * gx, p[0].y + u * e1y + v * e2y + u * v * gy};
}

BitmapPtr Solid(int w, int h, uint32_t argb) {
    BitmapPtr b = Bitmap::Create(w, h);
    b->Clear(argb);
    return b;
}

}  // namespace

TEST(RenderWarp, InverseMapRoundTripsOverQuadShapes) {
    struct Case {
        const char* name;
        ScenePoint p[4];
    };
    const Case cases[] = {
        {"identity", {{0, 0}, {40, 0}, {40, 30}, {0, 30}}},
        {"parallelogram", {{10, 0}, {50, 5}, {45, 35}, {5, 30}}},
        {"trapezoid", {{0, 0}, {40, 0}, {30, 30}, {10, 30}}},
        {"general", {{3, 2}, {41, -4}, {52, 37}, {-6, 28}}},
    };
    // A fixed seed makes any failing sample repeat on every run. Samples fall in [0, 1), so each
    // target point lies inside its quad.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (const Case& c : cases) {
        for (int k = 0; k < 200; ++k) {
            const float u = d(rng), v = d(rng);
            const QuadWarp::InverseResult r = QuadWarp::InverseMap(c.p[0], c.p[1], c.p[2], c.p[3], Forward(c.p, u, v));
            ASSERT_TRUE(r.ok) << c.name << " u=" << u << " v=" << v;
            EXPECT_NEAR(r.u, u, 1e-4) << c.name;
            EXPECT_NEAR(r.v, v, 1e-4) << c.name;
        }
        // Well outside the quad: no accepted root.
        EXPECT_FALSE(QuadWarp::InverseMap(c.p[0], c.p[1], c.p[2], c.p[3], {200, 200}).ok) << c.name;
    }
    // The identity is the linear case: u = x / W, v = y / H, corners included.
    const QuadWarp::InverseResult corner = QuadWarp::InverseMap({0, 0}, {40, 0}, {40, 30}, {0, 30}, {40, 30});
    // The far corner (40, 30) must be accepted with u = v = 1, so the accepted range includes its
    // upper end.
    EXPECT_TRUE(corner.ok);
    EXPECT_FLOAT_EQ(corner.u, 1.0f);
    EXPECT_FLOAT_EQ(corner.v, 1.0f);
}

TEST(RenderWarp, BowTieTakesTheRootInRange) {
    // Top-right and bottom-right swapped: the quad folds over itself.
    const ScenePoint p[4] = {{0, 0}, {40, 40}, {40, 0}, {0, 40}};
    // Here e1 = (40, 40), e2 = (0, 40) and g = (0, -80). So x = 40u and y = 40u + 40v - 80uv, and
    // (0.25, 0.5) maps to (10, 20). The check maps the returned (u, v) forward again and compares
    // it with that point.
    const QuadWarp::InverseResult r = QuadWarp::InverseMap(p[0], p[1], p[2], p[3], Forward(p, 0.25f, 0.5f));
    ASSERT_TRUE(r.ok);
    const ScenePoint back = Forward(p, r.u, r.v);
    const ScenePoint want = Forward(p, 0.25f, 0.5f);
    EXPECT_NEAR(back.x, want.x, 1e-3);
    EXPECT_NEAR(back.y, want.y, 1e-3);
}

TEST(RenderWarp, ContainsPointIsHalfOpenOnHorizontalEdges) {
    const ScenePoint a{0, 0}, b{10, 0}, c{10, 10}, d{0, 10};
    // On the square from 0 to 10, the centre is inside and the point (-0.5, 5) just left of it is
    // outside. The two edge points show the half-open rule.
    EXPECT_TRUE(QuadWarp::ContainsPoint(a, b, c, d, {5, 5}));
    EXPECT_TRUE(QuadWarp::ContainsPoint(a, b, c, d, {5, 0}));    // top edge: crossings of the sides count
    EXPECT_FALSE(QuadWarp::ContainsPoint(a, b, c, d, {5, 10}));  // bottom edge toggles nothing
    EXPECT_FALSE(QuadWarp::ContainsPoint(a, b, c, d, {-0.5f, 5}));
}

TEST(RenderWarp, SampleBilinearClampsAtEdgesAndRounds) {
    // Two pixels: B, G, R, A = (10, 20, 30, 0) and (21, 40, 61, 255).
    const uint8_t px[8] = {10, 20, 30, 0, 21, 40, 61, 255};
    // Coordinates out of range clamp to the nearest pixel. (-5, -3) reads the first pixel, packed
    // as ARGB: 0x00, 0x1E = 30, 0x14 = 20, 0x0A = 10.
    EXPECT_EQ(QuadWarp::SampleBilinear(px, 8, 2, 1, -5.0f, -3.0f), 0x001E140Au);
    // (9, 4) clamps to the second pixel: 0xFF, 0x3D = 61, 0x28 = 40, 0x15 = 21.
    EXPECT_EQ(QuadWarp::SampleBilinear(px, 8, 2, 1, 9.0f, 4.0f), 0xFF3D2815u);
    // Halfway: 15.5 -> 16, 30, 45.5 -> 46, 127.5 -> 128.
    EXPECT_EQ(QuadWarp::SampleBilinear(px, 8, 2, 1, 0.5f, 0.0f), 0x802E1E10u);
    // A NaN coordinate gives the first pixel, the same result as clamping low.
    EXPECT_EQ(QuadWarp::SampleBilinear(px, 8, 2, 1, NAN, 0.0f), 0x001E140Au);
}

TEST(RenderWarp, IdentityWarpReproducesTheSource) {
    BitmapPtr src = Bitmap::Create(7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) src->SetPixel(x, y, 0xFF000000u | uint32_t(x * 30) << 8 | uint32_t(y * 50));
    // Both offsets start at -1, so the checks below prove that the call writes them.
    float ox = -1, oy = -1;
    // A default Quad is the identity, so the output must equal the source bit for bit at offset
    // (0, 0).
    BitmapPtr out = WarpBitmapToQuad(src, Quad{}, ox, oy);
    ASSERT_TRUE(out);
    EXPECT_EQ(ox, 0.0f);
    EXPECT_EQ(oy, 0.0f);
    ASSERT_EQ(out->Width(), 7);
    ASSERT_EQ(out->Height(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(out->Pixel(x, y), src->Pixel(x, y)) << x << "," << y;
}

TEST(RenderWarp, OutputCoversTheQuadBoxAndEdgesAreNotFaded) {
    // A 10-pixel-wide source whose quad spans 10.6 to 20.7 pixels: 11 wide at offset 10.
    BitmapPtr src = Solid(10, 10, 0xFFFF0000);
    // Across a width of 10, the corners at 1.06 and 2.07 span x = 10.6 to 20.7. The box runs from
    // floor 10 to ceil 21, which gives 11 columns at offset 10. Pixels are sampled at their
    // centres, so column 0 (centre 10.5) falls outside the quad and column 10 (centre 20.5) falls
    // inside.
    Quad shrunk{1.06f, 0.0f, 2.07f, 0.0f, 2.07f, 1.0f, 1.06f, 1.0f};
    float ox = 0, oy = 0;
    BitmapPtr out = WarpBitmapToQuad(src, shrunk, ox, oy);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Width(), 11);
    EXPECT_EQ(out->Height(), 10);
    EXPECT_EQ(ox, 10.0f);
    EXPECT_EQ(out->Pixel(0, 5), 0u);  // centre 10.5 lies left of the quad
    EXPECT_EQ(out->Pixel(1, 5), 0xFFFF0000u);
    EXPECT_EQ(out->Pixel(10, 5), 0xFFFF0000u);  // centre 20.5 is inside
    // Doubled: every pixel inside is the solid colour, the border included.
    Quad doubled{0, 0, 2, 0, 2, 2, 0, 2};
    // Scaling to 20 x 20 puts the border pixels inside the quad too. Every one of them must keep
    // the full solid colour, not a blend toward transparent.
    out = WarpBitmapToQuad(src, doubled, ox, oy);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->Width(), 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(out->Pixel(x, y), 0xFFFF0000u) << x << "," << y;
}

// A window of the warp holds exactly the whole warp's pixels there and
// nothing elsewhere; a window past the box is clamped to it.
TEST(RenderWarp, AWindowOfTheWarpMatchesTheWholeWarp) {
    // 97 x 61 opaque pixels with random colour, seeded so any mismatch repeats.
    BitmapPtr src = Bitmap::Create(97, 61);
    std::mt19937 rng(3);
    for (int y = 0; y < src->Height(); ++y)
        for (int x = 0; x < src->Width(); ++x) src->SetPixel(x, y, 0xFF000000u | (rng() & 0xFFFFFF));
    // The first quad is skewed and reaches past the unit square on every side. The second shrinks
    // the image to 0.6 of its size.
    const Quad quads[] = {{0.1f, 0.05f, 1.3f, -0.2f, 1.1f, 1.2f, -0.15f, 0.9f}, {0, 0, 0.6f, 0, 0.6f, 0.6f, 0, 0.6f}};
    // Windows are {x0, y0, x1, y1} in output pixels, half-open as the check below reads them. The
    // four cases are an interior block, a single pixel, a window past the box on every side that
    // must clamp to it, and an empty window (x0 == x1), which leaves the output all zero.
    const WarpWindow windows[] = {{10, 7, 40, 30}, {0, 0, 1, 1}, {-5, -5, 500, 500}, {20, 20, 20, 30}};
    for (const Quad& q : quads) {
        float ox = 0, oy = 0;
        BitmapPtr whole = WarpBitmapToQuad(src, q, ox, oy);
        ASSERT_TRUE(whole);
        float bx = 0, by = 0;
        int bw = 0, bh = 0;
        // WarpBox has to predict the whole warp's size, since a windowed call returns a bitmap of
        // that full size.
        ASSERT_TRUE(WarpBox(src->Width(), src->Height(), q, bx, by, bw, bh));
        EXPECT_EQ(bw, whole->Width());
        EXPECT_EQ(bh, whole->Height());
        for (const WarpWindow& w : windows) {
            float wx = 0, wy = 0;
            BitmapPtr part = WarpBitmapToQuad(src, q, wx, wy, w);
            ASSERT_TRUE(part);
            ASSERT_EQ(part->Width(), whole->Width());
            ASSERT_EQ(part->Height(), whole->Height());
            // The offset depends only on the quad, never on the window.
            EXPECT_EQ(wx, ox);
            EXPECT_EQ(wy, oy);
            for (int y = 0; y < part->Height(); ++y)
                for (int x = 0; x < part->Width(); ++x) {
                    const bool in = x >= w.x0 && x < w.x1 && y >= w.y0 && y < w.y1;
                    ASSERT_EQ(part->Pixel(x, y), in ? whole->Pixel(x, y) : 0u) << x << "," << y;
                }
        }
    }
}

TEST(RenderWarp, FailuresGiveNull) {
    float ox = 0, oy = 0;
    // Each failure case gives null: a null source, a box far beyond the bitmap size limits, and a
    // NaN corner.
    EXPECT_FALSE(WarpBitmapToQuad(nullptr, Quad{}, ox, oy));
    BitmapPtr src = Solid(10, 10, 0xFFFFFFFF);
    Quad far;
    far.x1 = far.x2 = 1e6f;  // a box far beyond the bitmap caps
    EXPECT_FALSE(WarpBitmapToQuad(src, far, ox, oy));
    Quad nan;
    nan.y2 = NAN;
    EXPECT_FALSE(WarpBitmapToQuad(src, nan, ox, oy));
}

TEST(RenderWarp, MapPointGoesBackToTheUnwarpedFrame) {
    Quad q{0.5f, 0, 1.5f, 0, 1.5f, 1, 0.5f, 1};  // shifted right by half the width
    ScenePoint out;
    // On a 100 x 50 object, the quad shifted by half the width spans x = 50 to 150. Canvas (60,
    // 30) therefore maps back to (10, 30), and (20, 30) lies left of the quad. A zero width fails.
    ASSERT_TRUE(QuadWarp::MapPoint(q, {60, 30}, 100, 50, out));
    EXPECT_NEAR(out.x, 10, 1e-3);
    EXPECT_NEAR(out.y, 30, 1e-3);
    EXPECT_FALSE(QuadWarp::MapPoint(q, {20, 30}, 100, 50, out));
    EXPECT_FALSE(QuadWarp::MapPoint(q, {60, 30}, 0, 50, out));
}
