#include "brushes/SessionLevel.h"

#include "brushes/DisplayComposer.h"
#include "brushes/SessionDisplay.h"
#include "brushes/ShownPicture.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

RectI ToRectI(const PaintRect& r) { return RectI{r.left, r.top, r.right, r.bottom}; }
PaintRect ToPaintRect(const RectI& r) { return PaintRect{r.left, r.top, r.right, r.bottom}; }

// A window of the copy whose pixels read part of the display outside the
// canvas cannot be made: the copy is then no copy of the display.
bool Usable(int32_t width, int32_t height, int32_t levelWidth, int32_t levelHeight) {
    return width > 0 && height > 0 && levelWidth > 0 && levelHeight > 0 && levelWidth <= width &&
           levelHeight <= height && (levelWidth < width || levelHeight < height);
}

// Copies a part into the copy it was made for; false when it is not.
bool ApplyPart(Bitmap& level, const ReducedPatch& part) {
    const RectI& w = part.window;
    if (part.width != level.Width() || part.height != level.Height() || w.IsEmpty() || w.left < 0 || w.top < 0 ||
        w.right > level.Width() || w.bottom > level.Height() ||
        part.pixels.size() != size_t(w.Width()) * size_t(w.Height()) * 4)
        return false;
    const size_t rowBytes = size_t(w.Width()) * 4;
    for (int y = w.top; y < w.bottom; ++y)
        std::memcpy(level.Row(y) + size_t(w.left) * 4, part.pixels.data() + size_t(y - w.top) * rowBytes, rowBytes);
    return true;
}

}  // namespace

// ------------------------------------------------------------------ the interface thread

void SessionLevel::Reset(int32_t width, int32_t height) {
    width_ = width, height_ = height;
    // The lane is idle between sessions.
    laneWidth_ = laneHeight_ = 0;
    seen_->store(0);
    Drop();
}

void SessionLevel::Drop() {
    kept_.clear();
    standIn_.reset();
    askedWidth_ = askedHeight_ = 0;
}

ShrunkLevels SessionLevel::ForDraw() const {
    ShrunkLevels levels;
    if (!kept_.empty()) levels.kept = &kept_;
    return levels;
}

bool SessionLevel::Ask(int32_t w, int32_t h) {
    if (!Usable(width_, height_, w, h)) return false;
    if (askedWidth_ == w && askedHeight_ == h) return false;
    if (!kept_.empty()) standIn_ = std::move(kept_.front());
    kept_.clear();
    askedWidth_ = w, askedHeight_ = h;
    return true;
}

void SessionLevel::AskOnLane(int32_t w, int32_t h, StrokeQueue& queue, SessionDisplay& display,
                             const DisplayComposer& composer) {
    if (!Ask(w, h)) return;
    display.MayLetGo();
    queue.Run([this, w, h, &queue, &display, &composer] {
        SetLaneSize(w, h);
        // The draws read the copy at this size: the canvas-sized display
        // may wait until something needs it.
        display.HoldBack();
        StrokeLanding landing;
        const BitmapPtr picture = display.PictureOnLane();
        // A zero picture reduces to zero: nothing to read.
        landing.level = display.IsZeroPicture(picture) ? Bitmap::Create(w, h) : MakeWhole(picture.get(), composer);
        if (landing.level) queue.Land(std::move(landing));
    });
}

void SessionLevel::AskSeen(StrokeQueue& queue, SessionDisplay& display, const DisplayComposer& composer) {
    const uint64_t seen = seen_->load(std::memory_order_relaxed);
    if (askedWidth_ > 0 || !seen) return;
    AskOnLane(int32_t(seen >> 32), int32_t(seen & 0xFFFFFFFFu), queue, display, composer);
}

void SessionLevel::Take(BitmapPtr whole) {
    if (!whole || whole->Width() != askedWidth_ || whole->Height() != askedHeight_) return;
    kept_.assign(1, std::move(whole));
    standIn_.reset();
}

void SessionLevel::Patch(const ReducedPatch* part) {
    if (kept_.empty()) {
        // A stand-in follows the parts made at its size, until the copy
        // asked for lands.
        if (standIn_ && (!part || !ApplyPart(*standIn_, *part))) standIn_.reset();
        return;
    }
    if (!part || !ApplyPart(*kept_.front(), *part)) Drop();
}

void SessionLevel::Rewritten(const uint8_t* display, int64_t stride, const PaintRect& r) {
    if (kept_.empty() || r.Empty()) return;
    Bitmap& level = *kept_.front();
    const int nw = level.Width(), nh = level.Height();
    const RectI window = ShrunkPixelsReading(ToRectI(r), width_, height_, nw, nh);
    const RectI reads = ShrinkReads(window, width_, height_, nw, nh);
    // Reducing much of a large canvas here is the work the copy spares this
    // thread: the copy is dropped instead, and the draws shrink the display
    // itself until a new one is asked for.
    const int64_t readArea = int64_t(reads.Width()) * reads.Height();
    if (!display || window.IsEmpty() || readArea > (int64_t(1) << 20)) {
        Drop();
        return;
    }
    if (!ShrinkPremultipliedAreaPart(display, stride, RectI{0, 0, width_, height_}, width_, height_, nw, nh, window,
                                     level.Row(window.top) + size_t(window.left) * 4, level.Stride()))
        Drop();
}

size_t SessionLevel::Bytes() const {
    size_t bytes = 0;
    for (const BitmapPtr& b : kept_)
        if (b) bytes += size_t(b->Stride()) * size_t(b->Height());
    return bytes;
}

// ------------------------------------------------------------------ the stroke lane

void SessionLevel::AddPatch(const DisplayComposer& composer, const PaintRect& r, bool scratch,
                            StrokeLanding& landing) const {
    const int32_t nw = laneWidth_, nh = laneHeight_;
    const bool behind = landing.displayBehind;
    if (r.Empty() || !Usable(width_, height_, nw, nh)) {
        // Held back, a patch without its part of the copy drops the copy,
        // and the draws make the full display.
        landing.patches.push_back(behind ? PaintPatch{r, {}} : composer.Patch(r, scratch));
        landing.reduced.clear();
        return;
    }
    // The footprint of the copy's pixels the rectangle reaches, composed
    // once: the display patch is its part over r (each pixel composed on
    // its own, so the same bytes), the copy's part is reduced from all of it
    // (held back, the shown picture's part too).
    const RectI window = ShrunkPixelsReading(ToRectI(r), width_, height_, nw, nh);
    RectI reads = ShrinkReads(window, width_, height_, nw, nh);
    reads = BoundsOf(reads, ToRectI(r));
    const PaintRect shownReads = behind && shown_ ? shown_->Reads(r) : PaintRect{};
    if (!shownReads.Empty()) reads = BoundsOf(reads, ToRectI(shownReads));
    PaintPatch around = composer.Patch(ToPaintRect(reads), scratch);
    const int64_t aroundStride = int64_t(reads.Width()) * 4;
    PaintPatch patch;
    ReducedPatch part;
    try {
        patch.rect = r;
        if (!behind) patch.pixels.resize(size_t(r.right - r.left) * size_t(r.bottom - r.top) * 4);
        part.window = window;
        part.width = nw, part.height = nh;
        part.pixels.resize(size_t(window.Width()) * size_t(window.Height()) * 4);
    } catch (const std::bad_alloc&) {
        if (behind) around.pixels.clear();
        landing.patches.push_back(std::move(around));
        landing.reduced.clear();
        return;
    }
    const size_t rowBytes = size_t(r.right - r.left) * 4;
    if (behind) {
        ShownPart shownPart;
        // A part not made (no memory) goes as none: the picture is made
        // whole again when it is next asked for.
        if (!shownReads.Empty() &&
            !shown_->MakePart(around.pixels.data(), aroundStride, ToPaintRect(reads), shownReads, shownPart))
            shownPart.pixels.reset();
        if (!shownReads.Empty()) landing.shownParts.push_back(std::move(shownPart));
    }
    for (int32_t y = r.top; y < r.bottom && !behind; ++y)
        std::memcpy(patch.pixels.data() + size_t(y - r.top) * rowBytes,
                    around.pixels.data() + (y - reads.top) * aroundStride + int64_t(r.left - reads.left) * 4,
                    rowBytes);
    const bool reduced = ShrinkPremultipliedAreaPart(around.pixels.data(), aroundStride, reads, width_, height_, nw,
                                                     nh, window, part.pixels.data(), int64_t(window.Width()) * 4);
    landing.patches.push_back(std::move(patch));
    // One part for each patch, or none: a patch without its part drops the
    // copy where it lands.
    if (reduced && landing.reduced.size() + 1 == landing.patches.size()) landing.reduced.push_back(std::move(part));
    else landing.reduced.clear();
}

BitmapPtr SessionLevel::MakeWhole(const Bitmap* picture, const DisplayComposer& composer) const {
    const int32_t nw = laneWidth_, nh = laneHeight_;
    if (!Usable(width_, height_, nw, nh)) return nullptr;
    if (picture) return ShrinkPremultipliedArea(*picture, 0, 0, width_, height_, nw, nh);
    BitmapPtr level = Bitmap::Create(nw, nh);
    if (!level) return nullptr;
    // Bands of the copy's rows whose footprint is some megabytes of the
    // display, composed and reduced one after another.
    const int64_t footprintRows = std::max<int64_t>(1, (int64_t(8) << 20) / (int64_t(width_) * 4));
    const int32_t band = int32_t(std::clamp<int64_t>(footprintRows * nh / height_, 1, nh));
    for (int32_t oy = 0; oy < nh; oy += band) {
        const RectI window{0, oy, nw, std::min(nh, oy + band)};
        const RectI reads = ShrinkReads(window, width_, height_, nw, nh);
        const PaintPatch rows = composer.Patch(ToPaintRect(reads), true);
        if (!ShrinkPremultipliedAreaPart(rows.pixels.data(), int64_t(reads.Width()) * 4, reads, width_, height_, nw,
                                         nh, window, level->Row(oy), level->Stride()))
            return nullptr;
    }
    return level;
}

BitmapPtr SessionLevel::MakeWholeOf(const PlacedPicture& placed, int32_t nw, int32_t nh) {
    const int32_t width = placed.width, height = placed.height;
    if (!placed || !Usable(width, height, nw, nh)) return nullptr;
    BitmapPtr level = Bitmap::Create(nw, nh);
    if (!level) return nullptr;
    // Bands as MakeWhole takes them, each band's rows made from the picture
    // into one buffer that the next band reuses.
    const int64_t footprintRows = std::max<int64_t>(1, (int64_t(8) << 20) / (int64_t(width) * 4));
    const int32_t band = int32_t(std::clamp<int64_t>(footprintRows * nh / height, 1, nh));
    const size_t rowBytes = size_t(width) * 4;
    std::vector<uint8_t> rows;
    for (int32_t oy = 0; oy < nh; oy += band) {
        const RectI window{0, oy, nw, std::min(nh, oy + band)};
        const RectI reads = ShrinkReads(window, width, height, nw, nh);
        try {
            rows.resize(size_t(reads.Height()) * rowBytes);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        const int32_t top = reads.top;
        uint8_t* to = rows.data();
        ParallelFor(reads.top, reads.bottom, Split::Static(!InParallelWork()), [&](int32_t y) {
            placed.Rows(y, y + 1, to + size_t(y - top) * rowBytes);
        });
        // The band's rows span the canvas: the reads' columns start at 0.
        if (reads.left != 0 || reads.right != width ||
            !ShrinkPremultipliedAreaPart(rows.data(), int64_t(rowBytes), RectI{0, reads.top, width, reads.bottom}, width,
                                         height, nw, nh, window, level->Row(oy), level->Stride()))
            return nullptr;
    }
    return level;
}
