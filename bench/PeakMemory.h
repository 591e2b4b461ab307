#pragma once
// The resident memory a measured job takes at its peak, apart from what the
// process held before it: pictures other benchmarks still hold, and pages
// the allocator kept after they freed theirs, are not the job's.
//
// Start() hands the allocator's free pages back to the system (so the job
// cannot hide its allocations in them), notes the resident set and makes
// the kernel's high-water mark start again from it (/proc/self/clear_refs).
// Where that reset is refused, a thread samples the resident set every
// millisecond until PeakAboveStartMiB() instead, which may miss a peak
// shorter than that.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

class PeakMemory {
public:
    // A figure of /proc/self/status ("VmRSS:", "VmHWM:") in MiB; 0 when absent.
    static double StatusMiB(const char* key) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
        return 0;
    }

    PeakMemory() = default;
    PeakMemory(const PeakMemory&) = delete;
    PeakMemory& operator=(const PeakMemory&) = delete;
    ~PeakMemory() { StopSampling(); }

    void Start() {
        StopSampling();
        malloc_trim(0);
        start_ = StatusMiB("VmRSS:");
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        resets_ = bool(clear) && StatusMiB("VmHWM:") <= start_ + 1.0;
        if (resets_) return;
        sampled_.store(start_);
        stop_.store(false);
        sampler_ = std::make_unique<std::thread>([this] {
            while (!stop_.load()) {
                const double now = StatusMiB("VmRSS:");
                double seen = sampled_.load();
                while (now > seen && !sampled_.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    // The peak resident set since Start() less the resident set at Start(),
    // in MiB (never below 0).
    double PeakAboveStartMiB() {
        double peak = 0;
        if (resets_) {
            peak = StatusMiB("VmHWM:");
        } else {
            StopSampling();
            peak = std::max(sampled_.load(), StatusMiB("VmRSS:"));
        }
        return std::max(peak - start_, 0.0);
    }


private:
    void StopSampling() {
        if (!sampler_) return;
        stop_.store(true);
        sampler_->join();
        sampler_.reset();
    }

    double start_ = 0;
    bool resets_ = false;
    std::atomic<double> sampled_{0};
    std::atomic<bool> stop_{false};
    std::unique_ptr<std::thread> sampler_;
};
