// Every filter at its worst record that a project file keeps and whose output
// still fits the bitmap caps, on a 4096 x 4096 object (a soft disk of smooth
// colour on transparency), on eight threads: the time a user waits for the
// heaviest value a slider, a rescale or a hand-made file can reach. A
// benchmark whose filter refuses the record (no output) reports an error
// instead of a time, so a refusal never passes for a fast render.
//
// Filters whose output grows by their sizes take the largest sizes whose
// output stays within kMaxBitmapPixels (16384 x 16384 from a 4096 x 4096
// source: 6144 pixels a side); filters that keep the object's size take the
// largest float a file can hold.
//
// Drop Shadow at its defaults at 1024, 4096 and 8192 shows its cost against
// the number of pixels: its softness is a fraction of the side.
#include "bench/PeakMemory.h"
#include "filters/EffectRegistry.h"
#include "filters/Emboss.h"
#include "filters/MotionBlur.h"
#include "filters/OuterBevel.h"
#include "platform/CpuLevel.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <sys/resource.h>

namespace {

// A soft disk of smooth random colour, as the other filter benchmarks use.
const Bitmap& DiskObject(int side) {
    static std::map<int, BitmapPtr> made;
    BitmapPtr& b = made[side];
    if (!b) {
        cv::Mat colour(side, side, CV_8UC4);
        cv::randu(colour, cv::Scalar::all(0), cv::Scalar::all(256));
        cv::GaussianBlur(colour, colour, cv::Size(0, 0), 6);
        b = Bitmap::Create(side, side);
        const float c = side / 2.0f, r = side * 0.42f;
        for (int y = 0; y < side; ++y) {
            uint32_t* d = b->Row32(y);
            const uint8_t* s = colour.ptr<uint8_t>(y);
            for (int x = 0; x < side; ++x, s += 4) {
                const float a = std::clamp(r - std::hypot(x + 0.5f - c, y + 0.5f - c), 0.0f, 1.0f);
                d[x] = uint32_t(a * 255 + 0.5f) << 24 | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
            }
        }
    }
    return *b;
}

// CPU seconds of every thread of the process so far: on a shared machine the
// wall time of a parallel filter depends on the other processes, the CPU time
// it spends much less.
double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Reports the CPU seconds per iteration of all threads as the counter cpu_s.
struct CpuCounter {
    benchmark::State& st;
    double start = ProcessCpuSeconds();
    explicit CpuCounter(benchmark::State& s) : st(s) {}
    ~CpuCounter() {
        if (st.iterations() > 0) st.counters["cpu_s"] = (ProcessCpuSeconds() - start) / double(st.iterations());
    }
};

struct ThreadScope {
    int omp = omp_get_max_threads();
    explicit ThreadScope(int n) {
        if (n > 0) omp_set_num_threads(n);
    }
    ~ThreadScope() { omp_set_num_threads(omp); }
};

constexpr float kHuge = std::numeric_limits<float>::max();

// The worst record of each type on a 4096 x 4096 object.
EffectParams WorstParams(uint8_t type) {
    EffectParams p = MakeEffectInstance(type).params;
    switch (type) {
    case kEffectDropShadow: {
        // dp = sp = 5939, angle 315: margins 1739 and 10139, a 15974^2 output.
        auto& r = *p.Get<DropShadowParams>();
        r.distance = r.softness = 1.45f;
        break;
    }
    case kEffectInnerShadow: {
        auto& r = *p.Get<InnerShadowParams>();
        r.distance = r.softness = kHuge;
        break;
    }
    case kEffectGlow: {
        auto& r = *p.Get<GlowParams>();  // pad 6144: 16384^2
        r.width = r.softness = 3072;
        break;
    }
    case kEffectInnerGlow: {
        auto& r = *p.Get<InnerGlowParams>();
        r.width = r.softness = kHuge;
        break;
    }
    case kEffectBlur: p.Get<BlurParams>()->radius = 1.5f; break;                  // r 6144: 16384^2
    case kEffectGaussianBlur: p.Get<GaussianBlurParams>()->radius = 1.5f; break;  // the same
    case kEffectGaussianBevel: {
        auto& r = *p.Get<GaussianBevelParams>();
        r.width = r.softness = kHuge;
        break;
    }
    case kEffectInnerBevel: {
        auto& r = *p.Get<InnerBevelParams>();
        r.width = r.softness = kHuge;
        break;
    }
    case kEffectOuterBevel: {
        auto& r = *p.Get<OuterBevelParams>();  // pad 6144: 16384^2
        r.width = r.softness = 3072;
        break;
    }
    case kEffectEmboss: {
        auto& r = *p.Get<EmbossParams>();  // pad 6144: 16384^2
        r.width = r.softness = 3072;
        break;
    }
    case kEffectKaleidoscopeBlur: p.Get<KaleidoscopeBlurParams>()->width = kHuge; break;
    case kEffectBrightnessContrast: {
        auto& r = *p.Get<BrightnessContrastParams>();
        r.brightness = 0.2f;
        r.contrast = 0.3f;
        break;
    }
    case kEffectHueSaturation: {
        auto& r = *p.Get<HueSaturationParams>();
        r.hue = 40;
        r.saturation = 0.3f;
        r.lightness = -0.1f;
        break;
    }
    case kEffectColorFill: p.Get<ColorFillParams>()->opacity = 0.5f; break;
    case kEffectLevels: {
        auto& r = *p.Get<LevelsParams>();
        r.rgb.gamma = 1.6f;
        r.red.inputLow = 30;
        break;
    }
    case kEffectNewtonianShadow: {
        // Tip 2.5 heights up and four widths wide, upright, the widest blur
        // and contact band: 16792 x 14540 (a lean makes it too large to keep).
        auto& r = *p.Get<NewtonianShadowParams>();
        r.length = 2.5f;
        r.spread = 4;
        r.tilt = 0;
        r.softness = 200;
        r.contact = 100;
        break;
    }
    case kEffectMotionBlur: {
        auto& r = *p.Get<MotionBlurParams>();  // length used as 500
        r.length = kHuge;
        r.angle = 30;
        break;
    }
    default: break;
    }
    return p;
}

void RunOnce(benchmark::State& st, const Bitmap& src, uint8_t type, const EffectParams& params) {
    float ox, oy;
    BitmapPtr out = FindEffectTypeInfo(type).apply(src, params, ox, oy, FilterJob());
    if (!out || out->Width() < src.Width() || out->Height() < src.Height()) {
        st.SkipWithError("the filter refused the record (no output)");
        return;
    }
    benchmark::DoNotOptimize(out->Data());
}

// One untimed call per benchmark first (the working-plane cache, the output's
// pages, the caches): a warm editor, not the first filter of a session. Only
// once per process, as Google Benchmark calls a benchmark again to size its
// runs and every call of these may take seconds.
void WarmOnce(benchmark::State& st, const void* key, const Bitmap& src, uint8_t type, const EffectParams& params) {
    static std::set<const void*> warmed;
    if (warmed.insert(key).second) RunOnce(st, src, type, params);
}

template <uint8_t kType>
void BM_Worst4096(benchmark::State& st) {
    const Bitmap& src = DiskObject(4096);
    ThreadScope threads(int(st.range(0)));
    const EffectParams params = WorstParams(kType);
    static const int key = 0;
    WarmOnce(st, &key, src, kType, params);
    // peak_MiB: the resident memory the filter adds at its peak, its output
    // included (idle working planes the cache kept from the warm call and
    // reuses are not counted).
    PeakMemory peak;
    peak.Start();
    {
        CpuCounter cpu(st);
        for (auto _ : st) {
            RunOnce(st, src, kType, params);
            if (st.error_occurred()) break;
        }
    }
    st.counters["peak_MiB"] = peak.PeakAboveStartMiB();
    st.SetItemsProcessed(int64_t(st.iterations()) * 4096 * 4096);
}

#define WORST(type, name) \
    BENCHMARK(BM_Worst4096<type>)->Name("BM_Worst4096_" name)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()
WORST(kEffectDropShadow, "DropShadow");
WORST(kEffectInnerShadow, "InnerShadow");
WORST(kEffectGlow, "Glow");
WORST(kEffectInnerGlow, "InnerGlow");
WORST(kEffectBlur, "Blur");
WORST(kEffectGaussianBlur, "GaussianBlur");
WORST(kEffectGaussianBevel, "GaussianBevel");
WORST(kEffectInnerBevel, "InnerBevel");
WORST(kEffectOuterBevel, "OuterBevel");
WORST(kEffectEmboss, "Emboss");
WORST(kEffectKaleidoscopeBlur, "KaleidoscopeBlur");
WORST(kEffectBrightnessContrast, "BrightnessContrast");
WORST(kEffectHueSaturation, "HueSaturation");
WORST(kEffectColorFill, "ColorFill");
WORST(kEffectLevels, "Levels");
WORST(kEffectInvert, "Invert");
WORST(kEffectNewtonianShadow, "NewtonianShadow");
WORST(kEffectMotionBlur, "MotionBlur");

// ---- Outer Bevel with its planes kept around the object and its smoothing
// eight pixels side by side, four channels a tap (argument 1), against every
// plane as large as the output and one channel at a time (0, the reference,
// same bytes), at the worst record's proportions on a quarter-side object
// (width = softness = 3/4 of the side), eight threads.

void BM_OuterBevelTaps(benchmark::State& st) {
    const Bitmap& src = DiskObject(1024);
    ThreadScope threads(8);
    EffectParams params = WorstParams(kEffectOuterBevel);
    auto& r = *params.Get<OuterBevelParams>();
    r.width = r.softness = 768;
    auto apply = st.range(0) ? &ApplyOuterBevel : &ApplyOuterBevelReference;
    float ox, oy;
    apply(src, params, ox, oy, FilterJob());  // warm
    CpuCounter cpu(st);
    for (auto _ : st) {
        BitmapPtr out = apply(src, params, ox, oy, FilterJob());
        if (!out) {
            st.SkipWithError("the filter refused the record (no output)");
            break;
        }
        benchmark::DoNotOptimize(out->Data());
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * 1024 * 1024);
}
BENCHMARK(BM_OuterBevelTaps)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Emboss at its worst record, the boxed form with eight-lane shading
// and smoothing (argument 1) against the full-size, one-pixel form (0, the
// reference, same bytes), eight threads.

void BM_EmbossWorst(benchmark::State& st) {
    const Bitmap& src = DiskObject(4096);
    ThreadScope threads(8);
    const EffectParams params = WorstParams(kEffectEmboss);
    auto apply = st.range(0) ? &ApplyEmboss : &ApplyEmbossReference;
    float ox, oy;
    apply(src, params, ox, oy, FilterJob());  // warm
    CpuCounter cpu(st);
    for (auto _ : st) {
        BitmapPtr out = apply(src, params, ox, oy, FilterJob());
        if (!out) {
            st.SkipWithError("the filter refused the record (no output)");
            break;
        }
        benchmark::DoNotOptimize(out->Data());
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * 4096 * 4096);
}
BENCHMARK(BM_EmbossWorst)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Newtonian Shadow at its worst record with the outline rasterised eight
// pixels a step (argument 1) against one pixel at a time (0, the baseline
// level, same bytes), eight threads.

void BM_NewtonianShadowWorstLanes(benchmark::State& st) {
    const Bitmap& src = DiskObject(4096);
    ThreadScope threads(8);
    std::optional<ScopedCpuLevel> level;
    if (!st.range(0)) level.emplace(CpuLevel::Baseline);
    const EffectParams params = WorstParams(kEffectNewtonianShadow);
    RunOnce(st, src, kEffectNewtonianShadow, params);  // warm
    CpuCounter cpu(st);
    for (auto _ : st) {
        RunOnce(st, src, kEffectNewtonianShadow, params);
        if (st.error_occurred()) break;
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * 4096 * 4096);
}
BENCHMARK(BM_NewtonianShadowWorstLanes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Motion Blur at its worst record, by column tiles with clear runs
// skipped (argument 1) against a whole row at a time (0, the reference, same
// bytes), eight threads.

void BM_MotionBlurWorstRows(benchmark::State& st) {
    const Bitmap& src = DiskObject(4096);
    ThreadScope threads(8);
    const MotionBlurParams rec = *WorstParams(kEffectMotionBlur).Get<MotionBlurParams>();
    EffectParams params;
    params.Set(rec);
    float ox, oy;
    const BitmapPtr shape = FindEffectTypeInfo(kEffectMotionBlur).apply(src, params, ox, oy, FilterJob());
    if (!shape) {
        st.SkipWithError("the filter refused the record (no output)");
        return;
    }
    const BitmapPtr out = Bitmap::Create(shape->Width(), shape->Height());
    auto rows = st.range(0) ? &MotionBlurRows : &MotionBlurRowsByRow;
    rows(src, rec, *out, FilterJob());  // warm
    for (auto _ : st) {
        rows(src, rec, *out, FilterJob());
        benchmark::DoNotOptimize(out->Data());
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * 4096 * 4096);
}
BENCHMARK(BM_MotionBlurWorstRows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Drop Shadow at its defaults by side (argument 0), eight threads.

void BM_DropShadowDefaults(benchmark::State& st) {
    const int side = int(st.range(0));
    const Bitmap& src = DiskObject(side);
    ThreadScope threads(8);
    const EffectParams params = MakeEffectInstance(kEffectDropShadow).params;
    WarmOnce(st, &DiskObject(side), src, kEffectDropShadow, params);
    CpuCounter cpu(st);
    for (auto _ : st) {
        RunOnce(st, src, kEffectDropShadow, params);
        if (st.error_occurred()) break;
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * side * side);
}
BENCHMARK(BM_DropShadowDefaults)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
