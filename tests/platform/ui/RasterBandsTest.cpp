#include "platform/qt/RasterBands.h"
#include "tests/platform/ui/QtTestApp.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Operations the toolkit would share out whole (a tall image resampled, an
// antialiased shape, a translucent fill), over a pattern.
void DrawScene(QPainter& p, const QImage& picture) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(3.3, 7.6, 250.4, 290.2), picture);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(255, 40, 40, 128), 2.5));
    p.drawEllipse(QRectF(10.5, 12.25, 270, 260.7));
    p.fillRect(QRectF(40.5, 0, 30, 300), QColor(0, 0, 255, 90));
}

}  // namespace

// In bands or in one go, with or without a clip, at either pixel ratio: the
// same pixels.
TEST(RasterBands, BandsDrawWhatOneCallDraws) {
    EnsureQtApp();
    QImage picture(600, 700, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgba(x & 255, y & 255, (x ^ y) & 255, 255));
    const struct {
        qreal ratio;
        bool clipped;
    } cases[] = {{1, false}, {1, true}, {2, false}, {1.5, true}};
    for (const auto& c : cases) {
        QImage direct(int(300 * c.ratio), int(300 * c.ratio), QImage::Format_ARGB32_Premultiplied);
        direct.setDevicePixelRatio(c.ratio);
        direct.fill(0xFF202428);
        QImage banded = direct.copy();
        const QRect clip(20, 15, 240, 270);
        {
            QPainter p(&direct);
            if (c.clipped) p.setClipRect(clip);
            DrawScene(p, picture);
        }
        {
            QPainter p(&banded);
            if (c.clipped) p.setClipRect(clip);
            PaintInBands(p, QRect(0, 0, 300, 300), [&] { DrawScene(p, picture); });
            // The painter's own clip is back after the bands.
            EXPECT_EQ(p.hasClipping(), c.clipped);
        }
        EXPECT_TRUE(direct == banded) << "ratio " << c.ratio << " clipped " << c.clipped;
    }
}
