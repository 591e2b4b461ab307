#pragma once
// Background jobs on workers with their finishes collected and run by the
// benchmark, as the interface thread runs them in the editor; with
// background = false every job runs on the spot.
#include "platform/BackgroundWork.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct BenchWorkers {
    struct Box {
        std::mutex mutex;
        std::vector<std::function<void()>> posted;
    };
    std::shared_ptr<Box> box = std::make_shared<Box>();
    explicit BenchWorkers(bool background = true) {
        if (!background) return;
        BackgroundWork::Get().SetPoster([box = box](std::function<void()> f) {
            std::lock_guard<std::mutex> lock(box->mutex);
            box->posted.push_back(std::move(f));
        });
    }
    void Settle() {
        BackgroundWork::Get().WaitPrefix("");
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard<std::mutex> lock(box->mutex);
            posted.swap(box->posted);
        }
        for (auto& f : posted) f();
    }
    ~BenchWorkers() {
        Settle();
        BackgroundWork::Get().SetPoster(nullptr);
        Settle();
    }
};
