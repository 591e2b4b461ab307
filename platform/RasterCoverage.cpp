// Exact-area coverage of filled shapes, and the fills, paths and clears
// built on it.
#include "platform/RasterCoverage.h"

#include "platform/Bitmap.h"
#include "platform/PixelRounding.h"
#include "platform/RasterRows.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace raster_detail {

namespace {

// Adds the signed area of a segment crossing one scanline (from x0 at its top
// to x1 at its bottom, vertical extent times direction d) to acc, whose cell i
// covers [i, i+1). Requires 0 <= x0, x1 <= width of acc - 2.
void AccumulateSegment(float* acc, double xa, double xb, double d) {
    // The cells of acc are differences: summing them from the left gives, in each cell, the signed
    // area of the row piece lying right of the segment, and the total added is always d. Coverage
    // at a cell is that running sum, so a closed figure's edges cancel outside it.
    double x0 = std::min(xa, xb), x1 = std::max(xa, xb);
    double x0floor = std::floor(x0);
    int x0i = int(x0floor);
    double x1ceil = std::ceil(x1);
    int x1i = int(x1ceil);
    // The segment lies within one cell (or on its left border): split d by the midpoint. For xa =
    // xb = 2.25 and d = 1, xmf = 0.25, so cell 2 gets 0.75 (the part of it right of 2.25) and cell
    // 3 gets 0.25, bringing the sum to 1.
    if (x1i <= x0i + 1) {
        double xmf = 0.5 * (xa + xb) - x0floor;
        acc[x0i] += float(d - d * xmf);
        acc[x0i + 1] += float(d * xmf);
        return;
    }
    // s is the row height per unit of x along the segment; a0 and am are the triangles it cuts off
    // in its first and last cells. For x0 = 0.5, x1 = 3.5, d = 1: s = 1/3 and a0 = am = 1/24, and
    // the running sums come out 1/24, 1/3, 2/3, 23/24, then 1.
    double s = 1.0 / (x1 - x0);
    double x0f = x0 - x0floor;
    double a0 = 0.5 * s * (1.0 - x0f) * (1.0 - x0f);
    double x1f = x1 - x1ceil + 1.0;
    double am = 0.5 * s * x1f * x1f;
    acc[x0i] += float(d * a0);
    if (x1i == x0i + 2) {
        acc[x0i + 1] += float(d * (1.0 - a0 - am));
    } else {
        double a1 = s * (1.5 - x0f);
        acc[x0i + 1] += float(d * (a1 - a0));
        for (int xi = x0i + 2; xi < x1i - 1; ++xi) acc[xi] += float(d * s);
        double a2 = a1 + double(x1i - x0i - 3) * s;
        acc[x1i - 1] += float(d * (1.0 - a2 - am));
    }
    // This writes cell ceil(x1), one past the last cell crossed, hence the two spare cells
    // required of acc.
    acc[x1i] += float(d * am);
}

// Clips the row piece of an edge to [0, w] in x: parts left of 0 become a
// vertical line at 0 (they cover the whole row to their right), parts right
// of w cover nothing inside.
void AccumulateClipped(float* acc, int w, double xa, double xb, double d) {
    // Pieces wholly inside go straight through; otherwise the edge is cut where it crosses 0 or w.
    const double W = w;
    if (xa >= 0 && xb >= 0 && xa <= W && xb <= W) {
        AccumulateSegment(acc, xa, xb, d);
        return;
    }
    // ts holds the cut parameters along the segment, 0 and 1 at the ends, sorted by insertion
    // below; a repeated 1 makes empty pieces that are skipped.
    double ts[4] = {0, 1, 1, 1};
    int n = 1;
    if (xa != xb) {
        for (double edge : {0.0, W}) {
            double t = (edge - xa) / (xb - xa);
            if (t > 0 && t < 1) ts[n++] = t;
        }
    }
    ts[n++] = 1;
    for (int i = 1; i < n; ++i)  // at most four values
        for (int j = i; j > 0 && ts[j] < ts[j - 1]; --j) std::swap(ts[j], ts[j - 1]);
    for (int i = 0; i + 1 < n; ++i) {
        double ta = ts[i], tb = ts[i + 1];
        if (tb <= ta) continue;
        double xs = xa + (xb - xa) * ta, xe = xa + (xb - xa) * tb;
        double mid = 0.5 * (xs + xe);
        // A piece right of w covers none of the row; a piece left of 0 becomes a vertical line at
        // 0 carrying its share (tb - ta) of the row height, so every cell to its right still
        // counts it.
        if (mid >= W) continue;
        xs = std::clamp(xs, 0.0, W);
        xe = std::clamp(xe, 0.0, W);
        if (mid <= 0) xs = xe = 0;
        AccumulateSegment(acc, xs, xe, d * (tb - ta));
    }
}

}  // namespace

CoverageRaster::CoverageRaster(const std::vector<std::vector<PointF>>& figures, const Affine* world, int width,
                               int height, FillRule rule, bool antiAlias)
    : rule_(rule), antiAlias_(antiAlias) {
    // Every pair of consecutive points is an edge, the last joined to the first, so each figure is
    // closed. Edges with a non-finite end are dropped.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const auto& fig : figures) {
        const size_t n = fig.size();
        if (n < 2) continue;
        for (size_t i = 0; i < n; ++i) {
            PointF p = fig[i], q = fig[(i + 1) % n];
            if (world) p = world->Map(p), q = world->Map(q);
            double px = p.x, py = p.y, qx = q.x, qy = q.y;
            if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(qx) || !std::isfinite(qy)) continue;
            minX = std::min({minX, px, qx});
            maxX = std::max({maxX, px, qx});
            // Horizontal edges sweep no area and are left out, though their ends still widen the x
            // bounds.
            if (py == qy) continue;
            Edge e;
            // Edges are stored top to bottom; dir keeps the original direction as +1 (down) or -1
            // (up), the sign the winding sum uses.
            if (py < qy) e = {px, py, qx, qy, 0, 1.0f};
            else e = {qx, qy, px, py, 0, -1.0f};
            e.dxdy = (e.x1 - e.x0) / (e.y1 - e.y0);
            minY = std::min(minY, e.y0);
            maxY = std::max(maxY, e.y1);
            edges_.push_back(e);
        }
    }
    if (edges_.empty()) return;
    // Bounds pinned to the target in doubles before any conversion to int.
    x0_ = int(std::clamp(std::floor(minX), 0.0, double(width)));
    x1_ = int(std::clamp(std::ceil(maxX), 0.0, double(width)));
    y0_ = int(std::clamp(std::floor(minY), 0.0, double(height)));
    y1_ = int(std::clamp(std::ceil(maxY), 0.0, double(height)));
    // An empty box leaves y1_ equal to y0_, so no row is ever visited.
    if (x0_ >= x1_ || y0_ >= y1_) {
        y1_ = y0_;
        return;
    }
    // Rows are grouped in bands of kBand; each edge is listed in every band holding a row it
    // reaches (r0 to r1), so Row looks only at its band's edges.
    const int bands = (y1_ - y0_ + kBand - 1) / kBand;
    bandEdges_.assign(size_t(bands), {});
    for (size_t i = 0; i < edges_.size(); ++i) {
        const Edge& e = edges_[i];
        const double r0 = std::max(double(y0_), std::floor(e.y0));
        const double r1 = std::min(double(y1_ - 1), std::ceil(e.y1) - 1);
        if (r0 > r1) continue;
        const int b0 = (int(r0) - y0_) / kBand, b1 = (int(r1) - y0_) / kBand;
        for (int b = b0; b <= b1; ++b) bandEdges_[size_t(b)].push_back(uint32_t(i));
    }
}

// acc must be all zero on entry and at least w + 2 cells long; it is zeroed again before
// returning, only where edges wrote, so clearing costs nothing for untouched cells. cov gets w
// values relative to x0_. False when the whole row is uncovered.
bool CoverageRaster::Row(int y, float* acc, float* cov, std::vector<std::pair<int, int>>& spans) const {
    const int w = x1_ - x0_;
    const double W = w;
    spans.clear();
    const double top = y, bottom = y + 1.0;
    for (uint32_t idx : bandEdges_[size_t((y - y0_) / kBand)]) {
        const Edge& e = edges_[idx];
        double yt = std::max(top, e.y0), yb = std::min(bottom, e.y1);
        if (yb <= yt) continue;
        // Where the edge enters and leaves this row, relative to the left bound x0_.
        double xt = e.x0 + (yt - e.y0) * e.dxdy - x0_;
        double xb = e.x0 + (yb - e.y0) * e.dxdy - x0_;
        AccumulateClipped(acc, w, xt, xb, (yb - yt) * e.dir);
        // The cells AccumulateSegment can have written: floor(lo) to
        // max(ceil(hi), floor(lo) + 1), the clipped pieces lying in [lo, hi].
        const int lo = int(std::clamp(std::min(xt, xb), 0.0, W));
        const int hi = int(std::ceil(std::clamp(std::max(xt, xb), 0.0, W)));
        // The span ends one past the last written cell, capped at w + 2, the end of acc.
        spans.push_back({lo, std::min(w + 2, std::max(hi, lo + 1) + 1)});
    }
    if (spans.empty()) return false;
    std::sort(spans.begin(), spans.end());
    auto value = [this](float sum) {
        float v = std::fabs(sum);
        if (rule_ == FillRule::Winding) {
            v = std::min(v, 1.0f);
        } else {
            // Even-odd folds |sum| modulo 2 onto a triangle: 1.5 gives 0.5 and 2 gives 0, so
            // doubly covered areas are clear.
            v = v - 2.0f * std::floor(v * 0.5f);
            if (v > 1.0f) v = 2.0f - v;
        }
        if (v < 1e-5f) v = 0;  // float drift in the running sum
        else if (v > 1.0f - 1e-5f) v = 1.0f;
        if (!antiAlias_) v = v >= 0.5f ? 1.0f : 0.0f;
        return v;
    };
    float sum = 0;
    bool nonzero = false;
    size_t k = 0;
    // Inside touched spans the sum changes cell by cell; between spans it stays put, so the gap is
    // filled with one value without reading acc.
    for (int i = 0; i < w;) {
        int touchedEnd = i;
        while (k < spans.size() && spans[k].first <= i) touchedEnd = std::max(touchedEnd, spans[k++].second);
        if (touchedEnd > i) {
            for (const int e = std::min(touchedEnd, w); i < e; ++i) {
                sum += acc[i];
                cov[i] = value(sum);
                nonzero |= cov[i] > 0;
            }
            continue;
        }
        const int e = k < spans.size() ? std::min(spans[k].first, w) : w;
        const float v = value(sum);
        std::fill(cov + i, cov + e, v);
        nonzero |= v > 0;
        i = e;
    }
    // Cells w and w + 1 can be written but are never read into cov; they are cleared here too.
    for (const auto& [lo, hi] : spans) std::fill(acc + lo, acc + hi, 0.0f);
    return nonzero;
}

}  // namespace raster_detail

using namespace raster_detail;

namespace {

void AddArcPoints(std::vector<PointF>& fig, double cx, double cy, double rx, double ry, double a0, double a1) {
    // Chords stay within 0.01 px of the arc.
    const double r = std::max({rx, ry, 0.01});
    const double step = 2 * std::acos(std::max(1.0 - 0.01 / r, -1.0));
    const int steps = std::clamp(int(std::ceil(std::fabs(a1 - a0) / step)), 2, 1024);
    for (int i = 0; i <= steps; ++i) {
        const double a = a0 + (a1 - a0) * i / steps;
        fig.push_back({float(cx + rx * std::cos(a)), float(cy + ry * std::sin(a))});
    }
}

void FillCoverage(const RasterTarget& target, const CoverageRaster& cr, uint32_t argb, Compositing mode) {
    // s is the colour premultiplied, in the byte order B, G, R, A, in [0, 1].
    const float a = ((argb >> 24) & 0xFF) * kInv255;
    const float s[4] = {(argb & 0xFF) * kInv255 * a, ((argb >> 8) & 0xFF) * kInv255 * a,
                        ((argb >> 16) & 0xFF) * kInv255 * a, a};
    const bool pre = target.premultiplied;
    // Fully covered pixels under an opaque colour, or under any copied
    // colour, do not depend on what was there: work their bytes out once.
    const bool constantInside = mode == Compositing::SourceCopy || a >= 1.0f;
    uint8_t inside[4] = {0, 0, 0, 0};
    // The bytes of a fully covered pixel are worked out by compositing onto a zero pixel, valid
    // only because they do not depend on the old pixel here.
    if (constantInside) CompositePixel(inside, s, 1.0f, mode, pre);
    uint32_t insideWord;
    std::memcpy(&insideWord, inside, 4);
    ForEachCoverageRow(cr, [&](int y, int x0, const float* cov, int x1) {
        uint8_t* d = PixelAt(target, x0, y);
        for (int x = x0; x < x1;) {
            const float c = cov[x - x0];
            // A run of fully covered pixels is written as whole 32-bit words, skipping the
            // per-pixel composite.
            if (c >= 1.0f && constantInside) {
                int e = x + 1;
                while (e < x1 && cov[e - x0] >= 1.0f) ++e;
                uint32_t* w = reinterpret_cast<uint32_t*>(d);
                std::fill(w, w + (e - x), insideWord);
                d += 4 * (e - x);
                x = e;
                continue;
            }
            if (c > 0) CompositePixel(d, s, c, mode, pre);
            d += 4;
            ++x;
        }
    });
}

}  // namespace

void ClearTarget(const RasterTarget& target, uint32_t argb) {
    if (target.Empty()) return;
    uint32_t v = argb;
    // A premultiplied target gets each colour channel scaled by alpha, rounded as elsewhere; alpha
    // keeps its byte.
    if (target.premultiplied) {
        const unsigned a = argb >> 24;
        auto pm = [a](unsigned c) { return uint32_t(UnitToByte(c * kInv255 * (a * kInv255))); };
        v = (a << 24) | (pm((argb >> 16) & 0xFF) << 16) | (pm((argb >> 8) & 0xFF) << 8) | pm(argb & 0xFF);
    }
    // The split is set by whether the target exceeds 65536 pixels; rows are independent, each
    // written whole.
    ParallelFor(0, target.height, Split::Static(int64_t(target.width) * target.height > 65536), [&](int y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(target.pixels + int64_t(y) * target.stride);
        std::fill(row, row + target.width, v);
    });
}

void RasterPath::AddPolygon(const PointF* points, int count) {
    // Fewer than two points make no figure; the points are copied.
    if (!points || count < 2) return;
    figures_.emplace_back(points, points + count);
}

void RasterPath::AddRect(const RectF& r) {
    const PointF p[4] = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
    AddPolygon(p, 4);
}

// Radii are clamped to half of each side's absolute length; a zero radius on either axis gives a
// plain rectangle.
void RasterPath::AddRoundedRect(const RectF& r, float radiusX, float radiusY) {
    const double rx = std::clamp(double(radiusX), 0.0, std::fabs(double(r.width)) / 2);
    const double ry = std::clamp(double(radiusY), 0.0, std::fabs(double(r.height)) / 2);
    if (rx <= 0 || ry <= 0) {
        AddRect(r);
        return;
    }
    const double l = r.x, t = r.y, rr = double(r.x) + r.width, b = double(r.y) + r.height;
    std::vector<PointF> fig;
    // Corners go top-right, bottom-right, bottom-left, top-left (clockwise with y down), starting
    // at -pi/2, the top; each arc's last point and the next arc's first are joined by a straight
    // side, and the closing edge makes the top side.
    AddArcPoints(fig, rr - rx, t + ry, rx, ry, -kPi / 2, 0);
    AddArcPoints(fig, rr - rx, b - ry, rx, ry, 0, kPi / 2);
    AddArcPoints(fig, l + rx, b - ry, rx, ry, kPi / 2, kPi);
    AddArcPoints(fig, l + rx, t + ry, rx, ry, kPi, kPi * 1.5);
    figures_.push_back(std::move(fig));
}

void RasterPath::AddEllipse(const RectF& r) {
    std::vector<PointF> fig;
    AddArcPoints(fig, r.x + r.width / 2.0, r.y + r.height / 2.0, r.width / 2.0, r.height / 2.0, 0, 2 * kPi);
    // The last point (angle 2 pi) repeats the first, and the figure closes anyway.
    fig.pop_back();
    figures_.push_back(std::move(fig));
}

void FillPath(const RasterTarget& target, const RasterPath& path, uint32_t argb, const FillOptions& options) {
    // Nothing is drawn on an empty target or path.
    if (target.Empty() || path.Empty()) return;
    CoverageRaster cr(path.Figures(), options.world, target.width, target.height, options.rule, options.antiAlias);
    FillCoverage(target, cr, argb, options.compositing);
}

void FillPolygon(const RasterTarget& target, const PointF* points, int count, uint32_t argb,
                 const FillOptions& options) {
    RasterPath p;
    p.AddPolygon(points, count);
    FillPath(target, p, argb, options);
}

void FillRect(const RasterTarget& target, const RectF& rect, uint32_t argb, const FillOptions& options) {
    RasterPath p;
    p.AddRect(rect);
    FillPath(target, p, argb, options);
}

std::vector<float> RasterizeCoverage(const RasterPath& path, int width, int height, FillRule rule,
                                     const Affine* world) {
    std::vector<float> out;
    // An empty vector for a bad or disallowed size; pixels outside the shape's bounds stay 0, and
    // coverage is always anti-aliased.
    if (width <= 0 || height <= 0 || !BitmapSizeAllowed(width, height)) return out;
    out.assign(size_t(width) * size_t(height), 0.0f);
    CoverageRaster cr(path.Figures(), world, width, height, rule, true);
    ForEachCoverageRow(cr, [&](int y, int x0, const float* cov, int x1) {
        // Each row's values land at its x0 offset within row y of the grid.
        std::copy(cov, cov + (x1 - x0), out.data() + size_t(y) * size_t(width) + size_t(x0));
    });
    return out;
}
