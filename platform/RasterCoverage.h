#pragma once
// The coverage rasteriser behind every fill and every bitmap draw, and the
// plumbing that hands a draw's rows to the OpenMP threads (at once, or queued
// for a batch). Internal to the raster files.
//
// Coverage is exact signed area accumulated per scanline (each edge adds the
// area it cuts off to the cells it crosses; a running sum over a row gives the
// winding-weighted coverage), with the fill rule applied to the sum. Rows run
// on OpenMP threads; each thread owns its scanline buffers.
#include "platform/Raster.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace raster_detail {

struct Edge {
    double x0, y0, x1, y1;  // y0 < y1
    double dxdy;
    float dir;  // +1 downwards in the figure's order, -1 upwards
};

// The rows of a filled shape: edges in target space, bucketed by bands of rows.
class CoverageRaster {
public:
    CoverageRaster(const std::vector<std::vector<PointF>>& figures, const Affine* world, int width, int height,
                   FillRule rule, bool antiAlias);

    bool Empty() const { return y0_ >= y1_; }
    int Y0() const { return y0_; }
    int Y1() const { return y1_; }
    int X0() const { return x0_; }
    int X1() const { return x1_; }

    // Coverage of row y for columns X0() to X1() - 1 into cov (size X1 - X0).
    // acc (X1 - X0 + 2 floats) must be all zero on entry and is again on
    // return; spans is scratch. The running sum is taken cell by cell only
    // over the cells the row's edges touch: elsewhere it cannot change, so
    // those runs get one value. Returns false when the row is empty.
    bool Row(int y, float* acc, float* cov, std::vector<std::pair<int, int>>& spans) const;

private:
    static constexpr int kBand = 16;
    std::vector<Edge> edges_;
    std::vector<std::vector<uint32_t>> bandEdges_;
    FillRule rule_;
    bool antiAlias_;
    int x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
};

// Calls rowFn(y, x0, coverage of columns x0..x1-1, x1) for every non-empty
// row, rows spread over the OpenMP threads.
template <class RowFn>
void ForEachCoverageRow(const CoverageRaster& cr, RowFn&& rowFn) {
    if (cr.Empty()) return;
    const int w = cr.X1() - cr.X0();
    const int rows = cr.Y1() - cr.Y0();
    ParallelRegion(int64_t(rows) * w > 16384, [&](const WorkTeam& team) {
        std::vector<float> acc(size_t(w) + 2);
        std::vector<float> cov(static_cast<size_t>(w));
        std::vector<std::pair<int, int>> spans;
        team.For(cr.Y0(), cr.Y1(), Split::Static(), [&](int y) {
            if (cr.Row(y, acc.data(), cov.data(), spans)) rowFn(y, cr.X0(), cov.data(), cr.X1());
        });
    });
}

// One row's scratch for a thread running queued draws: coverage buffers (acc
// all zero between rows, as CoverageRaster::Row keeps it) and tint rows.
struct RowScratch {
    std::vector<float> acc, cov, vr, e;
    std::vector<std::pair<int, int>> spans;
    // The columns a queued bitmap draw's row is limited to (RunRows).
    int clipX0 = INT_MIN, clipX1 = INT_MAX;
};

// A draw made ready for its rows: fn(y, scratch) draws row y, for y in
// [y0, y1), touching no other row. `width` is the coverage scratch it needs.
struct RowOp {
    int y0 = 0, y1 = 0, width = 0;
    int64_t work = 0;
    std::function<void(int, RowScratch&)> fn;
};

// The rows of `cr` passed to rowFn as ForEachCoverageRow passes them, run at
// once or, with `defer`, queued as a RowOp (rowFn then owns what it reads).
template <class RowFn>
void EmitCoverageRows(std::vector<RowOp>* defer, std::shared_ptr<const CoverageRaster> cr, RowFn&& rowFn) {
    if (cr->Empty()) return;
    if (!defer) {
        ForEachCoverageRow(*cr, rowFn);
        return;
    }
    const int w = cr->X1() - cr->X0();
    defer->push_back({cr->Y0(), cr->Y1(), w, int64_t(w) * (cr->Y1() - cr->Y0()),
                      [cr, fn = std::forward<RowFn>(rowFn)](int y, RowScratch& s) {
                          if (!cr->Row(y, s.acc.data(), s.cov.data(), s.spans)) return;
                          // Each pixel of a row is made on its own: a part of
                          // the row gets the bytes the whole row gives there.
                          const int x0 = std::max(cr->X0(), s.clipX0), x1 = std::min(cr->X1(), s.clipX1);
                          if (x0 < x1) fn(y, x0, s.cov.data() + (x0 - cr->X0()), x1);
                      }});
}

}  // namespace raster_detail
