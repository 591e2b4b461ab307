/*
 * Runs queued tasks one at a time, in the order they were queued, on a single thread that the
 * first Run starts. All of the state sits in a shared State under one mutex. Loop signals idle
 * when the queue runs dry, and both Wait and the destructor block on that signal.
 */
#include "brushes/StrokeWorker.h"

StrokeWorker::StrokeWorker() : state_(std::make_shared<State>()) {}

StrokeWorker::~StrokeWorker() {
    // Waiting first lets every queued task finish before stopping is set. The detached thread then
    // leaves at its next wake.
    Wait();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (thread_.joinable()) thread_.detach();
}

void StrokeWorker::Run(Task task) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->queue.push_back(std::move(task));
        // std::thread copies the shared_ptr into the thread, so State outlives this object after
        // the detach.
        if (!thread_.joinable()) thread_ = std::thread(Loop, state_);
    }
    state_->wake.notify_one();
}

void StrokeWorker::Wait() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->queue.empty() && !state_->running; });
}

bool StrokeWorker::Busy() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->queue.empty() || state_->running;
}

size_t StrokeWorker::Pending() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A running task counts as one: two queued and one running gives 3.
    return state_->queue.size() + (state_->running ? 1 : 0);
}

void StrokeWorker::Loop(const std::shared_ptr<State>& state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        // What is queued runs to the end even when stopping: a stroke's
        // pixels are never left half drawn.
        state->wake.wait(lock, [&state] { return state->stopping || !state->queue.empty(); });
        // This is reached with an empty queue only when stopping is set, which ends the thread.
        if (state->queue.empty()) return;
        Task task = std::move(state->queue.front());
        state->queue.pop_front();
        state->running = true;
        // Unlocking lets Run, Busy and Pending proceed while a task draws.
        lock.unlock();
        task();
        // The task's captures go before the worker can be told it is idle.
        task = nullptr;
        lock.lock();
        state->running = false;
        if (state->queue.empty()) state->idle.notify_all();
    }
}
