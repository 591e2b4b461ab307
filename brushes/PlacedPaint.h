#pragma once
// Painting on a turned or warped object, put back into the object's own frame.
//
// The paint session works on a canvas-sized layer: the object is drawn into it
// at its placement and the painting is cropped out again. For an object whose
// filters draw around its pixels, a new upright image would feed the filters
// other pixels than they had (a Glow follows every pixel with any alpha, and a
// turned edge is soft), and the picture would change all along its outline.
// Kept in its placement, the object keeps its rotation, its image is the very
// bitmap the canvas drew (the warp baked at the size it is drawn), and only the
// pixels whose drawn place was painted are taken from the layer.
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

// Draws the object's base image at its placement into a cleared straight-alpha
// canvas of width x height (B, G, R, A rows of width x 4 bytes), as the canvas
// draws it: warped with the canvas's warp, then turned about the centre of the
// object's box with bicubic sampling and smooth edges. Opacity, blend mode,
// mask and filters are left out. False when nothing could be drawn.
bool DrawObjectAtPlacement(const CanvasObject& o, const BitmapPtr& base, int32_t width, int32_t height,
                           uint8_t* pixels);

// Objects whose painting is put back into their placement: a filter that draws
// and a rotation or a warp.
bool PaintKeepsPlacement(const CanvasObject& o);

struct PlacedPaint {
    BitmapPtr image;            // the object's new image, drawn 1:1 into its box
    // Where asked for, the work that makes the image's pixels (not started:
    // the caller runs it, on a worker or on the spot); null: they are made.
    std::shared_ptr<PixelsBeingMade> pixels;
    ObjectTransform placement;  // the new box, the object's rotation and opacity
    std::vector<uint8_t> mask;  // the mask plane at the image's size; empty: none
};

// Puts the painted canvas `after` (straight alpha, width x height) back into
// the object: a pixel of the object's image is taken from the painting only
// where the canvas around its drawn place differs from the object drawn by
// DrawObjectAtPlacement; the box grows along the object's own axes to hold
// paint past its edges, and parts of the object outside the canvas are kept.
// False when it cannot be held (no image, memory or size caps, a mask plane
// that is switched off): the caller stores the painting another way.
// within: the canvas rectangle outside which `after` is the object as drawn
// (nothing was painted there): only that part is compared, and only the
// image pixels drawn near it are looked at; null: the whole canvas.
// drawnWithin: the object as DrawObjectAtPlacement draws it, over `within`
// only (its rows of within's width; within then lies on the canvas), where
// the caller has it; null: it is drawn here, canvas-sized. pixelsLater:
// only what was painted is worked out here (`after` is not read after
// this returns); the image's pixels are made by out.pixels.
bool PaintIntoPlacement(CanvasObject& o, const uint8_t* after, int32_t width, int32_t height, PlacedPaint& out,
                        const RectI* within = nullptr, const uint32_t* drawnWithin = nullptr,
                        bool pixelsLater = false);
