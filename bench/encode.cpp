// PNG encoding of a 4096 x 4096 opaque photograph-like picture (smooth colour
// with grain): our encoder (bands of rows filtered and deflated on the worker
// threads) beside cv::imencode at its own PNG settings and beside our
// one-pass libpng reference at the same filter, level and strategy. First as
// a picture stored in a project is encoded (always RGBA), then as Export as
// PNG and qvk-tool render write it (RGB when every pixel is opaque), also for
// pictures that stay RGBA after the opacity pass: one translucent pixel in
// the last row (the whole pass for nothing) and a translucent first row (the
// pass stops at once).
#include "platform/Codecs.h"
#include "platform/PngEncode.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

constexpr int kSide = 4096;

const Bitmap& OpaquePicture() {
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

// 0: opaque; 1: one pixel of alpha 254 at the end of the last row; 2: the
// first row at alpha 128.
enum PictureKind { kOpaque = 0, kLastPixelTranslucent = 1, kFirstRowTranslucent = 2 };
const Bitmap& Picture(int64_t kind) {
    static BitmapPtr translucent[3];
    if (kind == kOpaque) return OpaquePicture();
    BitmapPtr& b = translucent[kind];
    if (!b) {
        b = OpaquePicture().Clone();
        const int last = kSide - 1;
        if (kind == kLastPixelTranslucent) b->SetPixel(last, last, b->Pixel(last, last) & 0xFEFFFFFFu);
        else
            for (int x = 0; x < kSide; ++x) b->SetPixel(x, 0, (b->Pixel(x, 0) & 0xFFFFFFu) | 0x80000000u);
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
    const Bitmap& picture = Picture(kOpaque);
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
    const Bitmap& picture = Picture(kOpaque);
    std::vector<uint8_t> png;
    for (auto _ : state) {
        if (!EncodePngReference(picture, png)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MiB"] = double(png.size()) / (1 << 20);
}
BENCHMARK(BM_EncodePngReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePng_OpenCV(benchmark::State& state) {
    const Bitmap& picture = Picture(kOpaque);
    const cv::Mat m(kSide, kSide, CV_8UC4, const_cast<uint8_t*>(picture.Data()), size_t(picture.Stride()));
    std::vector<uchar> png;
    for (auto _ : state) {
        if (!cv::imencode(".png", m, png)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MiB"] = double(png.size()) / (1 << 20);
}
BENCHMARK(BM_EncodePng_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

// The export's encoding: the opacity pass, then RGB or RGBA.
void BM_ExportPng(benchmark::State& state) {
    const Bitmap& picture = Picture(state.range(1));
    Threads threads(int(state.range(0)));
    std::vector<uint8_t> png;
    for (auto _ : state) {
        if (!EncodePng(picture, png, PngAlpha::kDropIfOpaque)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MiB"] = double(png.size()) / (1 << 20);
}
BENCHMARK(BM_ExportPng)
    ->ArgsProduct({{1, 0}, {kOpaque, kLastPixelTranslucent, kFirstRowTranslucent}})
    ->ArgNames({"threads", "picture"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The opacity pass alone, over the opaque picture (every row read).
void BM_IsOpaque(benchmark::State& state) {
    const Bitmap& picture = Picture(kOpaque);
    Threads threads(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(IsOpaque(picture));
}
BENCHMARK(BM_IsOpaque)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// The translucent pictures as the export wrote them before it looked at
// alpha: RGBA straight away.
void BM_ExportPngKeepAlpha(benchmark::State& state) {
    const Bitmap& picture = Picture(state.range(1));
    Threads threads(int(state.range(0)));
    std::vector<uint8_t> png;
    for (auto _ : state) {
        if (!EncodePng(picture, png, PngAlpha::kKeep)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MiB"] = double(png.size()) / (1 << 20);
}
BENCHMARK(BM_ExportPngKeepAlpha)
    ->ArgsProduct({{1, 0}, {kLastPixelTranslucent, kFirstRowTranslucent}})
    ->ArgNames({"threads", "picture"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same work in one pass through libpng: every alpha byte looked at, then
// RGB (libpng skipping each pixel's fourth byte) or RGBA.
void BM_ExportPngReference(benchmark::State& state) {
    const Bitmap& picture = Picture(state.range(0));
    std::vector<uint8_t> png;
    for (auto _ : state) {
        if (!EncodePngReference(picture, png, PngAlpha::kDropIfOpaque)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MiB"] = double(png.size()) / (1 << 20);
}
BENCHMARK(BM_ExportPngReference)->Arg(kOpaque)->ArgName("picture")->Unit(benchmark::kMillisecond)->UseRealTime();

// cv::imencode writing the opaque picture as RGB: converted to three
// channels first (timed), without looking at alpha, since it is told the
// picture is opaque.
void BM_ExportPng_OpenCV(benchmark::State& state) {
    const Bitmap& picture = Picture(kOpaque);
    const cv::Mat m(kSide, kSide, CV_8UC4, const_cast<uint8_t*>(picture.Data()), size_t(picture.Stride()));
    cv::Mat bgr;
    std::vector<uchar> png;
    for (auto _ : state) {
        cv::cvtColor(m, bgr, cv::COLOR_BGRA2BGR);
        if (!cv::imencode(".png", bgr, png)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MiB"] = double(png.size()) / (1 << 20);
}
BENCHMARK(BM_ExportPng_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
