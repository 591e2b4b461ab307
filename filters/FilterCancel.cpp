#include "filters/FilterCancel.h"

namespace {
thread_local const CancelFlag* tCancelFlag = nullptr;
// The share of the scope's job the calling thread's filter work fills.
thread_local double tFrom = 0, tTo = 1;
std::function<void()> gPollHook;
std::atomic<const std::function<void()>*> gPollHookSet{nullptr};
}  // namespace

FilterCancelScope::FilterCancelScope(const CancelFlag* flag) : saved_(tCancelFlag), savedFrom_(tFrom), savedTo_(tTo) {
    tCancelFlag = flag;
    tFrom = 0;
    tTo = 1;
}

FilterCancelScope::~FilterCancelScope() {
    tCancelFlag = saved_;
    tFrom = savedFrom_;
    tTo = savedTo_;
}

FilterProgressSpan::FilterProgressSpan(double from, double to) : savedFrom_(tFrom), savedTo_(tTo) {
    const double width = tTo - tFrom;
    tFrom = savedFrom_ + width * from;
    tTo = savedFrom_ + width * to;
}

FilterProgressSpan::~FilterProgressSpan() {
    tFrom = savedFrom_;
    tTo = savedTo_;
}

FilterRowProgress::FilterRowProgress(int64_t units) : flag_(tCancelFlag), from_(tFrom), to_(tTo), units_(units) {}

void FilterRowProgress::Show(int permille) const {
    const std::lock_guard<std::mutex> lock(showing_);
    if (permille <= shown_.load(std::memory_order_relaxed)) return;
    shown_.store(permille, std::memory_order_relaxed);
    // A filter's later loop without a share of its own starts again from
    // the bottom of the filter's share: what was shown stays until it is
    // passed (the loops that write the flag run one after another).
    if (permille > int(flag_->Progress() * 1000 + 0.5)) flag_->SetProgress(permille / 1000.0);
}

FilterCancelCheck::FilterCancelCheck()
    : flag_(tCancelFlag), hook_(gPollHookSet.load(std::memory_order_acquire)) {}

void SetFilterPollHook(std::function<void()> hook) {
    gPollHookSet.store(nullptr, std::memory_order_release);
    gPollHook = std::move(hook);
    if (gPollHook) gPollHookSet.store(&gPollHook, std::memory_order_release);
}
