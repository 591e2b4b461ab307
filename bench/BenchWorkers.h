#pragma once
// Background jobs on workers with their finishes collected and run by the
// benchmark, as the interface thread runs them in the editor; with
// background = false every job runs on the spot.
#include "platform/BackgroundWork.h"
#include "platform/LargePages.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct BenchWorkers {
    struct Box {
        std::mutex mutex;
        std::vector<std::function<void()>> posted;
    };
    std::shared_ptr<Box> box = std::make_shared<Box>();
    explicit BenchWorkers(bool background = true) {
        if (!background) return;
        BackgroundWork::Get().SetPoster([box = box](std::function<void()> f) {
            std::lock_guard<std::mutex> lock(box->mutex);
            box->posted.push_back(std::move(f));
        });
    }
    void Settle() {
        BackgroundWork::Get().WaitAll();
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard<std::mutex> lock(box->mutex);
            posted.swap(box->posted);
        }
        for (auto& f : posted) f();
    }
    // Runs the finishes posted so far, without waiting for any job, and
    // gives the seconds they took.
    double RunPosted() {
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard<std::mutex> lock(box->mutex);
            posted.swap(box->posted);
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (auto& f : posted) f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Waits for the jobs and runs their finishes until none is left, and
    // gives the seconds the finishes took: the interface thread's share of
    // a command that lands when its job does.
    double SettleTimingFinishes() {
        double seconds = 0;
        for (;;) {
            BackgroundWork::Get().WaitAll();
            std::vector<std::function<void()>> posted;
            {
                std::lock_guard<std::mutex> lock(box->mutex);
                posted.swap(box->posted);
            }
            if (posted.empty()) return seconds;
            // The processor clock is a system call: read outside the
            // wall-clock window, which times the finishes alone.
            timespec c0{}, c1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
            const auto t0 = std::chrono::steady_clock::now();
            for (auto& f : posted) f();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
            finishCpuSeconds += double(c1.tv_sec - c0.tv_sec) + 1e-9 * double(c1.tv_nsec - c0.tv_nsec);
        }
    }
    // The processor time of the finishes SettleTimingFinishes ran, so far.
    double finishCpuSeconds = 0;
    // Waits until a job done on a worker has posted its finish, without
    // running it, then runs the finishes posted and gives the seconds they
    // took: the landing of a command whose job the benchmark does not
    // complete on the interface thread itself.
    double TimePostedFinishes() {
        std::vector<std::function<void()>> posted;
        while (posted.empty()) {
            {
                std::lock_guard<std::mutex> lock(box->mutex);
                posted.swap(box->posted);
            }
            if (posted.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (auto& f : posted) f();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return seconds + SettleTimingFinishes();
    }
    ~BenchWorkers() {
        Settle();
        BackgroundWork::Get().SetPoster(nullptr);
        Settle();
    }
};

// The interface thread hands the large blocks it lets go of (a replaced
// picture, a job's planes) to a thread of their own, so a benchmark timing
// its share does so too, the blocks back with the system outside the timings.
struct InterfaceThreadUnmaps {
    InterfaceThreadUnmaps() { DeferLargeUnmapsOnThisThread(); }
    ~InterfaceThreadUnmaps() { StopDeferringLargeUnmapsOnThisThread(); }
};
