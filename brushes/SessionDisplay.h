#pragma once
// The buffer a paint session shows in place of its object: canvas-sized
// straight-alpha B, G, R, A rows. Who may write them when, and how the
// buffer passes between the stroke lane and the interface thread, is the
// DisplayHandOver it keeps; the steps below take it.
//
// Once shown, the display belongs to the interface thread. It may be lent
// (an adjustment's live preview writes it) or given away (a commit makes
// its pixels the object's picture).
//
// Held back: while the view draws the display reduced and reads its reduced
// copy (SessionLevel), the canvas-sized buffer is of no use to the draws, and
// filling it costs as much memory as the picture. The lane then keeps the
// picture shown and writes no patch into the display: the landings carry
// only the reduced copy's parts. While it is behind, nothing hands out its
// pixels (Pixels, Row, Shown, Surface and Copy give none; a debug build
// stops there): a reader that needs them asks EnsureFull first, a step on
// the lane behind the work queued before it that composes the buffer from
// the layer and hands it over. A display filled as a buffer of its own (a
// masked, turned or off-corner object) can be let go of the same way once
// the view draws it reduced (LetGo).
//
// The prepared copy is a copy of the display handed out once for composing
// the session's first picture off this thread; it takes the patches the
// display takes, and whatever may write the display otherwise drops it.
#include "brushes/DisplayHandOver.h"
#include "brushes/SessionPixels.h"
#include "brushes/StrokeQueue.h"
#include "platform/Bitmap.h"
#include "platform/CancelFlag.h"
#include "platform/CompositeSurface.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>

class DisplayComposer;

// An upright picture drawn pixel for pixel at a whole-pixel place (x, y) of
// a width x height canvas, as the display would hold it: the picture's
// pixels where it lies, zero elsewhere. Pictures are never written, so it
// can be read from any thread.
struct PlacedPicture {
    BitmapPtr picture;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;  // the canvas

    explicit operator bool() const { return picture != nullptr; }
    // The canvas rows [top, bottom) into `rows` (stride width * 4 bytes).
    void Rows(int32_t top, int32_t bottom, uint8_t* rows) const;
    // The whole canvas in a bitmap of its own; null when memory is short.
    BitmapPtr Whole() const;
};

class SessionDisplay {
public:
    // Parts of the first writes to fresh memory: a few megabytes, some
    // milliseconds of page faults each, between which a stop is seen.
    static constexpr size_t kPartBytes = size_t(4) << 20;

    SessionDisplay() = default;
    SessionDisplay(const SessionDisplay&) = delete;
    SessionDisplay& operator=(const SessionDisplay&) = delete;

    // Whether the lane may hold the display back (tests compare the bytes
    // readers get either way).
    void SetHoldsBack(bool holds) { holdsBack_ = holds; }
    // How many canvas-sized buffers were filled so far (hand-overs, fills
    // here, full displays made), all sessions together.
    static int BuffersFilled() { return buffersFilled_.load(); }
    // How many buffers of their own displays let go of (LetGo), all sessions.
    static int BuffersLetGo() { return buffersLetGo_.load(); }

    // The lane the full display is made on and what composes it, for the
    // life of the session that owns the display.
    void Serve(StrokeQueue& queue, const DisplayComposer& composer) {
        queue_ = &queue;
        composer_ = &composer;
    }

    // A zeroed width x height buffer of its own (any earlier one let go);
    // false when memory is short, leaving no display.
    bool Create(int32_t width, int32_t height);
    // Lets go of everything; the buffer is returned for the caller to free
    // where it likes.
    BitmapPtr Release();

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int64_t Stride() const { return int64_t(width_) * 4; }
    // There is a display (its pixels may be behind).
    bool Exists() const { return surface_.pixels != nullptr; }
    // The pixels as they stand, for reading: the buffer, or the picture it
    // shows as itself. Null when there is no display, and while it is
    // behind (EnsureFull first).
    const uint8_t* Pixels() const {
        assert(!Behind());
        return Behind() ? nullptr : surface_.pixels;
    }
    const uint8_t* Row(int32_t y) const {
        assert(!Behind());
        return Behind() ? nullptr : surface_.Row(y);
    }
    // The bitmap those pixels belong to (views draw it).
    const BitmapPtr& Shown() const {
        assert(!Behind());
        return Behind() ? none_ : bitmap_;
    }
    const CompositeSurface& Surface() const {
        assert(!Behind());
        return Behind() ? noSurface_ : surface_;
    }
    // The bitmap shown, for its size only: while the display is behind its
    // pixels are not the session's.
    const Bitmap* ShownForSize() const { return bitmap_.get(); }

    // --- The preparation, on the stroke lane before the display is shown ---
    // Whether `picture`, drawn upright and unmasked at (x, y, width, height),
    // is pixel for pixel what the display would hold (a transparent pixel is
    // drawn as zero, so a picture keeping colour under one is not).
    bool CanShowAsItself(const Bitmap& picture, float x, float y, float width, float height) const;
    // Shows the picture itself; the buffer waits, untouched, for the first
    // write. zero: the picture is all zero (a zeroed buffer nothing writes),
    // as the buffer is already, so handing the buffer over copies nothing.
    void ShowAsItself(BitmapPtr picture, bool zero = false);
    // Readies the buffer for the preparation's fill. Given `placed` (the
    // object's picture as the display would hold it, the working layer
    // holding the same) and where the display may be held back, it starts
    // so, as one let go of, nothing of it filled: the view's first picture
    // is drawn from `placed` (the prepared copy), the draws after it from
    // the reduced copy the lane is asked for, and a reader of the full
    // pixels has them composed from the layer; true then. Otherwise makes
    // the zeroed buffer's pages present, in parts over the cores, until
    // `stop` is raised; false.
    bool Ready(const CancelFlag& stop, PlacedPicture placed = {});

    // --- The hand-over ---
    // Stroke lane, before work whose patches write the display: the buffer,
    // filled from the picture, while the display still shows the picture
    // (once), in landing.ownDisplay; or, while the lane holds the display
    // back, landing.displayBehind (its patches are then rectangles only).
    void HandOver(StrokeLanding& landing);
    // The buffer alone, as the landing's ownDisplay takes it (never held back).
    BitmapPtr HandOver();
    // Stroke lane: the view draws the display at a reduced size from its
    // reduced copy, which the lane keeps: the display may be held back.
    void HoldBack() {
        if (holdsBack_) handOver_.Step(DisplayHandOver::Verb::HoldBack);
    }
    // Interface thread, as it asks the lane for that reduced copy: the
    // display may be let go of once the copy is kept (LetGo).
    void MayLetGo() {
        if (holdsBack_) handOver_.Step(DisplayHandOver::Verb::MayLetGo);
    }
    // Stroke lane: the picture shown as itself, while it is the session's
    // pixels (until the lane held back a patch or handed the buffer over, or
    // the interface took it); else null.
    BitmapPtr PictureOnLane() const {
        const DisplayHandOver::Lane lane = handOver_.OnLane();
        return lane == DisplayHandOver::Lane::Showing || lane == DisplayHandOver::Lane::MayHold ? picture_ : nullptr;
    }
    // The bitmap is the zero picture the display was shown as. Its memory
    // was never written, and reading it would make its pages present: a
    // draw of it draws nothing instead.
    bool IsZeroPicture(const BitmapPtr& b) const { return zero_ && b && b == picture_; }
    // Interface thread: shows the buffer handed over instead of the picture.
    void TakeHandOver(BitmapPtr own);
    // Interface thread, before it writes: makes the buffer its own.
    // finishLane completes the lane's work (a hand-over on its way lands
    // there); the buffer is filled here when the lane has none to make, or,
    // where the display is behind, made full on the lane (EnsureFull).
    // fill false: the caller writes every pixel next, so a display behind
    // takes a buffer of its own without composing it first.
    void OwnHere(const std::function<void()>& finishLane, bool fill = true);
    // The display shows the picture as itself (the interface thread's view).
    bool ShowsPicture() const { return handOver_.ShowsPicture(); }

    // --- Held back (the interface thread) ---
    // A landing held the display back: it still shows the picture, its
    // pixels are behind the layer (a prepared copy is no copy any more).
    void FallBehind();
    bool Behind() const { return handOver_.Behind(); }
    // Makes the full display where it is behind: asks the lane for it (once)
    // and, with `wait`, completes the lane's work, so that it has landed
    // when this returns. Nothing while the display is not behind. Every
    // reader of the full pixels asks it first: the buffer is then never let
    // go of (LetGo).
    void EnsureFull(bool wait) const;
    // Lets go of the buffer of its own a display holds, up to date with
    // the layer, while the lane is idle (nothing pending on `queue`) and
    // nothing else holds its pixels (lent, given away, a prepared copy): it
    // is behind from then on, as a display held back from the start. Only
    // where the lane was asked for the reduced copy while it may hold back
    // (MayLetGo), once a session, and never after a reader asked for the
    // display full (EnsureFull: it may keep the pixels, and the display
    // would be made again at every such read); false when it cannot.
    // `first` runs just before, while the buffer's pixels are still there.
    bool LetGo(const StrokeQueue& queue, const std::function<void()>& first);

    // --- Writing: the interface thread once it owns the buffer, or the
    // preparation before it is shown ---
    // The buffer's pixels, null while the display shows a picture or its
    // pixels were given away.
    uint8_t* Writable();
    // The buffer's rows of r; the display must be writable.
    SurfaceRows RowsOf(const PaintRect& r) {
        return {Writable() + size_t(r.top) * size_t(Stride()) + size_t(r.left) * 4, Stride(), r};
    }
    // Copies a landed patch into the display and the prepared copy; false
    // when nothing was written.
    bool Patch(const PaintPatch& patch);
    // Lends the buffer to be written over (OwnHere first): from then on it
    // may hold pixels the working layer does not.
    uint8_t* Lend(const std::function<void()>& finishLane);
    bool Lent() const { return handOver_.Keeping() == DisplayHandOver::Keep::Lent; }

    // --- A commit ---
    // The rectangle as the object's picture, taken from the buffer's own
    // pixels (its rows moved together in place); null when the rectangle is
    // too small a part of the canvas to keep the whole buffer for it. The
    // display must then not be written again.
    BitmapPtr GiveAway(int32_t left, int32_t top, int32_t width, int32_t height);
    bool GivenAway() const { return handOver_.Display() == DisplayHandOver::Shown::GivenAway; }
    // After a commit that did not go through: a zeroed buffer of its own
    // again (none when memory is short).
    void TakeBack();

    // --- Copies ---
    // The pixels as they stand, in a bitmap of their own (the picture itself
    // while the display shows it); null when `stop` was raised meanwhile.
    BitmapPtr Copy(const CancelFlag* stop = nullptr) const;
    void KeepPreparedCopy(BitmapPtr copy) { prepared_.copy = std::move(copy); }
    bool HasPreparedCopy() const { return prepared_.copy != nullptr; }
    // Hands the prepared copy out (null when there is none); it is the
    // display's no more. Where the display started behind (Ready), the copy
    // is a stand-in for its size, whose pixels are not the session's, and
    // `placed` (when given) takes the picture the display shows.
    BitmapPtr TakePreparedCopy(PlacedPicture* placed = nullptr);
    // The copy's pages are let go of off this thread (a canvas-sized
    // buffer: tens of milliseconds at 100 MP).
    void DropPreparedCopy() const;
    // A copy not the display's size cannot take its patches.
    void DropPreparedCopyUnlessFits() const;

private:
    // Shows `picture` in place of the buffer, which is kept aside.
    void Show(BitmapPtr picture, bool zero);
    // Stroke lane: the buffer for EnsureFull, composed from the layer where
    // the display is behind, else filled from the picture; null when the
    // lane handed it over already.
    BitmapPtr MakeFullOnLane();

    int32_t width_ = 0, height_ = 0;
    CompositeSurface surface_;  // attached to bitmap_'s pixels
    BitmapPtr bitmap_;
    // Changed by the const readers too: they ask for the full display.
    mutable DisplayHandOver handOver_;
    // picture_ stays until the display is released, so that what read the
    // display's pixels meanwhile still finds them.
    BitmapPtr picture_, spare_;
    bool zero_ = false;  // picture_ is all zero (set before the display is shown)
    struct Prepared {
        BitmapPtr copy;
        PlacedPicture placed;  // the picture a display started behind shows
    };
    mutable Prepared prepared_;
    // Whether the lane may hold the display back at all.
    bool holdsBack_ = true;
    StrokeQueue* queue_ = nullptr;
    const DisplayComposer* composer_ = nullptr;
    static std::atomic<int> buffersFilled_;
    static std::atomic<int> buffersLetGo_;
    BitmapPtr none_;
    CompositeSurface noSurface_;
};
