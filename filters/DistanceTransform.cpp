// Two phases: a vertical distance per column, then per row the lower envelope
// of the parabolas (x - i)^2 + g(i)^2.
#include "filters/DistanceTransform.h"

#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "platform/CpuLevel.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace {

bool WorthThreads(int width, int height) { return int64_t(width) * height >= (int64_t(1) << 14); }

// Correctly rounded single-precision square roots (what std::sqrt gives), in a
// loop the compiler can vectorise.
void SqrtInPlace(float* v, int n) {
    int i = 0;
#if defined(__SSE__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(v + i, _mm_sqrt_ps(_mm_loadu_ps(v + i)));
#endif
    for (; i < n; ++i) v[i] = std::sqrt(v[i]);
}

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

namespace {

// G holds vertical distances up to width + height + 1: 16 bits for every
// bitmap within the side caps, halving the memory the two phases stream.
//
// The vertical distances of row y are kept in the first bytes of output row y
// (copied in and out with memcpy), so no image-sized scratch is allocated, and
// its pages faulted in, on every call: on a busy machine that first touch,
// made by one thread, cost more than the whole transform. The row phase reads
// a row's distances before it writes that row. Both phases share their work
// out dynamically, so one thread held up by other processes does not hold up
// the rest.
template <typename G>
void DistanceTransformWith(const uint8_t* mask, int width, int height, float* out, bool border,
                           const FilterJob& job) {
    const int W = width, H = height;
    const int32_t inf = W + H + 1;
    const size_t w = size_t(W);
    auto gRow = [&](int y, int x0) { return reinterpret_cast<unsigned char*>(out + size_t(y) * w) + size_t(x0) * sizeof(G); };

    // Column phase over blocks of columns, row by row so that whole block rows
    // vectorise; the running distances stay in the first-level cache.
    constexpr int kBlock = 128;
    const FilterCancelCheck cancel(job);
    {
        // The row phase, with its search along each row, is the larger part.
        const FilterRowProgress columnsDone(job.Narrow(0, 0.3), (W + kBlock - 1) / kBlock);
        ParallelRegion(WorthThreads(W, H), [&](const WorkTeam& team) {
            alignas(64) G run[kBlock];
            alignas(64) G below[kBlock];
            team.For(0, (W + kBlock - 1) / kBlock, Split::Dynamic(), [&, H](int blk) {
                if (cancel()) return;
                const int x0 = blk * kBlock, n = std::min(W, x0 + kBlock) - x0;
                const size_t bytes = size_t(n) * sizeof(G);
                // Down: distance to the nearest zero above (the top border counting as one).
                const G first = G(border ? 1 : inf);
                for (int x = 0; x < n; ++x) run[x] = mask[x0 + x] ? first : G(0);
                for (int y = 1; y < H; ++y) {
                    std::memcpy(gRow(y - 1, x0), run, bytes);
                    const uint8_t* __restrict m = mask + size_t(y) * w + x0;
                    for (int x = 0; x < n; ++x) run[x] = m[x] ? G(std::min(int32_t(run[x]) + 1, inf)) : G(0);
                }
                // Up: the nearer of that and the nearest zero below.
                if (border)
                    for (int x = 0; x < n; ++x) run[x] = std::min(run[x], G(1));
                std::memcpy(gRow(H - 1, x0), run, bytes);
                for (int y = H - 2; y >= 0; --y) {
                    std::memcpy(below, gRow(y, x0), bytes);
                    for (int x = 0; x < n; ++x) run[x] = G(std::min(int32_t(below[x]), int32_t(run[x]) + 1));
                    std::memcpy(gRow(y, x0), run, bytes);
                }
                columnsDone.Done();
            });
        });
    }

    // Row phase.
    const FilterRowProgress rowsDone(job.Narrow(0.3, 1), H);
    ParallelRegion(WorthThreads(W, H), [&](const WorkTeam& team) {
        std::vector<int32_t> s(w), t(w);
        std::vector<int64_t> g2(w);
        std::vector<G> gr(w);
        team.For(0, H, Split::Dynamic(16), [&, W](int y) {
            if (cancel()) return;
            std::memcpy(gr.data(), gRow(y, 0), w * sizeof(G));
            for (int x = 0; x < W; ++x) g2[size_t(x)] = int64_t(gr[size_t(x)]) * gr[size_t(x)];
            auto f = [&](int64_t x, int32_t i) { return (x - i) * (x - i) + g2[size_t(i)]; };
            int q = 0;
            s[0] = 0;
            t[0] = 0;
            for (int32_t i = 1; i < W; ++i) {
                while (q >= 0 && f(t[size_t(q)], i) < f(t[size_t(q)], s[size_t(q)])) --q;
                if (q < 0) {
                    q = 0;
                    s[0] = i;
                    t[0] = 0;
                } else {
                    const int64_t sq = s[size_t(q)];
                    const int64_t m =
                        1 + FloorDiv(int64_t(i) * i - sq * sq + g2[size_t(i)] - g2[size_t(sq)], 2 * (int64_t(i) - sq));
                    if (m < W) {
                        ++q;
                        s[size_t(q)] = i;
                        t[size_t(q)] = int32_t(m);
                    }
                }
            }
            float* o = out + size_t(y) * w;
            for (int32_t x = W - 1; x >= 0; --x) {
                int64_t d2 = f(x, s[size_t(q)]);
                if (border) d2 = std::min({d2, int64_t(x + 1) * (x + 1), int64_t(W - x) * (W - x)});
                o[x] = float(d2);
                if (x == t[size_t(q)]) --q;
            }
            SqrtInPlace(o, W);
            rowsDone.Done();
        });
    });
}

}  // namespace

void DistanceTransform(const uint8_t* mask, int width, int height, float* out, bool border, const FilterJob& job) {
    if (!mask || !out || width < 1 || height < 1) return;
    if (int64_t(width) + height + 1 <= 0xFFFF) DistanceTransformWith<uint16_t>(mask, width, height, out, border, job);
    else DistanceTransformWith<int32_t>(mask, width, height, out, border, job);
}

namespace {

// Vertical distances capped at `limit` (they stay below 256), one byte each:
// down each column, then up, over strips of columns row by row so that whole
// strip rows vectorise.
void CappedColumnDistances(const uint8_t* mask, int W, int H, bool border, int limit, uint8_t* g,
                           const FilterJob& job) {
    constexpr int kStrip = 256;
    const size_t w = size_t(W);
    const uint8_t cap = uint8_t(limit), first = uint8_t(border ? std::min(1, limit) : limit);
    const FilterCancelCheck cancel(job);
    const FilterRowProgress progress(job, (W + kStrip - 1) / kStrip);
    ParallelFor(0, (W + kStrip - 1) / kStrip, Split::Dynamic(1, WorthThreads(W, H)), [&, H, first, cap](int strip) {
        if (cancel()) return;
        const int x0 = strip * kStrip;
        const int n = std::min(W, x0 + kStrip) - x0;
        {
            const uint8_t* __restrict m = mask + x0;
            uint8_t* __restrict o = g + x0;
            for (int x = 0; x < n; ++x) o[x] = m[x] ? first : uint8_t(0);
        }
        for (int y = 1; y < H; ++y) {
            const uint8_t* __restrict m = mask + size_t(y) * w + x0;
            const uint8_t* __restrict above = g + size_t(y - 1) * w + x0;
            uint8_t* __restrict o = g + size_t(y) * w + x0;
            for (int x = 0; x < n; ++x) o[x] = m[x] ? std::min(uint8_t(above[x] + 1), cap) : uint8_t(0);
        }
        if (border) {
            uint8_t* o = g + size_t(H - 1) * w + x0;
            for (int x = 0; x < n; ++x) o[x] = std::min(o[x], uint8_t(1));
        }
        for (int y = H - 2; y >= 0; --y) {
            const uint8_t* __restrict below = g + size_t(y + 1) * w + x0;
            uint8_t* __restrict o = g + size_t(y) * w + x0;
            for (int x = 0; x < n; ++x) o[x] = std::min(o[x], uint8_t(below[x] + 1));
        }
        progress.Done();
    });
}

// One row of the bounded transform from its capped vertical distances gr:
// squared distances (at most (C - 1)^2 + C^2, so 16-bit lanes) searched over
// the 2 C - 1 nearest columns, then square-rooted. g2 holds W + 2 C entries.
[[gnu::always_inline]] inline void BoundedRow(const uint8_t* __restrict gr, int W, int C, bool border,
                                              int16_t* __restrict g2, int16_t* __restrict best, float* __restrict o) {
    const int16_t far2 = int16_t(C * C);
    int16_t* __restrict p = g2 + C;
    for (int x = 0; x < W; ++x) p[x] = int16_t(int16_t(gr[x]) * int16_t(gr[x]));
    for (int k = 0; k < C; ++k) g2[k] = g2[C + W + k] = far2;
    for (int x = 0; x < W; ++x) best[x] = p[x];
    for (int d = 1; d < C; ++d) {
        const int16_t d2 = int16_t(d * d);
        const int16_t* __restrict left = p - d;
        const int16_t* __restrict right = p + d;
        for (int x = 0; x < W; ++x) best[x] = std::min(best[x], int16_t(d2 + std::min(left[x], right[x])));
    }
    if (border)
        for (int x = 0; x < W; ++x) {
            // Only the first and last C columns can be nearer the sides.
            if (x == C && W - C > C) x = W - C;
            const int32_t side = std::min((x + 1) * (x + 1), (W - x) * (W - x));
            if (side < best[x]) best[x] = int16_t(side);
        }
    // Every entry is at most far2: (C^2 for a capped column, or nearer.)
    for (int x = 0; x < W; ++x) o[x] = float(best[x]);
    SqrtInPlace(o, W);
}

#define BOUNDED_ROW_LEVEL(Suffix, Target)                                                                    \
    Target void BoundedRow##Suffix(const uint8_t* gr, int W, int C, bool border, int16_t* g2, int16_t* best, \
                                   float* o) {                                                               \
        BoundedRow(gr, W, C, border, g2, best, o);                                                           \
    }
BOUNDED_ROW_LEVEL(Baseline, )
BOUNDED_ROW_LEVEL(Avx2, __attribute__((target("avx2"))))
BOUNDED_ROW_LEVEL(Avx512, __attribute__((target("arch=x86-64-v4"))))
#undef BOUNDED_ROW_LEVEL

using BoundedRowFn = void (*)(const uint8_t*, int, int, bool, int16_t*, int16_t*, float*);
BoundedRowFn PickBoundedRow() {
    switch (ActiveCpuLevel()) {
    case CpuLevel::Avx512: return &BoundedRowAvx512;
    case CpuLevel::Avx2: return &BoundedRowAvx2;
    case CpuLevel::Baseline: break;
    }
    return &BoundedRowBaseline;
}

}  // namespace

namespace {

// DistanceTransformBelow over the whole mask.
void DistanceBelowWhole(const uint8_t* mask, int width, int height, float* out, bool border, int limit,
                        const FilterJob& job) {
    const int W = width, H = height;
    const size_t w = size_t(W);
    if (limit > kDistanceBoundedMax) {
        DistanceTransform(mask, W, H, out, border, job);
        const float cap = float(limit);
        ParallelFor(0, H, Split::Static(WorthThreads(W, H)), [&, W](int y) {
            float* o = out + size_t(y) * w;
            for (int x = 0; x < W; ++x) o[x] = std::min(o[x], cap);
        });
        return;
    }
    // With vertical distances capped at the limit, a pixel nearer than the
    // limit to a zero pixel finds it within limit - 1 columns, among columns
    // whose distance the cap left alone; the capped columns only offer
    // distances of the limit or more. So a search over 2 limit - 1 columns
    // gives every distance below the limit exactly and the rest at least it.
    const int C = limit;
    const WorkPlane<uint8_t> g = MakeWorkPlane<uint8_t>(w * size_t(H));
    CappedColumnDistances(mask, W, H, border, C, g.get(), job.Narrow(0, 0.3));
    const BoundedRowFn row = PickBoundedRow();
    const FilterCancelCheck cancel(job);
    const FilterRowProgress rowsDone(job.Narrow(0.3, 1), H);
    ParallelRegion(WorthThreads(W, H), [&](const WorkTeam& team) {
        std::vector<int16_t> g2(w + 2 * size_t(C)), best(w);
        team.For(0, H, Split::Dynamic(16), [&](int y) {
            if (cancel()) return;
            row(g.get() + size_t(y) * w, W, C, border, g2.data(), best.data(), out + size_t(y) * w);
            rowsDone.Done();
        });
    });
}

}  // namespace

void DistanceTransformBelow(const uint8_t* mask, int width, int height, float* out, bool border, int limit,
                            const FilterJob& job) {
    if (!mask || !out || width < 1 || height < 1) return;
    if (limit < 1) {
        DistanceTransform(mask, width, height, out, border, job);
        return;
    }
    const int W = width, H = height;
    const size_t w = size_t(W);
    const float cap = float(limit);
    if (!border) {
        // Without the border only the mask's zero pixels count, so pixels
        // farther than the limit from their box get the limit, and inside the
        // box grown by the limit the distances of the box alone are those of
        // the whole mask (every zero pixel lies in it): the wide empty margins
        // of a grown filter cost a fill.
        int x0 = W, x1 = -1, y0 = H, y1 = -1;
        std::tie(x0, y0, x1, y1) = ParallelReduce(0, H, Split::Static(WorthThreads(W, H)), std::tuple{x0, y0, x1, y1},
                                                  [&](int y, auto& part) {
            auto& [x0, y0, x1, y1] = part;
            const uint8_t* m = mask + size_t(y) * w;
            const void* first = std::memchr(m, 0, w);
            if (!first) return;
            const int f = int(static_cast<const uint8_t*>(first) - m);
            const int l = int(static_cast<const uint8_t*>(memrchr(m, 0, w)) - m);
            x0 = std::min(x0, f);
            x1 = std::max(x1, l);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }, JoinMinMax<2>());
        const int bx0 = x0 > x1 ? 0 : int(std::max<int64_t>(0, int64_t(x0) - limit));
        const int bx1 = x0 > x1 ? 0 : int(std::min<int64_t>(W, int64_t(x1) + 1 + limit));
        const int by0 = x0 > x1 ? 0 : int(std::max<int64_t>(0, int64_t(y0) - limit));
        const int by1 = x0 > x1 ? 0 : int(std::min<int64_t>(H, int64_t(y1) + 1 + limit));
        const int bw = bx1 - bx0, bh = by1 - by0;
        if (int64_t(bw) * bh * 10 < int64_t(W) * H * 9) {
            WorkPlane<uint8_t> sub;
            WorkPlane<float> near;
            if (bw > 0 && bh > 0) {
                sub = MakeWorkPlane<uint8_t>(size_t(bw) * size_t(bh));
                near = MakeWorkPlane<float>(size_t(bw) * size_t(bh));
                ParallelFor(0, bh, Split::Static(WorthThreads(bw, bh)), [&](int y) {
                    std::memcpy(sub.get() + size_t(y) * size_t(bw), mask + size_t(by0 + y) * w + size_t(bx0), size_t(bw));
                });
                DistanceBelowWhole(sub.get(), bw, bh, near.get(), false, limit, job);
            }
            ParallelFor(0, H, Split::Static(WorthThreads(W, H)), [&](int y) {
                float* o = out + size_t(y) * w;
                if (y < by0 || y >= by1) {
                    std::fill(o, o + w, cap);
                    return;
                }
                std::fill(o, o + bx0, cap);
                std::memcpy(o + bx0, near.get() + size_t(y - by0) * size_t(bw), size_t(bw) * sizeof(float));
                std::fill(o + bx1, o + w, cap);
            });
            return;
        }
    }
    DistanceBelowWhole(mask, W, H, out, border, limit, job);
}

void DistanceTransformReference(const uint8_t* mask, int width, int height, float* out, bool border) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int64_t best = std::numeric_limits<int64_t>::max();
            for (int yy = 0; yy < height; ++yy)
                for (int xx = 0; xx < width; ++xx)
                    if (mask[size_t(yy) * width + xx] == 0)
                        best = std::min(best, int64_t(x - xx) * (x - xx) + int64_t(y - yy) * (y - yy));
            if (border) {
                const int64_t e = std::min({x + 1, width - x, y + 1, height - y});
                best = std::min(best, e * e);
            }
            if (best == std::numeric_limits<int64_t>::max()) best = int64_t(width + height + 1) * (width + height + 1);
            out[size_t(y) * width + x] = std::sqrt(float(best));
        }
}
