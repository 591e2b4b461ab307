/*
 * Maps a bitmap onto an arbitrary quadrilateral by inverting the bilinear mapping. Quad corners
 * are fractions of the source size. WarpBox turns them into an integer output box with an offset.
 * Warp then visits each output pixel centre, tests it against the quad with ContainsPoint, solves
 * InverseMap for its (u, v) in the unit square and reads the source there with SampleBilinear.
 * Output rows are computed in parallel, and each writes only its own row. MapPoint applies the
 * same inversion to a single scene point.
 */
#include "scene/QuadWarp.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cmath>

namespace QuadWarp {
namespace {

struct Vec {
    double x, y;
};

double Cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }

// These tolerances let points on an edge that round slightly outside still map: u and v are
// accepted in -0.0001..1.0001.
constexpr double kRangeLow = -1e-4;
constexpr double kRangeHigh = 1.0001;
constexpr double kTiny = 1e-12;

bool InRange(double t) { return t >= kRangeLow && t <= kRangeHigh; }

// u from the larger of the two linear equations at row v; false when that
// equation is too flat to solve.
bool SolveU(Vec h, Vec e1, Vec e2, Vec g, double v, double& u) {
    const double dx = g.x * v + e1.x;
    const double dy = g.y * v + e1.y;
    if (std::fabs(dx) >= std::fabs(dy)) {
        if (std::fabs(dx) < kTiny) return false;
        u = (h.x - e2.x * v) / dx;
    } else {
        if (std::fabs(dy) < kTiny) return false;
        u = (h.y - e2.y * v) / dy;
    }
    return true;
}

}  // namespace

// Points follow P(u, v) = p0 + u e1 + v e2 + u v g, and crossing with e1 + v g removes u, leaving
// k2 v^2 + k1 v + k0 = 0. Example: the unit square p0 (0,0), p1 (1,0), p2 (1,1), p3 (0,1) has g =
// 0, so k2 = 0, k1 = 1 and k0 = -h.y. The point (0.25, 0.75) then maps to u 0.25, v 0.75.
InverseResult InverseMap(ScenePoint p0, ScenePoint p1, ScenePoint p2, ScenePoint p3, ScenePoint p) {
    const Vec e1{double(p1.x) - p0.x, double(p1.y) - p0.y};
    const Vec e2{double(p3.x) - p0.x, double(p3.y) - p0.y};
    const Vec g{double(p0.x) - p1.x + p2.x - p3.x, double(p0.y) - p1.y + p2.y - p3.y};
    const Vec h{double(p.x) - p0.x, double(p.y) - p0.y};
    const double k2 = Cross(g, e2);
    const double k1 = Cross(e1, e2) + Cross(h, g);
    const double k0 = Cross(h, e1);
    // Below this edge-scaled threshold the quad is treated as a parallelogram and the equation as
    // linear.
    const double eps =
        std::max((std::fabs(e1.y) + std::fabs(e1.x)) * 1e-4 * (std::fabs(e2.y) + std::fabs(e2.x)), 1e-6);

    InverseResult r;
    if (std::fabs(k2) >= eps) {
        // A slightly negative discriminant is clamped to zero, which gives the double root.
        const double w = std::sqrt(std::max(k1 * k1 - 4 * k2 * k0, 0.0));
        const double roots[2] = {(w - k1) / (2 * k2), (-k1 - w) / (2 * k2)};
        for (double v : roots) {
            double u = 0;
            if (!SolveU(h, e1, e2, g, v, u)) continue;
            if (InRange(u) && InRange(v)) return {float(u), float(v), true};
        }
        return r;
    }
    if (std::fabs(k1) < kTiny) return r;
    const double v = -k0 / k1;
    double u = 0;
    // The linear case still reports v when u cannot be solved, but with ok false.
    if (!SolveU(h, e1, e2, g, v, u)) return {0, float(v), false};
    return {float(u), float(v), InRange(u) && InRange(v)};
}

bool ContainsPoint(ScenePoint p0, ScenePoint p1, ScenePoint p2, ScenePoint p3, ScenePoint p) {
    const ScenePoint pts[4] = {p0, p1, p2, p3};
    bool inside = false;
    for (int k = 0; k < 4; ++k) {
        const ScenePoint a = pts[k];
        const ScenePoint b = pts[(k + 1) & 3];
        // This is an even-odd ray cast to the right. The half-open test counts a vertex shared by
        // two edges once, and the flag flips for each edge crossed to the right of p, so
        // self-crossing quads follow the even-odd rule.
        if ((p.y < a.y) == (p.y < b.y)) continue;
        const double dy = double(b.y) - a.y;
        if (std::fabs(dy) <= kTiny) continue;
        if (p.x < a.x + (double(p.y) - a.y) / dy * (double(b.x) - a.x)) inside = !inside;
    }
    return inside;
}

uint32_t SampleBilinear(const uint8_t* pixels, int rowPitch, int width, int height, float x, float y) {
    if (!pixels || width <= 0 || height <= 0) return 0;
    // NaN goes to the first pixel rather than through an undefined cast.
    const float cx = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, float(width - 1));
    const float cy = std::isnan(y) ? 0.0f : std::clamp(y, 0.0f, float(height - 1));
    const int x0 = int(std::floor(cx));
    const int y0 = int(std::floor(cy));
    // Clamping repeats edge pixels: at x = width - 1 both columns are the last one. Example: x =
    // 2.25 uses columns 2 and 3 with fx = 0.25.
    const int x1 = std::min(x0 + 1, width - 1);
    const int y1 = std::min(y0 + 1, height - 1);
    const float fx = cx - float(x0);
    const float fy = cy - float(y0);
    const uint8_t* r0 = pixels + size_t(y0) * size_t(rowPitch);
    const uint8_t* r1 = pixels + size_t(y1) * size_t(rowPitch);
    const uint8_t* a = r0 + size_t(x0) * 4;
    const uint8_t* b = r0 + size_t(x1) * 4;
    const uint8_t* c = r1 + size_t(x0) * 4;
    const uint8_t* d = r1 + size_t(x1) * 4;
    const float wa = (1 - fx) * (1 - fy), wb = fx * (1 - fy), wc = (1 - fx) * fy, wd = fx * fy;
    uint32_t out = 0;
    for (int ch = 0; ch < 4; ++ch) {
        const float v = wa * a[ch] + wb * b[ch] + wc * c[ch] + wd * d[ch] + 0.5f;
        // Channel ch lands in bits 8ch..8ch+7, and the +0.5 before the cast rounds to nearest.
        out |= uint32_t(std::clamp(v, 0.0f, 255.0f)) << (8 * ch);
    }
    return out;
}

bool MapPoint(const Quad& q, ScenePoint point, float width, float height, ScenePoint& out) {
    if (!(width > 0) || !(height > 0)) return false;
    const InverseResult r = InverseMap({width * q.x0, height * q.y0}, {width * q.x1, height * q.y1},
                                       {width * q.x2, height * q.y2}, {width * q.x3, height * q.y3}, point);
    if (!r.ok) return false;
    out = {r.u * width, r.v * height};
    return true;
}

}  // namespace QuadWarp

bool WarpBox(int sourceWidth, int sourceHeight, const Quad& q, float& offsetX, float& offsetY, int& width,
             int& height) {
    if (sourceWidth <= 0 || sourceHeight <= 0) return false;
    const float W = float(sourceWidth), H = float(sourceHeight);
    const ScenePoint p[4] = {{W * q.x0, H * q.y0}, {W * q.x1, H * q.y1}, {W * q.x2, H * q.y2}, {W * q.x3, H * q.y3}};
    double minX = p[0].x, maxX = p[0].x, minY = p[0].y, maxY = p[0].y;
    for (const ScenePoint& c : p) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return false;
        minX = std::min(minX, double(c.x));
        maxX = std::max(maxX, double(c.x));
        minY = std::min(minY, double(c.y));
        maxY = std::max(maxY, double(c.y));
    }
    // Corners are floored and ceiled outward. Example: a 100-wide source with corner fractions 0.1
    // to 0.9 spans 10 to 90, so width is 80 and offsetX is 10.
    minX = std::floor(minX);
    minY = std::floor(minY);
    maxX = std::ceil(maxX);
    maxY = std::ceil(maxY);
    // The box is checked against the caps in doubles before any integer cast,
    // so a corner dragged far away fails cleanly instead of overflowing.
    const double outW = std::max(maxX - minX, 1.0), outH = std::max(maxY - minY, 1.0);
    if (outW > kMaxBitmapSide || outH > kMaxBitmapSide || std::fabs(minX) > 1e9 || std::fabs(minY) > 1e9) return false;
    if (!BitmapSizeAllowed(int(outW), int(outH))) return false;
    width = int(outW);
    height = int(outH);
    offsetX = float(minX);
    offsetY = float(minY);
    return true;
}

namespace {

BitmapPtr Warp(const BitmapPtr& source, const Quad& q, float& offsetX, float& offsetY, const WarpWindow* window) {
    if (!source) return nullptr;
    int ow = 0, oh = 0;
    float boxX = 0, boxY = 0;
    if (!WarpBox(source->Width(), source->Height(), q, boxX, boxY, ow, oh)) return nullptr;
    BitmapPtr out = Bitmap::Create(ow, oh);
    if (!out) return nullptr;
    // The offsets change only once the output bitmap exists.
    offsetX = boxX;
    offsetY = boxY;
    // The window is clamped into the box with x1 >= x0 and y1 >= y0. An empty window therefore
    // computes nothing but still returns the full-size bitmap.
    const int i0 = window ? std::clamp(window->x0, 0, ow) : 0, i1 = window ? std::clamp(window->x1, i0, ow) : ow;
    const int j0 = window ? std::clamp(window->y0, 0, oh) : 0, j1 = window ? std::clamp(window->y1, j0, oh) : oh;

    const float W = float(source->Width()), H = float(source->Height());
    const ScenePoint p[4] = {{W * q.x0, H * q.y0}, {W * q.x1, H * q.y1}, {W * q.x2, H * q.y2}, {W * q.x3, H * q.y3}};
    const uint8_t* src = source->Data();
    const int pitch = source->Stride();
    const int sw = source->Width(), sh = source->Height();
    const float ox = boxX, oy = boxY;
    ParallelFor(j0, j1, Split::Dynamic(4), [&, i1](int j) {
        uint32_t* row = out->Row32(j);
        const float py = oy + float(j) + 0.5f;
        for (int i = i0; i < i1; ++i) {
            const ScenePoint pt{ox + float(i) + 0.5f, py};
            if (!QuadWarp::ContainsPoint(p[0], p[1], p[2], p[3], pt)) continue;
            const QuadWarp::InverseResult r = QuadWarp::InverseMap(p[0], p[1], p[2], p[3], pt);
            if (!r.ok) continue;
            // Pixel centres sit at +0.5 in scene coordinates, and subtracting 0.5 here turns u *
            // W, v * H back into source pixel-centre coordinates. Pixels outside the quad, or
            // without a solution, stay as Create produced them.
            row[i] = QuadWarp::SampleBilinear(src, pitch, sw, sh, r.u * W - 0.5f, r.v * H - 0.5f);
        }
    });
    return out;
}

}  // namespace

BitmapPtr WarpBitmapToQuad(const BitmapPtr& source, const Quad& q, float& offsetX, float& offsetY) {
    return Warp(source, q, offsetX, offsetY, nullptr);
}

BitmapPtr WarpBitmapToQuad(const BitmapPtr& source, const Quad& q, float& offsetX, float& offsetY,
                           const WarpWindow& window) {
    return Warp(source, q, offsetX, offsetY, &window);
}
