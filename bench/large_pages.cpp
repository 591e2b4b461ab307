// A fresh large block's first fill (64 MiB, one thread), with large pages
// asked for it and without: every page of it is faulted in as it is written.
// The decode and Invert lines beside theirs are in bench_decode and
// bench_filters. And a stroke across a fresh 24 MP bitmap made for patches
// and made whole, with the memory it made resident (resident_MiB).
#include "platform/Bitmap.h"
#include "platform/LargePages.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kBytes = size_t(64) << 20;

void BM_FirstFill64MiB(benchmark::State& st) {
    const bool before = LargePagesAsked();
    AskForLargePages(st.range(0) != 0);
    for (auto _ : st) {
        size_t mapped = 0;
        void* block = MapLargePages(kBytes, mapped);
        if (!block) {
            st.SkipWithError("no memory");
            break;
        }
        std::memset(block, 0x5A, kBytes);
        benchmark::ClobberMemory();
        st.PauseTiming();
        UnmapLargePages(block, mapped);
        st.ResumeTiming();
    }
    AskForLargePages(before);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_FirstFill64MiB)->Arg(1)->Arg(0)->ArgName("asked")->Unit(benchmark::kMillisecond)->UseRealTime();

// A band 40 pixels wide from one corner to the other, as a stroke's dabs
// land, then the pages that made resident.
void BM_StrokeOnFresh24MP(benchmark::State& st) {
    constexpr int kW = 6000, kH = 4000, kBand = 40;
    double resident = 0;
    for (auto _ : st) {
        BitmapPtr b = st.range(0) ? Bitmap::CreateForPatches(kW, kH) : Bitmap::Create(kW, kH);
        if (!b) {
            st.SkipWithError("no memory");
            break;
        }
        for (int y = 0; y < kH; ++y) {
            const int x0 = int(int64_t(y) * (kW - kBand) / kH);
            std::fill(b->Row32(y) + x0, b->Row32(y) + x0 + kBand, 0xFF204060u);
        }
        benchmark::ClobberMemory();
        st.PauseTiming();
        const size_t page = size_t(sysconf(_SC_PAGESIZE)), bytes = size_t(kW) * kH * 4;
        std::vector<unsigned char> in((bytes + page - 1) / page);
        if (mincore(b->Data(), bytes, in.data()) == 0)
            resident = double(std::count_if(in.begin(), in.end(), [](unsigned char v) { return v & 1; })) *
                       double(page) / double(1 << 20);
        b.reset();
        st.ResumeTiming();
    }
    st.counters["resident_MiB"] = resident;
}
BENCHMARK(BM_StrokeOnFresh24MP)->Arg(1)->Arg(0)->ArgName("patches")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
