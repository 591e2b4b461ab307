#include "canvas_view/ui/TransformFrameDrawing.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

QColor Argb(uint32_t v) { return QColor::fromRgba(v); }

// The frame's dashes: 7 units drawn, 5 not.
constexpr qreal kFramePatternLength = 12;
// Dashes filled at once by DrawDashedRect: few enough smoothed pieces that
// the toolkit keeps the fill on the calling thread.
constexpr int kDashesPerFill = 3;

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

// The painter's target in device pixels.
QRectF DeviceArea(const QPainter& g) {
    const QPaintDevice* device = g.device();
    if (!device) return {};
    const qreal ratio = device->devicePixelRatioF();
    // An image measures itself in its pixels, other devices in logical units.
    const QSizeF size = device->devType() == QInternal::Image
                            ? QSizeF(static_cast<const QImage*>(device)->size())
                            : QSizeF(device->width() * ratio, device->height() * ratio);
    return QRectF(QPointF(0, 0), size);
}

// The visible area of the painter's target in device pixels: its clip
// within the target, or the whole target.
QRectF VisibleDeviceArea(const QPainter& g) {
    QRectF area = DeviceArea(g);
    if (g.hasClipping()) area = area.intersected(g.deviceTransform().mapRect(g.clipBoundingRect()));
    return area;
}

// The part [t0, t1] of the segment a-b within r; false when none is.
bool ClipSegment(const QPointF& a, const QPointF& b, const QRectF& r, qreal& t0, qreal& t1) {
    t0 = 0, t1 = 1;
    const qreal dx = b.x() - a.x(), dy = b.y() - a.y();
    const qreal p[4] = {-dx, dx, -dy, dy};
    const qreal q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0) return false;
            continue;
        }
        const qreal t = q[k] / p[k];
        if (p[k] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    return true;
}

}  // namespace

void DrawDashedRect(QPainter& g, const QRectF& f, const QPen& pen) {
    const QTransform m = g.deviceTransform();
    // Device pixels a unit of the painter's spans.
    const qreal scale = std::max<qreal>(std::sqrt(std::fabs(m.determinant())), 1);
    const qreal reach = (pen.widthF() + 2) * scale;
    const QRectF frame = m.mapRect(f), outline = frame.adjusted(-reach, -reach, reach, reach);
    // A thin or cosmetic pen, or one drawn without smoothing, takes the
    // toolkit's line drawing rather than its filler. A frame a few pixels
    // across (cheap either way) could have dashes of opposite sides share
    // pixels, which one fill covers once.
    const bool filled = pen.style() == Qt::CustomDashLine && !pen.isCosmetic() && pen.widthF() >= 2 &&
                        g.testRenderHint(QPainter::Antialiasing);
    if (!(filled && outline.isValid() && DeviceArea(g).contains(outline) &&
          std::min(frame.width(), frame.height()) >= 2 * reach)) {
        g.drawRect(f);
        return;
    }
    const QPainterPath dashes = QPainterPathStroker(pen).createStroke([&] {
        QPainterPath rect;
        rect.addRect(f);
        return rect;
    }());
    // Each dash (a sub-path) and the device pixels round it. A dash may
    // touch the one before it (at a corner) and the last the first (where
    // the outline closes): such neighbours go in one fill, which covers
    // their shared pixels once, as the single fill of them all does.
    struct Dash {
        int from = 0, to = 0;
        QRect pixels;
    };
    std::vector<Dash> all;
    for (int i = 0; i < dashes.elementCount(); ++i) {
        const QPainterPath::Element e = dashes.elementAt(i);
        if (e.isCurveTo()) {  // not a polygon: as the painter draws it
            g.drawRect(f);
            return;
        }
        if (e.isMoveTo() || all.empty()) all.push_back({i, i, {}});
        all.back().to = i + 1;
        const QPointF at = m.map(QPointF(e.x, e.y));
        const QRect pixel(int(std::floor(at.x())) - 1, int(std::floor(at.y())) - 1, 4, 4);
        all.back().pixels = all.back().pixels.isNull() ? pixel : all.back().pixels.united(pixel);
    }
    if (all.empty()) return;
    const int n = int(all.size());
    int last = n;  // the dashes from `last` on go with the first
    while (last > 1 && all[last - 1].pixels.intersects(all[0].pixels)) --last;
    QPainterPath part;
    part.setFillRule(Qt::WindingFill);
    const auto add = [&](const Dash& d) {
        for (int i = d.from; i < d.to; ++i) {
            const QPainterPath::Element e = dashes.elementAt(i);
            if (i == d.from) part.moveTo(e.x, e.y);
            else part.lineTo(e.x, e.y);
        }
    };
    int inPart = 0;
    const auto fill = [&] {
        if (inPart > 0) g.fillPath(part, pen.brush());
        part.clear();
        part.setFillRule(Qt::WindingFill);
        inPart = 0;
    };
    for (int k = last; k < n; ++k) add(all[k]), ++inPart;
    for (int k = 0; k < last; ++k) {
        if (k > 0 && inPart >= kDashesPerFill && !all[k].pixels.intersects(all[k - 1].pixels)) fill();
        add(all[k]);
        ++inPart;
    }
    fill();
}

QPainterPath VisibleFrameOutline(const QRectF& f, const QTransform& toVisible, const QRectF& visible, qreal period,
                                 bool* whole) {
    if (whole) *whole = false;
    QPainterPath path;
    const QPointF corner[5] = {f.topLeft(), QPointF(f.right(), f.top()), f.bottomRight(),
                               QPointF(f.left(), f.bottom()), f.topLeft()};
    qreal along[5] = {0, 0, 0, 0, 0}, length[4];
    for (int i = 0; i < 4; ++i) {
        length[i] = std::hypot(corner[i + 1].x() - corner[i].x(), corner[i + 1].y() - corner[i].y());
        along[i + 1] = along[i] + length[i];
    }
    const qreal perimeter = along[4];
    if (!std::isfinite(perimeter) || !(period > 0) || visible.isEmpty()) return path;
    // The stretches within the visible area, as distances along the
    // outline from its first corner; neighbours meeting at a corner join.
    std::vector<std::pair<qreal, qreal>> shown;
    for (int i = 0; i < 4; ++i) {
        qreal t0, t1;
        if (length[i] <= 0 ||
            !ClipSegment(toVisible.map(corner[i]), toVisible.map(corner[i + 1]), visible, t0, t1))
            continue;
        const qreal a = along[i] + t0 * length[i], b = along[i] + t1 * length[i];
        if (!shown.empty() && a <= shown.back().second + 1e-6) shown.back().second = std::max(shown.back().second, b);
        else shown.push_back({a, b});
    }
    if (shown.size() == 1 && shown[0].first <= 1e-6 && shown[0].second >= perimeter - 1e-6) {
        if (whole) *whole = true;
        path.addRect(f);
        return path;
    }
    // Each stretch starts where a dash pattern starts on the whole outline,
    // so the pen lays its dashes where it lays them there; a stretch that
    // would then reach back over the one before it joins it instead, so no
    // dash is drawn twice.
    std::vector<std::pair<qreal, qreal>> runs;
    for (const auto& [a, b] : shown) {
        const qreal from = std::floor(a / period) * period;
        if (!runs.empty() && from <= runs.back().second) runs.back().second = std::max(runs.back().second, b);
        else runs.push_back({std::max<qreal>(from, 0), b});
    }
    const auto pointAt = [&](qreal d) {
        int i = 0;
        while (i < 3 && d > along[i + 1]) ++i;
        const qreal t = length[i] > 0 ? std::clamp((d - along[i]) / length[i], qreal(0), qreal(1)) : 0;
        return corner[i] + (corner[i + 1] - corner[i]) * t;
    };
    for (const auto& [a, b] : runs) {
        path.moveTo(pointAt(a));
        for (int i = 1; i < 4; ++i)
            if (along[i] > a && along[i] < b) path.lineTo(corner[i]);
        path.lineTo(pointAt(b));
    }
    return path;
}

namespace {

// One dashed outline of the turned frame f (the painter turned already),
// dashed only where it can show: a frame far larger than the view (a
// large photo zoomed in) is otherwise dashed whole at every frame. The
// pen's dash pattern repeats every `period` device-independent units.
void DrawDashedFrameOutline(QPainter& g, const QRectF& f, const QPen& pen, qreal period) {
    const qreal ratio = g.device() ? std::max<qreal>(g.device()->devicePixelRatioF(), 1) : 1;
    const qreal margin = (pen.widthF() + 2) * ratio;
    const QRectF visible = VisibleDeviceArea(g).adjusted(-margin, -margin, margin, margin);
    g.setPen(pen);
    bool whole = false;
    const QPainterPath outline = VisibleFrameOutline(f, g.deviceTransform(), visible, period, &whole);
    if (whole) DrawDashedRect(g, f, pen);
    else if (!outline.isEmpty()) g.drawPath(outline);
}

}  // namespace

void DrawObjectTransformFrame(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float angle,
                              bool hasPivot, float px, float py) {
    const FrameRect f = BeginFrame(g, s, r, angle, hasPivot, px, py);
    DrawDashedFrameOutline(g, Q(f), DashPen(s.frameGap, 2.2f, 6), kFramePatternLength);
    DrawDashedFrameOutline(g, Q(f), DashPen(s.frameColour, 2.2f, 0), kFramePatternLength);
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

// The pen of one of the simple frame's two dashed outlines: 0 the gaps'
// colour, 1 the frame's, both half transparent.
QPen SimpleOutlinePen(const TransformHandleStyle& s, int which) {
    if (which == 0) return DashPen((s.frameGap & 0x00FFFFFF) | 0x80000000u, 2.0f, 6);
    return DashPen((s.frameColour & 0x00FFFFFF) | 0x80000000u, 2.0f, 0);
}

// One of the simple frame's two dashed outlines.
void DrawSimpleOutline(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float angle, bool hasPivot,
                       float px, float py, int which) {
    const FrameRect f = BeginFrame(g, s, r, angle, hasPivot, px, py);
    DrawDashedFrameOutline(g, Q(f), SimpleOutlinePen(s, which), kFramePatternLength);
    g.restore();
}

}  // namespace

void DrawObjectFrameSimple(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float angle, bool hasPivot,
                           float px, float py) {
    DrawSimpleOutline(g, s, r, angle, hasPivot, px, py, 0);
    DrawSimpleOutline(g, s, r, angle, hasPivot, px, py, 1);
}

namespace {

// The tiles the layers' outlines are drawn in: few enough device rows and
// columns that a tile's share of a dashed outline stays under the span
// count at which the toolkit shares a fill out to its thread pool (about a
// hundred), so each is drawn on the calling thread: a fill shared out waits
// for the pool's threads, which wait for a core while workers fill them (a
// brush picked over a turned camera photo blocked 100-200 ms so). A slanted
// edge's smoothed pixels are each a span of their own (an edge turned by 10
// degrees crosses a 64-column tile in about 90), so a turned outline is
// drawn in square tiles.
constexpr int kOutlineTileRows = 24, kOutlineTileColumns = 64, kTurnedOutlineTileColumns = 24;

// One of the simple frame's outlines drawn as DrawSimpleOutline draws it
// onto a clear layer whose corner is at origin on the target (logical units,
// on a device pixel at ratio) and whose device pixels are layer, but tile by
// tile within clip, each tile filling only the dashes that reach it, and
// each run of adjacent tiles of a row into an image of its own cut from that
// layer (a whole number of its device pixels from its corner, so that the
// pixels are the layer's). The dashes are stroked once: stroking the whole
// outline for each tile cost more than the tiles save. False when memory is
// short.
bool DrawSimpleOutlineRuns(std::vector<SimpleFrameLayers::Run>& runs, const QRect& clip, const QPoint& origin,
                           qreal ratio, const QSize& layer, const TransformHandleStyle& s, const FrameRect& r,
                           float angle, bool hasPivot, float px, float py, int which) {
    runs.clear();
    ratio = std::max<qreal>(ratio, 1);
    const int scale = int(std::ceil(ratio));
    const bool square = std::fmod(std::fabs(double(angle)), 90.0) != 0;
    const int tw = std::max(1, ((square ? kTurnedOutlineTileColumns : kOutlineTileColumns) - 1) / scale);
    const int th = std::max(1, (kOutlineTileRows - 1) / scale);
    const int columns = (clip.width() + tw - 1) / tw, rows = (clip.height() + th - 1) / th;
    if (columns < 1 || rows < 1) return true;

    const FrameRect f = TransformFrameOf(s, r);
    // The turn about the pivot, in the caller's units the tiles are in.
    QTransform turnInClip;
    {
        const float cx = hasPivot ? px : f.CentreX(), cy = hasPivot ? py : f.CentreY();
        turnInClip.translate(cx, cy);
        turnInClip.rotate(angle);
        turnInClip.translate(-cx, -cy);
    }
    const QPen pen = SimpleOutlinePen(s, which);
    // Only the stretch of the outline that can show is dashed: a frame far
    // beyond the view (an object zoomed far in) keeps the dashes to what
    // the view holds.
    const qreal margin = pen.widthF() + 2;
    const QPainterPath outline = VisibleFrameOutline(Q(f), turnInClip, QRectF(clip).adjusted(-margin, -margin, margin, margin),
                                                     kFramePatternLength);
    if (outline.isEmpty()) return true;
    const QPainterPath dashes = QPainterPathStroker(pen).createStroke(outline);

    // Each dash (a subpath) goes to every tile its turned bounds, grown by
    // a pixel of smoothing, reach.
    std::vector<std::vector<std::pair<int, int>>> reached(size_t(columns) * size_t(rows));
    const int count = dashes.elementCount();
    for (int begin = 0; begin < count;) {
        int end = begin + 1;
        while (end < count && dashes.elementAt(end).type != QPainterPath::MoveToElement) ++end;
        qreal x0 = dashes.elementAt(begin).x, x1 = x0, y0 = dashes.elementAt(begin).y, y1 = y0;
        for (int i = begin + 1; i < end; ++i) {
            const QPainterPath::Element& e = dashes.elementAt(i);
            x0 = std::min(x0, e.x), x1 = std::max(x1, e.x), y0 = std::min(y0, e.y), y1 = std::max(y1, e.y);
        }
        const QRectF bounds = turnInClip.mapRect(QRectF(x0, y0, x1 - x0, y1 - y0)).adjusted(-2, -2, 2, 2);
        if (bounds.isValid() && std::isfinite(bounds.left()) && std::isfinite(bounds.right()) &&
            std::isfinite(bounds.top()) && std::isfinite(bounds.bottom())) {
            const int c0 = std::max(0, int(std::floor((bounds.left() - clip.left()) / tw)));
            const int c1 = std::min(columns - 1, int(std::floor((bounds.right() - clip.left()) / tw)));
            const int r0 = std::max(0, int(std::floor((bounds.top() - clip.top()) / th)));
            const int r1 = std::min(rows - 1, int(std::floor((bounds.bottom() - clip.top()) / th)));
            for (int row = r0; row <= r1; ++row)
                for (int column = c0; column <= c1; ++column)
                    reached[size_t(row) * columns + column].push_back({begin, end});
        }
        begin = end;
    }

    const QBrush brush = pen.brush();
    const auto reaches = [&](int row, int column) { return !reached[size_t(row) * columns + column].empty(); };
    for (int row = 0; row < rows; ++row)
        for (int first = 0; first < columns; ++first) {
            if (!reaches(row, first)) continue;
            int last = first;
            while (last + 1 < columns && reaches(row, last + 1)) ++last;
            const QRect tiles =
                QRect(clip.left() + first * tw, clip.top() + row * th, (last - first + 1) * tw, th).intersected(clip);
            // The run's device pixels within the layer, a pixel of slack on
            // each side for the clip's rounding.
            const QRect t = tiles.translated(-origin);
            const int x0 = std::clamp(int(std::floor(t.left() * ratio)) - 1, 0, layer.width());
            const int x1 = std::clamp(int(std::ceil((t.right() + 1) * ratio)) + 1, 0, layer.width());
            const int y0 = std::clamp(int(std::floor(t.top() * ratio)) - 1, 0, layer.height());
            const int y1 = std::clamp(int(std::ceil((t.bottom() + 1) * ratio)) + 1, 0, layer.height());
            if (x1 > x0 && y1 > y0) {
                SimpleFrameLayers::Run run{tiles, QPointF(origin.x() + x0 / ratio, origin.y() + y0 / ratio),
                                           QImage(x1 - x0, y1 - y0, QImage::Format_ARGB32_Premultiplied)};
                if (run.image.isNull()) return false;
                run.image.fill(0);
                run.image.setDevicePixelRatio(ratio);
                QPainter g(&run.image);
                g.translate(-run.at.x(), -run.at.y());
                const QTransform base = g.transform();
                BeginFrame(g, s, r, angle, hasPivot, px, py);
                const QTransform turn = g.transform();
                for (int column = first; column <= last; ++column) {
                    QPainterPath part;
                    part.setFillRule(dashes.fillRule());
                    for (const auto& [begin, end] : reached[size_t(row) * columns + column]) {
                        part.moveTo(dashes.elementAt(begin).x, dashes.elementAt(begin).y);
                        for (int i = begin + 1; i < end; ++i)
                            part.lineTo(dashes.elementAt(i).x, dashes.elementAt(i).y);
                    }
                    // The tile is in the caller's units: the clip is set unturned.
                    const QRect tile = QRect(clip.left() + column * tw, clip.top() + row * th, tw, th).intersected(clip);
                    g.setTransform(base);
                    g.setClipRect(tile, Qt::ReplaceClip);
                    g.setTransform(turn);
                    g.fillPath(part, brush);
                }
                g.restore();
                runs.push_back(std::move(run));
            }
            first = last;
        }
    return true;
}

}  // namespace

namespace {

// Whether a logical coordinate falls on a device pixel's edge at ratio.
bool OnDevicePixel(int v, qreal ratio) { return v * ratio == std::round(v * ratio); }

// The part of clip the frame's outlines can reach: the turned frame's
// bounds grown by the pen's half width, a pixel of smoothing and some
// slack, in whole logical pixels. Its corner falls on a device pixel (moved
// left or up, to the target's corner at worst) so that a layer there draws
// the same pixels as one at the target's corner. Empty when nothing is seen.
QRect OutlineArea(const QRect& clip, const FrameRect& f, float angle, float px, float py, qreal ratio) {
    QTransform turn;
    turn.translate(px, py);
    turn.rotate(angle);
    turn.translate(-px, -py);
    const QRectF bounds = turn.mapRect(QRectF(f.x, f.y, f.width, f.height).normalized()).adjusted(-4, -4, 4, 4);
    if (!std::isfinite(bounds.left()) || !std::isfinite(bounds.right()) || !std::isfinite(bounds.top()) ||
        !std::isfinite(bounds.bottom()))
        return clip;
    const QRectF within = bounds.intersected(QRectF(clip));
    if (within.isEmpty()) return {};
    QRect area = within.toAlignedRect().intersected(clip);
    if (area.isEmpty()) return {};
    int left = area.left(), top = area.top();
    for (int step = 0; step < 16 && !OnDevicePixel(left, ratio); ++step) --left;
    for (int step = 0; step < 16 && !OnDevicePixel(top, ratio); ++step) --top;
    area.setLeft(OnDevicePixel(left, ratio) ? left : std::min(0, area.left()));
    area.setTop(OnDevicePixel(top, ratio) ? top : std::min(0, area.top()));
    return area;
}

}  // namespace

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
    // The layers cover only what the outlines reach within clip, so that
    // their cost follows the frame's share of the view, not the view.
    const QRect area = OutlineArea(clip, f, angle, hasPivot ? px : f.CentreX(), hasPivot ? py : f.CentreY(), ratio);
    if (area.isEmpty()) return;
    const int deviceLeft = int(std::lround(area.left() * ratio)), deviceTop = int(std::lround(area.top() * ratio));
    const int layerWidth = std::min(width, int(std::ceil((area.right() + 1) * ratio))) - deviceLeft;
    const int layerHeight = std::min(height, int(std::ceil((area.bottom() + 1) * ratio))) - deviceTop;
    if (layerWidth <= 0 || layerHeight <= 0) {
        DrawObjectFrameSimple(g, s, r, angle, hasPivot, px, py);
        return;
    }
    const Key key{width, height, ratio, clip, s.frameGap, s.frameColour, f.x, f.y, f.width, f.height, angle,
                  hasPivot ? px : 0, hasPivot ? py : 0, hasPivot};
    Set* set = nullptr;
    for (Set& candidate : sets_)
        if (candidate.drawn && candidate.key == key) set = &candidate;
    if (!set) {
        set = sets_[0].used <= sets_[1].used ? &sets_[0] : &sets_[1];
        set->drawn = false;
        // The runs are cut from a layer whose corner is where the outlines'
        // area starts, on a device pixel; the tiles fall where they fell on a
        // view-size layer (a screen whose pixels are not a whole multiple of
        // the view's units rounds their edges the same way then).
        const QPoint origin = area.topLeft();
        const QSize layer(layerWidth, layerHeight);
        for (int which = 0; which < 2; ++which)
            if (!DrawSimpleOutlineRuns(set->runs[which], clip, origin, ratio, layer, s, r, angle, hasPivot, px, py,
                                       which)) {
                set->runs[0].clear();
                set->runs[1].clear();
                DrawObjectFrameSimple(g, s, r, angle, hasPivot, px, py);
                return;
            }
        set->key = key;
        set->drawn = true;
    }
    set->used = ++uses_;
    // Over a clear image each outline's pixel is its colour at its coverage,
    // which blends onto the target exactly as drawing it there would.
    g.save();
    for (int which = 0; which < 2; ++which)
        for (const Run& run : set->runs[which]) {
            g.setClipRect(run.tiles, Qt::ReplaceClip);
            g.drawImage(run.at, run.image);
        }
    g.restore();
}
