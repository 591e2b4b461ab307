#include "platform/BackgroundWork.h"

#include <algorithm>
#include <chrono>

#ifdef __linux__
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
// Two workers: one long job (an export, a large render) never holds up the
// short ones (thumbnails) behind it, and each job shares its own loops out
// over the cores.
constexpr int kWorkers = 2;

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

BackgroundWork& BackgroundWork::Get() {
    static BackgroundWork work;
    return work;
}

BackgroundWork::BackgroundWork() = default;

BackgroundWork::~BackgroundWork() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (const JobPtr& j : jobs_) j->cancel.Cancel();
    }
    queueCv_.notify_all();
    for (WorkThread& t : workers_)
        if (t.Joinable()) t.Join();
}

void BackgroundWork::SetPoster(Poster post, Poster afterRepaints) {
    std::unique_lock<std::mutex> lock(mutex_);
    poster_ = std::move(post);
    afterRepaints_ = poster_ ? std::move(afterRepaints) : nullptr;
    postedCv_.wait(lock, [this] { return posting_ == 0; });
}

bool BackgroundWork::RunsInline() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !poster_;
}

bool BackgroundWork::Post(std::function<void()> fn, bool afterRepaints) {
    Poster post;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        post = afterRepaints && afterRepaints_ ? afterRepaints_ : poster_;
        if (post) ++posting_;
    }
    if (!post) return false;
    post(std::move(fn));
    PostDone();
    return true;
}

void BackgroundWork::PostDone() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --posting_;
    }
    postedCv_.notify_all();
}

void BackgroundWork::SetActivityListener(std::function<void()> listener) { activity_ = std::move(listener); }

void BackgroundWork::NotifyActivity() {
    if (activity_) activity_();
}

BackgroundWork::JobPtr BackgroundWork::FindLocked(const JobKey& key) const {
    for (const JobPtr& j : jobs_)
        if (j->key == key && !j->cancel.Cancelled()) return j;
    return nullptr;
}

uint64_t BackgroundWork::Submit(const JobKey& key, Task task, Finish finish, const std::string& label,
                                JobCurrency currency) {
    CheckKindRunsOn(key.kind, /*ownThread=*/false);
    auto job = std::make_shared<Job>();
    job->key = key;
    job->lane = KindRow(key.kind).lane;
    job->label = label;
    job->task = std::move(task);
    job->finish = std::move(finish);
    job->currency = std::move(currency);
    job->submitted = Now();
    bool runInline;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        runInline = !poster_;
        if (!runInline &&
            std::find(lanesStarted_.begin(), lanesStarted_.end(), job->lane) == lanesStarted_.end()) {
            // Started before the job is taken: a lane without a thread never
            // holds a job that would not run.
            const int count = job->lane == WorkLane::Shared ? kWorkers : 1;
            for (int i = 0; i < count; ++i)
                workers_.push_back(WorkThread::Start([this, lane = job->lane] { WorkerLoop(lane); }));
            lanesStarted_.push_back(job->lane);
        }
        job->id = nextId_++;
        // The older job of the same key computes a result nobody will take.
        for (const JobPtr& j : jobs_)
            if (j->key == key) j->cancel.Cancel();
        if (!runInline) {
            jobs_.push_back(job);
            queue_.push_back(job);
        }
    }
    if (runInline) {
        job->task(job->cancel);
        job->state = Job::Done;
        RunFinish(*job);
        return job->id;
    }
    // Every worker wakes: only those of the job's lane take it.
    queueCv_.notify_all();
    NotifyActivity();
    return job->id;
}

BackgroundWork::JobPtr BackgroundWork::TakeQueuedLocked(WorkLane lane) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if ((*it)->lane == lane) {
            JobPtr job = *it;
            queue_.erase(it);
            return job;
        }
    return nullptr;
}

void BackgroundWork::WorkerLoop(WorkLane lane) {
#ifdef __linux__
    // Batch work at the priority the editor was started with. A program can
    // lower its threads' priority but not raise any back, so the interface
    // thread cannot be put above the normal one, and workers put below it
    // (nice 15) would be below every other program too, starved beside a
    // build. Workers must keep their fair share of a busy machine without
    // taking the interface thread's: as batch work they get their fair
    // share of the cores, but a worker waking never preempts a running
    // thread (the interface thread's included), while the interface thread
    // waking may preempt a worker. The team a job shares its loops with is
    // started from this thread and runs the same way. Refused, the worker
    // runs as normal work. The other lanes' work is what the user waits
    // for, behind a window that shows it: it runs as normal work.
    if (lane == WorkLane::Shared) {
        sched_param none{};
        sched_setscheduler(pid_t(syscall(SYS_gettid)), SCHED_BATCH, &none);
    }
#endif
    for (;;) {
        JobPtr job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queueCv_.wait(lock, [this, lane, &job] { return stopping_ || (job = TakeQueuedLocked(lane)) != nullptr; });
            if (stopping_) return;
            job->state = Job::Running;
        }
        // A job cancelled while it waited still runs: its task returns at its
        // first check, and its finish is told.
        job->task(job->cancel);
        Poster post;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->state = Job::Done;
            post = poster_;
            if (post) ++posting_;
        }
        doneCv_.notify_all();
        const uint64_t id = job->id;
        if (post) {
            post([this, id] { Deliver(id); });
            PostDone();
        }
    }
}

void BackgroundWork::Complete(const JobPtr& job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find(jobs_.begin(), jobs_.end(), job);
        if (it == jobs_.end()) return;  // finished already (a Wait ran it)
        jobs_.erase(it);
    }
    RunFinish(*job);
    NotifyActivity();
}

void BackgroundWork::Deliver(uint64_t id) {
    JobPtr job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const JobPtr& j : jobs_)
            if (j->id == id) job = j;
    }
    if (job) Complete(job);
}

void BackgroundWork::RunFinish(Job& job) {
    if (!job.finish) return;
    // The one place that decides whether a result is still current.
    JobOutcome outcome = JobOutcome::Current;
    if (!job.currency.Holds()) outcome = JobOutcome::Stale;
    else if (job.cancel.Cancelled()) outcome = JobOutcome::Cancelled;
    job.finish(outcome);
}

void BackgroundWork::WaitMatching(const std::function<bool(const JobKey&)>& match) {
    // Jobs finish in the order they were submitted, so a writer waiting for
    // several sees them land as the user made them.
    for (;;) {
        JobPtr job;
        bool runHere = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (const JobPtr& j : jobs_)
                if (match(j->key)) {
                    job = j;
                    break;
                }
            if (!job) return;
            if (job->state == Job::Queued) {
                // Not started: running it here is quicker than waiting for a worker.
                queue_.erase(std::remove(queue_.begin(), queue_.end(), job), queue_.end());
                job->state = Job::Running;
                runHere = true;
            } else {
                doneCv_.wait(lock, [&] { return job->state == Job::Done; });
            }
        }
        if (runHere) {
            job->task(job->cancel);
            std::lock_guard<std::mutex> lock(mutex_);
            job->state = Job::Done;
        }
        Complete(job);
    }
}

void BackgroundWork::Wait(const JobKey& key) {
    WaitMatching([&key](const JobKey& k) { return k == key; });
}

void BackgroundWork::WaitKind(JobKind kind) {
    WaitMatching([kind](const JobKey& k) { return k.kind == kind; });
}

void BackgroundWork::WaitAll() {
    WaitMatching([](const JobKey&) { return true; });
}

void BackgroundWork::WaitWhere(JobKindColumn column) {
    WaitMatching([column](const JobKey& k) { return KindRow(k.kind).*column; });
}

bool BackgroundWork::WaitFor(const JobKey& key, double seconds) {
    JobPtr job;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (const JobPtr& j : jobs_)
            if (j->key == key) job = j;
        if (!job) return true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(seconds, 0.0));
        if (!doneCv_.wait_until(lock, until, [&] { return job->state == Job::Done; })) return false;
    }
    Complete(job);
    return true;
}

void BackgroundWork::CancelMatching(const std::function<bool(const JobKey&)>& match) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const JobPtr& j : jobs_)
        if (match(j->key)) j->cancel.Cancel();
}

void BackgroundWork::Cancel(const JobKey& key) {
    CancelMatching([&key](const JobKey& k) { return k == key; });
}

void BackgroundWork::CancelKind(JobKind kind) {
    CancelMatching([kind](const JobKey& k) { return k.kind == kind; });
}

void BackgroundWork::CancelAll() {
    CancelMatching([](const JobKey&) { return true; });
}

void BackgroundWork::CancelWhere(JobKindColumn column) {
    CancelMatching([column](const JobKey& k) { return KindRow(k.kind).*column; });
}

void BackgroundWork::EndBeforeExit() {
    WaitWhere(&JobKindRow::endsBeforeExit);
    CancelAll();
}

void BackgroundWork::DropClipboardWork() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto clipboard = [](const JobPtr& j) { return j->key.kind == JobKind::Clipboard; };
    for (const JobPtr& j : jobs_)
        if (clipboard(j)) j->cancel.Cancel();
    // Nobody waits for it now, not even the document closing after this.
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), clipboard), queue_.end());
    jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), clipboard), jobs_.end());
}

void BackgroundWork::EndDocumentJobs() {
    CancelWhere(&JobKindRow::endsWithDocument);
    WaitWhere(&JobKindRow::endsWithDocument);
}

int BackgroundWork::CountMatching(const std::function<bool(const JobKey&)>& match) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(std::count_if(jobs_.begin(), jobs_.end(), [&match](const JobPtr& j) { return match(j->key); }));
}

bool BackgroundWork::Pending(const JobKey& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return FindLocked(key) != nullptr;
}

bool BackgroundWork::PendingKind(JobKind kind) const {
    return CountMatching([kind](const JobKey& k) { return k.kind == kind; }) > 0;
}

bool BackgroundWork::PendingWhere(JobKindColumn column) const { return PendingCountWhere(column) > 0; }

int BackgroundWork::PendingCountWhere(JobKindColumn column) const {
    return CountMatching([column](const JobKey& k) { return KindRow(k.kind).*column; });
}

double BackgroundWork::Progress(const JobKey& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const JobPtr& j : jobs_)
        if (j->key == key) return j->cancel.Progress();
    return -1;
}

int BackgroundWork::PendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(jobs_.size());
}

std::string BackgroundWork::BusyLabel(double* seconds, double* progress) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = Now();
    for (const JobPtr& j : jobs_)
        if (!j->label.empty() && !j->cancel.Cancelled()) {
            if (seconds) *seconds = now - j->submitted;
            if (progress) *progress = j->cancel.Progress();
            return j->label;
        }
    if (seconds) *seconds = 0;
    if (progress) *progress = -1;
    return {};
}
