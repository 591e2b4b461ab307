/*
 * Works out the brush tools' canvas cursor from brush size and zoom: what marks it shows, the
 * circle's radius, and the client rectangles to repaint. It also picks the pen grey from the mean
 * luminance of the B, G, R, A pixels under the cursor, and places the clone source and its preview
 * patch. Reach feeds both bounds functions, and ClampInt caps every edge so the int rectangles
 * stay in range. UniteRects joins such rectangles and skips empty ones.
 */
#include "canvas_view/BrushCursor.h"

#include "brushes/BrushEngine.h"
#include "brushes/DabRenderer.h"
#include "document/CommandIds.h"

#include <algorithm>
#include <cmath>

namespace {
// The repaint reach around the cursor: enough for the circle and for the
// crosses of 10 and 14 pixels whatever the brush size.
constexpr int kMinReach = 16;
// 2^29 caps each edge, so adding two capped edges (2^30) still fits in an int.
constexpr double kCoordLimit = 1 << 29;

int Reach(float size, float zoom) {
    // For example, size 100 at zoom 1 gives 50, while size 20 at zoom 1.5 gives 15, which is
    // raised to 16.
    const double f = std::ceil(double(size) * 0.5 * double(zoom));
    // Zero, negative and NaN results all fail this test and fall back to the minimum reach.
    if (!(f >= 1)) return kMinReach;  // also NaN
    return int(std::clamp(f, double(kMinReach), kCoordLimit));
}

int ClampInt(double v) { return int(std::clamp(v, -kCoordLimit, kCoordLimit)); }
}  // namespace

BrushCursorLook BrushCursorLookFor(int tool, bool altDown, bool overStencilGizmo) {
    if (!IsBrushTool(tool)) return {};
    // While Alt is held, tools 9, 10 and 15 show no cursor marks at all.
    if (altDown && (tool == 9 || tool == 10 || tool == 15)) return {};
    if (tool == 16) return overStencilGizmo ? BrushCursorLook{} : BrushCursorLook{true, 4};
    if (altDown && (tool == 13 || tool == 14)) return {true, 10};
    return {true, 0};
}

float BrushCursorRadius(float size, float zoom) {
    const float r = size * 0.5f * zoom;
    return r > 1.0f ? r : 1.0f;  // also NaN
}

RectI BrushCursorBounds(float size, float zoom, int cx, int cy) {
    const int f = Reach(size, zoom);
    // With reach 16 at (100, 50), this gives {83, 33, 118, 68}.
    return {ClampInt(double(cx) - f - 1), ClampInt(double(cy) - f - 1), ClampInt(double(cx) + f + 2),
            ClampInt(double(cy) + f + 2)};
}

RectI BrushCursorBoundsAt(float size, float zoom, float cx, float cy) {
    const int f = Reach(size, zoom);
    // A non-finite centre gives an empty rectangle, which UniteRects then ignores.
    if (!std::isfinite(cx) || !std::isfinite(cy)) return {};
    // The centre is rounded outwards on each side, so cx = 10.3 spans from 10 - f - 1 to 11 + f +
    // 2.
    return {ClampInt(std::floor(cx) - f - 1), ClampInt(std::floor(cy) - f - 1), ClampInt(std::ceil(cx) + f + 2),
            ClampInt(std::ceil(cy) + f + 2)};
}

RectI UniteRects(const RectI& a, const RectI& b) {
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

uint32_t BrushCursorPenColour(float luminance) { return luminance > 0.5f ? 0xDC1E1E1Eu : 0xDCE6E6E6u; }

float MeanLuminanceAround(const uint8_t* pixels, int width, int height, int strideBytes, int x, int y) {
    if (!pixels || width <= 0 || height <= 0) return 0.0f;
    // The window runs from x - 4 to x + 4 inclusive and is cut to the buffer; at x = 2 it covers
    // columns 0 to 6.
    const int x0 = std::max(0, x - 4), x1 = std::min(x + 5, width);
    const int y0 = std::max(0, y - 4), y1 = std::min(y + 5, height);
    if (x0 >= x1 || y0 >= y1) return 0.0f;
    double sum = 0;
    for (int row = y0; row < y1; ++row) {
        const uint8_t* p = pixels + size_t(row) * size_t(strideBytes) + size_t(x0) * 4;
        // In B, G, R, A order, p[2] is red and p[0] is blue.
        for (int col = x0; col < x1; ++col, p += 4) sum += 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
    }
    return float(sum / (255.0 * double(x1 - x0) * double(y1 - y0)));
}

bool CloneSourcePoint(const CloneSourceState& e, float x, float y, PointF& s) {
    if (!e.sourceSet) return false;
    // The source moves with the cursor only once an offset is stored and the source is not frozen;
    // otherwise the fixed point is used.
    if (!e.freezeSource && e.offsetValid) s = {x - e.offsetX, y - e.offsetY};
    else s = {e.sourceX, e.sourceY};
    return true;
}

bool CloneSourcePoint(const BrushEngine& e, float x, float y, PointF& s) { return CloneSourcePoint(e.CloneState(), x, y, s); }

int ClonePatchSide(float size) { return TipSizeFor(size); }

RectF ClonePatchClientRect(float x, float y, int n, float zoom, float originX, float originY) {
    const float half = float(n) / 2;
    // For x = 10.2 and n = 5, the left edge is floor(8.2) = 8, which at zoom 2 with origin 0 gives
    // x 16 and width 10.
    return {std::floor(x - half + 0.5f) * zoom + originX, std::floor(y - half + 0.5f) * zoom + originY,
            float(n) * zoom, float(n) * zoom};
}
