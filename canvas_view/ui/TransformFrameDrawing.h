#pragma once
// Drawing of the object transform frame, shared by every view that shows
// one: the dashed frame with its rotation stem and nine handles, and the
// handle-less half-transparent frame. The geometry and the hit test are in
// canvas_view/TransformHandles.h.
#include "canvas_view/TransformHandles.h"
#include "platform/CompositeSurface.h"

#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QRect>
#include <QTransform>

#include <cstdint>
#include <vector>

class QPainter;

// The frame around r (grown by the style's margin) turned by angle degrees
// about the pivot (the frame's centre when hasPivot is false).
void DrawObjectTransformFrame(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float angle,
                              bool hasPivot = false, float px = 0, float py = 0);
// The stretches of rectangle f's outline that reach the visible area
// (toVisible maps f's units to the area's), as polylines that each start a
// whole number of periods along the outline from its first corner: a pen
// whose dash pattern repeats every period lays its dashes on them exactly
// where it lays them on the whole outline, and no dash lies on two of
// them. The whole closed rectangle (and *whole set) when every edge shows
// whole; empty when none of it reaches the area.
QPainterPath VisibleFrameOutline(const QRectF& f, const QTransform& toVisible, const QRectF& visible, qreal period,
                                 bool* whole = nullptr);
// The same frame without stem and handles, half transparent.
void DrawObjectFrameSimple(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float angle,
                           bool hasPivot = false, float px = 0, float py = 0);

// DrawObjectFrameSimple for a view that draws it at every frame: each of its
// two dashed outlines is drawn once, alone, onto a clear layer covering what
// the outline reaches within the clip (never more than the target) and kept while nothing it depends on changes; frames blend the
// layers, which gives the same pixels. A dashed outline around a large
// object is thousands of antialiased pieces, which the toolkit shares out to
// its thread pool batch by batch and waits for: a frame must not wait on
// pool threads the machine may not run soon, so the outlines are drawn only
// when they change.
class SimpleFrameLayers {
public:
    // pages: how a fresh layer takes its memory (see Draw).
    explicit SimpleFrameLayers(CompositeSurface::Pages pages = CompositeSurface::Pages::AsWritten) : pages_(pages) {}
    // As DrawObjectFrameSimple on g, a painter with no transform, the
    // default composition and full opacity, clipped to clip (and nothing else).
    void Draw(QPainter& g, const QRect& clip, const TransformHandleStyle& s, const FrameRect& r, float angle,
              bool hasPivot = false, float px = 0, float py = 0);

private:
    struct Key {
        int width = 0, height = 0;
        qreal ratio = 0;
        QRect clip;
        uint32_t gap = 0, colour = 0;
        float x = 0, y = 0, w = 0, h = 0, angle = 0, px = 0, py = 0;
        bool hasPivot = false;
        bool operator==(const Key&) const = default;
    };
    // Two sets: a view that switches between two sizes (a tool whose pane
    // is taller) finds each set kept.
    // The layers' pixels are surfaces of the platform layer, whose blocks the
    // interface thread keeps when a view goes: the next view's layers then
    // need no fresh memory.
    // Each layer keeps the tiles it was drawn in: a frame blends only those, and the layer is cleared
    // only there before it is drawn again, so the rest of a layer is never
    // read or written.
    struct Set {
        Key key;
        QPoint origin;  // where the layers' corner is on the target, in its logical units
        CompositeSurface pixels[2];
        QImage layers[2];
        std::vector<QRect> tiles[2];
        uint64_t used = 0;
    };
    Set sets_[2];
    uint64_t uses_ = 0;
    CompositeSurface::Pages pages_;
};
