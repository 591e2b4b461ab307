/*
 * Shows the active inpaint session's cropped image over a checkerboard, with an overlay of its
 * hole and source masks and a brush circle under the pointer, and lets a left-button drag paint
 * the source mask. Zoom and the offsets (offsetX_, offsetY_) are the shared view state: Geometry()
 * packs them with the crop size and device ratio for InpaintViewGeometry, and after each change
 * ClampOffsets must run before UpdateScrollBars, so the scroll bars reflect valid offsets. The
 * view refits when a fit is pending or the crop size changes. Paint strokes and hover changes
 * repaint only the client area their image rectangle maps to.
 */
#include "selection/ui/CInpaintView.h"

#include "platform/DeviceScale.h"
#include "platform/qt/CMemDC2.h"
#include "platform/qt/ShellFonts.h"
#include "selection/InpaintOverlay.h"
#include "selection/InpaintSession.h"
#include "selection/InpaintViewGeometry.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {

// The scroll bars take this many pixels along the right and bottom; ClientSize is the widget less
// them.
constexpr int kBarThickness = 20;

// 16 x 16, squares of 8 pixels, grey 255 at the top left and grey 204.
const QImage& CheckerTile() {
    // The tile is built once, on first use, and shared by every view.
    static const QImage tile = [] {
        QImage t(16, 16, QImage::Format_ARGB32);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) t.setPixel(x, y, ((x / 8 + y / 8) % 2 == 0) ? 0xFFFFFFFF : 0xFFCCCCCC);
        return t;
    }();
    return tile;
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundHalfAway(double v) { return int(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

}  // namespace

CInpaintView::CInpaintView(QWidget* parent) : CView(parent) {
    // OnPaint fills the whole widget, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking delivers moves without a button pressed, which keeps the hover circle following the
    // pointer.
    setMouseTracking(true);
    hbar_.Create(this, 1, true);
    hbar_.owner = this;
    hbar_.ApplyDarkTheme();
    vbar_.Create(this, 2, false);
    vbar_.owner = this;
    vbar_.ApplyDarkTheme();
    LayoutBars();
}

CInpaintView::~CInpaintView() = default;

InpaintSession* CInpaintView::Session() const {
    CQuillfenEditorDoc* doc = GetDocument();
    return doc ? GetActiveInpaintSession(*doc) : nullptr;
}

// The radius is at least 1, with the default radius when there is no session.
int CInpaintView::BrushRadius() const {
    InpaintSession* s = Session();
    return s ? std::max(1, s->brushRadius) : InpaintSession::kDefaultBrushRadius;
}

QSize CInpaintView::ClientSize() const {
    return {std::max(0, width() - kBarThickness), std::max(0, height() - kBarThickness)};
}

void CInpaintView::LayoutBars() {
    const QSize c = ClientSize();
    hbar_.setGeometry(0, c.height(), c.width(), kBarThickness);
    vbar_.setGeometry(c.width(), 0, kBarThickness, c.height());
    hbar_.show();
    vbar_.show();
}

void CInpaintView::OnUpdate(CView*, int) { update(); }

void CInpaintView::FitToWindow() {
    InpaintSession* s = Session();
    const QSize c = ClientSize();
    // With no image or no client area this does nothing and leaves fitPending_ as it was, so a
    // later resize or paint tries again.
    if (!s || s->cropWidth <= 0 || s->cropHeight <= 0 || c.width() < 1 || c.height() < 1) return;
    // The fitted size is kept so that OnPaint can refit when the crop size changes.
    fittedW_ = s->cropWidth;
    fittedH_ = s->cropHeight;
    fitPending_ = false;
    InpaintViewGeometry g = Geometry();
    g.Fit(c.width(), c.height());
    zoom_ = g.zoom;
    offsetX_ = g.offsetX;
    offsetY_ = g.offsetY;
    ClampOffsets();
    UpdateScrollBars();
}

void CInpaintView::ClampOffsets() {
    InpaintSession* s = Session();
    if (!s) return;
    const QSize c = ClientSize();
    auto clampAxis = [](float& offset, float client, float scaled) {
        // An axis that fits is centred. Otherwise its offset stays between client - scaled and 0,
        // so no gap opens at either edge: client 800 with scaled 1200 allows -400..0, and scaled
        // 600 gives 100.
        if (scaled <= client) offset = (client - scaled) / 2.0f;
        else offset = std::clamp(offset, client - scaled, 0.0f);
    };
    clampAxis(offsetX_, float(c.width()), zoom_ * float(s->cropWidth));
    clampAxis(offsetY_, float(c.height()), zoom_ * float(s->cropHeight));
}

void CInpaintView::UpdateScrollBars() {
    InpaintSession* s = Session();
    const QSize c = ClientSize();
    auto apply = [](CThemedScrollCtrl& bar, int maximum, int page, int position) {
        bar.minimum = 0;
        bar.maximum = maximum;
        bar.page = page;
        // The thumb is not moved under the user while it is being dragged.
        if (!bar.dragging) bar.position = position;
        bar.update();
    };
    if (!s) {
        apply(hbar_, 0, 1, 0);
        apply(vbar_, 0, 1, 0);
        return;
    }
    auto axis = [&](CThemedScrollCtrl& bar, int size, int client, float offset) {
        const double scaled = double(size) * zoom_;
        // The range is 0..ceil(scaled) - 1 with a page of the client size, and the position is
        // -offset. Scaled 1200 with client 800 gives maximum 1199, page 800 and positions 0..400.
        const int maximum = std::max(0, int(std::ceil(scaled)) - 1);
        const int position = scaled > client ? -int(std::lround(offset)) : 0;
        apply(bar, maximum, std::max(1, client), position);
    };
    axis(hbar_, s->cropWidth, c.width(), offsetX_);
    axis(vbar_, s->cropHeight, c.height(), offsetY_);
}

InpaintViewGeometry CInpaintView::Geometry() const {
    InpaintViewGeometry g;
    g.zoom = zoom_;
    g.offsetX = offsetX_;
    g.offsetY = offsetY_;
    g.ratio = float(SaneRatio(devicePixelRatioF()));
    if (InpaintSession* s = Session()) g.imageW = s->cropWidth, g.imageH = s->cropHeight;
    return g;
}

bool CInpaintView::ViewToImage(QPoint p, int& x, int& y) const {
    if (!Session()) return false;
    const InpaintViewGeometry g = Geometry();
    // On a dense screen the pointer resolves device pixels between client ones.
    const QPointF q = g.ratio == 1.0f ? QPointF(p) : PrecisePoint(p);
    return g.ViewToImage(float(q.x()), float(q.y()), x, y);
}

QRect CInpaintView::PaintStrokeTo(int x, int y) {
    InpaintSession* s = Session();
    const int r = BrushRadius();
    // Stamps are placed every half radius along the segment. With r = 8 the step is 4, so a
    // 10-pixel move gives n = 3 stamps at a third, two thirds and the end. They start at i = 1
    // because the segment's start was already stamped.
    const int step = std::max(1, r / 2);
    const double dx = double(x) - lastX_, dy = double(y) - lastY_;
    const double d = std::sqrt(dx * dx + dy * dy);
    const int n = std::max(1, int(std::ceil(d / step)));
    if (s)
        for (int i = 1; i <= n; ++i)
            s->PaintSourceMask(lastX_ + RoundHalfAway(dx * i / n), lastY_ + RoundHalfAway(dy * i / n));
    // The dirty area is the segment's bounding box grown by the radius.
    const QRect dirty(QPoint(std::min(x, lastX_) - r, std::min(y, lastY_) - r),
                      QPoint(std::max(x, lastX_) + r, std::max(y, lastY_) + r));  // inclusive corners
    lastX_ = x;
    lastY_ = y;
    return dirty;
}

void CInpaintView::InvalidateImageRect(const QRect& imageRect) {
    const float z = zoom_;
    // Without a usable zoom the mapping is unknown, so the whole view repaints.
    if (z <= 0) {
        update();
        return;
    }
    const int x0 = int(std::lround(offsetX_)), y0 = int(std::lround(offsetY_));
    // The area is scaled by zoom, shifted by the rounded offsets and padded by ceil(zoom) + 2
    // against rounding and the ring's outline. With zoom 2, offset 10 and an image x of 5 with
    // width 3, left is 10 + 10 - 4 = 16 and right is 16 + 10 + 4 = 30.
    const int pad = int(std::ceil(z)) + 2;
    const int left = int(std::floor(imageRect.x() * z)) + x0 - pad;
    const int top = int(std::floor(imageRect.y() * z)) + y0 - pad;
    const int right = int(std::ceil((imageRect.x() + imageRect.width()) * z)) + x0 + pad;
    const int bottom = int(std::ceil((imageRect.y() + imageRect.height()) * z)) + y0 + pad;
    const QRect screen = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(QRect(QPoint(0, 0), ClientSize()));
    if (!screen.isEmpty()) update(screen);
}

// The overlay is sampled from the masks when the area is painted.
void CInpaintView::RefreshImageRect(const QRect& imageRect) { InvalidateImageRect(imageRect); }

void CInpaintView::InvalidateHover() {
    // One extra pixel covers the ring's outline.
    const int r = BrushRadius() + 1;
    InvalidateImageRect(QRect(hoverX_ - r, hoverY_ - r, 2 * r + 1, 2 * r + 1));
}

void CInpaintView::OnLButtonDown(unsigned, QPoint point) {
    int x = 0, y = 0;
    InpaintSession* s = Session();
    // A press outside the image, or with no session, starts no stroke. Capture keeps moves
    // arriving when the drag leaves the view.
    if (!s || !ViewToImage(point, x, y)) return;
    SetCapture();
    painting_ = true;
    lastX_ = x;
    lastY_ = y;
    // The press point is stamped here because PaintStrokeTo stamps only after a segment's start.
    s->PaintSourceMask(x, y);
    const int r = BrushRadius();
    RefreshImageRect(QRect(x - r, y - r, 2 * r + 1, 2 * r + 1));
}

void CInpaintView::OnMouseMove(unsigned, QPoint point) {
    // The old ring's area is invalidated before the position changes, and the new one after.
    if (hover_) InvalidateHover();
    int x = 0, y = 0;
    const bool inside = ViewToImage(point, x, y);
    hoverX_ = x;
    hoverY_ = y;
    hover_ = inside;
    OnSetCursor();
    if (hover_) InvalidateHover();
    // Outside the image nothing is stamped and lastX_ stays at the last inside point, so on
    // re-entry the stroke joins from there.
    if (painting_ && inside) RefreshImageRect(PaintStrokeTo(x, y));
}

// Over the image only the brush's circle shows.
void CInpaintView::OnSetCursor() { setCursor(hover_ ? Qt::BlankCursor : Qt::ArrowCursor); }

void CInpaintView::OnLButtonUp(unsigned, QPoint) {
    ReleaseCapture();
    painting_ = false;
}

// Losing capture, for example to another window, ends the stroke.
void CInpaintView::OnCaptureChanged() { painting_ = false; }

void CInpaintView::OnMouseLeave() {
    if (hover_) InvalidateHover();
    hover_ = false;
    setCursor(Qt::ArrowCursor);
}

bool CInpaintView::OnMouseWheel(unsigned, int delta, QPoint p) {
    if (Session()) {
        InpaintViewGeometry g = Geometry();
        // The zoom and offsets are adopted only when WheelZoom reports a change, then clamped
        // before the bars follow.
        if (g.WheelZoom(delta > 0, float(p.x()), float(p.y()))) {
            zoom_ = g.zoom;
            offsetX_ = g.offsetX;
            offsetY_ = g.offsetY;
            ClampOffsets();
            UpdateScrollBars();
            update();
        }
    }
    // The ring's size follows the zoom, so it must be redrawn.
    if (hover_) update();
    return true;
}

void CInpaintView::Scroll(CThemedScrollCtrl& bar, int code, int position, float& offset) {
    int pos = bar.position;
    // A line step is a tenth of the page, or 1 when that is below 2: a page of 800 steps 80, and a
    // page of 15 steps 1.
    const int line = bar.page / 10 >= 2 ? bar.page / 10 : 1;
    switch (code) {
        case SB_LINEUP: pos -= line; break;
        case SB_LINEDOWN: pos += line; break;
        case SB_PAGEUP: pos -= bar.page; break;
        case SB_PAGEDOWN: pos += bar.page; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: pos = position; break;
        case SB_TOP: pos = bar.minimum; break;
        case SB_BOTTOM: pos = bar.maximum; break;
        default: return;
    }
    // The last position shows the final page: maximum 1199 and page 800 allow 0..400. The offset
    // is the negated position.
    pos = std::clamp(pos, 0, std::max(0, bar.maximum - bar.page + 1));
    offset = -float(pos);
    ClampOffsets();
    UpdateScrollBars();
    update();
}

void CInpaintView::OnHScroll(int code, int position, CWndBase*) { Scroll(hbar_, code, position, offsetX_); }
void CInpaintView::OnVScroll(int code, int position, CWndBase*) { Scroll(vbar_, code, position, offsetY_); }

void CInpaintView::OnSize(QResizeEvent* e) {
    CView::OnSize(e);
    LayoutBars();
    // After a resize the view refits if a fit is pending, or else keeps its offsets valid for the
    // new client size.
    if (fitPending_) FitToWindow();
    else {
        ClampOffsets();
        UpdateScrollBars();
    }
}

// The overlay of the holes and the source region over a device-pixel area of
// the image, made from the masks one device pixel per pixel and drawn.
void CInpaintView::UpdateOverlayRect(QPainter& p, const InpaintSession& session, const InpaintViewGeometry& g,
                                     const RectI& area) {
    const InpaintSession* s = &session;
    const RectI d = g.DeviceImageRect();
    const qreal ratio = g.ratio;
    QImage overlay(area.Width(), area.Height(), QImage::Format_ARGB32_Premultiplied);
    if (!overlay.isNull()) {
        InpaintOverlayMasks masks;
        // A mask is handed on only when it is single-channel 8-bit at the crop size; otherwise it
        // is left unset in masks.
        const auto fits = [s](const cv::Mat& m) {
            return !m.empty() && m.type() == CV_8UC1 && m.cols == s->cropWidth && m.rows == s->cropHeight;
        };
        if (fits(s->hole)) masks.hole = s->hole.data, masks.holeStride = int64_t(s->hole.step[0]);
        if (fits(s->source)) masks.source = s->source.data, masks.sourceStride = int64_t(s->source.step[0]);
        masks.width = s->cropWidth;
        masks.height = s->cropHeight;
        // The stride is given in 32-bit pixels, and smoothing is asked for only when the display
        // zoom is below 1.
        InpaintRenderOverlay(masks, d, area, g.DisplayZoom() < 1.0f, reinterpret_cast<uint32_t*>(overlay.bits()),
                             overlay.bytesPerLine() / 4);
        // At the device ratio the image draws one overlay pixel per device pixel, placed at the
        // area's device origin converted back to logical units.
        overlay.setDevicePixelRatio(ratio);
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QPointF(area.left / ratio, area.top / ratio), overlay);
        p.restore();
    }
}

void CInpaintView::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    const QSize c = ClientSize();
    // The whole widget is filled, including the corner between the bars, as opaque painting
    // requires.
    p.fillRect(QRect(QPoint(0, 0), size()), QColor(22, 26, 30));
    InpaintSession* s = Session();
    if (!s || s->display.empty()) {
        p.setPen(QColor(150, 158, 168));
        p.setFont(UiFont(12));
        p.drawText(QRect(QPoint(0, 0), c), Qt::AlignCenter | Qt::TextSingleLine, "Inpaint workspace");
        return;
    }
    // A fit is redone when one is pending or the crop size changed since the last fit.
    if (fitPending_ || s->cropWidth != fittedW_ || s->cropHeight != fittedH_) FitToWindow();
    // The image rectangle lies on device pixels, so at 100 % each image pixel
    // is one physical pixel.
    const InpaintViewGeometry g = Geometry();
    const RectI d = g.DeviceImageRect();
    if (d.IsEmpty()) return;
    // The image rectangle in logical units, from its device-pixel edges.
    const QRectF image(d.left / g.ratio, d.top / g.ratio, d.Width() / g.ratio, d.Height() / g.ratio);
    p.setClipRect(QRect(QPoint(0, 0), c));
    p.setRenderHint(QPainter::SmoothPixmapTransform, g.DisplayZoom() < 1.0f);
    // The checkerboard stays 8 screen pixels a square at any zoom.
    p.setBrushOrigin(0, 0);
    // With the brush origin at 0, 0 the squares stay fixed to the widget while the image scrolls
    // over them.
    p.fillRect(image, QBrush(CheckerTile()));
    // The display matrix's rows are viewed with its own stride.
    const QImage pixels(s->display.data, s->display.cols, s->display.rows, int(s->display.step[0]),
                        QImage::Format_ARGB32);  // straight B, G, R, A bytes
    p.drawImage(image, pixels);
    // The overlay of the repainted area only, one device pixel per pixel.
    const qreal ratio = g.ratio;
    const QRect exposed = e->rect().intersected(QRect(QPoint(0, 0), c));
    // The exposed rectangle is taken to device pixels, rounded outward and cut to the image.
    // QRect's right and bottom are inclusive, hence the + 1.
    const RectI area{std::max(d.left, int(std::floor(exposed.left() * ratio))),
                     std::max(d.top, int(std::floor(exposed.top() * ratio))),
                     std::min(d.right, int(std::ceil((exposed.right() + 1) * ratio))),
                     std::min(d.bottom, int(std::ceil((exposed.bottom() + 1) * ratio)))};
    if (!area.IsEmpty()) UpdateOverlayRect(p, *s, g, area);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor::fromRgba(0xFF6E7887));
    p.setBrush(Qt::NoBrush);
    // A one-pixel frame drawn just outside the image.
    p.drawRect(QRectF(image.x() - 1, image.y() - 1, image.width() + 1, image.height() + 1));
    const int r = BrushRadius();
    if (hover_ && r > 0) {
        p.setRenderHint(QPainter::Antialiasing, true);
        // The ring is centred on the hover pixel's centre, scaled by zoom, and drawn twice, dark
        // and half a pixel larger then light, so it shows on dark and light images alike.
        const double R = r * zoom_;
        const QPointF centre(image.x() + (hoverX_ + 0.5) * zoom_, image.y() + (hoverY_ + 0.5) * zoom_);
        p.setPen(QPen(QColor::fromRgba(0xDC141414), 1));
        p.drawEllipse(QRectF(centre.x() - R - 0.5, centre.y() - R - 0.5, 2 * R + 1, 2 * R + 1));
        p.setPen(QPen(QColor::fromRgba(0xDCF0F0F0), 1));
        p.drawEllipse(QRectF(centre.x() - R, centre.y() - R, 2 * R, 2 * R));
    }
}
