#pragma once
// Composing a stack of photos: an object lying under an opaque object that
// is drawn plainly shows nowhere that object covers it, so a compose draws
// it only where it still shows, and not at all where it is covered whole.
// The picture is the same byte for byte: an opaque pixel drawn over with
// the normal blend replaces what was below it. Thirty camera photos stacked
// with small offsets then cost about one photo's draw instead of thirty.
#include "canvas_view/CanvasCompositeCache.h"
#include "platform/RectI.h"

#include <cstddef>
#include <functional>
#include <vector>

// The pixels of a target, on which the canvas is drawn at `scale` with its
// origin at (ox, oy), that the object's draw covers with opaque pixels
// whatever lies below: the inside of its box, away from the edges the draw
// smooths. Empty unless it is drawn plainly (a bitmap with the normal blend
// at full opacity, not clipped, turned, warped, masked or filtered, the
// scene not in a resize drag) from an image with no translucent pixel.
RectI OpaqueInterior(CanvasObject& object, float scale, float ox, float oy, bool scaleDrag);

// True when the object's image was found to have no translucent pixel (as
// OpaqueInterior asks it, once per image and revision): never reads it.
bool ImageKnownOpaque(const CanvasObject& object, const BitmapPtr& image);

// Takes `cut` out of the disjoint rectangles `parts`, which stay disjoint;
// false, leaving them as they were, when that would make more than maxParts.
bool SubtractRect(std::vector<RectI>& parts, const RectI& cut, size_t maxParts);

// Which part of a w x h target each object of `objects` (in drawing order)
// must draw: all of it (whole), nothing (no pieces), or the pieces listed.
// Covers of objects above one that blurs what lies under it (Photo-Bash)
// leave the objects below that one whole, as it reads around each pixel.
// Only objects mayCover allows (all when null) cover: a painter that draws
// an object otherwise than from its image (a paint session's) says which.
struct StackShare {
    bool whole = true;
    std::vector<RectI> pieces;
};
using MayCover = std::function<bool(const CanvasObject&)>;
// The target pixels an object covers opaquely (OpaqueInterior when null).
using CoverOf = std::function<RectI(CanvasObject&)>;
std::vector<StackShare> ShareStack(const std::vector<CanvasObject*>& objects, int width, int height, float scale,
                                   float ox, float oy, bool scaleDrag, const MayCover& mayCover = nullptr,
                                   const CoverOf& coverOf = nullptr);

// Draws the object into the piece r of the target as the painter draws it
// there on the whole target: the piece's pixels copied out, drawn on with
// the origin shifted to its corner, and copied back.
void DrawObjectPiece(CompositeSurface& target, CanvasObject& object, const RectI& r, float scale, float ox, float oy,
                     const CanvasObjectPainter& paint, const FilterJob& job);

// Draws `objects` onto the target in order as the painter draws each, where
// ShareStack says they show; cull false draws each whole (the reference
// path). jobOf(i) is what the i-th object draws for; stop() ends the walk.
// mayCover and coverOf as for ShareStack.
void DrawStack(CompositeSurface& target, const std::vector<CanvasObject*>& objects, float scale, float ox, float oy,
               const CanvasObjectPainter& paint, const std::function<FilterJob(size_t)>& jobOf,
               const std::function<bool()>& stop, bool cull, bool scaleDrag, const MayCover& mayCover = nullptr,
               const CoverOf& coverOf = nullptr);
