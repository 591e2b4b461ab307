#include "platform/WorkThreads.h"

#include "platform/Log.h"

#include <string>

#include <pthread.h>
#include <sched.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void CheckKindRunsOn(JobKind kind, bool ownThread) {
    const JobKindRow& row = KindRow(kind);
    if (row.ownThread == ownThread) return;
    const std::string what = std::string("The work \"") + row.name + "\" " +
                             (row.ownThread ? "runs on a thread of its own and cannot be submitted"
                                            : "is submitted to the scheduler and cannot have a thread of its own");
    LogError(what);
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), what);
}

WorkThread WorkThread::Start(std::function<void()> body) {
    WorkThread t;
    t.thread_ = std::thread(std::move(body));
    return t;
}

WorkThread StartWorkThread(JobKind kind, std::function<void()> body) {
    CheckKindRunsOn(kind, /*ownThread=*/true);
    return WorkThread::Start(std::move(body));
}

SerialLane::SerialLane(JobKind kind) : kind_(kind), state_(std::make_shared<State>()) {}

SerialLane::~SerialLane() {
    Wait();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (thread_.Joinable()) thread_.Detach();
}

void SerialLane::Run(Task task) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Started before the task is queued: a lane without a thread never
        // holds a task that would not run.
        if (!thread_.Joinable()) thread_ = StartWorkThread(kind_, [state = state_] { Loop(state); });
        state_->queue.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

void SerialLane::Wait() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->queue.empty() && !state_->running; });
}

bool SerialLane::Busy() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->queue.empty() || state_->running;
}

size_t SerialLane::Pending() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->queue.size() + (state_->running ? 1 : 0);
}

void SerialLane::Loop(const std::shared_ptr<State>& state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        // What is queued runs to the end even when stopping: a stroke's
        // pixels are never left half drawn.
        state->wake.wait(lock, [&state] { return state->stopping || !state->queue.empty(); });
        if (state->queue.empty()) return;
        Task task = std::move(state->queue.front());
        state->queue.pop_front();
        state->running = true;
        lock.unlock();
        task();
        // The task's captures go before the lane can be told it is idle.
        task = nullptr;
        lock.lock();
        state->running = false;
        if (state->queue.empty()) state->idle.notify_all();
    }
}

SerialLane& ReclaimLane() {
    // Never destroyed: blocks still queued when the process ends go with it,
    // and no static destructor races the thread.
    static SerialLane* lane = [] {
        auto* made = new SerialLane(JobKind::Reclaim);
        // Its first task: the lane's thread never takes the processor from
        // the thread that woke it. As a normal thread the kernel at times
        // ran it on the waking thread's own core at once, and the command
        // that let go of the memory (an undo on the interface thread) waited
        // a millisecond, still runnable, for its unmapping. It still gets
        // its fair share of the processor, a moment later.
        made->Run([] {
            sched_param none{};
            pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
        });
        return made;
    }();
    return *lane;
}

void FreeOffThreadTask(std::function<void()> drop, bool trim) {
    try {
        ReclaimLane().Run([drop = std::move(drop), trim]() mutable {
            drop();
            drop = nullptr;
#ifdef __GLIBC__
            if (trim) malloc_trim(0);
#else
            (void)trim;
#endif
        });
    } catch (const std::system_error&) {
        // No thread to be had: the task, and what it held, went here.
    }
}
