#pragma once
// The one way work is told to stop: a job's, a stroke's or a fill's loops
// poll it every few milliseconds. Copies share one flag. Kernels take it by
// pointer, null meaning "never cancelled". The same shared state carries the
// share of the work done as the loops report it (shown beside the job's
// label in the status bar).
#include <atomic>
#include <memory>

class CancelFlag {
public:
    CancelFlag() : state_(std::make_shared<State>()) {}
    bool Cancelled() const { return state_->cancelled.load(std::memory_order_relaxed); }
    void Cancel() const { state_->cancelled.store(true, std::memory_order_relaxed); }
    // fraction of the work done, 0 to 1; unknown (negative) until set.
    void SetProgress(double fraction) const {
        const int permille = fraction < 0 ? 0 : fraction > 1 ? 1000 : int(fraction * 1000 + 0.5);
        state_->permille.store(permille, std::memory_order_relaxed);
    }
    double Progress() const {
        const int permille = state_->permille.load(std::memory_order_relaxed);
        return permille < 0 ? -1.0 : permille / 1000.0;
    }

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::atomic<int> permille{-1};
    };
    std::shared_ptr<State> state_;
};

// True when flag is given and raised.
inline bool Cancelled(const CancelFlag* flag) { return flag && flag->Cancelled(); }
