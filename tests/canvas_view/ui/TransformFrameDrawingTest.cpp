#include "canvas_view/ui/TransformFrameDrawing.h"
#include "tests/platform/ui/QtTestApp.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <iterator>

// The kept layers give the pixels the frame drawn straight gives, frame
// after frame: kept while nothing changes, drawn again (tile by tile) when
// the frame moves, turns, changes colour or is clipped differently, also to
// a clip that starts away from the corner, for a frame far larger than the
// view (drawn in bands), for frames partly off the view or much smaller than
// it (layers of their part of the view only) and for one wholly off it, and
// the two last sets found again when a view switches between two sizes.
// Then some again on a screen of twice the pixels.
TEST(SimpleFrameLayers, BlendTheSamePixelsAsTheFrameDrawnStraight) {
    EnsureQtApp();
    QImage background(640, 480, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < background.height(); ++y)
        for (int x = 0; x < background.width(); ++x)
            background.setPixel(x, y, qRgba((x * 3) & 255, (y * 5) & 255, 90, 255));
    TransformHandleStyle red;
    red.frameColour = 0xFFDC3C3C;
    const TransformHandleStyle blue;
    const struct {
        FrameRect r;
        float angle;
        bool pivot;
        const TransformHandleStyle* style;
        QRect clip;
    } frames[] = {
        {{40.5f, 30.25f, 520.3f, 400.6f}, 0, false, &red, {0, 0, 640, 480}},
        {{40.5f, 30.25f, 520.3f, 400.6f}, 0, false, &red, {0, 0, 640, 480}},
        {{41.5f, 30.25f, 520.3f, 400.6f}, 0, false, &red, {0, 0, 640, 480}},
        {{41.5f, 30.25f, 520.3f, 400.6f}, 17.5f, true, &red, {0, 0, 640, 480}},
        {{41.5f, 30.25f, 520.3f, 400.6f}, 0, false, &blue, {0, 0, 640, 480}},
        {{41.5f, 30.25f, 520.3f, 400.6f}, 0, false, &blue, {0, 0, 600, 430}},
        {{41.5f, 30.25f, 520.3f, 400.6f}, 0, false, &blue, {0, 0, 640, 480}},
        {{41.5f, 30.25f, 520.3f, 400.6f}, 0, false, &blue, {0, 0, 600, 430}},
        {{41.5f, 30.25f, 520.3f, 400.6f}, -31, true, &blue, {37, 21, 500, 400}},
        {{-2000.5f, -1500.25f, 2600.3f, 1960.6f}, 3, false, &red, {0, 0, 640, 480}},
        {{500.25f, -60.5f, 300.4f, 200.7f}, 23, false, &red, {0, 0, 640, 480}},
        {{-90.75f, 380.5f, 260.4f, 230.1f}, -8, true, &blue, {0, 0, 640, 480}},
        {{200.3f, 150.6f, 30.2f, 20.4f}, -12, true, &blue, {0, 0, 640, 480}},
        {{201.3f, 150.6f, 30.2f, 20.4f}, 41, false, &red, {0, 0, 640, 480}},
        {{57.6f, 33.1f, 12.2f, 9.7f}, 0, false, &red, {37, 21, 500, 400}},
        {{600.6f, 450.1f, 120.2f, 90.7f}, 0, false, &red, {37, 21, 500, 400}},
    };
    const size_t offView = std::size(frames) - 1;
    const size_t twice[] = {0, 11, 12, 14};
    SimpleFrameLayers layers;
    for (size_t i = 0; i < std::size(frames) + std::size(twice); ++i) {
        const bool large = i >= std::size(frames);
        const auto& f = frames[large ? twice[i - std::size(frames)] : i];
        if (i == std::size(frames)) {
            background = background.scaled(1280, 960);
            background.setDevicePixelRatio(2);
        }
        QImage straight = background.copy(), kept = background.copy();
        {
            QPainter p(&straight);
            p.setClipRect(f.clip);
            DrawObjectFrameSimple(p, *f.style, f.r, f.angle, f.pivot, 300, 200);
        }
        {
            QPainter p(&kept);
            p.setClipRect(f.clip);
            layers.Draw(p, f.clip, *f.style, f.r, f.angle, f.pivot, 300, 200);
        }
        EXPECT_TRUE(straight == kept) << "frame " << i;
        if (&f != &frames[offView]) {
            EXPECT_FALSE(straight == background) << "frame " << i;
        }
    }
}
