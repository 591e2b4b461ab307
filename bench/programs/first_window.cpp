// first_window: starts a program and prints how long it took, in
// milliseconds, until its first top-level window was mapped on the X display
// (made visible), then ends it.
//   first_window [--timeout SECONDS] PROGRAM [ARGS...]
// Exit status 0 with the time on standard output; 1 when no window appeared
// in time or the program ended first.
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    int first = 1;
    double timeout = 60;
    if (argc > 2 && std::strcmp(argv[1], "--timeout") == 0) {
        timeout = std::atof(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: first_window [--timeout SECONDS] PROGRAM [ARGS...]\n");
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "first_window: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    // Without a window manager top-level windows are the root's children:
    // their mapping is reported to whoever listens on the root.
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[first], argv + first);
        std::perror("first_window: exec");
        _exit(127);
    }
    if (child < 0) return 1;
    const int fd = ConnectionNumber(display);
    bool shown = false;
    while (!shown) {
        const double left =
            timeout - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (left <= 0) break;
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "first_window: the program ended before showing a window\n");
            return 1;
        }
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            // Pop-ups (tool tips, menus) bypass the window manager; a main
            // window does not.
            if (e.type == MapNotify && !e.xmap.override_redirect) shown = true;
        }
        if (shown) break;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, std::min(50, int(left * 1000) + 1));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    kill(child, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(50000);
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    XCloseDisplay(display);
    if (!shown) {
        std::fprintf(stderr, "first_window: no window within %g s\n", timeout);
        return 1;
    }
    std::printf("%.3f\n", ms);
    return 0;
}
