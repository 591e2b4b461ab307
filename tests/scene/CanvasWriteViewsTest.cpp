/*
 * Tests the ICanvasWriteView family: LayerBitmapView over a TiledBitmap (creating tiles lazily,
 * taking a base picture or a base drawing callback), MaskBitmapView over an alpha plane,
 * ScratchCanvasView that records a stroke and commits it to an inner view at an opacity,
 * SelectionClippingView that weights writes by selection coverage, and the read-only
 * CloneBackdropView. Every check goes through ReadRect and WriteRect with rectangles that cross
 * edges and tile borders, comparing one view's reads with another's or with literal values.
 */
#include "scene/CanvasWriteViews.h"
#include "scene/SelectionMask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

std::vector<uint32_t> Read(ICanvasWriteView& v, int x, int y, int w, int h) {
    // The fill value shows any pixel that ReadRect leaves unwritten; pixels outside a view are
    // expected to read as 0.
    std::vector<uint32_t> out(size_t(w) * size_t(h), 0xDEADBEEF);
    v.ReadRect(x, y, w, h, out.data());
    return out;
}

TEST(CanvasWriteViews, TiledLayerCreatesTilesOnlyWhereWritten) {
    // 10 x 10 in 4-pixel tiles: a 3 x 3 grid whose right and bottom tiles are cut to 2 pixels.
    TiledBitmap bitmap(10, 10, 4);
    LayerBitmapView view(&bitmap);
    EXPECT_EQ(view.Width(), 10);
    EXPECT_EQ(Read(view, 0, 0, 2, 2), std::vector<uint32_t>(4, 0));
    // A read of untouched pixels returns zeros and creates no tile.
    EXPECT_TRUE(bitmap.Tiles().empty());

    const uint32_t one = 0x80112233;
    view.WriteRect(5, 5, 1, 1, &one);
    EXPECT_EQ(bitmap.Tiles().size(), 1u);
    view.WriteRect(-3, 20, 2, 2, std::vector<uint32_t>(4, 1).data());  // wholly outside
    EXPECT_EQ(bitmap.Tiles().size(), 1u);

    // Straddling a tile border writes both tiles; the clipped part is dropped.
    const std::vector<uint32_t> strip = {1, 2, 3, 4};
    view.WriteRect(2, 0, 4, 1, strip.data());
    // The strip covers x 2 to 5 on row 0, tiles (0, 0) and (1, 0), which with tile (1, 1) from the
    // first write makes 3.
    EXPECT_EQ(bitmap.Tiles().size(), 3u);
    EXPECT_EQ(Read(view, 1, 0, 6, 1), (std::vector<uint32_t>{0, 1, 2, 3, 4, 0}));
    view.WriteRect(8, 9, 4, 1, strip.data());
    // Only x 8 and 9 land; x 10 is past the width and reads 0.
    EXPECT_EQ(Read(view, 8, 9, 3, 1), (std::vector<uint32_t>{1, 2, 0}));
    // Pixel (5, 5) is the second of the second row read, index 3 + 1 = 4.
    EXPECT_EQ(Read(view, 4, 4, 3, 2), (std::vector<uint32_t>{0, 0, 0, 0, one, 0}));
    // Tile (1, 1) starts at (4, 4), so (5, 5) is its local (1, 1) in rows of 4.
    EXPECT_EQ(bitmap.TouchTile(1, 1).pixels[1 * 4 + 1], one);
}

TEST(CanvasWriteViews, ALargeWriteLandsAsSmallWritesDo) {
    // Over a million pixels go over the cores: off the tile grid, clipped at
    // the right and bottom, over a tile written before and around it.
    const int W = 1300, H = 1100;
    TiledBitmap big(W, H, 256), small(W, H, 256);
    LayerBitmapView bigView(&big), smallView(&small);
    const std::vector<uint32_t> before(300 * 300, 0x11223344u);
    bigView.WriteRect(520, 520, 300, 300, before.data());
    smallView.WriteRect(520, 520, 300, 300, before.data());
    const int x = 37, y = 11, w = 1400, h = 1200;
    std::vector<uint32_t> in(size_t(w) * size_t(h));
    // Each index gets its own value, so a pixel written to the wrong place shows up.
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint32_t(i * 2654435761u);
    bigView.WriteRect(x, y, w, h, in.data());
    // The same picture in strips of 97 rows, the last one shorter, each pointing at its own rows
    // of the input.
    for (int r = 0; r < h; r += 97) smallView.WriteRect(x, y + r, w, std::min(97, h - r), in.data() + size_t(r) * w);
    EXPECT_EQ(big.Tiles().size(), small.Tiles().size());
    EXPECT_EQ(Read(bigView, 0, 0, W, H), Read(smallView, 0, 0, W, H));
}

// A layer started as a picture reads and takes writes as a layer the
// picture was written into whole, holding only the tiles written since: for
// tiles cut by the layer's edge, a write across tiles, a write of over a
// million pixels and rows edited in place; the picture over the whole layer,
// or placed off its corner, partly outside it. A layer whose start is drawn a
// tile at a time (a turned photo's) acts the same, draws each tile it reads
// once, and makes no tiles for reads.
TEST(CanvasWriteViews, ALayerOverABasePictureActsAsACopyOfIt) {
    struct Size {
        int width, height, tile;
    };
    struct Place {
        int x, y, extraWidth, extraHeight;  // where the picture lies, and its size beyond the layer's
    };
    // Each size runs with the picture exactly over the layer, shifted and narrower but taller, and
    // shifted and wider but shorter.
    for (const Size size : {Size{10, 10, 4}, Size{1300, 1100, 256}})
    for (const Place place : {Place{0, 0, 0, 0}, Place{3, -2, -5, 3}, Place{-7, 5, 2, -6}}) {
        const int W = size.width, H = size.height, T = size.tile;
        SCOPED_TRACE(testing::Message() << W << " x " << H << " in tiles of " << T << ", the picture at " << place.x
                                        << ", " << place.y);
        const int PW = W + place.extraWidth, PH = H + place.extraHeight;
        const BitmapPtr picture = Bitmap::Create(PW, PH);
        ASSERT_TRUE(picture);
        for (int y = 0; y < PH; ++y)
            for (int x = 0; x < PW; ++x) picture->Row32(y)[x] = uint32_t(x * 2654435761u ^ y * 40503u) | 0x01000000u;
        TiledBitmap based(W, H, T), copied(W, H, T), drawn(W, H, T);
        LayerBitmapView basedView(&based), copiedView(&copied), drawnView(&drawn);
        const uint64_t stamp = basedView.ContentStamp();
        basedView.SetBase(picture, place.x, place.y);
        // Setting a base must change the content stamp, since the layer's pixels changed without a
        // write.
        EXPECT_NE(basedView.ContentStamp(), stamp);
        // The reference layer gets the picture by an ordinary clipped write.
        copiedView.WriteRect(place.x, place.y, PW, PH, picture->Row32(0));
        // The picture's rows drawn where asked, within its place on the layer.
        const int left = std::max(place.x, 0), right = std::min(place.x + PW, W);
        // For 10 x 10 with the picture at (3, -2) and 5 x 13 in size: left 3, right 8, top 0,
        // bottom 10.
        const int top = std::max(place.y, 0), bottom = std::min(place.y + PH, H);
        std::atomic<int> draws{0};
        drawnView.SetBaseDraw(
            [&](int x, int y, int w, int h, uint32_t* out, size_t stride) {
                ++draws;
                // The callback may only be asked for pixels inside the picture's clipped place,
                // which it copies from the picture at its offset.
                EXPECT_TRUE(x >= left && y >= top && x + w <= right && y + h <= bottom);
                for (int r = 0; r < h; ++r)
                    std::copy_n(picture->Row32(y + r - place.y) + (x - place.x), w, out + size_t(r) * stride);
                return true;
            },
            left, top, right, bottom);
        EXPECT_TRUE(based.Tiles().empty());
        // The reads overhang every edge of the layer so the zeros outside are compared too.
        EXPECT_EQ(Read(basedView, -3, -2, W + 7, H + 5), Read(copiedView, -3, -2, W + 7, H + 5));
        EXPECT_EQ(Read(drawnView, -3, -2, W + 7, H + 5), Read(copiedView, -3, -2, W + 7, H + 5));
        EXPECT_TRUE(drawn.Tiles().empty());
        // At most one draw per tile the place overlaps: for left 3, right 8, top 0, bottom 10 in
        // tiles of 4 that is 2 columns by 3 rows, 6 draws.
        EXPECT_LE(draws.load(), ((right - 1) / T - left / T + 1) * ((bottom - 1) / T - top / T + 1))
            << "each tile drawn once";

        // Applies one edit to all three layers and requires the based and drawn layers to read
        // exactly as the copied one.
        const auto both = [&](auto&& edit) {
            edit(basedView);
            edit(copiedView);
            edit(drawnView);
            ASSERT_EQ(Read(basedView, 0, 0, W, H), Read(copiedView, 0, 0, W, H));
            ASSERT_EQ(Read(drawnView, 0, 0, W, H), Read(copiedView, 0, 0, W, H));
        };
        const std::vector<uint32_t> strip(size_t(W) * 3, 0x80112233u);
        // Only 2 x 1 of this 5 x 2 write falls inside the bottom-right corner.
        both([&](LayerBitmapView& v) { v.WriteRect(W - 2, H - 1, 5, 2, strip.data()); });
        both([&](LayerBitmapView& v) { v.WriteRect(1, 2, W / 2 + 1, 3, strip.data()); });
        both([&](LayerBitmapView& v) {
            ASSERT_TRUE(v.PrepareConcurrentRows(W / 3, H / 3, 3, 3));
            int count = 3;
            // The loop uses the count as PixelRun leaves it, flipping the two colour bytes under
            // 0x00FF00FF and leaving alpha.
            uint32_t* run = v.PixelRun(W / 3, H / 3, count);
            ASSERT_NE(run, nullptr);
            for (int i = 0; i < count; ++i) run[i] ^= 0x00FF00FFu;
        });
        // Only the 1300 x 1100 size reaches the million-pixel write; the small one instead checks
        // that edits made tiles only where written.
        if (W * H >= (1 << 20)) {
            const std::vector<uint32_t> big(size_t(W) * H, 0x7F00FF00u);
            both([&](LayerBitmapView& v) { v.WriteRect(5, 7, W, H - 20, big.data()); });
        } else {
            EXPECT_LT(based.Tiles().size(), size_t((W + T - 1) / T) * size_t((H + T - 1) / T));
            EXPECT_EQ(drawn.Tiles().size(), based.Tiles().size());
        }
        // Let go of, the drawn start reads as nothing; the tiles written stay.
        drawn.DropBaseDraw();
        // Pixels in tiles written after the base keep the copied layer's values; all others read 0
        // once the drawing is dropped.
        const std::vector<uint32_t> after = Read(drawnView, 0, 0, W, H), kept = Read(copiedView, 0, 0, W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * size_t(W) + size_t(x);
                const bool inTile = drawn.FindTile(x / T, y / T) != nullptr;
                ASSERT_EQ(after[i], inTile ? kept[i] : 0u) << x << ", " << y;
            }
    }
}

TEST(CanvasWriteViews, MaskPlaneReadsAsWhiteAndStoresAlpha) {
    std::vector<uint8_t> mask = {10, 20, 30, 40};
    MaskBitmapView view(mask.data(), 2, 2);
    // Each mask byte reads as alpha over white: (1, 1) holds 40 = 0x28, and (2, 1) lies outside
    // and reads alpha 0.
    EXPECT_EQ(Read(view, 1, 1, 2, 1), (std::vector<uint32_t>{0x28FFFFFF, 0x00FFFFFF}));
    const std::vector<uint32_t> in = {0x7F000000, 0x01ABCDEF, 0xFF000000};
    view.WriteRect(-1, 0, 3, 1, in.data());
    // The first pixel falls at x = -1 and is dropped; only the alpha bytes 0x01 and 0xFF are
    // stored, the colour is ignored.
    EXPECT_EQ(mask, (std::vector<uint8_t>{1, 255, 30, 40}));
}

TEST(CanvasWriteViews, ScratchGrowsToWhatTheStrokeTouched) {
    TiledBitmap bitmap(100, 100);
    LayerBitmapView base(&bitmap);
    ScratchCanvasView scratch(&base);
    EXPECT_EQ(Read(scratch, 10, 10, 2, 2), std::vector<uint32_t>(4, 0));
    // A read alone grows the scratch region to the rectangle read.
    EXPECT_EQ((std::vector<int>{scratch.regionX, scratch.regionY, scratch.regionWidth, scratch.regionHeight}),
              (std::vector<int>{10, 10, 2, 2}));

    const std::vector<uint32_t> dab = {0xFF0000FF, 0xFF00FF00};
    scratch.WriteRect(-1, 11, 2, 1, dab.data());  // clipped at the left edge
    EXPECT_EQ((std::vector<int>{scratch.regionX, scratch.regionY, scratch.regionWidth, scratch.regionHeight}),
              (std::vector<int>{0, 10, 12, 2}));
    // dab[0] fell at x = -1, so x = 0 holds dab[1].
    EXPECT_EQ(Read(scratch, 0, 11, 2, 1), (std::vector<uint32_t>{0xFF00FF00, 0}));
    scratch.WriteRect(11, 10, 1, 1, dab.data());
    EXPECT_EQ(Read(scratch, 10, 10, 3, 1), (std::vector<uint32_t>{0, 0xFF0000FF, 0}));
    EXPECT_EQ(Read(base, 11, 10, 1, 1), std::vector<uint32_t>{0});  // inner untouched until commit

    ScratchCanvasView orphan(nullptr);
    // With no inner view the scratch is 0 wide and reads zeros.
    EXPECT_EQ(orphan.Width(), 0);
    EXPECT_EQ(Read(orphan, 0, 0, 1, 1), std::vector<uint32_t>{0});
}

TEST(CanvasWriteViews, ScratchCommitFormula) {
    struct Case {
        const char* what;
        uint32_t scratch, dest;
        float opacity;
        uint32_t out;
    };
    const Case cases[] = {
        {"opaque at half over transparent", 0xFF204060, 0x00000000, 0.5f, 0x80204060},
        {"alpha 0 skipped", 0x00FFFFFF, 0x11223344, 1, 0x11223344},
        {"alpha 1 counts", 0x01FFFFFF, 0x00000000, 1, 0x01FFFFFF},
        {"opacity 0", 0xFFFFFFFF, 0x11223344, 0, 0x11223344},
        {"negative opacity", 0xFFFFFFFF, 0x11223344, -2, 0x11223344},
        {"opacity above 1 acts as 1", 0xFF102030, 0xFFFFFFFF, 7, 0xFF102030},
        // a = 0.5, outA = 1: colour (1 x 1 x 0.5 + 0.5 x 0) = 0.5 -> 128
        {"half over opaque white", 0xFF000000, 0xFFFFFFFF, 0.5f, 0xFF808080},
    };
    // Each case starts a fresh 4 x 4 layer, puts dest at (1, 1), strokes the scratch there and
    // commits; the cases show opacity clamped to 0 to 1 and alpha 0 in the scratch leaving dest as
    // it was.
    for (const Case& c : cases) {
        TiledBitmap bitmap(4, 4);
        LayerBitmapView base(&bitmap);
        base.WriteRect(1, 1, 1, 1, &c.dest);
        ScratchCanvasView scratch(&base);
        scratch.WriteRect(1, 1, 1, 1, &c.scratch);
        scratch.CommitToInner(&base, c.opacity);
        EXPECT_EQ(Read(base, 1, 1, 1, 1)[0], c.out) << c.what;
    }
}

TEST(CanvasWriteViews, SelectionClippingWeightsWrites) {
    struct Case {
        const char* what;
        uint8_t coverage;
        uint32_t in, dest, out;
    };
    const Case cases[] = {
        {"unselected keeps", 0, 0xFFFFFFFF, 0x80102030, 0x80102030},
        {"selected replaces", 255, 0x12345678, 0xFFFFFFFF, 0x12345678},
        {"half of two transparent", 128, 0x00FFFFFF, 0x00000000, 0x00000000},
        {"half white over black", 128, 0xFFFFFFFF, 0xFF000000, 0xFF808080},
        {"half red over transparent", 128, 0xFFFF0000, 0x00000000, 0x80FF0000},
    };
    // Each case puts dest and a coverage byte at (2, 1) and writes one pixel through the clip.
    for (const Case& c : cases) {
        TiledBitmap bitmap(4, 4);
        LayerBitmapView base(&bitmap);
        base.WriteRect(2, 1, 1, 1, &c.dest);
        SelectionMask mask(4, 4);
        mask.WriteRect(2, 1, 1, 1, &c.coverage);
        SelectionClippingView clip(&base, &mask);
        // Reading through the clip returns the inner pixel whatever the coverage.
        EXPECT_EQ(Read(clip, 2, 1, 1, 1)[0], c.dest) << c.what;
        clip.WriteRect(2, 1, 1, 1, &c.in);
        // The last two cases show colour weighted by alpha: red over transparent keeps full red at
        // half alpha, while white over opaque black gives mid grey.
        EXPECT_EQ(Read(base, 2, 1, 1, 1)[0], c.out) << c.what;
    }

    // Without a mask writes pass; a scratch committed through the clip is weighted.
    TiledBitmap bitmap(4, 4);
    LayerBitmapView base(&bitmap);
    SelectionClippingView open(&base, nullptr);
    const uint32_t px = 0xFF00FF00;
    open.WriteRect(0, 0, 1, 1, &px);
    EXPECT_EQ(Read(base, 0, 0, 1, 1)[0], px);

    SelectionMask mask(4, 4);
    const uint8_t cover[2] = {255, 0};
    mask.WriteRect(0, 3, 2, 1, cover);
    SelectionClippingView clip(&base, &mask);
    ScratchCanvasView scratch(&base);
    const std::vector<uint32_t> stroke(2, 0xFFFF0000);
    scratch.WriteRect(0, 3, 2, 1, stroke.data());
    scratch.CommitToInner(&clip, 1);
    // The stroke covers (0, 3) and (1, 3), but only (0, 3) is selected, so only it lands.
    EXPECT_EQ(Read(base, 0, 3, 2, 1), (std::vector<uint32_t>{0xFFFF0000, 0}));
}

TEST(CanvasWriteViews, CloneBackdropIsReadOnly) {
    // 2 x 2 pixels in rows of 12 bytes.
    std::vector<uint8_t> pixels(24, 0);
    pixels[0] = 1;              // (0, 0) blue
    pixels[12 + 4 + 3] = 0xFF;  // (1, 1) alpha
    CloneBackdropView view(pixels.data(), 12, 2, 2);
    // The third column is past the 2-pixel width and reads 0; the padding bytes of each row are
    // never read.
    EXPECT_EQ(Read(view, 0, 0, 3, 2), (std::vector<uint32_t>{1, 0, 0, 0, 0xFF000000, 0}));
    const std::vector<uint8_t> before = pixels;
    const uint32_t px = 0xFFFFFFFF;
    view.WriteRect(0, 0, 1, 1, &px);
    // The write is ignored and the backing bytes stay as they were.
    EXPECT_EQ(pixels, before);
}

}  // namespace
