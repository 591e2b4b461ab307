#pragma once
// Stopping a filter render that nobody wants any more. A background render
// opens a FilterCancelScope with its job's cancel flag on the thread that
// runs the filters; every slow filter takes a FilterCancelCheck on that
// thread before its parallel loops (the scope is per thread, so the loops'
// worker threads read the flag through the check they were handed) and
// polls it at least once a row, and more often where a row is long work.
// A cancelled filter skips what is left of its work; the stack then gives
// no picture back (ApplyEffectStack), so a part-made one is never kept.
#include "platform/CancelFlag.h"

#include <functional>

class FilterCancelScope {
public:
    explicit FilterCancelScope(const CancelFlag* flag);
    ~FilterCancelScope();
    FilterCancelScope(const FilterCancelScope&) = delete;
    FilterCancelScope& operator=(const FilterCancelScope&) = delete;

private:
    const CancelFlag* saved_;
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
