#include "filters/GaussianBlur.h"

#include "filters/BlurKernels.h"
#include "filters/EffectInstance.h"
#include "filters/FilterPixels.h"
#include "filters/FilterRows.h"
#include "platform/LargePages.h"
#include "platform/PngEncode.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <cstring>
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
