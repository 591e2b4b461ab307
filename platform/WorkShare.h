#pragma once
// A sequence of steps that must run in order on the calling thread (a
// frame's draws, some of them by a painter that only that thread may use),
// with jobs the later steps need made ahead of them by the other threads of
// one team: the team is started once for the whole sequence, the helpers
// make the jobs in their order whenever the sequence has nothing for them,
// and join in any step that shares out its items. A step that needs a job
// waits for it, making jobs itself meanwhile.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class WorkShare {
public:
    WorkShare() = default;
    WorkShare(const WorkShare&) = delete;
    WorkShare& operator=(const WorkShare&) = delete;

    // Jobs 0 .. count - 1, made by job(i) on any thread of the team, in
    // order of i as they are claimed. Set before Run.
    void SetJobs(int count, std::function<void(int)> job);
    // Runs steps on the calling thread, the other threads (as many as
    // WorkThreads() allows, none inside a parallel region) helping;
    // every job is made by the time it returns. What steps throws is thrown
    // again once the team has stopped.
    void Run(const std::function<void()>& steps);
    // On the calling thread within steps (or outside Run, where it makes
    // the jobs up to k itself): returns once job k is made.
    void Await(int k);
    // On the calling thread: fn(i, thread) for every i in [0, count), items
    // taken by whichever thread of the team is free; returns when all are
    // done. thread is 0 for the caller and 1 .. Threads() - 1 for helpers
    // (for per-thread scratch).
    void Share(int count, const std::function<void(int, int)>& fn);
    // The threads of the team while Run runs, else 1.
    int Threads() const { return threads_; }

private:
    void Help(int thread);
    bool TryJob();
    void DoShared(int thread);

    std::function<void(int)> job_;
    int jobCount_ = 0;
    std::unique_ptr<std::atomic<int>[]> made_;
    std::atomic<int> nextJob_{0};

    const std::function<void(int, int)>* fn_ = nullptr;
    int count_ = 0;
    std::atomic<int> next_{0}, doneItems_{0}, busy_{0};
    std::atomic<bool> shareActive_{false}, stop_{false};
    int threads_ = 1;
};

// Makes the calling thread's team of pixel-loop threads now. The runtime makes
// a thread's team on its first parallel loop (and again after a smaller team
// ran in between), and making a thread maps its stack, which waits behind any
// other thread mapping or unmapping memory: the interface thread makes its
// team once, at start, never in a frame while the jobs' camera-size buffers
// come and go. Loops on this thread keep the full team.
void StartParallelTeamOnThisThread();
