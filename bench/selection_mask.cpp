// Selection mask on a 4096 x 4096 canvas: bounds, combine and the outline, each
// beside a plain reference over a full-canvas byte buffer (the outline beside
// OpenCV's contour tracing) on the same coverage. Then magic-wand clicks on a
// 24 MP noisy gradient (replacing, and adding to, a ragged selection), the
// interface thread's share, beside the same work done on the spot.
#include "bench/BenchWorkers.h"
#include "canvas_view/SelectionAnts.h"
#include "canvas_view/SelectionPress.h"
#include "document/CommandIds.h"
#include "scene/CanvasDocument.h"
#include "scene/CanvasWriteViews.h"
#include "scene/SelectionMask.h"
#include "document/SelectionToolController.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int kSide = 4096;

// A disc of radius 1500 around the centre with a soft rim, as a feathered
// ellipse selection would leave it.
const std::vector<uint8_t>& DiscCoverage() {
    static const std::vector<uint8_t> cov = [] {
        std::vector<uint8_t> c(size_t(kSide) * kSide, 0);
        const double cx = 2048, cy = 2048, r = 1500;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                const double v = std::clamp((r - d) / 4.0 + 0.5, 0.0, 1.0);
                c[size_t(y) * kSide + x] = uint8_t(v * 255 + 0.5);
            }
        return c;
    }();
    return cov;
}

SelectionMask DiscMask() {
    SelectionMask m(kSide, kSide);
    const auto& cov = DiscCoverage();
    m.Combine(kSelectionReplace, 0, 0, kSide, kSide, cov.data());
    return m;
}

void BM_Bounds_Mask(benchmark::State& state) {
    SelectionMask m = DiscMask();
    for (auto _ : state) {
        int x, y, w, h;
        benchmark::DoNotOptimize(m.GetBounds(x, y, w, h));
    }
}
BENCHMARK(BM_Bounds_Mask)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Bounds_ScalarReference(benchmark::State& state) {
    const auto& cov = DiscCoverage();
    for (auto _ : state) {
        int minX = kSide, minY = kSide, maxX = -1, maxY = -1;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (cov[size_t(y) * kSide + x]) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
        benchmark::DoNotOptimize(minX + minY + maxX + maxY);
    }
}
BENCHMARK(BM_Bounds_ScalarReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// Adding a 2048 x 2048 rectangle of full coverage over the disc; repeating the
// add gives the same mask, so every iteration does the same work.
const std::vector<uint8_t>& Block() {
    static const std::vector<uint8_t> b(size_t(2048) * 2048, 255);
    return b;
}

void BM_CombineAdd_Mask(benchmark::State& state) {
    SelectionMask m = DiscMask();
    const auto& b = Block();
    for (auto _ : state) {
        m.Combine(kSelectionAdd, 1000, 1000, 2048, 2048, b.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CombineAdd_Mask)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CombineAdd_ScalarReference(benchmark::State& state) {
    std::vector<uint8_t> plane = DiscCoverage();
    const auto& b = Block();
    for (auto _ : state) {
        for (int i = 0; i < 2048; ++i) {
            uint8_t* dst = plane.data() + size_t(1000 + i) * kSide + 1000;
            const uint8_t* src = b.data() + size_t(i) * 2048;
            for (int k = 0; k < 2048; ++k) dst[k] = std::max(dst[k], src[k]);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CombineAdd_ScalarReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Outline_Mask(benchmark::State& state) {
    SelectionMask m = DiscMask();
    for (auto _ : state) {
        SelectionOutline::Build(m);
        benchmark::DoNotOptimize(m.Outline().polylines.data());
    }
}
BENCHMARK(BM_Outline_Mask)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Outline_OpenCvFindContours(benchmark::State& state) {
    const auto& cov = DiscCoverage();
    cv::Mat binary(kSide, kSide, CV_8UC1);
    for (size_t i = 0; i < cov.size(); ++i) binary.data[i] = cov[i] >= 128 ? 255 : 0;
    for (auto _ : state) {
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        benchmark::DoNotOptimize(contours.data());
    }
}
BENCHMARK(BM_Outline_OpenCvFindContours)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 6000 x 4000 horizontal grey gradient with strong noise: a wand click at
// tolerance 32 selects a full-height band whose both edges are ragged down to
// single pixels, the worst outline a photo gives.
class NoisyGradient : public ICanvasWriteView {
public:
    static constexpr int kW = 6000, kH = 4000;
    NoisyGradient() : px_(size_t(kW) * kH) {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> noise(-24, 24);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int v = std::clamp(x * 255 / kW + noise(rng), 0, 255);
                px_[size_t(y) * kW + x] = 0xFF000000u | uint32_t(v) * 0x010101u;
            }
    }
    int Width() const override { return kW; }
    int Height() const override { return kH; }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const int sx = x + i, sy = y + j;
                out[size_t(j) * w + i] = (sx >= 0 && sy >= 0 && sx < kW && sy < kH) ? px_[size_t(sy) * kW + sx] : 0;
            }
    }
    void WriteRect(int, int, int, int, const uint32_t*) override {}
    uint32_t* PixelRun(int x, int y, int& count) override {
        if (x < 0 || y < 0 || x >= kW || y >= kH) return nullptr;
        count = kW - x;
        return px_.data() + size_t(y) * kW + x;
    }

private:
    std::vector<uint32_t> px_;
};

// A canvas the noisy picture's size with the wand reading `source`, the
// selection tools' settings at their defaults while it lives.
struct WandScene {
    SelectionToolSettings saved = GetSelectionToolSettings();
    CanvasDocument scene;
    SelectionToolController controller;
    explicit WandScene(ICanvasWriteView* source) {
        GetSelectionToolSettings() = SelectionToolSettings{};
        scene.width = NoisyGradient::kW;
        scene.height = NoisyGradient::kH;
        controller.SyncWith(scene);
        controller.wandSource = source;
    }
    ~WandScene() { GetSelectionToolSettings() = saved; }
};

// Replace clicks at alternating seeds, each over the ragged band the last one
// selected: the press (undo copy, snapshot), the fill's landing and the first
// marching-ants draw at 25 % zoom. Arg 1: the fill, the undo packing and the
// outline on workers, only the interface thread's share timed; arg 0: all of
// it on the spot, as the editor did before.
void BM_WandClick_24MP(benchmark::State& state) {
    static NoisyGradient picture;
    const bool background = state.range(0) == 1;
    BenchWorkers workers(background);
    WandScene wand(&picture);
    CanvasDocument& scene = wand.scene;
    SelectionToolController& controller = wand.controller;
    MarchingAntsCache ants;
    const RectI viewport{0, 0, 1600, 1100};
    const int seeds[2] = {2000, 4000};
    int turn = 0;
    auto click = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        PressSelectionTool(scene, controller, kToolMagicWand, seeds[turn], 2000, false, false);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (background) seconds += workers.TimePostedFinishes();
        const auto t1 = std::chrono::steady_clock::now();
        ants.Update(*scene.selectionMask, 0.25f, 0, 0, 0, viewport);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        turn ^= 1;
        return seconds;
    };
    click();  // the first band, so every timed click replaces a ragged selection
    for (auto _ : state) {
        state.SetIterationTime(click());
        // Undo copies stay bounded, off the clock.
        workers.Settle();
        scene.selectionUndo.clear();
    }
    workers.Settle();
}


// The same picture as the paint session holds it: its working layer of
// 256 x 256 tiles, whose stamp tells the wand the pixels did not change.
struct NoisyLayer {
    TiledBitmap bitmap{NoisyGradient::kW, NoisyGradient::kH, 256};
    LayerBitmapView view{&bitmap};
    NoisyLayer() {
        static NoisyGradient picture;
        std::vector<uint32_t> rows(size_t(NoisyGradient::kW) * 256);
        for (int y = 0; y < NoisyGradient::kH; y += 256) {
            const int n = std::min(256, NoisyGradient::kH - y);
            picture.ReadRect(0, y, NoisyGradient::kW, n, rows.data());
            view.WriteRect(0, y, NoisyGradient::kW, n, rows.data());
        }
    }
};

// The layer's pixels through a view that keeps no stamp, so the last wand
// shape is filled again at every modifier click, as the editor did before.
class UnstampedLayer : public ICanvasWriteView {
public:
    explicit UnstampedLayer(ICanvasWriteView* inner) : inner_(inner) {}
    int Width() const override { return inner_->Width(); }
    int Height() const override { return inner_->Height(); }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override { inner_->ReadRect(x, y, w, h, out); }
    void WriteRect(int x, int y, int w, int h, const uint32_t* in) override { inner_->WriteRect(x, y, w, h, in); }

private:
    ICanvasWriteView* inner_;
};

// Shift-clicks adding a second ragged band to the one a replace click just
// selected (that click and its landing off the clock): the press (undo copy,
// snapshot), the landing and the first marching-ants draw at 25 % zoom. Arg
// 1: the editor's path, only the interface thread's share timed; arg 0: all
// of it on the spot with the last band filled again first, as the editor did
// before.
void BM_WandAddClick_24MP(benchmark::State& state) {
    static NoisyLayer layer;
    const bool background = state.range(0) == 1;
    BenchWorkers workers(background);
    UnstampedLayer unstamped(&layer.view);
    WandScene wand(background ? static_cast<ICanvasWriteView*>(&layer.view) : &unstamped);
    CanvasDocument& scene = wand.scene;
    SelectionToolController& controller = wand.controller;
    MarchingAntsCache ants;
    const RectI viewport{0, 0, 1600, 1100};
    for (auto _ : state) {
        PressSelectionTool(scene, controller, kToolMagicWand, 2000, 2000, false, false);
        workers.Settle();
        const auto t0 = std::chrono::steady_clock::now();
        PressSelectionTool(scene, controller, kToolMagicWand, 4000, 2000, true, false);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (background) seconds += workers.TimePostedFinishes();
        const auto t1 = std::chrono::steady_clock::now();
        ants.Update(*scene.selectionMask, 0.25f, 0, 0, 0, viewport);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        state.SetIterationTime(seconds);
        // Undo copies stay bounded, off the clock.
        workers.Settle();
        scene.selectionUndo.clear();
    }
    workers.Settle();
}

}  // namespace

BENCHMARK(BM_WandClick_24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_WandAddClick_24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

BENCHMARK_MAIN();
