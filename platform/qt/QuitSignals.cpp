#include "platform/qt/QuitSignals.h"

#include <QApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A terminal that closes (SIGHUP, also sent by some desktops at logout) asks
// the program to end as a session manager's SIGTERM does, and is answered
// the same way: what is being written is finished first.
constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_pipe[2] = {-1, -1};
std::unique_ptr<QSocketNotifier> g_notifier;
std::function<void()> g_onQuit;
std::atomic<int> g_signalsSeen{0};  // lock-free: safe in a handler

void EndAtOnce(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (const int s : kQuitSignals) ::sigaction(s, &dfl, nullptr);
    // Blocked while this handler runs: delivered, with its default action,
    // as soon as it returns.
    ::raise(sig);
}

void OnQuitSignal(int sig) {
    const int saved = errno;
    // The first request ends the program once the work it must not cut (a
    // save, an export) is done, however long that takes; a second one is
    // the sender saying it will not wait, and ends it now.
    if (g_signalsSeen.fetch_add(1) != 0) {
        EndAtOnce(sig);
    } else {
        char c = 1;
        if (g_pipe[0] >= 0) (void)!::write(g_pipe[0], &c, 1);
        else EndAtOnce(sig);
    }
    errno = saved;
}

}  // namespace

bool InstallQuitSignals(std::function<void()> onQuit) {
    RemoveQuitSignals();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    // A burst of signals must never block the handler.
    ::fcntl(g_pipe[0], F_SETFL, ::fcntl(g_pipe[0], F_GETFL) | O_NONBLOCK);
    g_onQuit = std::move(onQuit);
    g_notifier = std::make_unique<QSocketNotifier>(g_pipe[1], QSocketNotifier::Read);
    QObject::connect(g_notifier.get(), &QSocketNotifier::activated, [] {
        char buf[64];
        (void)!::read(g_pipe[1], buf, sizeof buf);
        if (g_onQuit) g_onQuit();
    });
    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    g_signalsSeen.store(0);
    for (const int s : kQuitSignals) ::sigaction(s, &sa, nullptr);
    return true;
}

void RemoveQuitSignals() {
    for (const int s : kQuitSignals) std::signal(s, SIG_DFL);
    g_notifier.reset();
    g_onQuit = nullptr;
    for (int& fd : g_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void QuitAllEventLoops(int code) {
    // Closing the windows would ask to save changes, a question nobody is
    // there to answer: the loops are ended directly, the modal ones too (exit
    // ends every loop of the thread; a dialog opened after it returns at once).
    QApplication::exit(code);
}
