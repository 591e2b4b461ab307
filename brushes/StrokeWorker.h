#pragma once
// The thread a paint session draws its strokes on. Tasks run one after the
// other in the order they were handed over, so dabs land as the hand drew
// them; Wait returns once every task handed over has run. The thread is
// started with the first task. The destructor waits for the tasks handed
// over (they draw into the session's memory) but not for the thread's own
// end: a thread that ends gives back its stack and its pixel loops' team,
// which waits behind every other thread doing the same, and a session ends
// on the interface thread (a workspace switch, a view closed).
//
// It stands beside the background-work scheduler rather than in it: a stroke
// must never queue behind a long export or a filter render, and its tasks
// are not superseded, only completed.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class StrokeWorker {
public:
    using Task = std::function<void()>;

    StrokeWorker();
    ~StrokeWorker();
    StrokeWorker(const StrokeWorker&) = delete;
    StrokeWorker& operator=(const StrokeWorker&) = delete;

    void Run(Task task);
    // Blocks until every task handed over has run.
    void Wait();
    // True while a task is queued or running.
    bool Busy() const;
    // How many tasks are queued or running.
    size_t Pending() const;

private:
    // Shared with the thread, which may outlive the worker by its own end.
    struct State {
        std::mutex mutex;
        std::condition_variable wake, idle;
        std::deque<Task> queue;
        bool running = false;
        bool stopping = false;
    };
    static void Loop(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};
