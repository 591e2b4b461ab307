#include "platform/qt/QtBackgroundWork.h"

#include "platform/BackgroundWork.h"
#include "platform/Log.h"
#include "platform/StallStacks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>

namespace {
// A call posted at the priority the toolkit posts its repaint requests at:
// queued behind them, so it runs once the windows asked to repaint have.
class LateCall : public QEvent {
public:
    static QEvent::Type Kind() {
        static const QEvent::Type kind = QEvent::Type(QEvent::registerEventType());
        return kind;
    }
    explicit LateCall(std::function<void()> fn) : QEvent(Kind()), fn_(std::move(fn)) {}
    void Run() {
        if (fn_) fn_();
    }

private:
    std::function<void()> fn_;
};

class LateCallReceiver : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent* e) override {
        if (e->type() != LateCall::Kind()) return QObject::event(e);
        static_cast<LateCall*>(e)->Run();
        return true;
    }
};
}  // namespace

void InstallBackgroundWorkPoster() {
    // Made on the interface thread, whose events it receives; it outlives
    // every application object (the tests make more than one).
    static LateCallReceiver* const late = new LateCallReceiver;
    BackgroundWork::Get().SetPoster(
        [](std::function<void()> fn) {
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
        },
        [](std::function<void()> fn) {
            if (QCoreApplication::instance())
                QCoreApplication::postEvent(late, new LateCall(std::move(fn)), Qt::LowEventPriority);
        });
}

void StartToolkitPoolThreads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    // Each task waits for all the others, so none can take a second one and
    // the pool must make a thread for each.
    const int threads = pool->maxThreadCount();
    auto allStarted = std::make_shared<std::latch>(threads);
    for (int i = 0; i < threads; ++i) pool->start([allStarted] { allStarted->arrive_and_wait(); });
}

namespace {
double longest = 0;
}

void StartInterfaceStallProbe() {
    const char* value = std::getenv("PLINDROW_STALL_LOG");
    const char* stacks = std::getenv("PLINDROW_STALL_STACKS");
    QCoreApplication* app = QCoreApplication::instance();
    if ((!value && !stacks) || !app) return;
    const int parsed = value ? std::atoi(value) : 0;
    // Only the stacks asked for: no gap is logged.
    const double threshold = value ? (parsed > 0 ? parsed : 50) : 1e9;
    if (stacks) {
        const int stackThreshold = std::atoi(stacks);
        StartStallStacks(stackThreshold > 0 ? stackThreshold : 80);
    }
    constexpr int kTick = 10;
    auto* timer = new QTimer(app);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kTick);
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, app, [clock, threshold] {
        StallStacksBeat();
        const double gap = double(clock->nsecsElapsed()) / 1e6 - kTick;
        clock->restart();
        if (gap > longest) longest = gap;
        if (gap > threshold) {
            char text[80];
            std::snprintf(text, sizeof text, "Interface thread blocked %.0f ms", gap);
            LogInfo(text);
        }
    });
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [clock, value] {
        delete clock;
        if (!value) return;
        char text[80];
        std::snprintf(text, sizeof text, "Longest interface block: %.0f ms", longest);
        LogInfo(text);
    });
    timer->start();
}
