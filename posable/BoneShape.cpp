#include "posable/BoneShape.h"

#include "filters/StackBlur.h"
#include "platform/CpuLevel.h"
#include "platform/ExactFloat.h"
#include "platform/WorkParallel.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr double kTinyCap = 0.0001;

struct BoneFrame {
    double ax = 1, ay = 0;  // unit axis from head to tail
    double length = 0;
};

BoneFrame FrameOf(const BoneShapeParams& p) {
    BoneFrame f;
    const double dx = p.tailX - p.headX, dy = p.tailY - p.headY;
    f.length = std::hypot(dx, dy);
    if (f.length > 0) {
        f.ax = dx / f.length;
        f.ay = dy / f.length;
    }
    return f;
}

bool InsideAt(const BoneShapeParams& p, const BoneFrame& f, double x, double y) {
    const double rx = x - p.headX, ry = y - p.headY;
    const double u = rx * f.ax + ry * f.ay;
    const double v = rx * -f.ay + ry * f.ax;
    const double L = f.length;
    const double start = p.roundHead ? p.headShift : -p.headCapLength;
    const double end = p.roundTail ? L - p.tailShift : L + p.tailCapLength;
    if (u >= start && u <= end && std::fabs(v) <= p.halfWidth) return true;
    if (p.roundHead && p.headCapLength > kTinyCap && p.headCapHalfWidth > kTinyCap && u < p.headShift) {
        const double a = (p.headShift - u) / p.headCapLength, b = (v - p.headOffset) / p.headCapHalfWidth;
        return a * a + b * b <= 1;
    }
    if (p.roundTail && p.tailCapLength > kTinyCap && p.tailCapHalfWidth > kTinyCap && u > L - p.tailShift) {
        const double a = (u - (L - p.tailShift)) / p.tailCapLength, b = (v - p.tailOffset) / p.tailCapHalfWidth;
        return a * a + b * b <= 1;
    }
    return false;
}

double FiniteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Where the region lies in the bone's frame, before any feather: u in
// [low, high], |v| <= V.
void Extent(const BoneShapeParams& p, double L, double& low, double& high, double& V) {
    low = p.roundHead ? std::min(p.headShift - p.headCapLength, p.headShift) : -p.headCapLength;
    high = p.roundTail ? std::max(L - p.tailShift + p.tailCapLength, L - p.tailShift) : L + p.tailCapLength;
    V = p.halfWidth;
    if (p.roundHead) V = std::max(V, std::fabs(p.headOffset) + p.headCapHalfWidth);
    if (p.roundTail) V = std::max(V, std::fabs(p.tailOffset) + p.tailCapHalfWidth);
}

// A frame rectangle holding every pixel InsideAt can accept, whatever the
// numbers (shifts past each other, negative widths): u in [low, high],
// |v| <= V.
void InsideExtent(const BoneShapeParams& p, double L, double& low, double& high, double& V) {
    const double start = p.roundHead ? p.headShift : -p.headCapLength;
    const double end = p.roundTail ? L - p.tailShift : L + p.tailCapLength;
    low = std::min(start, end), high = std::max(start, end);
    V = std::fabs(p.halfWidth);
    if (p.roundHead) {
        low = std::min(low, p.headShift - std::fabs(p.headCapLength));
        high = std::max(high, p.headShift);
        V = std::max(V, std::fabs(p.headOffset) + std::fabs(p.headCapHalfWidth));
    }
    if (p.roundTail) {
        low = std::min(low, L - p.tailShift);
        high = std::max(high, L - p.tailShift + std::fabs(p.tailCapLength));
        V = std::max(V, std::fabs(p.tailOffset) + std::fabs(p.tailCapHalfWidth));
    }
}

// The columns [i0, i1) of row j of the box that can hold region pixels: the
// row cut by the rotated rectangle of Extent, a pixel wider on each side so
// rounding never drops one InsideAt would keep. The whole row when the
// numbers are not finite.
void RowSpan(const BoneShapeParams& p, const BoneFrame& f, double low, double high, double V,
             const BoneShapeBox& box, int j, int& i0, int& i1) {
    i0 = 0, i1 = box.width;
    const double ry = box.top + j + 0.5 - p.headY;
    double lo = -1e300, hi = 1e300;  // allowed x - headX
    auto cut = [&](double k, double c, double a, double b) {
        // a <= k * rx + c <= b
        if (std::fabs(k) < 1e-9) {
            if (c < a - 1e-6 || c > b + 1e-6) lo = 1, hi = 0;
            return;
        }
        double e0 = (a - c) / k, e1 = (b - c) / k;
        if (e0 > e1) std::swap(e0, e1);
        lo = std::max(lo, e0), hi = std::min(hi, e1);
    };
    cut(f.ax, ry * f.ay, low, high);
    cut(-f.ay, ry * f.ax, -V, V);
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        if (lo > hi) i1 = 0;
        return;
    }
    if (lo > hi) {
        i1 = 0;
        return;
    }
    const double first = std::floor(p.headX + lo - box.left - 0.5) - 1;
    const double last = std::ceil(p.headX + hi - box.left - 0.5) + 2;
    if (!std::isfinite(first) || !std::isfinite(last)) return;
    i0 = int(std::clamp(first, 0.0, double(box.width)));
    i1 = int(std::clamp(last, 0.0, double(box.width)));
}

}  // namespace

BoneShapeParams MakeBoneShapeParams(const Bone& b, double w, double h) {
    BoneShapeParams p;
    const double s = std::max(w, h);
    p.headX = w * b.headX;
    p.headY = h * b.headY;
    p.tailX = w * b.tailX;
    p.tailY = h * b.tailY;
    const double L = std::hypot(p.tailX - p.headX, p.tailY - p.headY);
    p.halfWidth = std::max(s * b.width, 1.0) / 2;
    p.headCapLength = L * b.headCapLength;
    p.tailCapLength = L * b.tailCapLength;
    p.headShift = L * b.headShift;
    p.tailShift = L * b.tailShift;
    p.headOffset = s * b.headOffset;
    p.tailOffset = s * b.tailOffset;
    p.headCapHalfWidth = std::max(s * b.headCapWidth, 1.0) / 2;
    p.tailCapHalfWidth = std::max(s * b.tailCapWidth, 1.0) / 2;
    p.roundHead = b.roundHeadCap == 1;
    p.roundTail = b.roundTailCap == 1;
    p.feather = std::max(s * b.feather, 0.0);
    return p;
}

bool BoneShape::Contains(const BoneShapeParams& p, double x, double y) {
    const BoneFrame f = FrameOf(p);
    if (f.length < 1) return false;
    return InsideAt(p, f, x, y);
}

BoneShapeBox BoneShape::Bounds(const BoneShapeParams& p) {
    BoneShapeBox box;
    const BoneFrame f = FrameOf(p);
    const double L = f.length;
    if (!(L >= 1)) {
        box.left = std::floor(FiniteOr(p.headX, 0));
        box.top = std::floor(FiniteOr(p.headY, 0));
        return box;
    }
    const double m = FiniteOr(p.feather, 0) + 2;
    double low, high, V;
    Extent(p, L, low, high, V);
    low -= m;
    high += m;
    V += m;
    const double cx = -f.ay, cy = f.ax;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    const double along[2] = {low, high};
    const double across[2] = {-V, V};
    bool first = true;
    for (double a : along)
        for (double c : across) {
            const double x = p.headX + a * f.ax + c * cx, y = p.headY + a * f.ay + c * cy;
            if (first || x < minX) minX = x;
            if (first || y < minY) minY = y;
            if (first || x > maxX) maxX = x;
            if (first || y > maxY) maxY = y;
            first = false;
        }
    // Shapes from a file may hold absurd numbers: keep the box finite and
    // inside what a bitmap can be, so callers fail cleanly instead.
    const double lim = 4.0 * kMaxBitmapSide;
    minX = std::clamp(FiniteOr(minX, 0), -lim, lim);
    minY = std::clamp(FiniteOr(minY, 0), -lim, lim);
    maxX = std::clamp(FiniteOr(maxX, 0), -lim, lim);
    maxY = std::clamp(FiniteOr(maxY, 0), -lim, lim);
    box.left = std::floor(minX);
    box.top = std::floor(minY);
    box.width = std::max(int(std::ceil(maxX) - box.left), 1);
    box.height = std::max(int(std::ceil(maxY) - box.top), 1);
    return box;
}

namespace {

// Sets row[i] = 255 for the columns i0 .. i1 - 1 whose pixel centre lies in
// the region, and lists the runs of them (start, end pairs).
void InsideRow(const BoneShapeParams& p, const BoneFrame& f, const BoneShapeBox& box, double y, int i0, int i1,
               uint8_t* row, std::vector<int32_t>& runs) {
    int runStart = -1;
    for (int i = i0; i < i1; ++i) {
        if (InsideAt(p, f, box.left + i + 0.5, y)) {
            row[i] = 255;
            if (runStart < 0) runStart = i;
        } else if (runStart >= 0) {
            runs.push_back(runStart);
            runs.push_back(i);
            runStart = -1;
        }
    }
    if (runStart >= 0) {
        runs.push_back(runStart);
        runs.push_back(i1);
    }
}

// InsideRow eight pixels a step: the operations of InsideAt lane by lane,
// so the same pixels are set.
// No product may fuse with a sum here: a fused a * b + c rounds apart from InsideAt.
EXACT_FLOAT_BEGIN
#define BONE_SHAPE_AVX512 \
    __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma")))

BONE_SHAPE_AVX512 void InsideRowAvx512(const BoneShapeParams& p, const BoneFrame& f, const BoneShapeBox& box,
                                       double y, int i0, int i1, uint8_t* row, std::vector<int32_t>& runs) {
    const double ry = y - p.headY;
    const double L = f.length;
    const __m512d ryAy = _mm512_set1_pd(ry * f.ay), ryAx = _mm512_set1_pd(ry * f.ax);
    const __m512d ax = _mm512_set1_pd(f.ax), nay = _mm512_set1_pd(-f.ay), hx = _mm512_set1_pd(p.headX);
    const __m512d left = _mm512_set1_pd(box.left), half = _mm512_set1_pd(0.5), one = _mm512_set1_pd(1.0);
    const __m512d start = _mm512_set1_pd(p.roundHead ? p.headShift : -p.headCapLength);
    const __m512d end = _mm512_set1_pd(p.roundTail ? L - p.tailShift : L + p.tailCapLength);
    const __m512d hw = _mm512_set1_pd(p.halfWidth);
    const bool headCap = p.roundHead && p.headCapLength > kTinyCap && p.headCapHalfWidth > kTinyCap;
    const bool tailCap = p.roundTail && p.tailCapLength > kTinyCap && p.tailCapHalfWidth > kTinyCap;
    const __m512d hs = _mm512_set1_pd(p.headShift), hcl = _mm512_set1_pd(p.headCapLength);
    const __m512d ho = _mm512_set1_pd(p.headOffset), hcw = _mm512_set1_pd(p.headCapHalfWidth);
    const __m512d te = _mm512_set1_pd(L - p.tailShift), tcl = _mm512_set1_pd(p.tailCapLength);
    const __m512d to = _mm512_set1_pd(p.tailOffset), tcw = _mm512_set1_pd(p.tailCapHalfWidth);
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Pixels i .. i + 7: stored, and the ones in the body (no cap) given back.
    // (The lambda names the target again: Clang does not pass it on.)
    auto eight = [&](int i) BONE_SHAPE_AVX512 {
        const __m512d x =
            _mm512_add_pd(_mm512_add_pd(left, _mm512_cvtepi32_pd(_mm256_add_epi32(_mm256_set1_epi32(i), iota))), half);
        const __m512d rx = _mm512_sub_pd(x, hx);
        const __m512d u = _mm512_add_pd(_mm512_mul_pd(rx, ax), ryAy);
        const __m512d v = _mm512_add_pd(_mm512_mul_pd(rx, nay), ryAx);
        const __mmask8 body = _mm512_cmp_pd_mask(u, start, _CMP_GE_OQ) & _mm512_cmp_pd_mask(u, end, _CMP_LE_OQ) &
                              _mm512_cmp_pd_mask(_mm512_abs_pd(v), hw, _CMP_LE_OQ);
        __mmask8 in = body, headSide = 0;
        if (headCap) {
            headSide = _mm512_cmp_pd_mask(u, hs, _CMP_LT_OQ) & ~in;
            if (headSide) {
                const __m512d a = _mm512_div_pd(_mm512_sub_pd(hs, u), hcl);
                const __m512d b = _mm512_div_pd(_mm512_sub_pd(v, ho), hcw);
                in |= headSide &
                      _mm512_cmp_pd_mask(_mm512_add_pd(_mm512_mul_pd(a, a), _mm512_mul_pd(b, b)), one, _CMP_LE_OQ);
            }
        }
        if (tailCap) {
            const __mmask8 tailSide = _mm512_cmp_pd_mask(u, te, _CMP_GT_OQ) & ~in & ~headSide;
            if (tailSide) {
                const __m512d a = _mm512_div_pd(_mm512_sub_pd(u, te), tcl);
                const __m512d b = _mm512_div_pd(_mm512_sub_pd(v, to), tcw);
                in |= tailSide &
                      _mm512_cmp_pd_mask(_mm512_add_pd(_mm512_mul_pd(a, a), _mm512_mul_pd(b, b)), one, _CMP_LE_OQ);
            }
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), _mm_movm_epi8(__mmask16(in)));
        return body;
    };
    // Along a row u and v only grow or only shrink (each is a product and a
    // sum of one growing number), so the body's pixels are one unbroken
    // stretch: between a body pixel found from the left and one found from
    // the right every pixel is inside, and only the ends are tested.
    int i = i0;
    bool inBody = false;
    for (; i + 8 <= i1; i += 8)
        if (eight(i) & 0x80) {
            inBody = true;
            i += 8;
            break;
        }
    // Pixels [i, rest) are left for one by one.
    int rest = i1;
    if (inBody) {
        int j = i1 - 8;
        for (; j >= i; j -= 8)
            if (eight(j) & 0x01) break;
        if (j >= i) {
            std::memset(row + i, 255, size_t(j - i));
            rest = i;
        } else {
            rest = j + 8;
        }
    }
    for (int k = i; k < rest; ++k) row[k] = InsideAt(p, f, box.left + k + 0.5, y) ? 255 : 0;
    // The runs, from the row's bytes.
    int runStart = -1;
    for (int k = i0; k < i1; k += 64) {
        const int n = std::min(64, i1 - k);
        const __mmask64 lanes = n == 64 ? ~__mmask64(0) : ((__mmask64(1) << n) - 1);
        const uint64_t set = _mm512_test_epi8_mask(_mm512_maskz_loadu_epi8(lanes, row + k),
                                                   _mm512_set1_epi8(char(0xFF)));
        const uint64_t prev = runStart >= 0 ? 1u : 0u;
        uint64_t edges = (set ^ ((set << 1) | prev)) & lanes;
        while (edges) {
            const int b = __builtin_ctzll(edges);
            edges &= edges - 1;
            if (runStart < 0) {
                runStart = k + b;
            } else {
                runs.push_back(runStart);
                runs.push_back(k + b);
                runStart = -1;
            }
        }
    }
    if (runStart >= 0) {
        runs.push_back(runStart);
        runs.push_back(i1);
    }
}

EXACT_FLOAT_END

// Sum of the stack blur's weights r + 1 - |k| for k = -r .. m.
inline int64_t TentPrefix(int64_t m, int64_t r) {
    if (m < -r) return 0;
    if (m <= 0) return (m + r + 1) * (m + r + 2) / 2;
    m = std::min(m, r);
    return (r + 1) * (r + 2) / 2 + m * (r + 1) - m * (m + 1) / 2;
}

// The stack blur's row pass (radius r, ends repeated) of a row that is 255
// on the runs [a, e) and 0 elsewhere, worked out from the runs: a pixel whose
// reach holds no run edge keeps its byte, the others get the weighted count
// of set pixels in reach, scaled as the blur scales its sums. In place.
// `rise` holds the bytes about a lone rising edge at a: rise[x - a + r + 1]
// for x = a - r - 1 .. a + r, and `fall` those about a lone falling edge
// likewise (rise backwards). `reach` holds TentPrefix(-q, r) at q + W + r
// for q = -W - r .. W + r + 1 (see ReachTable). `edges` and `sums` are
// scratch, kept by the caller so a row costs no allocation.
[[gnu::always_inline]] inline void BlurBinaryRowBody(uint8_t* row, int W, const std::vector<int32_t>& runs, int r,
                                                     const uint8_t* rise, const uint8_t* fall, const int32_t* reach,
                                                     std::vector<int32_t>& edges, std::vector<int32_t>& sums) {
    const size_t n = runs.size() / 2;
    if (n == 0) return;
    const uint32_t mul = kStackBlurMul[size_t(r)], shr = kStackBlurShr[size_t(r)];
    // Runs at either end go on past it, as the repeated end samples do.
    auto start = [&](size_t i) { return runs[2 * i] == 0 ? -r : runs[2 * i]; };
    auto end = [&](size_t i) { return runs[2 * i + 1] == W ? W + r : runs[2 * i + 1]; };
    // The weighted count of set pixels in reach of each pixel of [x0, x1):
    // a run [s, e) adds TentPrefix(e - 1 - x) - TentPrefix(s - 1 - x) (a run
    // out of reach adds nothing), two forward stretches of `reach`.
    auto blurSpan = [&](int x0, int x1) {
        const int count = x1 - x0;
        if (sums.size() < size_t(count)) sums.resize(size_t(count));
        int32_t* __restrict t = sums.data();
        std::fill(t, t + count, 0);
        for (size_t i = 0; i < n; ++i) {
            const int s = start(i), e = end(i);
            if (e - 1 < x0 - r || s > x1 - 1 + r) continue;
            const int32_t* __restrict add = reach + (x0 - e + 1 + W + r);
            const int32_t* __restrict sub = reach + (x0 - s + 1 + W + r);
            for (int k = 0; k < count; ++k) t[k] += add[k] - sub[k];
        }
        uint8_t* __restrict out = row + x0;
        for (int k = 0; k < count; ++k) out[k] = uint8_t((uint32_t(255 * t[k]) * mul) >> shr);
    };
    // Run edges in order (those at the row's ends are none), each pixel
    // within reach of one worked out once; an edge with no other within
    // 2r + 2 pixels takes its bytes from `rise` or `fall`.
    edges.clear();
    for (int32_t e : runs)
        if (e != 0 && e != W) edges.push_back(e);
    int done = 0;
    for (size_t i = 0; i < edges.size(); ++i) {
        const int edge = edges[i];
        const int x0 = std::max({edge - r - 1, done, 0}), x1 = std::min(edge + r + 1, W);
        const bool alone = (i == 0 || edge - edges[i - 1] >= 2 * r + 2) &&
                           (i + 1 == edges.size() || edges[i + 1] - edge >= 2 * r + 2);
        if (alone) {
            // Rising where the pixel at the edge is set.
            const uint8_t* bytes = row[edge] == 255 ? rise : fall;
            if (x1 > x0) std::memcpy(row + x0, bytes + (x0 - edge + r + 1), size_t(x1 - x0));
        } else if (x1 > x0) {
            blurSpan(x0, x1);
        }
        done = std::max(done, x1);
    }
}

// BlurBinaryRowBody compiled once more for AVX-512 (integer sums, the
// same bytes), picked at run time for wide feathers (a narrow one's short
// stretches gain nothing from the wider vectors).
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,prefer-vector-width=512"), flatten)) void BlurBinaryRowAvx512(
    uint8_t* row, int W, const std::vector<int32_t>& runs, int r, const uint8_t* rise, const uint8_t* fall,
    const int32_t* reach, std::vector<int32_t>& edges, std::vector<int32_t>& sums) {
    BlurBinaryRowBody(row, W, runs, r, rise, fall, reach, edges, sums);
}
void BlurBinaryRow(bool wide, uint8_t* row, int W, const std::vector<int32_t>& runs, int r, const uint8_t* rise,
                   const uint8_t* fall, const int32_t* reach, std::vector<int32_t>& edges,
                   std::vector<int32_t>& sums) {
    if (wide) BlurBinaryRowAvx512(row, W, runs, r, rise, fall, reach, edges, sums);
    else BlurBinaryRowBody(row, W, runs, r, rise, fall, reach, edges, sums);
}

// The bytes about a lone rising edge (see BlurBinaryRow), then those about
// a lone falling edge: 2r + 2 of each.
std::vector<uint8_t> EdgeBytes(int r) {
    const uint32_t mul = kStackBlurMul[size_t(r)], shr = kStackBlurShr[size_t(r)];
    const size_t n = size_t(2 * r + 2);
    std::vector<uint8_t> bytes(2 * n);
    for (int d = -r - 1; d <= r; ++d) {
        // Set pixels from the edge on: offsets k >= -d of the window.
        const int64_t t = TentPrefix(r, r) - TentPrefix(-d - 1, r);
        bytes[size_t(d + r + 1)] = uint8_t((uint32_t(255 * t) * mul) >> shr);
    }
    for (size_t i = 0; i < n; ++i) bytes[n + i] = bytes[n - 1 - i];
    return bytes;
}

// The column pass of the stack blur over the plane the row pass left,
// worked out from running sums of running sums instead of a moving window:
// with P1 the sum of a column's bytes down to a row and P2 the sum of P1,
// the blur's weighted sum about row y is P2(y + r) - 2 P2(y - 1) +
// P2(y - r - 2), exact in wrapping 32-bit arithmetic (the true sum fits).
// The sums need only the rows that hold set bytes (beyond them a column's
// P1 stays put and P2 grows by it), and a strip of columns whose sum, even
// at each row's largest byte, scales to zero on a row is zeros there, so
// the rows far from the region cost a store of zeros. Rows are written in
// order, whole. Same bytes as StackBlurGray8Columns, ends repeated: set
// bytes in the plane's first or last row count r times more beyond it.
constexpr int kColumnStrip = 32;
// The smallest radius whose column pass is worked out from sums, and the
// most sums (four bytes each) it may keep.
constexpr int kSumsRadius = 48;
constexpr int64_t kSumsEntries = int64_t(1) << 21;

struct ColumnSums {
    int W = 0, lo = 0, hi = 0, strips = 0;
    std::vector<uint32_t> p2;     // P2 of table rows lo .. hi, W a row
    std::vector<uint32_t> p1;     // P1 of row hi
    std::vector<uint32_t> bound;  // the same of each strip's largest byte, strips a row
    std::vector<int32_t> first, last;  // rows each strip may hold set bytes in
};

// P1 and P2 of strip s (its `count` columns) down the table rows.
template <bool kFull>
[[gnu::always_inline]] inline void StripSums(const uint8_t* plane, int H, ColumnSums& c, int s) {
    const int x = s * kColumnStrip;
    const size_t count = kFull ? size_t(kColumnStrip) : size_t(c.W - x);
    uint32_t p1[kColumnStrip] = {}, p2[kColumnStrip] = {};
    uint32_t b1 = 0, b2 = 0;
    for (int m = c.lo; m <= c.hi; ++m) {
        uint8_t v[kColumnStrip] = {};
        std::memcpy(v, plane + ptrdiff_t(std::clamp(m, 0, H - 1)) * c.W + x, count);
        uint32_t* __restrict t = c.p2.data() + size_t(m - c.lo) * size_t(c.W) + size_t(x);
        uint8_t top = 0;
        for (int l = 0; l < kColumnStrip; ++l) {
            p1[l] += v[l];
            p2[l] += p1[l];
            top = std::max(top, v[l]);
        }
        std::memcpy(t, p2, count * sizeof(uint32_t));
        b1 += top;
        b2 += b1;
        c.bound[size_t(m - c.lo) * size_t(c.strips) + size_t(s)] = b2;
    }
    std::memcpy(c.p1.data() + x, p1, count * sizeof(uint32_t));
}

// Output row y from the sums of table rows a, b and c and k times the
// last row's P1, strip by strip (zeros where a strip has none).
[[gnu::always_inline]] inline void RowFromSums(uint8_t* row, const ColumnSums& c, const uint32_t* a,
                                               const uint32_t* b, const uint32_t* cc, uint32_t k, int y,
                                               uint32_t mul, uint32_t shr) {
    const uint32_t* p1 = c.p1.data();
    for (int s = 0; s < c.strips; ++s) {
        const int x = s * kColumnStrip;
        const size_t count = size_t(std::min(kColumnStrip, c.W - x));
        if (y < c.first[size_t(s)] || y > c.last[size_t(s)]) {
            if (count == size_t(kColumnStrip)) std::memset(row + x, 0, size_t(kColumnStrip));
            else std::memset(row + x, 0, count);
            continue;
        }
        uint8_t o[kColumnStrip];
        if (k == 0)
            for (int l = 0; l < kColumnStrip; ++l)
                o[l] = uint8_t(((a[x + l] - 2 * b[x + l] + cc[x + l]) * mul) >> shr);
        else
            for (int l = 0; l < kColumnStrip; ++l)
                o[l] = uint8_t(((a[x + l] - 2 * b[x + l] + cc[x + l] + k * p1[x + l]) * mul) >> shr);
        if (count == size_t(kColumnStrip)) std::memcpy(row + x, o, size_t(kColumnStrip));
        else std::memcpy(row + x, o, count);
    }
}

// The kernels compiled once more for AVX2 and AVX-512 (integer results
// are the same), picked at run time.
struct ColumnKernels {
    void (*sums)(const uint8_t*, int, ColumnSums&, int);
    void (*row)(uint8_t*, const ColumnSums&, const uint32_t*, const uint32_t*, const uint32_t*, uint32_t, int,
                uint32_t, uint32_t);
};
#define BONE_COLUMN_KERNELS(suffix, attr)                                                                  \
    attr void StripSums##suffix(const uint8_t* plane, int H, ColumnSums& c, int s) {                        \
        if ((s + 1) * kColumnStrip <= c.W) StripSums<true>(plane, H, c, s);                                 \
        else StripSums<false>(plane, H, c, s);                                                              \
    }                                                                                                       \
    attr void RowFromSums##suffix(uint8_t* row, const ColumnSums& c, const uint32_t* a, const uint32_t* b,  \
                                  const uint32_t* cc, uint32_t k, int y, uint32_t mul, uint32_t shr) {      \
        RowFromSums(row, c, a, b, cc, k, y, mul, shr);                                                      \
    }
BONE_COLUMN_KERNELS(Plain, )
BONE_COLUMN_KERNELS(Avx2, __attribute__((target("avx2"), flatten)))
BONE_COLUMN_KERNELS(Avx512, __attribute__((target("avx512f,avx512bw,avx512vl,avx2,prefer-vector-width=512"), flatten)))
#undef BONE_COLUMN_KERNELS

void BlurColumnsWithSums(uint8_t* plane, int H, int r, ColumnSums& c, int32_t* spanLo, int32_t* spanHi) {
    const CpuLevel level = ActiveCpuLevel();
    const ColumnKernels kernels = level >= CpuLevel::Avx512 ? ColumnKernels{StripSumsAvx512, RowFromSumsAvx512}
                                  : level >= CpuLevel::Avx2 ? ColumnKernels{StripSumsAvx2, RowFromSumsAvx2}
                                                            : ColumnKernels{StripSumsPlain, RowFromSumsPlain};
    const int W = c.W, strips = c.strips;
    const uint32_t mul = kStackBlurMul[size_t(r)], shr = kStackBlurShr[size_t(r)];
    const int lo = c.lo, hi = c.hi;
    // P2 at index i is table row `row` plus k times the last row's P1
    // (beyond the table P1 stays put); before the table, nothing.
    auto at = [&](int i, uint32_t& k) -> int {
        k = 0;
        if (i < lo) return -1;
        if (i <= hi) return i - lo;
        k = uint32_t(i - hi);
        return hi - lo;
    };
    const std::vector<uint32_t> none(size_t(W) + kColumnStrip, 0);
    ParallelRegion(int64_t(W) * H > 65536, [&](const WorkTeam& team) {
        team.For(0, strips, Split::Static(), [&](int s) {
            if (c.first[size_t(s)] <= c.last[size_t(s)]) kernels.sums(plane, H, c, s);
        });
        // Each strip's rows whose bound scales to a byte.
        team.For(0, strips, Split::Static(), [&](int s) {
            int y0 = 0, y1 = -1;
            if (c.first[size_t(s)] <= c.last[size_t(s)]) {
                const uint32_t* bs = c.bound.data() + size_t(s);
                auto boundAt = [&](int i) -> uint32_t {
                    uint32_t k;
                    const int row = at(i, k);
                    if (row < 0) return 0;
                    uint32_t v = bs[size_t(row) * size_t(strips)];
                    if (k) {
                        // P1 of the largest bytes at the last row.
                        const uint32_t before = row > 0 ? bs[size_t(row - 1) * size_t(strips)] : 0;
                        v += k * (v - before);
                    }
                    return v;
                };
                auto someSet = [&](int y) {
                    const uint32_t sum = boundAt(y + r) - 2 * boundAt(y - 1) + boundAt(y - r - 2);
                    return ((sum * mul) >> shr) != 0;
                };
                y0 = std::max(lo - r, 0), y1 = std::min(hi + r, H - 1);
                // Above the table's first row every weight of the window
                // grows as it moves down, so whether a byte can be set goes
                // from no to yes once there: the first yes is searched for
                // by halves; below the table's last row likewise upwards.
                // Between them the rows are tried one by one.
                int a = y0, b = std::min(lo, y1);
                if (a <= b && someSet(b)) {
                    while (a < b) {
                        const int m = a + (b - a) / 2;
                        if (someSet(m)) b = m;
                        else a = m + 1;
                    }
                    y0 = a;
                } else {
                    y0 = std::max(y0, b + 1);
                    while (y0 <= y1 && !someSet(y0)) ++y0;
                }
                a = std::max(hi, y0), b = y1;
                if (a <= b && someSet(a)) {
                    while (a < b) {
                        const int m = b - (b - a) / 2;
                        if (someSet(m)) a = m;
                        else b = m - 1;
                    }
                    y1 = b;
                } else {
                    y1 = std::min(y1, a - 1);
                    while (y1 >= y0 && !someSet(y1)) --y1;
                }
            }
            c.first[size_t(s)] = y0, c.last[size_t(s)] = y1;
        });
        team.For(0, H, Split::Static(), [&](int y) {
            uint32_t ka, kb, kc;
            const int ra = at(y + r, ka), rb = at(y - 1, kb), rc = at(y - r - 2, kc);
            auto rowOf = [&](int t) { return t < 0 ? none.data() : c.p2.data() + size_t(t) * size_t(W); };
            kernels.row(plane + ptrdiff_t(y) * W, c, rowOf(ra), rowOf(rb), rowOf(rc), ka - 2 * kb + kc, y, mul, shr);
            // The row's stretch that may hold set bytes: its strips from
            // the first to the last that were worked out.
            int s0 = strips, s1 = -1;
            const int32_t* first = c.first.data();
            const int32_t* last = c.last.data();
            for (int s = 0; s < strips; ++s) {
                const bool in = y >= first[s] && y <= last[s];
                s0 = std::min(s0, in ? s : strips), s1 = std::max(s1, in ? s : -1);
            }
            spanLo[y] = s1 < 0 ? 0 : s0 * kColumnStrip;
            spanHi[y] = s1 < 0 ? 0 : std::min((s1 + 1) * kColumnStrip, W);
        });
    });
}

// The column pass over a plane whose rows [rowFirst, rowLast] hold what the
// row pass made (row y set only in columns [rowLo[y], rowHi[y])); the other
// rows are never read and every byte is written; spanLo and spanHi (H
// entries) get each row's stretch that may hold set bytes. False when the
// sums' buffers cannot be had.
bool BlurColumnsFromSums(uint8_t* plane, int W, int H, int r, const int32_t* rowLo, const int32_t* rowHi,
                         int rowFirst, int rowLast, int32_t* spanLo, int32_t* spanHi) {
    static thread_local ColumnSums c;
    c.W = W;
    c.strips = (W + kColumnStrip - 1) / kColumnStrip;
    // The strips the rows' set bytes reach hold sums over all table rows;
    // the others are zeros.
    int x0 = W, x1 = 0;
    for (int y = rowFirst; y <= rowLast; ++y)
        if (rowHi[y] > rowLo[y]) x0 = std::min(x0, std::max(rowLo[y], 0)), x1 = std::max(x1, std::min(rowHi[y], W));
    c.first.assign(size_t(c.strips), H);
    c.last.assign(size_t(c.strips), -1);
    for (int s = x0 / kColumnStrip; s < c.strips && s * kColumnStrip < x1; ++s)
        c.first[size_t(s)] = rowFirst, c.last[size_t(s)] = rowLast;
    // Table rows: those holding set bytes, reaching r rows past a plane end
    // they touch (where the blur repeats the end row).
    c.lo = rowFirst <= rowLast && rowFirst == 0 ? -r : rowFirst;
    c.hi = rowFirst <= rowLast && rowLast == H - 1 ? H - 1 + r : rowLast;
    const size_t rows = size_t(std::max(c.hi - c.lo + 1, 0));
    try {
        // A row's last, narrower strip is worked out whole: room past the
        // last table row for what it reads beyond the plane's width.
        if (c.p2.size() < rows * size_t(W) + kColumnStrip) c.p2.resize(rows * size_t(W) + kColumnStrip);
        if (c.p1.size() < size_t(W) + kColumnStrip) c.p1.resize(size_t(W) + kColumnStrip);
        if (c.bound.size() < rows * size_t(c.strips)) c.bound.resize(rows * size_t(c.strips));
    } catch (const std::bad_alloc&) {
        return false;
    }
    BlurColumnsWithSums(plane, H, r, c, spanLo, spanHi);
    return true;
}

}  // namespace

bool BoneShape::RasterizeMask(const BoneShapeParams& p, const BoneShapeBox& box, ByteMaskRect& mask) {
    if (!BitmapSizeAllowed(box.width, box.height)) return false;
    const int W = box.width, H = box.height;
    // A mask made again (a view's overlay after a scroll or zoom) keeps its
    // buffer when it fits and is not far too big: no allocation, and its
    // pages are warm.
    const size_t size = size_t(W) * size_t(H);
    std::vector<uint8_t> plane;
    if (mask.bytes.capacity() >= size && mask.bytes.capacity() / 2 <= size) plane = std::move(mask.bytes);
    // Each row's stretch that may hold set bytes, where the feather's pass
    // finds it (kept with the mask, their buffers reused likewise).
    std::vector<int32_t> spanLo = std::move(mask.rowLo), spanHi = std::move(mask.rowHi);
    bool spans = false;
    const BoneFrame f = FrameOf(p);
    const double featherPx = FiniteOr(p.feather, 0);
    const int r = !(f.length >= 1) ? 0
                  : featherPx >= 1e6 ? kStackBlurMaxRadius
                                     : std::min(int(std::ceil(featherPx)), kStackBlurMaxRadius);
    // A wide feather's column pass works from sums down the rows that hold
    // set bytes and skips the rest of its reach; a narrow one reaches little
    // past them, and the moving window costs less there.
    bool fromSums = r >= kSumsRadius;
    double low = 0, high = 0, V = 0;
    if (f.length >= 1) InsideExtent(p, f.length, low, high, V);
    if (fromSums) {
        // The sums take four bytes a pixel of the rows that can hold set
        // bytes (and of the blur's reach past a plane end they touch): a
        // region that tall on a wide box (a big part's runtime mask) keeps
        // the moving window, which needs no more than the plane.
        int first = H, last = -1;
        for (int j = 0; j < H; ++j) {
            int i0, i1;
            RowSpan(p, f, low, high, V, box, j, i0, i1);
            if (i0 < i1) first = std::min(first, j), last = j;
        }
        const int64_t rows = first > last ? 0 : int64_t(last - first + 1) + (first == 0 ? r : 0) + (last == H - 1 ? r : 0);
        fromSums = rows * W <= kSumsEntries;
    }
    try {
        // From sums, the rows that can hold set bytes are cleared as they
        // are made and the column pass writes every byte, so the old bytes
        // of a reused buffer need no clearing.
        if (fromSums) plane.resize(size);
        else plane.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (f.length >= 1) {
        // Only the stretch of each row the region can reach is tested. The
        // feather's row pass is worked out from the row's runs of set
        // pixels (the bytes of a stack blur of the row); the column pass
        // then blurs the plane.
        const bool wide = ActiveCpuLevel() >= CpuLevel::Avx512;
        const std::vector<uint8_t> edgeBytes = r >= 1 ? EdgeBytes(r) : std::vector<uint8_t>();
        const uint8_t* rise = edgeBytes.data();
        const uint8_t* fall = r >= 1 ? rise + (2 * r + 2) : nullptr;
        // TentPrefix(-q, r) at q + W + r: a run's share of each pixel of a
        // row is a stretch of it read forwards.
        std::vector<int32_t> reach(r >= 1 ? size_t(2 * W + 2 * r + 2) : 0);
        for (size_t i = 0; i < reach.size(); ++i) reach[i] = int32_t(TentPrefix(-(int64_t(i) - W - r), r));
        // Where each row can hold set bytes once its runs are feathered.
        std::vector<int32_t> rowLo(size_t(H), 0), rowHi(size_t(H), 0);
        // Rows the region's rectangle reaches (cleared and made below).
        std::vector<char> made(size_t(H), 0);
        ParallelRegion(int64_t(W) * H > 65536, [&](const WorkTeam& team) {
            std::vector<int32_t> runs, edges, sums;
            team.For(0, H, Split::Static(), [&](int j) {
                uint8_t* row = plane.data() + size_t(j) * size_t(W);
                const double y = box.top + j + 0.5;
                int i0, i1;
                RowSpan(p, f, low, high, V, box, j, i0, i1);
                runs.clear();
                if (i0 >= i1) return;
                made[size_t(j)] = 1;
                if (fromSums) std::memset(row, 0, size_t(W));
                if (wide) InsideRowAvx512(p, f, box, y, i0, i1, row, runs);
                else InsideRow(p, f, box, y, i0, i1, row, runs);
                if (!runs.empty()) {
                    rowLo[size_t(j)] = std::max(runs.front() - std::max(r, 0) - 1, 0);
                    rowHi[size_t(j)] = std::min(runs.back() + std::max(r, 0) + 1, W);
                }
                if (r >= 1) BlurBinaryRow(wide && fromSums, row, W, runs, r, rise, fall, reach.data(), edges, sums);
            });
        });
        if (r >= 1) {
            try {
                spanLo.resize(size_t(H));
                spanHi.resize(size_t(H));
            } catch (const std::bad_alloc&) {
                mask.bytes = std::move(plane);
                return false;
            }
        }
        if (r >= 1 && !fromSums) {
            StackBlurGray8Columns(plane.data(), W, H, r, FilterJob(), rowLo.data(), rowHi.data());
            // Each row's first and last set byte, read from both ends a
            // word at a time (a narrow feather's mask is small and warm).
            for (int j = 0; j < H; ++j) {
                const uint8_t* row = plane.data() + size_t(j) * size_t(W);
                int a = 0, b = W;
                auto clear = [&](int at) {
                    uint64_t v;
                    std::memcpy(&v, row + at, 8);
                    return v == 0;
                };
                while (a + 8 <= b && clear(a)) a += 8;
                while (a < b && row[a] == 0) ++a;
                while (b - 8 >= a && clear(b - 8)) b -= 8;
                while (b > a && row[b - 1] == 0) --b;
                spanLo[size_t(j)] = a < b ? a : 0;
                spanHi[size_t(j)] = a < b ? b : 0;
            }
            spans = true;
        }
        if (fromSums) {
            // The rows holding set bytes, and any row between them the
            // rectangle missed, cleared.
            int first = H, last = -1;
            for (int j = 0; j < H; ++j)
                if (rowHi[size_t(j)] > rowLo[size_t(j)]) first = std::min(first, j), last = j;
            for (int j = first; j <= last; ++j)
                if (!made[size_t(j)]) std::memset(plane.data() + size_t(j) * size_t(W), 0, size_t(W));
            if (!BlurColumnsFromSums(plane.data(), W, H, r, rowLo.data(), rowHi.data(), first, last, spanLo.data(),
                                     spanHi.data())) {
                mask.bytes = std::move(plane);
                return false;
            }
            spans = true;
        }
    }
    mask.x = int32_t(box.left);
    mask.y = int32_t(box.top);
    mask.width = W;
    mask.height = H;
    mask.bytes = std::move(plane);
    if (spans) {
        mask.rowLo = std::move(spanLo);
        mask.rowHi = std::move(spanHi);
    } else {
        mask.rowLo.clear();
        mask.rowHi.clear();
    }
    return true;
}

BitmapPtr BoneShape::Rasterize(const BoneShapeParams& p, const BoneShapeBox& box, const uint8_t rgba[4]) {
    ByteMaskRect mask;
    if (!RasterizeMask(p, box, mask)) return nullptr;
    BitmapPtr out = Bitmap::Create(box.width, box.height);
    if (!out) return nullptr;
    const int W = box.width, H = box.height;
    const uint32_t red = rgba[0], green = rgba[1], blue = rgba[2], alpha = rgba[3];
    for (int j = 0; j < H; ++j) {
        const uint8_t* src = mask.bytes.data() + size_t(j) * size_t(W);
        uint8_t* dst = out->Row(j);
        for (int i = 0; i < W; ++i) {
            const uint32_t v = src[i];
            if (v == 0) continue;
            const uint32_t A = (v * alpha + 127) / 255;
            dst[4 * i + 0] = uint8_t(blue * A / 255);
            dst[4 * i + 1] = uint8_t(green * A / 255);
            dst[4 * i + 2] = uint8_t(red * A / 255);
            dst[4 * i + 3] = uint8_t(A);
        }
    }
    return out;
}

BoneShape::OverlayPlan BoneShape::PlanOverlay(const BoneShapeParams& p, double clipLeft, double clipTop,
                                              double clipRight, double clipBottom) {
    OverlayPlan plan;
    BoneShapeParams& q = plan.params;
    q = p;
    // The blur reaches no further than its largest radius, so a wider
    // feather changes no byte; bounded, the margin stays small.
    q.feather = std::clamp(FiniteOr(p.feather, 0), 0.0, double(kStackBlurMaxRadius));
    if (!(std::hypot(q.tailX - q.headX, q.tailY - q.headY) >= 1)) return plan;
    const BoneShapeBox whole = Bounds(q);
    // The blur reads this far, so pixels just outside the clip are rasterised.
    const double reach = std::ceil(q.feather) + 1;
    const double lim = 4.0 * kMaxBitmapSide;
    auto bounded = [&](double v) { return std::clamp(FiniteOr(v, 0), -lim, lim); };
    const double left = std::max(whole.left, std::floor(bounded(clipLeft)) - reach);
    const double top = std::max(whole.top, std::floor(bounded(clipTop)) - reach);
    const double right = std::min(whole.left + whole.width, std::ceil(bounded(clipRight)) + reach);
    const double bottom = std::min(whole.top + whole.height, std::ceil(bounded(clipBottom)) + reach);
    if (!(right > left) || !(bottom > top)) return plan;
    plan.box.left = left;
    plan.box.top = top;
    plan.box.width = int(right - left);
    plan.box.height = int(bottom - top);
    plan.empty = false;
    return plan;
}

int64_t WholeImageMaskSide(float side) {
    return std::max<int64_t>(int64_t(std::round(std::clamp(std::max(FiniteOr(side, 1), 1.0), 1.0, 1e9))), 1);
}

bool BuildBoneMask(float w, float h, const Bone& bone, bool wholeImage, ByteMaskRect& mask) {
    const double W = FiniteOr(w, 1), H = FiniteOr(h, 1);
    if (wholeImage) {
        const int64_t wpx = WholeImageMaskSide(w), hpx = WholeImageMaskSide(h);
        if (!BitmapSizeAllowed(wpx, hpx)) return false;
        mask.x = mask.y = 0;
        mask.width = int32_t(wpx);
        mask.height = int32_t(hpx);
        mask.bytes.assign(size_t(wpx) * size_t(hpx), 255);
        mask.rowLo.clear();
        mask.rowHi.clear();
        return true;
    }
    const BoneShapeParams p = MakeBoneShapeParams(bone, W, H);
    if (!(std::hypot(p.tailX - p.headX, p.tailY - p.headY) >= 1)) return false;
    const BoneShapeBox box = BoneShape::Bounds(p);
    return BoneShape::RasterizeMask(p, box, mask);
}
