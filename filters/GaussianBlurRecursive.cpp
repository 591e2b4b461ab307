// Recursive and small-kernel Gaussian blurs of interleaved 8-bit images.
#include "filters/GaussianBlurRecursive.h"

#include "filters/FilterCancel.h"

#include "platform/CpuLevel.h"
#include "platform/MathConstants.h"
#include "platform/PixelRounding.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

bool WorthThreads(int64_t samples) { return samples >= (int64_t(1) << 16); }

typedef double V4d __attribute__((vector_size(32)));
typedef double V4du __attribute__((vector_size(32), aligned(8)));  // scratch is 8-byte aligned
typedef int32_t V4si __attribute__((vector_size(16)));

// Lane bytes as ints (LP of them, a multiple of four) into LP doubles, four
// at a time: the widening is exact, as one sample at a time.
template <int LP> [[gnu::always_inline]] inline void WidenLanes(const int32_t* bytes, double* row) {
    for (int v = 0; v < LP / 4; ++v)
        *reinterpret_cast<V4du*>(row + 4 * v) =
            __builtin_convertvector(*reinterpret_cast<const V4si*>(bytes + 4 * v), V4d);
}
// TruncToByte of LP sums four at a time, into ints: clamped to [0, 255] (a
// NaN to 0) and truncated, the same bytes as one at a time.
template <int LP> [[gnu::always_inline]] inline void TruncLanes(const double* res, int32_t* bytes) {
    for (int v = 0; v < LP / 4; ++v) {
        const V4d zero{}, top = zero + 255.0;
        V4d c = *reinterpret_cast<const V4du*>(res + 4 * v);
        c = c > zero ? c : zero;
        c = c < top ? c : top;
        *reinterpret_cast<V4si*>(bytes + 4 * v) = __builtin_convertvector(c, V4si);
    }
}

// Moving lanes between bytes and doubles a vector at a time. A sample's
// bytes are read as G words (groups of C <= 4 bytes, a word each) or as one
// word of C == 8 bytes, and put in lane order with a byte shuffle; written
// back, the lanes' bytes are shuffled into the same words. Read and written
// one byte at a time, a row's lanes spent a third of its filter's time in
// moving bytes.
typedef uint8_t V16u __attribute__((vector_size(16)));
typedef uint64_t V2u64 __attribute__((vector_size(16)));
typedef uint32_t V4su __attribute__((vector_size(16)));

// Whether lanes of C bytes in G groups move a vector at a time.
template <int C, int G> constexpr bool kWordLanes = ((C == 3 || C == 4) && G <= 4) || (C == 8 && G == 1);

// The byte of the words that holds lane l (16: none; the lane is zero).
template <int C, int G> constexpr int LaneByte(int l) {
    if (l >= C * G) return 16;
    return C == 8 ? l : l / C * 4 + l % C;
}
// Where lane l's byte goes in the words written back: three-byte groups a
// byte on (their word is stored from the byte before the sample, see
// PutWordLanes).
template <int C, int G> constexpr int LaneOut(int l) { return C == 3 ? l / 3 * 4 + 1 + l % 3 : LaneByte<C, G>(l); }

// The bytes of v picked by Index(0) .. Index(15), a constant each (16: a
// zero), in the form each compiler makes one byte shuffle of.
template <int (*Index)(int), size_t... I>
[[gnu::always_inline]] inline V16u PickBytes(V16u v, std::index_sequence<I...>) {
#if defined(__clang__)
    return __builtin_shufflevector(v, V16u{}, Index(int(I))...);
#else
    constexpr V16u pick = {uint8_t(Index(int(I)))...};
    return __builtin_shuffle(v, V16u{}, pick);
#endif
}

// Lanes 4K .. 4K + 3 of the words, as ints: byte i of them.
template <int C, int G, int K> constexpr int WordLanesByte(int i) {
    return i % 4 == 0 ? LaneByte<C, G>(4 * K + i / 4) : 16;
}
template <int C, int G, int K> [[gnu::always_inline]] inline V4si WordLanesPart(V16u words) {
    return (V4si)PickBytes<WordLanesByte<C, G, K>>(words, std::make_index_sequence<16>());
}
template <int C, int G, size_t... K>
[[gnu::always_inline]] inline void WordsToLanesOf(V16u words, double* row, std::index_sequence<K...>) {
    ((*reinterpret_cast<V4du*>(row + 4 * K) =
          __builtin_convertvector(WordLanesPart<C, G, int(K)>(words), V4d)),
     ...);
}
// The lanes of the words into LP doubles.
template <int C, int G> [[gnu::always_inline]] inline void WordsToLanes(V16u words, double* row) {
    WordsToLanesOf<C, G>(words, row, std::make_index_sequence<(C * G + 3) / 4>());
}

// The bytes of a sample's lanes as words: group g's at at(g). kWide: four
// bytes may be read at each group's sample. The words are put together in
// vector registers: written to memory and read back whole, they would wait
// for the store each time.
template <int C, int G, bool kWide, typename At> [[gnu::always_inline]] inline V16u ReadWords(At at) {
    if constexpr (C == 8) {
        uint64_t w;
        std::memcpy(&w, at(0), 8);
        return (V16u)V2u64{w, 0};
    } else {
        const auto word = [&](int g) __attribute__((always_inline)) -> uint32_t {
            uint32_t w = 0;
            if (g >= G) return w;
            if constexpr (C == 4 || kWide) {
                std::memcpy(&w, at(g), 4);
            } else {
                for (int c = 0; c < C; ++c) w |= uint32_t(at(g)[c]) << (8 * c);
            }
            return w;
        };
        V4su w = {word(0), word(1), word(2), word(3)};
        if constexpr (C < 4) w &= (uint32_t(1) << (8 * C)) - 1;
        return (V16u)w;
    }
}

// TruncLanes' bytes of LP sums, four at a time (part K), laid out as written
// back: byte i of the words takes lane l from byte 4 * (l % 4) of the ints.
template <int C, int G, int K> constexpr int OutByte(int i) {
    for (int l = 4 * K; l < 4 * K + 4 && l < C * G; ++l)
        if (LaneOut<C, G>(l) == i) return 4 * (l % 4);
    return 16;
}
template <int C, int G, int K> [[gnu::always_inline]] inline V16u OutPart(V4si bytes) {
    return PickBytes<OutByte<C, G, K>>((V16u)bytes, std::make_index_sequence<16>());
}
template <int C, int G, size_t... K>
[[gnu::always_inline]] inline V16u LanesToWordsOf(const double* res, std::index_sequence<K...>) {
    const V4d zero{}, top = zero + 255.0;
    const auto part = [&](int k) __attribute__((always_inline)) {
        V4d c = *reinterpret_cast<const V4du*>(res + 4 * k);
        c = c > zero ? c : zero;
        c = c < top ? c : top;
        return __builtin_convertvector(c, V4si);
    };
    return (OutPart<C, G, int(K)>(part(int(K))) | ...);
}
// TruncToByte of the lanes' sums (as TruncLanes), as the words written back.
template <int C, int G> [[gnu::always_inline]] inline V16u LanesToWords(const double* res) {
    return LanesToWordsOf<C, G>(res, std::make_index_sequence<(C * G + 3) / 4>());
}

// Writes the words of sample i (of n, `step` bytes apart) back: group g's
// bytes at at(g). Three-byte groups of adjacent samples, written last to
// first, store their word from the byte before the sample: that byte is
// the sample before's, written after it; the first sample keeps the bytes
// around it.
template <int C, int G, typename At>
[[gnu::always_inline]] inline void PutWordLanes(V16u words, At at, ptrdiff_t step, int i, int n) {
    alignas(16) uint8_t b[16];
    std::memcpy(b, &words, 16);
    if constexpr (C == 8) {
        std::memcpy(at(0), b, 8);
    } else if constexpr (C == 4) {
        for (int g = 0; g < G; ++g) std::memcpy(at(g), b + 4 * g, 4);
    } else {
        for (int g = 0; g < G; ++g) {
            uint8_t* p = at(g);
            if (step == 3 && i > 0) {
                std::memcpy(p - 1, b + 4 * g, 4);
            } else if (step >= 4 || i + 1 < n) {
                uint32_t old, w;
                std::memcpy(&old, p, 4);
                std::memcpy(&w, b + 4 * g, 4);
                w = (old & 0xFF000000u) | (w >> 8);
                std::memcpy(p, &w, 4);
            } else {
                for (int c = 0; c < 3; ++c) p[c] = b[4 * g + 1 + c];
            }
        }
    }
}

// The C bytes at p (zero beyond them) into LP doubles.
template <int C, int LP> [[gnu::always_inline]] inline void BytesToLanes(const uint8_t* p, double* row) {
    if constexpr (kWordLanes<C, 1>) {
        WordsToLanes<C, 1>(ReadWords<C, 1, false>([p](int) __attribute__((always_inline)) { return p; }), row);
    } else {
        alignas(16) int32_t b[LP] = {};
        for (int c = 0; c < C; ++c) b[c] = p[c];
        WidenLanes<LP>(b, row);
    }
}
// TruncToByte of the lanes' sums of sample i of n into its bytes, group g's
// at at(g, i).
template <int C, int G, int LP, typename At>
[[gnu::always_inline]] inline void PutLanes(const double* res, At at, ptrdiff_t step, int i, int n) {
    if constexpr (kWordLanes<C, G>) {
        PutWordLanes<C, G>(LanesToWords<C, G>(res), [&](int g) __attribute__((always_inline)) { return at(g, i); },
                           step, i, n);
    } else {
        alignas(16) int32_t bytes[LP];
        TruncLanes<LP>(res, bytes);
        for (int g = 0; g < G; ++g)
            for (int c = 0; c < C; ++c) at(g, i)[c] = uint8_t(bytes[g * C + c]);
    }
}

// TruncToByte of the C lanes' sums as bytes (the rest zero).
template <int C, int LP> [[gnu::always_inline]] inline V16u SumBytes(const double* res) {
    if constexpr (kWordLanes<C, 1> && C != 3) {
        return LanesToWords<C, 1>(res);
    } else {
        alignas(16) int32_t ints[LP];
        TruncLanes<LP>(res, ints);
        alignas(16) uint8_t bytes[16] = {};
        for (int c = 0; c < C; ++c) bytes[c] = uint8_t(ints[c]);
        V16u v;
        std::memcpy(&v, bytes, 16);
        return v;
    }
}
[[gnu::always_inline]] inline bool AnyByte(V16u v) {
    const V2u64 halves = (V2u64)v;
    return (halves[0] | halves[1]) != 0;
}

// Doubles of scratch that RecursiveLanes needs for n samples of L lanes.
size_t RecursiveScratch(int n, int lanes) { return 2 * (size_t(n) + 8) * size_t((lanes + 3) / 4 * 4); }

// Runs the recursive filter along n samples for C * G lanes: lane (g, c) is the
// byte at base + g * groupStride + i * step + c. The lanes are widened to
// doubles in groups of four, with four copies of the end samples beyond each
// end (the edge state), and filtered as vectors; the history of each direction
// stays in registers.
// Where a columns' pass keeps its filter state (RecursiveColumnMarks): lane
// l's history j of mark m at causal (anti) + m * markStride + j * historyStride + l.
struct LaneMarks {
    double* causal = nullptr;
    double* anti = nullptr;
    size_t markStride = 0, historyStride = 0;
    int every = 0;
};

// kOutput false (with marks): only the marks are made; the line is left as it is.
template <int C, int G, bool kSkipZeros, bool kMarks = false, bool kOutput = true>
[[gnu::always_inline]] inline void RecursiveLanes(uint8_t* base, ptrdiff_t groupStride, ptrdiff_t step, int n,
                                                  const DericheCoefficients& k, double* scratch,
                                                  const LaneMarks* marks = nullptr) {
    constexpr int L = C * G, NV = (L + 3) / 4, LP = NV * 4;
    auto at = [&](int g, int i) { return base + g * groupStride + ptrdiff_t(i) * step; };
    double* xs = scratch;                            // samples -4 .. n + 3
    double* causal = scratch + (size_t(n) + 8) * LP;  // causal output 0 .. n - 1
    // The first and last samples where any lane holds a byte other than 0.
    int first = n, last = -1;
    for (int i = -4; i < n + 4; ++i) {
        double* row = xs + size_t(i + 4) * LP;
        const int src = std::clamp(i, 0, n - 1);
        bool any = false;
        if constexpr (kWordLanes<C, G>) {
            const auto sample = [&](int g) __attribute__((always_inline)) { return at(g, src); };
            const bool wide = step >= 4 || src + 1 < n;
            const V16u words = wide ? ReadWords<C, G, true>(sample) : ReadWords<C, G, false>(sample);
            WordsToLanes<C, G>(words, row);
            any = AnyByte(words);
        } else {
            alignas(16) int32_t bytes[LP] = {};
            for (int g = 0; g < G; ++g)
                for (int c = 0; c < C; ++c) {
                    const int32_t b = at(g, src)[c];
                    any = any || b != 0;
                    bytes[g * C + c] = b;
                }
            WidenLanes<LP>(bytes, row);
        }
        if ((any || !kSkipZeros) && i >= 0 && i < n) {
            first = std::min(first, i);
            last = i;
        }
    }
    // A line of zeros filters to zeros.
    if (last < 0) return;
    const V4du* X = reinterpret_cast<const V4du*>(xs) + 4 * NV;  // X[i * NV + v], i from -4
    V4du* Y = reinterpret_cast<V4du*>(causal);
    const double sumN = k.n[0] + k.n[1] + k.n[2] + k.n[3] + k.n[4];
    const double sumNp = k.np[1] + k.np[2] + k.np[3] + k.np[4];
    const double s = 1 + k.d[1] + k.d[2] + k.d[3] + k.d[4];
    const double n0 = k.n[0], n1 = k.n[1], n2 = k.n[2], n3 = k.n[3];
    const double p1 = k.np[1], p2 = k.np[2], p3 = k.np[3], p4 = k.np[4];
    const double d1 = k.d[1], d2 = k.d[2], d3 = k.d[3], d4 = k.d[4];

    if constexpr (kOutput)
        for (int i = 0; i < first; ++i)
            for (int v = 0; v < NV; ++v) Y[ptrdiff_t(i) * NV + v] = V4d{};
    // With marks, the history is kept as it stands before each marked row
    // (marks above `first` are the zeros the caller started them with). The
    // histories are read by value: taking their addresses would keep them
    // in memory rather than in registers through the whole line.
    const auto keep = [&](double* at, int row, const V4d h1, const V4d h2, const V4d h3, const V4d h4, int v) {
        double* m = at + size_t(row / marks->every - 1) * marks->markStride + size_t(4 * v);
        alignas(32) double h[4][4];
        *reinterpret_cast<V4d*>(h[0]) = h1;
        *reinterpret_cast<V4d*>(h[1]) = h2;
        *reinterpret_cast<V4d*>(h[2]) = h3;
        *reinterpret_cast<V4d*>(h[3]) = h4;
        for (int j = 0; j < 4; ++j)
            for (int l = 0; l < 4 && 4 * v + l < L; ++l) m[size_t(j) * marks->historyStride + size_t(l)] = h[j][l];
    };
    // Vectors V0 .. V0 + K - 1 of the lanes, both ways: the anti-causal
    // output is added into the causal one.
    const auto pass = [&](auto v0, auto count) __attribute__((always_inline)) {
        constexpr int V0 = decltype(v0)::value, K = decltype(count)::value;
        // Causal, its history primed with the steady state of a constant
        // first sample. Over a run of zeros at the start the output and the
        // history stay zero (at most the sign of a zero differs, which no
        // later sum or byte can tell), so the run is written as zeros and the
        // filter starts after it.
        V4d y1[K], y2[K], y3[K], y4[K];
        for (int v = 0; v < K; ++v) y1[v] = y2[v] = y3[v] = y4[v] = first > 0 ? V4d{} : X[V0 + v] * (sumN / s);
        int nextMark = kMarks ? (first / marks->every + 1) * marks->every : n;
        for (int i = first; i < n;) {
            // Without output the filter stops at its last mark.
            if constexpr (!kOutput) {
                if (nextMark >= n) break;
            }
            const int end = std::min(n, nextMark);
            for (; i < end; ++i) {
                const V4du* x = X + ptrdiff_t(i) * NV + V0;
                for (int v = 0; v < K; ++v) {
                    const V4d a = n0 * x[v] + n1 * x[v - NV] + n2 * x[v - 2 * NV] + n3 * x[v - 3 * NV];
                    const V4d y = a - d4 * y4[v] - d3 * y3[v] - d2 * y2[v] - d1 * y1[v];
                    if constexpr (kOutput) Y[ptrdiff_t(i) * NV + V0 + v] = y;
                    y4[v] = y3[v]; y3[v] = y2[v]; y2[v] = y1[v]; y1[v] = y;
                }
            }
            if constexpr (kMarks) {
                if (i == nextMark && i < n) {
                    for (int v = 0; v < K; ++v) keep(marks->causal, i, y1[v], y2[v], y3[v], y4[v], V0 + v);
                    nextMark += marks->every;
                }
            }
        }
        // Anti-causal, primed with the last sample. Over a run of zeros at
        // the end it adds zero: the causal output alone.
        for (int v = 0; v < K; ++v)
            y1[v] = y2[v] = y3[v] = y4[v] = last < n - 1 ? V4d{} : X[ptrdiff_t(n - 1) * NV + V0 + v] * (sumNp / s);
        // The mark of row c holds the history as it stands before row c - 1.
        int antiMark = kMarks ? (last + 1) / marks->every * marks->every : 0;
        if (antiMark >= n) antiMark -= kMarks ? marks->every : 0;
        for (int i = last; i >= 0; --i) {
            if constexpr (!kOutput) {
                if (antiMark <= 0) break;
            }
            if constexpr (kMarks) {
                if (antiMark > 0 && i == antiMark - 1) {
                    for (int v = 0; v < K; ++v) keep(marks->anti, antiMark, y1[v], y2[v], y3[v], y4[v], V0 + v);
                    antiMark -= marks->every;
                }
            }
            const V4du* x = X + ptrdiff_t(i) * NV + V0;
            for (int v = 0; v < K; ++v) {
                const V4d a = p1 * x[v + NV] + p2 * x[v + 2 * NV] + p3 * x[v + 3 * NV] + p4 * x[v + 4 * NV];
                const V4d y = a - d4 * y4[v] - d3 * y3[v] - d2 * y2[v] - d1 * y1[v];
                if constexpr (kOutput) Y[ptrdiff_t(i) * NV + V0 + v] = Y[ptrdiff_t(i) * NV + V0 + v] + y;
                y4[v] = y3[v]; y3[v] = y2[v]; y2[v] = y1[v]; y1[v] = y;
            }
        }
    };
    // Two vectors at a time: the histories of more do not fit the vector
    // registers, and kept in memory they put a store and a load into the
    // chain of dependent operations of every step.
    [&]<size_t... P>(std::index_sequence<P...>) __attribute__((always_inline)) {
        (pass(std::integral_constant<int, int(2 * P)>{}, std::integral_constant<int, std::min(NV - int(2 * P), 2)>{}),
         ...);
    }(std::make_index_sequence<(NV + 1) / 2>());
    // The sums into bytes, last to first (PutWordLanes).
    if constexpr (kOutput)
        for (int i = n - 1; i >= 0; --i)
            PutLanes<C, G, LP>(reinterpret_cast<const double*>(Y + ptrdiff_t(i) * NV), at, step, i, n);
}

// Each grouping in use, compiled once more for AVX2 and picked by the active
// CPU level. No FMA is enabled, so both versions round every operation alike.
using LanesFn = void (*)(uint8_t* base, ptrdiff_t groupStride, ptrdiff_t step, int n, const DericheCoefficients& k,
                         double* scratch);
template <int C, int G, bool kSkipZeros>
void LanesBaseline(uint8_t* base, ptrdiff_t groupStride, ptrdiff_t step, int n, const DericheCoefficients& k,
                   double* scratch) {
    RecursiveLanes<C, G, kSkipZeros>(base, groupStride, step, n, k, scratch);
}
template <int C, int G, bool kSkipZeros>
__attribute__((target("avx2"))) void LanesAvx2(uint8_t* base, ptrdiff_t groupStride, ptrdiff_t step, int n,
                                               const DericheCoefficients& k, double* scratch) {
    RecursiveLanes<C, G, kSkipZeros>(base, groupStride, step, n, k, scratch);
}
template <int C, int G, bool kSkipZeros> LanesFn PickLanesFor() {
    return ActiveCpuLevel() >= CpuLevel::Avx2 ? &LanesAvx2<C, G, kSkipZeros> : &LanesBaseline<C, G, kSkipZeros>;
}
// With `skipZeros`, runs of zeros at either end of a line are not filtered
// (the bytes are the same); without, every sample is (the reference form).
template <int C, int G> LanesFn PickLanes(bool skipZeros) {
    return skipZeros ? PickLanesFor<C, G, true>() : PickLanesFor<C, G, false>();
}

// The columns' filter of C adjacent lanes that keeps its state at the marks.
using MarkedLanesFn = void (*)(uint8_t* base, ptrdiff_t step, int n, const DericheCoefficients& k, double* scratch,
                               const LaneMarks& marks);
template <int C>
void MarkedBaseline(uint8_t* base, ptrdiff_t step, int n, const DericheCoefficients& k, double* scratch,
                    const LaneMarks& marks) {
    RecursiveLanes<C, 1, true, true>(base, 0, step, n, k, scratch, &marks);
}
template <int C>
__attribute__((target("avx2"))) void MarkedAvx2(uint8_t* base, ptrdiff_t step, int n, const DericheCoefficients& k,
                                                double* scratch, const LaneMarks& marks) {
    RecursiveLanes<C, 1, true, true>(base, 0, step, n, k, scratch, &marks);
}
template <int C>
void MarksOnlyBaseline(uint8_t* base, ptrdiff_t step, int n, const DericheCoefficients& k, double* scratch,
                       const LaneMarks& marks) {
    RecursiveLanes<C, 1, true, true, false>(base, 0, step, n, k, scratch, &marks);
}
template <int C>
__attribute__((target("avx2"))) void MarksOnlyAvx2(uint8_t* base, ptrdiff_t step, int n,
                                                   const DericheCoefficients& k, double* scratch,
                                                   const LaneMarks& marks) {
    RecursiveLanes<C, 1, true, true, false>(base, 0, step, n, k, scratch, &marks);
}
template <int C> MarkedLanesFn PickMarked(bool output = true) {
    if (!output) return ActiveCpuLevel() >= CpuLevel::Avx2 ? &MarksOnlyAvx2<C> : &MarksOnlyBaseline<C>;
    return ActiveCpuLevel() >= CpuLevel::Avx2 ? &MarkedAvx2<C> : &MarkedBaseline<C>;
}

// The columns' filter of C adjacent lanes of a column before and after a
// change to its rows [t, b) only: the after column in place, as
// RecursiveLanes (without skipping zeros, which gives the same bytes) makes
// it, with its marks; the before column (rows t .. b - 1 only, `step`
// apart) is filtered alongside only where it can differ: its forward pass
// from row t on (above it both are one), its backward pass from row b - 2
// up (below it both are one). changed[i] gets 1 where a byte of row i of
// the two outputs differs.
template <int C>
[[gnu::always_inline]] inline void ChangedLanes(const uint8_t* before, uint8_t* after, ptrdiff_t step, int n, int t,
                                                int b, const DericheCoefficients& k, double* scratch,
                                                const LaneMarks* marks, uint8_t* changed) {
    constexpr int NV = (C + 3) / 4, LP = NV * 4;
    const size_t rowsX = size_t(n) + 8;
    // Before's samples are kept only for rows t - 4 .. b + 3, the ones its
    // filter reads where they differ from after's.
    double* xa = scratch;                                // after's samples -4 .. n + 3
    double* xb = xa + rowsX * LP;                        // before's t - 4 .. b + 3
    double* ya = xb + (size_t(b - t) + 8) * LP;          // after's forward output 0 .. n - 1 (both's above t)
    double* yb = ya + size_t(n) * LP;                    // before's from row t
    for (int i = -4; i < n + 4; ++i)
        BytesToLanes<C, LP>(after + ptrdiff_t(std::clamp(i, 0, n - 1)) * step, xa + size_t(i + 4) * LP);
    for (int i = t - 4; i < b + 4; ++i) {
        const int src = std::clamp(i, 0, n - 1);
        double* rowB = xb + size_t(i - t + 4) * LP;
        if (src >= t && src < b) {
            BytesToLanes<C, LP>(before + ptrdiff_t(src - t) * step, rowB);
        } else {
            const double* rowA = xa + size_t(i + 4) * LP;
            for (int l = 0; l < LP; ++l) rowB[l] = rowA[l];
        }
    }
    const V4du* XA = reinterpret_cast<const V4du*>(xa) + 4 * NV;  // XA[i * NV + v], i from -4
    // Before's row i (t - 4 <= i < b + 4).
    const auto XB = [&](int i) { return reinterpret_cast<const V4du*>(xb) + ptrdiff_t(i - t + 4) * NV; };
    V4du* YA = reinterpret_cast<V4du*>(ya);
    V4du* YB = reinterpret_cast<V4du*>(yb);
    const double sumN = k.n[0] + k.n[1] + k.n[2] + k.n[3] + k.n[4];
    const double sumNp = k.np[1] + k.np[2] + k.np[3] + k.np[4];
    const double s = 1 + k.d[1] + k.d[2] + k.d[3] + k.d[4];
    const double n0 = k.n[0], n1 = k.n[1], n2 = k.n[2], n3 = k.n[3];
    const double p1 = k.np[1], p2 = k.np[2], p3 = k.np[3], p4 = k.np[4];
    const double d1 = k.d[1], d2 = k.d[2], d3 = k.d[3], d4 = k.d[4];
    const auto keep = [&](double* at, int row, const V4d h1, const V4d h2, const V4d h3, const V4d h4, int v) {
        double* m = at + size_t(row / marks->every - 1) * marks->markStride + size_t(4 * v);
        alignas(32) double h[4][4];
        *reinterpret_cast<V4d*>(h[0]) = h1;
        *reinterpret_cast<V4d*>(h[1]) = h2;
        *reinterpret_cast<V4d*>(h[2]) = h3;
        *reinterpret_cast<V4d*>(h[3]) = h4;
        for (int j = 0; j < 4; ++j)
            for (int l = 0; l < 4 && 4 * v + l < C; ++l) m[size_t(j) * marks->historyStride + size_t(l)] = h[j][l];
    };
    // Each chain of dependent steps runs a pass of its own, so that its
    // histories stay in registers: after's, then before's from where the two
    // part. Both start in the steady state of their first sample (which
    // differs where the change reaches row 0) and end in that of their last.
    // A step: the samples' part, then the history's.
    const auto forwardStep = [&](const V4du* x, int v, V4d& y1, V4d& y2, V4d& y3, V4d& y4)
                                 __attribute__((always_inline)) {
        const V4d a = n0 * x[v] + n1 * x[v - NV] + n2 * x[v - 2 * NV] + n3 * x[v - 3 * NV];
        const V4d y = a - d4 * y4 - d3 * y3 - d2 * y2 - d1 * y1;
        y4 = y3; y3 = y2; y2 = y1; y1 = y;
    };
    const auto backStep = [&](const V4du* x, int v, V4d& y1, V4d& y2, V4d& y3, V4d& y4)
                              __attribute__((always_inline)) {
        const V4d a = p1 * x[v + NV] + p2 * x[v + 2 * NV] + p3 * x[v + 3 * NV] + p4 * x[v + 4 * NV];
        const V4d y = a - d4 * y4 - d3 * y3 - d2 * y2 - d1 * y1;
        y4 = y3; y3 = y2; y2 = y1; y1 = y;
    };
    V4d a1[NV], a2[NV], a3[NV], a4[NV], b1[NV] = {}, b2[NV] = {}, b3[NV] = {}, b4[NV] = {};
    for (int v = 0; v < NV; ++v) {
        a1[v] = a2[v] = a3[v] = a4[v] = XA[v] * (sumN / s);
        if (t == 0) b1[v] = b2[v] = b3[v] = b4[v] = XB(0)[v] * (sumN / s);
    }
    // After's forward pass, its state at row t taken for before's.
    int nextMark = marks ? marks->every : n + 1;
    const auto forwardAfter = [&](int from, int to) __attribute__((always_inline)) {
        for (int i = from; i < to; ++i) {
            if (i == nextMark) {
                for (int v = 0; v < NV; ++v) keep(marks->causal, i, a1[v], a2[v], a3[v], a4[v], v);
                nextMark += marks->every;
            }
            const V4du* x = XA + ptrdiff_t(i) * NV;
            for (int v = 0; v < NV; ++v) {
                forwardStep(x, v, a1[v], a2[v], a3[v], a4[v]);
                YA[ptrdiff_t(i) * NV + v] = a1[v];
            }
        }
    };
    forwardAfter(0, t);
    if (t > 0)
        for (int v = 0; v < NV; ++v) b1[v] = a1[v], b2[v] = a2[v], b3[v] = a3[v], b4[v] = a4[v];
    forwardAfter(t, n);
    // Before's from row t: rows from b + 4 on read only rows that are the
    // same in both.
    for (int i = t; i < n; ++i) {
        const V4du* x = i < b + 4 ? XB(i) : XA + ptrdiff_t(i) * NV;
        for (int v = 0; v < NV; ++v) {
            forwardStep(x, v, b1[v], b2[v], b3[v], b4[v]);
            YB[ptrdiff_t(i - t) * NV + v] = b1[v];
        }
    }
    // Backward: row i's pass reads rows i + 1 .. i + 4 (the last row for
    // those beyond it), so the two columns part from row b - 2 up (from the
    // last where the change reaches it). After's pass puts its bytes back
    // and compares before's below that row, where before's backward output
    // is after's; before's pass compares the rows from there up.
    for (int v = 0; v < NV; ++v) {
        a1[v] = a2[v] = a3[v] = a4[v] = XA[ptrdiff_t(n - 1) * NV + v] * (sumNp / s);
        if (b == n) b1[v] = b2[v] = b3[v] = b4[v] = XB(n - 1)[v] * (sumNp / s);
    }
    const int part = b < n ? b - 2 : n - 1;
    int antiMark = marks ? n / marks->every * marks->every : 0;
    if (marks && antiMark >= n) antiMark -= marks->every;
    const auto row = [&](int i) __attribute__((always_inline)) { return after + ptrdiff_t(i) * step; };
    const auto backwardAfter = [&](int from, int to) __attribute__((always_inline)) {
        for (int i = from; i > to; --i) {
            if (marks && antiMark > 0 && i == antiMark - 1) {
                for (int v = 0; v < NV; ++v) keep(marks->anti, antiMark, a1[v], a2[v], a3[v], a4[v], v);
                antiMark -= marks->every;
            }
            const V4du* x = XA + ptrdiff_t(i) * NV;
            alignas(32) double resA[LP], resB[LP];
            for (int v = 0; v < NV; ++v) {
                backStep(x, v, a1[v], a2[v], a3[v], a4[v]);
                *reinterpret_cast<V4d*>(resA + 4 * v) = YA[ptrdiff_t(i) * NV + v] + a1[v];
                if (i > part) *reinterpret_cast<V4d*>(resB + 4 * v) = YB[ptrdiff_t(i - t) * NV + v] + a1[v];
            }
            const V16u bytes = SumBytes<C, LP>(resA);
            std::memcpy(row(i), &bytes, C);
            if (i > part && AnyByte(bytes ^ SumBytes<C, LP>(resB))) changed[i] = 1;
        }
    };
    backwardAfter(n - 1, part);
    if (b < n)
        for (int v = 0; v < NV; ++v) b1[v] = a1[v], b2[v] = a2[v], b3[v] = a3[v], b4[v] = a4[v];
    backwardAfter(part, -1);
    for (int i = part; i >= 0; --i) {
        // Rows above t - 4 read only rows that are the same in both.
        const V4du* x = i + 4 < t ? XA + ptrdiff_t(i) * NV : XB(i);
        alignas(32) double resB[LP];
        for (int v = 0; v < NV; ++v) {
            backStep(x, v, b1[v], b2[v], b3[v], b4[v]);
            const V4d fb = i >= t ? V4d(YB[ptrdiff_t(i - t) * NV + v]) : V4d(YA[ptrdiff_t(i) * NV + v]);
            *reinterpret_cast<V4d*>(resB + 4 * v) = fb + b1[v];
        }
        V16u now{};
        std::memcpy(&now, row(i), C);
        if (AnyByte(now ^ SumBytes<C, LP>(resB))) changed[i] = 1;
    }
}
using ChangedFn = void (*)(const uint8_t* before, uint8_t* after, ptrdiff_t step, int n, int t, int b,
                           const DericheCoefficients& k, double* scratch, const LaneMarks* marks, uint8_t* changed);
template <int C>
void ChangedBaseline(const uint8_t* before, uint8_t* after, ptrdiff_t step, int n, int t, int b,
                     const DericheCoefficients& k, double* scratch, const LaneMarks* marks, uint8_t* changed) {
    ChangedLanes<C>(before, after, step, n, t, b, k, scratch, marks, changed);
}
template <int C>
__attribute__((target("avx2"))) void ChangedAvx2(const uint8_t* before, uint8_t* after, ptrdiff_t step, int n, int t,
                                                 int b, const DericheCoefficients& k, double* scratch,
                                                 const LaneMarks* marks, uint8_t* changed) {
    ChangedLanes<C>(before, after, step, n, t, b, k, scratch, marks, changed);
}
template <int C> ChangedFn PickChanged() {
    return ActiveCpuLevel() >= CpuLevel::Avx2 ? &ChangedAvx2<C> : &ChangedBaseline<C>;
}

// The columns' filter of C adjacent lanes over rows [a, b) of an n-row
// column alone, started from the marks at rows c0 <= a and c1 >= b (the
// column's ends where c0 is 0 or c1 is n): the bytes the whole column's
// filter gives there, operation for operation. in: the lanes' rows
// [max(0, c0 - 4), min(n, c1 + 4)) `step` apart, from row r0; causalMark,
// antiMark: history 1 of lane 0 of the marks (null at the ends), the
// histories historyStride doubles apart.
template <int C>
[[gnu::always_inline]] inline void BandLanes(const uint8_t* in, ptrdiff_t step, int r0, int n, int a, int b, int c0,
                                             int c1, const DericheCoefficients& k, const double* causalMark,
                                             const double* antiMark, size_t historyStride, uint8_t* out,
                                             ptrdiff_t outStep, double* scratch) {
    constexpr int NV = (C + 3) / 4, LP = NV * 4;
    double* xs = scratch;                                  // samples c0 - 4 .. c1 + 3
    double* causal = scratch + size_t(c1 - c0 + 8) * LP;  // causal output a .. b - 1
    for (int i = c0 - 4; i < c1 + 4; ++i)
        BytesToLanes<C, LP>(in + ptrdiff_t(std::clamp(i, 0, n - 1) - r0) * step, xs + size_t(i - c0 + 4) * LP);
    const V4du* X = reinterpret_cast<const V4du*>(xs) + 4 * NV;  // X[(i - c0) * NV + v]
    V4du* Y = reinterpret_cast<V4du*>(causal);
    const double sumN = k.n[0] + k.n[1] + k.n[2] + k.n[3] + k.n[4];
    const double sumNp = k.np[1] + k.np[2] + k.np[3] + k.np[4];
    const double s = 1 + k.d[1] + k.d[2] + k.d[3] + k.d[4];
    const double n0 = k.n[0], n1 = k.n[1], n2 = k.n[2], n3 = k.n[3];
    const double p1 = k.np[1], p2 = k.np[2], p3 = k.np[3], p4 = k.np[4];
    const double d1 = k.d[1], d2 = k.d[2], d3 = k.d[3], d4 = k.d[4];
    V4d y1[NV], y2[NV], y3[NV], y4[NV];
    // The histories of the lanes of vector v, read from a mark.
    const auto load = [&](const double* mark, int v, double (&h)[4][4]) {
        for (int j = 0; j < 4; ++j)
            for (int l = 0; l < 4; ++l)
                h[j][l] = 4 * v + l < C ? mark[size_t(j) * historyStride + size_t(4 * v + l)] : 0.0;
    };
    // A line filtered whole from its first sample starts in the steady state
    // of that sample (zero for a lane of zeros, as a run of zeros skipped).
    if (causalMark)
        for (int v = 0; v < NV; ++v) {
            alignas(32) double h[4][4];
            load(causalMark, v, h);
            y1[v] = *reinterpret_cast<const V4d*>(h[0]), y2[v] = *reinterpret_cast<const V4d*>(h[1]);
            y3[v] = *reinterpret_cast<const V4d*>(h[2]), y4[v] = *reinterpret_cast<const V4d*>(h[3]);
        }
    else
        for (int v = 0; v < NV; ++v) y1[v] = y2[v] = y3[v] = y4[v] = X[v] * (sumN / s);
    for (int i = c0; i < b; ++i) {
        const V4du* x = X + ptrdiff_t(i - c0) * NV;
        for (int v = 0; v < NV; ++v) {
            const V4d a_ = n0 * x[v] + n1 * x[v - NV] + n2 * x[v - 2 * NV] + n3 * x[v - 3 * NV];
            const V4d y = a_ - d4 * y4[v] - d3 * y3[v] - d2 * y2[v] - d1 * y1[v];
            if (i >= a) Y[ptrdiff_t(i - a) * NV + v] = y;
            y4[v] = y3[v]; y3[v] = y2[v]; y2[v] = y1[v]; y1[v] = y;
        }
    }
    if (antiMark)
        for (int v = 0; v < NV; ++v) {
            alignas(32) double h[4][4];
            load(antiMark, v, h);
            y1[v] = *reinterpret_cast<const V4d*>(h[0]), y2[v] = *reinterpret_cast<const V4d*>(h[1]);
            y3[v] = *reinterpret_cast<const V4d*>(h[2]), y4[v] = *reinterpret_cast<const V4d*>(h[3]);
        }
    else
        for (int v = 0; v < NV; ++v) y1[v] = y2[v] = y3[v] = y4[v] = X[ptrdiff_t(n - 1 - c0) * NV + v] * (sumNp / s);
    for (int i = c1 - 1; i >= a; --i) {
        const V4du* x = X + ptrdiff_t(i - c0) * NV;
        alignas(32) double res[LP] = {};
        for (int v = 0; v < NV; ++v) {
            const V4d a_ = p1 * x[v + NV] + p2 * x[v + 2 * NV] + p3 * x[v + 3 * NV] + p4 * x[v + 4 * NV];
            const V4d y = a_ - d4 * y4[v] - d3 * y3[v] - d2 * y2[v] - d1 * y1[v];
            if (i < b) *reinterpret_cast<V4d*>(res + 4 * v) = Y[ptrdiff_t(i - a) * NV + v] + y;
            y4[v] = y3[v]; y3[v] = y2[v]; y2[v] = y1[v]; y1[v] = y;
        }
        if (i < b) {
            const V16u bytes = SumBytes<C, LP>(res);
            std::memcpy(out + ptrdiff_t(i - a) * outStep, &bytes, C);
        }
    }
}
using BandFn = void (*)(const uint8_t* in, ptrdiff_t step, int r0, int n, int a, int b, int c0, int c1,
                        const DericheCoefficients& k, const double* causalMark, const double* antiMark,
                        size_t historyStride, uint8_t* out, ptrdiff_t outStep, double* scratch);
template <int C>
void BandBaseline(const uint8_t* in, ptrdiff_t step, int r0, int n, int a, int b, int c0, int c1,
                  const DericheCoefficients& k, const double* causalMark, const double* antiMark,
                  size_t historyStride, uint8_t* out, ptrdiff_t outStep, double* scratch) {
    BandLanes<C>(in, step, r0, n, a, b, c0, c1, k, causalMark, antiMark, historyStride, out, outStep, scratch);
}
template <int C>
__attribute__((target("avx2"))) void BandAvx2(const uint8_t* in, ptrdiff_t step, int r0, int n, int a, int b,
                                              int c0, int c1, const DericheCoefficients& k, const double* causalMark,
                                              const double* antiMark, size_t historyStride, uint8_t* out,
                                              ptrdiff_t outStep, double* scratch) {
    BandLanes<C>(in, step, r0, n, a, b, c0, c1, k, causalMark, antiMark, historyStride, out, outStep, scratch);
}
template <int C> BandFn PickBand() {
    return ActiveCpuLevel() >= CpuLevel::Avx2 ? &BandAvx2<C> : &BandBaseline<C>;
}

// True when the n bytes [0, count) of each of n lines `step` apart are all 0.
bool ZeroBytes(const uint8_t* p, ptrdiff_t step, int lines, int count) {
    for (int i = 0; i < lines; ++i, p += step) {
        uint64_t any = 0;
        int c = 0;
        for (; c + 8 <= count; c += 8) {
            uint64_t v;
            std::memcpy(&v, p + c, 8);
            any |= v;
        }
        for (; c < count; ++c) any |= p[c];
        if (any) return false;
    }
    return true;
}

// Columns: strips of 8 adjacent bytes, then the remaining single bytes. A line
// of zeros filters to zeros (its edge state is zero too), so with `skipZero`
// such strips are left as they are: the wide transparent border of a large
// blur is mostly such lines.
void RecursiveColumns(uint8_t* img, int width, int height, int bpp, const DericheCoefficients& k, bool skipZero,
                      const FilterJob& job) {
    const ptrdiff_t stride = ptrdiff_t(width) * bpp;
    const int strips = int(stride / 8);
    const LanesFn strip8 = PickLanes<8, 1>(skipZero), strip1 = PickLanes<1, 1>(skipZero);
    // Which strips hold a byte other than 0: each row's span from its first
    // to its last such byte, read along the rows, marks the strips it reaches.
    std::vector<uint8_t> stripSet;
    if (skipZero) {
        std::vector<int32_t> lo(static_cast<size_t>(height)), hi(static_cast<size_t>(height));
        ParallelFor(0, height, Split::Static(WorthThreads(int64_t(width) * height)), [&](int y) {
            const uint8_t* row = img + ptrdiff_t(y) * stride;
            int a = 0, b = int(stride);
            while (a + 8 <= b && ZeroBytes(row + a, 0, 1, 8)) a += 8;
            while (a < b && row[a] == 0) ++a;
            while (b - 8 >= a && ZeroBytes(row + b - 8, 0, 1, 8)) b -= 8;
            while (b > a && row[b - 1] == 0) --b;
            lo[size_t(y)] = a;
            hi[size_t(y)] = b;
        });
        std::vector<int32_t> marks(size_t(strips) + 1, 0);
        for (int y = 0; y < height; ++y)
            if (lo[size_t(y)] < hi[size_t(y)]) {
                ++marks[size_t(std::min(lo[size_t(y)] / 8, strips))];
                --marks[size_t(std::min((hi[size_t(y)] + 7) / 8, strips))];
            }
        stripSet.assign(size_t(strips), 0);
        int32_t open = 0;
        for (int s = 0; s < strips; ++s) stripSet[size_t(s)] = (open += marks[size_t(s)]) > 0;
    }
    const FilterCancelCheck cancel(job);
    const FilterRowProgress progress(job, strips);
    ParallelRegion(WorthThreads(int64_t(width) * height), [&](const WorkTeam& team) {
        std::vector<double> scratch(RecursiveScratch(height, 8));
        team.For(0, strips, Split::Dynamic(8), [&](int s) {
            if (!(skipZero && !stripSet[size_t(s)]) && !cancel())
                strip8(img + ptrdiff_t(s) * 8, 0, stride, height, k, scratch.data());
            progress.Done();
        });
        team.For(strips * 8, int(stride), Split::Static(), [&](int x) {
            strip1(img + x, 0, stride, height, k, scratch.data());
        });
    });
}

// Rows: two rows of pixels side by side (eight rows of a plane), then single
// rows; with `skipZero`, groups of rows holding only zeros are left alone.
void RecursiveRowsPass(uint8_t* img, int width, int height, int bpp, const DericheCoefficients& k, bool skipZero,
                       const FilterJob& job) {
    const int group = bpp == 1 ? 8 : 2;
    const ptrdiff_t stride = ptrdiff_t(width) * bpp;
    const int groups = height / group;
    const LanesFn rows = bpp == 1   ? PickLanes<1, 8>(skipZero)
                         : bpp == 3 ? PickLanes<3, 2>(skipZero)
                                    : PickLanes<4, 2>(skipZero);
    const LanesFn row = bpp == 1   ? PickLanes<1, 1>(skipZero)
                        : bpp == 3 ? PickLanes<3, 1>(skipZero)
                                   : PickLanes<4, 1>(skipZero);
    const FilterCancelCheck cancel(job);
    const FilterRowProgress progress(job, groups);
    ParallelRegion(WorthThreads(int64_t(width) * height), [&](const WorkTeam& team) {
        std::vector<double> scratch(RecursiveScratch(width, 8));
        team.For(0, groups, Split::Dynamic(4), [&](int gi) {
            uint8_t* base = img + ptrdiff_t(gi) * group * stride;
            if (!cancel() && !(skipZero && ZeroBytes(base, stride, group, int(stride))))
                rows(base, stride, bpp, width, k, scratch.data());
            progress.Done();
        });
        team.For(groups * group, height, Split::Static(), [&](int y) {
            row(img + ptrdiff_t(y) * stride, 0, bpp, width, k, scratch.data());
        });
    });
}

void RecursiveBlur(uint8_t* img, int width, int height, double rx, double ry, int bpp, bool skipZero,
                   const FilterJob& job) {
    const DericheCoefficients ky = MakeDericheCoefficients(GaussianSigmaForRadius(ry));
    RecursiveColumns(img, width, height, bpp, ky, skipZero, job.Narrow(0, 0.5));
    const FilterJob rows = job.Narrow(0.5, 1);
    if (rx == ry) RecursiveRowsPass(img, width, height, bpp, ky, skipZero, rows);
    else
        RecursiveRowsPass(img, width, height, bpp, MakeDericheCoefficients(GaussianSigmaForRadius(rx)), skipZero, rows);
}

// The taps for a line of `length` samples: taps reaching past the far end of
// every window only ever read the end sample, so they are folded into the last
// tap that still reaches it. Same sums, at most 2 * length - 1 taps.
std::vector<int64_t> FoldedTaps(const GaussianKernelTaps& t, int length) {
    const int m = std::min(t.n, length - 1);
    std::vector<int64_t> f(size_t(2 * m + 1), 0);
    for (int j = -t.n; j <= t.n; ++j) f[size_t(std::clamp(j, -m, m) + m)] += t.weights[size_t(j + t.n)];
    return f;
}

// One direction of the integer convolution, rows or columns; each output is
// computed from a copy of the input so that the pass can run in place.
void KernelPass(uint8_t* img, int width, int height, int bpp, const GaussianKernelTaps& t, bool vertical) {
    const std::vector<int64_t> taps = FoldedTaps(t, vertical ? height : width);
    const int n = int(taps.size() / 2);
    const int64_t* w = taps.data() + n;  // w[-n..n]
    const int64_t divisor = t.divisor, half = t.divisor / 2;
    const size_t rowBytes = size_t(width) * size_t(bpp);
    if (vertical) {
        std::vector<uint8_t> src(img, img + rowBytes * size_t(height));
        ParallelRegion(WorthThreads(int64_t(width) * height), [&](const WorkTeam& team) {
            std::vector<int64_t> acc(rowBytes);
            team.For(0, height, Split::Static(), [&, rowBytes, n, divisor, half](int y) {
                std::fill(acc.begin(), acc.end(), 0);
                for (int j = -n; j <= n; ++j) {
                    const uint8_t* row = src.data() + size_t(std::clamp(y + j, 0, height - 1)) * rowBytes;
                    const int64_t wj = w[j];
                    for (size_t i = 0; i < rowBytes; ++i) acc[i] += wj * row[i];
                }
                uint8_t* out = img + size_t(y) * rowBytes;
                for (size_t i = 0; i < rowBytes; ++i) out[i] = uint8_t(std::min<int64_t>((acc[i] + half) / divisor, 255));
            });
        });
        return;
    }
    ParallelRegion(WorthThreads(int64_t(width) * height), [&](const WorkTeam& team) {
        // Padded copy of one row: n copies of the first pixel before, n of the last after.
        std::vector<uint8_t> line((size_t(width) + 2 * size_t(n)) * size_t(bpp));
        team.For(0, height, Split::Static(), [&](int y) {
            uint8_t* row = img + size_t(y) * rowBytes;
            for (int i = 0; i < n; ++i) {
                std::memcpy(line.data() + size_t(i) * bpp, row, size_t(bpp));
                std::memcpy(line.data() + (size_t(n) + size_t(width) + size_t(i)) * bpp, row + rowBytes - bpp,
                            size_t(bpp));
            }
            std::memcpy(line.data() + size_t(n) * bpp, row, rowBytes);
            for (size_t i = 0; i < rowBytes; ++i) {
                const uint8_t* centre = line.data() + size_t(n) * bpp + i;
                int64_t sum = 0;
                for (int j = -n; j <= n; ++j) sum += w[j] * centre[ptrdiff_t(j) * bpp];
                row[i] = uint8_t(std::min<int64_t>((sum + half) / divisor, 255));
            }
        });
    });
}

bool ValidImage(const uint8_t* image, int width, int height, int bpp) {
    return image && width > 0 && height > 0 && (bpp == 1 || bpp == 3 || bpp == 4);
}

}  // namespace

double GaussianSigmaForRadius(double radius) {
    return (std::min(std::fabs(radius), kMaxGaussianRadius) + 1.0) / kSigmasTo1Of255;
}

DericheCoefficients MakeDericheCoefficients(double sigma) {
    const double K = std::sqrt(2.0 * kPi) * sigma;
    const double a0 = 1.6803 / K, a1 = 3.735 / K, c0 = -0.6803 / K, c1 = -0.2598 / K;
    const double b0 = 1.783 / sigma, b1 = 1.723 / sigma, w0 = 0.6318 / sigma, w1 = 1.997 / sigma;
    const double cw0 = std::cos(w0), sw0 = std::sin(w0), cw1 = std::cos(w1), sw1 = std::sin(w1);
    DericheCoefficients k;
    k.n[0] = a0 + c0;
    k.n[1] = std::exp(-b1) * (c1 * sw1 - (c0 + 2 * a0) * cw1) + std::exp(-b0) * (a1 * sw0 - (2 * c0 + a0) * cw0);
    k.n[2] = 2 * std::exp(-b0 - b1) * ((a0 + c0) * cw1 * cw0 - a1 * cw1 * sw0 - c1 * cw0 * sw1) +
             c0 * std::exp(-2 * b0) + a0 * std::exp(-2 * b1);
    k.n[3] = std::exp(-b1 - 2 * b0) * (c1 * sw1 - c0 * cw1) + std::exp(-b0 - 2 * b1) * (a1 * sw0 - a0 * cw0);
    // No sample four rows back is weighed in: the filters leave that term
    // out, as adding its product (+0) could change at most a zero's sign.
    k.n[4] = 0;
    k.d[0] = 0;
    k.d[1] = -2 * std::exp(-b1) * cw1 - 2 * std::exp(-b0) * cw0;
    k.d[2] = 4 * cw1 * cw0 * std::exp(-b0 - b1) + std::exp(-2 * b1) + std::exp(-2 * b0);
    k.d[3] = -2 * cw0 * std::exp(-b0 - 2 * b1) - 2 * cw1 * std::exp(-b1 - 2 * b0);
    k.d[4] = std::exp(-2 * b0 - 2 * b1);
    k.np[0] = 0;
    for (int i = 1; i <= 4; ++i) k.np[i] = k.n[i] - k.d[i] * k.n[0];
    double sumN = 0, sumNp = 0, s = 1;
    for (int i = 0; i <= 4; ++i) {
        sumN += k.n[i];
        sumNp += k.np[i];
        s += k.d[i];
    }
    for (int i = 0; i <= 4; ++i) {
        k.bc[i] = k.d[i] * sumN / s;
        k.bcp[i] = k.d[i] * sumNp / s;
    }
    return k;
}

GaussianKernelTaps BuildGaussianKernel(double sigma) {
    GaussianKernelTaps t;
    if (!(sigma > 0) || !std::isfinite(sigma)) {
        t.weights = {255};
        t.divisor = 255;
        return t;
    }
    t.n = int(std::ceil(sigma * kSigmasTo1Of255));
    t.weights.assign(size_t(2 * t.n + 1), 0);
    for (int j = -t.n; j <= t.n; ++j) {
        const int32_t wj = j == 0 ? 255 : int32_t(255.0 * std::exp(-double(j) * j / (2.0 * sigma * sigma)));
        t.weights[size_t(j + t.n)] = wj;
        t.divisor += wj;
    }
    return t;
}

void GaussianBlurKernel(uint8_t* image, int width, int height, double rx, double ry, int bytesPerPixel) {
    if (!ValidImage(image, width, height, bytesPerPixel) || !std::isfinite(rx) || !std::isfinite(ry)) return;
    if (ry > 0)
        KernelPass(image, width, height, bytesPerPixel, BuildGaussianKernel(GaussianSigmaForRadius(ry)), true);
    if (rx > 0)
        KernelPass(image, width, height, bytesPerPixel, BuildGaussianKernel(GaussianSigmaForRadius(rx)), false);
}

namespace {
void RecursiveBlurChecked(uint8_t* image, int width, int height, double rx, double ry, int bytesPerPixel,
                          bool skipZero, const FilterJob& job) {
    if (!ValidImage(image, width, height, bytesPerPixel) || !std::isfinite(rx) || !std::isfinite(ry)) return;
    if (rx <= 1 || ry <= 1) {
        GaussianBlurKernel(image, width, height, rx, ry, bytesPerPixel);
        return;
    }
    RecursiveBlur(image, width, height, rx, ry, bytesPerPixel, skipZero, job);
}
}  // namespace

void GaussianBlurRecursive(uint8_t* image, int width, int height, double rx, double ry, int bytesPerPixel,
                           const FilterJob& job) {
    RecursiveBlurChecked(image, width, height, rx, ry, bytesPerPixel, true, job);
}

void GaussianBlurColumnsRecursive(uint8_t* image, int width, int height, double ry, int bytesPerPixel,
                                  const FilterJob& job) {
    if (!ValidImage(image, width, height, bytesPerPixel) || !std::isfinite(ry) || ry <= 1) return;
    RecursiveColumns(image, width, height, bytesPerPixel, MakeDericheCoefficients(GaussianSigmaForRadius(ry)), true,
                     job);
}

void GaussianBlurRowRecursive(uint8_t* row, int width, double rx, int bytesPerPixel, std::vector<double>& scratch,
                              int rows, ptrdiff_t stride) {
    if (!ValidImage(row, width, 1, bytesPerPixel) || !std::isfinite(rx) || rx <= 1 || rows < 1 || rows > 2) return;
    // The coefficients of one radius are the same numbers however often made;
    // a row's worth of filtering costs far more than making them.
    const DericheCoefficients k = MakeDericheCoefficients(GaussianSigmaForRadius(rx));
    // Two rows side by side keep two recursions in flight at once.
    const bool two = rows == 2;
    const LanesFn lanes = bytesPerPixel == 1   ? (two ? PickLanes<1, 2>(true) : PickLanes<1, 1>(true))
                          : bytesPerPixel == 3 ? (two ? PickLanes<3, 2>(true) : PickLanes<3, 1>(true))
                                               : (two ? PickLanes<4, 2>(true) : PickLanes<4, 1>(true));
    const size_t need = RecursiveScratch(width, bytesPerPixel * rows);
    if (scratch.size() < need) scratch.resize(need);
    lanes(row, two ? stride : 0, bytesPerPixel, width, k, scratch.data());
}

void GaussianBlurRecursiveReference(uint8_t* image, int width, int height, double rx, double ry, int bytesPerPixel) {
    RecursiveBlurChecked(image, width, height, rx, ry, bytesPerPixel, false, FilterJob());
}

bool StartColumnMarks(RecursiveColumnMarks& marks, int lanes, int height, int every) {
    marks = RecursiveColumnMarks{};
    if (lanes < 1 || height < 1 || every < 8) return false;
    try {
        marks.lanes = lanes;
        marks.height = height;
        marks.every = every;
        marks.count = (height - 1) / every;
        const size_t n = size_t(marks.count) * marks.MarkStride();
        marks.causal.assign(n, 0.0);
        marks.anti.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
        marks = RecursiveColumnMarks{};
        return false;
    }
    return true;
}

void RecursiveColumnMarks::Around(int a, int b, int& c0, int& c1) const {
    c0 = std::min(a / every, count) * every;
    c1 = (b + every - 1) / every * every;
    if (c1 > count * every) c1 = height;
}

void GaussianBlurColumnsMarked(uint8_t* column, int lanes, ptrdiff_t step, int height, double ry, int lane0,
                               RecursiveColumnMarks* marks, std::vector<double>& scratch, bool output) {
    if (!column || lanes < 1 || height < 1 || !std::isfinite(ry) || ry <= 1) return;
    const DericheCoefficients k = MakeDericheCoefficients(GaussianSigmaForRadius(ry));
    const size_t need = RecursiveScratch(height, 8);
    if (scratch.size() < need) scratch.resize(need);
    LaneMarks m;
    if (marks) {
        m = LaneMarks{marks->causal.data() + lane0, marks->anti.data() + lane0, marks->MarkStride(),
                      size_t(marks->lanes), marks->every};
        // The filter writes only the marks its lines reach; the rest are zero.
        for (int i = 0; i < marks->count; ++i)
            for (int j = 0; j < 4; ++j) {
                const size_t at = size_t(i) * marks->MarkStride() + size_t(j) * size_t(marks->lanes) + size_t(lane0);
                std::fill_n(marks->causal.data() + at, lanes, 0.0);
                std::fill_n(marks->anti.data() + at, lanes, 0.0);
            }
    }
    const auto run = [&](int l, auto marked, auto plain) {
        if (marks) {
            LaneMarks at = m;
            at.causal += l;
            at.anti += l;
            marked(column + l, step, height, k, scratch.data(), at);
        } else {
            plain(column + l, 0, step, height, k, scratch.data());
        }
    };
    int l = 0;
    const bool out = output || !marks;
    for (; l + 8 <= lanes; l += 8) run(l, PickMarked<8>(out), PickLanes<8, 1>(true));
    for (; l < lanes; ++l) run(l, PickMarked<1>(out), PickLanes<1, 1>(true));
}

void GaussianBlurColumnsBand(const uint8_t* in, ptrdiff_t step, int r0, int lanes, int height, int a, int b,
                             double ry, const RecursiveColumnMarks& marks, int lane0, uint8_t* out, ptrdiff_t outStep,
                             std::vector<double>& scratch) {
    if (!in || !out || lanes < 1 || a < 0 || b > height || a >= b || marks.height != height || !std::isfinite(ry) ||
        ry <= 1)
        return;
    const DericheCoefficients k = MakeDericheCoefficients(GaussianSigmaForRadius(ry));
    int c0 = 0, c1 = height;
    marks.Around(a, b, c0, c1);
    const size_t need = (size_t(c1 - c0) + 8 + size_t(b - a)) * 8;
    if (scratch.size() < need) scratch.resize(need);
    const size_t hs = size_t(marks.lanes);
    const auto mark = [&](const std::vector<double>& v, int c, int l) {
        return c > 0 && c < height ? v.data() + size_t(c / marks.every - 1) * marks.MarkStride() + size_t(lane0 + l)
                                   : nullptr;
    };
    const BandFn band8 = PickBand<8>(), band1 = PickBand<1>();
    int l = 0;
    for (; l + 8 <= lanes; l += 8)
        band8(in + l, step, r0, height, a, b, c0, c1, k, mark(marks.causal, c0, l), mark(marks.anti, c1, l), hs,
              out + l, outStep, scratch.data());
    for (; l < lanes; ++l)
        band1(in + l, step, r0, height, a, b, c0, c1, k, mark(marks.causal, c0, l), mark(marks.anti, c1, l), hs,
              out + l, outStep, scratch.data());
}

void GaussianBlurColumnsChanged(const uint8_t* before, uint8_t* after, int lanes, ptrdiff_t step, int height, int t,
                                int b, double ry, int lane0, RecursiveColumnMarks* marks, uint8_t* changed,
                                std::vector<double>& scratch) {
    if (!before || !after || !changed || lanes < 1 || height < 1 || t < 0 || b > height || t >= b ||
        !std::isfinite(ry) || ry <= 1)
        return;
    const DericheCoefficients k = MakeDericheCoefficients(GaussianSigmaForRadius(ry));
    const size_t need = (3 * size_t(height) + size_t(b - t) + 16) * 8;
    if (scratch.size() < need) scratch.resize(need);
    LaneMarks m;
    if (marks) m = LaneMarks{marks->causal.data() + lane0, marks->anti.data() + lane0, marks->MarkStride(),
                             size_t(marks->lanes), marks->every};
    const auto run = [&](int l, ChangedFn fn) {
        LaneMarks at = m;
        at.causal += l;
        at.anti += l;
        fn(before + l, after + l, step, height, t, b, k, scratch.data(), marks ? &at : nullptr, changed);
    };
    const ChangedFn eight = PickChanged<8>(), one = PickChanged<1>();
    int l = 0;
    for (; l + 8 <= lanes; l += 8) run(l, eight);
    for (; l < lanes; ++l) run(l, one);
}

void GaussianBlurRowColourRecursive(uint8_t* row, int width, double rx, std::vector<double>& scratch, int rows,
                                    ptrdiff_t stride, int bytesPerPixel) {
    if ((bytesPerPixel != 3 && bytesPerPixel != 4) || !ValidImage(row, width, 1, bytesPerPixel) || !std::isfinite(rx) ||
        rx <= 1 || (rows != 1 && rows != 2 && rows != 4))
        return;
    const DericheCoefficients k = MakeDericheCoefficients(GaussianSigmaForRadius(rx));
    const LanesFn lanes = rows == 4 ? PickLanes<3, 4>(true) : rows == 2 ? PickLanes<3, 2>(true) : PickLanes<3, 1>(true);
    const size_t need = RecursiveScratch(width, 3 * rows);
    if (scratch.size() < need) scratch.resize(need);
    lanes(row, rows > 1 ? stride : 0, bytesPerPixel, width, k, scratch.data());
}
