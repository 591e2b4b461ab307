#pragma once
// The buffer a paint session shows in place of its object: canvas-sized
// straight-alpha B, G, R, A rows, and who may write them when.
//
// The display starts as a zeroed buffer of its own. Its preparation (on
// the stroke lane, before the session shows it) fills it, or, for an
// upright object drawn pixel for pixel over the whole canvas without a
// mask, shows that object's picture itself (pictures are never written)
// and keeps the fresh buffer aside. From then on the buffer passes hands
// once: the stroke lane hands it over, filled from the picture, with the
// first landing whose patches will write the display (HandOver on the
// lane, TakeHandOver here); or the interface thread, which must write
// first, waits for the lane and fills it itself (OwnHere). Until then
// Writable() gives nothing, so nothing can write the picture.
//
// Once shown, the display belongs to the interface thread. It may be lent
// (an adjustment's live preview writes it: it then holds pixels the
// working layer does not) or given away (a commit makes its pixels the
// object's picture: they are never written again until TakeBack gives the
// display a buffer of its own again).
//
// The prepared copy is a copy of the display handed out once for composing
// the session's first picture off this thread; it takes the patches the
// display takes, and whatever may write the display otherwise drops it.
#include "brushes/StrokeQueue.h"
#include "platform/Bitmap.h"
#include "platform/CancelFlag.h"
#include "platform/CompositeSurface.h"

#include <atomic>
#include <cstdint>
#include <functional>

class SessionDisplay {
public:
    // Parts of the first writes to fresh memory: a few megabytes, some
    // milliseconds of page faults each, between which a stop is seen.
    static constexpr size_t kPartBytes = size_t(4) << 20;

    SessionDisplay() = default;
    SessionDisplay(const SessionDisplay&) = delete;
    SessionDisplay& operator=(const SessionDisplay&) = delete;

    // A zeroed width x height buffer of its own (any earlier one let go);
    // false when memory is short, leaving no display.
    bool Create(int32_t width, int32_t height);
    // Lets go of everything; the buffer is returned for the caller to free
    // where it likes.
    BitmapPtr Release();

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int64_t Stride() const { return int64_t(width_) * 4; }
    // The pixels as they stand, for reading: the buffer, or the picture it
    // shows as itself. Null when there is no display.
    const uint8_t* Pixels() const { return surface_.pixels; }
    const uint8_t* Row(int32_t y) const { return surface_.Row(y); }
    // The bitmap those pixels belong to (views draw it).
    const BitmapPtr& Shown() const { return bitmap_; }
    const CompositeSurface& Surface() const { return surface_; }

    // --- The preparation, on the stroke lane before the display is shown ---
    // Whether `picture`, drawn upright and unmasked at (x, y, width, height),
    // is pixel for pixel what the display would hold (a transparent pixel is
    // drawn as zero, so a picture keeping colour under one is not).
    bool CanShowAsItself(const Bitmap& picture, float x, float y, float width, float height) const;
    // Shows the picture itself; the buffer waits, untouched, for the first write.
    void ShowAsItself(BitmapPtr picture);
    // Makes the zeroed buffer's pages present, in parts over the cores,
    // until `stop` is raised.
    void Touch(const CancelFlag& stop);

    // --- The hand-over ---
    // Stroke lane, before work whose patches write the display: the buffer,
    // filled from the picture, while the display still shows the picture
    // (once); else null.
    BitmapPtr HandOver();
    // Stroke lane: the picture shown as itself, until the lane handed the
    // buffer over (or the interface took it); else null.
    BitmapPtr PictureOnLane() const { return sharedOnLane_ ? picture_ : nullptr; }
    // Interface thread: shows the buffer handed over instead of the picture.
    void TakeHandOver(BitmapPtr own);
    // Interface thread, before it writes: makes the buffer its own.
    // finishLane completes the lane's work (a hand-over on its way lands
    // there); the buffer is filled here when the lane has none to make.
    void OwnHere(const std::function<void()>& finishLane);
    // The display shows the picture as itself (the interface thread's view).
    bool ShowsPicture() const { return shared_.load(); }

    // --- Writing: the interface thread once it owns the buffer, or the
    // preparation before it is shown ---
    // The buffer's pixels, null while the display shows a picture or its
    // pixels were given away.
    uint8_t* Writable();
    // Copies a landed patch into the display and the prepared copy; false
    // when nothing was written.
    bool Patch(const PaintPatch& patch);
    // Lends the buffer to be written over (OwnHere first): from then on it
    // may hold pixels the working layer does not.
    uint8_t* Lend(const std::function<void()>& finishLane);
    bool Lent() const { return lent_; }

    // --- A commit ---
    // The rectangle as the object's picture, taken from the buffer's own
    // pixels (its rows moved together in place); null when the rectangle is
    // too small a part of the canvas to keep the whole buffer for it. The
    // display must then not be written again.
    BitmapPtr GiveAway(int32_t left, int32_t top, int32_t width, int32_t height);
    bool GivenAway() const { return givenAway_; }
    // After a commit that did not go through: a zeroed buffer of its own
    // again (none when memory is short).
    void TakeBack();

    // --- Copies ---
    // The pixels as they stand, in a bitmap of their own (the picture itself
    // while the display shows it); null when `stop` was raised meanwhile.
    BitmapPtr Copy(const CancelFlag* stop = nullptr) const;
    void KeepPreparedCopy(BitmapPtr copy) { preparedCopy_ = std::move(copy); }
    bool HasPreparedCopy() const { return preparedCopy_ != nullptr; }
    // Hands the prepared copy out (null when there is none); it is the
    // display's no more.
    BitmapPtr TakePreparedCopy();
    // The copy's pages are let go of off this thread (a canvas-sized
    // buffer: tens of milliseconds at 100 MP).
    void DropPreparedCopy() const;
    // A copy not the display's size cannot take its patches.
    void DropPreparedCopyUnlessFits() const;

private:
    void FillSpare();

    int32_t width_ = 0, height_ = 0;
    CompositeSurface surface_;  // attached to bitmap_'s pixels
    BitmapPtr bitmap_;
    bool givenAway_ = false;
    bool lent_ = false;
    // The interface thread's view: bitmap_ is the picture.
    std::atomic<bool> shared_{false};
    // The lane's view: it has not handed the buffer over yet.
    bool sharedOnLane_ = false;
    // picture_ stays until the display is released, so that what read the
    // display's pixels meanwhile still finds them.
    BitmapPtr picture_, spare_;
    mutable BitmapPtr preparedCopy_;
};
