#pragma once
// The pixels of one or more pictures that a job is still writing. The
// pictures exist (their size is known, their memory asked for) before their
// pixels do, so that an edit can be recorded at once while the copying runs
// on a worker. Whoever needs the pixels calls Complete: it runs the work on
// the spot when nothing has started it yet (a queued job, or none at all),
// else waits for the thread running it. The work runs exactly once, and what
// it wrote is seen by every thread that returned from Complete.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class PixelsBeingMade {
public:
    // Until SetWork is called the pixels count as made (nothing to wait for).
    void SetWork(std::function<void()> work);
    // Runs the work here or waits for it; returns once the pixels are made.
    void Complete();
    // True once the work has run (never waits).
    bool Made() const { return made_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::function<void()> work_;
    bool running_ = false;
    std::atomic<bool> made_{true};
};
