// The fixture first: Qt's "slots" keyword would break the brush headers.
#include "../InpaintFixture.h"

#include "selection/ui/CInpaintProgressWnd.h"
#include "selection/ui/CInpaintView.h"
#include "platform/DeviceScale.h"
#include "../../platform/ui/QtTestApp.h"
#include "../../platform/WaitUntil.h"
#include "platform/qt/WindowBase.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QShortcut>
#include <QTest>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

CInpaintProgressWnd* ShownDialog() { return qobject_cast<CInpaintProgressWnd*>(QApplication::activeModalWidget()); }

// Presses Cancel on the dialog once it is shown (the user-interface thread).
void PressCancelWhenShown() {
    QTimer* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        if (CInpaintProgressWnd* d = ShownDialog()) {
            d->CancelButton()->click();
            poll->deleteLater();
            poll->stop();
        }
    });
    poll->start(5);
}

// A fill that runs until it is cancelled.
InpaintResult FillUntilCancelled(const InpaintPlane&, const InpaintPlane&, const InpaintPlane*, InpaintPatch&,
                                 const CancelFlag* cancel, const InpaintOptions&) {
    while (!cancel->Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return InpaintResult::Cancelled;
}

// The real fill, after which the user presses Cancel: the press is queued
// before the worker's completion, so it reaches the dialog after the fill
// succeeded and before the dialog ends.
InpaintResult FillThenCancel(const InpaintPlane& p, const InpaintPlane& h, const InpaintPlane* s,
                             InpaintPatch& o, const CancelFlag* cancel, const InpaintOptions& opt) {
    const InpaintResult r = InpaintFillPatch(p, h, s, o, cancel, opt);
    QMetaObject::invokeMethod(qApp, [] {
        if (CInpaintProgressWnd* d = ShownDialog()) d->CancelButton()->click();
    }, Qt::QueuedConnection);
    return r;
}

InpaintResult FailingFill(const InpaintPlane&, const InpaintPlane&, const InpaintPlane*, InpaintPatch&,
                          const CancelFlag*, const InpaintOptions&) {
    return InpaintResult::Failed;
}

}  // namespace

TEST(InpaintProgress, ApplyEndToEnd) {
    EnsureQtApp();
    const auto savedStart = CInpaintProgressWnd::startThread;
    struct Case {
        const char* name;
        InpaintFillFunction fill;
        bool pressCancel;
        bool failThreadStart;
        InpaintApplyOutcome outcome;
    };
    const Case cases[] = {
        {"success", &InpaintFillPatch, false, false, InpaintApplyOutcome::Applied},
        {"cancel during the run", &FillUntilCancelled, true, false, InpaintApplyOutcome::Cancelled},
        {"cancel after success", &FillThenCancel, false, false, InpaintApplyOutcome::Cancelled},
        {"engine failure", &FailingFill, false, false, InpaintApplyOutcome::Failed},
        {"thread cannot start", &InpaintFillPatch, false, true, InpaintApplyOutcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InpaintEnv env;
        InpaintSession* s = env.Start(30, 24, 12, 10);
        ASSERT_NE(s, nullptr);
        const cv::Mat display = s->display.clone();
        const size_t steps = env.doc.mainUndo.undo.size();
        if (c.failThreadStart)
            CInpaintProgressWnd::startThread = [](std::function<void()>) -> WorkThread {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            };
        if (c.pressCancel) PressCancelWhenShown();
        const InpaintApplyOutcome outcome = ApplyInpaint(env.doc, CInpaintProgressWnd::Runner(nullptr), c.fill);
        CInpaintProgressWnd::startThread = savedStart;
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        if (outcome == InpaintApplyOutcome::Applied) {
            EXPECT_EQ(env.doc.inpaintSession, nullptr);
            EXPECT_EQ(env.doc.workspaceMode, kWorkspaceCanvas);
            EXPECT_EQ(env.doc.mainUndo.undo.size(), steps + 1);
            BitmapPtr after = PictureOf(env.Obj());
            ASSERT_TRUE(after);
            EXPECT_NE(after->Pixel(20, 16), kBlob);
        } else {
            EXPECT_EQ(GetActiveInpaintSession(env.doc), s);
            EXPECT_EQ(env.doc.workspaceMode, kWorkspaceInpaint);
            EXPECT_EQ(cv::norm(display, s->display, cv::NORM_INF), 0.0);
            EXPECT_EQ(env.doc.mainUndo.undo.size(), steps);
            EXPECT_EQ(PictureOf(env.Obj())->Pixel(20, 16), kBlob);
        }
        EXPECT_TRUE(env.doc.pendingInpaint.pixels.empty());
        const bool failed = outcome == InpaintApplyOutcome::Failed;
        EXPECT_EQ(env.host.prompts.MessageTexts(),
                  failed ? std::vector<std::string>{kInpaintApplyFailed} : std::vector<std::string>{});
    }
}

TEST(InpaintProgress, CancelIsRequestedOnce) {
    EnsureQtApp();
    CInpaintProgressWnd dialog;
    std::atomic<int> seen{0};
    // The close box, then Cancel twice: one request, and the button is off.
    QTimer::singleShot(10, &dialog, [&dialog] {
        QCloseEvent close;
        QApplication::sendEvent(&dialog, &close);
        dialog.CancelButton()->click();
        dialog.reject();
    });
    bool cancelled = false;
    const bool ok = dialog.RunTask([&seen](const CancelFlag& cancel) {
        while (!cancel.Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++seen;
        return true;
    }, cancelled);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(seen.load(), 1);
    EXPECT_FALSE(dialog.CancelButton()->isEnabled());
    EXPECT_FALSE(dialog.CancellingLabel()->isHidden());
    // A task that ends before the dialog has painted still ends it.
    EXPECT_TRUE(dialog.RunTask([](const CancelFlag&) { return true; }, cancelled));
    EXPECT_FALSE(cancelled);
}

// With a quiet wait the dialog appears only for a task that outlasts it. The
// quick task ends long before its wait (one only a fault could outlast); the
// long one lasts until the dialog has shown, so neither depends on how soon
// a loaded machine gets round to the worker.
TEST(InpaintProgress, DialogShowsOnlyPastTheQuietWait) {
    EnsureQtApp();
    struct Case {
        const char* name;
        int quietMs;
        bool outlastsIt;
        bool shown;
    };
    const int neverOutlasted = int(std::chrono::milliseconds(kFaultBound).count());
    for (const Case& c : {Case{"quick task", neverOutlasted, false, false}, Case{"long task", 150, true, true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> shown{false};
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (ShownDialog() != nullptr) shown = true;
        });
        watch.start(5);
        bool cancelled = true;
        const bool ok = CInpaintProgressWnd::Runner(nullptr, c.quietMs)(
            [&c, &shown](const CancelFlag&) {
                if (c.outlastsIt) WaitUntil([&shown] { return shown.load(); });
                return true;
            },
            cancelled);
        EXPECT_TRUE(ok);
        EXPECT_FALSE(cancelled);
        EXPECT_EQ(shown.load(), c.shown);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST(InpaintView, FitsTheCropAndPaintsTheSource) {
    EnsureQtApp();
    InpaintEnv env;
    InpaintSession* s = env.Start(30, 24, 12, 10);
    ASSERT_NE(s, nullptr);
    CInpaintView view;
    view.SetDocument(&env.doc);
    view.resize(420, 320);  // client 400 x 300
    view.FitToWindow();
    // Zooms count device pixels: one image pixel per device pixel at entry
    // (never enlarged), whatever the screen's device pixel ratio.
    const float ratio = float(SaneRatio(view.devicePixelRatioF()));
    EXPECT_FLOAT_EQ(view.Zoom() * ratio, 1.0f);
    {
        // The overlay, sampled for what is repainted: the hole red and the
        // source green over the picture, one image pixel per device pixel.
        const QImage shot = view.grab().toImage();
        const qreal r = shot.devicePixelRatio();
        const int ox = int(std::lround(view.OffsetX() * r)), oy = int(std::lround(view.OffsetY() * r));
        const QColor hole = shot.pixelColor(ox + 15, oy + 13), source = shot.pixelColor(ox + 2, oy + 2);
        EXPECT_GT(hole.red(), hole.green() + 60);
        EXPECT_GT(source.green(), source.red() + 60);
    }
    // Client pixels map to device pixels (times the ratio), and the image
    // starts at the device pixel nearest the offset.
    auto imageX = [&](int cx) {
        return int(std::floor((cx * ratio - std::lround(view.OffsetX() * ratio)) / (view.Zoom() * ratio) + 1e-4));
    };
    auto imageY = [&](int cy) {
        return int(std::floor((cy * ratio - std::lround(view.OffsetY() * ratio)) / (view.Zoom() * ratio) + 1e-4));
    };
    const QPoint probe(int(view.OffsetX()) + 5, int(view.OffsetY()) + 7);
    int x = -1, y = -1;
    ASSERT_TRUE(view.ViewToImage(probe, x, y));
    EXPECT_EQ(x, imageX(probe.x()));
    EXPECT_EQ(y, imageY(probe.y()));
    // Zoom stops at 32.
    for (int i = 0; i < 60; ++i) view.OnMouseWheel(0, 120, QPoint(200, 150));
    EXPECT_FLOAT_EQ(view.Zoom() * ratio, 32.0f);
    view.FitToWindow();
    // A drag of 20 image pixels with radius 4 lays dabs along the line: the
    // source covers the whole segment and nothing far from it.
    s->ClearSource();
    s->brushRadius = 4;
    const QPoint origin(int(view.OffsetX()), int(view.OffsetY()));
    auto near = [&](int ix, int iy) {
        return origin + QPoint(int(std::lround(ix * view.Zoom())), int(std::lround(iy * view.Zoom())));
    };
    const QPoint a = near(2, 30), b = near(22, 30);
    view.OnLButtonDown(MK_LBUTTON, a);
    view.OnMouseMove(MK_LBUTTON, b);
    view.OnLButtonUp(0, b);
    const int row = imageY(a.y()), x0 = imageX(a.x()), x1 = imageX(b.x());
    ASSERT_LT(x1 + 8, s->source.cols);
    ASSERT_GE(row - 10, 0);
    for (int px = x0; px <= x1; ++px) EXPECT_EQ(s->source.at<uint8_t>(row, px), 255) << px;
    EXPECT_EQ(s->source.at<uint8_t>(row, x1 + 8), 0);
    EXPECT_EQ(s->source.at<uint8_t>(row - 10, x0 + 8), 0);
    const QImage shot = view.grab().toImage();
    const qreal r = shot.devicePixelRatio();
    EXPECT_EQ(shot.pixelColor(int(2.5 * r), int(2.5 * r)), QColor(22, 26, 30));
}

namespace {

// A window of the editor's kind that counts what reaches it.
class KeyWatcher : public CWndBase {
public:
    using CWndBase::CWndBase;
    std::vector<std::pair<QEvent::Type, int>> keys;
    int buttonPresses = 0, buttonReleases = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        keys.emplace_back(e->type(), e->key());
        CWndBase::keyPressEvent(e);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        keys.emplace_back(e->type(), e->key());
        CWndBase::keyReleaseEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        ++buttonPresses;
        CWndBase::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        ++buttonReleases;
        CWndBase::mouseReleaseEvent(e);
    }
};

bool WaitActive(QWidget& w) {
    w.activateWindow();
    return QTest::qWaitFor([&w] { return QApplication::activeWindow() == &w; },
                           int(std::chrono::milliseconds(kFaultBound).count()));
}

}  // namespace

// Once the dialog closes, the window under it is active again and the widget
// that had the keyboard has it back, so the window's shortcuts answer.
TEST(InpaintProgress, GivesTheKeyboardBack) {
    EnsureQtApp();
    QWidget frame;
    frame.resize(200, 100);
    QWidget* focused = nullptr;  // the second of two that take the keyboard
    for (int i = 0; i < 2; ++i) {
        focused = new QWidget(&frame);
        focused->setGeometry(0, i * 40, 100, 30);
        focused->setFocusPolicy(Qt::StrongFocus);
    }
    int undos = 0;
    auto* undo = new QShortcut(QKeySequence::Undo, &frame);
    QObject::connect(undo, &QShortcut::activated, [&undos] { ++undos; });
    frame.show();
    ASSERT_TRUE(WaitActive(frame));
    focused->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), focused);

    bool dialogWasActive = false;
    bool cancelled = false;
    const bool ok = CInpaintProgressWnd::Runner(&frame)(
        [&dialogWasActive](const CancelFlag&) {
            // Until the dialog has taken the keyboard.
            WaitUntil([&dialogWasActive] { return dialogWasActive; }, [&dialogWasActive] {
                QMetaObject::invokeMethod(qApp, [&dialogWasActive] {
                    dialogWasActive = dialogWasActive || (ShownDialog() && ShownDialog() == QApplication::activeWindow());
                }, Qt::BlockingQueuedConnection);
            });
            return true;
        },
        cancelled);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(dialogWasActive);
    EXPECT_TRUE(QTest::qWaitFor([&frame] { return QApplication::activeWindow() == &frame; },
                                int(std::chrono::milliseconds(kFaultBound).count())));
    EXPECT_EQ(QApplication::focusWidget(), focused);
    QTest::keyClick(focused, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undos, 1);
}

// Input during the quiet wait: presses (and the shortcuts they make) are
// dropped with their releases; the release of a key or button pressed before
// the wait reaches the window after it, so nothing stays held.
TEST(InpaintProgress, QuietWaitLeavesNoKeyHeld) {
    EnsureQtApp();
    KeyWatcher frame;
    frame.setFocusPolicy(Qt::StrongFocus);
    frame.resize(200, 100);
    int undos = 0;
    auto* undo = new QShortcut(QKeySequence::Undo, &frame);
    QObject::connect(undo, &QShortcut::activated, [&undos] { ++undos; });
    frame.show();
    ASSERT_TRUE(WaitActive(frame));
    frame.setFocus();

    QTest::keyPress(&frame, Qt::Key_Space);
    QTest::mousePress(&frame, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_TRUE(CWndBase::IsKeyDown(' '));
    frame.keys.clear();
    // The task runs until the input has been given, from inside the wait.
    std::atomic<bool> given{false};
    bool duringHold = false;
    QTimer::singleShot(0, [&] {
        duringHold = QApplication::overrideCursor() != nullptr && !QApplication::activeModalWidget();
        QTest::keyClick(&frame, Qt::Key_Z, Qt::ControlModifier);  // dropped, shortcut and all
        QTest::keyClick(&frame, Qt::Key_A);                        // dropped as a pair
        QTest::keyRelease(&frame, Qt::Key_Space);                  // kept for after
        QTest::mouseRelease(&frame, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QTest::mouseClick(&frame, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
        given.store(true);
    });
    bool cancelled = false;
    EXPECT_TRUE(CInpaintProgressWnd::Runner(&frame, 10000)(
        [&given](const CancelFlag&) {
            WaitUntil([&given] { return given.load(); });
            return given.load();
        },
        cancelled));
    EXPECT_TRUE(duringHold);
    EXPECT_EQ(undos, 0);
    const std::vector<std::pair<QEvent::Type, int>> spaceReleased{{QEvent::KeyRelease, Qt::Key_Space}};
    EXPECT_EQ(frame.keys, spaceReleased);
    EXPECT_FALSE(CWndBase::IsKeyDown(' '));
    EXPECT_FALSE(CWndBase::IsKeyDown('A'));
    EXPECT_EQ(frame.buttonPresses, 1);
    EXPECT_EQ(frame.buttonReleases, 1);
    // Keys and shortcuts answer as before.
    QTest::keyClick(&frame, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undos, 1);
}
