#include "platform/WorkShare.h"

#include "platform/WorkParallel.h"

#include <immintrin.h>

#include <algorithm>
#include <thread>

namespace {

// Waits a moment: spinning while the wait is short, then giving the core
// away (on a busy machine the thread waited for may have lost its own).
inline void Pause(int& spins) {
    if (++spins < 4096) _mm_pause();
    else std::this_thread::yield();
}

}  // namespace

void WorkShare::SetJobs(int count, std::function<void(int)> job) {
    job_ = std::move(job);
    jobCount_ = std::max(count, 0);
    made_.reset(new std::atomic<int>[size_t(jobCount_)]);
    for (int i = 0; i < jobCount_; ++i) made_[size_t(i)].store(0, std::memory_order_relaxed);
    nextJob_.store(0, std::memory_order_relaxed);
}

bool WorkShare::TryJob() {
    int k = nextJob_.load(std::memory_order_relaxed);
    while (k < jobCount_)
        if (nextJob_.compare_exchange_weak(k, k + 1, std::memory_order_relaxed)) {
            // A job reports its own failure in its result; nothing it throws
            // may leave the team (or the caller waiting for it).
            try {
                job_(k);
            } catch (...) {
            }
            made_[size_t(k)].store(1, std::memory_order_release);
            return true;
        }
    return false;
}

void WorkShare::Await(int k) {
    if (k < 0 || k >= jobCount_) return;
    for (int spins = 0; !made_[size_t(k)].load(std::memory_order_acquire);)
        if (TryJob()) spins = 0;
        else Pause(spins);
}

void WorkShare::DoShared(int thread) {
    for (int i; (i = next_.fetch_add(1)) < count_;) {
        (*fn_)(i, thread);
        doneItems_.fetch_add(1, std::memory_order_release);
    }
}

void WorkShare::Share(int count, const std::function<void(int, int)>& fn) {
    if (count <= 0) return;
    if (threads_ <= 1 || count == 1) {
        for (int i = 0; i < count; ++i) fn(i, 0);
        return;
    }
    fn_ = &fn;
    count_ = count;
    next_.store(0);
    doneItems_.store(0);
    shareActive_.store(true);
    DoShared(0);
    for (int spins = 0; doneItems_.load(std::memory_order_acquire) < count;) Pause(spins);
    // No helper may still be reading this share's items when the next one
    // is set up: one that came in late sees it closed.
    shareActive_.store(false);
    for (int spins = 0; busy_.load() != 0;) Pause(spins);
}

void WorkShare::Help(int thread) {
    for (int spins = 0;;) {
        if (shareActive_.load()) {
            busy_.fetch_add(1);
            if (shareActive_.load()) DoShared(thread);
            busy_.fetch_sub(1);
            spins = 0;
            continue;
        }
        if (TryJob()) {
            spins = 0;
            continue;
        }
        if (stop_.load(std::memory_order_acquire)) return;
        Pause(spins);
    }
}

void WorkShare::Run(const std::function<void()>& steps) {
    const int want = InParallelWork() ? 1 : std::max(WorkThreads(), 1);
    std::exception_ptr failed;
    auto lead = [&] {
        try {
            steps();
            for (int k = 0; k < jobCount_; ++k) Await(k);
        } catch (...) {
            failed = std::current_exception();
        }
    };
    stop_.store(false);
    if (want == 1) {
        threads_ = 1;
        lead();
    } else {
        ParallelRegion(true, [&](const WorkTeam& team) {
            if (team.Index() == 0) {
                threads_ = team.Count();
                lead();
                stop_.store(true, std::memory_order_release);
            } else {
                Help(team.Index());
            }
        }, want);
    }
    threads_ = 1;
    if (failed) {
        // Jobs a failed sequence left are made all the same: their results
        // are owned by the caller, who may still read them.
        for (int k = 0; k < jobCount_; ++k) Await(k);
        std::rethrow_exception(failed);
    }
}

void StartParallelTeamOnThisThread() {
    std::atomic<int> started{0};
    ParallelRegion(true, [&](const WorkTeam&) { started.fetch_add(1, std::memory_order_relaxed); });
}
