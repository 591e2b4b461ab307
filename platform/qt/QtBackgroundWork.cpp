#include "platform/qt/QtBackgroundWork.h"

#include "platform/BackgroundWork.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

void InstallBackgroundWorkPoster() {
    BackgroundWork::Get().SetPoster([](std::function<void()> fn) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    });
}

namespace {
double longest = 0;
}

double LongestInterfaceStall() { return longest; }

void StartInterfaceStallProbe() {
    const char* value = std::getenv("PLINDROW_STALL_LOG");
    QCoreApplication* app = QCoreApplication::instance();
    if (!value || !app) return;
    const int parsed = std::atoi(value);
    const double threshold = parsed > 0 ? parsed : 50;
    constexpr int kTick = 10;
    auto* timer = new QTimer(app);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kTick);
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, app, [clock, threshold] {
        const double gap = double(clock->nsecsElapsed()) / 1e6 - kTick;
        clock->restart();
        if (gap > longest) longest = gap;
        if (gap > threshold) {
            char text[80];
            std::snprintf(text, sizeof text, "Interface thread blocked %.0f ms", gap);
            LogInfo(text);
        }
    });
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [clock] {
        char text[80];
        std::snprintf(text, sizeof text, "Longest interface block: %.0f ms", longest);
        LogInfo(text);
        delete clock;
    });
    timer->start();
}
