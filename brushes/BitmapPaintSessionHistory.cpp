#include "brushes/BitmapPaintSession.h"
#include "brushes/BitmapPaintSessionInternal.h"
#include "platform/RectI.h"

// ------------------------------------------------------------------ snapshots

size_t BitmapPaintSession::HistoryBytes() const {
    FinishStrokeWork();
    return history_.Bytes();
}

void BitmapPaintSession::CloseOpenStroke() {
    if (pendingValid_ && engine_ && engine_->StrokeActive()) EndStrokeHere();
    if (pendingValid_) {
        // A stroke the engine never started wrote nothing.
        bool visible = false;
        history_.FinishEdit(visible);
        pendingValid_ = false;
    }
}

bool BitmapPaintSession::HoldsNoChange() const {
    if (!active_ || createdForSession_) return false;
    // Every edit of the session is undone: its pixels and mask are those it
    // began with, and a commit has nothing to store.
    FinishStrokeWork();
    return active_ && history_.AtStart() && !pendingValid_ && !(engine_ && engine_->StrokeActive());
}

bool BitmapPaintSession::Unchanged() const {
    FinishStrokeWork();
    if (!active_ || pendingValid_ || (engine_ && engine_->StrokeActive())) return false;
    return history_.MatchesStart();
}

namespace {
// A step's blocks as the rectangles the view composes again: neighbouring
// blocks (a stroke's, in its order) are one run while that costs little.
std::vector<PaintRect> BlockRuns(const std::vector<PaintRect>& blocks) {
    std::vector<RectI> runs;
    for (const PaintRect& b : blocks) {
        const RectI r{b.left, b.top, b.right, b.bottom};
        if (runs.empty() || !GrowRunCheaply(runs.back(), r)) runs.push_back(r);
    }
    std::vector<PaintRect> out;
    out.reserve(runs.size());
    for (const RectI& r : runs) out.push_back({r.left, r.top, r.right, r.bottom});
    return out;
}

// Tells the view that shows the session the rectangle a step changed.
bool ShowStep(const StrokeQueue& queue, const PaintRect& area, const std::vector<PaintRect>& blocks) {
    // A step changes the pixels of its blocks only, and the display is
    // patched there: the view composes that rectangle again, as for a
    // stroke's dabs, instead of the whole canvas from a fresh copy of the
    // display (which the stroke thread would make and the next step wait for).
    if (area.Empty()) return false;
    // Block by block, as they changed: the view patches a thin band, not
    // the band's bounding box.
    if (blocks.empty()) return queue.TellLanded(area);
    for (const PaintRect& run : BlockRuns(blocks))
        if (!queue.TellLanded(run)) return false;
    return true;
}
}  // namespace

bool BitmapPaintSession::Step(bool undo) {
    // Strokes and writes still on the stroke thread add their steps to the
    // history there (a fill written as its workspace closed, behind the
    // session's opening): the step is queued behind them and lands as their
    // dabs do, in the order asked, instead of the interface waiting for them.
    // A display held back takes the step there too: here it would first
    // be made full.
    // The history belongs to the stroke thread while work is in flight: it
    // is read here only when none is.
    const bool inFlight = queue_.InFlight() > 0;
    const bool heldStep =
        !inFlight && display_.Behind() && (undo ? history_.UndoCount() : history_.RedoCount()) > 0;
    // A step undone stays redoable once the session ends. Where its picture
    // is then made from the display read back whole (a mask), a display held
    // back or let go of is made full again, on the lane behind the step:
    // ending the session does not wait for a canvas-sized buffer's first
    // writes. Asked before the step is queued: the lane owns the history then.
    const CanvasObject* object = undo && heldStep && !maskMode_ ? FindObject() : nullptr;
    const bool fullForRedo = object && !RedoPicturesFromLayer(reference_, framed_, maskPainted_) &&
                             !PlacedFromLayer(reference_, *object, history_.LayerJournal(), begun_.box, begun_.warp);
    if (active_ && queue_.Threaded() && (inFlight || heldStep) && !queue_.StrokeOpen()) {
        queue_.QueueHistoryStep(undo, [this, undo] {
            StrokeLanding landing;
            display_.HandOver(landing);
            std::vector<PaintRect> blocks;
            history_.Swap(undo, &blocks);
            for (const PaintRect& run : BlockRuns(blocks)) level_.AddPatch(composer_, run, false, landing);
            landing.strokeDone = true;
            landing.historyStep = undo ? 1 : 2;
            landing.clone = engine_ ? engine_->CloneState() : CloneSourceState{};
            queue_.Land(std::move(landing));
        }, inFlight ? 0 : int(history_.RedoCount()));
        if (fullForRedo) display_.EnsureFull(false);
        backdrop_.SetValid(false);
        // The landing draws the views again and marks the thumbnails stale.
        return true;
    }
    FinishStrokeWork();
    if (!active_) return false;
    CloseOpenStroke();
    // The display is patched block by block: a long diagonal stroke's box
    // is most of the canvas, its blocks a thin band of it.
    std::vector<PaintRect> blocks;
    const PaintRect area = history_.Swap(undo, &blocks);
    for (const PaintRect& r : blocks) UpdateSurfaceRect(r.left, r.top, r.right, r.bottom);
    backdrop_.SetValid(false);
    MarkThumbnailsStale(FindObject());
    return active_ && ShowStep(queue_, area, blocks);
}

bool BitmapPaintSession::UndoStroke() { return Step(true); }
bool BitmapPaintSession::RedoStroke() { return Step(false); }
