// The fixture first: Qt's "slots" keyword would break the brush headers.
#include "../../selection/InpaintFixture.h"

#include "selection/ui/CInpaintProgressWnd.h"
#include "selection/ui/CInpaintView.h"
#include "platform/DeviceScale.h"
#include "../../platform/ui/QtTestApp.h"
#include "../../platform/WaitUntil.h"
#include "platform/BackgroundWork.h"
#include "platform/qt/JobInputQueue.h"
#include "platform/qt/QtBackgroundWork.h"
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
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

const int kFaultMs = int(std::chrono::milliseconds(kFaultBound).count());

CInpaintProgressWnd* ShownDialog() {
    CInpaintProgressWnd* w = CInpaintProgressWnd::Current();
    return w && w->isVisible() ? w : nullptr;
}

// Jobs run on their lanes' threads and land through the event loop while it lives.
struct JobsOnThreads {
    JobsOnThreads() { InstallBackgroundWorkPoster(); }
    ~JobsOnThreads() { BackgroundWork::Get().SetPoster(nullptr); }
};

// Presses Cancel on the window once it is shown (the user-interface thread).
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

// Waits until the window has gone with its job.
bool WindowGone() {
    return QTest::qWaitFor([] { return CInpaintProgressWnd::Current() == nullptr; }, kFaultMs);
}

// A fill that runs until it is cancelled.
InpaintResult FillUntilCancelled(const InpaintPlane&, const InpaintPlane&, const InpaintPlane*, InpaintPatch&,
                                 const CancelFlag* cancel, const InpaintOptions&) {
    while (!cancel->Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return InpaintResult::Cancelled;
}

// The real fill, after which the user presses Cancel: the press is queued
// before the job's landing, so it reaches the window after the fill
// succeeded and before the job lands.
InpaintResult FillThenCancel(const InpaintPlane& p, const InpaintPlane& h, const InpaintPlane* s,
                             InpaintPatch& o, const CancelFlag* cancel, const InpaintOptions& opt) {
    const InpaintResult r = InpaintFillPatch(p, h, s, o, cancel, opt);
    QMetaObject::invokeMethod(qApp, [] {
        if (CInpaintProgressWnd* d = CInpaintProgressWnd::Current()) d->CancelButton()->click();
    }, Qt::QueuedConnection);
    return r;
}

InpaintResult FailingFill(const InpaintPlane&, const InpaintPlane&, const InpaintPlane*, InpaintPatch&,
                          const CancelFlag*, const InpaintOptions&) {
    return InpaintResult::Failed;
}

// Runs task as a smart-fill job watched by a progress window over parent,
// until it has landed; its outcome.
JobOutcome RunWatched(QWidget* parent, std::function<void(const CancelFlag&)> task, int showAfterMs = 0) {
    static const int owner = 0;
    const JobKey key(JobKind::SmartFill, &owner);
    std::optional<JobOutcome> landed;
    BackgroundWork::Get().Submit(key, std::move(task), [&landed](JobOutcome o) { landed = o; }, kInpaintJobLabel);
    CInpaintProgressWnd::Watch(parent, key, showAfterMs);
    EXPECT_TRUE(QTest::qWaitFor([&landed] { return landed.has_value(); }, kFaultMs));
    EXPECT_TRUE(WindowGone());
    return landed.value_or(JobOutcome::Stale);
}

}  // namespace

TEST(InpaintProgress, ApplyEndToEnd) {
    EnsureQtApp();
    JobsOnThreads jobs;
    struct Case {
        const char* name;
        InpaintFillFunction fill;
        bool pressCancel;
        InpaintApplyOutcome outcome;
    };
    const Case cases[] = {
        {"success", &InpaintFillPatch, false, InpaintApplyOutcome::Applied},
        {"cancel during the run", &FillUntilCancelled, true, InpaintApplyOutcome::Cancelled},
        {"cancel after success", &FillThenCancel, false, InpaintApplyOutcome::Cancelled},
        {"engine failure", &FailingFill, false, InpaintApplyOutcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InpaintEnv env;
        InpaintSession* s = env.Start(30, 24, 12, 10);
        ASSERT_NE(s, nullptr);
        const cv::Mat display = s->display.clone();
        const size_t steps = env.doc.mainUndo.undo.size();
        if (c.pressCancel) PressCancelWhenShown();
        std::optional<InpaintApplyOutcome> landed;
        ApplyInpaint(env.doc, [&landed](InpaintApplyOutcome o) { landed = o; }, CInpaintProgressWnd::View(nullptr),
                     c.fill);
        ASSERT_TRUE(QTest::qWaitFor([&landed] { return landed.has_value(); }, kFaultMs));
        EXPECT_TRUE(WindowGone());
        const InpaintApplyOutcome outcome = *landed;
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
        EXPECT_TRUE(env.doc.PendingInpaint().pixels.empty());
        const bool failed = outcome == InpaintApplyOutcome::Failed;
        EXPECT_EQ(env.host.prompts.MessageTexts(),
                  failed ? std::vector<std::string>{kInpaintApplyFailed} : std::vector<std::string>{});
    }
}

TEST(InpaintProgress, CancelIsRequestedOnce) {
    EnsureQtApp();
    JobsOnThreads jobs;
    std::atomic<int> seen{0};
    bool buttonOff = false, cancellingShown = false;
    // The close box, then Cancel twice: one request, and the button is off.
    QTimer::singleShot(10, [&] {
        CInpaintProgressWnd* dialog = CInpaintProgressWnd::Current();
        ASSERT_NE(dialog, nullptr);
        QCloseEvent close;
        QApplication::sendEvent(dialog, &close);
        dialog->CancelButton()->click();
        dialog->reject();
        buttonOff = !dialog->CancelButton()->isEnabled();
        cancellingShown = !dialog->CancellingLabel()->isHidden();
    });
    const JobOutcome outcome = RunWatched(nullptr, [&seen](const CancelFlag& cancel) {
        while (!cancel.Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++seen;
    });
    EXPECT_EQ(outcome, JobOutcome::Cancelled);
    EXPECT_EQ(seen.load(), 1);
    EXPECT_TRUE(buttonOff);
    EXPECT_TRUE(cancellingShown);
    // A job that ends before the window has painted still ends it.
    EXPECT_EQ(RunWatched(nullptr, [](const CancelFlag&) {}), JobOutcome::Current);
}

// With a quiet wait the window appears only for a job that outlasts it. The
// quick job ends long before its wait (one only a fault could outlast); the
// long one lasts until the window has shown, so neither depends on how soon
// a loaded machine gets round to the job.
TEST(InpaintProgress, DialogShowsOnlyPastTheQuietWait) {
    EnsureQtApp();
    JobsOnThreads jobs;
    struct Case {
        const char* name;
        int quietMs;
        bool outlastsIt;
        bool shown;
    };
    for (const Case& c : {Case{"quick task", kFaultMs, false, false}, Case{"long task", 150, true, true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> shown{false};
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (ShownDialog() != nullptr) shown = true;
        });
        watch.start(5);
        const JobOutcome outcome = RunWatched(nullptr, [&c, &shown](const CancelFlag&) {
            if (c.outlastsIt) WaitUntil([&shown] { return shown.load(); });
        }, c.quietMs);
        EXPECT_EQ(outcome, JobOutcome::Current);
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

    JobsOnThreads jobs;
    std::atomic<bool> dialogWasActive{false};
    const JobOutcome outcome = RunWatched(&frame, [&dialogWasActive](const CancelFlag&) {
        // Until the window has taken the keyboard.
        WaitUntil([&dialogWasActive] { return dialogWasActive.load(); }, [&dialogWasActive] {
            QMetaObject::invokeMethod(qApp, [&dialogWasActive] {
                if (ShownDialog() && ShownDialog() == QApplication::activeWindow()) dialogWasActive = true;
            }, Qt::BlockingQueuedConnection);
        });
    });
    ASSERT_EQ(outcome, JobOutcome::Current);
    EXPECT_TRUE(dialogWasActive);
    EXPECT_TRUE(QTest::qWaitFor([&frame] { return QApplication::activeWindow() == &frame; },
                                int(std::chrono::milliseconds(kFaultBound).count())));
    EXPECT_EQ(QApplication::focusWidget(), focused);
    QTest::keyClick(focused, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undos, 1);
}

// Input during a fill is held by the job input queue, as for every job that
// holds input, and acts once the fill has landed, in its order; a release
// whose press came before the fill reaches the window too, so nothing stays
// held.
TEST(InpaintProgress, InputDuringTheFillActsOnceItLanded) {
    EnsureQtApp();
    JobsOnThreads jobs;
    JobInputQueue queue;
    KeyWatcher frame;
    frame.setFocusPolicy(Qt::StrongFocus);
    frame.resize(200, 100);
    int undos = 0;
    auto* undo = new QShortcut(QKeySequence::Undo, &frame);
    QObject::connect(undo, &QShortcut::activated, [&undos] { ++undos; });
    frame.show();
    ASSERT_TRUE(WaitActive(frame));
    frame.setFocus();
    QWindow* window = frame.windowHandle();

    QTest::keyPress(window, Qt::Key_Space);
    ASSERT_TRUE(CWndBase::IsKeyDown(' '));
    frame.keys.clear();
    // The job runs until the input has been given, and the window kept it.
    std::atomic<bool> given{false};
    int undosDuring = -1;
    size_t keysDuring = 99;
    QTimer::singleShot(0, [&] {
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyRelease(window, Qt::Key_Space);
        undosDuring = undos;
        keysDuring = frame.keys.size();
        given.store(true);
    });
    EXPECT_EQ(RunWatched(&frame, [&given](const CancelFlag&) { WaitUntil([&given] { return given.load(); }); }, 10000),
              JobOutcome::Current);
    EXPECT_TRUE(QTest::qWaitFor([&queue] { return queue.Held() == 0; }, kFaultMs));
    EXPECT_EQ(undosDuring, 0);
    EXPECT_EQ(keysDuring, 0u);
    EXPECT_EQ(undos, 1);
    EXPECT_FALSE(CWndBase::IsKeyDown(' '));
    EXPECT_EQ(frame.keys.back(), std::make_pair(QEvent::KeyRelease, int(Qt::Key_Space)));
}

// The fill's window has the keyboard while it shows. A shortcut of the
// window under it pressed there (Ctrl+Q, Exit) is held and acts on that
// window once the fill has landed, as input to that window would; the fill
// window's own keys answer at once (Escape cancels the fill) and are never
// that window's, even where it has a shortcut on the same key.
TEST(InpaintProgress, AShortcutOfTheWindowUnderItActsOnceTheFillLanded) {
    EnsureQtApp();
    JobsOnThreads jobs;
    JobInputQueue queue;
    QWidget frame;
    frame.resize(200, 100);
    int quits = 0, escapes = 0;
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &frame);
    QObject::connect(quit, &QShortcut::activated, [&quits] { ++quits; });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &frame);
    QObject::connect(escape, &QShortcut::activated, [&escapes] { ++escapes; });
    frame.show();
    ASSERT_TRUE(WaitActive(frame));

    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        JobOutcome outcome;
        int quits;
    };
    for (const Case& c : {Case{"Ctrl+Q", Qt::Key_Q, Qt::ControlModifier, JobOutcome::Current, 1},
                          Case{"Escape", Qt::Key_Escape, Qt::NoModifier, JobOutcome::Cancelled, 0}}) {
        SCOPED_TRACE(c.name);
        quits = escapes = 0;
        // The key is pressed in the fill's window once it has the keyboard;
        // the fill runs until then, and on until it is cancelled or a while
        // has passed in which a key acting at once would have acted.
        std::atomic<bool> pressed{false};
        int quitsAtPress = -1;
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, [&] {
            CInpaintProgressWnd* d = ShownDialog();
            if (pressed || !d || QApplication::activeWindow() != d) return;
            QTest::keyClick(d->windowHandle(), c.key, c.modifiers);
            quitsAtPress = quits;
            pressed = true;
        });
        press.start(5);
        const JobOutcome outcome = RunWatched(&frame, [&pressed](const CancelFlag& cancel) {
            WaitUntil([&pressed] { return pressed.load(); });
            for (int i = 0; i < 100 && !cancel.Cancelled(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        press.stop();
        EXPECT_TRUE(pressed);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(quitsAtPress, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return quits == c.quits && queue.Held() == 0; }, kFaultMs));
        EXPECT_EQ(quits, c.quits);
        EXPECT_EQ(escapes, 0);
        ASSERT_TRUE(WaitActive(frame));
    }
}
