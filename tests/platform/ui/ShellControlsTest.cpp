#include "QtTestApp.h"
#include "platform/qt/CMemDC2.h"
#include "platform/qt/CThemedScrollCtrl.h"
#include "platform/qt/CZoomReadoutWnd.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <vector>

namespace {
struct Note {
    int code, pos;
};

// The owner of a bar: records its notifications.
class Owner : public CWndBase {
public:
    std::vector<Note> notes;
    void OnVScroll(int code, int position, CWndBase*) override { notes.push_back({code, position}); }
};

struct BarFixture : ::testing::Test {
    QApplication& app = EnsureQtApp();
    Owner owner;
    CThemedScrollCtrl bar;
    void SetUp() override {
        owner.resize(40, 300);
        bar.Create(&owner, 49168, false);
        bar.owner = &owner;
        bar.setGeometry(0, 0, 20, 240);
        bar.minimum = 0;
        bar.maximum = 999;
        bar.page = 100;
        bar.position = 0;
        owner.show();
        bar.show();
    }
};
}  // namespace

TEST_F(BarFixture, ArrowStepsAtOnceThenRepeats) {
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(10, 230));  // second arrow
    ASSERT_EQ(owner.notes.size(), 1u);
    EXPECT_EQ(owner.notes[0].code, SB_LINEDOWN);
    EXPECT_EQ(bar.position, 1);
    // The repeat waits 300 ms, then steps every 50 ms: its ticks are fired
    // here, so the machine's speed does not count.
    EXPECT_TRUE(bar.HasTimer(CThemedScrollCtrl::kRepeatTimer));
    CWndBase& window = bar;
    EXPECT_TRUE(ArmedFor(&bar, 300));
    window.OnTimer(CThemedScrollCtrl::kRepeatTimer);
    EXPECT_TRUE(ArmedFor(&bar, 50));
    window.OnTimer(CThemedScrollCtrl::kRepeatTimer);
    EXPECT_EQ(owner.notes.size(), 3u);
    EXPECT_EQ(bar.position, 3);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(10, 230));
    EXPECT_FALSE(bar.HasTimer(CThemedScrollCtrl::kRepeatTimer));
    const size_t n = owner.notes.size();
    for (const Note& note : owner.notes) EXPECT_EQ(note.code, SB_LINEDOWN);  // no notification ends the press
    // Nothing steps once the press has ended.
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.notes.size(), n);
}

TEST_F(BarFixture, ThumbDragTracksAndEnds) {
    // Track 200, thumb 20 at the top; 180 pixels of travel cover 900 positions.
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(10, 25));
    EXPECT_TRUE(bar.dragging);
    QTest::mouseMove(&bar, QPoint(10, 115));
    ASSERT_FALSE(owner.notes.empty());
    EXPECT_EQ(owner.notes.back().code, SB_THUMBTRACK);
    EXPECT_EQ(owner.notes.back().pos, 450);
    EXPECT_EQ(bar.position, 450);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(10, 115));
    EXPECT_EQ(owner.notes.back().code, SB_ENDSCROLL);
    EXPECT_FALSE(bar.dragging);
}

TEST_F(BarFixture, DragWithAThumbFillingTheTrackMovesNothing) {
    bar.maximum = 99;  // range 100, page 100
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(10, 100));
    EXPECT_TRUE(bar.dragging);
    QTest::mouseMove(&bar, QPoint(10, 180));
    EXPECT_EQ(bar.position, 0);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(10, 180));
    ASSERT_EQ(owner.notes.size(), 1u);
    EXPECT_EQ(owner.notes[0].code, SB_ENDSCROLL);
}

TEST_F(BarFixture, PositionsBeyondSixteenBitsReachTheOwner) {
    bar.maximum = 1999999;
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(10, 25));
    QTest::mouseMove(&bar, QPoint(10, 200));
    ASSERT_FALSE(owner.notes.empty());
    EXPECT_GT(owner.notes.back().pos, 65535);
    EXPECT_EQ(owner.notes.back().pos, bar.position);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(10, 200));
}

TEST(ZoomReadout, PresetMenuAndCallback) {
    EnsureQtApp();
    CZoomReadoutWnd readout;
    EXPECT_EQ(readout.BuildZoomMenu(), nullptr);  // no callback, no menu
    std::vector<int> picked;
    readout.zoomCallback = [&](int p) { picked.push_back(p); };
    readout.zoom = 0.999f;
    QMenu* menu = readout.BuildZoomMenu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    QString checked;
    for (QAction* a : menu->actions()) {
        texts << (a->isSeparator() ? QString("-") : qobject_cast<QWidgetAction*>(a) ? QString("[field]") : a->text());
        if (a->isChecked()) checked = a->text();
    }
    EXPECT_EQ(texts, (QStringList{"10%", "25%", "30%", "33%", "50%", "80%", "100%", "150%", "200%", "400%", "800%",
                                  "-", "Fit to View", "[field]"}));
    EXPECT_EQ(checked, "100%");
    // A typed zoom reaches the callback on Enter; text that is no zoom
    // leaves the field as it is.
    auto* field = menu->findChild<QLineEdit*>("ZoomField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "99%");
    for (const char* text : {"abc", "", "-5", "0", "12x"}) {
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->text(), text);
    }
    EXPECT_TRUE(picked.empty());
    field->setText("250");
    QTest::keyClick(field, Qt::Key_Return);
    delete menu;
    readout.OnZoomMenuChoice(9999);
    readout.OnZoomMenuChoice(150);
    readout.OnZoomMenuChoice(0);  // dismissed
    EXPECT_TRUE(readout.OnZoomTyped(" 33.3 % "));
    EXPECT_EQ(picked, (std::vector<int>{250, -1, 150, 33}));
}

namespace {
// Paints one dot through the double buffer at client (120, 60).
class DotWindow : public QWidget {
public:
    QRect lastClip;
    void paintEvent(QPaintEvent* e) override {
        lastClip = e->rect();
        CMemDC2 dc(this, e->rect());
        dc.Painter().fillRect(rect(), Qt::black);
        dc.Painter().fillRect(QRect(120, 60, 1, 1), Qt::red);
    }
};
}  // namespace

TEST(CMemDC2, DrawsInClientCoordinatesInsideTheClipBox) {
    EnsureQtApp();
    DotWindow w;
    w.resize(300, 200);
    QImage img(300, 200, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    // Only the box (100, 50)-(200, 150) is repainted, at the same place in the image.
    w.render(&img, QPoint(100, 50), QRegion(QRect(100, 50, 100, 100)));
    EXPECT_EQ(w.lastClip, QRect(100, 50, 100, 100));
    EXPECT_EQ(img.pixel(120, 60), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(110, 60), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(20, 20), qRgb(255, 255, 255));  // outside the box: untouched
}

TEST(CMemDC2, TheKeptBlockShowsNothingOfAnEarlierPaintAndANestedBufferIsItsOwn) {
    EnsureQtApp();
    DotWindow w;
    w.resize(300, 200);
    QImage first(300, 200, QImage::Format_ARGB32_Premultiplied);
    first.fill(Qt::white);
    w.render(&first, QPoint(), QRegion(QRect(0, 0, 300, 200)));
    // A smaller paint through the same block starts clear: the earlier
    // paint's black never shows through.
    {
        CMemDC2 outer(nullptr, QRect(0, 0, 40, 30));
        CMemDC2 inner(nullptr, QRect(0, 0, 40, 30));
        EXPECT_NE(outer.Image().constBits(), inner.Image().constBits());
        EXPECT_EQ(outer.Image().pixel(5, 5), 0u);
        outer.Painter().fillRect(QRect(0, 0, 40, 30), Qt::green);
        EXPECT_EQ(inner.Image().pixel(5, 5), 0u);
    }
    CMemDC2 again(nullptr, QRect(0, 0, 40, 30));
    EXPECT_EQ(again.Image().pixel(5, 5), 0u);
}

namespace {
// Takes the capture at a press and lets it go at the release.
class CaptureWindow : public CWndBase {
public:
    QWidget* grabberWhileCaptured = nullptr;
    int releases = 0;
    void mousePressEvent(QMouseEvent*) override {
        SetCapture();
        grabberWhileCaptured = QWidget::mouseGrabber();
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        ++releases;
        ReleaseCapture();
    }
};
}  // namespace

TEST(CWndBase, ACaptureTakenWithAButtonHeldAsksNoWindowSystemGrabAndStillGetsTheRelease) {
    EnsureQtApp();
    CaptureWindow w;
    w.resize(100, 100);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(w.HasCapture());
    EXPECT_EQ(w.grabberWhileCaptured, nullptr);
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(90, 90));
    EXPECT_EQ(w.releases, 1);
    EXPECT_FALSE(w.HasCapture());
    // Without a button held (a capture taken from the keyboard) the window
    // system's grab is what keeps the events coming.
    w.SetCapture();
    EXPECT_EQ(QWidget::mouseGrabber(), &w);
    w.ReleaseCapture();
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}
