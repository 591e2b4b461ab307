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

// The colour set follows the background's luminance: the dark set below
// 0.55, the light one from there; the wheel's background shows which.
TEST(ColorWheelWnd, TheBackgroundsLuminancePicksTheColourSet) {
    EnsureQtApp();
    struct Case {
        QColor background;
        bool light;
        QRgb painted;
    } cases[] = {
        {QColor(0x28, 0x2B, 0x31), false, 0xFF282B31},  // the program's own panels
        {QColor(0xF0, 0xF0, 0xF0), true, 0xFFF4F5F8},   // a light desktop's button face
        {QColor(140, 140, 140), false, 0xFF282B31},     // 0.549: still dark
        {QColor(141, 141, 141), true, 0xFFF4F5F8},      // 0.553: light
        {QColor(0, 255, 0), true, 0xFFF4F5F8},          // green weighs most
        {QColor(0, 0, 255), false, 0xFF282B31},
    };
    for (const Case& c : cases) {
        CColorWheelWnd wheel;
        wheel.resize(260, 340);
        wheel.SetTheme(c.background);
        EXPECT_EQ(wheel.LightTheme(), c.light) << c.background.name().toStdString();
        const QImage shown = wheel.grab().toImage();
        EXPECT_EQ(shown.pixel(2, 2), c.painted) << c.background.name().toStdString();
    }
}

}  // namespace
