#pragma once
// The thread a paint session draws its strokes on. Tasks run one after the
// other in the order they were handed over, so dabs land as the hand drew
// them; Wait returns once every task handed over has run. The thread is
// started with the first task and joined by the destructor.
//
// It stands beside the background-work scheduler rather than in it: a stroke
// must never queue behind a long export or a filter render, and its tasks
// are not superseded, only completed.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class StrokeWorker {
public:
    using Task = std::function<void()>;

    StrokeWorker() = default;
    ~StrokeWorker();
    StrokeWorker(const StrokeWorker&) = delete;
    StrokeWorker& operator=(const StrokeWorker&) = delete;

    void Run(Task task);
    // Blocks until every task handed over has run.
    void Wait();
    // True while a task is queued or running.
    bool Busy() const;

private:
    void Loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<Task> queue_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
