/*
 * Works out where the canvas lies in the view's client area from zoom, device ratio, scroll
 * offsets and the held vertical shift. The origin functions combine a centring offset, the margin,
 * the scroll offset and heldY, then snap the result to device pixels. The coordinate mappings,
 * zooming about a point and Resize are all built on that origin. Free helpers derive scroll bar
 * settings, scroll positions, placement bounds, child layout and pixel sizes.
 */
#include "canvas_view/CanvasViewGeometry.h"

#include "platform/DeviceScale.h"

#include <algorithm>
#include <cmath>

RectI CanvasViewGeometry::Viewport() const {
    RectI v = client;
    // Scroll bars take the right and bottom edges; sides are clamped so a tiny client area gives
    // an empty viewport, never a negative one.
    v.right -= barThickness;
    v.bottom -= barThickness;
    if (v.right < v.left) v.right = v.left;
    if (v.bottom < v.top) v.bottom = v.top;
    return v;
}

namespace {
float CentringOffset(int viewportSide, float zoom, float canvasSide) {
    // 48 is twice kMargin. Example: viewport 1000 wide, zoom 0.5, canvas 1024 gives (952 - 512) /
    // 2 = 220. A canvas wider than the space gives 0.
    return std::max(0.0f, (float(std::max(viewportSide - 48, 1)) - zoom * canvasSide) * 0.5f);
}
}  // namespace

namespace {
// At a fractional ratio the centred origin can fall between physical pixels;
// it moves to the nearest one so that 100 % stays pixel-exact. At ratio 1 the
// origin is left exactly as computed.
float OnDeviceGrid(float v, float ratio) { return ratio == 1.0f ? v : float(SnapToDevice(v, ratio)); }
}  // namespace

float CanvasViewGeometry::OriginX() const {
    return OnDeviceGrid(CentringOffset(Viewport().Width(), zoom, canvasW) + kMargin - scrollX, ratio);
}

float CanvasViewGeometry::OriginY() const {
    return OnDeviceGrid(CentringOffset(Viewport().Height(), zoom, canvasH) + kMargin - scrollY + heldY, ratio);
}

RectF CanvasViewGeometry::CanvasScreenRect() const {
    return {OriginX(), OriginY(), zoom * canvasW, zoom * canvasH};
}

void CanvasViewGeometry::CanvasToClient(float x, float y, float& px, float& py) const {
    px = OriginX() + zoom * x;
    py = OriginY() + zoom * y;
}

void CanvasViewGeometry::ClientToCanvas(float px, float py, float& x, float& y) const {
    x = (px - OriginX()) / zoom;
    y = (py - OriginY()) / zoom;
}

int CanvasViewGeometry::RangeX() const { return int(std::ceil(zoom * canvasW + 48.0f)); }
int CanvasViewGeometry::RangeY() const { return int(std::ceil(zoom * canvasH + 48.0f)); }

bool CanvasViewGeometry::SetZoomAt(float z, int px, int py) {
    float nz = std::max(std::min(z, kMaxZoom), kMinZoom);
    // Compared in display units, so the clamp and the threshold both apply to what the user sees.
    if (std::fabs(nz - DisplayZoom()) < 0.00001f) return false;
    RectF r = CanvasScreenRect();
    float cx = 0, cy = 0;
    if (zoom > 0) {
        // The canvas point under (px, py) at the old zoom.
        cx = (float(px) - r.x) / zoom;
        cy = (float(py) - r.y) / zoom;
    }
    zoom = nz / ratio;
    RectI v = Viewport();
    // Solves origin + zoom * cx = px for the offset, so that canvas point stays under the pointer.
    // The result can be negative or past the range.
    float sx = CentringOffset(v.Width(), zoom, canvasW) + kMargin + zoom * cx - float(px);
    float sy = CentringOffset(v.Height(), zoom, canvasH) + kMargin + zoom * cy - float(py);
    scrollX = int(std::lround(sx));
    scrollY = int(std::lround(sy));
    heldY = 0;
    return true;
}

void CanvasViewGeometry::ZoomToFit() {
    RectI v = Viewport();
    // Fit in client units, scaled by ratio to clamp in display units, then divided back. Example:
    // viewport 1048 by 848, canvas 1024 square, ratio 1: min(800, 1000) / 1024 = 0.78125.
    float fit = std::min(float(std::max(v.Height() - 48, 1)) / canvasH, float(std::max(v.Width() - 48, 1)) / canvasW);
    fit = std::max(std::min(fit * ratio, kMaxZoom), kMinZoom);
    scrollX = scrollY = 0;
    heldY = 0;
    zoom = fit / ratio;
}

void CanvasViewGeometry::Resize(const RectI& to) {
    const bool heightOnly = to.Width() == client.Width() && to.Height() != client.Height();
    if (!heightOnly) {
        if (to.Width() != client.Width()) heldY = 0;
        client = to;
        return;
    }
    // The origin as it is, before it is put on the device grid: the same
    // origin after the change keeps every canvas point where it was.
    const float origin = CentringOffset(Viewport().Height(), zoom, canvasH) + kMargin - float(scrollY) + heldY;
    client = to;
    // The offset that would reproduce the old origin at the new height.
    const float wanted = CentringOffset(Viewport().Height(), zoom, canvasH) + kMargin - origin;
    const int maxScroll = std::max(0, RangeY() - Viewport().Height());
    scrollY = std::clamp(int(std::lround(wanted)), 0, maxScroll);
    // heldY takes what rounding and clamping lost: OriginY then works out to centring + margin -
    // wanted, the old origin.
    heldY = float(scrollY) - wanted;
}

void CanvasViewGeometry::ClampScroll() {
    RectI v = Viewport();
    // Each offset is kept between 0 and range minus viewport, and never below 0 when the viewport
    // is larger.
    scrollX = std::max(0, std::min(scrollX, std::max(0, RangeX() - v.Width())));
    scrollY = std::max(0, std::min(scrollY, std::max(0, RangeY() - v.Height())));
}

namespace {
ScrollBarSetting BarFor(int range, int viewportSide, int offset) {
    ScrollBarSetting s;
    s.minimum = 0;
    // Values run 0 .. range - 1. Example: range 1072 and page 800 allow positions 0 .. 272.
    s.maximum = std::max(range - 1, 0);
    s.page = viewportSide > 1 ? viewportSide : 1;
    s.position = std::max(0, std::min(offset, std::max(0, s.maximum - s.page + 1)));
    return s;
}
}  // namespace

ScrollBarSetting CanvasViewGeometry::HorizontalBar() const { return BarFor(RangeX(), Viewport().Width(), scrollX); }
ScrollBarSetting CanvasViewGeometry::VerticalBar() const { return BarFor(RangeY(), Viewport().Height(), scrollY); }

void CanvasViewGeometry::ViewportCentre(int& x, int& y) const {
    RectI v = Viewport();
    x = (v.right - v.left) / 2;
    y = (v.bottom - v.top) / 2;
}

int ComputeScrollPosition(int code, int thumb, int current, int page, int barMaximum) {
    // The same upper limit as BarFor's position. long long keeps current ± page from overflowing
    // int.
    long long limit = (long long)barMaximum - (page >= 2 ? page - 1 : 0);
    if (limit <= 0) limit = 0;
    long long v = current;
    switch (code) {
    // Codes 0 and 1 move by one 32-pixel line, codes 2 and 3 by a page of at least 32, and codes 4
    // and 5 take the thumb. Any other code leaves the position as it is, clamped.
    case 0: v = (long long)current - 32; break;
    case 1: v = (long long)current + 32; break;
    case 2: v = (long long)current - std::max(page, 32); break;
    case 3: v = (long long)current + std::max(page, 32); break;
    case 4:
    case 5: v = thumb; break;
    default: break;
    }
    return int(std::max(0LL, std::min(limit, v)));
}

PlacementBounds ComputePlacementBounds(const RectI& v, float W, float H) {
    PlacementBounds b;
    if (v.Width() < 1 || v.Height() < 1) return b;
    b.width = float(v.Width()) / 0.12f;
    b.height = float(v.Height()) / 0.12f;
    // Centred on the canvas centre, so the box can extend past the canvas edges.
    b.x = W * 0.5f - b.width * 0.5f;
    b.y = H * 0.5f - b.height * 0.5f;
    b.valid = true;
    return b;
}

CanvasChildLayout LayoutCanvasChildren(const RectI& c, int s, int w) {
    CanvasChildLayout l;
    l.verticalBar = {c.right - s, c.top, s, c.Height() - s};
    // The horizontal bar stops short of the readout and the corner; the readout spans w + s and
    // covers the corner under the vertical bar.
    l.horizontalBar = {c.left, c.bottom - s, std::max(0, c.Width() - w - s), s};
    l.zoomReadout = {c.right - w - s, c.bottom - s, s + w, s};
    return l;
}

int CanvasPixelSize(float side) {
    double r = std::round(double(side));  // halves away from zero
    // !(r >= 1) also catches NaN. The cap keeps the conversion to int within range.
    if (!(r >= 1)) return 1;
    return r > 1e9 ? 1000000000 : int(r);
}
