/*
 * Paints the stencil overlay and its transform gizmo with Qt. StencilPreviewImage turns an overlay
 * bitmap into a premultiplied QImage and keeps the last three in a round-robin cache, so repeated
 * paints of the same bitmap skip the conversion. DrawStencilOverlay draws either the dragged
 * source under the overlay's transform or the placed imprint at its origin. DrawStencilGizmo draws
 * the dashed frame and its handles through DrawHandle and DrawStencilGizmoArrow.
 * StencilGizmoCursor gives the cursor for a handle the gizmo reports hit.
 */
#include "brushes/ui/StencilOverlayDrawing.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <memory>

namespace {

// The key gives a quick address match, and the weak pointer confirms that same bitmap is still
// alive, so a new bitmap at a freed address is not taken for the old one. Matching is by identity,
// so pixels changed in place keep the earlier image.
struct CachedImage {
    std::weak_ptr<Bitmap> bitmap;
    const Bitmap* key = nullptr;
    QImage image;
};

constexpr QRgb kGizmoBlue = 0xFF5693CF;
constexpr QRgb kHandleBlue = 0xFF40A2DC;

}  // namespace

QImage StencilPreviewImage(const BitmapPtr& bitmap) {
    // The source image of a drag and the placed image: two live at a time.
    static CachedImage cache[3];
    static int next = 0;
    // Null or empty bitmaps give a null QImage, which both draw paths skip.
    if (!bitmap || bitmap->Width() < 1 || bitmap->Height() < 1) return {};
    for (CachedImage& c : cache)
        if (c.key == bitmap.get() && c.bitmap.lock() == bitmap) return c.image;
    // Straight B, G, R, A bytes are Qt's ARGB32 on little-endian machines.
    const QImage wrapped(bitmap->Data(), bitmap->Width(), bitmap->Height(), bitmap->Stride(), QImage::Format_ARGB32);
    // Round-robin eviction: the fourth distinct bitmap replaces the first.
    CachedImage& slot = cache[next];
    next = (next + 1) % 3;
    slot.bitmap = bitmap;
    slot.key = bitmap.get();
    // The wrapped image only borrows the bitmap's bytes; the conversion makes an owned copy, so
    // the cached image does not depend on that memory.
    slot.image = wrapped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return slot.image;
}

void DrawStencilOverlay(QPainter& painter, const StencilOverlay& overlay) {
    if (!overlay.HasStencil() || overlay.hidden) return;
    painter.save();
    painter.setOpacity(std::clamp(double(overlay.overlayOpacity), 0.0, 1.0));
    // During a drag the source is drawn live: centred on (centerX, centerY), rotated in degrees,
    // then scaled. Each axis scale is held at 0.01 or more, so a collapsed or negative stretch
    // never gives a zero or mirrored scale.
    if (overlay.dragMode != kStencilDragNone) {
        const BitmapPtr source = overlay.SourceImage();
        const QImage image = StencilPreviewImage(source);
        if (!image.isNull()) {
            const StencilTransform& t = overlay.transform;
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.translate(t.centerX, t.centerY);
            painter.rotate(t.rotation);
            painter.scale(std::max(0.01f, t.scale * t.stretchX), std::max(0.01f, t.scale * t.stretchY));
            // Centring the rect on the origin makes rotation and scale pivot around the image's
            // middle.
            painter.drawImage(QRectF(-image.width() / 2.0, -image.height() / 2.0, image.width(), image.height()), image);
        }
    } else if (overlay.imprint.placedBitmap) {
        const QImage image = StencilPreviewImage(overlay.imprint.placedBitmap);
        if (!image.isNull())
            painter.drawImage(QRectF(overlay.imprint.placedOriginX, overlay.imprint.placedOriginY, image.width(), image.height()),
                              image);
    }
    painter.restore();
}

void DrawHandle(QPainter& painter, const QRectF& rect, float radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, Qt::white);
    painter.setPen(QPen(QColor::fromRgba(kHandleBlue), 1.6));
    painter.drawPath(path);
}

void DrawStencilGizmoArrow(QPainter& painter, const QRectF& rect) {
    const QPointF m = rect.center();
    // Each arm reaches 0.3 of the width from the centre. On the 50-pixel move handle that is 15
    // pixels, with each triangular head reaching 5 pixels beyond.
    const double d = 0.3 * rect.width();
    QPen pen(QColor::fromRgba(kHandleBlue), 1.8);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(m.x(), m.y() - d), QPointF(m.x(), m.y() + d));
    painter.drawLine(QPointF(m.x() - d, m.y()), QPointF(m.x() + d, m.y()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kHandleBlue));
    const QPointF tips[4][3] = {
        {{m.x(), m.y() - d - 5}, {m.x() - 5, m.y() - d}, {m.x() + 5, m.y() - d}},
        {{m.x(), m.y() + d + 5}, {m.x() - 5, m.y() + d}, {m.x() + 5, m.y() + d}},
        {{m.x() - d - 5, m.y()}, {m.x() - d, m.y() - 5}, {m.x() - d, m.y() + 5}},
        {{m.x() + d + 5, m.y()}, {m.x() + d, m.y() - 5}, {m.x() + d, m.y() + 5}},
    };
    for (const auto& tri : tips) painter.drawPolygon(tri, 3);
    painter.setBrush(Qt::NoBrush);
}

void DrawStencilGizmo(QPainter& painter, const RectI& frame) {
    if (frame.IsEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double l = frame.left, t = frame.top, r = frame.right, b = frame.bottom;
    const PointF c = StencilGizmo::Center(frame);
    const QRectF box(l, t, r - l, b - t);
    // A two-tone dashed outline: white under blue, offset by one dash.
    QPen white(Qt::white, 2.2);
    white.setDashPattern({7, 5});
    white.setDashOffset(6);
    painter.setPen(white);
    painter.drawRect(box);
    QPen blue(QColor::fromRgba(kGizmoBlue), 2.2);
    blue.setDashPattern({7, 5});
    painter.setPen(blue);
    painter.drawRect(box);
    painter.setPen(QPen(QColor::fromRgba(kGizmoBlue), 1.9));
    // The rotate stem runs 34 pixels up from the top edge's middle to the round handle centred at
    // its end (t-41 to t-27).
    painter.drawLine(QPointF(c.x, t), QPointF(c.x, t - 34));

    DrawHandle(painter, QRectF(c.x - 7, t - 41, 14, 14), 7);
    for (const QPointF corner : {QPointF(l, t), QPointF(r, t), QPointF(r, b), QPointF(l, b)})
        DrawHandle(painter, QRectF(corner.x() - 6, corner.y() - 6, 12, 12), 6);
    // Edge handles are 22 by 8 bars centred on each side's midpoint, long along the edge.
    DrawHandle(painter, QRectF(c.x - 11, t - 4, 22, 8), 4);
    DrawHandle(painter, QRectF(r - 4, c.y - 11, 8, 22), 4);
    DrawHandle(painter, QRectF(c.x - 11, b - 4, 22, 8), 4);
    DrawHandle(painter, QRectF(l - 4, c.y - 11, 8, 22), 4);
    // The move handle is a 50-pixel square inset 12 pixels from the bottom-right corner, inside
    // the frame.
    const QRectF move(r - 62, b - 62, 50, 50);
    DrawHandle(painter, move, 6);
    DrawStencilGizmoArrow(painter, move);
    painter.restore();
}

// Returns false for any other hit, leaving the caller's cursor unchanged.
bool StencilGizmoCursor(StencilGizmoHit hit, Qt::CursorShape& shape) {
    switch (hit) {
    case kGizmoCornerTopLeft:
    case kGizmoCornerBottomRight: shape = Qt::SizeFDiagCursor; return true;
    case kGizmoCornerTopRight:
    case kGizmoCornerBottomLeft: shape = Qt::SizeBDiagCursor; return true;
    case kGizmoEdgeTop:
    case kGizmoEdgeBottom: shape = Qt::SizeVerCursor; return true;
    case kGizmoEdgeRight:
    case kGizmoEdgeLeft: shape = Qt::SizeHorCursor; return true;
    case kGizmoRotate: shape = Qt::PointingHandCursor; return true;
    case kGizmoMove: shape = Qt::SizeAllCursor; return true;
    default: return false;
    }
}
