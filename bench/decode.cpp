// Decoding ordinary photographs (2048 x 2048, smooth gradients with texture):
// DecodeImage, which reads each format with its own library straight into the
// bitmap, beside cv::imdecode of the same bytes converted straight into a
// bitmap.
#include "NoLargePages.h"
#include "platform/Codecs.h"
#include "platform/CpuLevel.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

namespace {

constexpr int kSide = 2048;

// A photograph-like picture: gradients under fine noise.
cv::Mat PhotoPixels() {
    cv::Mat m(kSide, kSide, CV_8UC3);
    uint32_t seed = 7;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int(seed >> 28);
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t((x / 8 + noise) & 0xFF), uint8_t((y / 8 + noise) & 0xFF),
                                              uint8_t(((x + y) / 16) & 0xFF));
        }
    return m;
}

std::vector<uint8_t> Photo(const char* ext) {
    const cv::Mat m = PhotoPixels();
    std::vector<uchar> out;
    cv::imencode(ext, m, out);
    return {out.begin(), out.end()};
}

const std::vector<uint8_t>& Bytes(int format) {
    static const std::vector<uint8_t> png = Photo(".png"), jpeg = Photo(".jpg"), bmp = Photo(".bmp");
    return format == 0 ? png : format == 1 ? jpeg : bmp;
}

void BM_Decode(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = Bytes(int(state.range(0)));
    for (auto _ : state) {
        BitmapPtr b = DecodeImage(bytes);
        if (!b) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Arg(2)->ArgName("png0_jpeg1_bmp2")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same decodes with large pages asked for the bitmap (its block is fresh
// every time) and, the reference, with none to be had: the second argument
// is 1 when asked. Both must give the same bytes.
void BM_DecodeLargePages(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = Bytes(int(state.range(0)));
    const BitmapPtr asked = DecodeImage(bytes);
    const BitmapPtr plain = [&] {
        const NoLargePages off;
        return DecodeImage(bytes);
    }();
    if (!plain || !asked || plain->Stride() != asked->Stride() ||
        std::memcmp(plain->Data(), asked->Data(), size_t(plain->Stride()) * size_t(plain->Height())) != 0)
        state.SkipWithError("decode failed or differs with large pages");
    const NoLargePages reference(state.range(1) == 0);
    for (auto _ : state) {
        BitmapPtr b = DecodeImage(bytes);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_DecodeLargePages)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->ArgNames({"png0_jpeg1_bmp2", "asked"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The lean way a plain OpenCV program gets the same bitmap: imdecode, then
// one conversion written straight into the bitmap's own rows.
void BM_Decode_OpenCVLean(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = Bytes(int(state.range(0)));
    for (auto _ : state) {
        const cv::Mat buf(1, int(bytes.size()), CV_8UC1, const_cast<uint8_t*>(bytes.data()));
        const cv::Mat img = cv::imdecode(buf, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
        BitmapPtr out = Bitmap::Create(img.cols, img.rows);
        cv::Mat bgra(out->Height(), out->Width(), CV_8UC4, out->Data(), size_t(out->Stride()));
        cv::cvtColor(img, bgra, cv::COLOR_BGR2BGRA);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Decode_OpenCVLean)->Arg(0)->Arg(1)->Arg(2)->ArgName("png0_jpeg1_bmp2")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same photograph as an RGB PNG at level 6 with the given row filters,
// written by libpng.
std::vector<uint8_t> PngWithFilters(int filters) {
    const cv::Mat m = PhotoPixels();
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    for (int y = 0; y < kSide; ++y) png_write_row(png, m.ptr(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// DecodeImage of an RGB PNG with its rows unfiltered by the AVX2 row
// functions (level 1) against the scalar ones (level 0), the rest of the
// decode the same: rows stored unfiltered (what libvips writes), all Paeth
// (the slowest to undo) and each row's filter chosen by libpng (what most
// programs write).
void BM_DecodePngAtLevel(benchmark::State& state) {
    static const std::vector<uint8_t> none = PngWithFilters(PNG_FILTER_NONE),
                                      paeth = PngWithFilters(PNG_FILTER_PAETH), all = PngWithFilters(PNG_ALL_FILTERS);
    const std::vector<uint8_t>& bytes = state.range(0) == 0 ? none : state.range(0) == 1 ? paeth : all;
    const CpuLevel level = state.range(1) == 0 ? CpuLevel::Baseline : CpuLevel::Avx2;
    if (DetectedCpuLevel() < level) {
        state.SkipWithError("AVX2 is not available");
        return;
    }
    const ScopedCpuLevel hold(level);
    for (auto _ : state) {
        BitmapPtr b = DecodeImage(bytes);
        if (!b) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_DecodePngAtLevel)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->ArgNames({"none0_paeth1_all2", "avx2"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
