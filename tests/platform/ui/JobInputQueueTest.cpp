#include "QtTestApp.h"
#include "platform/BackgroundWork.h"
#include "platform/qt/JobInputQueue.h"
#include "tests/platform/WaitUntil.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {
// Notes the keys and clicks it gets, and a Ctrl+Z shortcut's firing.
class Recorder : public QWidget {
public:
    std::vector<std::string> got;
    Recorder() {
        setFocusPolicy(Qt::StrongFocus);
        auto* undo = new QAction(this);
        undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
        addAction(undo);
        connect(undo, &QAction::triggered, this, [this] { got.push_back("undo"); });
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() != Qt::Key_Control) got.push_back(e->text().toStdString());
    }
    void mousePressEvent(QMouseEvent*) override { got.push_back("press"); }
    void mouseReleaseEvent(QMouseEvent*) override { got.push_back("release"); }
};

void PumpFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
}  // namespace

// Keys, a shortcut, a click and a close that come while a job of a kind that holds input
// runs reach nothing until it has landed, then arrive in the order they
// came (the shortcut as a shortcut); with no such job they pass at once,
// and another job's running holds nothing.
TEST(JobInputQueue, InputDuringAJobActsInOrderOnceItLands) {
    EnsureQtApp();
    BackgroundWork& work = BackgroundWork::Get();
    work.SetPoster([](std::function<void()> fn) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
    });
    {
        JobInputQueue queue;
        Recorder w;
        w.resize(100, 100);
        w.show();
        QApplication::setActiveWindow(&w);
        w.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QWindow* window = w.windowHandle();

        QTest::keyClick(window, Qt::Key_A, Qt::NoModifier);
        EXPECT_EQ(w.got, std::vector<std::string>{"a"});
        w.got.clear();

        const auto runWhile = [&](const JobKey& key, std::atomic<bool>& release) {
            work.Submit(key, [&release](const CancelFlag&) {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }, nullptr);
        };
        std::atomic<bool> other{false};
        runWhile({JobKind::Export, nullptr, "other"}, other);
        QTest::keyClick(window, Qt::Key_C, Qt::NoModifier);
        EXPECT_EQ(w.got, std::vector<std::string>{"c"});
        other = true;
        work.Wait({JobKind::Export, nullptr, "other"});
        w.got.clear();

        std::atomic<bool> release{false};
        runWhile({JobKind::Paste}, release);
        QTest::keyClick(window, Qt::Key_A, Qt::NoModifier);
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QTest::keyClick(window, Qt::Key_B, Qt::NoModifier);
        // The window system's close waits too: what the job lands may change
        // whether there is anything to save.
        QCloseEvent close;
        QCoreApplication::sendEvent(window, &close);
        PumpFor(50);
        EXPECT_TRUE(w.got.empty());
        EXPECT_TRUE(w.isVisible());
        EXPECT_GT(queue.Held(), 0u);
        release = true;
        EXPECT_TRUE(WaitUntil([&] { return !work.InputHeld() && !queue.Held(); },
                              [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }));
        EXPECT_EQ(queue.Held(), 0u);
        EXPECT_EQ(w.got, (std::vector<std::string>{"a", "undo", "press", "release", "b"}));
        EXPECT_FALSE(w.isVisible());
    }
    work.SetPoster(nullptr);
}
