#include "canvas_view/ui/TransformFrameDrawing.h"

#include "platform/qt/RasterBands.h"

#include <QPaintDevice>
#include <QPainter>

#include <cmath>

namespace {

QColor Argb(uint32_t v) { return QColor::fromRgba(v); }

QPen DashPen(uint32_t colour, float width, float offset) {
    QPen pen(Argb(colour), width);
    // Qt measures dash patterns in pen widths.
    pen.setDashPattern({7 / width, 5 / width});
    pen.setDashOffset(offset / width);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

QRectF Q(const FrameRect& r) { return QRectF(r.x, r.y, r.width, r.height); }

void DrawHandleShape(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float radius) {
    g.setBrush(Argb(s.handleFill));
    g.setPen(QPen(Argb(s.handleOutline), 1.6));
    g.drawRoundedRect(Q(r), radius, radius);
}

// Saves the painter and turns it about the pivot; returns the frame.
FrameRect BeginFrame(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float angle, bool hasPivot,
                     float px, float py) {
    const FrameRect f = TransformFrameOf(s, r);
    if (!hasPivot) px = f.CentreX(), py = f.CentreY();
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    g.translate(px, py);
    g.rotate(angle);
    g.translate(-px, -py);
    g.setBrush(Qt::NoBrush);
    return f;
}

}  // namespace

void DrawObjectTransformFrame(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float angle,
                              bool hasPivot, float px, float py) {
    const FrameRect f = BeginFrame(g, s, r, angle, hasPivot, px, py);
    g.setPen(DashPen(s.frameGap, 2.2f, 6));
    g.drawRect(Q(f));
    g.setPen(DashPen(s.frameColour, 2.2f, 0));
    g.drawRect(Q(f));
    g.setPen(QPen(Argb(s.frameColour), 1.9));
    g.drawLine(QPointF(f.CentreX(), f.y), QPointF(f.CentreX(), f.y - s.rotationStem));
    const HandleBoxes b = DrawnHandleBoxes(s, f);
    DrawHandleShape(g, s, b.box[kHandleRotate], s.rotationRadius);
    for (int h : {kHandleTopLeft, kHandleTopRight, kHandleBottomRight, kHandleBottomLeft})
        DrawHandleShape(g, s, b.box[h], s.cornerRadius);
    for (int h : {kHandleTop, kHandleRight, kHandleBottom, kHandleLeft})
        DrawHandleShape(g, s, b.box[h], s.edgeThickness / 2);
    g.restore();
}

namespace {

// One of the simple frame's two dashed outlines: 0 the gaps' colour, 1 the frame's.
void DrawSimpleOutline(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float angle, bool hasPivot,
                       float px, float py, int which) {
    const FrameRect f = BeginFrame(g, s, r, angle, hasPivot, px, py);
    if (which == 0) g.setPen(DashPen((s.frameGap & 0x00FFFFFF) | 0x80000000u, 2.0f, 6));
    else g.setPen(DashPen((s.frameColour & 0x00FFFFFF) | 0x80000000u, 2.0f, 0));
    g.drawRect(Q(f));
    g.restore();
}

}  // namespace

void DrawObjectFrameSimple(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float angle, bool hasPivot,
                           float px, float py) {
    DrawSimpleOutline(g, s, r, angle, hasPivot, px, py, 0);
    DrawSimpleOutline(g, s, r, angle, hasPivot, px, py, 1);
}

void SimpleFrameLayers::Draw(QPainter& g, const QRect& clip, const TransformHandleStyle& s, const FrameRect& r,
                             float angle, bool hasPivot, float px, float py) {
    QPaintDevice* device = g.device();
    if (!device || clip.isEmpty()) return;
    const qreal ratio = device->devicePixelRatioF();
    // An image measures itself in its pixels, other devices in logical units.
    const QSize size = device->devType() == QInternal::Image
                           ? static_cast<const QImage*>(device)->size()
                           : QSize(int(std::lround(device->width() * ratio)), int(std::lround(device->height() * ratio)));
    const int width = size.width(), height = size.height();
    const FrameRect f = TransformFrameOf(s, r);
    const Key key{width, height, ratio, clip, s.frameGap, s.frameColour, f.x, f.y, f.width, f.height, angle,
                  hasPivot ? px : 0, hasPivot ? py : 0, hasPivot};
    Set* set = nullptr;
    for (Set& candidate : sets_)
        if (candidate.key == key && !candidate.layers[0].isNull() && !candidate.layers[1].isNull()) set = &candidate;
    if (!set) {
        set = sets_[0].used <= sets_[1].used ? &sets_[0] : &sets_[1];
        set->key = {};
        for (int which = 0; which < 2; ++which) {
            QImage& layer = set->layers[which];
            CompositeSurface& pixels = set->pixels[which];
            if (pixels.width != width || pixels.height != height || !pixels.pixels) {
                layer = QImage();
                if (!pixels.Create(width, height)) {
                    DrawObjectFrameSimple(g, s, r, angle, hasPivot, px, py);
                    return;
                }
                layer = QImage(pixels.pixels, width, height, pixels.Pitch(), QImage::Format_ARGB32_Premultiplied);
            } else {
                pixels.Clear();
            }
            layer.setDevicePixelRatio(ratio);
            QPainter lp(&layer);
            lp.setClipRect(clip);
            // In bands, as the layers are drawn below: an outline round a
            // large object would otherwise be shared out to the toolkit's
            // pool, and the frame would wait for its slowest thread.
            PaintInBands(lp, clip, [&] { DrawSimpleOutline(lp, s, r, angle, hasPivot, px, py, which); });
        }
        set->key = key;
    }
    set->used = ++uses_;
    // Over a clear layer each outline's pixel is its colour at its coverage,
    // which blends onto the target exactly as drawing it there would.
    for (const QImage& layer : set->layers) PaintInBands(g, clip, [&] { g.drawImage(QPointF(0, 0), layer); });
}
