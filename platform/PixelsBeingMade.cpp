#include "platform/PixelsBeingMade.h"

#include <utility>

void PixelsBeingMade::SetWork(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = std::move(work);
    made_.store(!work_, std::memory_order_release);
}

void PixelsBeingMade::Complete() {
    if (made_.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_) {
        done_.wait(lock, [&] { return made_.load(std::memory_order_relaxed); });
        return;
    }
    if (made_.load(std::memory_order_relaxed)) return;
    running_ = true;
    std::function<void()> work = std::move(work_);
    work_ = nullptr;
    lock.unlock();
    // What the work holds (the buffers it reads) goes with it, here.
    // A work that ran out of memory leaves its pictures as they are rather
    // than every reader waiting for ever.
    try {
        work();
    } catch (...) {
    }
    work = nullptr;
    lock.lock();
    running_ = false;
    made_.store(true, std::memory_order_release);
    done_.notify_all();
}
