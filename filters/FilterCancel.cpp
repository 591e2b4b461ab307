#include "filters/FilterCancel.h"

namespace {
std::function<void()> gPollHook;
std::atomic<const std::function<void()>*> gPollHookSet{nullptr};
}  // namespace

void FilterRowProgress::Show(int permille) const {
    const std::lock_guard<std::mutex> lock(showing_);
    if (permille <= shown_.load(std::memory_order_relaxed)) return;
    shown_.store(permille, std::memory_order_relaxed);
    // A filter's later loop without a share of its own starts again from
    // the bottom of the filter's share: what was shown stays until it is
    // passed (the loops that write the flag run one after another).
    if (permille > int(flag_->Progress() * 1000 + 0.5)) flag_->SetProgress(permille / 1000.0);
}

FilterCancelCheck::FilterCancelCheck(const FilterJob& job)
    : flag_(job.Flag()), hook_(gPollHookSet.load(std::memory_order_acquire)) {}

void SetFilterPollHook(std::function<void()> hook) {
    gPollHookSet.store(nullptr, std::memory_order_release);
    gPollHook = std::move(hook);
    if (gPollHook) gPollHookSet.store(&gPollHook, std::memory_order_release);
}
