#include "brushes/BitmapPaintSessionInternal.h"
#include "scene/SceneRender.h"

#include <cstdlib>

// ------------------------------------------------------------------ tools and strokes

void BitmapPaintSession::SetTool(int tool) {
    toolId_ = tool;
    if (!engine_) return;
    // Read here, applied in order after the strokes in flight.
    const BrushToolOptions options = GetBrushToolOptions();
    WetPaintParams wet;
    if (tool == kToolMixerBrush || tool == kToolBlendBrush) wet = BuildWetPaintParams(tool);
    const StencilImprintInput* stencil = tool == kToolStencilKitbash && stencilSource ? stencilSource() : nullptr;
    cloneState_.freezeSource = options.freezeSource;
    settingsQueued_.fetch_add(1, std::memory_order_relaxed);
    RunStrokeWork([this, tool, options, wet, stencil] {
        ConfigureEngine(tool, options, wet, stencil);
        settingsQueued_.fetch_sub(1, std::memory_order_release);
    });
}

void BitmapPaintSession::ConfigureEngine(int tool, const BrushToolOptions& options, const WetPaintParams& wet,
                                         const StencilImprintInput* stencil) {
    if (!engine_) return;
    BrushEngine& e = *engine_;
    e.target = layerJournal_.get();
    e.maskTarget = false;
    auto cloneFlags = [&] {
        e.aligned = options.aligned;
        e.allLayers = options.allLayers;
        e.freezeSource = options.freezeSource;
    };
    switch (tool) {
    case kToolMixerBrush:
    case kToolBlendBrush:
        e.kind = kBrushKindMixer;
        e.wetParams = wet;
        break;
    case kToolSmudgeBrush:
        e.kind = kBrushKindSmudge;
        e.smudgeStrength = options.strength;
        break;
    case kToolCloneBrush:
        e.kind = kBrushKindClone;
        cloneFlags();
        e.SetHostDabCallback(nullptr, true);
        break;
    case kToolHealingCloneBrush:
        e.kind = kBrushKindHost;
        cloneFlags();
        e.SetHostDabCallback(HealCloneDab, true);
        break;
    case kToolRecolorBrush:
        e.kind = kBrushKindHost;
        e.SetHostDabCallback(RecolorDab, false);
        break;
    case kToolStencilKitbash: {
        e.kind = kBrushKindHost;
        e.SetHostDabCallback(
            [stencil](const HostDabRequest& request) {
                if (stencil) StencilImprintDab(request, *stencil);
            },
            false);
        break;
    }
    case kToolPaintMask:
    case kToolEraseMask:
        e.kind = kBrushKindPaint;
        // Editing the mask as a grey picture, the picture is what is
        // committed: the mask tools paint white and black into it.
        e.target = maskJournal_ && !maskMode_ ? static_cast<ICanvasWriteView*>(maskJournal_.get()) : layerJournal_.get();
        e.maskTarget = true;
        e.SetHostDabCallback(nullptr, true);
        break;
    default:
        e.kind = kBrushKindPaint;
        e.SetHostDabCallback(nullptr, true);
        break;
    }
}

BitmapPaintSession::StrokeStart BitmapPaintSession::ReadStrokeStart(float x, float y, uint32_t colour,
                                                                    float pressure) {
    if (IsMaskTool(toolId_) || maskMode_) MarkThumbnailsStale();
    painted_ = true;
    if (IsMaskTool(toolId_)) maskPainted_ = true;
    StrokeStart start;
    start.x = x, start.y = y, start.pressure = pressure;
    start.colour = StrokeColour(colour);
    start.settings = StrokeSettings();
    start.selection = scene_ && scene_->selectionMask ? scene_->selectionMask.get() : nullptr;
    if (toolId_ == kToolCloneBrush || toolId_ == kToolHealingCloneBrush) {
        const BrushToolOptions& options = GetBrushToolOptions();
        start.clone = true;
        start.aligned = options.aligned;
        start.allLayers = options.allLayers;
        start.freezeSource = options.freezeSource;
        if (options.allLayers) {
            BuildCloneBackdrop();
            start.backdrop = backdropValid_ ? backdropView_.get() : nullptr;
        }
    }
    return start;
}

void BitmapPaintSession::StrokeBeginWork(const StrokeStart& start) {
    BeginEdit();
    pendingValid_ = true;
    redoSnapshots_.clear();
    engine_->selection = start.selection;
    if (start.clone) {
        engine_->aligned = start.aligned;
        engine_->allLayers = start.allLayers;
        engine_->freezeSource = start.freezeSource;
        engine_->backdrop = start.backdrop && start.backdrop->Width() > 0 ? start.backdrop : nullptr;
    }
    const float x = start.x, y = start.y;
    const BrushSettings& settings = start.settings;
    engine_->BeginStroke(x, y, start.colour, settings, start.pressure);
    // The first dab's square, for the display refresh at the stroke end.
    const float reach = settings.size * 0.5f * (1.0f + std::max(settings.scatter, 0.0f)) + 2.0f;
    PaintRect first;
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(reach) &&
        ClipToCanvas(int64_t(std::floor(std::max(x - reach, -1e9f))), int64_t(std::floor(std::max(y - reach, -1e9f))),
                     int64_t(std::ceil(std::min(x + reach, 1e9f))), int64_t(std::ceil(std::min(y + reach, 1e9f))),
                     first))
        strokeArea_ = first;
    else
        strokeArea_ = PaintRect{};
}

void BitmapPaintSession::StrokeBegin(float x, float y, uint32_t colour, float pressure) {
    FinishStrokeWork();
    if (!active_ || !engine_) return;
    // A press while a stroke is still open ends that stroke first, so its
    // pixels and its undo step are kept.
    if (engine_->StrokeActive()) StrokeEnd();
    StrokeBeginWork(ReadStrokeStart(x, y, colour, pressure));
}

PaintRect BitmapPaintSession::StrokeMoveWork(const QueuedPoint& point) {
    const DirtyRect r = engine_->StrokeTo(point.x, point.y, point.colour, point.settings, point.pressure);
    if (!r.valid || r.width <= 0 || r.height <= 0) return {};
    PaintRect clip;
    if (!ClipToCanvas(r.x, r.y, int64_t(r.x) + r.width, int64_t(r.y) + r.height, clip)) return {};
    GrowStrokeArea(clip);
    return clip;
}

void BitmapPaintSession::MarkThumbnailsWhilePainting() {
    // The layer list follows the stroke a few times a second, not per dab.
    const auto now = std::chrono::steady_clock::now();
    if (now - thumbsMarked_ >= std::chrono::milliseconds(250)) {
        thumbsMarked_ = now;
        MarkThumbnailsStale();
    }
}

PaintRect BitmapPaintSession::StrokeMove(float x, float y, uint32_t colour, float pressure) {
    FinishStrokeWork();
    if (!active_ || !engine_) return {};
    const PaintRect clip = StrokeMoveWork({x, y, pressure, StrokeColour(colour), StrokeSettings()});
    if (clip.Empty()) return {};
    UpdateSurfaceRect(clip.left, clip.top, clip.right, clip.bottom);
    PreviewScratch(clip.left, clip.top, clip.right, clip.bottom);
    MarkThumbnailsWhilePainting();
    return clip;
}

void BitmapPaintSession::GrowStrokeArea(const PaintRect& r) {
    if (r.Empty()) return;
    if (strokeArea_.Empty()) {
        strokeArea_ = r;
        return;
    }
    strokeArea_.left = std::min(strokeArea_.left, r.left);
    strokeArea_.top = std::min(strokeArea_.top, r.top);
    strokeArea_.right = std::max(strokeArea_.right, r.right);
    strokeArea_.bottom = std::max(strokeArea_.bottom, r.bottom);
}

BitmapPaintSession::StrokeOutcome BitmapPaintSession::StrokeEndWork(PaintRect& refresh, PaintRect* shown) {
    StrokeOutcome outcome;
    refresh = PaintRect{};
    const bool wasActive = engine_->StrokeActive();
    const bool scratch = engine_->Scratch() != nullptr;
    const DirtyRect last = engine_->EndStroke();
    if (!wasActive) return outcome;
    outcome.ended = true;
    PaintRect clip;
    if (last.valid) {
        if (ClipToCanvas(last.x, last.y, int64_t(last.x) + last.width, int64_t(last.y) + last.height, clip))
            GrowStrokeArea(clip);
    }
    // Only what the stroke touched needs refreshing: the scratch preview and
    // the dabs all lie inside the area the engine reported. Without a
    // scratch layer every earlier piece is shown as it is already: the
    // display changes in the last piece only.
    refresh = strokeArea_;
    if (shown) *shown = scratch ? strokeArea_ : clip;
    strokeArea_ = PaintRect{};
    if (pendingValid_) {
        PushUndo(EndEdit(outcome.visible));
        pendingValid_ = false;
        outcome.recorded = true;
    }
    return outcome;
}

void BitmapPaintSession::FinishStrokeOnInterface(const StrokeOutcome& outcome) {
    if (!outcome.ended) return;
    ++editCount_;
    // Painted work not yet committed is still a change of the document: New,
    // Open and Exit must offer to save it. A stroke that left every pixel and
    // the mask as they were (a stencil that imprints nothing, white mask paint
    // on a white mask) is no change: the journal tells, as it keeps only the
    // blocks whose pixels changed.
    const bool changed = !document_ || document_->IsModified() || !outcome.recorded || outcome.visible;
    backdropValid_ = false;
    MarkThumbnailsStale();
    if (document_ && changed) document_->SetModifiedFlag(true);
}

void BitmapPaintSession::StrokeEnd() {
    FinishStrokeWork();
    if (!active_ || !engine_) return;
    PaintRect refresh;
    const StrokeOutcome outcome = StrokeEndWork(refresh);
    if (!outcome.ended) return;
    if (!refresh.Empty()) UpdateSurfaceRect(refresh.left, refresh.top, refresh.right, refresh.bottom);
    FinishStrokeOnInterface(outcome);
}

// ------------------------------------------------------------------ the stroke thread

void BitmapPaintSession::RunStrokeWork(std::function<void()> task) {
    if (threaded_ && worker_) worker_->Run(std::move(task));
    else task();
}

void BitmapPaintSession::QueueStrokeBegin(float x, float y, uint32_t colour, float pressure) {
    if (!threaded_) {
        StrokeBegin(x, y, colour, pressure);
        return;
    }
    if (!active_ || !engine_) return;
    if (strokeQueued_) QueueStrokeEnd();
    // "All Layers" cloning reads a flattened copy of the canvas, made on the
    // stroke thread from the strokes queued before this one; this stroke
    // changes the layer, so the next one needs a new copy.
    const StrokeStart start = ReadStrokeStart(x, y, colour, pressure);
    backdropValid_ = false;
    strokeQueued_ = true;
    ++inFlight_;
    redoAhead_ = 0;
    queuedMaskStroke_ = IsMaskTool(toolId_);
    if (queuedMaskStroke_) ++maskStrokesInFlight_;
    worker_->Run([this, start] {
        StrokeBeginWork(start);
        Landing landing;
        landing.patches.push_back(MakePatch(strokeArea_, true));
        landing.clone = engine_->CloneState();
        Land(std::move(landing));
    });
}

void BitmapPaintSession::QueueStrokeMove(float x, float y, uint32_t colour, float pressure) {
    if (!threaded_) {
        StrokeMove(x, y, colour, pressure);
        return;
    }
    if (!strokeQueued_) return;
    // Moves join the batch not yet taken by the stroke thread; a taken one
    // (or none) starts a new batch behind whatever is queued.
    std::shared_ptr<PointBatch> batch;
    {
        std::lock_guard<std::mutex> lock(landMutex_);
        if (!openBatch_ || openBatch_->taken) batch = openBatch_ = std::make_shared<PointBatch>();
        openBatch_->points.push_back({x, y, pressure, StrokeColour(colour), StrokeSettings()});
    }
    if (batch) worker_->Run([this, batch] { DrainPoints(*batch); });
}

void BitmapPaintSession::DrainPoints(PointBatch& batch) {
    std::vector<QueuedPoint> points;
    {
        std::lock_guard<std::mutex> lock(landMutex_);
        batch.taken = true;
        points.swap(batch.points);
    }
    // Every point is walked, in order, as the inline path walks them; the
    // display takes the union of what they changed where the rectangles
    // overlap, so a busy thread hands over fewer, larger patches. A long
    // batch (the hand ran ahead of a slow brush) hands over what it drew at
    // display rate, so the screen follows the stroke instead of jumping at
    // the batch's end.
    constexpr auto kLandEvery = std::chrono::milliseconds(30);
    std::vector<PaintRect> rects;
    auto land = [&] {
        if (rects.empty()) return;
        Landing landing;
        for (const PaintRect& r : rects) landing.patches.push_back(MakePatch(r, true));
        landing.clone = engine_->CloneState();
        Land(std::move(landing));
        rects.clear();
    };
    auto landed = std::chrono::steady_clock::now();
    for (const QueuedPoint& point : points) {
        const PaintRect r = StrokeMoveWork(point);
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
}

void BitmapPaintSession::QueueStrokeEnd() {
    if (!threaded_) {
        StrokeEnd();
        return;
    }
    if (!strokeQueued_) return;
    strokeQueued_ = false;
    {
        // The next stroke's moves go into batches of their own.
        std::lock_guard<std::mutex> lock(landMutex_);
        openBatch_.reset();
    }
    worker_->Run([this, maskStroke = queuedMaskStroke_] {
        Landing landing;
        PaintRect refresh, shown;
        landing.outcome = StrokeEndWork(refresh, &shown);
        refresh = shown;
        landing.strokeDone = true;
        landing.maskStroke = maskStroke;
        if (!refresh.Empty()) landing.patches.push_back(MakePatch(refresh, false));
        landing.clone = engine_->CloneState();
        Land(std::move(landing));
    });
}

void BitmapPaintSession::Land(Landing&& landing) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(landMutex_);
        landed_.push_back(std::move(landing));
        post = !deliverPosted_;
        deliverPosted_ = true;
    }
    if (!post) return;
    std::weak_ptr<int> alive = alive_;
    if (!BackgroundWork::Get().Post([this, alive] {
            if (alive.lock()) Deliver();
        })) {
        // No interface thread to tell: what landed is taken by the next wait.
        std::lock_guard<std::mutex> lock(landMutex_);
        deliverPosted_ = false;
    }
}

void BitmapPaintSession::Deliver() {
    std::deque<Landing> landed;
    {
        std::lock_guard<std::mutex> lock(landMutex_);
        landed.swap(landed_);
        deliverPosted_ = false;
    }
    if (landed.empty()) return;
    // PLINDROW_STROKE_LOG=1 logs each hand-over of drawn dabs to the display
    // and when each stroke's last dabs reach it.
    static const bool logStrokes = std::getenv("PLINDROW_STROKE_LOG") != nullptr;
    if (logStrokes) LogInfo("Stroke landed");
    PaintRect area;
    bool prepared = false;
    for (Landing& l : landed) {
        // The prepared copy of the display, not yet handed to a compose,
        // takes the patches too, so it stays the display's copy.
        if (preparedCopy_ && (preparedCopy_->Width() != width_ || preparedCopy_->Height() != height_))
            preparedCopy_.reset();
        for (const Patch& patch : l.patches) {
            const PaintRect& r = patch.rect;
            if (r.Empty() || !display_.pixels) continue;
            const size_t rowBytes = size_t(r.right - r.left) * 4;
            for (int32_t y = r.top; y < r.bottom; ++y) {
                const uint8_t* from = patch.pixels.data() + size_t(y - r.top) * rowBytes;
                std::memcpy(display_.Row(y) + size_t(r.left) * 4, from, rowBytes);
                if (preparedCopy_) std::memcpy(preparedCopy_->Row(y) + size_t(r.left) * 4, from, rowBytes);
            }
            NoteShownChange(r);
            area = area.Empty() ? r
                                : PaintRect{std::min(area.left, r.left), std::min(area.top, r.top),
                                            std::max(area.right, r.right), std::max(area.bottom, r.bottom)};
        }
        if (l.prepared) {
            if (l.pictureFailed && active_ && document_) {
                // Painting over a picture that could not be made would lose it.
                LogError("Not enough memory to open the object for painting.");
                Cancel(*document_);
                return;
            }
            if (l.pictureFrom && scene_)
                if (CanvasObject* live = scene_->FindObject(objectId_)) AdoptObjectRenderCaches(*live, *l.pictureFrom);
            displayReady_ = true;
            shownPicture_ = l.picture;
            shownChanges_.clear();
            shownWhole_ = !shownPicture_;
            preparedCopy_ = std::move(l.displayCopy);
            prepared = true;
            continue;
        }
        if (l.copied) {
            // Made after the patches delivered before it, it takes those
            // that follow as the display does.
            copyAsked_ = false;
            if (l.displayCopy && displayReady_ && !displayGivenAway_ && l.displayCopy->Width() == width_ &&
                l.displayCopy->Height() == height_) {
                preparedCopy_ = std::move(l.displayCopy);
                prepared = true;
            }
            continue;
        }
        cloneState_ = l.clone;
        if (l.strokeDone) {
            if (logStrokes) LogInfo("Stroke drawn");
            --inFlight_;
            if (l.maskStroke && maskStrokesInFlight_ > 0) --maskStrokesInFlight_;
            if (l.historyStep != 0 && historyInFlight_ > 0) {
                --historyInFlight_;
                redoAhead_ += l.historyStep == 1 ? -1 : 1;
                if (historyInFlight_ == 0) redoAhead_ = 0;
                backdropValid_ = false;
                MarkThumbnailsStale();
            }
            FinishStrokeOnInterface(l.outcome);
        }
    }
    if (!active_ || !document_) return;
    // The layer list's thumbnails follow at each stroke's end, made from the
    // shown object picture brought up to date from the patches above; the
    // mask thumbnail reads the mask the stroke thread writes.
    if (prepared) {
        // The session now draws in place of the object (and hides what lies
        // above it): the views draw again, the pictures they cached below it
        // stay.
        document_->RefreshAllViews();
        return;
    }
    if (landedListener_) landedListener_(area);
    else document_->RefreshAllViews();
}

void BitmapPaintSession::FinishStrokeWork() const {
    auto* self = const_cast<BitmapPaintSession*>(this);
    if (worker_) worker_->Wait();
    self->Deliver();
    // What waits for the session may write the display next.
    preparedCopy_.reset();
}

void BitmapPaintSession::SetCloneSource(float x, float y) {
    if (!engine_) return;
    cloneState_.sourceX = x, cloneState_.sourceY = y;
    cloneState_.sourceSet = true;
    cloneState_.offsetValid = false;
    RunStrokeWork([this, x, y] { engine_->SetCloneSource(x, y); });
}

CloneSourceState BitmapPaintSession::CloneState() const {
    if (!threaded_ && engine_) return engine_->CloneState();
    return cloneState_;
}
