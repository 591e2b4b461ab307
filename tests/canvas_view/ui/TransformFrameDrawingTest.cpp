#include "canvas_view/ui/TransformFrameDrawing.h"
#include "tests/platform/ui/QtTestApp.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

// The kept layers give the pixels the frame drawn straight gives, frame
// after frame: kept while nothing changes, drawn again (tile by tile) when
// the frame moves, turns, changes colour or is clipped differently, also to
// a clip that starts away from the corner, for a frame far larger than the
// view, for frames partly off the view or much smaller than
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
        // Dashes start where the visible stretch of the outline does, which
        // a layer and the target may place a rounding apart.
        int worst = 0;
        for (int y = 0; y < straight.height(); ++y)
            for (int x = 0; x < straight.width(); ++x) {
                const QRgb a = straight.pixel(x, y), b = kept.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        EXPECT_LE(worst, 4) << "frame " << i;
        if (&f != &frames[offView]) {
            EXPECT_FALSE(straight == background) << "frame " << i;
        }
    }
}

// Dashing only the stretches of a frame's outline that reach the view lays
// the dashes the whole outline lays there when dashed on a target that holds
// it all: frames far beyond the view, turned or not, cut by one edge of the
// view or by several, seen through a clip away from the corner, and frames
// wholly inside it. Smoothed edges may round a step apart.
TEST(VisibleFrameOutline, DashesAsTheWholeOutlineDoesWithinTheView) {
    EnsureQtApp();
    const struct {
        QRectF f;
        qreal angle;
        QRect clip;
    } cases[] = {
        {{-2000.5, -1500.25, 2600.3, 1960.6}, 0, {0, 0, 640, 480}},
        {{-2000.5, -1500.25, 2600.3, 1960.6}, 24, {0, 0, 640, 480}},
        {{-300.5, 100.25, 800.3, 300.6}, 0, {0, 0, 640, 480}},
        {{-300.5, 100.25, 800.3, 300.6}, 11.5, {37, 21, 500, 400}},
        {{40.5, 30.25, 520.3, 400.6}, 17.5, {0, 0, 640, 480}},
        {{60.5, 50.25, 500.3, 380.6}, 0, {0, 0, 640, 480}},
    };
    // The whole outline is drawn on a target that holds it all, the view
    // at (kAt, kAt) in it.
    constexpr int kAt = 2400, kSide = 4000;
    QImage whole(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    for (const qreal width : {2.0, 2.2})
        for (const qreal offset : {0.0, 6.0})
            for (size_t i = 0; i < std::size(cases); ++i) {
                const auto& c = cases[i];
                QPen pen(QColor::fromRgba(0x80DC3C3C), width);
                pen.setDashPattern({7 / width, 5 / width});
                pen.setDashOffset(offset / width);
                pen.setCapStyle(Qt::FlatCap);
                QImage visible(640, 480, QImage::Format_ARGB32_Premultiplied);
                visible.fill(0xFF203040);
                whole.fill(0xFF203040);
                for (QImage* image : {&whole, &visible}) {
                    QPainter p(image);
                    p.setRenderHint(QPainter::Antialiasing, true);
                    if (image == &whole) p.translate(kAt, kAt);
                    p.setClipRect(c.clip);
                    p.translate(320, 240);
                    p.rotate(c.angle);
                    p.translate(-320, -240);
                    p.setPen(pen);
                    if (image == &whole) {
                        p.drawRect(c.f);
                        continue;
                    }
                    const QRectF area = QRectF(c.clip).adjusted(-4, -4, 4, 4);
                    p.drawPath(VisibleFrameOutline(c.f, p.deviceTransform(), area, 12));
                }
                int worst = 0;
                for (int y = 0; y < visible.height(); ++y)
                    for (int x = 0; x < visible.width(); ++x) {
                        const QRgb a = whole.pixel(x + kAt, y + kAt), b = visible.pixel(x, y);
                        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                          std::abs(qBlue(a) - qBlue(b))});
                    }
                EXPECT_LE(worst, 4) << "case " << i << " width " << width << " offset " << offset;
            }
}

// A dashed rectangle filled a few dashes at a time gives the pixels of the
// painter's own dashed drawRect: turned by any angle (dashes meeting at the
// corners and where the outline closes), large and small, at either dash
// phase, clipped, on a screen of twice the pixels, and reaching past the
// target (drawn by the painter itself).
TEST(DrawDashedRect, GivesThePixelsOfThePaintersOwnDashedRect) {
    EnsureQtApp();
    const struct {
        QRectF f;
        qreal angle;
        qreal offset;
        qreal ratio;
        QRect clip;
    } cases[] = {
        {{120.4, 80.6, 1100.3, 760.2}, 10, 0, 1, {}},        {{120.4, 80.6, 1100.3, 760.2}, 10, 6, 1, {}},
        {{300.25, 200.5, 700.1, 500.3}, -37.5, 6, 1, {}},    {{300.25, 200.5, 700.1, 500.3}, 90, 0, 1, {}},
        {{300.25, 200.5, 700.1, 500.3}, 133.3, 0, 1, {}},    {{450.7, 380.2, 30.2, 20.4}, 24, 6, 1, {}},
        {{610.1, 470.9, 9.3, 6.1}, 65, 0, 1, {}},            {{200.5, 150.5, 900, 600}, 0, 0, 1, {}},
        {{200.5, 150.5, 900, 600}, 0, 6, 1, {100, 90, 500, 400}}, {{150.3, 100.8, 500.2, 320.6}, 17, 0, 2, {}},
        {{-300.5, -200.25, 2000.3, 1400.6}, 3, 0, 1, {}},    {{900.2, 700.7, 800.1, 500.3}, -12, 6, 1, {}},
    };
    for (const auto& c : cases) {
        QImage image(1400, 1000, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgba((x * 3) & 255, (y * 5) & 255, 90, 255));
        image.setDevicePixelRatio(c.ratio);
        QImage straight = image;
        QPen pen(QColor::fromRgba(c.offset > 0 ? 0xFFFFFFFFu : 0xFFDC3C3Cu), 2.2);
        pen.setDashPattern({7 / 2.2, 5 / 2.2});
        pen.setDashOffset(c.offset / 2.2);
        pen.setCapStyle(Qt::FlatCap);
        const auto draw = [&](QImage& target, bool ours) {
            QPainter g(&target);
            if (!c.clip.isNull()) g.setClipRect(c.clip);
            g.setRenderHint(QPainter::Antialiasing, true);
            const QPointF centre = c.f.center();
            g.translate(centre);
            g.rotate(c.angle);
            g.translate(-centre);
            g.setPen(pen);
            g.setBrush(Qt::NoBrush);
            if (ours) DrawDashedRect(g, c.f, pen);
            else g.drawRect(c.f);
        };
        draw(image, true);
        draw(straight, false);
        EXPECT_TRUE(image == straight) << c.f.x() << "," << c.f.y() << " turned " << c.angle << " ratio " << c.ratio;
    }
}
