// Selection shapes to coverage bytes.
#include "selection/SelectionRasterizers.h"

#include "platform/PixelRounding.h"
#include "selection/MaskRefine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Grows the coverage rectangle: room for the feather's blur to spread, and one
// pixel for the wand's 3 x 3 softening.
int32_t CoverageMargin(const SelectionEdgeOptions& o, bool wand) {
    // The feather margin is 1 + 2 * ceil(r) pixels. A non-finite or negative radius counts as 0,
    // and the cap of 2^20 keeps the int conversion in range. For example, radius 2.5 gives 1 + 2 *
    // 3 = 7.
    if (o.edgeMode == kSelectionEdgeFeather) {
        const double r = std::isfinite(o.featherRadius) ? std::max(0.0, double(o.featherRadius)) : 0.0;
        return int32_t(std::min(1.0 + 2.0 * std::ceil(r), double(1 << 20)));
    }
    // Only the wand in antialias mode gets one pixel, the reach of BoxBlur3x3. Hard mode, and
    // every other shape that is not feathered, gets no margin.
    return (wand && o.edgeMode == kSelectionEdgeAntialias) ? 1 : 0;
}

// The coverage rectangle of a float extent grown by the margin and clipped;
// false when it is empty or the extent is not finite.
bool CoverageRect(double left, double top, double right, double bottom, int32_t margin, int32_t clipW,
                  int32_t clipH, SelectionCoverage& c) {
    // A NaN or infinite extent would make the clamps and int conversions meaningless, so it yields
    // no coverage.
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) return false;
    if (clipW <= 0 || clipH <= 0) return false;
    // The extent is rounded outward so that partly covered pixels are included, then clamped in
    // double before the int conversion so huge extents cannot overflow. For example, left 3.4 with
    // margin 1 gives floor 3 - 1 = 2.
    const double x0 = std::clamp(std::floor(left) - margin, 0.0, double(clipW));
    const double y0 = std::clamp(std::floor(top) - margin, 0.0, double(clipH));
    const double x1 = std::clamp(std::ceil(right) + margin, 0.0, double(clipW));
    const double y1 = std::clamp(std::ceil(bottom) + margin, 0.0, double(clipH));
    // This fails when the clipped box is empty, for example a shape lying wholly left of 0 or past
    // the clip size.
    if (x0 >= x1 || y0 >= y1) return false;
    c.x = int32_t(x0);
    c.y = int32_t(y0);
    c.width = int32_t(x1) - c.x;
    c.height = int32_t(y1) - c.y;
    // The bytes start at zero; the rasterizers write only covered pixels, and the rectangle
    // rasterizer skips uncovered rows and columns.
    c.bytes.assign(size_t(c.width) * size_t(c.height), 0);
    return true;
}

void FeatherIfAsked(SelectionCoverage& c, const SelectionEdgeOptions& o) {
    // The blur works on the finished hard coverage, so every rasterizer calls this last.
    if (o.edgeMode == kSelectionEdgeFeather) GaussianBlurMask(c.bytes.data(), c.width, c.height, o.featherRadius);
}


}  // namespace

SelectionCoverage RasterizeRectSelection(float x, float y, float width, float height,
                                         const SelectionEdgeOptions& options, int32_t clipWidth,
                                         int32_t clipHeight) {
    SelectionCoverage c;
    const float right = x + width, bottom = y + height;
    // A default SelectionCoverage is the empty result.
    if (!CoverageRect(x, y, right, bottom, CoverageMargin(options, false), clipWidth, clipHeight, c)) return {};
    // Rectangle coverage is separable: each byte is a column factor times a row factor, each in
    // 0..1.
    std::vector<double> cols(size_t(c.width)), rows(size_t(c.height));
    const bool area = options.edgeMode == kSelectionEdgeAntialias;
    for (int32_t i = 0; i < c.width; ++i) {
        const double px = double(c.x + i);
        // In area mode the factor is the overlap of [px, px + 1) with [x, right). With x = 2.25
        // and right = 5.5, pixel 2 gets 3 - 2.25 = 0.75 and pixel 5 gets 0.5. In hard mode pixel
        // 5's centre 5.5 is not below 5.5, so it gets 0.
        cols[size_t(i)] = area ? std::max(0.0, std::min(double(right), px + 1) - std::max(double(x), px))
                               : (x <= px + 0.5 && px + 0.5 < right ? 1.0 : 0.0);
    }
    for (int32_t j = 0; j < c.height; ++j) {
        const double py = double(c.y + j);
        rows[size_t(j)] = area ? std::max(0.0, std::min(double(bottom), py + 1) - std::max(double(y), py))
                               : (y <= py + 0.5 && py + 0.5 < bottom ? 1.0 : 0.0);
    }
    // A row wholly inside the rectangle is the columns' bytes themselves
    // (cols * 1.0): worked out once and copied, as a camera-sized selection
    // has thousands of such rows and only two partly covered ones.
    std::vector<uint8_t> full(size_t(c.width), 0);
    for (int32_t i = 0; i < c.width; ++i)
        if (cols[size_t(i)] > 0.0) full[size_t(i)] = UnitToByte(cols[size_t(i)]);
    for (int32_t j = 0; j < c.height; ++j) {
        if (rows[size_t(j)] <= 0.0) continue;
        uint8_t* row = c.bytes.data() + size_t(j) * size_t(c.width);
        // A row wholly inside gives exactly 1.0, since py + 1 - py is exact for these integers. In
        // hard mode every nonzero row is 1.0, so all rows are copied.
        if (rows[size_t(j)] == 1.0) {
            std::memcpy(row, full.data(), full.size());
            continue;
        }
        for (int32_t i = 0; i < c.width; ++i)
            if (cols[size_t(i)] > 0.0) row[i] = UnitToByte(cols[size_t(i)] * rows[size_t(j)]);
    }
    FeatherIfAsked(c, options);
    return c;
}

SelectionCoverage RasterizeEllipseSelection(float x, float y, float width, float height,
                                            const SelectionEdgeOptions& options, int32_t clipWidth,
                                            int32_t clipHeight) {
    const double rx = double(width) / 2, ry = double(height) / 2;
    // Written as !(r > 0) so that NaN sizes are rejected as well as zero and negative ones.
    if (!(rx > 0) || !(ry > 0)) return {};
    SelectionCoverage c;
    if (!CoverageRect(x, y, double(x) + width, double(y) + height, CoverageMargin(options, false), clipWidth,
                      clipHeight, c))
        return {};
    const double cx = double(x) + rx, cy = double(y) + ry;
    // n samples per axis: a 4 x 4 grid of 16 in antialias mode, the pixel centre alone otherwise.
    const int n = options.edgeMode == kSelectionEdgeAntialias ? 4 : 1;
    for (int32_t j = 0; j < c.height; ++j) {
        uint8_t* row = c.bytes.data() + size_t(j) * size_t(c.width);
        for (int32_t i = 0; i < c.width; ++i) {
            int count = 0;
            for (int sj = 0; sj < n; ++sj) {
                // Samples sit at (k + 0.5) / n inside the pixel, which for n = 4 is 0.125, 0.375,
                // 0.625 and 0.875. Distances are normalised by the radii, so the test is against
                // the unit circle.
                const double dy = (double(c.y + j) + (sj + 0.5) / n - cy) / ry;
                for (int si = 0; si < n; ++si) {
                    const double dx = (double(c.x + i) + (si + 0.5) / n - cx) / rx;
                    count += dx * dx + dy * dy <= 1.0;
                }
            }
            // The byte is the inside fraction in integer arithmetic: 16 of 16 gives 255, 8 gives
            // 127, and with n = 1 it is 0 or 255.
            row[i] = uint8_t(count * 255 / (n * n));
        }
    }
    FeatherIfAsked(c, options);
    return c;
}

SelectionCoverage RasterizePolygonSelection(std::span<const SelectionPoint> points,
                                            const SelectionEdgeOptions& options, int32_t clipWidth,
                                            int32_t clipHeight) {
    if (points.size() < 3) return {};
    // The bounding box is seeded from the first point. A non-finite first point is still rejected
    // on the loop's first pass.
    double left = points[0].x, right = left, top = points[0].y, bottom = top;
    for (const SelectionPoint& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
        left = std::min(left, double(p.x));
        right = std::max(right, double(p.x));
        top = std::min(top, double(p.y));
        bottom = std::max(bottom, double(p.y));
    }
    SelectionCoverage c;
    if (!CoverageRect(left, top, right, bottom, CoverageMargin(options, false), clipWidth, clipHeight, c)) return {};

    // A non-horizontal edge, stored top to bottom: its y span, x at its top, and the change in x
    // per unit of y.
    struct Edge {
        double yTop, yBottom, xTop, dxdy;
    };
    std::vector<Edge> edges;
    edges.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const SelectionPoint& p = points[i];
        const SelectionPoint& q = points[(i + 1) % points.size()];
        // Horizontal edges are never crossed by a sample line, and their dxdy would divide by
        // zero.
        if (p.y == q.y) continue;
        const SelectionPoint& u = p.y < q.y ? p : q;
        const SelectionPoint& l = p.y < q.y ? q : p;
        // The modulo joins the last point back to the first, closing the polygon.
        edges.push_back({u.y, l.y, u.x, (double(l.x) - u.x) / (double(l.y) - u.y)});
    }
    // Sorting by top y lets `next` add edges to the active list in order as the sample line moves
    // down.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.yTop < b.yTop; });

    const int n = options.edgeMode == kSelectionEdgeAntialias ? 4 : 1;
    // Each sub-scanline contributes up to 255 / n per pixel. In antialias mode 63.75 rounds to 64,
    // so a full pixel sums to 256 and is clamped to 255 on output.
    const double perSample = 255.0 / n;
    std::vector<int32_t> acc(size_t(c.width), 0);
    std::vector<double> crossings;
    std::vector<size_t> active;
    size_t next = 0;
    for (int32_t j = 0; j < c.height; ++j) {
        for (int e = 0; e < n; ++e) {
            // Sample lines run through the centres of n equal bands of the pixel row.
            const double sy = double(c.y + j) + (e + 0.5) / n;
            while (next < edges.size() && edges[next].yTop <= sy) active.push_back(next++);
            // Edges are active on [yTop, yBottom). At a vertex shared by an ending and a starting
            // edge, only the starting one counts, so the vertex gives one crossing. Edges lying
            // wholly between two samples are dropped as soon as they are added.
            std::erase_if(active, [&](size_t k) { return !(sy < edges[k].yBottom); });
            crossings.clear();
            for (size_t k : active) {
                const Edge& ed = edges[k];
                crossings.push_back(ed.xTop + (sy - ed.yTop) * ed.dxdy);
            }
            // Pairing the sorted crossings as inside spans is the even-odd rule.
            std::sort(crossings.begin(), crossings.end());
            for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
                const double l = crossings[k], r = crossings[k + 1];
                // Zero-width spans, from coincident crossings, add nothing.
                if (!(l < r)) continue;
                const double first = std::max(std::floor(l), double(c.x));
                const double last = std::min(std::ceil(r) - 1, double(c.x + c.width - 1));
                for (int32_t px = int32_t(first); double(px) <= last; ++px) {
                    // The horizontal overlap is exact. The span 2.3..4.6 gives pixel 2 0.7, pixel
                    // 3 1.0 and pixel 4 0.6.
                    const double cover = std::min(r, double(px) + 1) - std::max(l, double(px));
                    if (cover > 0) acc[size_t(px - c.x)] += int32_t(perSample * std::min(cover, 1.0) + 0.5);
                }
            }
        }
        uint8_t* row = c.bytes.data() + size_t(j) * size_t(c.width);
        for (int32_t i = 0; i < c.width; ++i) {
            // Each byte is clamped, and the accumulator is cleared for the next row.
            row[i] = uint8_t(std::min(acc[size_t(i)], 255));
            acc[size_t(i)] = 0;
        }
    }
    FeatherIfAsked(c, options);
    return c;
}

SelectionCoverage MagicWandFillPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t seedX,
                                      int32_t seedY, int32_t tolerance, const SelectionEdgeOptions& options,
                                      const CancelFlag* cancel) {
    if (!pixels || width <= 0 || height <= 0 || seedX < 0 || seedY < 0 || seedX >= width || seedY >= height)
        return {};
    const size_t w = size_t(width);
    const uint32_t seed = pixels[size_t(seedY) * w + size_t(seedX)];
    // A tolerance of 0 matches only pixels identical to the seed.
    const int tol = std::clamp(tolerance, 0, 255);
    auto matches = [&](uint32_t p) {
        // All four 8-bit channels must each lie within the tolerance of the seed's. With a
        // tolerance of 10 and a seed channel of 100, a value of 111 fails.
        for (int s = 0; s < 32; s += 8) {
            if (std::abs(int((p >> s) & 0xFF) - int((seed >> s) & 0xFF)) > tol) return false;
        }
        return true;
    };
    // The byte is 255 for region pixels. It serves as the visited flag and later as the coverage
    // itself.
    std::vector<uint8_t> filled(w * size_t(height), 0);
    struct Run {
        int32_t y, left, right;
    };
    std::vector<Run> stack;
    stack.reserve(4096);
    // The box starts inverted, so the first filled run sets it.
    int32_t minX = width, maxX = -1, minY = height, maxY = -1;

    // Fills the run through (x, y) and pushes it; returns its right end, or x
    // when nothing was filled.
    auto fillSpan = [&](int32_t x, int32_t y) -> int32_t {
        // Returning x unchanged lets the caller's loop step on to x + 1.
        if (x < 0 || y < 0 || x >= width || y >= height) return x;
        const size_t row = size_t(y) * w;
        if (filled[row + size_t(x)] || !matches(pixels[row + size_t(x)])) return x;
        int32_t l = x, r = x;
        while (l > 0 && !filled[row + size_t(l - 1)] && matches(pixels[row + size_t(l - 1)])) --l;
        while (r < width - 1 && !filled[row + size_t(r + 1)] && matches(pixels[row + size_t(r + 1)])) ++r;
        std::fill(filled.begin() + ptrdiff_t(row + size_t(l)), filled.begin() + ptrdiff_t(row + size_t(r) + 1), 255);
        // Each filled run is pushed so that its rows above and below get scanned.
        stack.push_back({y, l, r});
        minX = std::min(minX, l);
        maxX = std::max(maxX, r);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        // Returning the right end lets the caller's ++x resume just past the run.
        return r;
    };

    // The seed always matches itself, so this fills at least the seed's run.
    fillSpan(seedX, seedY);
    uint32_t runsTaken = 0;
    while (!stack.empty()) {
        // A few thousand runs take well under a millisecond.
        if (cancel && (++runsTaken & 4095) == 0 && cancel->Cancelled()) return {};
        const Run run = stack.back();
        stack.pop_back();
        // Only the rows directly above and below, over the run's own x span, are scanned: the fill
        // is 4-connected, so diagonal neighbours do not join.
        for (int32_t ny : {run.y - 1, run.y + 1}) {
            if (ny < 0 || ny >= height) continue;
            const size_t row = size_t(ny) * w;
            for (int32_t x = run.left; x <= run.right; ++x) {
                if (!filled[row + size_t(x)] && matches(pixels[row + size_t(x)])) x = fillSpan(x, ny);
            }
        }
    }
    if (maxX < minX) return {};

    const int32_t m = CoverageMargin(options, true);
    SelectionCoverage c;
    // The filled box is grown by the margin and clamped to the image, computed in 64 bits so the
    // margin cannot overflow.
    c.x = int32_t(std::max<int64_t>(0, int64_t(minX) - m));
    c.y = int32_t(std::max<int64_t>(0, int64_t(minY) - m));
    // The +1 turns the inclusive maxX into an end. With minX 10, maxX 19 and m 1, x is 9 and width
    // is 21 - 9 = 12.
    c.width = int32_t(std::min<int64_t>(width, int64_t(maxX) + m + 1)) - c.x;
    c.height = int32_t(std::min<int64_t>(height, int64_t(maxY) + m + 1)) - c.y;
    c.bytes.resize(size_t(c.width) * size_t(c.height));
    for (int32_t j = 0; j < c.height; ++j)
        std::copy_n(filled.begin() + ptrdiff_t(size_t(c.y + j) * w + size_t(c.x)), c.width,
                    c.bytes.begin() + ptrdiff_t(size_t(j) * size_t(c.width)));
    // Antialias and feather are different edge modes, so at most one of the two softenings runs.
    if (options.edgeMode == kSelectionEdgeAntialias) BoxBlur3x3(c.bytes.data(), c.width, c.height);
    FeatherIfAsked(c, options);
    return c;
}

void BoxBlur3x3(uint8_t* bytes, int32_t width, int32_t height) {
    if (!bytes || width < 1 || height < 1) return;
    const size_t w = size_t(width);
    // The horizontal pass writes into tmp and the vertical pass reads tmp back into bytes, so
    // neither pass reads its own output. At an edge the clamped index repeats the edge pixel: the
    // row 0, 255, 255 gives (0 + 0 + 255) / 3 = 85 and (0 + 255 + 255) / 3 = 170.
    std::vector<uint8_t> tmp(w * size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = bytes + size_t(y) * w;
        uint8_t* d = tmp.data() + size_t(y) * w;
        for (int32_t x = 0; x < width; ++x)
            d[x] = uint8_t((s[std::max(x - 1, 0)] + s[x] + s[std::min(x + 1, width - 1)]) / 3);
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* up = tmp.data() + size_t(std::max(y - 1, 0)) * w;
        const uint8_t* mid = tmp.data() + size_t(y) * w;
        const uint8_t* dn = tmp.data() + size_t(std::min(y + 1, height - 1)) * w;
        uint8_t* d = bytes + size_t(y) * w;
        for (int32_t x = 0; x < width; ++x) d[x] = uint8_t((up[x] + mid[x] + dn[x]) / 3);
    }
}
