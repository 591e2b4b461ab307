// The rows of axis-aligned filtered draws from a straight source (bilinear
// and bicubic, AVX2): the columns planned once per draw, the source rows
// premultiplied once per thread. The general rows of RasterFiltered.cpp are
// their reference: the same operations, so the same bytes.
#include "platform/RasterRows.h"

#include <atomic>

namespace raster_detail {

namespace {

// The number of a planned draw, which keys the source rows a thread keeps for
// it: one count for every plan (bilinear, and bicubic onto either kind of
// target), so two draws never share a number and none reads rows that
// another premultiplied from another picture.
uint64_t NextDrawNumber() {
    static std::atomic<uint64_t> draws{0};
    return ++draws;
}

}  // namespace

RASTER_AVX2 AxisColumns PlanAxisColumns(const FilterJob& j, int x0, int x1) {
    AxisColumns c;
    c.draw = NextDrawNumber();
    c.x0 = x0;
    const size_t n = size_t(std::max(0, x1 - x0));
    c.texel.resize(n);
    c.weights.resize(n * 8);
    c.inside.resize(n);
    const double py = 0.5;
    const double rowX = j.inv.c * py + j.inv.tx;
    const double loX = double(j.src.minX), hiX = j.src.maxX - 1.0;
    c.lo = j.src.maxX + 1;
    for (int x = x0; x < x1; ++x) {
        const double px = x + 0.5;
        const double sx = j.inv.a * px + rowX;
        const double fx = sx - 0.5;
        const double flx = std::floor(fx);
        const size_t i = size_t(x - x0);
        c.inside[i] = flx >= loX && flx <= hiX;
        if (!c.inside[i]) continue;
        const double tx = fx - flx;
        const float wx0 = float(1 - tx), wx1 = float(tx);
        _mm256_storeu_ps(c.weights.data() + 8 * i, _mm256_setr_ps(wx0, wx0, wx0, wx0, wx1, wx1, wx1, wx1));
        c.texel[i] = int(flx);
        c.lo = std::min(c.lo, int(flx));
        c.hi = std::max(c.hi, int(flx) + 1);
    }
    return c;
}

namespace {

// Texels lo..hi of a straight source row, premultiplied as LoadTexels2 does.
RASTER_AVX2 void PremultiplyRow(const uint8_t* row, int lo, int hi, float* out) {
    int x = lo;
    for (; x + 1 <= hi; x += 2) _mm256_storeu_ps(out + 4 * (x - lo), LoadTexels2<false>(row + 4 * x));
    if (x <= hi) {  // the pair ending at x (hi > lo), so no byte past the texels is read
        alignas(32) float v[8];
        _mm256_store_ps(v, LoadTexels2<false>(row + 4 * (x - 1)));
        std::memcpy(out + 4 * (x - lo), v + 4, 4 * sizeof(float));
    }
}

// Rows go to each thread in order, so a source row a thread premultiplied
// for one target row is mostly needed again by the next few: four slots per
// thread, each keyed by the draw and the source row it holds. Returns row r
// premultiplied from texel cols.lo on; the slots of rows keepLo..keepHi of
// this draw are not reused for it.
RASTER_AVX2 const float* AxisSourceRow(const AxisColumns& cols, const SampleSource& ss, int r, int keepLo,
                                       int keepHi) {
    struct Slot {
        uint64_t draw = 0;
        int row = -1;
        std::vector<float> texels;
    };
    thread_local Slot slots[4];
    Slot* victim = nullptr;
    for (Slot& slot : slots) {
        if (slot.draw == cols.draw && slot.row == r) return slot.texels.data();
        if (!victim && !(slot.draw == cols.draw && slot.row >= keepLo && slot.row <= keepHi)) victim = &slot;
    }
    const size_t n = size_t(cols.hi - cols.lo + 1) * 4;
    if (victim->texels.size() < n) victim->texels.resize(n);
    victim->draw = cols.draw;
    victim->row = r;
    PremultiplyRow(ss.pixels + int64_t(r) * ss.stride, cols.lo, cols.hi, victim->texels.data());
    return victim->texels.data();
}

struct AxisRow {
    const AxisColumns& cols;
    int x0;
    const float* cov;
    bool inside;
    const float* top;     // premultiplied source row floor(fy) from texel cols.lo on
    const float* bottom;  // and the row below it
    __m256 wTop, wBottom;
};

// BilinearInterior for a column of an axis-aligned draw.
RASTER_AVX2 inline bool AxisInterior(const AxisRow& r, int x, __m256& acc) {
    const size_t i = size_t(x - r.cols.x0);
    if (r.cov[x - r.x0] < 1.0f || !r.inside || !r.cols.inside[i]) return false;
    const __m256 wx = _mm256_loadu_ps(r.cols.weights.data() + 8 * i);
    const int t = r.cols.texel[i] - r.cols.lo;
    acc = _mm256_mul_ps(_mm256_loadu_ps(r.top + 4 * t), _mm256_mul_ps(wx, r.wTop));
    acc = _mm256_fmadd_ps(_mm256_loadu_ps(r.bottom + 4 * t), _mm256_mul_ps(wx, r.wBottom), acc);
    return true;
}

}  // namespace

RASTER_AVX2 void BilinearAxisRowAvx2(const FilterJob& j, const AxisColumns& cols, int y, int x0, const float* cov,
                                     int x1) {
    const double py = y + 0.5;
    const double rowX = j.inv.c * py + j.inv.tx, rowY = j.inv.d * py + j.inv.ty;
    const SampleSource& ss = j.src;
    const bool pairs = j.target.premultiplied;
    // Every pixel of the row has the vertical position of its first one.
    const double sy = j.inv.b * (x0 + 0.5) + rowY;
    const double fy = sy - 0.5;
    const double fly = std::floor(fy);
    const bool rowInside = fly >= double(ss.minY) && fly <= ss.maxY - 1.0 && cols.lo <= cols.hi;
    const float* top = nullptr;
    const float* bottom = nullptr;
    __m256 wTop = _mm256_setzero_ps(), wBottom = wTop;
    if (rowInside) {
        const int r = int(fly);
        top = AxisSourceRow(cols, ss, r, r, r + 1);
        bottom = AxisSourceRow(cols, ss, r + 1, r, r + 1);
        const double ty = fy - fly;
        wTop = _mm256_set1_ps(float(1 - ty));
        wBottom = _mm256_set1_ps(float(ty));
    }
    const AxisRow row{cols, x0, cov, rowInside, top, bottom, wTop, wBottom};
    uint8_t* d = PixelAt(j.target, x0, y);
    int x = x0;
    if (pairs) {
        for (; x + 1 < x1; x += 2, d += 8) {
            __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0;
            const bool in0 = cov[x - x0] > 0 && AxisInterior(row, x, acc0);
            const bool in1 = cov[x + 1 - x0] > 0 && AxisInterior(row, x + 1, acc1);
            FinishStep(j, d, x, x0, cov, in0, in1, acc0, acc1, rowX, rowY);
        }
    }
    for (; x < x1; ++x, d += 4) {
        const float c = cov[x - x0];
        if (c <= 0) continue;
        __m256 acc = _mm256_setzero_ps();
        if (AxisInterior(row, x, acc)) {
            FinishPixel(j, d, _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1)));
        } else {
            const double px = x + 0.5;
            GeneralPixel(j, d, j.inv.a * px + rowX, j.inv.b * px + rowY, c);
        }
    }
}

// The bicubic form of AxisColumns: per column the left tap (floor(fx) - 1),
// the four weights spread as BicubicRowAvx2 spreads them (w0 w0 w0 w0 w1 w1
// w1 w1, then w2 and w3), and whether the 4 x 4 footprint lies inside along x.
template <bool kTable>
RASTER_AVX2 AxisColumns PlanCubicAxisColumns(const FilterJob& j, int x0, int x1) {
    AxisColumns c;
    c.draw = NextDrawNumber();
    c.x0 = x0;
    const size_t n = size_t(std::max(0, x1 - x0));
    c.texel.resize(n);
    c.weights.resize(n * 16);
    c.inside.resize(n);
    const SampleSource& ss = j.src;
    const double py = 0.5;
    const double rowX = j.inv.c * py + j.inv.tx;
    const double loX = ss.minX + 1, hiX = ss.maxX - 2;
    const CubicTable& table = Cubic();
    const __m256i lanes01 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i lanes23 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    c.lo = ss.maxX + 1;
    for (int x = x0; x < x1; ++x) {
        const double px = x + 0.5;
        const double sx = j.inv.a * px + rowX;
        const double fx = sx - 0.5;
        const double flx = std::floor(fx);
        const size_t i = size_t(x - x0);
        c.inside[i] = flx >= loX && flx <= hiX;
        if (!c.inside[i]) continue;
        __m128 wx;
        if (kTable) {
            wx = _mm_load_ps(table.w[int((fx - flx) * kCubicSteps + 0.5)]);
        } else {
            alignas(16) float w[4];
            CubicWeights(fx - flx, w);
            wx = _mm_load_ps(w);
        }
        const __m256 wx8 = _mm256_castps128_ps256(wx);
        _mm256_storeu_ps(c.weights.data() + 16 * i, _mm256_permutevar8x32_ps(wx8, lanes01));
        _mm256_storeu_ps(c.weights.data() + 16 * i + 8, _mm256_permutevar8x32_ps(wx8, lanes23));
        c.texel[i] = int(flx) - 1;
        c.lo = std::min(c.lo, int(flx) - 1);
        c.hi = std::max(c.hi, int(flx) + 2);
    }
    return c;
}

// BicubicRowAvx2 for an axis-aligned straight source: the columns from the
// plan, the four source rows premultiplied once per thread, the same sums.
template <bool kTable>
RASTER_AVX2 void BicubicAxisRowAvx2(const FilterJob& j, const AxisColumns& cols, int y, int x0, const float* cov,
                                    int x1) {
    const double py = y + 0.5;
    const double rowX = j.inv.c * py + j.inv.tx, rowY = j.inv.d * py + j.inv.ty;
    const SampleSource& ss = j.src;
    const double loY = ss.minY + 1, hiY = ss.maxY - 2;
    const CubicTable& table = Cubic();
    // Every pixel of the row has the vertical position of its first one.
    const double sy = j.inv.b * (x0 + 0.5) + rowY;
    const double fy = sy - 0.5;
    const double fly = std::floor(fy);
    const bool rowInside = fly >= loY && fly <= hiY && cols.lo <= cols.hi;
    const float* rows[4] = {};
    alignas(16) float wy[4] = {};
    if (rowInside) {
        const int r0 = int(fly) - 1;
        for (int r = 0; r < 4; ++r) rows[r] = AxisSourceRow(cols, ss, r0 + r, r0, r0 + 3);
        if (kTable) {
            _mm_store_ps(wy, _mm_load_ps(table.w[int((fy - fly) * kCubicSteps + 0.5)]));
        } else {
            CubicWeights(fy - fly, wy);
        }
    }
    uint8_t* d = PixelAt(j.target, x0, y);
    for (int x = x0; x < x1; ++x, d += 4) {
        const float c = cov[x - x0];
        if (c <= 0) continue;
        const size_t i = size_t(x - cols.x0);
        if (c < 1.0f || !rowInside || !cols.inside[i]) {
            const double px = x + 0.5;
            GeneralPixel(j, d, j.inv.a * px + rowX, j.inv.b * px + rowY, c);
            continue;
        }
        const __m256 wx01 = _mm256_loadu_ps(cols.weights.data() + 16 * i);
        const __m256 wx23 = _mm256_loadu_ps(cols.weights.data() + 16 * i + 8);
        const size_t t = size_t(cols.texel[i] - cols.lo) * 4;
        __m256 acc = _mm256_setzero_ps();
        for (int r = 0; r < 4; ++r) {
            const __m256 t01 = _mm256_loadu_ps(rows[r] + t), t23 = _mm256_loadu_ps(rows[r] + t + 8);
            const __m256 row = _mm256_fmadd_ps(t23, wx23, _mm256_mul_ps(t01, wx01));
            acc = _mm256_fmadd_ps(row, _mm256_set1_ps(wy[r]), acc);
        }
        FinishPixel(j, d, _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1)));
    }
}

template AxisColumns PlanCubicAxisColumns<true>(const FilterJob& j, int x0, int x1);
template AxisColumns PlanCubicAxisColumns<false>(const FilterJob& j, int x0, int x1);
template void BicubicAxisRowAvx2<true>(const FilterJob& j, const AxisColumns& cols, int y, int x0, const float* cov,
                                       int x1);
template void BicubicAxisRowAvx2<false>(const FilterJob& j, const AxisColumns& cols, int y, int x0, const float* cov,
                                        int x1);

}  // namespace raster_detail
