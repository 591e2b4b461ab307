#pragma once
// The paint session's own history: each edit's undo step keeps only the
// blocks of pixels the edit changed, as they were, and Undo and Redo swap a
// step's blocks with the pixels in place. Every edit writes the working
// layer and the mask plane through the journals here, which copy a block
// before its first write. The lists keep within a byte budget by dropping
// the oldest undo steps, keeping the fingerprint of the state the session
// began with so that a commit can still tell whether anything changed.
//
// Used by one thread at a time: the stroke lane while work is queued there,
// else the interface thread.
#include "brushes/StrokeQueue.h"
#include "scene/CanvasWriteViews.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <vector>

// Transparent pixels compare equal whatever colour bytes they carry: a
// commit keeps only pixels with some alpha.
inline uint32_t VisiblePaintPixel(uint32_t p) { return (p >> 24) ? p : 0; }

// One block of pixels of the working layer, or of the mask plane as its
// view shows it, as it was before an edit (on the undo list) or after it
// (on the redo list).
struct PaintBlock {
    bool mask = false;
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint32_t> pixels;
};
using PaintStep = std::vector<PaintBlock>;

// The view every edit writes the layer or the mask through. While it
// records, the first write into a block of kBlock x kBlock pixels copies the
// block as it is first, so an undo step keeps only what its edit touched.
// A block whose copy cannot be had (out of memory) is not written: the edit
// loses that part rather than leaving a change that cannot be undone.
class PaintJournal : public ICanvasWriteView {
public:
    static constexpr int32_t kBlock = 64;

    PaintJournal(ICanvasWriteView* inner, bool mask) : inner_(inner), mask_(mask) {
        columns_ = (inner->Width() + kBlock - 1) / kBlock;
        rows_ = (inner->Height() + kBlock - 1) / kBlock;
        saved_.assign(size_t(columns_) * size_t(rows_), 0);
    }
    int Width() const override { return inner_->Width(); }
    int Height() const override { return inner_->Height(); }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override { inner_->ReadRect(x, y, w, h, out); }
    void WriteRect(int x, int y, int w, int h, const uint32_t* in) override {
        if (!recording_) Originate(x, y, w, h);
        else if (!Save(x, y, w, h)) return;
        Wrote(x, y, w, h);
        inner_->WriteRect(x, y, w, h, in);
    }
    // Copies the blocks first, as a write would; the writes that follow then
    // find them copied and only read the flags.
    bool PrepareConcurrentRows(int x, int y, int w, int h) override {
        if (!recording_) Originate(x, y, w, h);
        else if (!Save(x, y, w, h)) return false;
        Wrote(x, y, w, h);
        return inner_->PrepareConcurrentRows(x, y, w, h);
    }
    // Only over blocks already copied: the run ends at the first one not.
    uint32_t* PixelRun(int x, int y, int& count) override {
        if (recording_) {
            if (x < 0 || y < 0 || count <= 0 || x >= inner_->Width() || y >= inner_->Height()) return nullptr;
            const size_t row = size_t(y / kBlock) * size_t(columns_);
            const int end = int(std::min<int64_t>(int64_t(x) + count, inner_->Width()));
            int copied = x;
            while (copied < end && saved_[row + size_t(copied / kBlock)]) copied = (copied / kBlock + 1) * kBlock;
            if (copied == x) return nullptr;
            count = std::min(count, copied - x);
        } else {
            Originate(x, y, count, 1);
        }
        uint32_t* run = inner_->PixelRun(x, y, count);
        // Recording, the run lies in blocks an earlier call saved and counted
        // written (runs may be asked for on several threads at once).
        if (run && !recording_) Wrote(x, y, count, 1);
        return run;
    }
    // Whether anything was written through this view (an undo step too).
    bool Written() const { return written_; }
    // From here on the first write into each block copies it as it was
    // first, so that the view's pixels as they were before any write can be
    // read back where they were written (ReadOrigin).
    void KeepOrigin() {
        if (keepOrigin_) return;
        try {
            origin_.resize(saved_.size());
            keepOrigin_ = true;
        } catch (const std::bad_alloc&) {
            originLost_ = true;
        }
    }
    // Whether every block written since KeepOrigin kept its first pixels.
    bool OriginKept() const { return keepOrigin_ && !originLost_; }
    // The rectangle's pixels as they were before any write since KeepOrigin
    // (the current pixels where nothing was written); false when a block's
    // first pixels could not be kept.
    bool ReadOrigin(int x, int y, int w, int h, uint32_t* out) const {
        if (!keepOrigin_ || originLost_) return false;
        inner_->ReadRect(x, y, w, h, out);
        const int64_t x1 = std::min<int64_t>(int64_t(x) + w, inner_->Width());
        const int64_t y1 = std::min<int64_t>(int64_t(y) + h, inner_->Height());
        for (int64_t by = std::max(0, y) / kBlock; by * kBlock < y1; ++by)
            for (int64_t bx = std::max(0, x) / kBlock; bx * kBlock < x1; ++bx) {
                const uint32_t* first = origin_[size_t(by) * size_t(columns_) + size_t(bx)].get();
                if (!first) continue;
                const int64_t bw = std::min<int64_t>(kBlock, inner_->Width() - bx * kBlock);
                const int64_t r0 = std::max<int64_t>(y, by * kBlock), r1 = std::min<int64_t>(y1, by * kBlock + kBlock);
                const int64_t c0 = std::max<int64_t>(x, bx * kBlock), c1 = std::min<int64_t>(x1, bx * kBlock + kBlock);
                for (int64_t r = r0; r < r1; ++r)
                    std::copy(first + (r - by * kBlock) * bw + (c0 - bx * kBlock),
                              first + (r - by * kBlock) * bw + (c1 - bx * kBlock),
                              out + (r - y) * int64_t(w) + (c0 - x));
            }
        return true;
    }
    // Calls f(x, y, w, h, first) for each block written since KeepOrigin,
    // with its first pixels (rows of w); false, calling nothing, when they
    // were not all kept.
    template <class F>
    bool ForEachOrigin(F&& f) const {
        if (!keepOrigin_ || originLost_) return false;
        for (int by = 0; by < rows_; ++by)
            for (int bx = 0; bx < columns_; ++bx)
                if (const uint32_t* first = origin_[size_t(by) * size_t(columns_) + size_t(bx)].get())
                    f(bx * kBlock, by * kBlock, std::min(kBlock, inner_->Width() - bx * kBlock),
                      std::min(kBlock, inner_->Height() - by * kBlock), first);
        return true;
    }
    // The rectangle holding everything written through this view, clipped
    // to it: outside it the pixels are as they were when the view was made.
    PaintRect Reach() const {
        const auto clip = [](int64_t v, int64_t hi) { return int32_t(std::clamp<int64_t>(v, 0, hi)); };
        if (!written_) return PaintRect{};
        return PaintRect{clip(reach_[0], inner_->Width()), clip(reach_[1], inner_->Height()),
                         clip(reach_[2], inner_->Width()), clip(reach_[3], inner_->Height())};
    }

    // Forgets what an earlier edit recorded and records from here on.
    void Start() {
        Forget();
        recording_ = true;
        failed_ = false;
    }
    // Stops recording and appends the blocks whose pixels the edit changed,
    // as they were; `visible` becomes true when a change shows.
    bool Finish(PaintStep& step, bool& visible) {
        recording_ = false;
        std::vector<uint32_t> now;
        for (PaintBlock& b : blocks_) {
            now.resize(b.pixels.size());
            inner_->ReadRect(b.x, b.y, b.w, b.h, now.data());
            if (now == b.pixels) continue;
            if (!visible)
                for (size_t i = 0; i < now.size() && !visible; ++i)
                    visible = mask_ ? now[i] != b.pixels[i] : VisiblePaintPixel(now[i]) != VisiblePaintPixel(b.pixels[i]);
            step.push_back(std::move(b));
        }
        Forget();
        return !failed_;
    }
    // Writes a block of history in place (not recorded).
    void Put(const PaintBlock& b) {
        Originate(b.x, b.y, b.w, b.h);
        Wrote(b.x, b.y, b.w, b.h);
        inner_->WriteRect(b.x, b.y, b.w, b.h, b.pixels.data());
    }

private:
    // Grows the reach by the rectangle. Writes within it only read it: the
    // rows of a dab written on several threads lie in the rectangle an
    // earlier call announced.
    void Wrote(int x, int y, int w, int h) {
        const int64_t right = int64_t(x) + std::max(w, 0), bottom = int64_t(y) + std::max(h, 0);
        if (written_ && x >= reach_[0] && y >= reach_[1] && right <= reach_[2] && bottom <= reach_[3]) return;
        if (!written_) reach_[0] = reach_[1] = INT64_MAX, reach_[2] = reach_[3] = INT64_MIN;
        written_ = true;
        reach_[0] = std::min<int64_t>(reach_[0], x), reach_[1] = std::min<int64_t>(reach_[1], y);
        reach_[2] = std::max(reach_[2], right), reach_[3] = std::max(reach_[3], bottom);
    }

    void Forget() {
        for (const PaintBlock& b : blocks_) saved_[size_t(b.y / kBlock) * size_t(columns_) + size_t(b.x / kBlock)] = 0;
        blocks_.clear();
    }
    // Keeps the first pixels of the blocks under the rectangle not kept yet
    // (where KeepOrigin asked for them). Without the memory for one, none is
    // kept any more: the write goes ahead, and ReadOrigin says so.
    void Originate(int x, int y, int w, int h) {
        if (!keepOrigin_ || originLost_) return;
        const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
        const int64_t x1 = std::min<int64_t>(int64_t(x) + w, inner_->Width());
        const int64_t y1 = std::min<int64_t>(int64_t(y) + h, inner_->Height());
        if (x0 >= x1 || y0 >= y1) return;
        for (int64_t by = y0 / kBlock; by <= (y1 - 1) / kBlock; ++by)
            for (int64_t bx = x0 / kBlock; bx <= (x1 - 1) / kBlock; ++bx) {
                std::unique_ptr<uint32_t[]>& first = origin_[size_t(by) * size_t(columns_) + size_t(bx)];
                if (first) continue;
                const int bw = std::min(kBlock, inner_->Width() - int(bx * kBlock));
                const int bh = std::min(kBlock, inner_->Height() - int(by * kBlock));
                try {
                    first.reset(new uint32_t[size_t(bw) * size_t(bh)]);
                } catch (const std::bad_alloc&) {
                    originLost_ = true;
                    std::vector<std::unique_ptr<uint32_t[]>>().swap(origin_);
                    return;
                }
                inner_->ReadRect(int(bx * kBlock), int(by * kBlock), bw, bh, first.get());
            }
    }
    // Copies the blocks under the rectangle not copied yet; false when one
    // could not be.
    bool Save(int x, int y, int w, int h) {
        Originate(x, y, w, h);
        const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
        const int64_t x1 = std::min<int64_t>(int64_t(x) + w, inner_->Width());
        const int64_t y1 = std::min<int64_t>(int64_t(y) + h, inner_->Height());
        if (x0 >= x1 || y0 >= y1) return true;
        bool ok = true;
        for (int64_t by = y0 / kBlock; by <= (y1 - 1) / kBlock; ++by)
            for (int64_t bx = x0 / kBlock; bx <= (x1 - 1) / kBlock; ++bx) {
                uint8_t& saved = saved_[size_t(by) * size_t(columns_) + size_t(bx)];
                if (saved) continue;
                try {
                    PaintBlock b;
                    b.mask = mask_;
                    b.x = int32_t(bx * kBlock);
                    b.y = int32_t(by * kBlock);
                    b.w = std::min(kBlock, inner_->Width() - b.x);
                    b.h = std::min(kBlock, inner_->Height() - b.y);
                    b.pixels.resize(size_t(b.w) * size_t(b.h));
                    inner_->ReadRect(b.x, b.y, b.w, b.h, b.pixels.data());
                    blocks_.push_back(std::move(b));
                    saved = 1;
                } catch (const std::bad_alloc&) {
                    ok = false;
                    failed_ = true;
                }
            }
        return ok;
    }

    ICanvasWriteView* inner_;
    bool mask_;
    bool recording_ = false;
    bool failed_ = false;
    bool written_ = false;
    int64_t reach_[4] = {0, 0, 0, 0};  // left, top, right, bottom of the writes
    // Per block, its pixels before the first write since KeepOrigin.
    bool keepOrigin_ = false, originLost_ = false;
    std::vector<std::unique_ptr<uint32_t[]>> origin_;
    int32_t columns_ = 0, rows_ = 0;
    std::vector<uint8_t> saved_;  // per block: copied in this edit
    std::vector<PaintBlock> blocks_;
};

class PaintHistory {
public:
    // Total bytes the lists may hold, read at each trim: a gigabyte unless
    // told otherwise.
    static constexpr size_t kDefaultBudget = size_t(1) << 30;
    explicit PaintHistory(size_t budget = kDefaultBudget) : budget_(budget) {}
    // Takes effect at the next step pushed.
    void SetBudget(size_t bytes) { budget_ = bytes; }

    // Journals over the session's working layer and mask views; maskPlane
    // is the mask's canvas-sized bytes (empty: all 255). Throws bad_alloc.
    void Open(ICanvasWriteView* layer, ICanvasWriteView* mask, const std::vector<uint8_t>* maskPlane);
    // What the history holds, for the caller to let go of where it likes;
    // the history is empty and closed after.
    struct Parts {
        std::unique_ptr<PaintJournal> layer, mask;
        std::deque<PaintStep> undo, redo;
    };
    Parts Close();

    PaintJournal* LayerJournal() const { return layer_.get(); }
    PaintJournal* MaskJournal() const { return mask_.get(); }

    // Starts recording what an edit writes through the journals.
    void StartEdit();
    // Stops recording and returns the blocks the edit changed, as they were
    // before it; `changed` tells whether any pixel changed visibly.
    PaintStep FinishEdit(bool& changed);
    // A new undo step; the oldest go beyond the budget (the newest stays).
    void Push(PaintStep&& step);
    // A new edit leaves nothing to redo.
    void ForgetRedo() { redo_.clear(); }
    // Swaps the blocks of the newest undo (or redo) step with the current
    // pixels and moves it to the other list; the canvas rectangle it
    // changed, each block's own rectangle going to blocks.
    PaintRect Swap(bool undo, std::vector<PaintRect>* blocks = nullptr);

    size_t UndoCount() const { return undo_.size(); }
    size_t RedoCount() const { return redo_.size(); }
    // The redo steps, newest last (a commit keeps them as document steps).
    std::deque<PaintStep>& RedoSteps() { return redo_; }
    size_t Bytes() const;
    // Nothing on the undo list and nothing dropped from it.
    bool AtStart() const { return undo_.empty() && !cut_; }
    // The working layer and the mask hold what they held when the history
    // opened (pixels without alpha count as equal).
    bool MatchesStart() const;

private:
    static size_t StepBytes(const PaintStep& step);
    void Trim();
    // The fingerprint of the working layer and mask, with the given blocks
    // (at most one per place) standing in for the current pixels.
    uint64_t Fingerprint(const std::vector<const PaintBlock*>& over) const;

    size_t budget_;
    std::unique_ptr<PaintJournal> layer_, mask_;
    const std::vector<uint8_t>* maskPlane_ = nullptr;
    std::deque<PaintStep> undo_, redo_;
    // The oldest undo steps were dropped to keep within the budget: the
    // session can no longer step back to where it began.
    bool cut_ = false;
    // The fingerprint of the state at the opening, kept when its step is cut.
    uint64_t startFingerprint_ = 0;
};
