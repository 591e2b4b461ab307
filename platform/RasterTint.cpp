// Tint masks (an 8-bit mask drawn as a colour, filtered bilinearly) and the
// batch that shares out the rows of many draws: the per-pixel reference
// beside the scalar, AVX2 and AVX-512 rows.
#include "platform/Bitmap.h"
#include "platform/CpuLevel.h"
#include "platform/ExactFloat.h"
#include "platform/RasterRows.h"
#include "platform/WorkParallel.h"
#include "platform/WorkShare.h"

#include <atomic>
#include <cfloat>
#include <climits>
#include <new>
#include <thread>

using namespace raster_detail;

namespace {

// ---------------------------------------------------------------- tint masks

// The target pixels a tint mask draw touches and how each column and row
// maps onto the mask.
struct TintMaskJob {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // target pixels, half-open
    float s[4] = {0, 0, 0, 0};             // premultiplied tint, B G R A in [0, 1]
    double ox = 0, oy = 0, scale = 1;
    double right = 0, bottom = 0;          // the rectangle's far edges
    // A share at or below this leaves every byte of a premultiplied pixel
    // as it was (see TintShareThatChangesNothing), so vector rows pass by
    // groups of pixels whose shares all lie under it.
    float idle = 0;
};

// The largest share of tint (premultiplied, alpha a) that changes no byte of
// a premultiplied pixel: a channel moves by 255 c (s - d a) before the
// rounding, with s <= a and d <= 1, so under half a level at c a 255 <= 0.45
// (the margin dwarfs the few float roundings on the way).
inline float TintShareThatChangesNothing(float a) { return a > 0 ? 0.45f / (255.0f * a) : FLT_MAX; }

bool PlanTintMask(const RasterTarget& target, const TintMask& mask, float x, float y, float scale, uint32_t argb,
                  const RectF* clip, TintMaskJob& j) {
    if (target.Empty() || !mask.bytes || mask.width <= 0 || mask.height <= 0) return false;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(scale) || !(scale > 0)) return false;
    const float a = ((argb >> 24) & 0xFF) * kInv255;
    j.s[0] = (argb & 0xFF) * kInv255 * a;
    j.s[1] = ((argb >> 8) & 0xFF) * kInv255 * a;
    j.s[2] = ((argb >> 16) & 0xFF) * kInv255 * a;
    j.s[3] = a;
    j.idle = TintShareThatChangesNothing(a);
    j.ox = x, j.oy = y, j.scale = scale;
    j.right = x + double(mask.width) * scale;
    j.bottom = y + double(mask.height) * scale;
    double l = std::max(double(x), 0.0), t = std::max(double(y), 0.0);
    double r = std::min(j.right, double(target.width)), b = std::min(j.bottom, double(target.height));
    if (clip) {
        if (!std::isfinite(clip->x) || !std::isfinite(clip->y) || !std::isfinite(clip->width) ||
            !std::isfinite(clip->height))
            return false;
        // Pixels whose centres lie in the clip.
        l = std::max(l, std::ceil(double(clip->x) - 0.5));
        t = std::max(t, std::ceil(double(clip->y) - 0.5));
        r = std::min(r, std::ceil(double(clip->x) + clip->width - 0.5));
        b = std::min(b, std::ceil(double(clip->y) + clip->height - 0.5));
    }
    j.x0 = int(std::floor(l)), j.y0 = int(std::floor(t));
    j.x1 = int(std::ceil(r)), j.y1 = int(std::ceil(b));
    return j.x1 > j.x0 && j.y1 > j.y0;
}

// The share of target pixel [p, p + 1) inside [lo, hi).
inline float SpanCoverage(int p, double lo, double hi) {
    return float(std::clamp(std::min(double(p) + 1, hi) - std::max(double(p), lo), 0.0, 1.0));
}

// One mask tap pair along an axis: the two texels (clamped) and the weight of
// the second, for target pixel p.
struct TintTap {
    int i0, i1;
    float t;
};

inline TintTap TapAt(int p, double origin, double scale, int n) {
    const double f = (p + 0.5 - origin) / scale - 0.5;
    const double fl = std::floor(std::clamp(f, -4.0, double(n) + 4));
    const int i = int(fl);
    return {std::clamp(i, 0, n - 1), std::clamp(i + 1, 0, n - 1), float(std::clamp(f, -4.0, double(n) + 4) - fl)};
}

// A tint mask draw made ready for its rows: the plan, and how every column
// maps onto the mask (the same on every row, so worked out once).
struct TintPass {
    TintMaskJob j;
    TintMask mask;
    std::vector<TintTap> cols;
    std::vector<float> colCov;
    // The columns' taps again, one array per field, for sixteen at a time
    // (colU is 1 - t, worked out as the eight-pixel rows do).
    std::vector<int32_t> colI0, colI1;
    std::vector<float> colT, colU;
    // For mask column m0 + c: the first pixel whose right tap reaches it
    // (firstAt[c]) and the first whose left tap is at or past it (endAt[c]).
    std::vector<int32_t> firstAt, endAt;
    int m0 = 0, m1 = 0;     // mask columns read
    // Pixels [shiftLo, shiftHi) read mask columns i0 = k + shiftBase and
    // i0 + 1 at one weight (a draw at scale 1 from a fractional place): the
    // sixteen-pixel rows load their taps instead of picking them.
    int shiftLo = 0, shiftHi = 0, shiftBase = 0;
    // Tells this preparation's rows apart from an earlier one's in the
    // rows' span memo (the pass and its mask buffer are kept between frames).
    uint64_t generation = 0;
    bool unitCols = false;  // pixel columns on mask columns: no horizontal filtering
    // Per mask row from r0 on, the columns [lo, hi) between its first and
    // last set byte within m0 .. m1 (lo == hi when the row is clear).
    // Left empty (rowSpans false) where each mask row is read by about one
    // pixel row: the rows then find their own, side by side.
    int r0 = 0;
    bool rowSpans = false;
    std::vector<int32_t> spanLo, spanHi;
    // A batch's draw as queued, made ready (ready set) when the batch runs.
    TintMaskDraw draw{};
    RectF clip{};
    bool hasClip = false;
    int ready = 0;  // kTintPending, kTintReady or kTintFailed
};
constexpr int kTintPending = 0, kTintReady = 1, kTintFailed = 2;

// Spins a moment while another thread finishes what this one waits for.
inline void CpuRelax() { _mm_pause(); }

// The taps and edge coverage of a draw's columns as TapAt and SpanCoverage
// give them, the same operations four columns at a time; returns how many
// columns it did (whole fours from the left).
RASTER_AVX2 int ColumnTapsAvx2(const TintMaskJob& j, int n, TintTap* cols, float* cov) {
    const int w = j.x1 - j.x0;
    const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    const __m256d origin = _mm256_set1_pd(j.ox), scale = _mm256_set1_pd(j.scale), right = _mm256_set1_pd(j.right);
    const __m256d lo = _mm256_set1_pd(-4.0), hi = _mm256_set1_pd(double(n) + 4);
    const __m128i last = _mm_set1_epi32(n - 1), none = _mm_setzero_si128(), step = _mm_set1_epi32(1);
    int k = 0;
    for (; k + 4 <= w; k += 4) {
        const __m256d p = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(j.x0 + k), _mm_setr_epi32(0, 1, 2, 3)));
        const __m256d f = _mm256_sub_pd(_mm256_div_pd(_mm256_sub_pd(_mm256_add_pd(p, half), origin), scale), half);
        const __m256d fc = _mm256_min_pd(_mm256_max_pd(f, lo), hi);
        const __m256d fl = _mm256_round_pd(fc, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m128i i = _mm256_cvttpd_epi32(fl);
        alignas(16) int32_t i0[4], i1[4];
        alignas(16) float t[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(i0), _mm_min_epi32(_mm_max_epi32(i, none), last));
        _mm_store_si128(reinterpret_cast<__m128i*>(i1), _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(i, step), none), last));
        _mm_store_ps(t, _mm256_cvtpd_ps(_mm256_sub_pd(fc, fl)));
        for (int q = 0; q < 4; ++q) cols[k + q] = {i0[q], i1[q], t[q]};
        const __m256d c = _mm256_sub_pd(_mm256_min_pd(_mm256_add_pd(p, one), right), _mm256_max_pd(p, origin));
        _mm_storeu_ps(cov + k, _mm256_cvtpd_ps(_mm256_min_pd(_mm256_max_pd(c, zero), one)));
    }
    return k;
}

// The first and one past the last non-zero byte of p[0..n), or (n, n).
RASTER_AVX2 void NonZeroSpanAvx2(const uint8_t* p, int n, int32_t& lo, int32_t& hi) {
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    lo = n;
    for (; i + 32 <= n; i += 32) {
        const uint32_t set = ~uint32_t(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), zero)));
        if (set) {
            lo = i + __builtin_ctz(set);
            break;
        }
    }
    if (lo == n) {
        for (; i < n; ++i)
            if (p[i]) {
                lo = i;
                break;
            }
    }
    if (lo == n) {
        hi = n;
        return;
    }
    int e = n;
    for (; e - 32 >= lo; e -= 32) {
        const uint32_t set = ~uint32_t(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + e - 32)), zero)));
        if (set) {
            hi = e - 32 + (32 - __builtin_clz(set));
            return;
        }
    }
    for (; e > lo; --e)
        if (p[e - 1]) break;
    hi = e;
}

// NonZeroSpanAvx2 sixty-four bytes a step.
__attribute__((target("avx512f,avx512bw"))) void NonZeroSpanAvx512(const uint8_t* p, int n, int32_t& lo,
                                                                     int32_t& hi) {
    int i = 0;
    lo = n;
    for (; i + 64 <= n; i += 64) {
        const uint64_t set = _mm512_test_epi8_mask(_mm512_loadu_si512(p + i), _mm512_set1_epi8(-1));
        if (set) {
            lo = i + __builtin_ctzll(set);
            break;
        }
    }
    if (lo == n) {
        for (; i < n; ++i)
            if (p[i]) {
                lo = i;
                break;
            }
    }
    if (lo == n) {
        hi = n;
        return;
    }
    int e = n;
    for (; e - 64 >= lo; e -= 64) {
        const uint64_t set = _mm512_test_epi8_mask(_mm512_loadu_si512(p + e - 64), _mm512_set1_epi8(-1));
        if (set) {
            hi = e - 64 + (64 - __builtin_clzll(set));
            return;
        }
    }
    for (; e > lo; --e)
        if (p[e - 1]) break;
    hi = e;
}

inline void NonZeroSpan(const uint8_t* p, int n, int32_t& lo, int32_t& hi) {
    if (ActiveCpuLevel() >= CpuLevel::Avx512) NonZeroSpanAvx512(p, n, lo, hi);
    else NonZeroSpanAvx2(p, n, lo, hi);
}

std::atomic<uint64_t> gTintGenerations{0};

// The spans of the last two mask rows this thread read, by row parity:
// pixel rows at about the mask's scale read rows i and i + 1, the next
// pixel row i + 1 and i + 2, so each row is scanned about once.
struct SpanMemo {
    uint64_t generation = 0;
    int row = -1;
    int32_t lo = 0, hi = 0;
};
thread_local SpanMemo tSpanMemo[2];

// The mask columns [lo, hi) that rows ty.i0 and ty.i1 hold set bytes in,
// within m0 .. m1; false when both are clear.
RASTER_AVX2 bool ReadSpan(const TintPass& p, const TintTap& ty, int& lo, int& hi) {
    lo = INT32_MAX, hi = INT32_MIN;
    // A second row with no weight changes no share: its set bytes add none.
    const int rows = ty.t == 0 || ty.i1 == ty.i0 ? 1 : 2;
    for (int k = 0; k < rows; ++k) {
        const int r = k ? ty.i1 : ty.i0;
        int32_t a, b;
        if (p.mask.rowLo) {
            a = std::max(p.mask.rowLo[r], int32_t(p.m0)), b = std::min(p.mask.rowHi[r], int32_t(p.m1));
        } else if (p.rowSpans) {
            a = p.spanLo[size_t(r - p.r0)], b = p.spanHi[size_t(r - p.r0)];
        } else {
            SpanMemo& memo = tSpanMemo[r & 1];
            if (memo.generation != p.generation || memo.row != r) {
                NonZeroSpan(p.mask.bytes + int64_t(r) * p.mask.stride + p.m0, p.m1 - p.m0, memo.lo, memo.hi);
                memo.generation = p.generation, memo.row = r;
            }
            a = memo.lo + p.m0, b = memo.hi + p.m0;
        }
        if (a < b) lo = std::min(lo, a), hi = std::max(hi, b);
    }
    return lo < hi;
}

// What row py of a prepared draw reads: its edge coverage cy, its mask rows
// ty and the columns [lo, hi) they hold set bytes in; false when the row
// changes nothing.
inline bool RowReach(const TintPass& p, int py, float& cy, TintTap& ty, int& lo, int& hi) {
    cy = SpanCoverage(py, p.j.oy, p.j.bottom);
    if (!(cy > 0)) return false;
    ty = TapAt(py, p.j.oy, p.j.scale, p.mask.height);
    return ReadSpan(p, ty, lo, hi);
}

bool PrepareTintPass(const RasterTarget& target, const TintMask& mask, float x, float y, float scale, uint32_t argb,
                     const RectF* clip, TintPass& p) {
    if (!PlanTintMask(target, mask, x, y, scale, argb, clip, p.j)) return false;
    const TintMaskJob& j = p.j;
    const int w = j.x1 - j.x0;
    p.mask = mask;
    p.cols.resize(static_cast<size_t>(w));
    p.colCov.resize(static_cast<size_t>(w));
    int done = 0;
    if (ActiveCpuLevel() >= CpuLevel::Avx2) done = ColumnTapsAvx2(j, mask.width, p.cols.data(), p.colCov.data());
    for (int px = j.x0 + done; px < j.x1; ++px) {
        p.cols[size_t(px - j.x0)] = TapAt(px, j.ox, j.scale, mask.width);
        p.colCov[size_t(px - j.x0)] = SpanCoverage(px, j.ox, j.right);
    }
    p.m0 = p.cols.front().i0, p.m1 = p.cols.back().i1 + 1;
    p.generation = gTintGenerations.fetch_add(1, std::memory_order_relaxed) + 1;
    p.unitCols = true;
    for (int k = 0; k < w && p.unitCols; ++k)
        p.unitCols = p.cols[size_t(k)].t == 0 && p.cols[size_t(k)].i0 == p.cols.front().i0 + k;
    if (!p.unitCols && target.premultiplied && ActiveCpuLevel() >= CpuLevel::Avx512) {
        p.colI0.resize(size_t(w)), p.colI1.resize(size_t(w)), p.colT.resize(size_t(w)), p.colU.resize(size_t(w));
        for (size_t k = 0; k < size_t(w); ++k) {
            const TintTap& t = p.cols[k];
            p.colI0[k] = t.i0, p.colI1[k] = t.i1, p.colT[k] = t.t, p.colU[k] = 1 - t.t;
        }
        // The taps only grow along the row, so both lists fill in one sweep.
        const size_t n = size_t(p.m1 - p.m0) + 1;
        p.firstAt.resize(n), p.endAt.resize(n);
        int32_t a = 0, b = 0;
        for (size_t c = 0; c < n; ++c) {
            const int col = p.m0 + int(c);
            while (a < w && p.cols[size_t(a)].i1 < col) ++a;
            while (b < w && p.cols[size_t(b)].i0 < col) ++b;
            p.firstAt[c] = a, p.endAt[c] = b;
        }
        // The stretch around the middle pixel whose taps are one step apart
        // at the middle's weight (all but the clamped ends at scale 1).
        const int mid = w / 2;
        const TintTap& tm = p.cols[size_t(mid)];
        auto shifted = [&](int k) {
            const TintTap& t = p.cols[size_t(k)];
            return t.i0 - k == tm.i0 - mid && t.i1 == t.i0 + 1 && t.t == tm.t;
        };
        p.shiftLo = p.shiftHi = 0;
        if (shifted(mid)) {
            int lo = mid, hi = mid + 1;
            while (lo > 0 && shifted(lo - 1)) --lo;
            while (hi < w && shifted(hi)) ++hi;
            p.shiftLo = lo, p.shiftHi = hi, p.shiftBase = tm.i0 - mid;
        }
    }
    if (target.premultiplied && ActiveCpuLevel() >= CpuLevel::Avx2) {
        // Rows of a region's mask are mostly clear at both ends: the rows
        // below only work on the stretch that can change a pixel.
        p.rowSpans = j.scale > 1 && !mask.rowLo;
        if (!p.rowSpans) return true;
        const int r0 = TapAt(j.y0, j.oy, j.scale, mask.height).i0;
        const int r1 = TapAt(j.y1 - 1, j.oy, j.scale, mask.height).i1 + 1;
        p.r0 = r0;
        p.spanLo.resize(size_t(std::max(r1 - r0, 0)));
        p.spanHi.resize(p.spanLo.size());
        for (int r = r0; r < r1; ++r) {
            int32_t lo, hi;
            NonZeroSpan(mask.bytes + int64_t(r) * mask.stride + p.m0, p.m1 - p.m0, lo, hi);
            p.spanLo[size_t(r - r0)] = p.m0 + lo;
            p.spanHi[size_t(r - r0)] = p.m0 + hi;
        }
    }
    return true;
}

// The arithmetic below is written out with explicit fused operations where
// the two-pixel kernel this replaced was contracted by the compiler, and
// plain products elsewhere, so that its bytes stay as they were.
#define RASTER_AVX2_EXACT __attribute__((target("avx2,fma")))
EXACT_FLOAT_BEGIN

// Eight premultiplied pixels at shares c of the tint, channel by channel:
// keep = 1 - a c fused, result = d keep + s c fused, byte = r 255 + 0.5 fused.
RASTER_AVX2_EXACT inline void TintEightAvx2(uint8_t* d, __m256 c, const __m256 tint[4], __m256 alpha) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 inv = _mm256_set1_ps(kInv255), k255 = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    const __m256 keep = _mm256_fnmadd_ps(alpha, c, one);
    __m256i out = _mm256_setzero_si256();
    for (int ch = 0; ch < 4; ++ch) {
        const __m256 dc =
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(dp, 8 * ch), low)), inv);
        // No clamp to [0, 1]: the share and the tint keep r within a few
        // rounding steps of it, which the truncation below absorbs.
        const __m256 r = _mm256_fmadd_ps(dc, keep, _mm256_mul_ps(tint[ch], c));
        const __m256i b = _mm256_cvttps_epi32(_mm256_fmadd_ps(r, k255, half));
        out = _mm256_or_si256(out, _mm256_slli_epi32(b, 8 * ch));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
}

// One row of a prepared draw onto a premultiplied target: the mask rows
// filtered vertically (once per mask column), each pixel's share of the tint
// (mask times edge coverage), then the compositing, eight pixels a step.
// Pairs after the last full eight and a last odd pixel go as TintRowAvx2
// takes them. vr and e hold at least m1 - m0 and the row's width floats.
RASTER_AVX2_EXACT void TintPassRowAvx2(const RasterTarget& target, const TintPass& p, int py, float* vr, float* e) {
    const TintMaskJob& j = p.j;
    // The pixels whose taps reach the mask columns found below; every other
    // pixel gets a share of zero, which leaves it as it is.
    float cy;
    TintTap ty;
    int lo, hi;
    if (!RowReach(p, py, cy, ty, lo, hi)) return;
    const int w = j.x1 - j.x0;
    const TintTap* cols = p.cols.data();
    // First pixel whose right tap reaches lo, last whose left tap is below hi.
    int ks = int(std::lower_bound(cols, cols + w, lo, [](const TintTap& t, int v) { return t.i1 < v; }) - cols);
    int ke = int(std::lower_bound(cols, cols + w, hi, [](const TintTap& t, int v) { return t.i0 < v; }) - cols);
    if (ks >= ke) return;
    const int c0 = cols[ks].i0, c1 = cols[ke - 1].i1 + 1;  // mask columns read
    const uint8_t* r0 = p.mask.bytes + int64_t(ty.i0) * p.mask.stride + c0;
    const uint8_t* r1 = p.mask.bytes + int64_t(ty.i1) * p.mask.stride + c0;
    const float w0 = 1 - ty.t, w1 = ty.t;
    const int n = c1 - c0;
    const __m256 zero = _mm256_setzero_ps();
    {
        const __m256 a = _mm256_set1_ps(w0), b = _mm256_set1_ps(w1);
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256 x0 = _mm256_cvtepi32_ps(
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + i))));
            const __m256 x1 = _mm256_cvtepi32_ps(
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + i))));
            _mm256_storeu_ps(vr + i, _mm256_add_ps(_mm256_mul_ps(a, x0), _mm256_mul_ps(b, x1)));
        }
        for (; i < n; ++i) vr[i] = w0 * r0[i] + w1 * r1[i];
    }
    const float rowK = kInv255 * cy;
    const float* colCov = p.colCov.data();
    const int m = ke - ks;
    if (p.unitCols) {
        const float* v = vr + (cols[ks].i0 - c0);
        const float* cc = colCov + ks;
        const __m256 k = _mm256_set1_ps(rowK);
        int i = 0;
        for (; i + 8 <= m; i += 8)
            _mm256_storeu_ps(e + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_max_ps(_mm256_loadu_ps(v + i), zero), k),
                                                  _mm256_loadu_ps(cc + i)));
        for (; i < m; ++i) e[i] = std::max(v[i], 0.0f) * rowK * cc[i];
    } else {
        for (int k = 0; k < m; ++k) {
            const TintTap& tx = cols[ks + k];
            const float mv = (1 - tx.t) * vr[tx.i0 - c0] + tx.t * vr[tx.i1 - c0];
            e[k] = mv > 0 ? mv * rowK * colCov[ks + k] : 0.0f;
        }
    }
    uint8_t* d = PixelAt(target, j.x0 + ks, py);
    const __m256 tint[4] = {_mm256_set1_ps(j.s[0]), _mm256_set1_ps(j.s[1]), _mm256_set1_ps(j.s[2]),
                            _mm256_set1_ps(j.s[3])};
    const __m256 alpha = tint[3], idle = _mm256_set1_ps(j.idle);
    int k = 0;
    for (; k + 8 <= m; k += 8) {
        const __m256 c = _mm256_loadu_ps(e + k);
        if (!_mm256_movemask_ps(_mm256_cmp_ps(c, idle, _CMP_GT_OQ))) continue;
        TintEightAvx2(d + 4 * k, c, tint, alpha);
    }
    if (k < m) {
        // The last few through a padded copy (a share of zero leaves a
        // pixel as it is), so every pixel takes the same arithmetic wherever
        // the draw or its clip begins and ends.
        alignas(32) float c[8] = {};
        alignas(32) uint8_t px[32] = {};
        std::memcpy(c, e + k, size_t(m - k) * sizeof(float));
        std::memcpy(px, d + 4 * k, size_t(m - k) * 4);
        TintEightAvx2(px, _mm256_load_ps(c), tint, alpha);
        std::memcpy(d + 4 * k, px, size_t(m - k) * 4);
    }
}
EXACT_FLOAT_END

EXACT_FLOAT_BEGIN
#define RASTER_AVX512_TINT \
    __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma")))

// Sixteen premultiplied pixels at shares c of the tint (lanes outside
// `lanes` untouched): TintEightAvx2's operations lane by lane. The channel
// bytes are picked and packed by byte shuffles (every result lies in 0 ..
// 255, so the saturating packs keep it), and an opaque pixel's alpha is
// left at 255: with d = 1 exactly (255 times the float 1/255 rounds to 1),
// d keep + a c lies within two steps of 1, which always makes 255.
RASTER_AVX512_TINT inline void TintSixteenAvx512(uint8_t* q, __m512 c, const __m512 tint[4], __mmask16 lanes) {
    const __m512 one = _mm512_set1_ps(1.0f), inv = _mm512_set1_ps(kInv255);
    const __m512 k255 = _mm512_set1_ps(255.0f), half = _mm512_set1_ps(0.5f);
    // Whole steps load and store plainly (masked moves cost more on some
    // processors); a partial one is masked.
    const bool full = lanes == 0xFFFF;
    const __m512i dp = full ? _mm512_loadu_si512(q) : _mm512_maskz_loadu_epi32(lanes, q);
    const __m512 keep = _mm512_fnmadd_ps(tint[3], c, one);
    auto channel = [&](__m512i bytes, __m512 tintChannel) RASTER_AVX512_TINT {
        const __m512 dc = _mm512_mul_ps(_mm512_cvtepi32_ps(bytes), inv);
        const __m512 r = _mm512_fmadd_ps(dc, keep, _mm512_mul_ps(tintChannel, c));
        return _mm512_cvttps_epi32(_mm512_fmadd_ps(r, k255, half));
    };
    // Byte 1 and byte 2 of each pixel into its low byte, the rest cleared.
    const __m512i pickG = _mm512_broadcast_i32x4(_mm_setr_epi32(int(0x80808001u), int(0x80808005u),
                                                                int(0x80808009u), int(0x8080800Du)));
    const __m512i pickR = _mm512_broadcast_i32x4(_mm_setr_epi32(int(0x80808002u), int(0x80808006u),
                                                                int(0x8080800Au), int(0x8080800Eu)));
    const __m512i b = channel(_mm512_and_si512(dp, _mm512_set1_epi32(0xFF)), tint[0]);
    const __m512i g = channel(_mm512_shuffle_epi8(dp, pickG), tint[1]);
    const __m512i r = channel(_mm512_shuffle_epi8(dp, pickR), tint[2]);
    const __mmask16 seeThrough = _mm512_mask_cmplt_epu32_mask(lanes, dp, _mm512_set1_epi32(int(0xFF000000u)));
    const __m512i a = seeThrough ? channel(_mm512_srli_epi32(dp, 24), tint[3]) : _mm512_set1_epi32(255);
    // Per 128 bits: B0..B3 G0..G3 R0..R3 A0..A3, then pixel by pixel.
    const __m512i planar = _mm512_packus_epi16(_mm512_packus_epi32(b, g), _mm512_packus_epi32(r, a));
    const __m512i out = _mm512_shuffle_epi8(
        planar, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)));
    if (full) _mm512_storeu_si512(q, out);
    else _mm512_mask_storeu_epi32(q, lanes, out);
}

// TintPassRowAvx2 sixteen pixels a step where the mask is magnified or
// shrunk (pixel columns between mask columns): the mask rows filtered
// vertically, each pixel's pair of taps picked from those sixteen at a
// time, its share worked out and composited, lane by lane as there.
RASTER_AVX512_TINT void TintPassRowResampledAvx512(const RasterTarget& target, const TintPass& p, int py, float* vr) {
    const TintMaskJob& j = p.j;
    float cy;
    TintTap ty;
    int lo, hi;
    if (!RowReach(p, py, cy, ty, lo, hi)) return;
    const TintTap* cols = p.cols.data();
    // As TintPassRowAvx2's searches find them.
    const int ks = p.firstAt[size_t(lo - p.m0)], ke = p.endAt[size_t(hi - p.m0)];
    if (ks >= ke) return;
    const int c0 = cols[ks].i0, c1 = cols[ke - 1].i1 + 1;  // mask columns read
    const uint8_t* r0 = p.mask.bytes + int64_t(ty.i0) * p.mask.stride + c0;
    const uint8_t* r1 = p.mask.bytes + int64_t(ty.i1) * p.mask.stride + c0;
    const int n = c1 - c0;
    {
        const __m512 a = _mm512_set1_ps(1 - ty.t), b = _mm512_set1_ps(ty.t);
        for (int i = 0; i < n; i += 16) {
            const __mmask16 lanes = n - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1);
            const __m512 x0 = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(lanes, r0 + i)));
            const __m512 x1 = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(lanes, r1 + i)));
            _mm512_mask_storeu_ps(vr + i, lanes, _mm512_add_ps(_mm512_mul_ps(a, x0), _mm512_mul_ps(b, x1)));
        }
    }
    const __m512 zero = _mm512_setzero_ps(), rowK = _mm512_set1_ps(kInv255 * cy), idle = _mm512_set1_ps(j.idle);
    const __m512 shiftU = _mm512_set1_ps(p.shiftHi > p.shiftLo ? p.colU[size_t(p.shiftLo)] : 0.0f);
    const __m512 shiftT = _mm512_set1_ps(p.shiftHi > p.shiftLo ? p.colT[size_t(p.shiftLo)] : 0.0f);
    const __m512 tint[4] = {_mm512_set1_ps(j.s[0]), _mm512_set1_ps(j.s[1]), _mm512_set1_ps(j.s[2]),
                            _mm512_set1_ps(j.s[3])};
    uint8_t* d = PixelAt(target, j.x0 + ks, py);
    const int m = ke - ks;
    const int32_t* i0s = p.colI0.data() + ks;
    const int32_t* i1s = p.colI1.data() + ks;
    const float* ts = p.colT.data() + ks;
    const float* us = p.colU.data() + ks;
    const float* cc = p.colCov.data() + ks;
    // The next pixel row is most often this thread's next: its pixels are
    // asked for while this one is worked on.
    const int64_t ahead = py + 1 < j.y1 ? target.stride : 0;
    for (int k = 0; k < m; k += 16) {
        const int count = std::min(16, m - k);
        const __mmask16 lanes = count == 16 ? __mmask16(0xFFFF) : __mmask16((1u << count) - 1);
        _mm_prefetch(reinterpret_cast<const char*>(d + 4 * k + ahead), _MM_HINT_T0);
        if (count == 16 && ks + k >= p.shiftLo && ks + k + 16 <= p.shiftHi) {
            // Taps one step apart at one weight: two loads of vr, and the
            // same products and sum as below, lane by lane.
            const float* v = vr + (p.shiftBase + ks + k - c0);
            const __m512 mv =
                _mm512_add_ps(_mm512_mul_ps(shiftU, _mm512_loadu_ps(v)), _mm512_mul_ps(shiftT, _mm512_loadu_ps(v + 1)));
            const __mmask16 some = _mm512_cmp_ps_mask(mv, zero, _CMP_GT_OQ);
            if (!some) continue;
            const __m512 c = _mm512_maskz_mul_ps(some, _mm512_mul_ps(mv, rowK), _mm512_loadu_ps(cc + k));
            if (!_mm512_cmp_ps_mask(c, idle, _CMP_GT_OQ)) continue;
            TintSixteenAvx512(d + 4 * k, c, tint, lanes);
            continue;
        }
        // The taps of these pixels, as indices into vr.
        const __m512i base = _mm512_set1_epi32(c0);
        const __m512i t0 = _mm512_sub_epi32(_mm512_maskz_loadu_epi32(lanes, i0s + k), base);
        const __m512i t1 = _mm512_sub_epi32(_mm512_maskz_loadu_epi32(lanes, i1s + k), base);
        __m512 a, b;
        const int first = i0s[k] - c0, last = i1s[k + count - 1] - c0;
        if (last - first < 32) {
            // Within two vectors of vr from the first tap (vr has room past
            // its last column; those floats are never picked).
            const __m512i f = _mm512_set1_epi32(first);
            const __m512 va = _mm512_loadu_ps(vr + first), vb = _mm512_loadu_ps(vr + first + 16);
            a = _mm512_permutex2var_ps(va, _mm512_sub_epi32(t0, f), vb);
            b = _mm512_permutex2var_ps(va, _mm512_sub_epi32(t1, f), vb);
        } else {
            a = _mm512_mask_i32gather_ps(zero, lanes, t0, vr, 4);
            b = _mm512_mask_i32gather_ps(zero, lanes, t1, vr, 4);
        }
        const __m512 mv = _mm512_add_ps(_mm512_mul_ps(_mm512_maskz_loadu_ps(lanes, us + k), a),
                                        _mm512_mul_ps(_mm512_maskz_loadu_ps(lanes, ts + k), b));
        const __mmask16 some = _mm512_cmp_ps_mask(mv, zero, _CMP_GT_OQ) & lanes;
        if (!some) continue;
        const __m512 c = _mm512_maskz_mul_ps(some, _mm512_mul_ps(mv, rowK), _mm512_maskz_loadu_ps(lanes, cc + k));
        if (!(_mm512_cmp_ps_mask(c, idle, _CMP_GT_OQ) & lanes)) continue;
        TintSixteenAvx512(d + 4 * k, c, tint, lanes);
    }
}

// TintPassRowAvx2 sixteen pixels a step where pixel columns lie on mask
// columns, the mask rows read, filtered and composited in one go: the same
// operations lane by lane, so the same bytes.
RASTER_AVX512_TINT void TintPassRowAvx512(const RasterTarget& target, const TintPass& p, int py, float* vr, float* e) {
    if (!p.unitCols) {
        if (p.colI0.empty()) TintPassRowAvx2(target, p, py, vr, e);
        else TintPassRowResampledAvx512(target, p, py, vr);
        return;
    }
    const TintMaskJob& j = p.j;
    float cy;
    TintTap ty;
    int lo, hi;
    if (!RowReach(p, py, cy, ty, lo, hi)) return;
    const int w = j.x1 - j.x0;
    const int first = p.cols.front().i0;  // mask column of pixel 0
    const int ks = std::clamp(lo - first, 0, w), ke = std::clamp(hi - first, 0, w);
    if (ks >= ke) return;
    const uint8_t* r0 = p.mask.bytes + int64_t(ty.i0) * p.mask.stride + first + ks;
    const uint8_t* r1 = p.mask.bytes + int64_t(ty.i1) * p.mask.stride + first + ks;
    const float* cc = p.colCov.data() + ks;
    uint8_t* d = PixelAt(target, j.x0 + ks, py);
    const int m = ke - ks;
    const __m512 a0 = _mm512_set1_ps(1 - ty.t), a1 = _mm512_set1_ps(ty.t), k = _mm512_set1_ps(kInv255 * cy);
    const __m512 zero = _mm512_setzero_ps(), idle = _mm512_set1_ps(j.idle);
    const __m512 tint[4] = {_mm512_set1_ps(j.s[0]), _mm512_set1_ps(j.s[1]), _mm512_set1_ps(j.s[2]),
                            _mm512_set1_ps(j.s[3])};
    const int64_t ahead = py + 1 < j.y1 ? target.stride : 0;  // as in the resampled rows
    for (int i = 0; i < m; i += 16) {
        _mm_prefetch(reinterpret_cast<const char*>(d + 4 * i + ahead), _MM_HINT_T0);
        const bool full = m - i >= 16;
        const __mmask16 lanes = full ? __mmask16(0xFFFF) : __mmask16((1u << (m - i)) - 1);
        const __m128i b0 =
            full ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i)) : _mm_maskz_loadu_epi8(lanes, r0 + i);
        const __m128i b1 =
            full ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i)) : _mm_maskz_loadu_epi8(lanes, r1 + i);
        const __m512 x0 = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(b0));
        const __m512 x1 = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(b1));
        const __m512 v = _mm512_add_ps(_mm512_mul_ps(a0, x0), _mm512_mul_ps(a1, x1));
        const __m512 cov = full ? _mm512_loadu_ps(cc + i) : _mm512_maskz_loadu_ps(lanes, cc + i);
        const __m512 c = _mm512_mul_ps(_mm512_mul_ps(_mm512_max_ps(v, zero), k), cov);
        if (!(_mm512_cmp_ps_mask(c, idle, _CMP_GT_OQ) & lanes)) continue;
        TintSixteenAvx512(d + 4 * i, c, tint, lanes);
    }
}
EXACT_FLOAT_END

// Row py of a prepared tint draw (vr and e as TintPassRowAvx2 takes them).
void TintPassRow(const RasterTarget& target, const TintPass& p, int py, float* vr, float* e) {
    if (py < p.j.y0 || py >= p.j.y1) return;
    const bool pre = target.premultiplied;
    if (pre && ActiveCpuLevel() >= CpuLevel::Avx512) {
        TintPassRowAvx512(target, p, py, vr, e);
        return;
    }
    if (pre && ActiveCpuLevel() >= CpuLevel::Avx2) {
        TintPassRowAvx2(target, p, py, vr, e);
        return;
    }
    const TintMaskJob& j = p.j;
    const TintMask& mask = p.mask;
    const int w = j.x1 - j.x0;
    const float cy = SpanCoverage(py, j.oy, j.bottom);
    const TintTap ty = TapAt(py, j.oy, j.scale, mask.height);
    const uint8_t* r0 = mask.bytes + int64_t(ty.i0) * mask.stride;
    const uint8_t* r1 = mask.bytes + int64_t(ty.i1) * mask.stride;
    const float w0 = 1 - ty.t, w1 = ty.t;
    bool any = false;
    for (int i = p.m0; i < p.m1; ++i) {
        const float v = w0 * r0[i] + w1 * r1[i];
        vr[size_t(i - p.m0)] = v;
        any |= v > 0;
    }
    if (!any || !(cy > 0)) return;
    const float rowK = kInv255 * cy;
    if (p.unitCols) {
        const float* v = vr + (p.cols.front().i0 - p.m0);
        for (int k = 0; k < w; ++k) e[size_t(k)] = std::max(v[k], 0.0f) * rowK * p.colCov[size_t(k)];
    } else {
        for (int k = 0; k < w; ++k) {
            const TintTap& tx = p.cols[size_t(k)];
            const float m = (1 - tx.t) * vr[size_t(tx.i0 - p.m0)] + tx.t * vr[size_t(tx.i1 - p.m0)];
            e[size_t(k)] = m > 0 ? m * rowK * p.colCov[size_t(k)] : 0.0f;
        }
    }
    uint8_t* d = PixelAt(target, j.x0, py);
    for (int k = 0; k < w; ++k)
        if (e[size_t(k)] > 0) CompositePixel(d + 4 * k, j.s, e[size_t(k)], Compositing::SourceOver, pre);
}

// The scratch floats a prepared tint draw's rows need in vr and e.
size_t TintVrSize(const TintPass& p) { return size_t(p.m1 - p.m0) + 40; }
size_t TintESize(const TintPass& p) { return size_t(p.j.x1 - p.j.x0) + 8; }

bool DrawTintMaskReferenceImpl(const RasterTarget& target, const TintMask& mask, float x, float y, float scale,
                               uint32_t argb, const RectF* clip) {
    TintMaskJob j;
    if (!PlanTintMask(target, mask, x, y, scale, argb, clip, j)) return false;
    const bool pre = target.premultiplied;
    for (int py = j.y0; py < j.y1; ++py) {
        const float cy = SpanCoverage(py, j.oy, j.bottom);
        const TintTap ty = TapAt(py, j.oy, j.scale, mask.height);
        const uint8_t* r0 = mask.bytes + int64_t(ty.i0) * mask.stride;
        const uint8_t* r1 = mask.bytes + int64_t(ty.i1) * mask.stride;
        for (int px = j.x0; px < j.x1; ++px) {
            const float c = SpanCoverage(px, j.ox, j.right) * cy;
            const TintTap tx = TapAt(px, j.ox, j.scale, mask.width);
            const float wx[2] = {1 - tx.t, tx.t}, wy[2] = {1 - ty.t, ty.t};
            const float m = wx[0] * wy[0] * r0[tx.i0] + wx[1] * wy[0] * r0[tx.i1] + wx[0] * wy[1] * r1[tx.i0] +
                            wx[1] * wy[1] * r1[tx.i1];
            if (m > 0 && c > 0)
                CompositePixel(PixelAt(target, px, py), j.s, m * kInv255 * c, Compositing::SourceOver, pre);
        }
    }
    return true;
}

}  // namespace

bool DrawTintMask(const RasterTarget& target, const TintMask& mask, float x, float y, float scale, uint32_t argb,
                  const RectF* clip) {
    const TintMaskDraw draw{mask, x, y, scale, argb};
    return DrawTintMasks(target, &draw, 1, clip) == 1;
}

bool DrawTintMaskReference(const RasterTarget& target, const TintMask& mask, float x, float y, float scale,
                           uint32_t argb, const RectF* clip) {
    return DrawTintMaskReferenceImpl(target, mask, x, y, scale, argb, clip);
}

int DrawTintMasks(const RasterTarget& target, const TintMaskDraw* draws, int count, const RectF* clip) {
    // In order, rows shared out among threads, as a batch of them alone.
    RasterBatch batch;
    batch.Begin(target);
    const int added = batch.AddTintMasks(draws, count, clip);
    batch.Run();
    return added;
}

struct RasterBatch::Impl {
    RasterTarget target;
    std::vector<RowOp> ops;
    // Prepared tint draws; the first `tints` are queued. Kept with their
    // vectors from frame to frame.
    std::vector<TintPass> passes;
    size_t tints = 0;
    std::vector<RowScratch> scratch;  // one per thread
    int fromRow = INT_MIN, toRow = INT_MAX;        // the rows Run draws
    int fromColumn = INT_MIN, toColumn = INT_MAX;  // and the columns
};

RasterBatch::RasterBatch() : impl_(new Impl) {}
RasterBatch::~RasterBatch() { delete impl_; }

void RasterBatch::Begin(const RasterTarget& target) {
    impl_->target = target;
    impl_->ops.clear();
    impl_->tints = 0;
}

bool RasterBatch::AddBitmapRect(const Bitmap& src, const RectF& dest, const ImageDrawOptions& options) {
    const RectF whole{0, 0, float(src.Width()), float(src.Height())};
    return DrawParallelogram(impl_->target, src, whole, {dest.x, dest.y}, {dest.x + dest.width, dest.y},
                             {dest.x, dest.y + dest.height}, options, false, &impl_->ops);
}

int RasterBatch::AddTintMasks(const TintMaskDraw* draws, int count, const RectF* clip) {
    Impl& m = *impl_;
    int added = 0;
    for (int i = 0; i < count; ++i) {
        const TintMaskDraw& d = draws[i];
        TintMaskJob j;
        if (!PlanTintMask(m.target, d.mask, d.x, d.y, d.scale, d.argb, clip, j)) continue;
        const size_t index = m.tints++;
        if (m.passes.size() <= index) m.passes.resize(index + 1);
        TintPass& p = m.passes[index];
        // Made ready by Run, side by side with the rows already queued; the
        // rows and the scratch sizes need only the plan and the columns read.
        p.j = j;
        p.m0 = TapAt(j.x0, j.ox, j.scale, d.mask.width).i0;
        p.m1 = TapAt(j.x1 - 1, j.ox, j.scale, d.mask.width).i1 + 1;
        p.draw = d;
        p.hasClip = clip != nullptr;
        if (clip) p.clip = *clip;
        p.ready = kTintPending;
        ++added;
        // By index: the passes may move while more are queued.
        m.ops.push_back({j.y0, j.y1, 0, int64_t(j.x1 - j.x0) * (j.y1 - j.y0),
                         [&m, index](int y, RowScratch& s) {
                             const TintPass& p = m.passes[index];
                             int state;
                             for (int spins = 0; (state = __atomic_load_n(&p.ready, __ATOMIC_ACQUIRE)) == kTintPending;
                                  ++spins)
                                 if (spins < 4096) CpuRelax();
                                 else std::this_thread::yield();  // its maker may have lost its core
                             if (state == kTintReady) TintPassRow(m.target, p, y, s.vr.data(), s.e.data());
                         }});
    }
    return added;
}

void RasterBatch::RunRows(int fromRow, int toRow, int fromColumn, int toColumn) {
    Impl& m = *impl_;
    m.fromRow = fromRow, m.toRow = toRow, m.fromColumn = fromColumn, m.toColumn = toColumn;
    Run();
    m.fromRow = m.fromColumn = INT_MIN, m.toRow = m.toColumn = INT_MAX;
}

void RasterBatch::Run(WorkShare* share) {
    Impl& m = *impl_;
    if (m.ops.empty() || m.target.Empty()) {
        Begin(m.target);
        return;
    }
    int y0 = m.ops.front().y0, y1 = m.ops.front().y1;
    int64_t work = 0;
    size_t width = 0, vrSize = 0, eSize = 0;
    for (const RowOp& op : m.ops) {
        y0 = std::min(y0, op.y0), y1 = std::max(y1, op.y1);
        work += op.work;
        width = std::max(width, size_t(op.width));
    }
    y0 = std::max(y0, m.fromRow), y1 = std::min(y1, m.toRow);
    if (y0 >= y1) {
        Begin(m.target);
        return;
    }
    for (size_t i = 0; i < m.tints; ++i)
        vrSize = std::max(vrSize, TintVrSize(m.passes[i])), eSize = std::max(eSize, TintESize(m.passes[i]));
    // Grown, never shrunk: acc stays all zero (new floats start at zero and
    // every row leaves it so), the rest is written before it is read.
    const int team = share ? share->Threads() : WorkThreads();
    m.scratch.resize(std::max<size_t>(m.scratch.size(), size_t(std::max(team, 1))));
    for (RowScratch& s : m.scratch) {
        s.clipX0 = m.fromColumn, s.clipX1 = m.toColumn;
        if (s.acc.size() < width + 2) s.acc.resize(width + 2), s.cov.resize(width);
        if (s.vr.size() < vrSize) s.vr.resize(vrSize);
        if (s.e.size() < eSize) s.e.resize(eSize);
    }
    const std::vector<RowOp>& ops = m.ops;
    const size_t tints = m.tints;
    // The tint draws are made ready first, one thread each, in the same
    // sharing-out as the rows: a row that needs one still being made
    // waits for it, which costs less than starting the threads twice.
    auto prepare = [&m](size_t k) {
        TintPass& p = m.passes[k];
        const TintMaskDraw& d = p.draw;
        // Out of memory here leaves this draw out: the rows pass it by.
        int state = kTintFailed;
        try {
            if (PrepareTintPass(m.target, d.mask, d.x, d.y, d.scale, d.argb, p.hasClip ? &p.clip : nullptr, p))
                state = kTintReady;
        } catch (const std::bad_alloc&) {
        }
        __atomic_store_n(&p.ready, state, __ATOMIC_RELEASE);
    };
    auto row = [&ops](int y, RowScratch& s) {
        for (const RowOp& op : ops)
            if (y >= op.y0 && y < op.y1) op.fn(y, s);
    };
    constexpr int kRowsPerItem = 8;
    if (share) {
        // Items in the order the threads take them: the preparations, then
        // the rows eight at a time (a row's preparation is always taken
        // before it, so a row never waits for one nobody makes).
        const int rowItems = (y1 - y0 + kRowsPerItem - 1) / kRowsPerItem;
        share->Share(int(tints) + rowItems, [&](int i, int thread) {
            if (size_t(i) < tints) {
                prepare(size_t(i));
                return;
            }
            RowScratch& s = m.scratch[size_t(thread) % m.scratch.size()];
            const int r0 = y0 + (i - int(tints)) * kRowsPerItem, r1 = std::min(r0 + kRowsPerItem, y1);
            for (int y = r0; y < r1; ++y) row(y, s);
        });
        Begin(m.target);
        return;
    }
    std::atomic<size_t> next{0};
    ParallelRegion(work > 32768, [&](const WorkTeam& threads) {
        for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < tints;) prepare(k);
        RowScratch& s = m.scratch[size_t(threads.Index()) % m.scratch.size()];
        threads.For(y0, y1, Split::Dynamic(kRowsPerItem), [&](int y) { row(y, s); });
    });
    Begin(m.target);
}
