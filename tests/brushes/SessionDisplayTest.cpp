#include "brushes/SessionDisplay.h"

#include "brushes/StrokeWorker.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int32_t kW = 16, kH = 8;

// An opaque picture whose every pixel differs.
BitmapPtr Picture(int32_t w = kW, int32_t h = kH) {
    BitmapPtr b = Bitmap::Create(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b->Row32(y)[x] = 0xFF000000u | uint32_t(y * 256 + x);
    return b;
}

bool SamePixels(const uint8_t* a, const Bitmap& b) {
    for (int32_t y = 0; y < b.Height(); ++y)
        if (std::memcmp(a + size_t(y) * size_t(b.Width()) * 4, b.Row(y), size_t(b.Width()) * 4) != 0) return false;
    return true;
}

PaintPatch Patch(const PaintRect& r, uint8_t value) {
    PaintPatch p;
    p.rect = r;
    p.pixels.assign(size_t(r.right - r.left) * size_t(r.bottom - r.top) * 4, value);
    return p;
}

}  // namespace

// A display showing the object's picture as itself never writes it; its
// buffer passes to the interface thread once, handed over by the stroke
// lane or, where the interface must write first, filled there after the
// lane's work. Either way it then holds the picture's pixels, and the lane
// sees it handed over (it makes no second hand-over, nor copies from the
// picture).
TEST(SessionDisplay, APictureShownAsItselfIsNeverWrittenAndItsBufferPassesHandsOnce) {
    for (const bool byLane : {true, false}) {
        SCOPED_TRACE(byLane ? "handed over by the stroke lane" : "taken on the interface thread");
        const BitmapPtr picture = Picture();
        const BitmapPtr original = picture->Clone();
        SessionDisplay display;
        ASSERT_TRUE(display.Create(kW, kH));
        ASSERT_TRUE(display.CanShowAsItself(*picture, 0, 0, kW, kH));
        display.ShowAsItself(picture);
        EXPECT_TRUE(display.ShowsPicture());
        EXPECT_EQ(display.Pixels(), picture->Data());
        EXPECT_EQ(display.Writable(), nullptr);
        EXPECT_FALSE(display.Patch(Patch({0, 0, 4, 4}, 7)));
        EXPECT_EQ(display.Copy(), picture);  // the picture is its own copy

        StrokeWorker lane;
        BitmapPtr handed, again, onLane = picture;
        if (byLane) {
            lane.Run([&] {
                handed = display.HandOver();
                again = display.HandOver();
                onLane = display.PictureOnLane();
            });
            // Meanwhile the interface thread reads what the display shows.
            for (int i = 0; i < 1000 && display.ShowsPicture(); ++i) ASSERT_EQ(display.Pixels(), picture->Data());
            lane.Wait();
            ASSERT_TRUE(handed);
            EXPECT_FALSE(again);
            EXPECT_TRUE(display.ShowsPicture());  // until the landing is taken
            display.TakeHandOver(handed);
        } else {
            bool finished = false;
            display.OwnHere([&] {
                lane.Wait();
                finished = true;
            });
            EXPECT_TRUE(finished);
            lane.Run([&] {
                handed = display.HandOver();
                onLane = display.PictureOnLane();
            });
            lane.Wait();
            EXPECT_FALSE(handed);
        }
        EXPECT_FALSE(onLane);
        EXPECT_FALSE(display.ShowsPicture());
        ASSERT_NE(display.Writable(), nullptr);
        EXPECT_NE(display.Pixels(), picture->Data());
        EXPECT_TRUE(SamePixels(display.Pixels(), *picture));
        EXPECT_TRUE(display.Patch(Patch({0, 0, 4, 4}, 7)));
        EXPECT_EQ(display.Row(3)[15], 7);
        EXPECT_TRUE(SamePixels(picture->Data(), *original));
        display.OwnHere([] { ADD_FAILURE() << "an owned display waits for nothing"; });
    }
}

// Only a picture that is, pixel for pixel, what the display would hold may
// stand for it.
TEST(SessionDisplay, OnlyAPictureOverTheWholeCanvasPixelForPixelIsShownAsItself) {
    SessionDisplay display;
    ASSERT_TRUE(display.Create(kW, kH));
    const BitmapPtr hidden = Picture();
    hidden->Row32(2)[3] = 0x00FF00FFu;  // colour under a transparent pixel
    const struct {
        const char* what;
        BitmapPtr picture;
        float x, y, w, h;
        bool shown;
    } cases[] = {
        {"whole canvas", Picture(), 0, 0, kW, kH, true},
        {"moved", Picture(), 1, 0, kW, kH, false},
        {"scaled", Picture(kW / 2, kH / 2), 0, 0, kW, kH, false},
        {"smaller than the canvas", Picture(kW - 1, kH), 0, 0, kW - 1, kH, false},
        {"colour under transparency", hidden, 0, 0, kW, kH, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display.CanShowAsItself(*c.picture, c.x, c.y, c.w, c.h), c.shown) << c.what;
}

// A commit takes the buffer's pixels as the picture where the painting
// fills a quarter of the canvas or more; the display is not written again
// until it takes a buffer back.
TEST(SessionDisplay, GivingThePixelsAwayPacksTheRowsAndStopsWrites) {
    const struct {
        PaintRect r;
        bool given;
    } cases[] = {{{0, 0, kW, kH}, true}, {{2, 1, 14, 7}, true}, {{2, 1, 6, 5}, false}};
    for (const auto& c : cases) {
        SessionDisplay display;
        ASSERT_TRUE(display.Create(kW, kH));
        const BitmapPtr picture = Picture();
        std::memcpy(display.Writable(), picture->Data(), size_t(kW) * kH * 4);
        const int32_t w = c.r.right - c.r.left, h = c.r.bottom - c.r.top;
        const BitmapPtr given = display.GiveAway(c.r.left, c.r.top, w, h);
        ASSERT_EQ(given != nullptr, c.given) << w << "x" << h;
        EXPECT_EQ(display.GivenAway(), c.given);
        if (!given) continue;
        EXPECT_EQ(given->Width(), w);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) ASSERT_EQ(given->Row32(y)[x], picture->Row32(c.r.top + y)[c.r.left + x]);
        EXPECT_FALSE(display.GiveAway(0, 0, kW, kH));
        EXPECT_EQ(display.Writable(), nullptr);
        EXPECT_FALSE(display.Patch(Patch({0, 0, 2, 2}, 9)));
        display.TakeBack();
        ASSERT_NE(display.Writable(), nullptr);
        EXPECT_FALSE(display.GivenAway());
        EXPECT_EQ(display.Row(0)[0], 0);  // a fresh zeroed buffer
        EXPECT_EQ(given->Row32(0)[0], picture->Row32(c.r.top)[c.r.left]);
    }
}

// The prepared copy takes the patches the display takes; a copy that is
// the picture shown as itself goes once the buffer is taken.
TEST(SessionDisplay, ThePreparedCopyFollowsThePatchesOrGoesWithThePicture) {
    SessionDisplay display;
    ASSERT_TRUE(display.Create(kW, kH));
    display.KeepPreparedCopy(display.Copy());
    ASSERT_TRUE(display.HasPreparedCopy());
    EXPECT_TRUE(display.Patch(Patch({1, 1, 3, 2}, 5)));
    const BitmapPtr copy = display.TakePreparedCopy();
    EXPECT_FALSE(display.HasPreparedCopy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(SamePixels(display.Pixels(), *copy));

    SessionDisplay shared;
    ASSERT_TRUE(shared.Create(kW, kH));
    shared.ShowAsItself(Picture());
    shared.KeepPreparedCopy(shared.Copy());
    shared.OwnHere([] {});
    EXPECT_FALSE(shared.HasPreparedCopy());

    // A copy stopped on its way is none.
    CancelFlag stop;
    stop.Cancel();
    EXPECT_FALSE(display.Copy(&stop));
    EXPECT_TRUE(display.Copy());
}
