#include "filters/MotionBlur.h"

#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "platform/CpuLevel.h"
#include "platform/WorkParallel.h"

void InitMotionBlurParams(EffectParams& p) { p.Set(MotionBlurParams{}); }

void ScaleMotionBlurParams(EffectParams& p, float f) {
    if (auto* r = p.Get<MotionBlurParams>()) r->length = f * r->length;
}

namespace {

constexpr float kInv255 = 0.003921569f;

// The shared set-up: the motion vector, the margins and the taps.
struct MotionSetup {
    float dx = 0, dy = 0;
    int px = 0, py = 0, n = 0;
    float step = 0;
};

bool SetUpMotion(const MotionBlurParams& rec, MotionSetup& m) {
    const float len = ClampedParam<kMotionBlurParams, &MotionBlurParams::length>(rec.length);
    if (len < 0.5f) return false;
    const float a = ClampedParam<kMotionBlurParams, &MotionBlurParams::angle>(rec.angle) * kDegreesToRadians;
    m.dx = std::cos(a) * len;
    m.dy = -std::sin(a) * len;
    m.px = int(std::ceil(std::fabs(m.dx * 0.5f)));
    m.py = int(std::ceil(std::fabs(m.dy * 0.5f)));
    const int c = int(std::ceil(len));
    m.n = c + 1 > 256 ? 256 : (c >= 2 ? c + 1 : 3);
    m.step = 1.0f / float(m.n - 1);
    return true;
}

// Straight bytes from the premultiplied sums of n taps.
inline void FinishMotionPixel(const float sum[4], int n, uint8_t* d) {
    const float m = sum[3] * (1.0f / float(n));
    if (m > 0.5f) {
        const float k = 255.0f / sum[3];
        for (int c = 0; c < 3; ++c) d[c] = RoundToByte(sum[c] * k);
    } else {
        d[0] = d[1] = d[2] = 0;
    }
    d[3] = RoundToByte(m);
}

// acc[q] += weight x src[q] for the terms of a row clipped at the source's
// edges. The AVX2 variant is the same loop compiled for wider vectors, without
// fused multiply-add, so both give the same bytes.
using AccumulateRunFn = void (*)(float* acc, const float* src, int count, float weight);

void AccumulateRunBaseline(float* acc, const float* src, int count, float weight) {
    for (int q = 0; q < count; ++q) acc[q] += weight * src[q];
}

__attribute__((target("avx2"))) void AccumulateRunAvx2(float* acc, const float* src, int count, float weight) {
    for (int q = 0; q < count; ++q) acc[q] += weight * src[q];
}

// Where every term of a row covers a whole span of output values:
// out[q] = sum over t of weight[t] x src[t][q], added from 0 in term order
// (as the clipped path adds them), kept in registers over all the terms
// instead of loading and storing the sums once per term.
typedef float V8f __attribute__((vector_size(32)));
typedef float V8fu __attribute__((vector_size(32), aligned(4), may_alias));

[[gnu::always_inline]] inline void SumTermsSpan(float* out, const float* const* src, const float* weight, int terms,
                                                int count) {
    int q = 0;
    for (; q + 32 <= count; q += 32) {
        V8f a0 = V8f{}, a1 = a0, a2 = a0, a3 = a0;
        for (int t = 0; t < terms; ++t) {
            const V8fu* s = reinterpret_cast<const V8fu*>(src[t] + q);
            const V8f w = V8f{} + weight[t];
            a0 += w * s[0];
            a1 += w * s[1];
            a2 += w * s[2];
            a3 += w * s[3];
        }
        V8fu* o = reinterpret_cast<V8fu*>(out + q);
        o[0] = a0;
        o[1] = a1;
        o[2] = a2;
        o[3] = a3;
    }
    for (; q + 8 <= count; q += 8) {
        V8f a = V8f{};
        for (int t = 0; t < terms; ++t) a += (V8f{} + weight[t]) * *reinterpret_cast<const V8fu*>(src[t] + q);
        *reinterpret_cast<V8fu*>(out + q) = a;
    }
    for (; q < count; ++q) {
        float a = 0;
        for (int t = 0; t < terms; ++t) a += weight[t] * src[t][q];
        out[q] = a;
    }
}

using SumTermsFn = void (*)(float* out, const float* const* src, const float* weight, int terms, int count);
void SumTermsBaseline(float* out, const float* const* src, const float* weight, int terms, int count) {
    SumTermsSpan(out, src, weight, terms, count);
}
__attribute__((target("avx2"))) void SumTermsAvx2(float* out, const float* const* src, const float* weight, int terms,
                                                  int count) {
    SumTermsSpan(out, src, weight, terms, count);
}

}  // namespace

void MotionBlurReference(const Bitmap& source, const MotionBlurParams& rec, Bitmap& out) {
    MotionSetup m;
    if (!SetUpMotion(rec, m)) return;
    const int w = source.Width(), h = source.Height();
    for (int y = 0; y < out.Height(); ++y) {
        for (int x = 0; x < out.Width(); ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (int k = 0; k < m.n; ++k) {
                const float f = float(k) * m.step - 0.5f;
                const float sx = float(x - m.px) + m.dx * f, sy = float(y - m.py) + m.dy * f;
                const int i = int(std::floor(sx)), j = int(std::floor(sy));
                const float fx = sx - float(i), fy = sy - float(j);
                const int ti[4] = {i, i + 1, i, i + 1}, tj[4] = {j, j, j + 1, j + 1};
                const float wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                for (int t = 0; t < 4; ++t) {
                    if (ti[t] < 0 || tj[t] < 0 || ti[t] >= w || tj[t] >= h) continue;
                    const uint8_t* s = source.Row(tj[t]) + size_t(ti[t]) * 4;
                    const float A = s[3];
                    sum[0] += wt[t] * (float(s[0]) * A * kInv255);
                    sum[1] += wt[t] * (float(s[1]) * A * kInv255);
                    sum[2] += wt[t] * (float(s[2]) * A * kInv255);
                    sum[3] += wt[t] * A;
                }
            }
            FinishMotionPixel(sum, m.n, out.Row(y) + size_t(x) * 4);
        }
    }
}

// Every tap sits at the same fraction of a pixel for every output pixel, so
// the fast path splits each tap into its four texel terms once and adds each
// term along a whole row: a constant weight times a contiguous run of
// premultiplied source texels, clipped to the source instead of tested per
// texel. Only the splitting of the tap position differs from the reference
// (the integer part is taken before adding the pixel position), which moves
// a weight by a few units in the last place.
namespace {

struct MotionTerm {
    int ox, oy;  // texel offset from the output pixel
    float weight;
};

// What both row paths share: the terms, the premultiplied source, the span of
// each source row that has any alpha, and the kernels for this CPU.
struct MotionPlan {
    MotionSetup m;
    std::vector<MotionTerm> terms;
    WorkPlane<float> pre;
    std::vector<int> first, last;  // first > last: a clear row
    AccumulateRunFn accumulate = nullptr;
    SumTermsFn sumTerms = nullptr;
};

bool BuildMotionPlan(const Bitmap& source, const MotionBlurParams& rec, MotionPlan& plan, const FilterJob& job) {
    MotionSetup& m = plan.m;
    if (!SetUpMotion(rec, m)) return false;
    const int w = source.Width(), h = source.Height();
    plan.terms.reserve(size_t(m.n) * 4);
    for (int k = 0; k < m.n; ++k) {
        const float f = float(k) * m.step - 0.5f;
        const float ax = m.dx * f, ay = m.dy * f;
        const float fi = std::floor(ax), fj = std::floor(ay);
        const float fx = ax - fi, fy = ay - fj;
        const int i = int(fi) - m.px, j = int(fj) - m.py;
        plan.terms.push_back({i, j, (1 - fx) * (1 - fy)});
        plan.terms.push_back({i + 1, j, fx * (1 - fy)});
        plan.terms.push_back({i, j + 1, (1 - fx) * fy});
        plan.terms.push_back({i + 1, j + 1, fx * fy});
    }
    // The source premultiplied once, as the reference computes it per texel.
    plan.pre = MakeWorkPlane<float>(size_t(w) * size_t(h) * 4);
    plan.first.assign(size_t(h), w);
    plan.last.assign(size_t(h), -1);
    const FilterRowProgress progress(job, h);
    ParallelFor(0, h, Split::Static(int64_t(w) * h > kFilterParallelPixels), [&](int y) {
        const uint8_t* s = source.Row(y);
        float* p = plan.pre.get() + size_t(y) * size_t(w) * 4;
        int first = w, last = -1;
        for (int x = 0; x < w; ++x, s += 4, p += 4) {
            const float A = s[3];
            p[0] = float(s[0]) * A * kInv255;
            p[1] = float(s[1]) * A * kInv255;
            p[2] = float(s[2]) * A * kInv255;
            p[3] = A;
            if (s[3]) {
                first = std::min(first, x);
                last = x;
            }
        }
        plan.first[size_t(y)] = first;
        plan.last[size_t(y)] = last;
        progress.Done();
    });
    const bool avx2 = ActiveCpuLevel() >= CpuLevel::Avx2;
    plan.accumulate = avx2 ? &AccumulateRunAvx2 : &AccumulateRunBaseline;
    plan.sumTerms = avx2 ? &SumTermsAvx2 : &SumTermsBaseline;
    return true;
}

// The share of the filter's time the plan takes.
constexpr double kMotionPlanDone = 0.1;

struct MotionScratch {
    std::vector<float> acc;
    std::vector<const MotionTerm*> active;
    std::vector<const float*> src;
    std::vector<float> weight;
    explicit MotionScratch(const MotionPlan& plan, int tile) {
        acc.resize(size_t(tile) * 4);
        active.reserve(plan.terms.size());
        src.reserve(plan.terms.size());
        weight.reserve(plan.terms.size());
    }
};

// Output columns [tx0, tx1) of row y from the terms in `active`, all of which
// read inside the source somewhere on the row; full0..full1 are the columns
// over which every one of them reads inside the source.
void SumMotionSpan(const MotionPlan& plan, MotionScratch& sc, int w, int y, int tx0, int tx1, int full0, int full1,
                   uint8_t* d) {
    float* a = sc.acc.data();
    if (!sc.active.empty() && full0 <= tx0 && tx1 <= full1) {
        sc.src.clear();
        sc.weight.clear();
        for (const MotionTerm* t : sc.active) {
            sc.src.push_back(plan.pre.get() + (size_t(y + t->oy) * size_t(w) + size_t(tx0 + t->ox)) * 4);
            sc.weight.push_back(t->weight);
        }
        plan.sumTerms(a, sc.src.data(), sc.weight.data(), int(sc.active.size()), (tx1 - tx0) * 4);
    } else {
        std::fill(a, a + size_t(tx1 - tx0) * 4, 0.0f);
        for (const MotionTerm* t : sc.active) {
            const int x0 = std::max(tx0, -t->ox), x1 = std::min(tx1, w - t->ox);
            if (x0 >= x1) continue;
            const float* s = plan.pre.get() + (size_t(y + t->oy) * size_t(w) + size_t(x0 + t->ox)) * 4;
            plan.accumulate(a + size_t(x0 - tx0) * 4, s, (x1 - x0) * 4, t->weight);
        }
    }
    for (int x = tx0; x < tx1; ++x) FinishMotionPixel(a + size_t(x - tx0) * 4, plan.m.n, d + size_t(x) * 4);
}

}  // namespace

void MotionBlurRowsByRow(const Bitmap& source, const MotionBlurParams& rec, Bitmap& out, const FilterJob& job) {
    MotionPlan plan;
    // The premultiplied copy of the source, a pass over a plane of floats.
    if (!BuildMotionPlan(source, rec, plan, job.Narrow(0, kMotionPlanDone))) return;
    const FilterJob sums = job.Narrow(kMotionPlanDone, 1);
    const int w = source.Width(), h = source.Height(), W = out.Width(), H = out.Height();
    // Output columns in tiles whose sums stay in the first-level cache.
    constexpr int kTile = 256;
    const FilterCancelCheck cancel(sums);
    const FilterRowProgress progress(sums, H);
    ParallelRegion(int64_t(W) * H > kFilterParallelPixels, [&](const WorkTeam& team) {
        MotionScratch sc(plan, kTile);
        team.For(0, H, Split::Static(), [&](int y) {
            // The terms that add anything to this row, and the columns over
            // which every one of them reads inside the source.
            sc.active.clear();
            int full0 = 0, full1 = W;
            for (const MotionTerm& t : plan.terms) {
                const int sy = y + t.oy;
                if (sy < 0 || sy >= h || t.weight == 0.0f) continue;
                const int x0 = std::max(0, -t.ox), x1 = std::min(W, w - t.ox);
                if (x0 >= x1) continue;
                sc.active.push_back(&t);
                full0 = std::max(full0, x0);
                full1 = std::min(full1, x1);
            }
            for (int tx0 = 0; tx0 < W; tx0 += kTile) {
                if (cancel()) break;
                SumMotionSpan(plan, sc, w, y, tx0, std::min(W, tx0 + kTile), full0, full1, out.Row(y));
            }
            progress.Done();
        });
    });
}

// A row reads one source row per term, hundreds of them at long lengths: taken
// a row at a time across the whole width, their runs far outgrow the caches
// and every output row fetches them again from memory. Here each thread takes
// a narrow column tile down a band of rows, so the runs it reads (a few
// hundred rows of a tile's width) stay in its second-level cache and the
// next row finds all but one of them there. A term whose run over the tile
// lies wholly outside the alpha of its source row adds exactly +0 to every
// sum (weights and premultiplied values are never negative) and is left out,
// so clear areas cost nothing; the sums of the other terms are taken in the
// same order as a row at a time, giving the same bytes.
void MotionBlurRows(const Bitmap& source, const MotionBlurParams& rec, Bitmap& out, const FilterJob& job) {
    MotionPlan plan;
    // The premultiplied copy of the source, a pass over a plane of floats.
    if (!BuildMotionPlan(source, rec, plan, job.Narrow(0, kMotionPlanDone))) return;
    const FilterJob sums = job.Narrow(kMotionPlanDone, 1);
    const int w = source.Width(), h = source.Height(), W = out.Width(), H = out.Height();
    constexpr int kTile = 64, kBand = 64;
    const int tiles = (W + kTile - 1) / kTile, bands = (H + kBand - 1) / kBand;
    const FilterCancelCheck cancel(sums);
    const FilterRowProgress progress(sums, int64_t(tiles) * bands);
    ParallelRegion(int64_t(W) * H > kFilterParallelPixels, [&](const WorkTeam& team) {
        MotionScratch sc(plan, kTile);
        // Shared out dynamically: a thread held up by other processes does not
        // hold up the rest.
        team.For2D(0, bands, 0, tiles, Split::Dynamic(), [&](int b, int t) {
                const int tx0 = t * kTile, tx1 = std::min(W, tx0 + kTile);
                for (int y = b * kBand; y < std::min(H, (b + 1) * kBand); ++y) {
                    if (cancel()) break;
                    sc.active.clear();
                    int full0 = 0, full1 = W;
                    for (const MotionTerm& term : plan.terms) {
                        const int sy = y + term.oy;
                        if (sy < 0 || sy >= h || term.weight == 0.0f) continue;
                        // Source columns this term reads over the tile, cut to
                        // the row's alpha.
                        const int s0 = std::max(tx0 + term.ox, plan.first[size_t(sy)]);
                        const int s1 = std::min(tx1 - 1 + term.ox, plan.last[size_t(sy)]);
                        if (s0 > s1) continue;
                        const int x0 = std::max(0, -term.ox), x1 = std::min(W, w - term.ox);
                        sc.active.push_back(&term);
                        full0 = std::max(full0, x0);
                        full1 = std::min(full1, x1);
                    }
                    SumMotionSpan(plan, sc, w, y, tx0, tx1, full0, full1, out.Row(y));
                }
                progress.Done();
        });
    });
}

BitmapPtr ApplyMotionBlur(const Bitmap& source, const EffectParams& params, float& offsetX,
                          float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* rec = params.Get<MotionBlurParams>();
    const int w = source.Width(), h = source.Height();
    if (!rec || w < 1 || h < 1) return nullptr;
    MotionSetup m;
    if (!SetUpMotion(*rec, m)) return CopyFilterSource(source);
    offsetX = float(-m.px);
    offsetY = float(-m.py);
    BitmapPtr out = CreateFilterOutput(int64_t(w) + 2 * m.px, int64_t(h) + 2 * m.py);
    if (!out) return nullptr;
    MotionBlurRows(source, *rec, *out, job);
    return out;
}
