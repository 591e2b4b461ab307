#pragma once
// The one way work is told to stop: a job's, a stroke's or a fill's loops
// poll it every few milliseconds. Copies share one flag. Kernels take it by
// pointer, null meaning "never cancelled".
#include <atomic>
#include <memory>

class CancelFlag {
public:
    CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    bool Cancelled() const { return flag_->load(std::memory_order_relaxed); }
    void Cancel() const { flag_->store(true, std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// True when flag is given and raised.
inline bool Cancelled(const CancelFlag* flag) { return flag && flag->Cancelled(); }
