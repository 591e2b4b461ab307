#include "brushes/BitmapPaintSession.h"
#include "brushes/BitmapPaintSessionInternal.h"
#include "scene/SceneRender.h"

#include <cstdlib>

// ------------------------------------------------------------------ tools and strokes

namespace {

BrushSettings StrokeSettings(int tool, bool maskMode) {
    BrushSettings s = BuildStrokeParams(tool);
    if (maskMode && IsMaskTool(tool)) s.erase = false;  // erasing the grey picture means painting black
    return s;
}

// Editing the mask as a grey picture, colours paint their grey.
uint32_t StrokeColour(int tool, bool maskMode, uint32_t colour) {
    if (!maskMode) return colour;
    if (tool == kToolPaintMask) return 0xFFFFFFFFu;
    if (tool == kToolEraseMask) return 0xFF000000u;
    const float r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    const uint32_t grey = uint32_t(std::lround(0.299f * r + 0.587f * g + 0.114f * b));
    return (colour & 0xFF000000u) | (grey << 16) | (grey << 8) | grey;
}

void ConfigureEngine(BrushEngine& e, PaintHistory& history, bool maskMode, int tool, const BrushToolOptions& options,
                     const WetPaintParams& wet, const StencilImprintInput* stencil);

}  // namespace

void BitmapPaintSession::SetTool(int tool) {
    toolId_ = tool;
    if (!engine_) return;
    // Read here, applied in order after the strokes in flight.
    const BrushToolOptions options = GetBrushToolOptions();
    WetPaintParams wet;
    if (tool == kToolMixerBrush || tool == kToolBlendBrush) wet = BuildWetPaintParams(tool);
    const StencilImprintInput* stencil = tool == kToolStencilKitbash && stencilSource ? stencilSource() : nullptr;
    cloneState_.freezeSource = options.freezeSource;
    queue_.RunSettings([this, tool, options, wet, stencil] {
        if (engine_) ConfigureEngine(*engine_, history_, maskMode_, tool, options, wet, stencil);
    });
}

namespace {
void ConfigureEngine(BrushEngine& e, PaintHistory& history, bool maskMode, int tool, const BrushToolOptions& options,
                     const WetPaintParams& wet, const StencilImprintInput* stencil) {
    e.target = history.LayerJournal();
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
        e.target = history.MaskJournal() && !maskMode ? static_cast<ICanvasWriteView*>(history.MaskJournal())
                                                      : history.LayerJournal();
        e.maskTarget = true;
        e.SetHostDabCallback(nullptr, true);
        break;
    default:
        e.kind = kBrushKindPaint;
        e.SetHostDabCallback(nullptr, true);
        break;
    }
}

}  // namespace

BitmapPaintSession::StrokeStart BitmapPaintSession::ReadStrokeStart(float x, float y, uint32_t colour,
                                                                    float pressure) {
    if (IsMaskTool(toolId_) || maskMode_) MarkThumbnailsStale(FindObject());
    painted_ = true;
    if (IsMaskTool(toolId_)) maskPainted_ = true;
    StrokeStart start;
    start.x = x, start.y = y, start.pressure = pressure;
    start.colour = StrokeColour(toolId_, maskMode_, colour);
    start.settings = StrokeSettings(toolId_, maskMode_);
    start.selection = scene_ && scene_->selectionMask ? scene_->selectionMask.get() : nullptr;
    if (toolId_ == kToolCloneBrush || toolId_ == kToolHealingCloneBrush) {
        const BrushToolOptions& options = GetBrushToolOptions();
        start.clone = true;
        start.aligned = options.aligned;
        start.allLayers = options.allLayers;
        start.freezeSource = options.freezeSource;
        if (options.allLayers) {
            BuildCloneBackdrop();
            start.backdrop = backdrop_.Source();
        }
    }
    return start;
}

StrokeOutcome BitmapPaintSession::StrokeEndWork(PaintRect& refresh, PaintRect* shown) {
    StrokeOutcome outcome;
    refresh = PaintRect{};
    const bool wasActive = engine_->StrokeActive();
    const bool scratch = engine_->Scratch() != nullptr;
    const DirtyRect last = engine_->EndStroke();
    if (!wasActive) return outcome;
    outcome.ended = true;
    PaintRect clip;
    if (last.valid) {
        if (ClipToCanvas(width_, height_, last.x, last.y, int64_t(last.x) + last.width, int64_t(last.y) + last.height, clip))
            GrowRect(strokeArea_, clip);
    }
    // Only what the stroke touched needs refreshing: the scratch preview and
    // the dabs all lie inside the area the engine reported. Without a
    // scratch layer every earlier piece is shown as it is already: the
    // display changes in the last piece only.
    refresh = strokeArea_;
    if (shown) *shown = scratch ? strokeArea_ : clip;
    strokeArea_ = PaintRect{};
    if (pendingValid_) {
        history_.Push(history_.FinishEdit(outcome.visible));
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
    backdrop_.SetValid(false);
    MarkThumbnailsStale(FindObject());
    if (document_ && changed) document_->SetModifiedFlag(true);
}

void BitmapPaintSession::EndStrokeHere() {
    if (!active_ || !engine_) return;
    PaintRect refresh;
    const StrokeOutcome outcome = StrokeEndWork(refresh);
    if (!outcome.ended) return;
    if (!refresh.Empty()) UpdateSurfaceRect(refresh.left, refresh.top, refresh.right, refresh.bottom);
    FinishStrokeOnInterface(outcome);
}

// ------------------------------------------------------------------ the pointer's path

void BitmapPaintSession::StrokeBegin(float x, float y, uint32_t colour, float pressure) {
    if (!active_ || !engine_) return;
    // A press while a stroke is still open ends that stroke first, so its
    // pixels and its undo step are kept.
    if (queue_.StrokeOpen()) StrokeEnd();
    // "All Layers" cloning reads a flattened copy of the canvas, made on the
    // stroke thread from the strokes queued before this one; this stroke
    // changes the layer, so the next one needs a new copy.
    const StrokeStart start = ReadStrokeStart(x, y, colour, pressure);
    backdrop_.SetValid(false);
    // Where the view's first compose shrank the display and no draw here
    // has asked for its reduced copy yet, the copy is asked ahead of the
    // stroke: the stroke's landings then find the display held back.
    if (!reference_.shrinksDisplay && queue_.Threaded() && !display_.Lent() && !display_.GivenAway())
        level_.AskSeen(queue_, display_, composer_);
    queue_.OpenStroke(IsMaskTool(toolId_), [this, start] {
        StrokeLanding landing;
        display_.HandOver(landing);
        // A mask tool's first stroke on an object without a mask plane.
        if (history_.MaskJournal() && engine_->target == history_.MaskJournal()) EnsureMaskPlane(mask_, maskView_.get(), size_t(width_) * size_t(height_));
        CloseOpenStroke();
        history_.StartEdit();
        pendingValid_ = true;
        history_.ForgetRedo();
        engine_->selection = start.selection;
        if (start.clone) {
            engine_->aligned = start.aligned;
            engine_->allLayers = start.allLayers;
            engine_->freezeSource = start.freezeSource;
            engine_->backdrop = start.backdrop && start.backdrop->Width() > 0 ? start.backdrop : nullptr;
        }
        const float sx = start.x, sy = start.y;
        const BrushSettings& settings = start.settings;
        engine_->BeginStroke(sx, sy, start.colour, settings, start.pressure);
        // The first dab's square, for the display refresh at the stroke end.
        const float reach = settings.size * 0.5f * (1.0f + std::max(settings.scatter, 0.0f)) + 2.0f;
        PaintRect first;
        if (std::isfinite(sx) && std::isfinite(sy) && std::isfinite(reach) &&
            ClipToCanvas(width_, height_, int64_t(std::floor(std::max(sx - reach, -1e9f))),
                         int64_t(std::floor(std::max(sy - reach, -1e9f))), int64_t(std::ceil(std::min(sx + reach, 1e9f))),
                         int64_t(std::ceil(std::min(sy + reach, 1e9f))), first))
            strokeArea_ = first;
        else
            strokeArea_ = PaintRect{};
        level_.AddPatch(composer_, strokeArea_, true, landing);
        landing.clone = engine_->CloneState();
        queue_.Land(std::move(landing));
    });
}

PaintRect BitmapPaintSession::StrokeMove(float x, float y, uint32_t colour, float pressure) {
    if (!queue_.StrokeOpen()) return {};
    return queue_.AddPoint(
        {x, y, pressure, StrokeColour(toolId_, maskMode_, colour), StrokeSettings(toolId_, maskMode_)});
}

void BitmapPaintSession::StrokeEnd() {
    queue_.CloseStroke([this](bool maskStroke) {
        StrokeLanding landing;
        display_.HandOver(landing);
        PaintRect refresh, shown;
        landing.outcome = StrokeEndWork(refresh, &shown);
        refresh = shown;
        landing.strokeDone = true;
        landing.maskStroke = maskStroke;
        if (!refresh.Empty()) level_.AddPatch(composer_, refresh, false, landing);
        landing.clone = engine_->CloneState();
        queue_.Land(std::move(landing));
    });
}

// ------------------------------------------------------------------ what landed

void BitmapPaintSession::TakeLandings(std::deque<StrokeLanding>& landed) {
    // PLINDROW_STROKE_LOG=1 logs each hand-over of drawn dabs to the display
    // and when each stroke's last dabs reach it.
    static const bool logStrokes = std::getenv("PLINDROW_STROKE_LOG") != nullptr;
    if (logStrokes) LogInfo("Stroke landed");
    PaintRect area;
    bool prepared = false;
    for (StrokeLanding& l : landed) {
        if (l.ownDisplay) display_.TakeHandOver(std::move(l.ownDisplay));
        if (l.madeFull) {
            // The views that drew a stand-in while it was made draw it now.
            area = PaintRect{0, 0, width_, height_};
            continue;
        }
        if (l.displayBehind) display_.FallBehind();
        if (l.level) {
            // Made behind the patches that landed before it.
            level_.Take(std::move(l.level));
            continue;
        }
        // The prepared copy of the display, not yet handed to a compose,
        // takes the patches too, so it stays the display's copy.
        display_.DropPreparedCopyUnlessFits();
        const bool parts = l.reduced.size() == l.patches.size();
        for (size_t i = 0; i < l.patches.size(); ++i) {
            const PaintPatch& patch = l.patches[i];
            // Held back, only the reduced copy and the shown picture (below)
            // take the patch.
            const bool held = l.displayBehind && display_.Behind();
            if (held ? patch.rect.Empty() : !display_.Patch(patch)) {
                level_.Drop();
                continue;
            }
            level_.Patch(parts ? &l.reduced[i] : nullptr);
            const PaintRect& r = patch.rect;
            if (!held) shown_.NoteChange(r);
            area = area.Empty() ? r
                                : PaintRect{std::min(area.left, r.left), std::min(area.top, r.top),
                                            std::max(area.right, r.right), std::max(area.bottom, r.bottom)};
        }
        for (ShownPart& part : l.shownParts) shown_.TakePart(std::move(part));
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
            shown_.Take(std::move(l.picture));
            // A display started behind keeps the picture it shows instead.
            if (l.displayCopy) display_.KeepPreparedCopy(std::move(l.displayCopy));
            prepared = true;
            continue;
        }
        if (l.copied) {
            // Made after the patches delivered before it, it takes those
            // that follow as the display does.
            copyAsked_ = false;
            if (l.displayCopy && displayReady_ && !display_.GivenAway() && l.displayCopy->Width() == width_ &&
                l.displayCopy->Height() == height_) {
                display_.KeepPreparedCopy(std::move(l.displayCopy));
                prepared = true;
            }
            continue;
        }
        cloneState_ = l.clone;
        if (l.strokeDone) {
            if (logStrokes) LogInfo("Stroke drawn");
            if (queue_.CountLanded(l)) {
                backdrop_.SetValid(false);
                MarkThumbnailsStale(FindObject());
            }
            FinishStrokeOnInterface(l.outcome);
        }
    }
    // Once the view draws the display reduced, from the copy the lane keeps
    // up to date, a canvas-sized display of the session's own (a masked,
    // turned or off-corner photo: as much memory as the photo) is held for
    // nothing: it is let go of while the lane is idle, and composed again
    // from the layer only for a reader that needs it full.
    if (active_ && !reference_.shrinksDisplay && queue_.Threaded() && displayReady_ && level_.Kept() && !copyAsked_ &&
        !queue_.HoldsWork() && !shown_.WantsWhole()) {
        // The layer list's picture takes the display's last changes first.
        display_.LetGo(queue_, [this] { shown_.Current(display_); });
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
    if (!queue_.TellLanded(area)) document_->RefreshAllViews();
}

void BitmapPaintSession::LandQueuedWork() {
    if (!active_) return;
    StrokeEnd();
    FinishStrokeWork();
}

void BitmapPaintSession::FinishStrokeWork() const {
    const_cast<StrokeQueue&>(queue_).Finish();
    // What waits for the session may write the display next.
    display_.DropPreparedCopy();
}

void BitmapPaintSession::SetCloneSource(float x, float y) {
    if (!engine_) return;
    cloneState_.sourceX = x, cloneState_.sourceY = y;
    cloneState_.sourceSet = true;
    cloneState_.offsetValid = false;
    queue_.Run([this, x, y] { engine_->SetCloneSource(x, y); });
}

CloneSourceState BitmapPaintSession::CloneState() const {
    if (!queue_.Threaded() && engine_) return engine_->CloneState();
    return cloneState_;
}
