#pragma once
// Stands for the interface thread's queue in tests of work run off it:
// posted calls run when the test pumps them.
#include "WaitUntil.h"
#include "platform/BackgroundWork.h"

#include <functional>
#include <mutex>
#include <vector>

struct PostBox {
    std::mutex m;
    std::vector<std::function<void()>> calls;
    BackgroundWork::Poster Poster() {
        return [this](std::function<void()> f) {
            std::lock_guard<std::mutex> lock(m);
            calls.push_back(std::move(f));
        };
    }
    void Pump() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock(m);
            now.swap(calls);
        }
        for (auto& f : now) f();
    }
};
