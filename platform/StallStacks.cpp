/*
 * Samples the stacks of the thread that called `StartStallStacks` whenever its beats stop coming
 * for longer than a threshold. The watched thread calls `StallStacksBeat` from its loop. A
 * detached worker checks the time of the last beat every 2 ms. During a stall, the worker sends a
 * signal every 10 ms, and the handler writes a backtrace into the shared `gFrames`, publishing its
 * depth through `gDepth`. Only one signal is in flight at a time, so the buffer is never shared
 * between samples. When the beat moves again, the collected stacks are logged together with the
 * thread's run and wait times and the machine's steal.
 */
#include "platform/StallStacks.h"

#include "platform/Log.h"
#include "platform/WorkThreads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxFrames = 48;
// The handler's own frame and the signal return are not the watched code.
constexpr int kHandlerFrames = 2;
// Two seconds of samples: a longer block is described by its first two.
constexpr size_t kMaxSamples = 200;
constexpr auto kSampleEvery = std::chrono::milliseconds(10);

// Steady-clock nanoseconds of the last beat, stored with release ordering and read with acquire
// ordering.
std::atomic<long long> gLastBeat{0};
std::atomic<bool> gStarted{false};
void* gFrames[kMaxFrames];
// -1 while a sample is awaited; otherwise the number of frames the handler wrote.
std::atomic<int> gDepth{-1};

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keeps `errno` as the interrupted code had it, since `backtrace` may change it. The release store
// makes the frames visible before their depth.
void OnSample(int) {
    const int saved = errno;
    gDepth.store(backtrace(gFrames, kMaxFrames), std::memory_order_release);
    errno = saved;
}

// Gives the module's file name, the address's offset from the module's load base and the demangled
// symbol when one is known. Without module information, it gives the bare address.
std::string Describe(void* address) {
    char line[600];
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) {
        std::snprintf(line, sizeof line, "%p", address);
        return line;
    }
    const char* slash = std::strrchr(info.dli_fname, '/');
    std::string symbol;
    if (info.dli_sname) {
        int status = -1;
        char* plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        symbol = status == 0 && plain ? plain : info.dli_sname;
        std::free(plain);
    }
    std::snprintf(line, sizeof line, "%s+0x%zx %s", slash ? slash + 1 : info.dli_fname,
                  size_t(uintptr_t(address) - uintptr_t(info.dli_fbase)), symbol.c_str());
    return line;
}

// What the system says of the watched thread and of the machine, so that a
// block can be told apart from a thread that was ready but had no core (its
// run-queue wait) or a machine whose cores were taken by its host (steal).
struct Times {
    long long ranNs = 0, waitedNs = 0, stealTicks = 0;
};

long long ReadNumbers(int fd, char* text, size_t size) {
    // Reading at offset 0 lets the same open file be read again on each call. A file that failed
    // to open (fd -1) or a failed read leaves the text empty.
    const ssize_t n = fd >= 0 ? pread(fd, text, size - 1, 0) : -1;
    text[n > 0 ? n : 0] = 0;
    return n;
}

Times ReadTimes(int schedstat, int stat) {
    Times t;
    char text[512];
    // The first two numbers of the schedstat file are the thread's time on a core and its time
    // waiting for one. The `/proc/stat` scan below skips seven numbers of the `cpu` line and keeps
    // the eighth, which is in clock ticks.
    if (ReadNumbers(schedstat, text, sizeof text) > 0) std::sscanf(text, "%lld %lld", &t.ranNs, &t.waitedNs);
    if (ReadNumbers(stat, text, sizeof text) > 0)
        std::sscanf(text, "cpu %*d %*d %*d %*d %*d %*d %*d %lld", &t.stealTicks);
    return t;
}

void Report(const std::vector<std::vector<void*>>& samples, double stallMs, const Times& before, const Times& after) {
    // Identical stacks are counted once each and reported in the order they first appeared.
    std::map<std::vector<void*>, int> counts;
    std::vector<const std::vector<void*>*> order;
    for (const auto& stack : samples)
        if (counts[stack]++ == 0) order.push_back(&stack);
    char head[240];
    std::snprintf(head, sizeof head,
                  "Stall of %.0f ms: %zu stacks, every %lld ms; the thread ran %.0f ms and waited %.0f ms for a core; "
                  "the machine's steal %lld ms",
                  stallMs, samples.size(), static_cast<long long>(kSampleEvery.count()),
                  double(after.ranNs - before.ranNs) / 1e6, double(after.waitedNs - before.waitedNs) / 1e6,
                  (after.stealTicks - before.stealTicks) * 1000 / std::max(1L, sysconf(_SC_CLK_TCK)));
    std::string text = head;
    for (const auto* stack : order) {
        text += "\n  " + std::to_string(counts[*stack]) + " x";
        for (void* frame : *stack) text += "\n      " + Describe(frame);
    }
    LogInfo(text);
}

void Watch(pthread_t target, long targetId, long long thresholdNs, int signal) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", targetId);
    // Both files are opened once and reread for the whole life of the loop.
    const int schedstat = open(path, O_RDONLY | O_CLOEXEC), stat = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    std::vector<std::vector<void*>> samples;
    long long blockedBeat = 0, lastSample = 0, seenBeat = 0;
    Times atBeat, beforeBlock;
    bool pending = false;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (pending && gDepth.load(std::memory_order_acquire) >= 0) {
            const int depth = gDepth.load(std::memory_order_relaxed);
            // Only frames past the handler's own frames are kept. A sample no deeper than that
            // adds nothing.
            if (depth > kHandlerFrames) samples.emplace_back(gFrames + kHandlerFrames, gFrames + depth);
            pending = false;
        }
        const long long beat = gLastBeat.load(std::memory_order_acquire), now = NowNs();
        // The beat moved after samples were taken, so the stall is over. Its length runs from the
        // blocked beat to the new one.
        if (!samples.empty() && beat != blockedBeat) {
            // Waiting for the signalled sample means it is counted with this stall and not with
            // the next one.
            if (pending) continue;  // the last sample is still to come
            const Times after = ReadTimes(schedstat, stat);
            Report(samples, double(beat - blockedBeat) / 1e6, beforeBlock, after);
            samples.clear();
            seenBeat = beat, atBeat = after;
            continue;
        }
        // The times are read at each new beat, so a stall starts from the reading taken at its
        // last beat.
        if (beat != seenBeat) seenBeat = beat, atBeat = ReadTimes(schedstat, stat);
        // Samples are taken only past the threshold, with none in flight and fewer than
        // `kMaxSamples` kept.
        if (now - beat < thresholdNs || pending || samples.size() >= kMaxSamples) continue;
        if (samples.empty()) blockedBeat = beat, beforeBlock = atBeat;
        if (now - lastSample < std::chrono::nanoseconds(kSampleEvery).count()) continue;
        lastSample = now;
        // The depth is reset before the signal so that the check above waits for this sample and
        // not an older one.
        gDepth.store(-1, std::memory_order_relaxed);
        pending = pthread_kill(target, signal) == 0;
    }
}

}  // namespace

void StallStacksBeat() { gLastBeat.store(NowNs(), std::memory_order_release); }

void StartStallStacks(double thresholdMs) {
    // Only the first call installs the handler and starts a watcher; later calls return at once.
    if (gStarted.exchange(true)) return;
    // The first backtrace loads the unwinder; a signal handler must not.
    void* warm[4];
    backtrace(warm, 4);
    const int signal = SIGRTMIN + 3;
    struct sigaction sa {};
    sa.sa_handler = OnSample;
    // `SA_RESTART` lets system calls interrupted by a sample resume instead of failing in the
    // watched thread.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(signal, &sa, nullptr) != 0) return;
    // A fresh beat keeps the watcher from taking the start-up time as a stall.
    StallStacksBeat();
    const pthread_t target = pthread_self();
    // The kernel thread id names the watched thread's schedstat file under `/proc/self/task`.
    const long tid = long(syscall(SYS_gettid));
    const auto thresholdNs = static_cast<long long>(thresholdMs * 1e6);
    // The watcher loops forever, so it is detached and runs for the life of the process.
    StartWorkThread(JobKind::StallWatch, [target, tid, thresholdNs, signal] { Watch(target, tid, thresholdNs, signal); })
        .Detach();
}
