#pragma once
// Stopping a filter render that nobody wants any more. A background render
// hands its job's cancel flag down to the filters in a FilterJob, passed
// along with the pixels; every slow filter takes a FilterCancelCheck of it
// before its parallel loops (the loops' worker threads read the flag through
// the check they were handed) and polls it at least once a row, and more
// often where a row is long work. A cancelled filter skips what is left of
// its work; the stack then gives no picture back (ApplyEffectStack), so a
// part-made one is never kept.
//
// The same FilterJob carries the render's progress to the job's flag, where
// the status bar reads it: each step hands on a narrower share of the job to
// the work it calls (an object of those a job draws, a filter of a stack, a
// pass of a filter), and a slow loop counts the rows it finishes into its
// share through a FilterRowProgress.
// Work that no job waits for takes FilterJob(): never cancelled, no progress.
#include "platform/CancelFlag.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class FilterJob {
public:
    // No job: never cancelled, no progress told.
    FilterJob() = default;
    // The whole of the job whose flag this is (null: as no job).
    explicit FilterJob(const CancelFlag* flag) : flag_(flag) {}

    // The part [from, to] (0 to 1) of this share.
    FilterJob Narrow(double from, double to) const {
        FilterJob part = *this;
        const double width = to_ - from_;
        part.from_ = from_ + width * from;
        part.to_ = from_ + width * to;
        return part;
    }

    const CancelFlag* Flag() const { return flag_; }
    // The share of the job's progress this work fills (0 to 1).
    double From() const { return from_; }
    double To() const { return to_; }

private:
    const CancelFlag* flag_ = nullptr;
    double from_ = 0, to_ = 1;
};

class FilterRowProgress {
public:
    // A loop of `units` like items (rows, strips, tiles) filling the job's
    // share; nothing is reported without a job.
    FilterRowProgress(const FilterJob& job, int64_t units)
        : flag_(job.Flag()), from_(job.From()), to_(job.To()), units_(units) {}
    // `n` more items done; from any thread of the loop.
    void Done(int64_t n = 1) const {
        if (!flag_ || units_ <= 0) return;
        const int64_t done = std::min(done_.fetch_add(n, std::memory_order_relaxed) + n, units_);
        const int permille = int((from_ + (to_ - from_) * double(done) / double(units_)) * 1000);
        if (permille > shown_.load(std::memory_order_relaxed)) Show(permille);
    }

private:
    // Sets the flag's progress unless a later item got there first (threads
    // finish their items in any order; the share shown never goes back).
    void Show(int permille) const;

    const CancelFlag* flag_;
    double from_, to_;
    int64_t units_;
    mutable std::atomic<int64_t> done_{0};
    mutable std::atomic<int> shown_{-1};
    mutable std::mutex showing_;
};

class FilterCancelCheck {
public:
    // Polls the job's flag (none: never cancelled).
    explicit FilterCancelCheck(const FilterJob& job);
    // True once the render was cancelled.
    bool operator()() const {
        if (hook_) (*hook_)();
        return ::Cancelled(flag_);
    }

private:
    const CancelFlag* flag_;
    const std::function<void()>* hook_;
};


// Tests: a function every poll runs first, from whichever thread polls (so
// it must be thread-safe); empty for none. Set it only while no render runs.
void SetFilterPollHook(std::function<void()> hook);
