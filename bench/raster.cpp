// Transformed bitmap draws: a 2048 x 2048 straight BGRA bitmap drawn onto a
// 4096 x 4096 premultiplied surface (source-over, anti-aliased edges), beside
// OpenCV doing the same work in the same run: BM_WarpAffineOver premultiplies
// the straight bitmap, warps it (cv::warpAffine) into the drawn shape's
// bounding box and composites it source-over onto the same surface, as a draw
// does. BM_WarpAffine is cv::warpAffine alone (no premultiply, no blending:
// less work than a draw), kept to show the resampling's share.
// Items are target pixels of the drawn shape's bounding box, so
// items_per_second compares directly between a draw and its warpAffine.
// Arguments: geometry (0 rotated 17 degrees and scaled 1.3, 1 axis-aligned
// scale 1.37 x 1.29), filter (0 bilinear, 1 bicubic), threads (0 = all).
// BM_ShrinkPremultipliedArea makes the area-shrunk premultiplied copy a draw
// at a reduced scale reads, of a 6000 x 4000 camera photo: whole at half size
// (the canvas picture at 50 %) and at 0.28 (a preview's zoom), and a strip
// of the half-size copy (28 x 1581, the part of a photo the one above it
// leaves showing), at each CPU level, beside the whole copies made by
// premultiplying and cv::resize(INTER_AREA) (ShrinkPremultipliedAreaReference).
// Items are source pixels read. BM_ShrinkPart_100MP makes over the pixels of
// a 100 MP photo's reduced copy around a change, against the scalar
// reference in the same run.
// BM_SceneRender composes the demo project (demo.qvk beside the binary) at
// 1280 x 800. Times are wall-clock. On a machine with more runnable threads
// than cores, run with OMP_WAIT_POLICY=passive: spinning OpenMP workers then
// otherwise starve the ones doing the work and the all-thread times mean little.
#include "InTurn.h"
#include "document/ProjectFile.h"
#include "platform/Bitmap.h"
#include "platform/CompositeSurface.h"
#include "platform/CpuLevel.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Raster.h"
#include "scene/CanvasDocument.h"
#include "scene/SceneRender.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSrc = 2048;
constexpr int kDst = 4096;

struct Fixture {
    BitmapPtr src;
    CompositeSurface surface;
    cv::Mat warped;
    Fixture() {
        src = Bitmap::Create(kSrc, kSrc);
        std::mt19937 rng(7);
        // Smooth gradients with noise and a translucent band: neither constant
        // (which would flatter caches and branches) nor pure noise.
        for (int y = 0; y < kSrc; ++y) {
            uint32_t* row = src->Row32(y);
            for (int x = 0; x < kSrc; ++x) {
                const uint32_t a = (y / 256) % 4 == 3 ? 96 + (rng() & 63) : 255;
                const uint32_t r = (x / 8 + (rng() & 15)) & 0xFF, g = (y / 8 + (rng() & 15)) & 0xFF;
                const uint32_t b = ((x + y) / 16) & 0xFF;
                row[x] = (a << 24) | (r << 16) | (g << 8) | b;
            }
        }
        surface.Create(kDst, kDst);
        ClearTarget(RasterTarget::Of(surface), 0xFF304050);
        warped.create(kDst, kDst, CV_8UC4);
        warped.setTo(cv::Scalar(0x50, 0x40, 0x30, 0xFF));
    }
};

Fixture& Data() {
    static Fixture f;
    return f;
}

struct Threads {
    int saved = omp_get_max_threads();
    int savedCv = cv::getNumThreads();
    explicit Threads(int n) {
        omp_set_num_threads(n > 0 ? n : saved);
        cv::setNumThreads(n > 0 ? n : savedCv);
    }
    ~Threads() {
        omp_set_num_threads(saved);
        cv::setNumThreads(savedCv);
    }
};

// Source -> target: the bitmap's rectangle placed at `dest`, then the world transform.
struct Geometry {
    RectF dest;
    Affine world;
    const char* name;
};

Geometry GeometryOf(int which) {
    if (which == 0) {
        const float side = kSrc * 1.3f;
        const RectF d{(kDst - side) / 2, (kDst - side) / 2, side, side};
        return {d, Affine::RotationAbout(17, kDst / 2.0, kDst / 2.0), "rotated 17, x1.3"};
    }
    return {{101.25f, 77.5f, kSrc * 1.37f, kSrc * 1.29f}, Affine{}, "axis-aligned x1.37 x1.29"};
}

// The full source -> target matrix of a geometry (for warpAffine).
cv::Mat WarpMatrix(const Geometry& g) {
    const double sx = g.dest.width / kSrc, sy = g.dest.height / kSrc;
    const Affine place{sx, 0, 0, sy, g.dest.x, g.dest.y};
    const Affine m = g.world.After(place);
    // Our sampling puts texel centres at k + 0.5; OpenCV puts them at k.
    const double tx = m.a * 0.5 + m.c * 0.5 + m.tx - 0.5, ty = m.b * 0.5 + m.d * 0.5 + m.ty - 0.5;
    return (cv::Mat_<double>(2, 3) << m.a, m.c, tx, m.b, m.d, ty);
}

int64_t BoxPixels(const Geometry& g) {
    const PointF c[4] = {g.world.Map({g.dest.x, g.dest.y}), g.world.Map({g.dest.x + g.dest.width, g.dest.y}),
                         g.world.Map({g.dest.x, g.dest.y + g.dest.height}),
                         g.world.Map({g.dest.x + g.dest.width, g.dest.y + g.dest.height})};
    float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const PointF& p : c) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    return int64_t(std::ceil(x1) - std::floor(x0)) * int64_t(std::ceil(y1) - std::floor(y0));
}

void Label(benchmark::State& st, const Geometry& g, int threads) {
    st.SetLabel(std::string(st.range(1) ? "bicubic, " : "bilinear, ") + g.name +
                (threads > 0 ? ", 1 thread" : ", all threads"));
}

void BM_DrawBitmap(benchmark::State& st) {
    Fixture& f = Data();
    const Geometry g = GeometryOf(int(st.range(0)));
    const int threads = int(st.range(2));
    Threads t(threads);
    ImageDrawOptions o;
    o.interpolation = st.range(1) ? Interpolation::Bicubic : Interpolation::Bilinear;
    o.world = &g.world;
    for (auto _ : st) {
        DrawBitmapRect(RasterTarget::Of(f.surface), *f.src, g.dest, o);
        benchmark::ClobberMemory();
    }
    Label(st, g, threads);
    st.SetItemsProcessed(st.iterations() * BoxPixels(g));
}

// The per-pixel reference path the fast paths are held to.
void BM_DrawBitmapReference(benchmark::State& st) {
    Fixture& f = Data();
    const Geometry g = GeometryOf(int(st.range(0)));
    const int threads = int(st.range(2));
    Threads t(threads);
    ImageDrawOptions o;
    o.interpolation = st.range(1) ? Interpolation::Bicubic : Interpolation::Bilinear;
    o.world = &g.world;
    const RectF whole{0, 0, float(kSrc), float(kSrc)};
    const RectF& d = g.dest;
    for (auto _ : st) {
        DrawBitmapToPointsReference(RasterTarget::Of(f.surface), *f.src, whole, {d.x, d.y}, {d.x + d.width, d.y},
                                    {d.x, d.y + d.height}, o);
        benchmark::ClobberMemory();
    }
    Label(st, g, threads);
    st.SetItemsProcessed(st.iterations() * BoxPixels(g));
}

void BM_WarpAffine(benchmark::State& st) {
    Fixture& f = Data();
    const Geometry g = GeometryOf(int(st.range(0)));
    const int threads = int(st.range(2));
    Threads t(threads);
    const cv::Mat src(kSrc, kSrc, CV_8UC4, f.src->Data(), size_t(f.src->Stride()));
    const cv::Mat m = WarpMatrix(g);
    const int flag = st.range(1) ? cv::INTER_CUBIC : cv::INTER_LINEAR;
    for (auto _ : st) {
        cv::warpAffine(src, f.warped, m, f.warped.size(), flag, cv::BORDER_TRANSPARENT);
        benchmark::ClobberMemory();
    }
    Label(st, g, threads);
    st.SetItemsProcessed(st.iterations() * BoxPixels(g));
}

// The drawn shape's bounding box on the target, clipped to it.
cv::Rect BoxRect(const Geometry& g) {
    const PointF c[4] = {g.world.Map({g.dest.x, g.dest.y}), g.world.Map({g.dest.x + g.dest.width, g.dest.y}),
                         g.world.Map({g.dest.x, g.dest.y + g.dest.height}),
                         g.world.Map({g.dest.x + g.dest.width, g.dest.y + g.dest.height})};
    float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const PointF& p : c) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    const int l = int(std::floor(x0)), t = int(std::floor(y0));
    return cv::Rect(l, t, int(std::ceil(x1)) - l, int(std::ceil(y1)) - t) & cv::Rect(0, 0, kDst, kDst);
}

// A draw's work done by OpenCV: premultiply the straight source, warp it into
// the bounding box (transparent outside the shape), then d = s + d (1 - as)
// onto the premultiplied surface.
void BM_WarpAffineOver(benchmark::State& st) {
    Fixture& f = Data();
    const Geometry g = GeometryOf(int(st.range(0)));
    const int threads = int(st.range(2));
    Threads t(threads);
    const cv::Mat src(kSrc, kSrc, CV_8UC4, f.src->Data(), size_t(f.src->Stride()));
    const cv::Rect box = BoxRect(g);
    cv::Mat m = WarpMatrix(g);
    m.at<double>(0, 2) -= box.x;
    m.at<double>(1, 2) -= box.y;
    const int flag = st.range(1) ? cv::INTER_CUBIC : cv::INTER_LINEAR;
    cv::Mat surface(kDst, kDst, CV_8UC4, f.surface.pixels, size_t(kDst) * 4);
    cv::Mat roi = surface(box);
    cv::Mat alpha, alpha4, pre, warped, inverse, inverse4, kept;
    const auto draw = [&] {
        cv::extractChannel(src, alpha, 3);
        cv::cvtColor(alpha, alpha4, cv::COLOR_GRAY2BGRA);
        cv::multiply(src, alpha4, pre, 1.0 / 255);
        cv::warpAffine(pre, warped, m, box.size(), flag, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        cv::extractChannel(warped, inverse, 3);
        cv::bitwise_not(inverse, inverse);
        cv::cvtColor(inverse, inverse4, cv::COLOR_GRAY2BGRA);
        cv::multiply(roi, inverse4, kept, 1.0 / 255);
        cv::add(kept, warped, roi);
    };
    draw();  // the buffers are made once, as a draw's are
    for (auto _ : st) {
        draw();
        benchmark::ClobberMemory();
    }
    Label(st, g, threads);
    st.SetItemsProcessed(st.iterations() * BoxPixels(g));
}

void Cases(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 0})
        for (int geometry : {0, 1})
            for (int filter : {1, 0}) b->Args({geometry, filter, threads});
}

void BM_SceneRender(benchmark::State& st) {
    static CanvasDocument scene;
    static const bool loaded =
        LoadProjectFile(JoinPath(GetProgramFolder(), "demo.qvk"), scene) == ProjectLoadResult::kLoaded;
    if (!loaded) {
        st.SkipWithError("demo.qvk not found beside the benchmark (build the app first)");
        return;
    }
    Threads t(int(st.range(0)));
    CompositeSurface surface;
    surface.Create(1280, 800);
    for (auto _ : st) {
        sceneRender(surface, scene, nullptr);
        benchmark::ClobberMemory();
    }
    st.SetLabel(st.range(0) > 0 ? "demo.qvk 1280x800, 1 thread" : "demo.qvk 1280x800, all threads");
    st.SetItemsProcessed(st.iterations() * 1280 * 800);
}

}  // namespace

// A camera-size photo for the shrinks, made once.
const Bitmap& Photo() {
    static const BitmapPtr photo = [] {
        BitmapPtr b = Bitmap::Create(6000, 4000);
        std::mt19937 rng(3);
        for (int y = 0; y < b->Height(); ++y) {
            uint32_t* row = b->Row32(y);
            for (int x = 0; x < b->Width(); ++x)
                row[x] = 0xFF000000u | ((uint32_t(x / 24 + (rng() & 15)) & 0xFF) << 16) |
                         ((uint32_t(y / 16 + (rng() & 15)) & 0xFF) << 8) | (uint32_t((x + y) / 40) & 0xFF);
        }
        return b;
    }();
    return *photo;
}

struct ShrinkCase {
    int nw, nh, ox, oy, ow, oh;
    const char* name;
};
ShrinkCase ShrinkCaseOf(int which) {
    if (which == 0) return {3000, 2000, 0, 0, 3000, 2000, "whole, to 3000 x 2000"};
    if (which == 1) return {1680, 1120, 0, 0, 1680, 1120, "whole, to 1680 x 1120"};
    return {3000, 2000, 0, 419, 28, 1581, "strip 28 x 1581 of 3000 x 2000"};
}

// Arguments: the case (ShrinkCaseOf), the CPU level (0 baseline, 1 AVX2).
void BM_ShrinkPremultipliedArea(benchmark::State& st) {
    const Bitmap& photo = Photo();
    const ShrinkCase c = ShrinkCaseOf(int(st.range(0)));
    const CpuLevel level = CpuLevel(st.range(1));
    if (level > AvailableCpuLevels().back()) {
        st.SkipWithError("CPU level not available");
        return;
    }
    ScopedCpuLevel hold(level);
    for (auto _ : st) {
        BitmapPtr copy = ShrinkPremultipliedArea(photo, 0, 0, photo.Width(), photo.Height(), c.nw, c.nh, c.ox, c.oy,
                                                 c.ow, c.oh);
        benchmark::DoNotOptimize(copy);
    }
    st.SetLabel(std::string(c.name) + " at " + CpuLevelName(level));
    st.SetItemsProcessed(st.iterations() * int64_t(photo.Width()) * photo.Height() * c.ow * c.oh / (int64_t(c.nw) * c.nh));
}

void BM_ShrinkPremultipliedAreaReference(benchmark::State& st) {
    const Bitmap& photo = Photo();
    const ShrinkCase c = ShrinkCaseOf(int(st.range(0)));
    for (auto _ : st) {
        BitmapPtr copy = ShrinkPremultipliedAreaReference(photo, 0, 0, photo.Width(), photo.Height(), c.nw, c.nh);
        benchmark::DoNotOptimize(copy);
    }
    st.SetLabel(std::string(c.name) + ", premultiply and cv::resize");
    st.SetItemsProcessed(st.iterations() * int64_t(photo.Width()) * photo.Height());
}

// The editor's case after a stroke on a 100 MP photo under a blur: the
// pixels of the photo's reduced copy around the change (a window of about
// 4000 x 3000 source pixels) made over by ShrinkPremultipliedAreaPart from
// the layer's own rows, at the factor of a copy shrunk to fit a view (13200 x
// 9533 to 1700 x 1228, 7.76; arg 0 = 0) and at a whole one (to 1650 x 1192,
// 8; arg 0 = 1). Arg 1: 0 the form for this CPU, 1 the scalar reference (the
// baseline level). Both in each iteration, in turn (A B A B), the other's
// time and the load average beside. Only the pixels read are filled.
void BM_ShrinkPart_100MP(benchmark::State& state) {
    constexpr int kW = 13200, kH = 9533;
    static const BitmapPtr picture = Bitmap::Create(kW, kH);
    if (!picture) {
        state.SkipWithError("no memory");
        return;
    }
    const bool whole = state.range(0) != 0, reference = state.range(1) != 0;
    const int nw = whole ? 1650 : 1700, nh = whole ? 1192 : 1228;
    const int wl = nw * 3 / 10, wt = nh * 3 / 10;
    const RectI window{wl, wt, wl + 4000 * nw / kW, wt + 3000 * nh / kH};
    const RectI reads = ShrinkReads(window, kW, kH, nw, nh);
    // Opaque, with a clear band and a translucent one.
    for (int y = reads.top; y < reads.bottom; ++y) {
        uint32_t* row = picture->Row32(y);
        const uint32_t a = y / 97 % 9 == 0 ? 0u : (y / 89 % 7 == 0 ? 0x80u : 0xFFu);
        for (int x = reads.left; x < reads.right; ++x)
            row[x] = a << 24 | uint32_t((x / 7) & 255) << 16 | uint32_t((y / 5) & 255) << 8 | uint32_t((x ^ y) & 255);
    }
    std::vector<uint8_t> out(size_t(window.Width()) * window.Height() * 4);
    const uint8_t* source = picture->Row(reads.top) + int64_t(reads.left) * 4;
    const auto once = [&](bool ref) {
        const CpuLevel level = ref ? CpuLevel::Baseline : AvailableCpuLevels().back();
        ScopedCpuLevel hold(level);
        const auto t0 = std::chrono::steady_clock::now();
        const bool made = ShrinkPremultipliedAreaPart(source, picture->Stride(), reads, kW, kH, nw, nh, window,
                                                      out.data(), int64_t(window.Width()) * 4);
        benchmark::DoNotOptimize(out.data());
        return made ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : -1.0;
    };
    if (once(false) < 0 || once(true) < 0) {
        state.SkipWithError("the shrink failed");
        return;
    }
    TimeInTurn(state, reference, once);
    state.SetLabel(std::to_string(reads.Width()) + " x " + std::to_string(reads.Height()) + " read, to " +
                   std::to_string(window.Width()) + " x " + std::to_string(window.Height()));
}

BENCHMARK(BM_ShrinkPremultipliedArea)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ShrinkPart_100MP)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"whole_factor", "reference"})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_ShrinkPremultipliedAreaReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawBitmap)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarpAffine)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarpAffineOver)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawBitmapReference)->Args({0, 1, 1})->Args({0, 0, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneRender)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
