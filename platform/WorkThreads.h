#pragma once
// The threads of the work module's lanes (JobKinds.h): every thread the
// program makes is started here, for a kind of work, on the lane its row
// names. Beside the scheduler's workers (BackgroundWork), which run the
// kinds submitted to it, there are, for the kinds whose row says they run on
// a thread of their own:
// - SerialLane: one thread running tasks in the order handed over (the
//   stroke lane; the reclaim lane);
// - FreeOffThread: the one verb that lets go of a large block off the
//   calling thread;
// - StartWorkThread: a thread of its own whose owner keeps it (a decode's
//   checksum reader, the stall watcher, the dab crew's helpers, a
//   SerialLane's thread).
#include "platform/JobKinds.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

// A started thread of a lane, joined or detached by its owner as a
// standard thread is (ending the handle of a thread still joinable ends the
// program).
class WorkThread {
public:
    WorkThread() = default;
    WorkThread(WorkThread&&) noexcept = default;
    WorkThread& operator=(WorkThread&&) noexcept = default;
    bool Joinable() const { return thread_.joinable(); }
    void Join() { thread_.join(); }
    // The thread goes on alone and ends by itself.
    void Detach() { thread_.detach(); }

private:
    friend WorkThread StartWorkThread(JobKind kind, std::function<void()> body);
    // The scheduler starts the workers of the lanes whose kinds are submitted.
    friend class BackgroundWork;
    static WorkThread Start(std::function<void()> body);
    std::thread thread_;
};

// Starts body on a new thread for kind, on the lane its row names. Throws
// std::system_error when the system has no thread to give, as a standard
// thread does, and when kind is one that is submitted to the scheduler
// instead (CheckKindRunsOn).
WorkThread StartWorkThread(JobKind kind, std::function<void()> body);

// Where a kind is run is checked against its row: on a thread of its own
// (ownThread true: StartWorkThread, a SerialLane) or handed to the
// scheduler (false: BackgroundWork::Submit). The wrong one is a programming
// error: it is logged, and std::system_error (std::errc::invalid_argument)
// thrown with nothing started, the error a caller meets already when no
// thread can be had.
void CheckKindRunsOn(JobKind kind, bool ownThread);

// Tasks run one after the other on the lane's thread in the order they were
// handed over; Wait returns once every task handed over has run. The thread
// is started with the first task. The destructor waits for the tasks handed
// over (they may write into the owner's memory) but not for the thread's own
// end: a thread that ends gives back its stack and its pixel loops' team,
// which waits behind every other thread doing the same, and an owner may end
// on the interface thread (a workspace switch, a view closed). Its tasks are
// never superseded, only completed.
class SerialLane {
public:
    using Task = std::function<void()>;

    // Its thread is started for kind, one whose row says it runs on a
    // thread of its own: the first Run of another throws as StartWorkThread.
    explicit SerialLane(JobKind kind);
    ~SerialLane();
    SerialLane(const SerialLane&) = delete;
    SerialLane& operator=(const SerialLane&) = delete;

    void Run(Task task);
    // Blocks until every task handed over has run.
    void Wait();
    // True while a task is queued or running.
    bool Busy() const;
    // How many tasks are queued or running.
    size_t Pending() const;

private:
    // Shared with the thread, which may outlive the lane by its own end.
    struct State {
        std::mutex mutex;
        std::condition_variable wake, idle;
        std::deque<Task> queue;
        bool running = false;
        bool stopping = false;
    };
    static void Loop(const std::shared_ptr<State>& state);

    JobKind kind_;
    std::shared_ptr<State> state_;
    WorkThread thread_;
};

// The reclaim lane: memory handed back to the system in the order it was let
// go of, by one thread that lives as long as the process.
SerialLane& ReclaimLane();

// Lets go of `doomed` (a picture, an undo history, a fill's buffers) on the
// reclaim lane, so that whoever drops gigabytes goes on at once instead of
// waiting for the pages to be unmapped. With `trim`, the heap's free pages
// go back to the system afterwards (many small blocks are returned only when
// asked). When no thread can be had it is let go of here.
void FreeOffThreadTask(std::function<void()> drop, bool trim);
template <class T>
void FreeOffThread(T doomed, bool trim = false) {
    auto held = std::make_shared<T>(std::move(doomed));
    FreeOffThreadTask([held = std::move(held)]() mutable { held.reset(); }, trim);
}
