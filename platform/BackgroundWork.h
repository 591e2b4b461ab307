#pragma once
// Heavy work off the interface thread. A job reads only what it was handed
// (shared bitmaps that nobody writes in place, copies of records) and writes
// only its own result; its finish runs back on the interface thread, where
// the result is taken only when it is still current. Jobs are keyed by what
// they compute ("thumb:object_3", "export"): a newer job of the same key
// raises the older one's cancel flag, which its loops check every few
// milliseconds. Writers that must not depend on timing call Wait, which
// runs a queued job on the spot or waits for a running one, then finishes it.
//
// Without a poster (tests, the command-line tool) every job runs at once on
// the caller's thread, so results stay deterministic.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A job's cancel flag as its loops see it, and the share of its work done
// as they report it (shown beside its label in the status bar).
class CancelFlag {
public:
    CancelFlag() : state_(std::make_shared<State>()) {}
    bool Cancelled() const { return state_->cancelled.load(std::memory_order_relaxed); }
    void Cancel() const { state_->cancelled.store(true, std::memory_order_relaxed); }
    // The raw flag, for loops that take a std::atomic<bool>*.
    const std::atomic<bool>* Raw() const { return &state_->cancelled; }
    // fraction of the work done, 0 to 1; unknown (negative) until set.
    void SetProgress(double fraction) const {
        const int permille = fraction < 0 ? 0 : fraction > 1 ? 1000 : int(fraction * 1000 + 0.5);
        state_->permille.store(permille, std::memory_order_relaxed);
    }
    double Progress() const {
        const int permille = state_->permille.load(std::memory_order_relaxed);
        return permille < 0 ? -1.0 : permille / 1000.0;
    }

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::atomic<int> permille{-1};
    };
    std::shared_ptr<State> state_;
};

class BackgroundWork {
public:
    using Task = std::function<void(const CancelFlag&)>;
    // Runs on the interface thread once the task returned; `cancelled` is
    // true when the job was superseded or cancelled (its result must then be
    // dropped).
    using Finish = std::function<void(bool cancelled)>;
    // Hands a function to the interface thread (a queued call).
    using Poster = std::function<void(std::function<void()>)>;

    static BackgroundWork& Get();

    BackgroundWork();
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Installed by the window-system half; null returns to inline running.
    // Returns once no other thread is still in a call of the poster it
    // replaces, so what that one posted to may go.
    void SetPoster(Poster post);
    // True when jobs run at once on the caller's thread (no poster).
    bool RunsInline() const;
    // Hands fn to the interface thread through the poster; false, and fn
    // not run, when none is installed.
    bool Post(std::function<void()> fn);

    // Starts a job. `label` names it for the status bar ("Exporting…").
    // Returns the job's number (never 0).
    uint64_t Submit(const std::string& key, Task task, Finish finish, const std::string& label = {});
    // Raises the cancel flag of the job under key, if any; its finish still
    // runs (with cancelled = true).
    void Cancel(const std::string& key);
    // Raises every job's cancel flag whose key starts with prefix ("" for all).
    void CancelPrefix(const std::string& prefix);
    // Interface thread: completes the job under key now (runs it here if it
    // had not started, else waits for it) and runs its finish. No-op when none.
    void Wait(const std::string& key);
    // The same for every job whose key starts with prefix ("" for all).
    void WaitPrefix(const std::string& prefix);
    // Interface thread: waits at most `seconds` for the job under key to be
    // done and then runs its finish; true when it finished (or there was
    // none), false when it is still queued or running (its finish runs when
    // it lands, as usual).
    bool WaitFor(const std::string& key, double seconds);
    bool Pending(const std::string& key) const;
    // The same for any job whose key starts with prefix.
    bool PendingPrefix(const std::string& prefix) const;
    // How many jobs whose key starts with prefix are not finished yet.
    int PendingCountPrefix(const std::string& prefix) const;
    // Jobs submitted and not finished yet.
    int PendingCount() const;
    // The label of the oldest unfinished job with one, and how long it has
    // been asked for (seconds; a job still queued behind others counts: the
    // user waits for it all the same); empty and 0 when none. progress gets
    // the share of it done as its task reported it (negative when unknown).
    std::string BusyLabel(double* seconds = nullptr, double* progress = nullptr) const;
    // Called on the interface thread whenever a job starts or finishes.
    void SetActivityListener(std::function<void()> listener);

private:
    struct Job {
        uint64_t id = 0;
        std::string key, label;
        Task task;
        Finish finish;
        CancelFlag cancel;
        enum State { Queued, Running, Done } state = Queued;
        double submitted = 0;
    };
    using JobPtr = std::shared_ptr<Job>;

    void WorkerLoop();
    void Deliver(uint64_t id);
    void PostDone();
    void WaitMatching(const std::function<bool(const std::string&)>& match);
    void Complete(const JobPtr& job);
    void NotifyActivity();
    JobPtr FindLocked(const std::string& key) const;

    mutable std::mutex mutex_;
    std::condition_variable queueCv_, doneCv_, postedCv_;
    // Calls of the poster in progress on other threads (SetPoster waits for
    // them: what the old poster posts to may go once it returns).
    int posting_ = 0;
    std::deque<JobPtr> queue_;
    std::vector<JobPtr> jobs_;  // every job not finished on the interface thread yet
    std::vector<std::thread> workers_;
    Poster poster_;
    bool stopping_ = false;
    uint64_t nextId_ = 1;
    std::function<void()> activity_;
};
