// The lane transform must round each product before it is added, as
// OpenCV's scalar transform does, to give its bits: the whole file is exact.
#include "platform/ExactFloat.h"
EXACT_FLOAT_BEGIN

#include "brushes/LaneDft.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kLanes = 8;

// What one row length needs: the factors in OpenCV's order, the input order
// of the first pass, and the twiddles as OpenCV builds them (in double by a
// rotation recurrence, stored as float).
struct LanePlan {
    int length = 0;
    std::vector<int> factors;
    std::vector<int> order;  // pass input i is row value order[i]
    std::vector<float> waveRe, waveIm;
    bool takes = false;
};

std::vector<int> Factorize(int n) {
    // The power of two first, then the odd factors ascending, the odd ones
    // then reversed: the order OpenCV runs its passes in.
    std::vector<int> f;
    if (n <= 5) return {n};
    const int two = n & -n;
    if (two > 1) {
        f.push_back(two);
        n /= two;
    }
    for (int d = 3; n > 1;) {
        if (n % d == 0) {
            f.push_back(d);
            n /= d;
        } else {
            d += 2;
            if (d * d > n) break;
        }
    }
    if (n > 1) f.push_back(n);
    const size_t first = (f[0] & 1) == 0 ? 1 : 0;
    std::reverse(f.begin() + long(first), f.end());
    return f;
}

LanePlan MakePlan(int length) {
    LanePlan p;
    p.length = length;
    p.factors = Factorize(length);
    // Lengths of five or less take fixed orders in OpenCV: those stay with
    // cv::dft. So do powers of two whose first rotation could not be checked
    // to come out as OpenCV's table has it (below): 128, whose tabulated sine
    // is one place off the rounding, and those past 32768.
    const bool powerOfTwo = (length & (length - 1)) == 0;
    p.takes = length > 5 && !(powerOfTwo && (length == 128 || length > 32768));
    if (!p.takes) return p;
    // Digit reversal in the mixed radix, the power of two counted as its
    // single bits (its radix-4 and radix-2 passes take bit-reversed input):
    // digit k of the pass index (lowest first) weighs the product of the
    // radices after k.
    std::vector<int> radix;
    for (int f : p.factors)
        if ((f & 1) == 0)
            for (int b = f; b > 1; b /= 2) radix.push_back(2);
        else
            radix.push_back(f);
    const size_t nr = radix.size();
    std::vector<int> weight(nr, 1);
    for (size_t k = nr - 1; k-- > 0;) weight[k] = weight[k + 1] * radix[k + 1];
    p.order.resize(size_t(length));
    for (int i = 0; i < length; ++i) {
        int rest = i, j = 0;
        for (size_t k = 0; k < nr; ++k) {
            j += (rest % radix[k]) * weight[k];
            rest /= radix[k];
        }
        p.order[size_t(i)] = j;
    }
    p.waveRe.assign(size_t(length), 0.0f);
    p.waveIm.assign(size_t(length), 0.0f);
    // The first rotation: for a power of two OpenCV takes the cosine and
    // sine from a table written to 17 decimal places (so a small sine
    // keeps fewer digits than a double holds); else the sine, and the
    // cosine as the root of one less its square.
    double stepIm, stepRe;
    if (powerOfTwo) {
        const auto seventeenPlaces = [](double x) {
            char text[64];
            std::snprintf(text, sizeof text, "%.17f", x);
            return std::strtod(text, nullptr);
        };
        stepRe = seventeenPlaces(std::cos(CV_PI * 2 / length));
        stepIm = -seventeenPlaces(std::sin(CV_PI * 2 / length));
    } else {
        stepIm = std::sin(-CV_PI * 2 / length);
        stepRe = std::sqrt(1. - stepIm * stepIm);
    }
    double re = stepRe, im = stepIm;
    const int half = (length + 1) / 2;
    p.waveRe[0] = 1.0f;
    if ((length & 1) == 0) p.waveRe[size_t(half)] = -1.0f;
    for (int i = 1; i < half; ++i) {
        p.waveRe[size_t(i)] = float(re);
        p.waveIm[size_t(i)] = float(im);
        p.waveRe[size_t(length - i)] = float(re);
        p.waveIm[size_t(length - i)] = float(-im);
        const double nextRe = re * stepRe - im * stepIm;
        im = re * stepIm + im * stepRe;
        re = nextRe;
    }
    return p;
}

const LanePlan& PlanFor(int length) {
    static std::mutex guard;
    static std::map<int, std::unique_ptr<LanePlan>> plans;
    std::lock_guard<std::mutex> lock(guard);
    auto& slot = plans[length];
    if (!slot) slot = std::make_unique<LanePlan>(MakePlan(length));
    return *slot;
}

// Eight rows' values side by side: value k's real parts at v[2k], its
// imaginary parts at v[2k + 1].
struct alignas(32) Lanes {
    __m256 re, im;
};

__attribute__((target("avx2"))) inline __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
__attribute__((target("avx2"))) inline __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
__attribute__((target("avx2"))) inline __m256 Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }

// A product of lanes and a twiddle: re*wr - im*wi, re*wi + im*wr, each
// product rounded on its own.
struct Twiddle {
    __m256 re, im;
};
__attribute__((target("avx2"))) inline Twiddle TwiddleAt(const LanePlan& p, int d) {
    return {_mm256_set1_ps(p.waveRe[size_t(d)]), _mm256_set1_ps(p.waveIm[size_t(d)])};
}
__attribute__((target("avx2"))) inline Lanes Times(const Lanes& x, const Twiddle& w) {
    return {Sub(Mul(x.re, w.re), Mul(x.im, w.im)), Add(Mul(x.re, w.im), Mul(x.im, w.re))};
}

// Radix-4 pass of the power of two (bit-reversed input).
__attribute__((target("avx2"))) void Radix4Pass(Lanes* base, const LanePlan& p, int nx, int dw0) {
    const int n0 = p.length, n = nx * 4;
    for (int i = 0; i < n0; i += n) {
        for (int j = 0, dw = 0; j < nx; ++j, dw += dw0) {
            Lanes* v0 = base + i + j;
            Lanes* v1 = v0 + nx * 2;
            __m256 r0, i0, r1, i1, r2, i2, r3, i3, r4, i4;
            if (j == 0) {
                r1 = Add(v1[0].re, v1[nx].re), i1 = Add(v1[0].im, v1[nx].im);
                r3 = Sub(v1[0].im, v1[nx].im), i3 = Sub(v1[nx].re, v1[0].re);
                r2 = v0[0].re, i2 = v0[0].im;
            } else {
                const Lanes b = Times(v0[nx], TwiddleAt(p, dw * 2));
                r2 = b.re, i2 = b.im;
                // The odd inputs' products come out with re and im swapped.
                const Twiddle w1 = TwiddleAt(p, dw), w3 = TwiddleAt(p, dw * 3);
                r0 = Add(Mul(v1[0].re, w1.im), Mul(v1[0].im, w1.re));
                i0 = Sub(Mul(v1[0].re, w1.re), Mul(v1[0].im, w1.im));
                r3 = Add(Mul(v1[nx].re, w3.im), Mul(v1[nx].im, w3.re));
                i3 = Sub(Mul(v1[nx].re, w3.re), Mul(v1[nx].im, w3.im));
                r1 = Add(i0, i3), i1 = Add(r0, r3);
                r3 = Sub(r0, r3), i3 = Sub(i3, i0);
                r4 = v0[0].re, i4 = v0[0].im;
                r0 = Add(r4, r2), i0 = Add(i4, i2);
                r2 = Sub(r4, r2), i2 = Sub(i4, i2);
                v0[0] = {Add(r0, r1), Add(i0, i1)};
                v1[0] = {Sub(r0, r1), Sub(i0, i1)};
                v0[nx] = {Add(r2, r3), Add(i2, i3)};
                v1[nx] = {Sub(r2, r3), Sub(i2, i3)};
                continue;
            }
            r4 = v0[nx].re, i4 = v0[nx].im;
            r0 = Add(r2, r4), i0 = Add(i2, i4);
            r2 = Sub(r2, r4), i2 = Sub(i2, i4);
            v0[0] = {Add(r0, r1), Add(i0, i1)};
            v1[0] = {Sub(r0, r1), Sub(i0, i1)};
            v0[nx] = {Add(r2, r3), Add(i2, i3)};
            v1[nx] = {Sub(r2, r3), Sub(i2, i3)};
        }
    }
}

// The radix-2 pass left when the power of two is not a power of four.
__attribute__((target("avx2"))) void Radix2Pass(Lanes* base, const LanePlan& p, int nx, int dw0) {
    const int n0 = p.length, n = nx * 2;
    for (int i = 0; i < n0; i += n) {
        for (int j = 0, dw = 0; j < nx; ++j, dw += dw0) {
            Lanes* v = base + i + j;
            const Lanes a = v[0];
            const Lanes b = j == 0 ? v[nx] : Times(v[nx], TwiddleAt(p, dw));
            v[0] = {Add(a.re, b.re), Add(a.im, b.im)};
            v[nx] = {Sub(a.re, b.re), Sub(a.im, b.im)};
        }
    }
}

__attribute__((target("avx2"))) void Radix3Pass(Lanes* base, const LanePlan& p, int nx, int dw0) {
    const int n0 = p.length, n = nx * 3;
    const __m256 sin120 = _mm256_set1_ps(float(0.86602540378443864676372317075294));
    const __m256 half = _mm256_set1_ps(0.5f);
    for (int i = 0; i < n0; i += n) {
        for (int j = 0, dw = 0; j < nx; ++j, dw += dw0) {
            Lanes* v = base + i + j;
            __m256 r0, i0, r1, i1, r2, i2;
            if (j == 0) {
                r1 = Add(v[nx].re, v[nx * 2].re), i1 = Add(v[nx].im, v[nx * 2].im);
                r2 = Mul(sin120, Sub(v[nx].im, v[nx * 2].im));
                i2 = Mul(sin120, Sub(v[nx * 2].re, v[nx].re));
            } else {
                const Lanes a = Times(v[nx], TwiddleAt(p, dw));
                const Lanes b = Times(v[nx * 2], TwiddleAt(p, dw * 2));
                r0 = a.re, i0 = a.im;
                // b's parts land swapped: i2 its real part, r2 its imaginary.
                i2 = b.re, r2 = b.im;
                r1 = Add(r0, i2), i1 = Add(i0, r2);
                r2 = Mul(sin120, Sub(i0, r2)), i2 = Mul(sin120, Sub(i2, r0));
            }
            r0 = v[0].re, i0 = v[0].im;
            v[0] = {Add(r0, r1), Add(i0, i1)};
            r0 = Sub(r0, Mul(half, r1)), i0 = Sub(i0, Mul(half, i1));
            v[nx] = {Add(r0, r2), Add(i0, i2)};
            v[nx * 2] = {Sub(r0, r2), Sub(i0, i2)};
        }
    }
}

__attribute__((target("avx2"))) void Radix5Pass(Lanes* base, const LanePlan& p, int nx, int dw0) {
    const int n0 = p.length, n = nx * 5;
    const float c2 = float(0.559016994374947424102293417182819), c3 = float(-0.951056516295153572116439333379382);
    const float c4 = float(-1.538841768587626701285145288018455), c5 = float(0.363271264002680442947733378740309);
    const __m256 k2 = _mm256_set1_ps(c2), k3 = _mm256_set1_ps(c3), k3n = _mm256_set1_ps(-c3);
    const __m256 k4 = _mm256_set1_ps(c4), k4n = _mm256_set1_ps(-c4), k5 = _mm256_set1_ps(c5), k5n = _mm256_set1_ps(-c5);
    const __m256 quarter = _mm256_set1_ps(0.25f);
    for (int i = 0; i < n0; i += n) {
        for (int j = 0, dw = 0; j < nx; ++j, dw += dw0) {
            Lanes* v0 = base + i + j;
            Lanes* v1 = v0 + nx * 2;
            Lanes* v2 = v1 + nx * 2;
            // Every input but the first times its twiddle, the first column's
            // (1, 0) too.
            const Lanes a = Times(v0[nx], TwiddleAt(p, dw)), b = Times(v2[0], TwiddleAt(p, dw * 4));
            __m256 r1 = Add(a.re, b.re), i1 = Add(a.im, b.im);
            __m256 r3 = Sub(a.re, b.re), i3 = Sub(a.im, b.im);
            const Lanes c = Times(v1[nx], TwiddleAt(p, dw * 3)), d = Times(v1[0], TwiddleAt(p, dw * 2));
            __m256 r2 = Add(c.re, d.re), i2 = Add(c.im, d.im);
            __m256 r4 = Sub(c.re, d.re), i4 = Sub(c.im, d.im);
            __m256 r0 = v0[0].re, i0 = v0[0].im;
            __m256 r5 = Add(r1, r2), i5 = Add(i1, i2);
            v0[0] = {Add(r0, r5), Add(i0, i5)};
            r0 = Sub(r0, Mul(quarter, r5)), i0 = Sub(i0, Mul(quarter, i5));
            r1 = Mul(k2, Sub(r1, r2)), i1 = Mul(k2, Sub(i1, i2));
            r2 = Mul(k3n, Add(i3, i4)), i2 = Mul(k3, Add(r3, r4));
            i3 = Mul(i3, k5n), r3 = Mul(r3, k5);
            i4 = Mul(i4, k4n), r4 = Mul(r4, k4);
            r5 = Add(r2, i3), i5 = Add(i2, r3);
            r2 = Sub(r2, i4), i2 = Sub(i2, r4);
            r3 = Add(r0, r1), i3 = Add(i0, i1);
            r0 = Sub(r0, r1), i0 = Sub(i0, i1);
            v0[nx] = {Add(r3, r2), Add(i3, i2)};
            v2[0] = {Sub(r3, r2), Sub(i3, i2)};
            v1[0] = {Add(r0, r5), Add(i0, i5)};
            v1[nx] = {Sub(r0, r5), Sub(i0, i5)};
        }
    }
}

// One generic odd pass of `factor` over eight rows, nx the span the passes
// before it covered: OpenCV's operations and order, lane-wise.
__attribute__((target("avx2"))) void OddPass(Lanes* v0, const LanePlan& p, int factor, int nx, int dw0,
                                             Lanes* a, Lanes* b) {
    const int n0 = p.length, n = nx * factor, half = (factor - 1) / 2, dwf = n0 / factor;
    const float* wr = p.waveRe.data();
    const float* wi = p.waveIm.data();
    for (int i = 0; i < n0; i += n) {
        for (int j = 0, dw = 0; j < nx; ++j, dw += dw0) {
            Lanes* v = v0 + i + j;
            const Lanes first = v[0];
            Lanes sum = first;
            if (j == 0) {
                for (int q = 1, k = nx; q <= half; ++q, k += nx) {
                    const Lanes x = v[k], y = v[n - k];
                    const __m256 r0 = Add(x.re, y.re), i0 = Sub(x.im, y.im);
                    const __m256 r1 = Sub(x.re, y.re), i1 = Add(x.im, y.im);
                    sum.re = Add(sum.re, r0);
                    sum.im = Add(sum.im, i1);
                    a[q - 1] = {r0, i0};
                    b[q - 1] = {r1, i1};
                }
            } else {
                const int mirror = dw * factor;
                for (int q = 1, k = nx, d = dw; q <= half; ++q, k += nx, d += dw) {
                    const Lanes x = v[k], y = v[n - k];
                    const __m256 cr = _mm256_set1_ps(wr[d]), ci = _mm256_set1_ps(wi[d]);
                    const __m256 mr = _mm256_set1_ps(wr[mirror - d]), mi = _mm256_set1_ps(wi[mirror - d]);
                    const __m256 r2 = Sub(Mul(x.re, cr), Mul(x.im, ci));
                    const __m256 i2 = Add(Mul(x.re, ci), Mul(x.im, cr));
                    const __m256 r1a = Sub(Mul(y.re, mr), Mul(y.im, mi));
                    const __m256 i1a = Add(Mul(y.re, mi), Mul(y.im, mr));
                    const __m256 r0 = Add(r2, r1a), i0 = Sub(i2, i1a);
                    const __m256 r1 = Sub(r2, r1a), i1 = Add(i2, i1a);
                    sum.re = Add(sum.re, r0);
                    sum.im = Add(sum.im, i1);
                    a[q - 1] = {r0, i0};
                    b[q - 1] = {r1, i1};
                }
            }
            v[0] = sum;
            for (int q = 1, k = nx; q <= half; ++q, k += nx) {
                Lanes s0 = first, s1 = first;
                const int step = dwf * q;
                for (int m = 0, d = step; m < half; ++m) {
                    const __m256 cr = _mm256_set1_ps(wr[d]), ci = _mm256_set1_ps(wi[d]);
                    const __m256 r0 = Mul(cr, a[m].re), i0 = Mul(ci, a[m].im);
                    const __m256 r1 = Mul(cr, b[m].im), i1 = Mul(ci, b[m].re);
                    s1.re = Add(s1.re, Add(r0, i0));
                    s0.re = Add(s0.re, Sub(r0, i0));
                    s1.im = Add(s1.im, Sub(r1, i1));
                    s0.im = Add(s0.im, Add(r1, i1));
                    d += step;
                    if (d >= n0) d -= n0;
                }
                v[k] = s0;
                v[n - k] = s1;
            }
        }
    }
}

__attribute__((target("avx2"))) void Rows8(float* const* row, int count, const LanePlan& p, bool inverseScaled,
                                           Lanes* v, Lanes* scratch) {
    const int n0 = p.length;
    // Gather in the first pass's order, each row's (re, im) pairs two to a
    // half and split into re and im lanes, conjugated for the inverse (a sign
    // flip, as OpenCV's negation). Lanes past the last row repeat it and are
    // never written back.
    const __m256 flip = _mm256_set1_ps(inverseScaled ? -0.0f : 0.0f);
    for (int i = 0; i < n0; ++i) {
        const size_t from = 2 * size_t(p.order[size_t(i)]);
        const auto pair = [&](int l) { return reinterpret_cast<const __m64*>(row[l] + from); };
        const __m128 q0 = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pair(0)))), pair(1));
        const __m128 q1 = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pair(2)))), pair(3));
        const __m128 q2 = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pair(4)))), pair(5));
        const __m128 q3 = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pair(6)))), pair(7));
        const __m256 a = _mm256_set_m128(q2, q0), b = _mm256_set_m128(q3, q1);
        v[i] = {_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                _mm256_xor_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), flip)};
    }
    int nx = 1, dw0 = n0;
    size_t f = 0;
    if ((p.factors[0] & 1) == 0) {
        const int two = p.factors[0];
        for (; nx * 4 <= two; nx *= 4) {
            dw0 /= 4;
            Radix4Pass(v, p, nx, dw0);
        }
        for (; nx < two; nx *= 2) {
            dw0 /= 2;
            Radix2Pass(v, p, nx, dw0);
        }
        f = 1;
    }
    for (; f < p.factors.size(); ++f) {
        const int factor = p.factors[f];
        dw0 /= factor;
        if (factor == 3)
            Radix3Pass(v, p, nx, dw0);
        else if (factor == 5)
            Radix5Pass(v, p, nx, dw0);
        else
            OddPass(v, p, factor, nx, dw0, scratch, scratch + factor);
        nx *= factor;
    }
    if (inverseScaled) {
        const float scale = float(1. / n0);
        const __m256 sr = _mm256_set1_ps(scale), si = _mm256_set1_ps(-scale);
        for (int i = 0; i < n0; ++i) v[i] = {Mul(v[i].re, sr), Mul(v[i].im, si)};
    }
    // Each row's value pairs out of the lanes: interleaved re, im halves,
    // row l's pair in half l / 2, low or high.
    for (int i = 0; i < n0; ++i) {
        const __m256 lo = _mm256_unpacklo_ps(v[i].re, v[i].im), hi = _mm256_unpackhi_ps(v[i].re, v[i].im);
        const __m128 pairs[4] = {_mm256_castps256_ps128(lo), _mm256_castps256_ps128(hi), _mm256_extractf128_ps(lo, 1),
                                 _mm256_extractf128_ps(hi, 1)};
        for (int l = 0; l < count; ++l) {
            __m64* to = reinterpret_cast<__m64*>(row[l] + 2 * i);
            if (l & 1)
                _mm_storeh_pi(to, pairs[l >> 1]);
            else
                _mm_storel_pi(to, pairs[l >> 1]);
        }
    }
}

// A 32-byte aligned array of lanes that only grows.
struct LaneBuffer {
    Lanes* lanes = nullptr;
    size_t size = 0;
    void Reserve(size_t n) {
        if (n <= size) return;
        std::free(lanes);
        lanes = static_cast<Lanes*>(std::aligned_alloc(64, n * sizeof(Lanes)));
        if (!lanes) throw std::bad_alloc();
        size = n;
    }
    Lanes* data() const { return lanes; }
    ~LaneBuffer() { std::free(lanes); }
};

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

}  // namespace

bool LaneDftTakes(int length) { return HaveAvx2() && PlanFor(length).takes; }

void LaneDftRows(cv::Mat& rows, bool inverseScaled) {
    const int flags = inverseScaled ? cv::DFT_ROWS | cv::DFT_SCALE | cv::DFT_INVERSE : cv::DFT_ROWS;
    if (rows.type() != CV_32FC2 || rows.empty() || !HaveAvx2() || !PlanFor(rows.cols).takes) {
        cv::dft(rows, rows, flags);
        return;
    }
    const LanePlan& p = PlanFor(rows.cols);
    int largest = 0;
    for (int f : p.factors) largest = std::max(largest, f);
    // Kept by the calling thread from call to call: a row length's values
    // and the odd passes' partial sums.
    static thread_local LaneBuffer values, scratch;
    values.Reserve(size_t(p.length));
    scratch.Reserve(size_t(2 * largest));
    for (int r = 0; r < rows.rows; r += kLanes) {
        const int count = std::min(kLanes, rows.rows - r);
        float* row[kLanes];
        for (int l = 0; l < kLanes; ++l) row[l] = rows.ptr<float>(r + std::min(l, count - 1));
        Rows8(row, count, p, inverseScaled, values.data(), scratch.data());
    }
}

EXACT_FLOAT_END
