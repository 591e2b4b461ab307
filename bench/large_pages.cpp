// A fresh large block's first fill (64 MiB, one thread), with large pages
// asked for it and without: every page of it is faulted in as it is written.
// The decode and Invert lines beside theirs are in bench_decode and
// bench_filters.
#include "platform/LargePages.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr size_t kBytes = size_t(64) << 20;

void BM_FirstFill64MiB(benchmark::State& st) {
    MapOptions options;
    options.largePages = st.range(0) != 0;
    for (auto _ : st) {
        size_t mapped = 0;
        void* block = MapLargePages(kBytes, mapped, options);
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
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_FirstFill64MiB)->Arg(1)->Arg(0)->ArgName("asked")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
