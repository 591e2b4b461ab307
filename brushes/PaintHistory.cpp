/*
 * Keeps the paint session's undo and redo lists over two journals, one for the working layer and
 * one for the mask. StartEdit and FinishEdit bracket each edit, and Push files the resulting step.
 * Swap exchanges a step's saved blocks with the pixels in place and moves the step to the other
 * list. Trim drops the oldest undo steps to stay within the byte budget. Before the first drop it
 * records a fingerprint of the starting state, so MatchesStart can still answer by hashing instead
 * of comparing blocks.
 */
#include "brushes/PaintHistory.h"

#include "platform/Log.h"

#include <cstring>
#include <unordered_set>

// The mask plane is only pointed to, not owned, so it must outlive the history or be cleared by
// Close.
void PaintHistory::Open(ICanvasWriteView* layer, ICanvasWriteView* mask, const std::vector<uint8_t>* maskPlane) {
    layer_ = std::make_unique<PaintJournal>(layer, false);
    mask_ = std::make_unique<PaintJournal>(mask, true);
    maskPlane_ = maskPlane;
    cut_ = false;
}

PaintHistory::Parts PaintHistory::Close() {
    Parts parts;
    parts.layer = std::move(layer_);
    parts.mask = std::move(mask_);
    // Swapping with the empty lists in parts hands the steps over without copying, and leaves this
    // history's lists empty.
    parts.undo.swap(undo_);
    parts.redo.swap(redo_);
    undo_.clear();
    redo_.clear();
    maskPlane_ = nullptr;
    cut_ = false;
    return parts;
}

// ------------------------------------------------------------------ edits

void PaintHistory::StartEdit() {
    if (layer_) layer_->Start();
    if (mask_) mask_->Start();
}

PaintStep PaintHistory::FinishEdit(bool& changed) {
    PaintStep step;
    changed = false;
    bool complete = true;
    try {
        // `&=` is not short-circuiting, so the mask journal is always finished and its recording
        // stopped, even when the layer's step came out incomplete.
        if (layer_) complete &= layer_->Finish(step, changed);
        if (mask_) complete &= mask_->Finish(step, changed);
    } catch (const std::bad_alloc&) {
        complete = false;
    }
    if (!complete) LogError("Not enough memory to keep an undo step of the whole edit; part of it was not made.");
    return step;
}

namespace {
// The oldest copy of each block on a list of steps.
std::vector<const PaintBlock*> OldestBlocks(const std::deque<PaintStep>& steps) {
    std::vector<const PaintBlock*> out;
    std::unordered_set<uint64_t> seen;
    // Steps run oldest first, so the first block seen at each place is its oldest copy.
    for (const PaintStep& step : steps)
        for (const PaintBlock& b : step) {
            // The key puts the mask flag in bit 63, y in the high word and x in the low word. For
            // example, a mask block at (64, 128) gives (1<<63) | (128<<32) | 64, so layer and mask
            // blocks at one place stay distinct.
            const uint64_t key = (uint64_t(b.mask) << 63) | (uint64_t(uint32_t(b.y)) << 32) | uint32_t(b.x);
            if (seen.insert(key).second) out.push_back(&b);
        }
    return out;
}
}  // namespace

size_t PaintHistory::StepBytes(const PaintStep& step) {
    size_t total = 0;
    // Only the struct and its pixels are counted: a full 64x64 block costs sizeof(PaintBlock) +
    // 16384 bytes.
    for (const PaintBlock& b : step) total += sizeof(PaintBlock) + b.pixels.size() * sizeof(uint32_t);
    return total;
}

size_t PaintHistory::Bytes() const {
    size_t total = 0;
    for (const PaintStep& step : undo_) total += StepBytes(step);
    for (const PaintStep& step : redo_) total += StepBytes(step);
    return total;
}

void PaintHistory::Trim() {
    size_t total = Bytes();
    // At least one undo step always stays, however small the budget.
    while (total > budget_ && undo_.size() > 1) {
        // The oldest step holds the state the session began with: keep its
        // fingerprint, so a commit can still tell whether anything changed.
        if (!cut_) startFingerprint_ = Fingerprint(OldestBlocks(undo_));
        total -= StepBytes(undo_.front());
        undo_.pop_front();
        cut_ = true;
    }
}

void PaintHistory::Push(PaintStep&& step) {
    undo_.push_back(std::move(step));
    Trim();
}

PaintRect PaintHistory::Swap(bool undo, std::vector<PaintRect>* blocks) {
    std::deque<PaintStep>& from = undo ? undo_ : redo_;
    std::deque<PaintStep>& to = undo ? redo_ : undo_;
    if (from.empty()) return {};
    PaintStep& step = from.back();
    std::vector<uint32_t> now;
    try {
        // Everything that can throw is reserved first, so the block loop cannot fail halfway and
        // leave a step partly swapped.
        now.reserve(size_t(PaintJournal::kBlock) * PaintJournal::kBlock);
        if (blocks) blocks->reserve(blocks->size() + step.size());
        // The destination slot is made before the loop so that the final move of the step cannot
        // allocate.
        to.emplace_back();
    } catch (const std::bad_alloc&) {
        LogError("Not enough memory to step through the painting's history.");
        return {};
    }
    PaintRect area;
    for (PaintBlock& b : step) {
        PaintJournal* journal = b.mask ? mask_.get() : layer_.get();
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
    // Swap may also trim, dropping old undo steps once a redone step pushes the lists past the
    // budget.
    to.back() = std::move(step);
    from.pop_back();
    Trim();
    return area;
}

// ------------------------------------------------------------------ the state at the start

bool PaintHistory::MatchesStart() const {
    if (AtStart()) return true;
    // Once steps are dropped, the start is known only by its hash: the current pixels with nothing
    // laid over are hashed and compared.
    if (cut_) return Fingerprint({}) == startFingerprint_;
    // Until the budget drops steps, the oldest copy of each block on the undo
    // list is that block as the session began; blocks no step holds never
    // changed.
    std::vector<uint32_t> now;
    for (const PaintBlock* b : OldestBlocks(undo_)) {
        PaintJournal* journal = b->mask ? mask_.get() : layer_.get();
        if (!journal) return false;
        now.resize(b->pixels.size());
        journal->ReadRect(b->x, b->y, b->w, b->h, now.data());
        for (size_t i = 0; i < now.size(); ++i)
            if (b->mask ? now[i] != b->pixels[i] : VisiblePaintPixel(now[i]) != VisiblePaintPixel(b->pixels[i]))
                return false;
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
        // Transparent pixels are hashed as 0, so colour bytes under zero alpha do not change the
        // fingerprint.
        h = Mix(h, VisiblePaintPixel(p));
    }
    return h;
}

uint64_t MixBytes(uint64_t h, const uint8_t* bytes, size_t count) {
    size_t i = 0;
    // Whole 8-byte words are mixed first, then the trailing bytes one at a time.
    for (; i + 8 <= count; i += 8) {
        uint64_t v;
        std::memcpy(&v, bytes + i, 8);
        h = Mix(h, v);
    }
    for (; i < count; ++i) h = Mix(h, bytes[i]);
    return h;
}

}  // namespace

uint64_t PaintHistory::Fingerprint(const std::vector<const PaintBlock*>& over) const {
    const int32_t width = layer_ ? layer_->Width() : 0, height = layer_ ? layer_->Height() : 0;
    // Without a layer, the result is the complement of the saved fingerprint, so it never matches
    // it.
    if (width <= 0 || height <= 0) return ~startFingerprint_;
    uint64_t h = 0;
    auto overlay = [&](bool mask, int32_t y, int32_t n, auto&& put) {
        for (const PaintBlock* b : over)
            if (b->mask == mask && b->y < y + n && b->y + b->h > y)
                for (int32_t r = std::max(b->y, y); r < std::min(b->y + b->h, y + n); ++r)
                    put(r - y, b->x, b->w, b->pixels.data() + size_t(r - b->y) * size_t(b->w));
    };
    // The working layer in bands of whole rows.
    const int32_t band = std::max<int32_t>(1, std::min<int32_t>(height, int32_t((int64_t(1) << 20) / width + 1)));
    std::vector<uint32_t> layerRows(size_t(width) * size_t(band));
    for (int32_t y = 0; y < height; y += band) {
        const int32_t n = std::min(band, height - y);
        layer_->ReadRect(0, y, width, n, layerRows.data());
        overlay(false, y, n, [&](int32_t r, int32_t x, int32_t w, const uint32_t* px) {
            std::memcpy(layerRows.data() + size_t(r) * size_t(width) + size_t(x), px, size_t(w) * 4);
        });
        h = MixPixels(h, reinterpret_cast<const uint8_t*>(layerRows.data()), size_t(n) * size_t(width));
    }
    // The mask in bands of rows as well, with mask blocks (alpha bytes) laid over.
    // No plane stands for one all 255, which it becomes once a mask stroke
    // makes it: both give the same fingerprint.
    static const std::vector<uint8_t> kNoPlane;
    const std::vector<uint8_t>& plane = maskPlane_ ? *maskPlane_ : kNoPlane;
    std::vector<uint8_t> rows;
    const bool whole = plane.size() == size_t(width) * size_t(height);
    // A plane that is neither empty nor canvas-sized runs no band, so the mask adds nothing to the
    // hash.
    for (int32_t y = 0; y < height && (whole || plane.empty()); y += band) {
        const int32_t n = std::min(band, height - y);
        if (whole) {
            const uint8_t* from = plane.data() + size_t(y) * size_t(width);
            rows.assign(from, from + size_t(n) * size_t(width));
        } else {
            rows.assign(size_t(n) * size_t(width), uint8_t(255));
        }
        overlay(true, y, n, [&](int32_t r, int32_t x, int32_t w, const uint32_t* px) {
            // A mask block keeps the mask value in each pixel's top byte.
            for (int32_t i = 0; i < w; ++i) rows[size_t(r) * size_t(width) + size_t(x + i)] = uint8_t(px[i] >> 24);
        });
        h = MixBytes(h, rows.data(), rows.size());
    }
    return h;
}
