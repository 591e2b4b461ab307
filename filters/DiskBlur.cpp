// Disk average: one prefix-sum line per row, then for every output pixel two
// lookups per disk row, summed in registers over tiles of 64 columns.
#include "filters/DiskBlur.h"

#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "platform/CpuLevel.h"
#include "platform/PixelRounding.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Totals fit 32 bits: the disk holds at most (2r + 1)^2 pixels of 255.
static_assert(int64_t(2 * kDiskBlurMaxRadius + 1) * (2 * kDiskBlurMaxRadius + 1) * 255 < (int64_t(1) << 31));

int64_t HalfWidth(int r, int64_t i) {
    return int64_t(std::sqrt(double(r) * double(r) - double(i) * double(i)));
}

int64_t DiskArea(int r) {
    int64_t a = 0;
    for (int64_t i = -r; i <= r; ++i) a += 2 * HalfWidth(r, i) + 1;
    return a;
}

constexpr int kTile = 64;

// The widest half-width of the chords that read prefix sums (those not
// spanning whole rows of a plane `width` wide); -1 when there is none.
int WidestChord(const std::vector<int32_t>& halfWidths, int width) {
    int32_t widest = -1;
    for (int32_t h : halfWidths)
        if (h < width - 1) widest = std::max(widest, h);
    return widest;
}
// Output rows a tile's sums are held for at once.
constexpr int kBand = 64;
static_assert(kBand == kDiskBlurStreamRows);

// The prefix rows a band of output rows reads live in a ring of `cap` rows:
// row y at slot y mod cap, found as y - base, less cap once more where that
// reaches cap (base: the multiple of cap at or below the first row held).
// A ring as tall as the plane is the plane itself. Each row's sums P[0..width]
// stand between `pad` entries each side: P[x] = 0 before the row and the
// row's total past it, so that a chord reaching over either end of the row
// reads the sum clipped to the row with the same two lookups as any other.
struct PrefixRing {
    size_t pw = 0;  // entries per row, the pads included
    size_t pad = 0;
    int base = 0, cap = 0;
    // Where row's P[0] is.
    [[gnu::always_inline]] size_t Slot(int row) const {
        int slot = row - base;
        if (slot >= cap) slot -= cap;
        return size_t(slot) * pw + pad;
    }
};

typedef int32_t V8 __attribute__((vector_size(32)));
typedef int32_t V8u __attribute__((vector_size(32), aligned(4), may_alias));

// Sums the chords [0, count) no wider than limit of output row y over the 64 columns from x0,
// starting from base, in registers: out[j] = base + sum over disk rows k inside
// the plane of P(y + offs[k])[x0 + j + hs[k] + 1] - P(y + offs[k])[x0 + j - hs[k]].
// No chord may be clipped over these columns.
[[gnu::always_inline]] inline void SumChordsTile(int32_t* out, int32_t base, const int32_t* prefix, PrefixRing ring, int y, int height,
                   const int32_t* offs, const int32_t* hs, int count, int x0, int limit) {
    V8 a0 = V8{} + base, a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int k = 0; k < count; ++k) {
        const int row = y + offs[k];
        if (unsigned(row) >= unsigned(height) || hs[k] > limit) continue;
        const int32_t* p = prefix + ring.Slot(row) + x0;
        const V8u* hi = reinterpret_cast<const V8u*>(p + hs[k] + 1);
        const V8u* lo = reinterpret_cast<const V8u*>(p - hs[k]);
        a0 += hi[0] - lo[0];
        a1 += hi[1] - lo[1];
        a2 += hi[2] - lo[2];
        a3 += hi[3] - lo[3];
        a4 += hi[4] - lo[4];
        a5 += hi[5] - lo[5];
        a6 += hi[6] - lo[6];
        a7 += hi[7] - lo[7];
    }
    V8u* o = reinterpret_cast<V8u*>(out);
    o[0] = a0; o[1] = a1; o[2] = a2; o[3] = a3; o[4] = a4; o[5] = a5; o[6] = a6; o[7] = a7;
}

typedef uint16_t V32w __attribute__((vector_size(64)));
typedef uint16_t V32wu __attribute__((vector_size(64), aligned(2), may_alias));
typedef uint16_t V16w __attribute__((vector_size(32)));
typedef int32_t V16i __attribute__((vector_size(64)));
typedef int32_t V16iu __attribute__((vector_size(64), aligned(4), may_alias));

// The same over 16-bit prefix sums (chords of at most 257 pixels): half the
// bytes to read, each wrapped difference widened before it is added. Written in
// 512-bit vectors; machines without them run the same code in halves.
[[gnu::always_inline]] inline void SumChordsTile16(int32_t* out, int32_t base, const uint16_t* prefix, PrefixRing ring, int y, int height,
                     const int32_t* offs, const int32_t* hs, int count, int x0, int limit) {
    V16i a0 = V16i{} + base, a1 = a0, a2 = a0, a3 = a0;
    for (int k = 0; k < count; ++k) {
        const int row = y + offs[k];
        if (unsigned(row) >= unsigned(height) || hs[k] > limit) continue;
        const uint16_t* p = prefix + ring.Slot(row) + x0;
        const V32wu* hi = reinterpret_cast<const V32wu*>(p + hs[k] + 1);
        const V32wu* lo = reinterpret_cast<const V32wu*>(p - hs[k]);
        const V32w d0 = hi[0] - lo[0], d1 = hi[1] - lo[1];
        a0 += __builtin_convertvector(__builtin_shufflevector(d0, d0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), V16i);
        a1 += __builtin_convertvector(__builtin_shufflevector(d0, d0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31), V16i);
        a2 += __builtin_convertvector(__builtin_shufflevector(d1, d1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), V16i);
        a3 += __builtin_convertvector(__builtin_shufflevector(d1, d1, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31), V16i);
    }
    V16iu* o = reinterpret_cast<V16iu*>(out);
    o[0] = a0; o[1] = a1; o[2] = a2; o[3] = a3;
}

// Adds one prefix row's chords to a band of output rows over the 64 columns
// the row pointer p starts at: output row j of the band takes the chord of
// half-width hw[-j]; chords wider than `limit` (clipped over these columns)
// are left to the caller. The band's sums stay in the first-level cache while
// the prefix rows stream past once.
[[gnu::always_inline]] inline void AddRowToBand(int32_t* acc, const uint16_t* p, const int32_t* hw, int rowsInBand, int limit) {
    // Neighbouring band rows often take the same half-width: the widened chord
    // is kept and added again.
    int lastH = -1;
    V16i c0 = V16i{}, c1 = c0, c2 = c0, c3 = c0;
    for (int j = 0; j < rowsInBand; ++j) {
        const int h = hw[-j];
        if (h > limit) continue;
        if (h != lastH) {
            const V32wu* hi = reinterpret_cast<const V32wu*>(p + h + 1);
            const V32wu* lo = reinterpret_cast<const V32wu*>(p - h);
            const V32w d0 = hi[0] - lo[0], d1 = hi[1] - lo[1];
            c0 = __builtin_convertvector(__builtin_shufflevector(d0, d0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), V16i);
            c1 = __builtin_convertvector(__builtin_shufflevector(d0, d0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31), V16i);
            c2 = __builtin_convertvector(__builtin_shufflevector(d1, d1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), V16i);
            c3 = __builtin_convertvector(__builtin_shufflevector(d1, d1, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31), V16i);
            lastH = h;
        }
        V16iu* a = reinterpret_cast<V16iu*>(acc + size_t(j) * kTile);
        a[0] += c0;
        a[1] += c1;
        a[2] += c2;
        a[3] += c3;
    }
}

// The same over 32-bit prefix sums, for chords too wide for 16 bits. The sums
// are exact integers, so streaming rows past the band gives the bytes of
// summing each output row's chords in registers.
[[gnu::always_inline]] inline void AddRowToBand32(int32_t* acc, const int32_t* p, const int32_t* hw, int rowsInBand,
                                                  int limit) {
    int lastH = -1;
    V16i c0 = V16i{}, c1 = c0, c2 = c0, c3 = c0;
    for (int j = 0; j < rowsInBand; ++j) {
        const int h = hw[-j];
        if (h > limit) continue;
        if (h != lastH) {
            const V16iu* hi = reinterpret_cast<const V16iu*>(p + h + 1);
            const V16iu* lo = reinterpret_cast<const V16iu*>(p - h);
            c0 = hi[0] - lo[0];
            c1 = hi[1] - lo[1];
            c2 = hi[2] - lo[2];
            c3 = hi[3] - lo[3];
            lastH = h;
        }
        V16iu* a = reinterpret_cast<V16iu*>(acc + size_t(j) * kTile);
        a[0] += c0;
        a[1] += c1;
        a[2] += c2;
        a[3] += c3;
    }
}

// AddRowToBand and AddRowToBand32 written in 256-bit vectors, for the CPU
// levels without 512-bit registers: the 512-bit forms, split in halves by the
// compiler there, keep their chords on the stack and add the sums 128 bits
// at a time. The same integer sums.
typedef uint16_t V16wu __attribute__((vector_size(32), aligned(2), may_alias));

[[gnu::always_inline]] inline void Widen256(const V16w& d, V8& low, V8& high) {
    low = __builtin_convertvector(__builtin_shufflevector(d, d, 0, 1, 2, 3, 4, 5, 6, 7), V8);
    high = __builtin_convertvector(__builtin_shufflevector(d, d, 8, 9, 10, 11, 12, 13, 14, 15), V8);
}

[[gnu::always_inline]] inline void AddRowToBand256(int32_t* acc, const uint16_t* p, const int32_t* hw, int rowsInBand,
                                                   int limit) {
    int lastH = -1;
    V8 c0 = V8{}, c1 = c0, c2 = c0, c3 = c0, c4 = c0, c5 = c0, c6 = c0, c7 = c0;
    for (int j = 0; j < rowsInBand; ++j) {
        const int h = hw[-j];
        if (h > limit) continue;
        if (h != lastH) {
            const V16wu* hi = reinterpret_cast<const V16wu*>(p + h + 1);
            const V16wu* lo = reinterpret_cast<const V16wu*>(p - h);
            Widen256(hi[0] - lo[0], c0, c1);
            Widen256(hi[1] - lo[1], c2, c3);
            Widen256(hi[2] - lo[2], c4, c5);
            Widen256(hi[3] - lo[3], c6, c7);
            lastH = h;
        }
        V8u* a = reinterpret_cast<V8u*>(acc + size_t(j) * kTile);
        a[0] += c0;
        a[1] += c1;
        a[2] += c2;
        a[3] += c3;
        a[4] += c4;
        a[5] += c5;
        a[6] += c6;
        a[7] += c7;
    }
}

[[gnu::always_inline]] inline void AddRowToBand32x256(int32_t* acc, const int32_t* p, const int32_t* hw,
                                                      int rowsInBand, int limit) {
    int lastH = -1;
    V8 c0 = V8{}, c1 = c0, c2 = c0, c3 = c0, c4 = c0, c5 = c0, c6 = c0, c7 = c0;
    for (int j = 0; j < rowsInBand; ++j) {
        const int h = hw[-j];
        if (h > limit) continue;
        if (h != lastH) {
            const V8u* hi = reinterpret_cast<const V8u*>(p + h + 1);
            const V8u* lo = reinterpret_cast<const V8u*>(p - h);
            c0 = hi[0] - lo[0];
            c1 = hi[1] - lo[1];
            c2 = hi[2] - lo[2];
            c3 = hi[3] - lo[3];
            c4 = hi[4] - lo[4];
            c5 = hi[5] - lo[5];
            c6 = hi[6] - lo[6];
            c7 = hi[7] - lo[7];
            lastH = h;
        }
        V8u* a = reinterpret_cast<V8u*>(acc + size_t(j) * kTile);
        a[0] += c0;
        a[1] += c1;
        a[2] += c2;
        a[3] += c3;
        a[4] += c4;
        a[5] += c5;
        a[6] += c6;
        a[7] += c7;
    }
}

// A tile row's sums made bytes: the nearest byte to sum x inv, in double
// precision as the scalar rule has it (vector doubles round alike).
[[gnu::always_inline]] inline void FinishRow(uint8_t* out, const int32_t* acc, int n, double inv) {
    for (int x = 0; x < n; ++x) out[x] = RoundToByte(double(acc[x]) * inv);
}

// The three tile kernels compiled for each CPU level: the vector code widens
// to the level's registers. Picked once per blur.
#define DISK_BLUR_LEVEL(Suffix, Target, Wide)                                                                        \
    Target void SumChordsTile##Suffix(int32_t* out, int32_t base, const int32_t* prefix, PrefixRing ring, int y, \
                                      int height, const int32_t* offs, const int32_t* hs, int count, int x0,    \
                                      int limit) {                                                              \
        SumChordsTile(out, base, prefix, ring, y, height, offs, hs, count, x0, limit);                          \
    }                                                                                                           \
    Target void SumChordsTile16##Suffix(int32_t* out, int32_t base, const uint16_t* prefix, PrefixRing ring,    \
                                        int y, int height, const int32_t* offs, const int32_t* hs, int count,   \
                                        int x0, int limit) {                                                    \
        SumChordsTile16(out, base, prefix, ring, y, height, offs, hs, count, x0, limit);                        \
    }                                                                                                           \
    Target void AddRowToBand##Suffix(int32_t* acc, const uint16_t* p, const int32_t* hw, int rowsInBand,        \
                                     int limit) {                                                               \
        if constexpr (Wide) AddRowToBand(acc, p, hw, rowsInBand, limit);                                        \
        else AddRowToBand256(acc, p, hw, rowsInBand, limit);                                                    \
    }                                                                                                           \
    Target void AddRowToBand32##Suffix(int32_t* acc, const int32_t* p, const int32_t* hw, int rowsInBand,       \
                                       int limit) {                                                             \
        if constexpr (Wide) AddRowToBand32(acc, p, hw, rowsInBand, limit);                                      \
        else AddRowToBand32x256(acc, p, hw, rowsInBand, limit);                                                 \
    }                                                                                                           \
    Target void FinishRow##Suffix(uint8_t* out, const int32_t* acc, int n, double inv) {                        \
        FinishRow(out, acc, n, inv);                                                                            \
    }
DISK_BLUR_LEVEL(Baseline, , false)
DISK_BLUR_LEVEL(Avx2, __attribute__((target("avx2"))), false)
DISK_BLUR_LEVEL(Avx512, __attribute__((target("arch=x86-64-v4"))), true)
#undef DISK_BLUR_LEVEL

struct TileKernels {
    void (*sumChords)(int32_t*, int32_t, const int32_t*, PrefixRing, int, int, const int32_t*, const int32_t*, int,
                      int, int);
    void (*sumChords16)(int32_t*, int32_t, const uint16_t*, PrefixRing, int, int, const int32_t*, const int32_t*, int,
                        int, int);
    void (*addRowToBand)(int32_t*, const uint16_t*, const int32_t*, int, int);
    void (*addRowToBand32)(int32_t*, const int32_t*, const int32_t*, int, int);
    void (*finishRow)(uint8_t*, const int32_t*, int, double);
};

TileKernels PickTileKernels() {
    switch (ActiveCpuLevel()) {
    case CpuLevel::Avx512:
        return {&SumChordsTileAvx512, &SumChordsTile16Avx512, &AddRowToBandAvx512, &AddRowToBand32Avx512,
                &FinishRowAvx512};
    case CpuLevel::Avx2:
        return {&SumChordsTileAvx2, &SumChordsTile16Avx2, &AddRowToBandAvx2, &AddRowToBand32Avx2, &FinishRowAvx2};
    case CpuLevel::Baseline: break;
    }
    return {&SumChordsTileBaseline, &SumChordsTile16Baseline, &AddRowToBandBaseline, &AddRowToBand32Baseline,
            &FinishRowBaseline};
}

// Output in 64-column tiles by bands of rows, so that the prefix sums a tile
// reads stay in cache from one output row to the next. Over a tile, chords
// narrow enough to stay inside the row are summed in registers, the others clip.
// The smallest and largest byte of each 64 x 64 block of the plane (the same
// grid as the tiles), so that a tile whose whole disk neighbourhood holds one
// value is known before any sum is taken.
struct BlockRange {
    int columns = 0, rows = 0;
    std::vector<uint8_t> lo, hi;
};

// When every pixel the disks of a tile reach holds the same value c, and the
// disks lie wholly inside the plane (or c is 0, which the outside adds as
// well), every output pixel of the tile is c: the average of a constant.
bool UniformNeighbourhood(const BlockRange& blocks, int width, int height, int r, int x0, int x1, int y0, int y1,
                          uint8_t& value) {
    const int64_t left = int64_t(x0) - r, right = int64_t(x1) - 1 + r;
    const int64_t top = int64_t(y0) - r, bottom = int64_t(y1) - 1 + r;
    const bool inside = left >= 0 && top >= 0 && right < width && bottom < height;
    const int bx0 = int(std::max<int64_t>(left, 0) / kTile), bx1 = int(std::min<int64_t>(right, width - 1) / kTile);
    const int by0 = int(std::max<int64_t>(top, 0) / kTile), by1 = int(std::min<int64_t>(bottom, height - 1) / kTile);
    const uint8_t c = blocks.lo[size_t(by0) * size_t(blocks.columns) + size_t(bx0)];
    if (!inside && c != 0) return false;
    for (int by = by0; by <= by1; ++by)
        for (int bx = bx0; bx <= bx1; ++bx) {
            const size_t i = size_t(by) * size_t(blocks.columns) + size_t(bx);
            if (blocks.lo[i] != c || blocks.hi[i] != c) return false;
        }
    value = c;
    return true;
}

// Output rows [rowBegin, rowEnd) (a multiple of 64 from the top, or the
// plane's end); the ring holds every prefix row their disks reach.
// Output row y goes to out + (y - outTop) x stride.
template <typename Acc, typename PT>
void DiskBlurTiles(uint8_t* out, size_t stride, int outTop, int width, int height, int rowBegin, int rowEnd, const PT* prefix,
                   PrefixRing ring, const std::vector<int32_t>& totals, const std::vector<int32_t>& halfWidths,
                   int64_t area, int r, const BlockRange& blocks, const FilterJob& job,
                   const FilterRowProgress& progress) {
    const TileKernels kernels = PickTileKernels();
    const int rows = int(halfWidths.size() / 2);
    // Disk rows in order of offset, so that a tile sweeps the prefix rows in
    // memory order; chords spanning whole rows add the row total instead.
    std::vector<int32_t> offs, hs;
    for (int k = 0; k < int(halfWidths.size()); ++k)
        if (halfWidths[size_t(k)] < width - 1) {
            offs.push_back(k - rows);
            hs.push_back(halfWidths[size_t(k)]);
        }
    std::vector<int> whole;
    for (int k = 0; k < int(halfWidths.size()); ++k)
        if (halfWidths[size_t(k)] >= width - 1) whole.push_back(k - rows);
    // Indexed from rowBegin.
    std::vector<Acc> base(size_t(rowEnd - rowBegin), 0);
    if (!whole.empty())
        ParallelFor(rowBegin, rowEnd, Split::Static(int64_t(rowEnd - rowBegin) * int64_t(whole.size()) >= (int64_t(1) << 16)),
                    [&](int y) {
            Acc b = 0;
            for (int k : whole)
                if (unsigned(y + k) < unsigned(height)) b += Acc(totals[size_t(y + k)]);
            base[size_t(y - rowBegin)] = b;
        });
    const int count = int(hs.size());
    const int widest = count > 0 ? *std::max_element(hs.begin(), hs.end()) : -1;
    const double inv = 1.0 / double(area);
    const int tiles = (width + kTile - 1) / kTile;
    const int bandBegin = rowBegin / kBand, bands = (rowEnd - rowBegin + kBand - 1) / kBand;
    // With many disk rows, streaming each prefix row once past a band of sums
    // held in cache beats summing every output row's chords in registers.
    const bool streamRows = rows > 40;
    const FilterCancelCheck cancel(job);
    // Shared out dynamically: one thread held up by other processes does not
    // hold up the rest.
    ParallelFor2D(0, tiles, bandBegin, bandBegin + bands, Split::Dynamic(1, int64_t(width) * height >= (int64_t(1) << 14)),
                  [&, inv](int t, int b) {
            if (cancel()) return;
            // Counted as begun: the tile's work has several ways out.
            progress.Done();
            const int x0 = t * kTile, x1 = std::min(width, x0 + kTile);
            const int yb0 = b * kBand, yb1 = std::min(rowEnd, yb0 + kBand);
            uint8_t flat = 0;
            if (UniformNeighbourhood(blocks, width, height, r, x0, x1, yb0, yb1, flat)) {
                for (int y = yb0; y < yb1; ++y)
                    std::memset(out + size_t(y - outTop) * stride + size_t(x0), flat, size_t(x1 - x0));
                return;
            }
            // The rows' pads reach past the widest chord of any column of a
            // tile, a last tile's columns beyond the plane included (their
            // sums are made and not written): every chord not spanning
            // whole rows goes to the vector kernels.
            const int limit = widest;
            alignas(64) Acc band[kBand * kTile];
            for (int y = yb0; y < yb1; ++y) std::fill_n(band + size_t(y - yb0) * kTile, kTile, base[size_t(y - rowBegin)]);
            if constexpr (sizeof(Acc) == 4 && sizeof(PT) == 2) {
                if (streamRows) {
                    // Each prefix row near the band feeds every band row its disk reaches.
                    for (int row = std::max(0, yb0 - rows); row < std::min(height, yb1 + rows); ++row) {
                        const int ya = std::max(yb0, row - rows), yb = std::min(yb1, row + rows + 1);
                        kernels.addRowToBand(band + size_t(ya - yb0) * kTile, prefix + ring.Slot(row) + x0,
                                     halfWidths.data() + (row - ya + rows), yb - ya, limit);
                    }
                } else {
                    for (int y = yb0; y < yb1; ++y)
                        kernels.sumChords16(band + size_t(y - yb0) * kTile, base[size_t(y - rowBegin)], prefix, ring, y, height,
                                        offs.data(), hs.data(), count, x0, limit);
                }
            } else if constexpr (sizeof(Acc) == 4) {
                if (streamRows) {
                    for (int row = std::max(0, yb0 - rows); row < std::min(height, yb1 + rows); ++row) {
                        const int ya = std::max(yb0, row - rows), yb = std::min(yb1, row + rows + 1);
                        kernels.addRowToBand32(band + size_t(ya - yb0) * kTile, prefix + ring.Slot(row) + x0,
                                               halfWidths.data() + (row - ya + rows), yb - ya, limit);
                    }
                } else
                    for (int y = yb0; y < yb1; ++y)
                        kernels.sumChords(band + size_t(y - yb0) * kTile, base[size_t(y - rowBegin)], prefix, ring, y, height,
                                      offs.data(), hs.data(), count, x0, limit);
            }
            for (int y = yb0; y < yb1; ++y) {
                const Acc* acc = band + size_t(y - yb0) * kTile;
                // The area is odd, so a quotient is never exactly halfway and rounding
                // the double quotient gives the integer (total + area / 2) / area.
                kernels.finishRow(out + size_t(y - outTop) * stride + size_t(x0), acc, x1 - x0, inv);
            }
        });
}

// The prefix sums of the rows within a disk's reach of one band of output
// rows, in a ring (in a working plane, kept between calls), with the row
// totals and the blocks' ranges of the rows summed so far.
template <typename PT>
struct PrefixRows {
    size_t pad = 0;  // entries before and after each row's sums (PrefixRing)
    size_t pw = 0;   // entries per row, the pads included
    int width = 0, height = 0, rows = 0, cap = 0;
    WorkPlane<PT> storage;
    std::vector<int32_t> totals;
    BlockRange blocks;
    int summed = 0;  // rows summed so far, from the top

    // reach: the widest chord's half-width.
    PrefixRows(int w, int h, int diskRows, int reach, int bandRows)
        : pad(size_t(std::max(reach, 0)) + kTile + 1), pw(size_t(w) + 1 + 2 * pad), width(w), height(h), rows(diskRows),
          cap(int(std::min<int64_t>(h, int64_t(bandRows) + 2 * int64_t(diskRows)))),
          storage(MakeWorkPlane<PT>(pw * size_t(cap))), totals(static_cast<size_t>(h)) {
        blocks.columns = (width + kTile - 1) / kTile;
        blocks.rows = (height + kTile - 1) / kTile;
        Restart();
    }
    void Restart() {
        summed = 0;
        blocks.lo.assign(size_t(blocks.columns) * size_t(blocks.rows), 255);
        blocks.hi.assign(blocks.lo.size(), 0);
    }
    PrefixRing RingFor(int y0) const {
        const int first = std::max(0, y0 - rows);
        return PrefixRing{pw, pad, first / cap * cap, cap};
    }
    // Sums the rows output rows [y0, y1) reach that are not summed yet, from
    // rowAt(y, scratch) (a pointer to plane row y, written into scratch, a
    // row of the caller's when the rows are made for it). Each row adds to
    // its block's range as its sums are made, before any band writes it: a
    // block part-filled holds only rows beyond every disk of the bands before
    // its last rows are summed.
    template <class RowAt>
    void SumFor(int y0, int y1, const RowAt& rowAt) {
        const PrefixRing ring = RingFor(y0);
        const int from = std::max(summed, std::max(0, y0 - rows));
        const int to = int(std::min<int64_t>(height, int64_t(y1) + rows));
        summed = std::max(summed, to);
        if (from >= to) return;
        PT* prefix = storage.get();
        const int by0 = from / kTile, by1 = (to - 1) / kTile + 1;
        ParallelFor(by0, by1, Split::Dynamic(1, int64_t(width) * (to - from) >= (int64_t(1) << 14)), [&](int by) {
            std::vector<uint8_t> scratch;
            uint8_t* lo = blocks.lo.data() + size_t(by) * size_t(blocks.columns);
            uint8_t* hi = blocks.hi.data() + size_t(by) * size_t(blocks.columns);
            for (int y = std::max(from, by * kTile); y < std::min(to, (by + 1) * kTile); ++y) {
                PT* p = prefix + ring.Slot(y);
                const uint8_t* row = rowAt(y, scratch);
                int32_t sum = 0;
                std::fill(p - pad, p + 1, PT(0));
                for (int x = 0; x < width; ++x) {
                    sum += row[x];
                    p[x + 1] = PT(sum);
                }
                std::fill(p + width + 1, p + width + 1 + pad, PT(sum));
                totals[size_t(y)] = sum;
                for (int bx = 0; bx < blocks.columns; ++bx) {
                    const uint8_t* b = row + size_t(bx) * kTile;
                    const int n = std::min(kTile, width - bx * kTile);
                    uint8_t mn = lo[bx], mx = hi[bx];
                    for (int x = 0; x < n; ++x) {
                        mn = std::min(mn, b[x]);
                        mx = std::max(mx, b[x]);
                    }
                    lo[bx] = mn;
                    hi[bx] = mx;
                }
            }
        });
    }
};

// Builds the prefix sums of the rows and runs the tiles, `bandRows` output
// rows at a time (a multiple of 64; 0 or the plane's height or more: all at
// once). A band reads the prefix rows within the disk's reach of it, so only
// those are held, in a ring: a band's new rows are summed before it is
// blurred in place, from rows no band has written yet, and take the places
// of rows no later band reads.
template <typename Acc, typename PT>
void Run(uint8_t* plane, size_t stride, int width, int height, int r, const std::vector<int32_t>& halfWidths,
         int64_t area, int bandRows, const FilterJob& job) {
    const int rows = int(halfWidths.size() / 2);
    if (bandRows <= 0 || bandRows >= height) bandRows = height;
    PrefixRows<PT> sums(width, height, rows, WidestChord(halfWidths, width), bandRows);
    const auto rowAt = [plane, stride](int y, std::vector<uint8_t>&) -> const uint8_t* {
        return plane + size_t(y) * stride;
    };
    const FilterCancelCheck cancel(job);
    const FilterRowProgress progress(job, int64_t((width + kTile - 1) / kTile) * ((height + kTile - 1) / kTile));
    for (int y0 = 0; y0 < height; y0 += bandRows) {
        if (y0 > 0 && cancel()) return;
        const int y1 = std::min(height, y0 + bandRows);
        sums.SumFor(y0, y1, rowAt);
        DiskBlurTiles<Acc, PT>(plane, stride, 0, width, height, y0, y1, sums.storage.get(), sums.RingFor(y0), sums.totals,
                               halfWidths, area, r, sums.blocks, job, progress);
    }
}

// The disk's rows (half-widths of its chords, each at most the plane's
// width) and its area, for a plane of that size; and whether 16-bit prefix
// sums serve it.
struct DiskShape {
    int r = 0;
    int64_t area = 0;
    std::vector<int32_t> halfWidths;
    bool narrow = false;
    DiskShape(int radius, int width, int height) {
        r = std::min(radius, kDiskBlurMaxRadius);
        area = DiskArea(r);
        // Disk rows further than height - 1 never meet the plane; wider
        // chords than the row are clipped anyway.
        const int rows = std::min(r, height - 1);
        halfWidths.resize(size_t(2 * rows + 1));
        for (int i = -rows; i <= rows; ++i)
            halfWidths[size_t(i + rows)] = int32_t(std::min<int64_t>(HalfWidth(r, i), width));
        // Chords narrower than the row read prefix sums; 16-bit ones while no
        // such chord spans more than 257 pixels.
        narrow = WidestChord(halfWidths, width) <= 128;
    }
};

}  // namespace

void DiskBlur(uint8_t* plane, int width, int height, int r, const FilterJob& job) {
    DiskBlur(plane, width, height, r, size_t(width), job);
}

void DiskBlur(uint8_t* plane, int width, int height, int r, size_t stride, const FilterJob& job) {
    // Bands of at least two disk radii and 1024 rows: a band holds the sums
    // of two radii of rows beside its own, and every band ends with a wait
    // for the slowest thread, which on a busy machine is often one that
    // other processes held up: a few tall bands wait less than many short.
    const int reach = std::min(std::min(r, kDiskBlurMaxRadius), std::max(height - 1, 0));
    DiskBlurInBands(plane, width, height, r, stride, std::max(1024, 2 * reach), job);
}

void DiskBlurInBands(uint8_t* plane, int width, int height, int r, size_t stride, int bandRows, const FilterJob& job) {
    if (!plane || r < 1 || width < 1 || height < 1 || stride < size_t(width)) return;
    bandRows = bandRows <= 0 ? height : int(std::min<int64_t>(height, (int64_t(bandRows) + kBand - 1) / kBand * kBand));
    const DiskShape disk(r, width, height);
    if (disk.narrow)
        Run<int32_t, uint16_t>(plane, stride, width, height, disk.r, disk.halfWidths, disk.area, bandRows, job);
    else
        Run<int32_t, int32_t>(plane, stride, width, height, disk.r, disk.halfWidths, disk.area, bandRows, job);
}

struct DiskBlurStream::Impl {
    int width = 0, height = 0;
    DiskShape disk;
    PlaneRow row;
    std::unique_ptr<PrefixRows<uint16_t>> narrow;
    std::unique_ptr<PrefixRows<int32_t>> wide;
    int next = 0;  // the first row not made yet
    Impl(int w, int h, int r, PlaneRow planeRow) : width(w), height(h), disk(r, w, h), row(std::move(planeRow)) {}

    template <typename PT>
    void Band(PrefixRows<PT>& sums, int y0, int y1, uint8_t* out, size_t stride, const FilterJob& job) {
        const auto rowAt = [this](int y, std::vector<uint8_t>& scratch) -> const uint8_t* {
            scratch.resize(size_t(width));
            row(y, scratch.data());
            return scratch.data();
        };
        sums.SumFor(y0, y1, rowAt);
        const FilterRowProgress progress(job, int64_t((width + kTile - 1) / kTile) * ((y1 - y0 + kTile - 1) / kTile));
        DiskBlurTiles<int32_t, PT>(out, stride, y0, width, height, y0, y1, sums.storage.get(), sums.RingFor(y0),
                                   sums.totals, disk.halfWidths, disk.area, disk.r, sums.blocks, job, progress);
    }
};

DiskBlurStream::DiskBlurStream(int width, int height, int r, PlaneRow row)
    : impl_(std::make_unique<Impl>(std::max(width, 1), std::max(height, 1), std::max(r, 1), std::move(row))) {
    const int rows = int(impl_->disk.halfWidths.size() / 2);
    const int reach = WidestChord(impl_->disk.halfWidths, impl_->width);
    if (impl_->disk.narrow)
        impl_->narrow = std::make_unique<PrefixRows<uint16_t>>(impl_->width, impl_->height, rows, reach, kBand);
    else impl_->wide = std::make_unique<PrefixRows<int32_t>>(impl_->width, impl_->height, rows, reach, kBand);
}

DiskBlurStream::~DiskBlurStream() = default;

bool DiskBlurStream::Rows(int y0, int y1, uint8_t* out, size_t stride, const FilterJob& job) {
    Impl& m = *impl_;
    if (!out || y0 < 0 || y0 % kBand != 0 || y1 <= y0 || y1 > m.height || stride < size_t(m.width)) return false;
    // Rows above those made last: made again from the top.
    if (y0 < m.next) {
        if (m.narrow) m.narrow->Restart();
        else m.wide->Restart();
    }
    const FilterCancelCheck cancel(job);
    for (int b = y0; b < y1; b += kBand) {
        if (cancel()) return false;
        const int e = std::min(y1, b + kBand);
        uint8_t* to = out + size_t(b - y0) * stride;
        if (m.narrow) m.Band(*m.narrow, b, e, to, stride, job);
        else m.Band(*m.wide, b, e, to, stride, job);
    }
    m.next = y1;
    return true;
}

void DiskBlurReference(uint8_t* plane, int width, int height, int r) {
    if (!plane || r < 1 || width < 1 || height < 1) return;
    r = std::min(r, kDiskBlurMaxRadius);
    const int64_t area = DiskArea(r);
    std::vector<uint8_t> src(plane, plane + size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int64_t total = 0;
            for (int i = -r; i <= r; ++i) {
                if (y + i < 0 || y + i >= height) continue;
                const int64_t h = HalfWidth(r, i);
                for (int64_t xx = std::max<int64_t>(0, x - h); xx <= std::min<int64_t>(width - 1, x + h); ++xx)
                    total += src[size_t(y + i) * size_t(width) + size_t(xx)];
            }
            plane[size_t(y) * size_t(width) + size_t(x)] = uint8_t((total + area / 2) / area);
        }
}
