#pragma once
// Waits of tests for work on other threads. The bound is there for a fault
// (work that never ends or never lands), not for the machine's speed: a
// loaded machine only makes the wait longer, never fails it.
#include <chrono>
#include <thread>
#include <utility>

inline constexpr std::chrono::seconds kFaultBound{120};

// Runs between() (pumping a queue, say) until done() holds, a millisecond
// apart; false when the bound passed first.
template <class Done, class Between>
bool WaitUntil(Done&& done, Between&& between) {
    const auto deadline = std::chrono::steady_clock::now() + kFaultBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        between();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
template <class Done>
bool WaitUntil(Done&& done) {
    return WaitUntil(std::forward<Done>(done), [] {});
}
