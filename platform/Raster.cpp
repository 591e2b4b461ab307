// Straight sources, straight or premultiplied targets; see Raster.h for the
// pixel model. This file sets a bitmap draw up (recolouring, the shrinking
// prefilter, the mapping, the choice of rows) and holds the geometry; the
// rows live with their kernel family: RasterFiltered.cpp (rotated and scaled
// filtered rows), RasterAxisRows.cpp (axis-aligned ones), RasterOver.cpp
// (whole-pixel rows), RasterTint.cpp (tint masks and the batch),
// RasterCoverage.cpp (coverage, fills and paths).
#include "platform/Bitmap.h"
#include "platform/CompositeSurface.h"
#include "platform/CpuLevel.h"
#include "platform/ExactFloat.h"
#include "platform/PixelRounding.h"
#include "platform/RasterRows.h"
#include "platform/WorkParallel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace raster_detail {

namespace {

// Recolours the straight source through a general colour matrix.
BitmapPtr ApplyColorMatrix(const Bitmap& src, const ColorMatrix& cm) {
    BitmapPtr out = Bitmap::Create(src.Width(), src.Height());
    if (!out) return nullptr;
    const auto& m = cm.m;
    ParallelFor(0, src.Height(), Split::Static(int64_t(src.Width()) * src.Height() > 65536), [&](int y) {
        const uint8_t* s = src.Row(y);
        uint8_t* d = out->Row(y);
        for (int x = 0; x < src.Width(); ++x, s += 4, d += 4) {
            const float in[4] = {s[2] * kInv255, s[1] * kInv255, s[0] * kInv255, s[3] * kInv255};  // R G B A
            float o[4];
            for (int c = 0; c < 4; ++c)
                o[c] = in[0] * m[0][c] + in[1] * m[1][c] + in[2] * m[2][c] + in[3] * m[3][c] + m[4][c];
            d[0] = UnitToByte(o[2]);
            d[1] = UnitToByte(o[1]);
            d[2] = UnitToByte(o[0]);
            d[3] = UnitToByte(o[3]);
        }
    });
    return out;
}

// Where the source lands: source rectangle (sx0, sy0, sw, sh) onto the
// parallelogram at ul spanned by u (its width) and v (its height).
struct ParallelogramMap {
    PointF ul;
    double ux, uy, vx, vy;
    double sx0, sy0, sw, sh;

    // Source point -> target point:
    // dest = ul + (s - s0).x / sw * u + (s - s0).y / sh * v.
    Affine Forward() const {
        Affine f{ux / sw, uy / sw, vx / sh, vy / sh, 0, 0};
        f.tx = ul.x - f.a * sx0 - f.c * sy0;
        f.ty = ul.y - f.b * sx0 - f.d * sy0;
        return f;
    }
};

// Texel range the sampler clamps into: the source rectangle's pixels. False
// when the rectangle is not finite.
bool SourceTexels(const Bitmap& src, const RectF& srcRect, SampleSource& ss) {
    if (!std::isfinite(srcRect.x) || !std::isfinite(srcRect.y) || !std::isfinite(srcRect.width) ||
        !std::isfinite(srcRect.height))
        return false;
    const int minX = int(std::clamp(std::floor(double(srcRect.x)), 0.0, double(src.Width() - 1)));
    const int minY = int(std::clamp(std::floor(double(srcRect.y)), 0.0, double(src.Height() - 1)));
    const int maxX =
        int(std::clamp(std::ceil(double(srcRect.x) + srcRect.width) - 1, double(minX), double(src.Width() - 1)));
    const int maxY =
        int(std::clamp(std::ceil(double(srcRect.y) + srcRect.height) - 1, double(minY), double(src.Height() - 1)));
    ss = {src.Data(), src.Stride(), minX, minY, maxX, maxY, false};
    return true;
}

// The window [wx0, wx1) x [wy0, wy1) of an nw x nh shrunk source that the
// target shows, with the bicubic kernel's reach; the whole of it when the
// mapping cannot be inverted. False when nothing of it lies on the target.
bool ShownWindow(const RasterTarget& target, const ParallelogramMap& m, int nw, int nh, int& wx0, int& wy0,
                 int& wx1, int& wy1) {
    wx0 = 0, wy0 = 0, wx1 = nw, wy1 = nh;
    const Affine f = m.Forward();
    Affine toShrunk;
    if (!f.Invert(toShrunk)) return true;
    double bx0 = HUGE_VAL, by0 = HUGE_VAL, bx1 = -HUGE_VAL, by1 = -HUGE_VAL;
    for (const auto& [tx, ty] : {std::pair{0.0, 0.0}, std::pair{double(target.width), 0.0},
                                std::pair{0.0, double(target.height)},
                                std::pair{double(target.width), double(target.height)}}) {
        const double px = toShrunk.a * tx + toShrunk.c * ty + toShrunk.tx;
        const double py = toShrunk.b * tx + toShrunk.d * ty + toShrunk.ty;
        bx0 = std::min(bx0, px), bx1 = std::max(bx1, px);
        by0 = std::min(by0, py), by1 = std::max(by1, py);
    }
    constexpr double kReach = 3;
    if (std::isfinite(bx0) && std::isfinite(by0) && std::isfinite(bx1) && std::isfinite(by1)) {
        wx0 = int(std::clamp(std::floor(bx0 - kReach), 0.0, double(nw)));
        wy0 = int(std::clamp(std::floor(by0 - kReach), 0.0, double(nh)));
        wx1 = int(std::clamp(std::ceil(bx1 + kReach), 0.0, double(nw)));
        wy1 = int(std::clamp(std::ceil(by1 + kReach), 0.0, double(nh)));
        if (wx1 <= wx0 || wy1 <= wy0) return false;
    }
    return true;
}

enum class Prefilter { Ready, NothingToDraw, Failed };

// The copy a stand-in draw of an nw x nh shrink reads: null when a kept copy
// has that very size (it is read as it is) or there is no copy; else the
// one nearest that size by the ratio of their widths, a finer one where two
// are as near (it blurs less). `premultiplied` tells which kind it is.
BitmapPtr NearestCopy(const ShrunkLevels& levels, int nw, int nh, bool& premultiplied) {
    BitmapPtr best;
    double bestDistance = HUGE_VAL;
    const auto consider = [&](const BitmapPtr& copy, bool pre) {
        if (!copy || copy->Width() < 1 || copy->Height() < 1) return;
        const double ratio = double(copy->Width()) / nw;
        // Coarser copies count a little farther: they lose detail a finer
        // one still has.
        const double distance = ratio >= 1 ? std::log(ratio) : 1.01 * -std::log(ratio);
        if (distance < bestDistance) best = copy, bestDistance = distance, premultiplied = pre;
    };
    if (levels.kept)
        for (const BitmapPtr& level : *levels.kept) {
            if (level && level->Width() == nw && level->Height() == nh) return nullptr;
            consider(level, true);
        }
    for (const BitmapPtr& copy : levels.straight) consider(copy, false);
    return best;
}

// A bicubic draw that shrinks the source reads a copy shrunk by area to the
// draw's size (the kernel alone would alias): the map moves onto the copy
// and ss reads it. A kept copy of the whole source at that size is read as
// it is; otherwise only the shown part is made (a view showing part of a
// large image does not shrink all of it at every frame), or the whole
// where the levels ask for copies to keep and most of it shows.
Prefilter ShrinkForBicubic(const RasterTarget& target, const Bitmap& srcIn, const Bitmap& src,
                           const ImageDrawOptions& opt, ParallelogramMap& m, SampleSource& ss, BitmapPtr& shrunk) {
    const double lu = std::hypot(m.ux, m.uy), lv = std::hypot(m.vx, m.vy);
    const int minX = ss.minX, minY = ss.minY;
    const int rw = ss.maxX - minX + 1, rh = ss.maxY - minY + 1;
    const double ku = lu / m.sw, kv = lv / m.sh;  // target pixels per source pixel
    if (!((ku < 1 && rw > 1) || (kv < 1 && rh > 1))) return Prefilter::Ready;
    const int nw = std::max(1, int(std::lround(rw * std::min(ku, 1.0))));
    const int nh = std::max(1, int(std::lround(rh * std::min(kv, 1.0))));
    if (!(nw < rw || nh < rh)) return Prefilter::Ready;
    ShrunkLevels* levels = &src == &srcIn ? opt.levels : nullptr;
    const bool whole = minX == 0 && minY == 0 && rw == src.Width() && rh == src.Height();
    // A stand-in drawn from what is kept: where no copy has this size, the
    // nearest one is read in its place (the map moves onto it).
    bool nearPremultiplied = true;
    const BitmapPtr near =
        levels && whole && levels->keptOnly && levels->nearest ? NearestCopy(*levels, nw, nh, nearPremultiplied) : nullptr;
    const int cw = near ? near->Width() : nw, ch = near ? near->Height() : nh;
    const double fx = double(cw) / rw, fy = double(ch) / rh;
    m.sx0 = (m.sx0 - minX) * fx, m.sy0 = (m.sy0 - minY) * fy, m.sw *= fx, m.sh *= fy;
    int wx0, wy0, wx1, wy1;
    if (!ShownWindow(target, m, cw, ch, wx0, wy0, wx1, wy1)) return Prefilter::NothingToDraw;
    if (levels && whole) levels->askedWidth = nw, levels->askedHeight = nh;
    if (near) {
        shrunk = near;
        ss = {near->Data(), near->Stride(), wx0, wy0, wx1 - 1, wy1 - 1, nearPremultiplied};
        return Prefilter::Ready;
    }
    // A copy of the whole source at this size made ahead is
    // read as it is; the window's texels are the same bytes.
    if (levels && whole && levels->kept)
        for (const BitmapPtr& level : *levels->kept)
            if (level && level->Width() == nw && level->Height() == nh) shrunk = level;
    if (!shrunk && opt.levels && opt.levels->keptOnly) {
        opt.levels->missed = true;
        return Prefilter::NothingToDraw;
    }
    if (!shrunk && levels && whole && levels->make && 2 * int64_t(wx1 - wx0) * (wy1 - wy0) >= int64_t(nw) * nh) {
        shrunk = ShrinkPremultipliedArea(src, 0, 0, rw, rh, nw, nh);
        levels->made = shrunk;
    }
    if (!shrunk) shrunk = ShrinkPremultipliedArea(src, minX, minY, rw, rh, nw, nh, wx0, wy0, wx1 - wx0, wy1 - wy0);
    if (!shrunk) return Prefilter::Failed;
    ss = {shrunk->Data(), shrunk->Stride(), wx0, wy0, wx1 - 1, wy1 - 1, true};
    return Prefilter::Ready;
}

// Whole-pixel source rectangles land on whole target pixels: every target
// pixel is fully covered or not at all, so the rows go straight to the
// blending loop with the same arithmetic as the general path. Deferred rows
// hold `keep` (the bitmap src is, when the draw made or picked it);
// `premultipliedSource` tells a reduced copy's texels.
void DrawWholePixelRows(const RasterTarget& target, const Bitmap* src, const RectF& srcRect, const Affine& inv,
                        float opacity, Compositing comp, bool pre, const BitmapPtr& keep,
                        std::vector<RowOp>* defer, bool premultipliedSource = false) {
    const double tx = inv.tx, ty = inv.ty;
    const double dx0 = std::max(0.0, std::max(double(srcRect.x), 0.0) - tx);
    const double dy0 = std::max(0.0, std::max(double(srcRect.y), 0.0) - ty);
    const double dx1 = std::min(double(target.width), std::min(double(srcRect.x) + srcRect.width,
                                                                double(src->Width())) - tx);
    const double dy1 = std::min(double(target.height), std::min(double(srcRect.y) + srcRect.height,
                                                                 double(src->Height())) - ty);
    if (dx0 >= dx1 || dy0 >= dy1) return;
    const int x0 = int(dx0), x1 = int(dx1), y0 = int(dy0), y1 = int(dy1);
    const int sx = int(x0 + tx), sy = int(y0 + ty);
    const int n = x1 - x0;
    const AlignedRowFn rowFn = premultipliedSource ? PickPremultipliedRow(comp, pre) : PickAlignedRow(comp, pre);
    if (defer) {
        defer->push_back({y0, y1, 0, int64_t(n) * (y1 - y0),
                          [=, keep = keep](int y, RowScratch& s) {
                              const int a = std::max(x0, s.clipX0), b = std::min(x1, s.clipX1);
                              if (a < b)
                                  rowFn(PixelAt(target, a, y), src->Row(sy + (y - y0)) + int64_t(sx + (a - x0)) * 4,
                                        b - a, opacity, comp, pre);
                          }});
        return;
    }
    ParallelFor(y0, y1, Split::Static(int64_t(n) * (y1 - y0) > 32768), [&](int y) {
        rowFn(PixelAt(target, x0, y), src->Row(sy + (y - y0)) + int64_t(sx) * 4, n, opacity, comp, pre);
    });
}

// The filtered rows of the fast kernels: axis-aligned bilinear and bicubic
// draws on AVX2, the rest through the row kernel picked for the job.
void EmitFilteredRows(const FilterJob& job, const std::shared_ptr<const CoverageRaster>& crp,
                      const BitmapPtr& recoloured, const BitmapPtr& shrunk, std::vector<RowOp>* defer) {
    const CoverageRaster& cr = *crp;
    const SampleSource& ss = job.src;
    const Affine& inv = job.inv;
    const Interpolation rowInterp = job.interp;
    if (rowInterp == Interpolation::Bilinear && inv.b == 0 && inv.c == 0 && !ss.premultiplied &&
        ActiveCpuLevel() >= CpuLevel::Avx2 && !cr.Empty()) {
        auto cols = std::make_shared<const AxisColumns>(PlanAxisColumns(job, cr.X0(), cr.X1()));
        EmitCoverageRows(defer, crp, [job, cols, recoloured, shrunk](int y, int x0, const float* cov, int x1) {
            BilinearAxisRowAvx2(job, *cols, y, x0, cov, x1);
        });
        return;
    }
    if (rowInterp == Interpolation::Bicubic && inv.b == 0 && inv.c == 0 && !ss.premultiplied &&
        ActiveCpuLevel() >= CpuLevel::Avx2 && !cr.Empty()) {
        const bool table = job.target.premultiplied;
        auto cols = std::make_shared<const AxisColumns>(table ? PlanCubicAxisColumns<true>(job, cr.X0(), cr.X1())
                                                              : PlanCubicAxisColumns<false>(job, cr.X0(), cr.X1()));
        EmitCoverageRows(defer, crp,
                         [job, cols, table, recoloured, shrunk](int y, int x0, const float* cov, int x1) {
                             if (table) BicubicAxisRowAvx2<true>(job, *cols, y, x0, cov, x1);
                             else BicubicAxisRowAvx2<false>(job, *cols, y, x0, cov, x1);
                         });
        return;
    }
    const FilteredRowFn rowFn = PickFilteredRow(job);
    EmitCoverageRows(defer, crp, [job, rowFn, recoloured, shrunk](int y, int x0, const float* cov, int x1) {
        rowFn(job, y, x0, cov, x1);
    });
}

}  // namespace

bool DrawParallelogram(const RasterTarget& target, const Bitmap& srcIn, RectF srcRect, PointF ul, PointF ur,
                       PointF ll, const ImageDrawOptions& opt, bool reference, std::vector<RowOp>* defer) {
    if (target.Empty() || srcIn.Width() <= 0 || srcIn.Height() <= 0) return false;
    if (!(srcRect.width > 0) || !(srcRect.height > 0)) return false;
    if (opt.world) ul = opt.world->Map(ul), ur = opt.world->Map(ur), ll = opt.world->Map(ll);

    float opacity = Clamp01(std::isnan(opt.opacity) ? 0.0f : opt.opacity);
    const Bitmap* src = &srcIn;
    BitmapPtr recoloured;
    if (opt.colorMatrix) {
        float k;
        if (opt.colorMatrix->IsAlphaScaleOnly(&k)) {
            opacity *= Clamp01(k);
        } else {
            recoloured = ApplyColorMatrix(srcIn, *opt.colorMatrix);
            if (!recoloured) return false;
            src = recoloured.get();
        }
    }

    SampleSource ss;
    if (!SourceTexels(*src, srcRect, ss)) return false;
    ParallelogramMap m{ul, double(ur.x) - ul.x, double(ur.y) - ul.y, double(ll.x) - ul.x, double(ll.y) - ul.y,
                       srcRect.x, srcRect.y, srcRect.width, srcRect.height};
    BitmapPtr shrunk;
    if (opt.interpolation == Interpolation::Bicubic) {
        const Prefilter p = ShrinkForBicubic(target, srcIn, *src, opt, m, ss, shrunk);
        if (p == Prefilter::Failed) return false;
        if (p == Prefilter::NothingToDraw) return true;
    }
    if (!shrunk && opt.levels && opt.levels->keptOnly) {
        opt.levels->missed = true;
        return true;
    }

    // Target point -> source point.
    Affine inv;
    if (!m.Forward().Invert(inv)) return false;

    const PointF lr{float(ur.x + m.vx), float(ur.y + m.vy)};
    std::vector<std::vector<PointF>> shape{{ul, ur, lr, ll}};
    const auto crp =
        std::make_shared<const CoverageRaster>(shape, nullptr, target.width, target.height, FillRule::Winding, opt.antiAlias);
    const Interpolation interp = opt.interpolation;
    const Compositing comp = opt.compositing;
    const bool pre = target.premultiplied;

    // An unscaled, unrotated draw whose pixel centres land on texel centres
    // needs no filtering: every filter returns the texel there.
    const bool aligned = inv.a == 1 && inv.d == 1 && inv.b == 0 && inv.c == 0 &&
                         inv.tx == std::floor(inv.tx) && inv.ty == std::floor(inv.ty);
    const Interpolation rowInterp = aligned ? Interpolation::Nearest : interp;

    // (Not from a reduced copy: the rows read the source itself.)
    if (!reference && aligned && !shrunk && !ss.premultiplied && srcRect.x == std::floor(srcRect.x) && srcRect.y == std::floor(srcRect.y) &&
        srcRect.width == std::floor(srcRect.width) && srcRect.height == std::floor(srcRect.height)) {
        DrawWholePixelRows(target, src, srcRect, inv, opacity, comp, pre, recoloured, defer);
        return true;
    }
    // A reduced copy of exactly the drawn size at whole pixels (a kept level,
    // the shown part shrunk here, or a stand-in's copy such as a preview's):
    // every pixel reads one texel, so its rows are drawn whole, the same
    // bytes as sampling it pixel by pixel.
    if (!reference && aligned && shrunk && !recoloured && m.sx0 == std::floor(m.sx0) && m.sy0 == std::floor(m.sy0) &&
        m.sw == std::floor(m.sw) && m.sh == std::floor(m.sh)) {
        DrawWholePixelRows(target, shrunk.get(), RectF{float(m.sx0), float(m.sy0), float(m.sw), float(m.sh)}, inv,
                           opacity, comp, pre, shrunk, defer, ss.premultiplied);
        return true;
    }
    if (!reference && rowInterp != Interpolation::Nearest) {
        EmitFilteredRows(FilterJob{target, ss, inv, rowInterp, comp, opacity}, crp, recoloured, shrunk, defer);
        return true;
    }
    EmitCoverageRows(defer, crp, [=, keep = std::make_pair(recoloured, shrunk)](int y, int x0, const float* cov, int x1) {
        const double py = y + 0.5;
        uint8_t* d = PixelAt(target, x0, y);
        for (int x = x0; x < x1; ++x, d += 4) {
            const float c = cov[x - x0];
            if (c <= 0) continue;
            const double px = x + 0.5;
            const double sx = inv.a * px + inv.c * py + inv.tx;
            const double sy = inv.b * px + inv.d * py + inv.ty;
            float s[4];
            Sample(ss, rowInterp, sx, sy, s);
            for (int k = 0; k < 4; ++k) s[k] *= opacity;
            CompositePixel(d, s, c, comp, pre);
        }
    });
    return true;
}

}  // namespace raster_detail

using namespace raster_detail;

namespace {

// One source pixel's share of a destination pixel along one axis.
struct AreaTap {
    int src;
    float weight;
};

// The area-average taps of every destination index, as cv::resize's INTER_AREA
// forms them: destination d covers source [d s, (d + 1) s), s = ssize / dsize.
void AreaTaps(int ssize, int dsize, std::vector<int>& first, std::vector<AreaTap>& taps) {
    const double scale = double(ssize) / dsize;
    first.assign(size_t(dsize) + 1, 0);
    taps.clear();
    for (int d = 0; d < dsize; ++d) {
        first[size_t(d)] = int(taps.size());
        const double f1 = d * scale, f2 = f1 + scale;
        const double cell = std::min(scale, ssize - f1);
        int s2 = std::min(int(std::floor(f2)), ssize - 1);
        const int s1 = std::min(int(std::ceil(f1)), s2);
        if (s1 - f1 > 1e-3) taps.push_back({s1 - 1, float((s1 - f1) / cell)});
        for (int x = s1; x < s2; ++x) taps.push_back({x, float(1.0 / cell)});
        if (f2 - s2 > 1e-3) taps.push_back({s2, float(std::min(std::min(f2 - s2, 1.0), cell) / cell)});
    }
    first[size_t(dsize)] = int(taps.size());
}

}  // namespace

// Each destination row is made from the source rows it covers, premultiplied
// one row at a time into a per-thread buffer: the memory used is a few rows,
// whatever the source's size.
BitmapPtr ShrinkPremultipliedArea(const Bitmap& src, int rx, int ry, int rw, int rh, int nw, int nh) {
    return ShrinkPremultipliedArea(src, rx, ry, rw, rh, nw, nh, 0, 0, nw, nh);
}

namespace {

// One source row's pixels [x0, x1) premultiplied, each channel
// (c * a + 127) / 255 and the alpha kept: the scalar rule, the reference
// of the AVX2 row that makes the same values as floats.
void PremultiplyRow(const uint8_t* s, uint8_t* p, int x0, int x1) {
    for (int x = x0; x < x1; ++x, s += 4, p += 4) {
        const unsigned a = s[3];
        p[0] = uint8_t((s[0] * a + 127) / 255);
        p[1] = uint8_t((s[1] * a + 127) / 255);
        p[2] = uint8_t((s[2] * a + 127) / 255);
        p[3] = uint8_t(a);
    }
}

// Floats on the byte scale to bytes, RoundHalfEvenToByte each: the
// reference of the vector row below.
void RoundRow(const float* v, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = RoundHalfEvenToByte(v[i]);
}

// The same bytes eight a step: clamped to [0, 255] first (NaN to 0, as
// max gives its second operand then), so the conversion in the default
// rounding mode (to nearest, halves to even) is nearbyint of a value
// inside the byte's range, and the packs saturate nothing.
RASTER_AVX2 void RoundRowAvx2(const float* v, uint8_t* d, size_t n) {
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 c = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(v + i), zero), top);
        const __m256i w = _mm256_cvtps_epi32(c);
        const __m128i h = _mm_packus_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(h, h));
    }
    RoundRow(v + i, d + i, n - i);
}

// The AVX2 form of the shrink's rows. A source row is premultiplied straight
// into floats once, where the scalar rows convert a byte at every tap that
// reads it, and a destination pixel's four channels are one vector. Each
// channel is still summed tap by tap in the scalar order, and with no FMA in
// the target (and the region exact) every product is rounded before it is
// added, as in the scalar rows: the sums, and so the bytes, are theirs.
EXACT_FLOAT_BEGIN
#define SHRINK_AVX2 __attribute__((target("avx2")))

// PremultiplyRow's values of n pixels as floats (whole numbers, exact), four
// pixels a step: for t = c * a + 127 (at most 65152), (t + 1 + (t >> 8)) >> 8
// is t / 255 for every byte pair, in 16-bit lanes.
SHRINK_AVX2 void PremultiplyRowToFloatsAvx2(const uint8_t* s, float* f, int n) {
    const __m256i bias = _mm256_set1_epi16(127), one = _mm256_set1_epi16(1);
    int x = 0;
    for (; x + 4 <= n; x += 4, s += 16, f += 16) {
        const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        // Each pixel's alpha in its four lanes.
        const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(c, 0xFF), 0xFF);
        const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(c, a), bias);
        const __m256i q = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, one), _mm256_srli_epi16(t, 8)), 8);
        // The alpha lanes keep the alpha.
        const __m256i r = _mm256_blend_epi16(q, c, 0x88);
        _mm256_storeu_ps(f, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(r))));
        _mm256_storeu_ps(f + 8, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(r, 1))));
    }
    for (; x < n; ++x, s += 4, f += 4) {
        uint8_t p[4];
        PremultiplyRow(s, p, x, x + 1);
        for (int ch = 0; ch < 4; ++ch) f[ch] = p[ch];
    }
}

// The window's columns for the AVX2 rows, taken two at a time. AreaTaps
// gives each destination a run of consecutive source pixels: window column
// i sums `taps` pixels of the float row from float start[i] on, the j-th
// weighted by the four floats at weight[((i / 2) * taps + j) * 8 + (i % 2) * 4]
// (one weight in each channel's lane, a pair's side by side). The shorter
// runs are padded with zero weights, whose products (+0, the row holding no
// negative value) leave a sum as it was, so every column runs the same count
// of taps, a loop whose end the processor foresees.
struct ShrinkColumns {
    int taps = 0;
    std::vector<int> start;
    std::vector<float> weight;
};

ShrinkColumns PlanShrinkColumns(const std::vector<int>& first, const std::vector<AreaTap>& taps, int ox, int ow,
                                int c0) {
    ShrinkColumns cols;
    for (int dx = ox; dx < ox + ow; ++dx)
        cols.taps = std::max(cols.taps, first[size_t(dx) + 1] - first[size_t(dx)]);
    const size_t n = size_t(cols.taps);
    cols.start.resize(size_t(ow));
    cols.weight.assign((size_t(ow) + 1) / 2 * n * 8, 0.0f);
    for (int i = 0; i < ow; ++i) {
        const int k0 = first[size_t(ox + i)], k1 = first[size_t(ox + i) + 1];
        cols.start[size_t(i)] = (taps[size_t(k0)].src - c0) * 4;
        float* w = cols.weight.data() + size_t(i / 2) * n * 8 + size_t(i % 2) * 4;
        for (int k = k0; k < k1; ++k, w += 8) std::fill(w, w + 4, taps[size_t(k)].weight);
    }
    return cols;
}

// One source row's share of the window's row: each column's taps summed
// along `row` (the premultiplied floats, `cols.taps` zero pixels past its
// last column read), then that times beta added to the column's `sum`; two
// columns a step, the last one alone when their count is odd.
SHRINK_AVX2 void AddShrinkRowAvx2(const float* row, const ShrinkColumns& cols, float beta, float* sum) {
    const int n = int(cols.start.size()), taps = cols.taps;
    const int* start = cols.start.data();
    const float* w = cols.weight.data();
    const __m256 b = _mm256_set1_ps(beta);
    int i = 0;
    for (; i + 2 <= n; i += 2, w += 8 * taps, sum += 8) {
        const float *p = row + start[i], *q = row + start[i + 1];
        __m256 c = _mm256_setzero_ps();
        for (int j = 0; j < taps; ++j)
            c = _mm256_add_ps(c, _mm256_mul_ps(_mm256_loadu2_m128(q + 4 * j, p + 4 * j), _mm256_loadu_ps(w + 8 * j)));
        _mm256_storeu_ps(sum, _mm256_add_ps(_mm256_loadu_ps(sum), _mm256_mul_ps(c, b)));
    }
    if (i < n) {
        const float* p = row + start[i];
        __m128 c = _mm_setzero_ps();
        for (int j = 0; j < taps; ++j) c = _mm_add_ps(c, _mm_mul_ps(_mm_loadu_ps(p + 4 * j), _mm_loadu_ps(w + 8 * j)));
        _mm_storeu_ps(sum, _mm_add_ps(_mm_loadu_ps(sum), _mm_mul_ps(c, _mm256_castps256_ps128(b))));
    }
}

#undef SHRINK_AVX2
EXACT_FLOAT_END

// The window (ox, oy, ow, oh) of the nw x nh shrink of an rw x rh region,
// written at `out` (window rows, outStride bytes apart). Region pixel (x, y)
// is read at source + (y - known.top) * stride + (x - known.left) * 4, so the
// buffer needs to hold only the part of the region the window reads (false
// when `known` does not hold it, or memory is short). Each window pixel is
// the same bytes whatever the window and whatever else the buffer holds.
bool ShrinkWindowInto(const uint8_t* source, int64_t stride, const RectI& known, int rw, int rh, int nw, int nh,
                      int ox, int oy, int ow, int oh, uint8_t* out, int64_t outStride) {
    std::vector<int> xFirst, yFirst;
    std::vector<AreaTap> xTaps, yTaps;
    try {
        AreaTaps(rw, nw, xFirst, xTaps);
        AreaTaps(rh, nh, yFirst, yTaps);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The source columns and rows the window's taps read.
    const int c0 = xTaps[size_t(xFirst[size_t(ox)])].src;
    const int c1 = xTaps[size_t(xFirst[size_t(ox + ow)] - 1)].src + 1;
    const int r0 = yTaps[size_t(yFirst[size_t(oy)])].src;
    const int r1 = yTaps[size_t(yFirst[size_t(oy + oh)] - 1)].src + 1;
    if (c0 < known.left || c1 > known.right || r0 < known.top || r1 > known.bottom) return false;
    const int64_t readRows = int64_t(yFirst[size_t(oy + oh)] - yFirst[size_t(oy)]);
    const bool avx2 = ActiveCpuLevel() >= CpuLevel::Avx2;
    ShrinkColumns cols;
    try {
        if (avx2) cols = PlanShrinkColumns(xFirst, xTaps, ox, ow, c0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto round = avx2 ? RoundRowAvx2 : RoundRow;
    std::atomic<bool> failed{false};
    ParallelRegion(int64_t(c1 - c0) * readRows > 65536, [&](const WorkTeam& team) {
        // The scalar rows premultiply a source row into bytes and sum each
        // destination pixel's taps into `across`; the AVX2 rows premultiply
        // it into floats, zero pixels past it for the padded taps to read.
        std::unique_ptr<uint8_t[]> pre;
        std::unique_ptr<float[]> across, floats, sum;
        try {
            sum.reset(new float[size_t(nw) * 4]);
            if (avx2) {
                const size_t n = size_t(c1 - c0 + cols.taps) * 4;
                floats.reset(new float[n]);
                std::fill(floats.get() + size_t(c1 - c0) * 4, floats.get() + n, 0.0f);
            } else {
                pre.reset(new uint8_t[size_t(rw) * 4]);
                across.reset(new float[size_t(nw) * 4]);
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        team.For(oy, oy + oh, Split::Dynamic(8), [&, c1](int dy) {
            if (failed) return;
            std::fill(sum.get() + size_t(ox) * 4, sum.get() + size_t(ox + ow) * 4, 0.0f);
            for (int k = yFirst[size_t(dy)]; k < yFirst[size_t(dy) + 1]; ++k) {
                const uint8_t* s =
                    source + int64_t(yTaps[size_t(k)].src - known.top) * stride + int64_t(c0 - known.left) * 4;
                const float beta = yTaps[size_t(k)].weight;
                if (avx2) {
                    PremultiplyRowToFloatsAvx2(s, floats.get(), c1 - c0);
                    AddShrinkRowAvx2(floats.get(), cols, beta, sum.get() + size_t(ox) * 4);
                    continue;
                }
                PremultiplyRow(s, pre.get() + size_t(c0) * 4, c0, c1);
                for (int dx = ox; dx < ox + ow; ++dx) {
                    float c[4] = {0, 0, 0, 0};
                    for (int t = xFirst[size_t(dx)]; t < xFirst[size_t(dx) + 1]; ++t) {
                        const uint8_t* q = pre.get() + size_t(xTaps[size_t(t)].src) * 4;
                        const float w = xTaps[size_t(t)].weight;
                        for (int ch = 0; ch < 4; ++ch) c[ch] += q[ch] * w;
                    }
                    for (int ch = 0; ch < 4; ++ch) across[size_t(dx) * 4 + ch] = c[ch];
                }
                for (size_t i = size_t(ox) * 4; i < size_t(ox + ow) * 4; ++i) sum[i] += across[i] * beta;
            }
            round(sum.get() + size_t(ox) * 4, out + int64_t(dy - oy) * outStride, size_t(ow) * 4);
        });
    });
    return !failed;
}

bool ValidShrink(int rw, int rh, int nw, int nh, int ox, int oy, int ow, int oh) {
    return rw > 0 && rh > 0 && nw > 0 && nh > 0 && nw <= rw && nh <= rh && ow > 0 && oh > 0 && ox >= 0 && oy >= 0 &&
           ox <= nw - ow && oy <= nh - oh;
}

}  // namespace

BitmapPtr ShrinkPremultipliedArea(const Bitmap& src, int rx, int ry, int rw, int rh, int nw, int nh, int ox, int oy,
                                  int ow, int oh) {
    if (rw <= 0 || rh <= 0 || nw <= 0 || nh <= 0 || nw > rw || nh > rh || rx < 0 || ry < 0 ||
        rx > src.Width() - rw || ry > src.Height() - rh)
        return nullptr;
    if (!ValidShrink(rw, rh, nw, nh, ox, oy, ow, oh)) return nullptr;
    // A window of less than half the copy is all that is written: in small
    // pages, a strip down the side of a camera-size copy costs only its rows,
    // where large ones would each be cleared whole wherever a row crosses
    // them. A copy written whole or mostly keeps the large pages.
    const bool part = 2 * int64_t(ow) * oh < int64_t(nw) * nh;
    BitmapPtr out = part ? Bitmap::CreateForPart(nw, nh) : Bitmap::Create(nw, nh);
    if (!out) return nullptr;
    if (!ShrinkWindowInto(src.Row(ry) + int64_t(rx) * 4, src.Stride(), RectI{0, 0, rw, rh}, rw, rh, nw, nh, ox, oy,
                          ow, oh, out->Row(oy) + int64_t(ox) * 4, out->Stride()))
        return nullptr;
    return out;
}

bool ShrinkPremultipliedAreaPart(const uint8_t* source, int64_t stride, const RectI& known, int rw, int rh, int nw,
                                 int nh, const RectI& window, uint8_t* out, int64_t outStride) {
    if (!source || !out || !ValidShrink(rw, rh, nw, nh, window.left, window.top, window.Width(), window.Height()))
        return false;
    return ShrinkWindowInto(source, stride, known, rw, rh, nw, nh, window.left, window.top, window.Width(),
                            window.Height(), out, outStride);
}

RectI ShrunkPixelsReading(const RectI& changed, int rw, int rh, int nw, int nh) {
    const RectI r{std::max(changed.left, 0), std::max(changed.top, 0), std::min(changed.right, rw),
                  std::min(changed.bottom, rh)};
    if (r.IsEmpty() || nw <= 0 || nh <= 0 || nw > rw || nh > rh) return {};
    // Destination d covers [d s, (d + 1) s) and reads at most the source
    // pixels that interval touches: a pixel more on each side holds every
    // destination pixel a tap of the rectangle reaches.
    const double sx = double(rw) / nw, sy = double(rh) / nh;
    return {std::max(0, int(std::floor(r.left / sx)) - 1), std::max(0, int(std::floor(r.top / sy)) - 1),
            std::min(nw, int(std::ceil(r.right / sx)) + 1), std::min(nh, int(std::ceil(r.bottom / sy)) + 1)};
}

RectI ShrinkReads(const RectI& window, int rw, int rh, int nw, int nh) {
    if (window.IsEmpty() || nw <= 0 || nh <= 0) return {};
    // As ShrunkPixelsReading: the interval the window covers, a pixel more
    // on each side.
    const double sx = double(rw) / nw, sy = double(rh) / nh;
    return {std::max(0, int(std::floor(window.left * sx)) - 1), std::max(0, int(std::floor(window.top * sy)) - 1),
            std::min(rw, int(std::ceil(window.right * sx)) + 1), std::min(rh, int(std::ceil(window.bottom * sy)) + 1)};
}

BitmapPtr ShrinkPremultipliedAreaReference(const Bitmap& src, int rx, int ry, int rw, int rh, int nw, int nh) {
    if (rw <= 0 || rh <= 0 || nw <= 0 || nh <= 0 || nw > rw || nh > rh || rx < 0 || ry < 0 ||
        rx > src.Width() - rw || ry > src.Height() - rh)
        return nullptr;
    cv::Mat pre(rh, rw, CV_8UC4);
    for (int y = 0; y < rh; ++y) {
        const uint8_t* s = src.Row(ry + y) + int64_t(rx) * 4;
        uint8_t* d = pre.ptr<uint8_t>(y);
        for (int x = 0; x < rw; ++x, s += 4, d += 4) {
            const unsigned a = s[3];
            d[0] = uint8_t((s[0] * a + 127) / 255);
            d[1] = uint8_t((s[1] * a + 127) / 255);
            d[2] = uint8_t((s[2] * a + 127) / 255);
            d[3] = uint8_t(a);
        }
    }
    BitmapPtr out = Bitmap::Create(nw, nh);
    if (!out) return nullptr;
    cv::Mat dst(nh, nw, CV_8UC4, out->Data(), size_t(out->Stride()));
    cv::resize(pre, dst, cv::Size(nw, nh), 0, 0, cv::INTER_AREA);
    return out;
}

// ---------------------------------------------------------------- public

Affine Affine::RotationAbout(double degrees, double cx, double cy) {
    const double t = degrees * kPi / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    // Rotate about the origin, then move the centre back where it was.
    return {c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy};
}

Affine Affine::After(const Affine& f) const {
    return {a * f.a + c * f.b,          b * f.a + d * f.b,          a * f.c + c * f.d,
            b * f.c + d * f.d,          a * f.tx + c * f.ty + tx,   b * f.tx + d * f.ty + ty};
}

PointF Affine::Map(PointF p) const {
    return {float(a * p.x + c * p.y + tx), float(b * p.x + d * p.y + ty)};
}

bool Affine::Invert(Affine& out) const {
    const double det = a * d - b * c;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    const double id = 1.0 / det;
    out.a = d * id;
    out.b = -b * id;
    out.c = -c * id;
    out.d = a * id;
    out.tx = -(out.a * tx + out.c * ty);
    out.ty = -(out.b * tx + out.d * ty);
    return true;
}

ColorMatrix ColorMatrix::AlphaScale(float k) {
    ColorMatrix cm;
    cm.m[3][3] = k;
    return cm;
}

bool ColorMatrix::IsAlphaScaleOnly(float* alphaScale) const {
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            if (r == 3 && c == 3) continue;
            if (c == 4) continue;  // the last column is unused
            if (m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
        }
    if (alphaScale) *alphaScale = m[3][3];
    return true;
}

RasterTarget RasterTarget::Of(CompositeSurface& s) { return {s.pixels, s.width, s.height, int64_t(s.width) * 4, true}; }

RasterTarget RasterTarget::Of(Bitmap& b) { return {b.Data(), b.Width(), b.Height(), b.Stride(), false}; }

bool DrawBitmapRect(const RasterTarget& target, const Bitmap& src, const RectF& dest, const ImageDrawOptions& options) {
    const RectF whole{0, 0, float(src.Width()), float(src.Height())};
    return DrawParallelogram(target, src, whole, {dest.x, dest.y}, {dest.x + dest.width, dest.y},
                             {dest.x, dest.y + dest.height}, options, false);
}

void DrawPixelRow(uint8_t* target, const uint8_t* source, int n, Compositing compositing, bool targetPremultiplied) {
    if (n < 1) return;
    raster_detail::PickAlignedRow(compositing, targetPremultiplied)(target, source, n, 1.0f, compositing,
                                                                    targetPremultiplied);
}

bool DrawBitmapToPoints(const RasterTarget& target, const Bitmap& src, const RectF& srcRect, PointF upperLeft,
                        PointF upperRight, PointF lowerLeft, const ImageDrawOptions& options) {
    return DrawParallelogram(target, src, srcRect, upperLeft, upperRight, lowerLeft, options, false);
}

bool DrawBitmapToPointsReference(const RasterTarget& target, const Bitmap& src, const RectF& srcRect,
                                 PointF upperLeft, PointF upperRight, PointF lowerLeft,
                                 const ImageDrawOptions& options) {
    return DrawParallelogram(target, src, srcRect, upperLeft, upperRight, lowerLeft, options, true);
}
