#include "filters/GaussianBlur.h"

#include "filters/BlurKernels.h"
#include "filters/EffectInstance.h"
#include "filters/FilterPixels.h"
#include "filters/FilterRows.h"
#include "platform/LargePages.h"
#include "platform/PngEncode.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

void InitGaussianBlurParams(EffectParams& p) { p.Set(GaussianBlurParams{}); }

namespace {

void RecursiveGaussianKernel(uint8_t* pixels, int width, int height, int r, const FilterJob& job) {
    GaussianBlurRecursive(pixels, width, height, r, r, 4, job);
}

}  // namespace

BitmapPtr ApplyGaussianBlur(const Bitmap& source, const EffectParams& params, float& offsetX,
                            float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* r = params.Get<GaussianBlurParams>();
    if (!r || source.Width() < 1 || source.Height() < 1) return nullptr;
    return BlurWithBorder(source, r->radius, RecursiveGaussianKernel, offsetX, offsetY, job);
}

int GaussianBlurPixels(const EffectParams& params, int w, int h) {
    const auto* r = params.Get<GaussianBlurParams>();
    if (!r || w < 1 || h < 1) return 0;
    const float x = float(std::max(w, h)) * r->radius;
    return x > 0 ? WholePixels(x) : 0;
}

namespace {

// B, G, R, A to B, G, R, front to back: `to` may be `from` or lie before it.
void PackColourRow(const uint8_t* from, uint8_t* to, int w) {
    for (int x = 0; x < w; ++x) {
        const uint8_t b = from[4 * x], g = from[4 * x + 1], r = from[4 * x + 2];
        to[3 * x] = b;
        to[3 * x + 1] = g;
        to[3 * x + 2] = r;
    }
}

// The blur of an opaque w x h image on its border of r pixels. Premultiplied,
// the bordered image is the image itself (alpha 255) inside transparent
// black, so every column inside the border carries the same alpha, and the
// columns beyond the image are zeros the blur leaves zero. What the columns'
// pass gives is therefore kept as the image's own columns in three bytes a
// pixel (h + 2r rows) and one column of alpha; a row's pass then needs only
// its row of those, and its alpha bytes depend only on that row's alpha.
class GaussianBlurRowsOfOpaque final : public FilterRows {
public:
    GaussianBlurRowsOfOpaque(int w, int h, int r) : w_(w), h_(h), r_(r), rowBytes_(size_t(w) * 3) {}
    int Width() const override { return w_ + 2 * r_; }
    int Height() const override { return h_ + 2 * r_; }

    bool Rows(int y0, int n, uint8_t* out, size_t stride, FilterRowScratch& scratch) override {
        for (int i = 0; i < n; i += 2) RowsAt(y0 + i, std::min(2, n - i), out + size_t(i) * stride, stride, scratch);
        return true;
    }
    void AlphaRow(int y, uint8_t* out, FilterRowScratch&) override {
        std::memcpy(out, alphaRows_[columnAlpha_[size_t(y)]].data(), size_t(Width()));
    }

    // Packs the source's colour into the columns' memory, the source's own
    // pixels where it is the only holder and they have room; null when
    // memory is short.
    bool Take(BitmapPtr& source) {
        const size_t need = rowBytes_ * size_t(Height());
        Bitmap& s = *source;
        if (source.use_count() == 1 && s.OwnsPixels() && s.Stride() == w_ * 4 && s.Capacity() >= need) {
            uint8_t* v = s.Data();
            // Row y goes to row y + r of three-byte rows: from row 3r on its
            // new place ends before row y + 1 begins and starts at or before
            // its own, so the rows are packed in order; the rows above are put
            // aside first, as their places overlap rows not yet packed.
            const int early = std::min(h_, 3 * r_ + 1);
            std::unique_ptr<uint8_t[]> aside(new (std::nothrow) uint8_t[size_t(early) * size_t(w_) * 4]);
            if (!aside) return false;
            std::memcpy(aside.get(), v, size_t(early) * size_t(w_) * 4);
            for (int y = early; y < h_; ++y) PackColourRow(v + size_t(y) * size_t(w_) * 4, v + size_t(y + r_) * rowBytes_, w_);
            for (int y = 0; y < early; ++y)
                PackColourRow(aside.get() + size_t(y) * size_t(w_) * 4, v + size_t(y + r_) * rowBytes_, w_);
            // The rest of the block is not read again.
            if (s.Capacity() >= kMappedBlockBytes) DiscardPages(v + need, s.Capacity() - need);
            holder_ = std::move(source);
            colour_ = v;
        } else {
            own_.reset(new (std::nothrow) uint8_t[need]);
            if (!own_) return false;
            colour_ = own_.get();
            ParallelFor(0, h_, Split::Static(int64_t(w_) * h_ > kFilterParallelPixels),
                        [&](int y) { PackColourRow(s.Row(y), colour_ + size_t(y + r_) * rowBytes_, w_); });
            source.reset();
        }
        std::memset(colour_, 0, size_t(r_) * rowBytes_);
        std::memset(colour_ + size_t(h_ + r_) * rowBytes_, 0, size_t(r_) * rowBytes_);
        return true;
    }

    // The columns' pass, and the alpha rows it leads to.
    void Blur(const FilterJob& job) {
        const int H = Height(), W = Width();
        GaussianBlurColumnsRecursive(colour_, w_, H, r_, 3, job);
        columnAlpha_.assign(size_t(H), 0);
        std::fill(columnAlpha_.begin() + r_, columnAlpha_.begin() + r_ + h_, 255);
        GaussianBlurColumnsRecursive(columnAlpha_.data(), 1, H, r_, 1, FilterJob());
        alphaRows_.assign(256, {});
        std::vector<char> used(256, 0);
        for (uint8_t a : columnAlpha_) used[a] = 1;
        ParallelFor(0, 256, Split::Dynamic(1), [&](int a) {
            if (!used[size_t(a)]) return;
            std::vector<uint8_t>& row = alphaRows_[size_t(a)];
            row.assign(size_t(W), 0);
            std::fill(row.begin() + r_, row.begin() + r_ + w_, uint8_t(a));
            std::vector<double> scratch;
            GaussianBlurRowRecursive(row.data(), W, r_, 1, scratch);
        });
    }

private:
    // Rows y and on (one or two): each one's colour and alpha beside the
    // transparent border, the rows' pass over them, back to straight alpha.
    void RowsAt(int y, int n, uint8_t* out, size_t stride, FilterRowScratch& scratch) const {
        const int W = Width();
        for (int i = 0; i < n; ++i) {
            uint8_t* row = out + size_t(i) * stride;
            std::memset(row, 0, size_t(r_) * 4);
            std::memset(row + size_t(r_ + w_) * 4, 0, size_t(r_) * 4);
            const uint8_t* c = colour_ + size_t(y + i) * rowBytes_;
            const uint8_t a = columnAlpha_[size_t(y + i)];
            uint8_t* q = row + size_t(r_) * 4;
            for (int x = 0; x < w_; ++x) {
                q[4 * x] = c[3 * x];
                q[4 * x + 1] = c[3 * x + 1];
                q[4 * x + 2] = c[3 * x + 2];
                q[4 * x + 3] = a;
            }
        }
        GaussianBlurRowRecursive(out, W, r_, 4, scratch.lanes, n, ptrdiff_t(stride));
        for (int i = 0; i < n; ++i) UnpremultiplyAlpha(out + size_t(i) * stride, size_t(W));
    }

    int w_, h_, r_;
    size_t rowBytes_;
    BitmapPtr holder_;               // the source's block, when it holds the columns
    std::unique_ptr<uint8_t[]> own_;  // or a block of their own
    uint8_t* colour_ = nullptr;
    std::vector<uint8_t> columnAlpha_;
    std::vector<std::vector<uint8_t>> alphaRows_;  // by alpha of the column's row
};

}  // namespace

std::unique_ptr<FilterRows> StartGaussianBlurRows(BitmapPtr& source, const EffectParams& params, float& offsetX,
                                                  float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    if (!source) return nullptr;
    const int w = source->Width(), h = source->Height();
    const int r = GaussianBlurPixels(params, w, h);
    if (r < 2 || !BitmapSizeAllowed(int64_t(w) + 2 * int64_t(r), int64_t(h) + 2 * int64_t(r)) || !IsOpaque(*source))
        return nullptr;
    try {
        auto rows = std::make_unique<GaussianBlurRowsOfOpaque>(w, h, r);
        if (!rows->Take(source)) return nullptr;
        rows->Blur(job);
        offsetX = offsetY = float(-r);
        return rows;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

// The columns' filter state is kept every this many rows: an update then
// starts its columns at most this far above and below the rows it makes.
constexpr int kMarkEvery = 512;

}  // namespace

BitmapPtr ApplyGaussianBlurKeeping(const Bitmap& source, const EffectParams& params, float& offsetX, float& offsetY,
                                   const FilterJob& job, std::shared_ptr<GaussianBlurKept>& kept, int markEvery) {
    kept.reset();
    offsetX = offsetY = 0;
    const int w = source.Width(), h = source.Height();
    const int r = GaussianBlurPixels(params, w, h);
    if (r < 2 || !BitmapSizeAllowed(int64_t(w) + 2 * int64_t(r), int64_t(h) + 2 * int64_t(r)))
        return ApplyGaussianBlur(source, params, offsetX, offsetY, job);
    std::shared_ptr<GaussianBlurKept> state;
    try {
        state = std::make_shared<GaussianBlurKept>();
    } catch (const std::bad_alloc&) {
        return ApplyGaussianBlur(source, params, offsetX, offsetY, job);
    }
    const int W = w + 2 * r, H = h + 2 * r;
    if (!StartColumnMarks(state->marks, W * 4, H, markEvery > 0 ? markEvery : kMarkEvery))
        return ApplyGaussianBlur(source, params, offsetX, offsetY, job);
    // BlurWithBorder's frame around the recursive blur, which keeps its marks.
    BitmapPtr out = CreateFilterOutput(W, H);
    if (!out) return nullptr;
    PrefaultForWriting(out->Data(), size_t(out->Stride()) * size_t(out->Height()));
    CopySourceInto(*out, source, r, r);
    const size_t count = size_t(W) * size_t(H);
    PremultiplyAlpha(out->Data(), count);
    GaussianBlurRecursiveMarked(out->Data(), W, H, r, 4, job, state->marks);
    UnpremultiplyAlpha(out->Data(), count);
    offsetX = offsetY = float(-r);
    state->r = r;
    state->w = w;
    state->h = h;
    kept = std::move(state);
    return out;
}

namespace {

// Lanes (bytes of a bordered row) are handed to threads this many at a time.
constexpr int kLaneChunk = 64;
// A band of rows is made this many marks at a time.
constexpr int kMarksAtATime = 2;

// Lanes [l0, l1) of row y of the source on its border of r pixels,
// premultiplied (l0 and l1 whole pixels).
void BorderedLanes(const Bitmap& source, int r, int y, int l0, int l1, uint8_t* to) {
    std::memset(to, 0, size_t(l1 - l0));
    if (y < r || y >= r + source.Height()) return;
    const int p0 = std::max(l0 / 4, r), p1 = std::min(l1 / 4, r + source.Width());
    if (p0 < p1) PremultiplyAlphaInto(source.Row(y - r) + size_t(p0 - r) * 4, to + (p0 * 4 - l0), size_t(p1 - p0));
}

}  // namespace

bool UpdateGaussianBlur(const Bitmap& before, const Bitmap& after, const RectI& changed, Bitmap& result,
                        GaussianBlurKept& kept, RectI* resultChanged) {
    if (resultChanged) *resultChanged = RectI{};
    const int w = kept.w, h = kept.h, r = kept.r;
    const int W = w + 2 * r, H = h + 2 * r, stride = W * 4;
    if (r < 2 || before.Width() != w || before.Height() != h || after.Width() != w || after.Height() != h ||
        result.Width() != W || result.Height() != H || kept.marks.lanes != stride || kept.marks.height != H)
        return false;
    const RectI c{std::clamp(changed.left, 0, w), std::clamp(changed.top, 0, h), std::clamp(changed.right, 0, w),
                  std::clamp(changed.bottom, 0, h)};
    if (c.IsEmpty()) return true;
   
    RecursiveColumnMarks& marks = kept.marks;
    // The changed columns, whole strips of the columns' pass.
    const int L0 = (c.left + r) * 4 / 8 * 8, L1 = std::min(stride, ((c.right + r) * 4 + 7) / 8 * 8);
    const int painted = L1 - L0;
    std::unique_ptr<uint8_t[]> paintedOut;
    std::unique_ptr<std::atomic<uint8_t>[]> rowChanged;
    try {
        paintedOut.reset(new uint8_t[size_t(painted) * size_t(H)]);
        rowChanged.reset(new std::atomic<uint8_t>[size_t(H)]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int y = 0; y < H; ++y) rowChanged[size_t(y)].store(0, std::memory_order_relaxed);
    std::atomic<bool> failed{false};
    // The changed columns filtered whole, before and after: the rows where
    // their bytes differ are the rows whose pass along is to be made again.
    // Their marks follow after.
    const int chunks = (painted + kLaneChunk - 1) / kLaneChunk;
    ParallelRegion(chunks > 1 && int64_t(painted) * H >= kFilterParallelPixels, [&](const WorkTeam& team) {
        std::vector<double> scratch;
        // The chunk's columns in tiles of their own: a column read along a
        // whole row's stride would cost a cache line for every byte it reads.
        std::vector<uint8_t> old, now;
        try {
            old.resize(size_t(kLaneChunk) * size_t(H));
            now.resize(size_t(kLaneChunk) * size_t(H));
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        team.For(0, chunks, Split::Dynamic(1), [&](int i) {
            if (failed) return;
            const int l0 = L0 + i * kLaneChunk, l1 = std::min(L1, l0 + kLaneChunk), n = l1 - l0;
            try {
                for (int y = 0; y < H; ++y) BorderedLanes(before, r, y, l0, l1, old.data() + size_t(y) * size_t(n));
                GaussianBlurColumnsMarked(old.data(), n, n, H, r, l0, nullptr, scratch);
                for (int y = 0; y < H; ++y) BorderedLanes(after, r, y, l0, l1, now.data() + size_t(y) * size_t(n));
                GaussianBlurColumnsMarked(now.data(), n, n, H, r, l0, &marks, scratch);
                uint8_t* kept = paintedOut.get() + size_t(l0 - L0);
                for (int y = 0; y < H; ++y) {
                    const uint8_t* o = old.data() + size_t(y) * size_t(n);
                    const uint8_t* m = now.data() + size_t(y) * size_t(n);
                    if (std::memcmp(o, m, size_t(n))) rowChanged[size_t(y)].store(1, std::memory_order_relaxed);
                    std::memcpy(kept + size_t(y) * size_t(painted), m, size_t(n));
                }
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        });
    });
    if (failed) return false;
    std::vector<int> rows;
    try {
        for (int y = 0; y < H; ++y)
            if (rowChanged[size_t(y)].load(std::memory_order_relaxed)) rows.push_back(y);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (rows.empty()) return true;
    // The rows are made a slice at a time, slices starting and ending on
    // marked rows where they can so that their columns start right there.
    const int slice = kMarksAtATime * marks.every;
    std::unique_ptr<uint8_t[]> band;
    try {
        band.reset(new uint8_t[size_t(stride) * size_t(slice)]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The columns beyond the source and its reach hold zeros only.
    const int live0 = std::max(0, r * 4 / 8 * 8 - 8), live1 = std::min(stride, (r + w) * 4 + 8);
    RectI grown{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    std::mutex grownLock;
    size_t next = 0;
    while (next < rows.size()) {
        // Rows a .. b - 1 of this slice, the first changed row's slice
        // cut short after the last changed row in it.
        const int a = rows[next], sliceEnd = std::min(H, (a / slice + 1) * slice);
        size_t last = next;
        while (last + 1 < rows.size() && rows[last + 1] < sliceEnd) ++last;
        const int b = rows[last] + 1, n = b - a;
        int c0 = 0, c1 = H;
        marks.Around(a, b, c0, c1);
        const int r0 = std::max(0, c0 - 4), r1 = std::min(H, c1 + 4);
        const int bandChunks = (stride + kLaneChunk - 1) / kLaneChunk;
        ParallelRegion(int64_t(stride) * (r1 - r0) >= kFilterParallelPixels, [&](const WorkTeam& team) {
            std::vector<double> scratch;
            std::vector<uint8_t> in;
            try {
                in.resize(size_t(kLaneChunk) * size_t(r1 - r0));
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            team.For(0, bandChunks, Split::Dynamic(1), [&](int i) {
                if (failed) return;
                const int l0 = i * kLaneChunk, l1 = std::min(stride, l0 + kLaneChunk);
                // Pieces of the chunk: the changed columns are copied, zero
                // columns cleared, the others made from the marks.
                const auto make = [&](int p0, int p1) {
                    if (p0 >= p1) return;
                    if (p1 <= live0 || p0 >= live1) {
                        for (int y = a; y < b; ++y) std::memset(band.get() + size_t(y - a) * stride + p0, 0, size_t(p1 - p0));
                        return;
                    }
                    const int m = p1 - p0;
                    for (int y = r0; y < r1; ++y) BorderedLanes(after, r, y, p0, p1, in.data() + size_t(y - r0) * size_t(m));
                    GaussianBlurColumnsBand(in.data(), m, r0, m, H, a, b, r, marks, p0, band.get() + p0, stride, scratch);
                };
                try {
                    make(l0, std::min(l1, L0));
                    make(std::max(l0, L1), l1);
                } catch (const std::bad_alloc&) {
                    failed = true;
                    return;
                }
                const int q0 = std::max(l0, L0), q1 = std::min(l1, L1);
                if (q0 < q1)
                    for (int y = a; y < b; ++y)
                        std::memcpy(band.get() + size_t(y - a) * stride + q0,
                                    paintedOut.get() + size_t(y) * size_t(painted) + size_t(q0 - L0), size_t(q1 - q0));
            });
            // The changed rows filtered along, two at a time, and put into
            // the result where they differ.
            const int pairs = int((last - next + 2) / 2);
            team.For(0, pairs, Split::Dynamic(1), [&](int k) {
                if (failed) return;
                const size_t i0 = next + size_t(2 * k), i1 = std::min(last, i0 + 1);
                uint8_t* p = band.get() + size_t(rows[i0] - a) * stride;
                uint8_t* q = band.get() + size_t(rows[i1] - a) * stride;
                try {
                    if (i1 > i0) GaussianBlurRowRecursive(p, W, r, 4, scratch, 2, q - p);
                    else
                        GaussianBlurRowRecursive(p, W, r, 4, scratch);
                } catch (const std::bad_alloc&) {
                    failed = true;
                    return;
                }
                for (size_t i = i0; i <= i1; ++i) {
                    const int y = rows[i];
                    uint8_t* made = band.get() + size_t(y - a) * stride;
                    UnpremultiplyAlpha(made, size_t(W));
                    uint8_t* to = result.Row(y);
                    int x0 = 0, x1 = stride;
                    while (x0 < x1 && made[x0] == to[x0]) ++x0;
                    while (x1 > x0 && made[x1 - 1] == to[x1 - 1]) --x1;
                    if (x0 < x1) {
                        std::memcpy(to + x0, made + x0, size_t(x1 - x0));
                        const std::lock_guard<std::mutex> hold(grownLock);
                        grown = BoundsOf(grown, RectI{x0 / 4, y, (x1 + 3) / 4, y + 1});
                    }
                }
            });
        });
        if (failed) return false;
        (void)n;
        next = last + 1;
    }
    if (resultChanged && grown.left < grown.right) *resultChanged = grown;
    return true;
}
