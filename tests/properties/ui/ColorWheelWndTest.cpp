// The colour wheel's ring and triangle are drawn on workers when its size
// changes; what it shows must not depend on when they land.
#include "properties/ui/CColorWheelWnd.h"
#include "platform/BackgroundWork.h"
#include "tests/platform/PostBox.h"
#include "../../platform/ui/QtTestApp.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// A wheel shown at 260 x 340 (its pictures asked for), then moved to `hue`
// before they land, and drawn.
QImage WheelMovedTo(float hue) {
    CColorWheelWnd wheel;
    wheel.SetHsl(0, 1, 0.5f);
    wheel.resize(260, 340);
    wheel.show();
    wheel.SetHsl(hue, 1, 0.5f);
    return wheel.grab().toImage();
}

TEST(ColorWheelWnd, AHueMovedWhileThePicturesAreDrawnShowsTheTriangleOfTheNewHue) {
    EnsureQtApp();
    // Drawn at once: the pictures land as the window is shown, the triangle
    // is drawn again for the new hue.
    const QImage expected = WheelMovedTo(200);
    ASSERT_FALSE(expected.isNull());

    // Drawn on workers, landing only as the paint waits for them: the ring
    // drawn for the size is taken, the triangle of the hue left is not.
    PostBox posted;
    BackgroundWork::Get().SetPoster(posted.Poster());
    const QImage landed = WheelMovedTo(200);
    BackgroundWork::Get().SetPoster(nullptr);
    BackgroundWork::Get().WaitAll();
    posted.Pump();
    EXPECT_EQ(landed, expected);
}

}  // namespace
