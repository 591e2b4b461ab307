#include "filters/FilterCancel.h"

namespace {
thread_local const CancelFlag* tCancelFlag = nullptr;
std::function<void()> gPollHook;
std::atomic<const std::function<void()>*> gPollHookSet{nullptr};
}  // namespace

FilterCancelScope::FilterCancelScope(const CancelFlag* flag) : saved_(tCancelFlag) { tCancelFlag = flag; }

FilterCancelScope::~FilterCancelScope() { tCancelFlag = saved_; }

FilterCancelCheck::FilterCancelCheck()
    : flag_(tCancelFlag), hook_(gPollHookSet.load(std::memory_order_acquire)) {}

void SetFilterPollHook(std::function<void()> hook) {
    gPollHookSet.store(nullptr, std::memory_order_release);
    gPollHook = std::move(hook);
    if (gPollHook) gPollHookSet.store(&gPollHook, std::memory_order_release);
}
