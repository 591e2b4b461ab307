#pragma once
// The painted object's picture as the layer list shows it while a paint
// session is open: its rectangle of the session's display, reduced to at
// most a few hundred pixels a side. Made whole once the display is filled,
// then brought up to date from the rectangles the display changed in since,
// when it is asked for (on the interface thread).
#include "brushes/SessionDisplay.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <vector>

// Not a ReducedCopies: it is of a rectangle of a display that changes in place, and follows it by parts.
class ShownPicture {
public:
    // The object's rectangle on a width x height canvas; forgets the picture.
    void SetArea(float x, float y, float width, float height, int32_t canvasWidth, int32_t canvasHeight);
    // Forgets the rectangle and the picture.
    void Reset();
    bool HasArea() const { return area_.width > 0; }
    // The picture of the rectangle as the display holds it; null when there
    // is no rectangle or no memory. zero: the display is all zero, and is
    // not read.
    BitmapPtr Make(const SessionDisplay& display, bool zero = false) const;
    // The same of a display that shows `placed`, whose picture is the
    // object's (drawn at the rectangle): read from the picture itself; null
    // where the rectangle is not the picture's place.
    BitmapPtr Make(const PlacedPicture& placed) const;
    // The picture the display's preparation made (null: made when asked for).
    void Take(BitmapPtr picture);
    // The display changed in r.
    void NoteChange(const PaintRect& r);
    // The picture brought up to date: a new bitmap when anything changed,
    // since the one handed out before may still be read.
    BitmapPtr Current(const SessionDisplay& display);
    // It is made whole when next asked for (from the display).
    bool WantsWhole() const { return whole_ || !picture_; }

    // --- Parts made away from the display (the stroke lane, while the
    // display is held back) ---
    // The display rectangle a change in r is reduced from (r grown to whole
    // blocks, within the object's part of the canvas); empty when r does
    // not reach the picture.
    PaintRect Reads(const PaintRect& r) const;
    // The picture's part over `reads` (as Reads gave it), reduced from rows
    // (stride bytes each) standing for the canvas rectangle `at`, which
    // holds `reads`; false when no memory.
    bool MakePart(const uint8_t* pixels, int64_t stride, const PaintRect& at, const PaintRect& reads,
                  ShownPart& out) const;
    // A part landed: the next picture takes it (a part without pixels: the
    // next picture is made whole).
    void TakePart(ShownPart part);

private:
    struct Area {
        int64_t x0 = 0, y0 = 0, width = 0, height = 0;  // the object's rectangle
        int32_t left = 0, top = 0, right = 0, bottom = 0;  // its part on the canvas
        int factor = 1;
    };
    void ReduceRect(const SessionDisplay& display, const PaintRect& r, Bitmap& picture) const;
    static void Apply(const ShownPart& part, Bitmap& picture);

    Area area_;
    BitmapPtr picture_;
    std::vector<PaintRect> changes_;
    // Parts made on the lane, taken before the changes: the display is
    // behind while they come, and changes only once it is made full.
    std::vector<ShownPart> parts_;
    bool whole_ = true;  // the next picture is made whole
};
