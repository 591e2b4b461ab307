#include "brushes/PlacedPaint.h"
#include "filters/EffectRegistry.h"
#include "platform/PixelsBeingMade.h"

#include "../document/BitmapObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

// Painting put back into an object's own frame, compared only in the cells
// that were painted (the object as drawn given for those only), gives the
// object the image and the box it gets from the whole canvas compared:
// painted inside, across the edge (the box grows), past the edge, over an
// image pixel smaller than a canvas pixel and larger, in two places far
// apart, and up to the edge of a cell (what it reaches lies in the next
// cell); a warped picture painted inside its outline. Paint past a warped
// picture's outline cannot be held in it.
TEST(PlacedPaint, TheCellsThatWerePaintedGiveWhatTheWholeCanvasGives) {
    constexpr int W = 240, H = 160;
    const Quad warp{0.05f, 0.1f, 0.9f, 0.0f, 1.0f, 0.85f, 0.1f, 1.0f};
    struct Case {
        const char* name;
        float rotation, width, height;
        bool warped;
        std::vector<RectI> painted;
        bool grows;
        bool holds = true;
    };
    const Case cases[] = {
        {"inside", 27, 90, 60, false, {{100, 60, 118, 74}}, false},
        {"across the edge", -40, 90, 60, false, {{60, 30, 90, 70}}, true},
        {"past the edge", 27, 90, 60, false, {{190, 20, 230, 50}}, true},
        {"warped, inside", 27, 90, 60, true, {{100, 60, 118, 74}}, false},
        {"warped, across the edge", -40, 90, 60, true, {{60, 30, 90, 70}}, true, false},
        {"warped, past the edge", 27, 90, 60, true, {{190, 20, 230, 50}}, true, false},
        {"image pixels smaller than the canvas's", 15, 45, 30, false, {{95, 70, 105, 80}}, true},
        {"image pixels larger than the canvas's", 15, 150, 100, false, {{95, 70, 105, 80}, {200, 20, 230, 60}}, true},
        {"two places far apart", 27, 90, 60, false, {{75, 40, 84, 47}, {138, 85, 150, 100}}, true},
        {"ending on the edge of a cell", 27, 90, 60, false, {{100, 40, 128, 64}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasObject o = MakeBitmapObject("o", "O", 70.3f, 40, 90, 60, PngOf(90, 60, [](int x, int y) {
            return ((x / 6 + y / 5) & 1) ? 0xFF2050A0u : 0xC0E0C040u;
        }));
        o.width = c.width, o.height = c.height;
        o.rotation = c.rotation;
        if (c.warped) o.warp = warp;
        o.effects.push_back(MakeEffectInstance(kEffectGlow));
        ASSERT_TRUE(PaintKeepsPlacement(o));
        std::vector<uint8_t> after(size_t(W) * H * 4);
        ASSERT_TRUE(DrawObjectAtPlacement(o, o.GetBaseBitmap(), W, H, after.data()));
        PlacedPaint unpainted;
        ASSERT_TRUE(PaintIntoPlacement(o, after.data(), W, H, unpainted));
        for (const RectI& painted : c.painted)
            for (int y = painted.top; y < painted.bottom; ++y)
                for (int x = painted.left; x < painted.right; ++x) {
                    uint8_t* p = after.data() + (size_t(y) * W + size_t(x)) * 4;
                    p[0] = 20, p[1] = uint8_t(x * 3), p[2] = 240, p[3] = uint8_t(160 + (y & 63));
                }
        PlacedPaint whole, window;
        if (!c.holds) {
            EXPECT_FALSE(PaintIntoPlacement(o, after.data(), W, H, whole));
            continue;
        }
        ASSERT_TRUE(PaintIntoPlacement(o, after.data(), W, H, whole));
        // The picture keeps its own pixel size and turn, grown only to hold
        // paint past its edges.
        EXPECT_EQ(whole.placement.rotation, c.rotation);
        if (c.grows) {
            EXPECT_TRUE(whole.image->Width() > 90 || whole.image->Height() > 60);
            EXPECT_TRUE(whole.image->Width() >= 90 && whole.image->Height() >= 60);
        } else {
            EXPECT_EQ(std::tuple(whole.image->Width(), whole.image->Height()), std::tuple(90, 60));
        }
        EXPECT_TRUE(whole.warp.BitEquals(o.warp));
        // The cells the painting touched, as the written blocks are, with
        // the object as drawn given for them only.
        std::vector<uint8_t> drawn(size_t(W) * H * 4);
        ASSERT_TRUE(DrawObjectAtPlacement(o, o.GetBaseBitmap(), W, H, drawn.data()));
        std::vector<DrawnPart> parts;
        for (int cy = 0; cy * kPlacedCell < H; ++cy)
            for (int cx = 0; cx * kPlacedCell < W; ++cx) {
                const RectI cell{cx * kPlacedCell, cy * kPlacedCell, std::min(W, (cx + 1) * kPlacedCell),
                                 std::min(H, (cy + 1) * kPlacedCell)};
                if (std::none_of(c.painted.begin(), c.painted.end(), [&](const RectI& r) {
                        return r.left < cell.right && cell.left < r.right && r.top < cell.bottom && cell.top < r.bottom;
                    }))
                    continue;
                parts.push_back({cell, reinterpret_cast<const uint32_t*>(drawn.data()) + size_t(cell.top) * W + cell.left,
                                 size_t(W)});
            }
        ASSERT_LT(parts.size(), size_t(12)) << "some cells are left out";
        ASSERT_TRUE(PaintIntoPlacement(o, after.data(), W, H, window, &parts));
        // The painting held only in the parts' cells and those next to them,
        // a cell's square each, as a commit reads it out of the layer.
        constexpr int C = kPlacedCell;
        const int cols = (W + C - 1) / C, rows = (H + C - 1) / C;
        std::vector<std::vector<uint32_t>> held(size_t(cols) * rows);
        PaintedCanvas cells;
        cells.cells.assign(held.size(), nullptr);
        for (const DrawnPart& part : parts)
            for (int cy = std::max(0, part.rect.top / C - 1); cy <= std::min(rows - 1, part.rect.top / C + 1); ++cy)
                for (int cx = std::max(0, part.rect.left / C - 1); cx <= std::min(cols - 1, part.rect.left / C + 1); ++cx) {
                    std::vector<uint32_t>& cell = held[size_t(cy) * cols + cx];
                    if (!cell.empty()) continue;
                    cell.assign(size_t(C) * C, 0xDEADBEEFu);
                    for (int y = cy * C; y < std::min(H, cy * C + C); ++y)
                        std::memcpy(&cell[size_t(y - cy * C) * C], after.data() + (size_t(y) * W + cx * C) * 4,
                                    size_t(std::min(C, W - cx * C)) * 4);
                    cells.cells[size_t(cy) * cols + cx] = cell.data();
                }
        PlacedPaint fromCells, later, laterCompared;
        ASSERT_TRUE(PaintIntoPlacement(o, cells, W, H, fromCells, &parts, false));
        // Handed over with its memory, the painting is read when the image's
        // pixels are made, after the call.
        PaintedCanvas handed = cells;
        handed.keep = std::make_shared<int>(0);
        ASSERT_TRUE(PaintIntoPlacement(o, handed, W, H, later, &parts, true));
        ASSERT_TRUE(later.pixels);
        later.pixels->Complete();
        // The parts' first pixels held too: those well inside the picture
        // are compared when the pixels are made.
        handed.partsHeld = true;
        ASSERT_TRUE(PaintIntoPlacement(o, handed, W, H, laterCompared, &parts, true));
        ASSERT_TRUE(laterCompared.pixels);
        laterCompared.pixels->Complete();
        ASSERT_TRUE(whole.image && window.image && fromCells.image && later.image && laterCompared.image);
        int painted = 0;
        for (const PlacedPaint* other : {&window, &fromCells, &later, &laterCompared}) {
            EXPECT_EQ(std::tuple(other->placement.x, other->placement.y, other->placement.width, other->placement.height),
                      std::tuple(whole.placement.x, whole.placement.y, whole.placement.width, whole.placement.height));
            ASSERT_EQ(other->image->Width(), whole.image->Width());
            ASSERT_EQ(other->image->Height(), whole.image->Height());
            int differing = 0;
            painted = 0;
            for (int y = 0; y < whole.image->Height(); ++y)
                for (int x = 0; x < whole.image->Width(); ++x) {
                    differing += other->image->Pixel(x, y) != whole.image->Pixel(x, y);
                    const int ux = x - (whole.image->Width() - unpainted.image->Width()),
                              uy = y - (whole.image->Height() - unpainted.image->Height());
                    painted += ux < 0 || uy < 0 || whole.image->Pixel(x, y) != unpainted.image->Pixel(ux, uy);
                }
            EXPECT_EQ(differing, 0) << (other == &window           ? "the painting whole"
                                        : other == &later         ? "the painting in cells, read later"
                                        : other == &laterCompared ? "the painting in cells, compared later"
                                                                  : "the painting in cells");
        }
        EXPECT_GT(painted, 0) << "the painting reached the image";
    }
}

// A part of the canvas drawn alone is that part of the whole draw, byte for
// byte: turned either way and a quarter turn, upright at a fractional place,
// partly off the canvas, the parts cut anywhere (through the picture's
// smoothed edges, one row, one column, the last rows and columns).
TEST(PlacedPaint, APartDrawnAloneIsThatPartOfTheWholeCanvas) {
    constexpr int W = 200, H = 150;
    const BitmapPtr picture = Bitmap::Create(90, 60);
    ASSERT_TRUE(picture);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 90; ++x)
            picture->Row32(y)[x] =
                (x * 7 + y * 13) % 5 == 0 ? 0x40102030u : 0xFF000000u | uint32_t(x * 2654435761u ^ y * 40503u);
    struct Case {
        float rotation, x, y;
    };
    for (const Case c : {Case{27, 60.3f, 20.6f}, Case{-40, 55, 45}, Case{90, 70.5f, 40}, Case{0, 40.5f, 30.25f},
                         Case{12, 150.25f, -20.5f}}) {
        SCOPED_TRACE(testing::Message() << "turned " << c.rotation << " at " << c.x << ", " << c.y);
        const RectF dest{c.x, c.y, 90, 60};
        const Affine world = Affine::RotationAbout(c.rotation, double(c.x) + 45, double(c.y) + 30);
        std::vector<uint8_t> whole(size_t(W) * H * 4, 0);
        ASSERT_TRUE(DrawImageAtPlacementOnClear(*picture, dest, world, W, H, whole.data()));
        ASSERT_NE(whole, std::vector<uint8_t>(whole.size(), 0));
        for (const RectI part : {RectI{0, 0, W, H}, RectI{0, 0, 64, 37}, RectI{61, 37, 62, 38}, RectI{64, 38, 128, 101},
                                 RectI{100, 10, 101, 140}, RectI{128, 101, W, H}}) {
            // Rows a few pixels wider than the part: nothing is drawn past it.
            const int stride = part.Width() + 3;
            std::vector<uint8_t> drawn(size_t(stride) * size_t(part.Height()) * 4, 0);
            ASSERT_TRUE(DrawImageAtPlacementPart(*picture, dest, world, W, H, part, drawn.data(), int64_t(stride) * 4));
            for (int y = part.top; y < part.bottom; ++y)
                ASSERT_TRUE(std::equal(drawn.begin() + ptrdiff_t(y - part.top) * stride * 4,
                                       drawn.begin() + ptrdiff_t(y - part.top) * stride * 4 + part.Width() * 4,
                                       whole.begin() + (ptrdiff_t(y) * W + part.left) * 4) &&
                            std::all_of(drawn.begin() + ptrdiff_t(y - part.top) * stride * 4 + part.Width() * 4,
                                        drawn.begin() + ptrdiff_t(y - part.top + 1) * stride * 4,
                                        [](uint8_t b) { return b == 0; }))
                    << "row " << y << " of " << part.left << ", " << part.top << " to " << part.right << ", "
                    << part.bottom;
        }
    }
}
