#include "brushes/BitmapPaintSessionInternal.h"
#include "platform/RectI.h"

// ------------------------------------------------------------------ snapshots

std::vector<const BitmapPaintSession::HistoryBlock*> BitmapPaintSession::OldestBlocks(
    const std::deque<HistoryStep>& steps) {
    std::vector<const HistoryBlock*> out;
    std::unordered_set<uint64_t> seen;
    for (const HistoryStep& step : steps)
        for (const HistoryBlock& b : step) {
            const uint64_t key = (uint64_t(b.mask) << 63) | (uint64_t(uint32_t(b.y)) << 32) | uint32_t(b.x);
            if (seen.insert(key).second) out.push_back(&b);
        }
    return out;
}

size_t BitmapPaintSession::StepBytes(const HistoryStep& step) {
    size_t total = 0;
    for (const HistoryBlock& b : step) total += sizeof(HistoryBlock) + b.pixels.size() * sizeof(uint32_t);
    return total;
}

size_t BitmapPaintSession::HistoryBytes() const {
    FinishStrokeWork();
    return HistoryBytesNow();
}

size_t BitmapPaintSession::HistoryBytesNow() const {
    size_t total = 0;
    for (const HistoryStep& step : undoSnapshots_) total += StepBytes(step);
    for (const HistoryStep& step : redoSnapshots_) total += StepBytes(step);
    return total;
}

void BitmapPaintSession::CloseOpenStroke() {
    if (pendingValid_ && engine_ && engine_->StrokeActive()) EndStrokeHere();
    if (pendingValid_) {
        // A stroke the engine never started wrote nothing.
        bool visible = false;
        EndEdit(visible);
        pendingValid_ = false;
    }
}

void BitmapPaintSession::BeginEdit() {
    // An edit while a stroke is open ends that stroke first, so each keeps
    // its own undo step.
    CloseOpenStroke();
    if (layerJournal_) layerJournal_->Start();
    if (maskJournal_) maskJournal_->Start();
}

BitmapPaintSession::HistoryStep BitmapPaintSession::EndEdit(bool& changed) {
    HistoryStep step;
    changed = false;
    bool complete = true;
    try {
        if (layerJournal_) complete &= layerJournal_->Finish(step, changed);
        if (maskJournal_) complete &= maskJournal_->Finish(step, changed);
    } catch (const std::bad_alloc&) {
        complete = false;
    }
    if (!complete) LogError("Not enough memory to keep an undo step of the whole edit; part of it was not made.");
    return step;
}

void BitmapPaintSession::TrimSnapshots() {
    size_t total = HistoryBytesNow();
    while (total > snapshotBudget && undoSnapshots_.size() > 1) {
        // The oldest step holds the state the session began with: keep its
        // fingerprint, so a commit can still tell whether anything changed.
        if (!undoHistoryCut_) startFingerprint_ = StartFingerprintFromHistory();
        total -= StepBytes(undoSnapshots_.front());
        undoSnapshots_.pop_front();
        undoHistoryCut_ = true;
    }
}

bool BitmapPaintSession::BackAtStart() const {
    FinishStrokeWork();
    return active_ && undoSnapshots_.empty() && !pendingValid_ && !undoHistoryCut_ &&
           !(engine_ && engine_->StrokeActive());
}

bool BitmapPaintSession::Unchanged() const {
    FinishStrokeWork();
    if (!active_ || pendingValid_ || (engine_ && engine_->StrokeActive())) return false;
    if (BackAtStart()) return true;
    if (undoHistoryCut_) return CurrentFingerprint() == startFingerprint_;
    // Until the budget drops steps, the oldest copy of each block on the undo
    // list is that block as the session began; blocks no step holds never
    // changed.
    std::vector<uint32_t> now;
    for (const HistoryBlock* b : OldestBlocks(undoSnapshots_)) {
        EditJournal* journal = b->mask ? maskJournal_.get() : layerJournal_.get();
        if (!journal) return false;
        now.resize(b->pixels.size());
        journal->ReadRect(b->x, b->y, b->w, b->h, now.data());
        for (size_t i = 0; i < now.size(); ++i)
            if (b->mask ? now[i] != b->pixels[i] : VisiblePixel(now[i]) != VisiblePixel(b->pixels[i])) return false;
    }
    return true;
}

namespace {

inline uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

uint64_t MixPixels(uint64_t h, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t p;
        std::memcpy(&p, bytes + i * 4, 4);
        h = Mix(h, VisiblePixel(p));
    }
    return h;
}

uint64_t MixBytes(uint64_t h, const uint8_t* bytes, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t v;
        std::memcpy(&v, bytes + i, 8);
        h = Mix(h, v);
    }
    for (; i < count; ++i) h = Mix(h, bytes[i]);
    return h;
}

}  // namespace

// Calls visit(y, rows, bytes) for bands of whole rows of the working layer
// (BGRA bytes, width x 4 per row) until it returns false; false then.
template <typename Visit>
bool BitmapPaintSession::ForEachLayerBand(Visit&& visit) const {
    if (!layerView_ || width_ <= 0 || height_ <= 0) return false;
    const int32_t band = std::max<int32_t>(1, std::min<int32_t>(height_, int32_t((int64_t(1) << 20) / width_ + 1)));
    std::vector<uint32_t> rows(size_t(width_) * size_t(band));
    for (int32_t y = 0; y < height_; y += band) {
        const int32_t n = std::min(band, height_ - y);
        layerView_->ReadRect(0, y, width_, n, rows.data());
        if (!visit(y, n, reinterpret_cast<const uint8_t*>(rows.data()))) return false;
    }
    return true;
}

uint64_t BitmapPaintSession::Fingerprint(const std::vector<const HistoryBlock*>& over) const {
    uint64_t h = 0;
    auto overlay = [&](bool mask, int32_t y, int32_t n, auto&& put) {
        for (const HistoryBlock* b : over)
            if (b->mask == mask && b->y < y + n && b->y + b->h > y)
                for (int32_t r = std::max(b->y, y); r < std::min(b->y + b->h, y + n); ++r)
                    put(r - y, b->x, b->w, b->pixels.data() + size_t(r - b->y) * size_t(b->w));
    };
    std::vector<uint32_t> copy;
    if (!ForEachLayerBand([&](int32_t y, int32_t n, const uint8_t* rows) {
            if (over.empty()) {
                h = MixPixels(h, rows, size_t(n) * size_t(width_));
                return true;
            }
            copy.assign(reinterpret_cast<const uint32_t*>(rows),
                        reinterpret_cast<const uint32_t*>(rows) + size_t(n) * size_t(width_));
            overlay(false, y, n, [&](int32_t r, int32_t x, int32_t w, const uint32_t* px) {
                std::memcpy(copy.data() + size_t(r) * size_t(width_) + size_t(x), px, size_t(w) * 4);
            });
            h = MixPixels(h, reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
            return true;
        }))
        return ~startFingerprint_;
    // The mask in bands of rows as well, with mask blocks (alpha bytes) laid over.
    const int32_t band = std::max<int32_t>(1, std::min<int32_t>(height_, int32_t((int64_t(1) << 20) / width_ + 1)));
    // No plane stands for one all 255, which it becomes once a mask stroke
    // makes it: both give the same fingerprint.
    std::vector<uint8_t> rows;
    const bool plane = mask_.size() == size_t(width_) * size_t(height_);
    for (int32_t y = 0; y < height_ && (plane || mask_.empty()); y += band) {
        const int32_t n = std::min(band, height_ - y);
        if (plane) {
            const uint8_t* from = mask_.data() + size_t(y) * size_t(width_);
            rows.assign(from, from + size_t(n) * size_t(width_));
        } else {
            rows.assign(size_t(n) * size_t(width_), uint8_t(255));
        }
        overlay(true, y, n, [&](int32_t r, int32_t x, int32_t w, const uint32_t* px) {
            for (int32_t i = 0; i < w; ++i) rows[size_t(r) * size_t(width_) + size_t(x + i)] = uint8_t(px[i] >> 24);
        });
        h = MixBytes(h, rows.data(), rows.size());
    }
    return h;
}

uint64_t BitmapPaintSession::StartFingerprintFromHistory() const { return Fingerprint(OldestBlocks(undoSnapshots_)); }

void BitmapPaintSession::PushUndo(HistoryStep&& step) {
    undoSnapshots_.push_back(std::move(step));
    TrimSnapshots();
}

PaintRect BitmapPaintSession::StepHistory(std::deque<HistoryStep>& from, std::deque<HistoryStep>& to,
                                          std::vector<PaintRect>* changed) {
    FinishStrokeWork();
    if (!active_) return {};
    CloseOpenStroke();
    // The display is patched block by block: a long diagonal stroke's box
    // is most of the canvas, its blocks a thin band of it.
    std::vector<PaintRect> blocks;
    const PaintRect area = SwapStep(from, to, &blocks);
    for (const PaintRect& r : blocks) UpdateSurfaceRect(r.left, r.top, r.right, r.bottom);
    if (changed) changed->swap(blocks);
    backdropValid_ = false;
    MarkThumbnailsStale();
    return area;
}

PaintRect BitmapPaintSession::SwapStep(std::deque<HistoryStep>& from, std::deque<HistoryStep>& to,
                                       std::vector<PaintRect>* blocks) {
    if (from.empty()) return {};
    HistoryStep& step = from.back();
    std::vector<uint32_t> now;
    try {
        now.reserve(size_t(EditJournal::kBlock) * EditJournal::kBlock);
        if (blocks) blocks->reserve(blocks->size() + step.size());
        to.emplace_back();
    } catch (const std::bad_alloc&) {
        LogError("Not enough memory to step through the painting's history.");
        return {};
    }
    PaintRect area;
    for (HistoryBlock& b : step) {
        EditJournal* journal = b.mask ? maskJournal_.get() : layerJournal_.get();
        if (!journal) continue;
        // Swap the kept pixels with the current ones: the step then holds
        // what the other list needs to step back again.
        now.resize(b.pixels.size());
        journal->ReadRect(b.x, b.y, b.w, b.h, now.data());
        journal->Put(b);
        std::copy(now.begin(), now.end(), b.pixels.begin());
        const PaintRect r{b.x, b.y, b.x + b.w, b.y + b.h};
        if (blocks) blocks->push_back(r);
        if (area.Empty()) area = r;
        else area = PaintRect{std::min(area.left, r.left), std::min(area.top, r.top), std::max(area.right, r.right),
                              std::max(area.bottom, r.bottom)};
    }
    to.back() = std::move(step);
    from.pop_back();
    TrimSnapshots();
    return area;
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
}  // namespace

bool BitmapPaintSession::ShowStep(const PaintRect& area, const std::vector<PaintRect>& blocks) {
    // A step changes the pixels of its blocks only, and the display is
    // patched there: the view composes that rectangle again, as for a
    // stroke's dabs, instead of the whole canvas from a fresh copy of the
    // display (which the stroke thread would make and the next step wait for).
    if (area.Empty() || !active_) return false;
    // Block by block, as they changed: the view patches a thin band, not
    // the band's bounding box.
    if (blocks.empty()) return queue_.TellLanded(area);
    for (const PaintRect& run : BlockRuns(blocks))
        if (!queue_.TellLanded(run)) return false;
    return true;
}

bool BitmapPaintSession::Step(bool undo) {
    // Strokes and writes still on the stroke thread add their steps to the
    // history there (a fill written as its workspace closed, behind the
    // session's opening): the step is queued behind them and lands as their
    // dabs do, in the order asked, instead of the interface waiting for them.
    if (active_ && queue_.Threaded() && queue_.InFlight() > 0 && !queue_.StrokeOpen()) {
        queue_.QueueHistoryStep(undo, [this, undo] {
            StrokeLanding landing;
            landing.ownDisplay = display_.HandOver();
            std::vector<PaintRect> blocks;
            undo ? SwapStep(undoSnapshots_, redoSnapshots_, &blocks) : SwapStep(redoSnapshots_, undoSnapshots_, &blocks);
            for (const PaintRect& run : BlockRuns(blocks)) landing.patches.push_back(MakePatch(run, false));
            landing.strokeDone = true;
            landing.historyStep = undo ? 1 : 2;
            landing.clone = engine_ ? engine_->CloneState() : CloneSourceState{};
            queue_.Land(std::move(landing));
        });
        backdropValid_ = false;
        // The landing draws the views again and marks the thumbnails stale.
        return true;
    }
    std::vector<PaintRect> blocks;
    const PaintRect area = undo ? StepHistory(undoSnapshots_, redoSnapshots_, &blocks)
                                : StepHistory(redoSnapshots_, undoSnapshots_, &blocks);
    return ShowStep(area, blocks);
}

bool BitmapPaintSession::UndoStroke() { return Step(true); }
bool BitmapPaintSession::RedoStroke() { return Step(false); }
