#pragma once
// Drawing of the object transform frame, shared by every view that shows
// one: the dashed frame with its rotation stem and nine handles, and the
// handle-less half-transparent frame. The geometry and the hit test are in
// canvas_view/TransformHandles.h.
#include "canvas_view/TransformHandles.h"

#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QTransform>

#include <cstdint>
#include <vector>

class QPainter;
class QPen;

// The frame around r (grown by the style's margin) turned by angle degrees
// about the pivot (the frame's centre when hasPivot is false).
void DrawObjectTransformFrame(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float angle,
                              bool hasPivot = false, float px = 0, float py = 0);
// The dashed outline of rectangle f drawn with pen (a dash pattern, flat
// caps, at least two units wide, smoothed), the pixels the painter's own
// drawRect gives, but filled a few dashes at a time: a single fill of every
// dash of a large frame costs the toolkit's rasterizer several times as
// much and is shared out to its thread pool, whose threads a busy machine
// runs late. An outline reaching past the target (where the toolkit leaves
// out the dashes it cannot show) is the painter's drawRect.
void DrawDashedRect(QPainter& g, const QRectF& f, const QPen& pen);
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
// two dashed outlines is drawn once, alone, onto clear images covering only
// the tiles the outline reaches within the clip, and kept while nothing it
// depends on changes; frames blend the images, which gives the same pixels.
// A dashed outline around a large object is thousands of antialiased
// pieces, which the toolkit shares out to its thread pool batch by batch and
// waits for: a frame must not wait on pool threads the machine may not run
// soon, so the outlines are drawn only when they change.
class SimpleFrameLayers {
public:
    // As DrawObjectFrameSimple on g, a painter with no transform, the
    // default composition and full opacity, clipped to clip (and nothing else).
    void Draw(QPainter& g, const QRect& clip, const TransformHandleStyle& s, const FrameRect& r, float angle,
              bool hasPivot = false, float px = 0, float py = 0);

    // Adjacent tiles of one row that an outline reaches (in the target's
    // logical units) and their pixels, drawn alone onto a clear image whose
    // corner is at `at` on the target. A view-size layer for an outline round
    // a turned photo was megabytes of fresh pages, nearly all of them faulted
    // in for the few pixels a slanted edge crosses in each row; the runs hold
    // only the pixels near the outline.
    struct Run {
        QRect tiles;
        QPointF at;
        QImage image;
    };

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
    struct Set {
        Key key;
        bool drawn = false;
        std::vector<Run> runs[2];
        uint64_t used = 0;
    };
    Set sets_[2];
    uint64_t uses_ = 0;
};
