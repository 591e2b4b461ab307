#pragma once
// Painting put back into the object's own frame and resolution.
//
// The paint session works on a canvas-sized layer: the object is drawn into it
// at its placement, and the strokes land there. A commit that cropped the
// layer into a new upright picture would turn a camera's photo placed small
// into a picture of the canvas's size, cut off what lies past the canvas's
// edge and bake a turn or a warp into the pixels. Kept in its frame, the
// object keeps its box, turn, warp and its picture's own pixel size; only
// the picture's pixels whose drawn place was painted are taken from the
// layer (resampled once), and every other pixel keeps its bytes.
#include "platform/Bitmap.h"
#include "platform/Raster.h"
#include "platform/RectI.h"
#include "scene/CanvasDocument.h"
#include "scene/CanvasObject.h"

class PixelsBeingMade;

#include <cstdint>
#include <memory>
#include <vector>

// Draws `source` into the box `dest` turned by `world` onto a cleared
// straight-alpha canvas of width x height, as the canvas draws an object's
// image: bicubic sampling and smooth edges. False when nothing could be drawn.
bool DrawImageAtPlacement(const Bitmap& source, RectF dest, const Affine& world, int32_t width, int32_t height,
                          uint8_t* pixels);
// The same drawn straight into pixels, which must be all zero already (a
// canvas-sized buffer fresh from the system): no canvas of its own, no copy.
// The same pixels when drawn; where the draw fails, pixels may be partly drawn.
bool DrawImageAtPlacementOnClear(const Bitmap& source, RectF dest, const Affine& world, int32_t width,
                                 int32_t height, uint8_t* pixels);
// The rectangle `part` of that canvas alone, into `pixels` (its rows
// `stride` bytes apart, all zero already): the same bytes, without the
// canvas (a turned photo's pixels, made where they are read). The draw must
// not shrink the picture (every part would shrink all of it again). False
// when nothing could be drawn.
bool DrawImageAtPlacementPart(const Bitmap& source, RectF dest, const Affine& world, int32_t width,
                              int32_t height, const RectI& part, uint8_t* pixels, int64_t stride);

// Draws the object's base image at its placement into a cleared straight-alpha
// canvas of width x height (B, G, R, A rows of width x 4 bytes), as the canvas
// draws it: warped with the canvas's warp, then turned about the centre of the
// object's box with bicubic sampling and smooth edges. Opacity, blend mode,
// mask and filters are left out. False when nothing could be drawn.
bool DrawObjectAtPlacement(const CanvasObject& o, const BitmapPtr& base, int32_t width, int32_t height,
                           uint8_t* pixels);

// Objects whose painting is put back into their own frame: every bitmap
// object with a picture (one made for painting has none, and takes the
// painting's box instead).
bool PaintKeepsPlacement(const CanvasObject& o);
// The one part that covers the object's whole box, opaque, whatever its
// pixel size: its picture is the object's own. Null for an object of
// several parts, or of one drawn over part of its box or see-through.
const ImagePart* OwnPicturePart(const CanvasObject& o);

struct PlacedPaint {
    // The object's new image: its own picture's pixel size, grown along its
    // axes where paint reached past its edges.
    BitmapPtr image;
    // Where asked for, the work that makes the image's pixels (not started:
    // the caller runs it, on a worker or on the spot); null: they are made.
    std::shared_ptr<PixelsBeingMade> pixels;
    ObjectTransform placement;  // the new box, the object's rotation and opacity
    Quad warp;                  // the object's warp, kept
    // The mask plane for a grown image (maskWidth x maskHeight, at the
    // plane's own scale); empty: none, or kept.
    std::vector<uint8_t> mask;
    int32_t maskWidth = 0, maskHeight = 0;
    // The object's own plane stays as it is (the box did not grow): it is
    // kept, shared, and `mask` stays empty.
    bool keepsMask = false;
    // The object's several parts became one picture at its box's size.
    bool partsJoined = false;
};

// A part of the canvas where the painting may differ from the object as
// drawn, with the object as DrawObjectAtPlacement draws it there: rows of
// `stride` pixels from `drawn`. A part lies within one cell of a grid of
// kPlacedCell-pixel squares from the canvas's corner, one part a cell.
constexpr int32_t kPlacedCell = 64;
struct DrawnPart {
    RectI rect;
    const uint32_t* drawn = nullptr;
    size_t stride = 0;
};

// Puts the painted canvas `after` (straight alpha, width x height) back into
// the object: a pixel of the object's image is taken from the painting only
// where the canvas around its drawn place differs from the object drawn by
// DrawObjectAtPlacement; the box grows along the object's own axes to hold
// paint past its edges, and pixels drawn off the canvas are kept. False when
// it cannot be held (no image, memory or size caps, a mask plane that is
// switched off, paint where a warped picture draws nothing or past its
// edge, parts not one a cell): the caller stores the painting another way.
// parts: where anything was painted, with the object as drawn there; outside
// them `after` is the object as drawn and is not read, except within a few
// pixels of a part (bilinear reads near what was painted), in the cells
// next to it. Only the image
// pixels drawn near the parts are looked at: two strokes far apart cost
// what they cover, not the rectangle around both. Null: the whole canvas,
// the object drawn here canvas-sized. pixelsLater: only what was painted is
// worked out here (`after` is not read after this returns); the image's
// pixels are made by out.pixels.
bool PaintIntoPlacement(CanvasObject& o, const uint8_t* after, int32_t width, int32_t height, PlacedPaint& out,
                        const std::vector<DrawnPart>* parts = nullptr, bool pixelsLater = false);

// The painted canvas as PaintIntoPlacement reads it: whole (rows of the
// canvas's width), or only the cells around what was painted, each a
// kPlacedCell square of rows of kPlacedCell pixels, one pointer a cell of
// the grid row by row (null: not held). The parts' cells and those next to
// them must be held.
// keep: the cells' memory, where the caller hands it over: the image's
// pixels (pixelsLater) are then all made by out.pixels, the painting read
// there.
// A window of the canvas's grid of kPlacedCell squares: cells [x0, x0 +
// cols) x [y0, y0 + rows). What a commit keeps per cell is kept for the
// cells around what was painted only: a camera's canvas has tens of
// thousands of cells, a stroke a few hundred.
struct CellWindow {
    int32_t x0 = 0, y0 = 0, cols = 0, rows = 0;
    // Cell (cx, cy)'s index in the window, or -1 outside it.
    int64_t At(int32_t cx, int32_t cy) const {
        cx -= x0, cy -= y0;
        return cx < 0 || cy < 0 || cx >= cols || cy >= rows ? -1 : int64_t(cy) * cols + cx;
    }
    size_t Size() const { return size_t(cols) * size_t(rows); }
};
// The window holding the parts' cells and those next to them on a canvas
// of width x height.
CellWindow CellsAround(const std::vector<DrawnPart>& parts, int32_t width, int32_t height);

// window: the cells' window (cols 0: the whole canvas's grid).
// strides: each cell's row stride in pixels where its rows are not packed
// (a cell read in place from a larger picture); empty: all packed.
// partsHeld: the parts' first pixels (their `drawn`) are held by keep too:
// the work then compares the parts that lie well inside the picture (they
// cannot grow it) instead of the caller.
struct PaintedCanvas {
    const uint32_t* whole = nullptr;
    CellWindow window;
    std::vector<const uint32_t*> cells;
    std::vector<uint32_t> strides;
    std::shared_ptr<const void> keep;
    bool partsHeld = false;
};
bool PaintIntoPlacement(CanvasObject& o, PaintedCanvas after, int32_t width, int32_t height, PlacedPaint& out,
                        const std::vector<DrawnPart>* parts, bool pixelsLater);

// The session's canvas-sized mask `mask` (a byte a canvas pixel) put back
// into the object's plane (mw x mh, stretched over the box turned about its
// centre, as the session sampled it): a plane pixel takes the byte of the
// canvas pixel its centre falls in, only where that byte is not what it was
// when the session began. `written`: the blocks the mask was written in,
// each with its first pixels (the byte in the alpha). Plane pixels off the
// canvas, or over pixels not written, keep their bytes.
void PutMaskIntoPlane(uint8_t* plane, int32_t mw, int32_t mh, const ObjectTransform& box, const uint8_t* mask,
                      int32_t width, int32_t height, const std::vector<DrawnPart>& written);
