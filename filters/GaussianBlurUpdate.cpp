#include "filters/GaussianBlurUpdate.h"

#include "filters/BlurKernels.h"
#include "filters/FilterPixels.h"
#include "filters/GaussianBlur.h"
#include "platform/CpuLevel.h"
#include "platform/LargePages.h"
#include "platform/WorkParallel.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The columns' filter state is kept every this many rows: an update then
// starts its columns at most this far above and below the rows it makes.
constexpr int kMarkEvery = 512;

// Lanes (bytes of a bordered row) are handed to threads this many at a
// time. A chunk reads each of its rows of the picture in a call of its
// own: wider chunks call less often (32 pixels take two cache lines a row).
constexpr int kLaneChunk = 128;
// Rows read down a column each start a new cache line the processor would
// not fetch ahead by itself: the row a few rows on is asked for early.
constexpr int kRowsAhead = 12;

// Lanes [l0, l1) of row y of the source on its border of r pixels,
// premultiplied (l0 and l1 whole pixels). `source` holds the source's
// pixels from (ox, oy) on: the whole source, or only the part a reader
// reads (the pixels before a change); nothing beyond it is read.
void BorderedLanes(const Bitmap& source, int r, int y, int l0, int l1, uint8_t* to, int ox = 0, int oy = 0) {
    std::memset(to, 0, size_t(l1 - l0));
    const int row = y - r - oy;
    if (row < 0 || row >= source.Height()) return;
    const int p0 = std::max(l0 / 4, r + ox), p1 = std::min(l1 / 4, r + ox + source.Width());
    if (p0 >= p1) return;
    // The row a few on is asked for now (kRowsAhead).
    if (row + kRowsAhead < source.Height()) {
        const uint8_t* next = source.Row(row + kRowsAhead) + size_t(p0 - r - ox) * 4;
        for (size_t b = 0; b < size_t(p1 - p0) * 4 + 63; b += 64) __builtin_prefetch(next + b);
    }
    PremultiplyAlphaInto(source.Row(row) + size_t(p0 - r - ox) * 4, to + (p0 * 4 - l0), size_t(p1 - p0));
}

// B, G, R of n BGRA pixels into three bytes each; true when every alpha
// is 255. The scalar form is the reference of the vector one.
bool PackColourScalar(const uint8_t* from, uint8_t* to, int n) {
    unsigned all = 255;
    for (int x = 0; x < n; ++x, from += 4, to += 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        all &= from[3];
    }
    return all == 255;
}
// Four pixels a step: each 16-byte store's last four bytes are written
// again by the next step, so the steps stop where fewer than 16 bytes of
// room would be left and the scalar form does the rest.
__attribute__((target("avx2"))) bool PackColourAvx2(const uint8_t* from, uint8_t* to, int n) {
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    __m128i all = _mm_set1_epi8(-1);
    int x = 0;
    for (; x + 6 <= n; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * x));
        all = _mm_and_si128(all, v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * x), _mm_shuffle_epi8(v, pick));
    }
    const bool opaque = (_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1))) & 0x8888) == 0x8888;
    return PackColourScalar(from + 4 * x, to + 3 * x, n - x) && opaque;
}
// The form for the active CPU level, picked once for a whole pass: it is
// called for every row of every chunk of columns.
using PackFn = bool (*)(const uint8_t* from, uint8_t* to, int n);
PackFn PickPackColour() { return ActiveCpuLevel() >= CpuLevel::Avx2 ? &PackColourAvx2 : &PackColourScalar; }

// Three colour bytes a pixel (`colour`) with the alpha bytes of BGRA
// pixels (`alphaOf`) into n BGRA pixels; the scalar form is the reference
// of the vector one.
void ColourWithAlphaScalar(const uint8_t* colour, const uint8_t* alphaOf, uint8_t* to, int n) {
    for (int x = 0; x < n; ++x, colour += 3, alphaOf += 4, to += 4) {
        to[0] = colour[0];
        to[1] = colour[1];
        to[2] = colour[2];
        to[3] = alphaOf[3];
    }
}
// Four pixels a step, each reading 16 colour bytes of which it uses 12: the
// steps stop where fewer than 16 bytes are left to read.
__attribute__((target("avx2"))) void ColourWithAlphaAvx2(const uint8_t* colour, const uint8_t* alphaOf, uint8_t* to,
                                                         int n) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    int x = 0;
    for (; x + 6 <= n; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + 3 * x));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphaOf + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * x),
                         _mm_or_si128(_mm_shuffle_epi8(v, spread), _mm_and_si128(a, alpha)));
    }
    ColourWithAlphaScalar(colour + 3 * x, alphaOf + 4 * x, to + 4 * x, n - x);
}
using ColourWithAlphaFn = void (*)(const uint8_t* colour, const uint8_t* alphaOf, uint8_t* to, int n);
ColourWithAlphaFn PickColourWithAlpha() {
    return ActiveCpuLevel() >= CpuLevel::Avx2 ? &ColourWithAlphaAvx2 : &ColourWithAlphaScalar;
}

// The colour lanes alone (B, G, R: three a pixel) of pixels [p0, p1) of row
// y of the source on its border of r pixels, as they are; true when every
// pixel read is opaque (premultiplied, their colour is then itself).
// `source` holds the source's pixels from (ox, oy) on (BorderedLanes).
bool BorderedColour(const Bitmap& source, int r, int y, int p0, int p1, uint8_t* to, PackFn pack, int ox = 0,
                    int oy = 0) {
    const int q0 = std::max(p0, r + ox), q1 = std::min(p1, r + ox + source.Width()), row = y - r - oy;
    if (row < 0 || row >= source.Height() || q0 >= q1) {
        std::memset(to, 0, size_t(p1 - p0) * 3);
        return true;
    }
    // Only the border is cleared: most reads lie inside the source.
    if (q0 > p0) std::memset(to, 0, size_t(q0 - p0) * 3);
    if (q1 < p1) std::memset(to + size_t(q1 - p0) * 3, 0, size_t(p1 - q1) * 3);
    // The row a few on is asked for now (kRowsAhead).
    if (row + kRowsAhead < source.Height()) {
        const uint8_t* next = source.Row(row + kRowsAhead) + size_t(q0 - r - ox) * 4;
        for (size_t b = 0; b < size_t(q1 - q0) * 4 + 63; b += 64) __builtin_prefetch(next + b);
    }
    return pack(source.Row(row) + size_t(q0 - r - ox) * 4, to + size_t(q0 - p0) * 3, q1 - q0);
}

// Marks of the colour lanes of n pixels laid out alone (own: three lanes a
// pixel) put among the interleaved lanes of every mark (all, pixels p0 ..
// p0 + n). alpha: the marks of the one column every alpha lane of the
// pixels in [in0, in1) carries (zero beyond them); null leaves the alpha
// lanes as they are.
void PutColourMarks(const RecursiveColumnMarks& own, RecursiveColumnMarks& all, int p0, int n,
                    const RecursiveColumnMarks* alpha, int in0, int in1) {
    for (int i = 0; i < all.count; ++i)
        for (int j = 0; j < 4; ++j) {
            const size_t from = size_t(i) * own.MarkStride() + size_t(j) * size_t(own.lanes);
            const size_t to = size_t(i) * all.MarkStride() + size_t(j) * size_t(all.lanes) + size_t(p0) * 4;
            for (int q = 0; q < n; ++q)
                for (int c = 0; c < 3; ++c) {
                    all.causal[to + size_t(q) * 4 + size_t(c)] = own.causal[from + size_t(q) * 3 + size_t(c)];
                    all.anti[to + size_t(q) * 4 + size_t(c)] = own.anti[from + size_t(q) * 3 + size_t(c)];
                }
            if (alpha)
                for (int q = 0; q < n; ++q) {
                    const bool in = p0 + q >= in0 && p0 + q < in1;
                    const size_t at = size_t(i) * alpha->MarkStride() + size_t(j);
                    all.causal[to + size_t(q) * 4 + 3] = in ? alpha->causal[at] : 0.0;
                    all.anti[to + size_t(q) * 4 + 3] = in ? alpha->anti[at] : 0.0;
                }
        }
}

// The colour lanes of pixels p0 .. p0 + n of marks `causalAt` (of the
// causal histories) and `antiAt` (of the anti-causal ones) of all, into own
// (three lanes a pixel; started for them); a mark below 0 is not read.
void TakeColourMarks(const RecursiveColumnMarks& all, int p0, int n, int causalAt, int antiAt,
                     RecursiveColumnMarks& own) {
    for (int k = 0; k < 2; ++k) {
        const int i = k == 0 ? causalAt : antiAt;
        if (i < 0 || i >= all.count) continue;
        const std::vector<double>& from = k == 0 ? all.causal : all.anti;
        std::vector<double>& to = k == 0 ? own.causal : own.anti;
        for (int j = 0; j < 4; ++j) {
            const size_t f = size_t(i) * all.MarkStride() + size_t(j) * size_t(all.lanes) + size_t(p0) * 4;
            const size_t t = size_t(i) * own.MarkStride() + size_t(j) * size_t(own.lanes);
            for (int q = 0; q < n; ++q)
                for (int c = 0; c < 3; ++c) to[t + size_t(q) * 3 + size_t(c)] = from[f + size_t(q) * 4 + size_t(c)];
        }
    }
}

// Marks for the colour lanes of n pixels (a thread's own, made again only
// when their size differs); false when memory is short.
bool ColourMarksFor(const RecursiveColumnMarks& like, int n, RecursiveColumnMarks& own) {
    if (own.lanes == 3 * n && own.height == like.height && own.every == like.every) return true;
    return StartColumnMarks(own, 3 * n, like.height, like.every);
}

// The marks of the columns' pass of the alpha lane of an opaque source's
// pixels (they all carry the same column: zero on the border, 255 beside
// the source).
void OpaqueAlphaMarks(int h, int r, RecursiveColumnMarks& marks) {
    const int H = h + 2 * r;
    std::vector<uint8_t> column(size_t(H), 0);
    std::fill(column.begin() + r, column.begin() + r + h, uint8_t(255));
    std::vector<double> scratch;
    GaussianBlurColumnsMarked(column.data(), 1, 1, H, r, 0, &marks, scratch, false);
}

}  // namespace

std::shared_ptr<GaussianBlurKept> MarkGaussianBlur(const Bitmap& source, const EffectParams& params,
                                                   const FilterJob& job, int markEvery) {
    const int w = source.Width(), h = source.Height();
    const int r = GaussianBlurPixels(params, w, h);
    if (r < 2 || !BitmapSizeAllowed(int64_t(w) + 2 * int64_t(r), int64_t(h) + 2 * int64_t(r))) return nullptr;
    std::shared_ptr<GaussianBlurKept> kept;
    try {
        kept = std::make_shared<GaussianBlurKept>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const int W = w + 2 * r, H = h + 2 * r;
    if (!StartColumnMarks(kept->marks, W * 4, H, markEvery > 0 ? markEvery : kMarkEvery)) return nullptr;
    kept->r = r;
    kept->w = w;
    kept->h = h;
    // Only the columns that reach the source hold anything but zeros, whose
    // marks are the zeros they start with. Each chunk of columns is laid
    // out in a tile of its own and filtered there, only as far as its last
    // marks; its bytes are not kept. A chunk of opaque pixels is filtered
    // in its colour lanes alone: their alpha lanes carry one column, whose
    // marks are made once.
    const int pixels = kLaneChunk / 4;
    const int live0 = r / pixels * pixels, live1 = r + w;
    const int chunks = (live1 - live0 + pixels - 1) / pixels;
    RecursiveColumnMarks alpha;
    try {
        if (!StartColumnMarks(alpha, 1, H, kept->marks.every)) return nullptr;
        OpaqueAlphaMarks(h, r, alpha);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const FilterCancelCheck cancel(job);
    const PackFn pack = PickPackColour();
    std::atomic<bool> failed{false}, opaque{true};
    ParallelRegion(int64_t(live1 - live0) * 4 * H >= kFilterParallelPixels, [&](const WorkTeam& team) {
        std::vector<double> scratch;
        std::vector<uint8_t> tile;
        RecursiveColumnMarks own;
        try {
            tile.resize(size_t(kLaneChunk) * size_t(H));
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        team.For(0, chunks, Split::Dynamic(1), [&](int i) {
            if (failed || cancel()) return;
            const int p0 = live0 + i * pixels, p1 = std::min(live1, p0 + pixels), n = p1 - p0;
            try {
                bool all = true;
                for (int y = 0; y < H; ++y)
                    all = BorderedColour(source, r, y, p0, p1, tile.data() + size_t(y) * size_t(3 * n), pack) && all;
                if (all) {
                    if (!ColourMarksFor(kept->marks, n, own)) {
                        failed = true;
                        return;
                    }
                    GaussianBlurColumnsMarked(tile.data(), 3 * n, 3 * n, H, r, 0, &own, scratch, false);
                    PutColourMarks(own, kept->marks, p0, n, &alpha, r, r + w);
                } else {
                    opaque = false;
                    for (int y = 0; y < H; ++y)
                        BorderedLanes(source, r, y, p0 * 4, p1 * 4, tile.data() + size_t(y) * size_t(4 * n));
                    GaussianBlurColumnsMarked(tile.data(), 4 * n, 4 * n, H, r, p0 * 4, &kept->marks, scratch, false);
                }
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        });
    });
    if (failed || cancel()) return nullptr;
    kept->opaque = opaque;
    return kept;
}

namespace {

// What one update works with: the pictures, the kept marks and the sizes.
struct BlurUpdate {
    BlurUpdate(const Bitmap& before, const Bitmap& after, Bitmap& result, RecursiveColumnMarks& marks, int w, int h,
               int r)
        : before(before), after(after), result(result), marks(marks), w(w), h(h), r(r), W(w + 2 * r), H(h + 2 * r),
          stride(W * 4) {}
    const Bitmap& before;  // from (beforeX, beforeY) of the source on
    const Bitmap& after;
    int beforeX = 0, beforeY = 0;
    Bitmap& result;
    RecursiveColumnMarks& marks;
    int w, h, r, W, H, stride;
    bool opaque = false;
    PackFn pack = PickPackColour();
    ColourWithAlphaFn colourWithAlpha = PickColourWithAlpha();
    int L0 = 0, L1 = 0, painted = 0;   // the changed columns' lanes
    int T = 0, B = 0;                  // and rows (of the bordered source)
};

// The changed columns filtered whole, before and after (the before column
// only where it can differ from the after one): the rows where their bytes
// differ are the rows whose pass along is to be made again (in rows, in
// order). Their marks follow after. Their new bytes are not kept: the
// changed rows make them again from those marks with the other columns',
// which costs less than a block of every row of them, fresh memory that
// faults in on every update.
bool FilterChangedColumns(BlurUpdate& u, std::vector<int>& rows) {
    const int H = u.H, r = u.r, painted = u.painted, L0 = u.L0, L1 = u.L1, T = u.T, B = u.B;
    std::unique_ptr<std::atomic<uint8_t>[]> rowChanged;
    try {
        rowChanged.reset(new std::atomic<uint8_t>[size_t(H)]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int y = 0; y < H; ++y) rowChanged[size_t(y)].store(0, std::memory_order_relaxed);
    std::atomic<bool> failed{false};
    const int chunks = (painted + kLaneChunk - 1) / kLaneChunk;
    ParallelRegion(chunks > 1 && int64_t(painted) * H >= kFilterParallelPixels, [&](const WorkTeam& team) {
        std::vector<double> scratch;
        // The chunk's columns in tiles of their own, kept from one chunk to
        // the next: a column read along a whole row's stride would cost a
        // cache line for every byte it reads. The before tile holds only
        // the changed rows.
        std::vector<uint8_t> old, now, changed;
        RecursiveColumnMarks own;
        try {
            old.resize(size_t(kLaneChunk) * size_t(B - T));
            now.resize(size_t(kLaneChunk) * size_t(H));
            changed.resize(size_t(H));
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        team.For(0, chunks, Split::Dynamic(1), [&](int i) {
            if (failed) return;
            const int l0 = L0 + i * kLaneChunk, l1 = std::min(L1, l0 + kLaneChunk), n = l1 - l0;
            std::fill(changed.begin(), changed.end(), uint8_t(0));
            try {
                if (u.opaque) {
                    const int p0 = l0 / 4, p1 = l1 / 4, m = p1 - p0;
                    if (!ColourMarksFor(u.marks, m, own)) {
                        failed = true;
                        return;
                    }
                    for (int y = T; y < B; ++y)
                        BorderedColour(u.before, r, y, p0, p1, old.data() + size_t(y - T) * size_t(3 * m), u.pack,
                                       u.beforeX, u.beforeY);
                    for (int y = 0; y < H; ++y)
                        BorderedColour(u.after, r, y, p0, p1, now.data() + size_t(y) * size_t(3 * m), u.pack);
                    GaussianBlurColumnsChanged(old.data(), now.data(), 3 * m, 3 * m, H, T, B, r, 0, &own,
                                               changed.data(), scratch);
                    PutColourMarks(own, u.marks, p0, m, nullptr, 0, 0);
                } else {
                    for (int y = T; y < B; ++y)
                        BorderedLanes(u.before, r, y, l0, l1, old.data() + size_t(y - T) * size_t(n), u.beforeX,
                                      u.beforeY);
                    for (int y = 0; y < H; ++y) BorderedLanes(u.after, r, y, l0, l1, now.data() + size_t(y) * size_t(n));
                    GaussianBlurColumnsChanged(old.data(), now.data(), n, n, H, T, B, r, l0, &u.marks, changed.data(),
                                               scratch);
                }
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            for (int y = 0; y < H; ++y)
                if (changed[size_t(y)]) rowChanged[size_t(y)].store(1, std::memory_order_relaxed);
        });
    });
    if (failed) return false;
    try {
        for (int y = 0; y < H; ++y)
            if (rowChanged[size_t(y)].load(std::memory_order_relaxed)) rows.push_back(y);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Narrows [x0, x1) to the bytes from the first to the last where a and b
// differ (empty where none do), eight bytes a step: a row made again differs
// from the result it was over only around the stroke.
void DifferingBytes(const uint8_t* a, const uint8_t* b, int& x0, int& x1) {
    const auto same8 = [&](int at) {
        uint64_t p, q;
        std::memcpy(&p, a + at, 8);
        std::memcpy(&q, b + at, 8);
        return p == q;
    };
    while (x1 - x0 >= 8 && same8(x0)) x0 += 8;
    while (x0 < x1 && a[x0] == b[x0]) ++x0;
    while (x1 - x0 >= 8 && same8(x1 - 8)) x1 -= 8;
    while (x1 > x0 && a[x1 - 1] == b[x1 - 1]) --x1;
}

// One slice of rows made again: rows a .. b - 1 of the band, their columns'
// pass started at the marks c0 and c1 around them (input rows r0 .. r1 - 1).
struct RowSlice {
    int a, b, c0, c1, r0, r1;
    uint8_t* band;
    int live0, live1;  // the columns beyond the source and its reach hold zeros only
};

// A thread's buffers for the pieces of the slices it makes: kept from one
// slice to the next, so that their pages are made once an update.
struct SliceScratch {
    std::vector<double> scratch;
    std::vector<uint8_t> in, row, group;
    RecursiveColumnMarks own;
};

// Bytes a pixel of the band a slice is made in: where the source stays
// opaque only the colour lanes are filtered again, and the band holds them
// alone.
int BandPixelBytes(const BlurUpdate& u) { return u.opaque ? 3 : 4; }

// Pixels x0 .. x1 - 1 of a slice's rows: zero columns cleared, the others
// made from the marks (the colour lanes alone where the source is opaque).
// False when memory ran short.
bool MakeSlicePiece(const BlurUpdate& u, const RowSlice& s, int x0, int x1, SliceScratch& t) {
    if (x0 >= x1) return true;
    const int r = u.r, H = u.H, px = BandPixelBytes(u);
    const size_t bandStride = size_t(u.W) * size_t(px);
    uint8_t* band = s.band + size_t(x0) * size_t(px);
    if (4 * x1 <= s.live0 || 4 * x0 >= s.live1) {
        for (int y = s.a; y < s.b; ++y) std::memset(band + size_t(y - s.a) * bandStride, 0, size_t(x1 - x0) * size_t(px));
        return true;
    }
    if (!u.opaque) {
        const int p0 = 4 * x0, p1 = 4 * x1, m = p1 - p0;
        for (int y = s.r0; y < s.r1; ++y) BorderedLanes(u.after, r, y, p0, p1, t.in.data() + size_t(y - s.r0) * size_t(m));
        GaussianBlurColumnsBand(t.in.data(), m, s.r0, m, H, s.a, s.b, r, u.marks, p0, band, ptrdiff_t(bandStride),
                                t.scratch);
        return true;
    }
    const int k = x1 - x0, lanes = 3 * k;
    if (!ColourMarksFor(u.marks, k, t.own)) return false;
    TakeColourMarks(u.marks, x0, k, s.c0 > 0 && s.c0 < H ? s.c0 / u.marks.every - 1 : -1,
                    s.c1 > 0 && s.c1 < H ? s.c1 / u.marks.every - 1 : -1, t.own);
    for (int y = s.r0; y < s.r1; ++y)
        BorderedColour(u.after, r, y, x0, x1, t.in.data() + size_t(y - s.r0) * size_t(lanes), u.pack);
    GaussianBlurColumnsBand(t.in.data(), lanes, s.r0, lanes, H, s.a, s.b, r, t.own, 0, band, ptrdiff_t(bandStride),
                            t.scratch);
    return true;
}

// The changed rows rows[next .. last] of one slice: their columns made into
// the band, then each row filtered along, two at a time, and put into the
// result where it differs.
bool RemakeSlice(const BlurUpdate& u, const std::vector<int>& rows, size_t next, size_t last, const RowSlice& s,
                 std::vector<SliceScratch>& scratch, std::vector<RectI>& spans) {
    const int stride = u.stride, px = BandPixelBytes(u), pixels = kLaneChunk / 4;
    const size_t bandStride = size_t(u.W) * size_t(px);
    std::atomic<bool> failed{false};
    const int bandChunks = (u.W + pixels - 1) / pixels;
    ParallelRegion(int64_t(stride) * (s.r1 - s.r0) >= kFilterParallelPixels, [&](const WorkTeam& team) {
        SliceScratch& t = scratch[size_t(team.Index())];
        try {
            const size_t in = size_t(kLaneChunk) * size_t(s.r1 - s.r0);
            if (t.in.size() < in) t.in.resize(in);
            if (u.opaque) {
                t.row.resize(size_t(stride));
                t.group.resize(4 * bandStride);
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        team.For(0, bandChunks, Split::Dynamic(1), [&](int i) {
            if (failed) return;
            const int x0 = i * pixels, x1 = std::min(u.W, x0 + pixels);
            try {
                if (!MakeSlicePiece(u, s, x0, x1, t)) failed = true;
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        });
        // Rows two at a time (four where the source stays opaque: only their
        // colour lanes are filtered along, as the alpha lanes keep the
        // result's, and four rows of three lanes a pixel fill as many
        // vectors as three of four).
        const int group = u.opaque ? 4 : 2;
        const int groups = int((last - next + size_t(group)) / size_t(group));
        team.For(0, groups, Split::Dynamic(1), [&](int k) {
            if (failed) return;
            const size_t i0 = next + size_t(group * k), i1 = std::min(last, i0 + size_t(group - 1));
            const auto inBand = [&](size_t i) { return s.band + size_t(rows[i] - s.a) * bandStride; };
            // Whether the group's rows were filtered side by side in the
            // thread's own rows rather than in the band.
            bool copied = false;
            uint8_t* p = inBand(i0);
            try {
                if (u.opaque) {
                    // Rows evenly spaced are filtered together; others are
                    // copied side by side to be (a fourth row copied again
                    // beside three: one row alone fills a third of the
                    // vectors of four).
                    const int count = int(i1 - i0 + 1);
                    ptrdiff_t apart = count > 1 ? inBand(i0 + 1) - p : 0;
                    bool even = count == 2 || count == 4;
                    for (size_t i = i0 + 1; i <= i1 && even; ++i) even = inBand(i) - inBand(i - 1) == apart;
                    int together = count;
                    if (!even && count > 1) {
                        for (size_t i = i0; i <= i1; ++i)
                            std::memcpy(t.group.data() + (i - i0) * bandStride, inBand(i), bandStride);
                        copied = true;
                        together = count == 3 ? 4 : count;
                        if (together > count)
                            std::memcpy(t.group.data() + size_t(count) * bandStride,
                                        t.group.data() + size_t(count - 1) * bandStride, bandStride);
                        p = t.group.data();
                        apart = ptrdiff_t(bandStride);
                    }
                    GaussianBlurRowColourRecursive(p, u.W, u.r, t.scratch, together, apart, 3);
                } else {
                    uint8_t* q = inBand(i1);
                    if (i1 > i0) GaussianBlurRowRecursive(p, u.W, u.r, 4, t.scratch, 2, q - p);
                    else
                        GaussianBlurRowRecursive(p, u.W, u.r, 4, t.scratch);
                }
            } catch (const std::bad_alloc&) {
                failed = true;
                return;
            }
            for (size_t i = i0; i <= i1; ++i) {
                const int y = rows[i];
                uint8_t* to = u.result.Row(y);
                uint8_t* made = copied ? t.group.data() + (i - i0) * bandStride : inBand(i);
                // The alpha lanes keep the result's.
                if (u.opaque) {
                    u.colourWithAlpha(made, to, t.row.data(), u.W);
                    made = t.row.data();
                }
                UnpremultiplyAlpha(made, size_t(u.W));
                int x0 = 0, x1 = stride;
                DifferingBytes(made, to, x0, x1);
                if (x0 < x1) {
                    std::memcpy(to + x0, made + x0, size_t(x1 - x0));
                    spans[i] = RectI{x0 / 4, y, (x1 + 3) / 4, y + 1};
                }
            }
        });
    }, int(scratch.size()));
    return !failed;
}

// The change within the source.
RectI ClampedChange(const RectI& changed, int w, int h) {
    return RectI{std::clamp(changed.left, 0, w), std::clamp(changed.top, 0, h), std::clamp(changed.right, 0, w),
                 std::clamp(changed.bottom, 0, h)};
}

}  // namespace

RectI GaussianBlurReadsBefore(const RectI& changed, int w, int h) {
    const RectI c = ClampedChange(changed, w, h);
    if (c.IsEmpty()) return RectI{};
    // A source that is not opaque is filtered in strips of two pixels.
    return RectI{std::max(0, c.left - 1), c.top, std::min(w, c.right + 1), c.bottom};
}

bool UpdateGaussianBlur(const Bitmap& before, const Bitmap& after, const RectI& changed, Bitmap& result,
                        GaussianBlurKept& kept, std::vector<RectI>* resultChanged) {
    if (resultChanged) resultChanged->clear();
    const int w = kept.w, h = kept.h, r = kept.r;
    const int W = w + 2 * r, H = h + 2 * r, stride = W * 4;
    const RectI reads = GaussianBlurReadsBefore(changed, w, h);
    const bool beforeWhole = before.Width() == w && before.Height() == h;
    if (r < 2 || !(beforeWhole || (before.Width() == reads.Width() && before.Height() == reads.Height())) ||
        after.Width() != w || after.Height() != h || result.Width() != W || result.Height() != H ||
        kept.marks.lanes != stride || kept.marks.height != H)
        return false;
    const RectI c = ClampedChange(changed, w, h);
    if (c.IsEmpty()) return true;
    BlurUpdate u(before, after, result, kept.marks, w, h, r);
    if (!beforeWhole) u.beforeX = reads.left, u.beforeY = reads.top;
    // An opaque source that stays opaque keeps its alpha lanes' columns:
    // only the colour lanes are filtered again, and the alpha lanes take
    // the one column they all carry.
    bool opaque = kept.opaque;
    for (int y = c.top; y < c.bottom && opaque; ++y) {
        const uint8_t* p = after.Row(y) + size_t(c.left) * 4 + 3;
        for (int x = c.left; x < c.right; ++x, p += 4)
            if (*p != 255) {
                opaque = false;
                break;
            }
    }
    kept.opaque = u.opaque = opaque;
    // The changed columns (whole pixels; else whole strips of the columns'
    // pass).
    u.L0 = opaque ? (c.left + r) * 4 : (c.left + r) * 4 / 8 * 8;
    u.L1 = opaque ? (c.right + r) * 4 : std::min(stride, ((c.right + r) * 4 + 7) / 8 * 8);
    u.painted = u.L1 - u.L0;
    u.T = c.top + r;
    u.B = c.bottom + r;
    std::vector<int> rows;
    if (!FilterChangedColumns(u, rows)) return false;
    if (rows.empty()) return true;
    // The rows are made a slice at a time, slices starting and ending on
    // marked rows where they can so that their columns start right there:
    // rows[next .. last] of each, rows a .. b - 1, the first changed row's
    // slice cut short after the last changed row in it. A slice spans one
    // mark: its columns cost the same however many marks it spans, and the
    // band it is made in is fresh memory.
    struct Slice {
        size_t next, last;
        int a, b;
    };
    std::vector<Slice> slices;
    int bandRows = 0;
    try {
        const int slice = kept.marks.every;
        for (size_t next = 0; next < rows.size();) {
            const int a = rows[next], sliceEnd = std::min(H, (a / slice + 1) * slice);
            size_t last = next;
            while (last + 1 < rows.size() && rows[last + 1] < sliceEnd) ++last;
            slices.push_back(Slice{next, last, a, rows[last] + 1});
            bandRows = std::max(bandRows, rows[last] + 1 - a);
            next = last + 1;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::unique_ptr<WorkBytes> band;
    try {
        band = std::make_unique<WorkBytes>(size_t(W) * size_t(BandPixelBytes(u)) * size_t(bandRows));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Each changed row's span of changed pixels (empty where its bytes came
    // out the same), written by the one thread that makes the row.
    std::vector<RectI> spans;
    try {
        spans.assign(rows.size(), RectI{});
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<SliceScratch> scratch;
    try {
        scratch.resize(size_t(std::max(1, WorkThreads())));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (const Slice& at : slices) {
        RowSlice s{at.a, at.b, 0, H, 0, 0, band->get(), std::max(0, r * 4 / 8 * 8 - 8),
                   std::min(stride, (r + w) * 4 + 8)};
        kept.marks.Around(s.a, s.b, s.c0, s.c1);
        s.r0 = std::max(0, s.c0 - 4), s.r1 = std::min(H, s.c1 + 4);
        if (!RemakeSlice(u, rows, at.next, at.last, s, scratch, spans)) return false;
    }
    if (!resultChanged) return true;
    try {
        resultChanged->reserve(spans.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (const RectI& span : spans) {
        if (span.IsEmpty()) continue;
        RectI* run = resultChanged->empty() ? nullptr : &resultChanged->back();
        if (run && run->bottom == span.top && run->left == span.left && run->right == span.right)
            run->bottom = span.bottom;
        else
            resultChanged->push_back(span);
    }
    return true;
}
