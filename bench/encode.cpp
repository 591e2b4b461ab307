// PNG encoding of a 4096 x 4096 opaque photograph-like picture (smooth colour
// with grain), as Export as PNG and qvk-tool render write it: our encoder
// (bands of rows filtered and deflated on the worker threads) beside
// cv::imencode at its own PNG settings and beside our one-pass libpng
// reference at the same filter, level and strategy.
#include "platform/Codecs.h"
#include "platform/PngEncode.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <vector>

namespace {

constexpr int kSide = 4096;

const Bitmap& Picture() {
    static BitmapPtr b;
    if (!b) {
        b = Bitmap::Create(kSide, kSide);
        uint32_t seed = 7;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t noise = seed >> 28;
                const uint32_t bl = (uint32_t(x) / 16 + noise) & 0xFF, g = (uint32_t(y) / 16 + noise) & 0xFF,
                               r = (uint32_t(x + y) / 32 + noise / 2) & 0xFF;
                b->SetPixel(x, y, 0xFF000000u | r << 16 | g << 8 | bl);
            }
    }
    return *b;
}

struct Threads {
    int saved = omp_get_max_threads();
    explicit Threads(int n) {
        if (n > 0) omp_set_num_threads(n);
    }
    ~Threads() { omp_set_num_threads(saved); }
};

void BM_EncodePng(benchmark::State& state) {
    const Bitmap& picture = Picture();
    Threads threads(int(state.range(0)));
    std::vector<uint8_t> png;
    for (auto _ : state) {
        if (!EncodePng(picture, png)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MiB"] = double(png.size()) / (1 << 20);
}
BENCHMARK(BM_EncodePng)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePngReference(benchmark::State& state) {
    const Bitmap& picture = Picture();
    std::vector<uint8_t> png;
    for (auto _ : state) {
        if (!EncodePngReference(picture, png)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MiB"] = double(png.size()) / (1 << 20);
}
BENCHMARK(BM_EncodePngReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePng_OpenCV(benchmark::State& state) {
    const Bitmap& picture = Picture();
    const cv::Mat m(kSide, kSide, CV_8UC4, const_cast<uint8_t*>(picture.Data()), size_t(picture.Stride()));
    std::vector<uchar> png;
    for (auto _ : state) {
        if (!cv::imencode(".png", m, png)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MiB"] = double(png.size()) / (1 << 20);
}
BENCHMARK(BM_EncodePng_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
