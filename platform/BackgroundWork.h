#pragma once
// Heavy work off the interface thread: the jobs of the work module
// (JobKinds.h, WorkThreads.h). A job runs on its kind's lane: the shared
// lane's workers, or the one worker of another lane (the smart fill's), so a
// long job there never holds the shared jobs up. A job reads only what it was handed (shared
// bitmaps that nobody writes in place, copies of records) and writes only its
// own result; its finish runs back on the interface thread. Jobs are of a
// declared kind and keyed by what they compute (JobKey): a newer job of an
// equal key raises the older one's cancel flag, which its loops check every
// few milliseconds. Writers that must not depend on timing call Wait, which
// runs a queued job on the spot or waits for a running one, then finishes it.
//
// Whether a result is still current is decided here, once, for every job:
// a job submitted with a JobCurrency (the change counter its snapshot was
// taken at and a way to read the counter now, or a condition) finishes as
// Stale when the counter has moved on or the condition no longer holds by
// the time it lands, whether or not it was also
// cancelled; else as Cancelled when it was superseded or cancelled; else as
// Current. A finish takes its result only when Current.
//
// Without a poster (tests, the command-line tool) every job runs at once on
// the caller's thread, so results stay deterministic.
#include "platform/CancelFlag.h"
#include "platform/JobKinds.h"
#include "platform/WorkThreads.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

enum class JobOutcome { Current, Stale, Cancelled };

// Whether a job's result is still current, asked on the interface thread
// when the job lands. Mostly the change counter the job's snapshot was taken
// at, against the counter then.
class JobCurrency {
public:
    JobCurrency() = default;
    // Current while `now` still reads madeFor.
    JobCurrency(uint64_t madeFor, std::function<uint64_t()> now) {
        if (now) holds_ = [madeFor, now = std::move(now)] { return now() == madeFor; };
    }
    // For a result whose currency is no one counter (the revisions of
    // several objects, the picture a window still shows at its size): the
    // result is current while `holds` says so.
    static JobCurrency While(std::function<bool()> holds) {
        JobCurrency c;
        c.holds_ = std::move(holds);
        return c;
    }
    // True when no currency was given, or it still holds.
    bool Holds() const { return !holds_ || holds_(); }

private:
    std::function<bool()> holds_;
};

class BackgroundWork {
public:
    using Task = std::function<void(const CancelFlag&)>;
    // Runs on the interface thread once the task returned; anything but
    // Current means the result must be dropped.
    using Finish = std::function<void(JobOutcome)>;
    // Hands a function to the interface thread (a queued call).
    using Poster = std::function<void(std::function<void()>)>;

    static BackgroundWork& Get();

    BackgroundWork();
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Installed by the window-system half; null returns to inline running.
    // Returns once no other thread is still in a call of the poster it
    // replaces, so what that one posted to may go. afterRepaints, when
    // given, hands a function over behind the repaints the interface has
    // already been asked for.
    void SetPoster(Poster post, Poster afterRepaints = nullptr);
    // True when jobs run at once on the caller's thread (no poster).
    bool RunsInline() const;
    // Hands fn to the interface thread through the poster; false, and fn
    // not run, when none is installed. afterRepaints: fn runs once the
    // repaints already asked for are drawn (where the window system can
    // tell; else as any posted call).
    bool Post(std::function<void()> fn, bool afterRepaints = false);

    // Starts a job on its kind's lane. `label` names it for the status bar
    // ("Exporting…"). With a currency, the job lands Stale once the counter
    // moved on. Returns the job's number (never 0). Throws std::system_error,
    // with nothing submitted, when the lane's thread cannot be started, and
    // when the key's kind runs on a thread of its own (CheckKindRunsOn).
    uint64_t Submit(const JobKey& key, Task task, Finish finish, const std::string& label = {},
                    JobCurrency currency = {});
    // Raises the cancel flag of the job under key, if any; its finish still
    // runs (told Cancelled, or Stale).
    void Cancel(const JobKey& key);
    void CancelKind(JobKind kind);
    void CancelAll();
    // Interface thread: completes the job under key now (runs it here if it
    // had not started, else waits for it) and runs its finish. No-op when none.
    void Wait(const JobKey& key);
    // The same for every job of a kind, or every job at all.
    void WaitKind(JobKind kind);
    void WaitAll();
    // Interface thread: waits at most `seconds` for the job under key to be
    // done and then runs its finish; true when it finished (or there was
    // none), false when it is still queued or running (its finish runs when
    // it lands, as usual).
    bool WaitFor(const JobKey& key, double seconds);
    // A job under key that is not cancelled and not finished yet.
    bool Pending(const JobKey& key) const;
    // Any job of the kind not finished yet (cancelled ones included).
    bool PendingKind(JobKind kind) const;
    // Jobs submitted and not finished yet.
    int PendingCount() const;
    // The share of the job under key done as its task reported it, 0 to 1
    // (cancelled or not); negative when unknown or there is none.
    double Progress(const JobKey& key) const;

    // The questions the program asks of its jobs as a group, answered from
    // the columns of the kinds table.
    void CancelWhere(JobKindColumn column);
    void WaitWhere(JobKindColumn column);
    bool PendingWhere(JobKindColumn column) const;
    int PendingCountWhere(JobKindColumn column) const;
    // Input is held while one of these is pending.
    bool InputHeld() const { return PendingWhere(&JobKindRow::holdsInput); }
    // Completes what a command, key or press must see landed first.
    void CompleteBeforeInput() { WaitWhere(&JobKindRow::completedFirst); }
    // At the end of the program: completes what is written for someone
    // else, then cancels the rest, which computes for nobody now.
    void EndBeforeExit();
    // At the end of the program, when nobody will take what it offered on
    // the clipboard: the work making that is dropped. A queued job never
    // runs, a running one ends on its worker as the program ends around it;
    // nothing waits for either, and their finishes never run.
    void DropClipboardWork();
    // A closing document: its jobs land nowhere now (their finishes are
    // told Cancelled).
    void EndDocumentJobs();
    // A New or an Open replaces the scene: what draws the old one stops.
    void EndSceneJobs() { CancelWhere(&JobKindRow::endsWithScene); }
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
        JobKey key;
        WorkLane lane = WorkLane::Shared;
        std::string label;
        Task task;
        Finish finish;
        JobCurrency currency;
        CancelFlag cancel;
        enum State { Queued, Running, Done } state = Queued;
        double submitted = 0;
    };
    using JobPtr = std::shared_ptr<Job>;

    void WorkerLoop(WorkLane lane);
    // The first queued job of the lane, taken off the queue; null when none.
    JobPtr TakeQueuedLocked(WorkLane lane);
    void Deliver(uint64_t id);
    void PostDone();
    void WaitMatching(const std::function<bool(const JobKey&)>& match);
    void CancelMatching(const std::function<bool(const JobKey&)>& match);
    int CountMatching(const std::function<bool(const JobKey&)>& match) const;
    static void RunFinish(Job& job);
    void Complete(const JobPtr& job);
    void NotifyActivity();
    JobPtr FindLocked(const JobKey& key) const;

    mutable std::mutex mutex_;
    std::condition_variable queueCv_, doneCv_, postedCv_;
    // Calls of the poster in progress on other threads (SetPoster waits for
    // them: what the old poster posts to may go once it returns).
    int posting_ = 0;
    std::deque<JobPtr> queue_;
    std::vector<JobPtr> jobs_;  // every job not finished on the interface thread yet
    std::vector<WorkThread> workers_;
    std::vector<WorkLane> lanesStarted_;
    Poster poster_, afterRepaints_;
    bool stopping_ = false;
    uint64_t nextId_ = 1;
    std::function<void()> activity_;
};
