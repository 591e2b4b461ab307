#pragma once
// Stopping a filter render that nobody wants any more. A background render
// opens a FilterCancelScope with its job's cancel flag on the thread that
// runs the filters; every slow filter takes a FilterCancelCheck on that
// thread before its parallel loops (the scope is per thread, so the loops'
// worker threads read the flag through the check they were handed) and
// polls it at least once a row, and more often where a row is long work.
// A cancelled filter skips what is left of its work; the stack then gives
// no picture back (ApplyEffectStack), so a part-made one is never kept.
//
// The same scope carries the render's progress to the job's flag, where the
// status bar reads it: a FilterProgressSpan narrows the share of the job the
// calling thread's filter work fills (an object of those a job draws, a
// filter of a stack, a pass of a filter), and a slow loop counts the rows it
// finishes into that share through a FilterRowProgress.
#include "platform/CancelFlag.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class FilterCancelScope {
public:
    explicit FilterCancelScope(const CancelFlag* flag);
    ~FilterCancelScope();
    FilterCancelScope(const FilterCancelScope&) = delete;
    FilterCancelScope& operator=(const FilterCancelScope&) = delete;

private:
    const CancelFlag* saved_;
    double savedFrom_, savedTo_;
};

class FilterProgressSpan {
public:
    // [from, to] of the calling thread's current share (0 to 1), until the
    // span ends.
    FilterProgressSpan(double from, double to);
    ~FilterProgressSpan();
    FilterProgressSpan(const FilterProgressSpan&) = delete;
    FilterProgressSpan& operator=(const FilterProgressSpan&) = delete;

private:
    double savedFrom_, savedTo_;
};

class FilterRowProgress {
public:
    // A loop of `units` like items (rows, strips, tiles) filling the share of
    // the calling thread's scope; nothing is reported outside a scope.
    explicit FilterRowProgress(int64_t units);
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
    // Reads the scope of the calling thread (none: never cancelled).
    FilterCancelCheck();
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
