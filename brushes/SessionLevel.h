#pragma once
// A paint session's display reduced to the size the view draws it at: the
// bytes a shrinking draw of the whole display makes first (its bicubic
// prefilter, ShrinkPremultipliedArea of all of it), kept up to date so that
// the view's draws read it instead of shrinking the canvas-sized display
// where strokes land. A draw that finds it gives the same bytes as one that
// shrinks the display itself.
//
// A draw of the display tells the size it asked for (Ask, interface
// thread); a task on the stroke lane, behind the work before it, takes the
// size (SetLaneSize) and makes the whole copy once (MakeWhole). From then on
// the lane makes each display patch together with its part of the copy
// (AddPatch): it composes the patch's footprint once, at full size, and
// reduces it there, so the interface thread only copies small rows. The
// interface takes the whole copy when it lands (Take) and the parts that
// follow it (Patch). A write of the display the parts do not follow drops
// the copy (Drop), and the draws shrink the display again until a new one
// is asked for and lands.
//
// Where the lane holds the canvas-sized display back (SessionDisplay), the
// copy is the only current picture the draws have: AddPatch then makes the
// copy's part and the shown object picture's part, and no display patch;
// and a copy asked at another size keeps the one before as a stand-in,
// following its parts, until the new one lands.
#include "brushes/StrokeQueue.h"
#include "platform/Bitmap.h"
#include "platform/Raster.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class DisplayComposer;
class SessionDisplay;
struct PlacedPicture;
class StrokeQueue;
class ShownPicture;

// Not a ReducedCopies: the display it copies changes in place, so the copy is patched to follow it, not replaced.
class SessionLevel {
public:
    // --- The interface thread ---
    // A canvas of width x height, nothing kept nor asked.
    void Reset(int32_t width, int32_t height);
    int32_t AskedWidth() const { return askedWidth_; }
    int32_t AskedHeight() const { return askedHeight_; }
    // The copy is no longer the display's: nothing kept, nothing asked.
    void Drop();
    // The copies a draw of the display reads (none while there is none).
    ShrunkLevels ForDraw() const;
    // After a draw of the display that asked for width x height: true when
    // the lane is to make that copy (it is neither kept nor asked for). A
    // copy of another size is let go of.
    bool Ask(int32_t width, int32_t height);
    // Asks the lane for the copy at width x height (as Ask), behind the work
    // queued before it: the lane makes it whole and may from then on hold
    // the display back.
    void AskOnLane(int32_t width, int32_t height, StrokeQueue& queue, SessionDisplay& display,
                   const DisplayComposer& composer);
    // Where a draw of a copy of the display away from this thread (the
    // view's first compose of the session) tells the size it shrank the
    // display to; AskSeen asks for that copy while none is asked, so that the
    // first write already finds it asked.
    const std::shared_ptr<std::atomic<uint64_t>>& SeenSize() const { return seen_; }
    void AskSeen(StrokeQueue& queue, SessionDisplay& display, const DisplayComposer& composer);
    // A whole copy landed: kept when it is the size asked for.
    void Take(BitmapPtr whole);
    // A display patch landed with its part of the copy (null: without one):
    // the copy takes the part, or is dropped where it cannot (a part of
    // another size, or none). Nothing while no copy is kept: one asked for
    // holds the patch when it lands.
    void Patch(const ReducedPatch* part);
    // The display's buffer (stride bytes a row) was written over r by other
    // means: the copy follows, reduced from it here, when what that reads
    // of the display is small (a megapixel at most); else the copy is
    // dropped.
    void Rewritten(const uint8_t* display, int64_t stride, const PaintRect& r);
    const BitmapPtr& Kept() const { return kept_.empty() ? none_ : kept_.front(); }
    // The copy kept, else the one kept before a copy of another size was
    // asked for (until that lands); null when there is neither.
    const BitmapPtr& Nearest() const { return kept_.empty() ? standIn_ : kept_.front(); }
    size_t Bytes() const;

    // --- The stroke lane ---
    // The session's shown object picture, whose parts AddPatch makes while
    // the display is held back (it reads only its fixed area).
    void SetShownPicture(const ShownPicture* shown) { shown_ = shown; }
    void SetLaneSize(int32_t width, int32_t height) { laneWidth_ = width, laneHeight_ = height; }
    // The display patch of r into landing.patches, and where the lane keeps
    // a copy, its part of the copy into landing.reduced. Where the landing
    // holds the display back, the patch is r alone and the shown picture's
    // part goes into landing.shownParts.
    void AddPatch(const DisplayComposer& composer, const PaintRect& r, bool scratch, StrokeLanding& landing) const;
    // The whole copy at the lane's size: reduced from `picture` when the
    // display shows that picture as itself, else composed from the layer in
    // bands of rows. Null when memory is short.
    BitmapPtr MakeWhole(const Bitmap* picture, const DisplayComposer& composer) const;
    // The whole copy at width x height of a display that shows `placed`,
    // made from the picture in bands of rows (the same bytes MakeWhole makes
    // of such a display), on any thread; null when memory is short or the
    // size is none the display can be reduced to.
    static BitmapPtr MakeWholeOf(const PlacedPicture& placed, int32_t width, int32_t height);

private:
    int32_t width_ = 0, height_ = 0;
    std::vector<BitmapPtr> kept_;  // the copy, alone, as ShrunkLevels reads it
    BitmapPtr none_;
    BitmapPtr standIn_;
    std::shared_ptr<std::atomic<uint64_t>> seen_ = std::make_shared<std::atomic<uint64_t>>(0);
    const ShownPicture* shown_ = nullptr;
    int32_t askedWidth_ = 0, askedHeight_ = 0;
    int32_t laneWidth_ = 0, laneHeight_ = 0;
};
