// The colour wheel's pictures, drawn on the interface thread when the wheel
// first paints and the triangle again at every hue a drag passes through: the
// properties pane's 300 x 520 wheel on a dense screen (ratio 2, 600 x 1040
// device pixels), the ring and the triangle visiting only the spans they can
// reach (rows shared out over the cores) beside working out every pixel of
// the picture, and of the triangle's box, on one thread.
#include "properties/ColorWheelPictures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kClientW = 300, kClientH = 520;
constexpr float kRatio = 2;

void WheelPictures(benchmark::State& state, bool reference) {
    const int W = int(kClientW * kRatio), H = int(kClientH * kRatio);
    std::vector<uint32_t> ring(size_t(W) * H), triangle(ring.size());
    const ColorWheelPicture ringPicture{ring.data(), W, H, size_t(W)}, trianglePicture{triangle.data(), W, H, size_t(W)};
    float hue = 200;
    for (auto _ : state) {
        const ColorWheelLayout l = ComputeColorWheelLayout(kClientW, kClientH, hue);
        std::fill(ring.begin(), ring.end(), 0u);
        std::fill(triangle.begin(), triangle.end(), 0u);
        if (reference) {
            RenderColorWheelRingReference(ringPicture, l, kRatio);
            RenderColorWheelTriangleReference(trianglePicture, l, kRatio, hue);
        } else {
            RenderColorWheelRing(ringPicture, l, kRatio);
            RenderColorWheelTriangle(trianglePicture, l, kRatio, hue);
        }
        benchmark::DoNotOptimize(ring.data());
        benchmark::DoNotOptimize(triangle.data());
        hue = hue >= 359 ? 0 : hue + 1;
    }
}

void BM_ColorWheelPictures(benchmark::State& state) { WheelPictures(state, false); }
void BM_ColorWheelPicturesEveryPixel(benchmark::State& state) { WheelPictures(state, true); }

}  // namespace

BENCHMARK(BM_ColorWheelPictures)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_ColorWheelPicturesEveryPixel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK_MAIN();
