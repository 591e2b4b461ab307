#pragma once
// One QApplication for the whole test binary (offscreen under CTest), and
// what the tests of timed windows ask of it.
#include <QAbstractEventDispatcher>
#include <QApplication>

inline QApplication& EnsureQtApp() {
    static int argc = 1;
    static char name[] = "test_app_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Whether object has a timer armed to fire every ms milliseconds: tests fire
// a window's numbered timers themselves (through OnTimer) instead of waiting
// for them, and check with this what the window asked for.
inline bool ArmedFor(QObject* object, int ms) {
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) return false;
    for (const QAbstractEventDispatcher::TimerInfo& timer : dispatcher->registeredTimers(object))
        if (timer.interval == ms) return true;
    return false;
}
