#include "brushes/StrokeQueue.h"

#include "brushes/StrokeWorker.h"
#include "platform/BackgroundWork.h"

#include <algorithm>
#include <chrono>

StrokeQueue::StrokeQueue(Session session) : session_(std::move(session)) {}

StrokeQueue::~StrokeQueue() = default;

void StrokeQueue::Start() {
    threaded_ = forceThreaded_ || !BackgroundWork::Get().RunsInline();
    if (threaded_ && !worker_) worker_ = std::make_unique<StrokeWorker>();
}

bool StrokeQueue::TellLanded(const PaintRect& area) const {
    if (!landedListener_) return false;
    landedListener_(area);
    return true;
}

void StrokeQueue::Run(Task task) {
    if (threaded_ && worker_) worker_->Run(std::move(task));
    else task();
}

void StrokeQueue::RunSettings(Task task) {
    settingsQueued_.fetch_add(1, std::memory_order_relaxed);
    Run([this, task = std::move(task)] {
        task();
        settingsQueued_.fetch_sub(1, std::memory_order_release);
    });
}

size_t StrokeQueue::SettingsQueued() const {
    return size_t(std::max(0, settingsQueued_.load(std::memory_order_acquire)));
}

size_t StrokeQueue::Pending() const { return worker_ ? worker_->Pending() : 0; }

// ------------------------------------------------------------------ the pointer's path

void StrokeQueue::OpenStroke(bool maskStroke, Task begin) {
    strokeOpen_ = true;
    ++inFlight_;
    redoAhead_ = 0;
    openMaskStroke_ = maskStroke;
    if (maskStroke) ++maskStrokesInFlight_;
    Run(std::move(begin));
}

PaintRect StrokeQueue::AddPoint(const PointerStep& point) {
    if (!strokeOpen_) return {};
    // Moves join the batch not yet taken by the stroke thread; a taken one
    // (or none) starts a new batch behind whatever is queued.
    std::shared_ptr<PointBatch> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!openBatch_ || openBatch_->taken) batch = openBatch_ = std::make_shared<PointBatch>();
        openBatch_->points.push_back(point);
    }
    if (!batch) return {};
    if (threaded_ && worker_) {
        worker_->Run([this, batch] { DrainPoints(*batch); });
        return {};
    }
    return DrainPoints(*batch);
}

PaintRect StrokeQueue::DrainPoints(PointBatch& batch) {
    std::vector<PointerStep> points;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batch.taken = true;
        points.swap(batch.points);
    }
    // Every point is walked, in order; the display takes the union of what
    // they changed where the rectangles overlap, so a busy thread hands over
    // fewer, larger patches. A long batch (the hand ran ahead of a slow
    // brush) hands over what it drew at display rate, so the screen follows
    // the stroke instead of jumping at the batch's end.
    constexpr auto kLandEvery = std::chrono::milliseconds(30);
    std::vector<PaintRect> rects;
    PaintRect drawn;
    auto land = [&] {
        if (rects.empty()) return;
        for (const PaintRect& r : rects)
            drawn = drawn.Empty() ? r
                                  : PaintRect{std::min(drawn.left, r.left), std::min(drawn.top, r.top),
                                              std::max(drawn.right, r.right), std::max(drawn.bottom, r.bottom)};
        Land(session_.landRects(rects));
        rects.clear();
    };
    auto landed = std::chrono::steady_clock::now();
    for (const PointerStep& point : points) {
        const PaintRect r = session_.drawPoint(point);
        if (!r.Empty()) {
            bool merged = false;
            if (!rects.empty()) {
                PaintRect& back = rects.back();
                const PaintRect u{std::min(back.left, r.left), std::min(back.top, r.top),
                                  std::max(back.right, r.right), std::max(back.bottom, r.bottom)};
                auto area = [](const PaintRect& a) { return int64_t(a.right - a.left) * int64_t(a.bottom - a.top); };
                if (2 * area(u) <= 3 * (area(back) + area(r))) {
                    back = u;
                    merged = true;
                }
            }
            if (!merged) rects.push_back(r);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - landed >= kLandEvery && !rects.empty()) {
            land();
            landed = now;
        }
    }
    land();
    return drawn;
}

void StrokeQueue::CloseStroke(std::function<void(bool maskStroke)> end) {
    if (!strokeOpen_) return;
    strokeOpen_ = false;
    {
        // The next stroke's moves go into batches of their own.
        std::lock_guard<std::mutex> lock(mutex_);
        openBatch_.reset();
    }
    Run([end = std::move(end), maskStroke = openMaskStroke_] { end(maskStroke); });
}

// ------------------------------------------------------------------ other work

void StrokeQueue::QueueHistoryStep(bool undo, Task step, int redoCount) {
    if (inFlight_ == 0) redoAhead_ = redoCount;
    ++inFlight_;
    ++historyInFlight_;
    redoAhead_ += undo ? 1 : -1;
    Run(std::move(step));
}

void StrokeQueue::QueueEdit(Task edit) {
    ++inFlight_;
    redoAhead_ = 0;
    Run(std::move(edit));
}

// ------------------------------------------------------------------ landing

void StrokeQueue::Land(StrokeLanding&& landing) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        landed_.push_back(std::move(landing));
        post = !deliverPosted_;
        deliverPosted_ = true;
    }
    if (!post) return;
    // Work run inline landed on the interface thread: it is taken at once.
    if (!threaded_) {
        Deliver();
        return;
    }
    std::weak_ptr<int> alive = alive_;
    if (!BackgroundWork::Get().Post([this, alive] {
            if (alive.lock()) Deliver();
        })) {
        // No interface thread to tell: what landed is taken by the next wait.
        std::lock_guard<std::mutex> lock(mutex_);
        deliverPosted_ = false;
    }
}

void StrokeQueue::Deliver() {
    std::deque<StrokeLanding> landed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        landed.swap(landed_);
        deliverPosted_ = false;
    }
    if (landed.empty()) return;
    session_.receive(landed);
}

void StrokeQueue::Finish() {
    if (worker_) worker_->Wait();
    Deliver();
}

bool StrokeQueue::CountLanded(const StrokeLanding& l) {
    if (!l.strokeDone) return false;
    --inFlight_;
    if (l.maskStroke && maskStrokesInFlight_ > 0) --maskStrokesInFlight_;
    if (l.historyStep == 0 || historyInFlight_ <= 0) return false;
    --historyInFlight_;
    redoAhead_ += l.historyStep == 1 ? -1 : 1;
    if (historyInFlight_ == 0) redoAhead_ = 0;
    return true;
}

void StrokeQueue::Reset() {
    // Work in flight is completed and dropped: nothing may write the
    // session's buffers as they go.
    if (worker_) worker_->Wait();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        landed_.clear();
        openBatch_.reset();
        deliverPosted_ = false;
    }
    threaded_ = false;
    inFlight_ = 0;
    historyInFlight_ = 0;
    redoAhead_ = 0;
    maskStrokesInFlight_ = 0;
    strokeOpen_ = false;
}
