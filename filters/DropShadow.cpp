#include "filters/DropShadow.h"

#include "filters/DiskBlur.h"
#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "filters/FilterPixels.h"
#include "platform/MathConstants.h"
#include "platform/WorkParallel.h"

#include "filters/FilterRows.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

void InitDropShadowParams(EffectParams& p) { p.Set(DropShadowParams{}); }

namespace {

// Where the shadow goes: the output's size, the source's place in it and
// the shadow's (the source's place moved by the offset), the blur radius and
// the opacity, all as the record asks.
struct ShadowLayout {
    int w = 0, h = 0;        // source
    int left = 0, top = 0;   // source's top-left corner in the output
    int right = 0, bottom = 0;  // margins beyond the source
    int x0 = 0, y0 = 0;      // shadow's top-left corner in the output
    int sp = 0;              // blur radius in whole pixels (0: none)
    float opacity = 0;
};

bool LayOutShadow(int w, int h, const DropShadowParams& rec, ShadowLayout& l) {
    l.w = w;
    l.h = h;
    if (l.w < 1 || l.h < 1) return false;
    const float m = float(std::max(l.w, l.h));
    const float distance = m * rec.distance, softness = m * rec.softness;
    const int dp = distance > 0 ? WholePixels(distance) : 0;
    l.sp = softness > 0 ? WholePixels(softness) : 0;
    l.opacity = ClampedParam<kDropShadowParams, &DropShadowParams::opacity>(rec.opacity);
    const float a = ClampedParam<kDropShadowParams, &DropShadowParams::angle>(rec.angle) * kPiF / 180.0f;
    const int dx = RoundAway(std::cos(a) * float(dp)), dy = RoundAway(-std::sin(a) * float(dp));
    l.left = std::max(l.sp - dx, 0);
    l.top = std::max(l.sp - dy, 0);
    l.right = std::max(l.sp + dx, 0);
    l.bottom = std::max(l.sp + dy, 0);
    l.x0 = l.left + dx;
    l.y0 = l.top + dy;
    return true;
}

// The first and one past the last non-zero byte of a row ([n, n) when there
// is none), eight bytes at a time.
void NonZeroSpan(const uint8_t* p, int n, int& lo, int& hi) {
    int a = 0, b = n;
    while (a + 8 <= b) {
        uint64_t v;
        std::memcpy(&v, p + a, 8);
        if (v) break;
        a += 8;
    }
    while (a < b && !p[a]) ++a;
    if (a == b) {
        lo = hi = n;
        return;
    }
    while (b - 8 >= a) {
        uint64_t v;
        std::memcpy(&v, p + b - 8, 8);
        if (v) break;
        b -= 8;
    }
    while (!p[b - 1]) --b;
    lo = a;
    hi = b;
}

// The window of the coverage plane the blurred shadow can reach: the
// silhouette's non-zero extent (from each row's span, [w, w) for an empty
// row) widened by the blur's reach and clipped to the W x H plane. Beyond it
// every blurred byte is 0, and inside it the blur meets nothing non-zero
// beyond it, so blurring the window alone gives the bytes of blurring the
// whole plane. All zero when the silhouette is empty.
struct ShadowWindow {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

ShadowWindow WindowOfSpans(const ShadowLayout& l, const std::vector<int32_t>& spanLo,
                           const std::vector<int32_t>& spanHi, int W, int H) {
    int bx0 = l.w, bx1 = 0, by0 = l.h, by1 = 0;
    for (int y = 0; y < l.h; ++y)
        if (spanLo[size_t(y)] < spanHi[size_t(y)]) {
            bx0 = std::min(bx0, int(spanLo[size_t(y)]));
            bx1 = std::max(bx1, int(spanHi[size_t(y)]));
            by0 = std::min(by0, y);
            by1 = y + 1;
        }
    ShadowWindow win;
    if (bx0 >= bx1) return win;
    const int reach = std::min(l.sp, kDiskBlurMaxRadius);
    win.x0 = std::max(l.x0 + bx0 - reach, 0);
    win.x1 = std::min(l.x0 + bx1 + reach, W);
    win.y0 = std::max(l.y0 + by0 - reach, 0);
    win.y1 = std::min(l.y0 + by1 + reach, H);
    return win;
}

// The record, the layout and the transparent output both forms of the
// filter start from; null where there is nothing to draw.
BitmapPtr StartShadow(const Bitmap& source, const EffectParams& params, const DropShadowParams*& rec,
                      ShadowLayout& l, float& offsetX, float& offsetY) {
    offsetX = offsetY = 0;
    rec = params.Get<DropShadowParams>();
    if (!rec || !LayOutShadow(source.Width(), source.Height(), *rec, l)) return nullptr;
    return CreateFilterOutput(int64_t(l.left) + l.w + l.right, int64_t(l.top) + l.h + l.bottom);
}

}  // namespace

BitmapPtr ApplyDropShadow(const Bitmap& source, const EffectParams& params, float& offsetX,
                          float& offsetY, const FilterJob& job) {
    const DropShadowParams* rec = nullptr;
    ShadowLayout l;
    BitmapPtr out = StartShadow(source, params, rec, l, offsetX, offsetY);
    if (!out) return nullptr;
    const int w = l.w, h = l.h, W = out->Width(), H = out->Height();
    const bool parallel = int64_t(W) * H > kFilterParallelPixels;
    const FilterCancelCheck cancel(job);

    // The coverage of each alpha byte at the opacity.
    uint8_t coverage[256];
    for (int a = 0; a < 256; ++a) coverage[a] = RoundToByte(float(a) * l.opacity);

    // The coverage plane, indexed like the output. Only the window that the
    // blurred shadow can reach is ever read: the silhouette's non-zero
    // extent, widened by the blur radius. First the silhouette at its moved
    // place, with each row's non-zero span.
    const WorkPlane<uint8_t> plane = MakeWorkPlane<uint8_t>(size_t(W) * size_t(H));
    std::vector<int32_t> spanLo(size_t(h), w), spanHi(size_t(h), w);
    ParallelFor(0, h, Split::Dynamic(16, parallel), [&, w](int y) {
        if (cancel()) return;
        const uint8_t* s = source.Row(y);
        uint8_t* p = plane.get() + size_t(l.y0 + y) * size_t(W) + size_t(l.x0);
        for (int x = 0; x < w; ++x) p[x] = coverage[s[4 * x + 3]];
        int lo, hi;
        NonZeroSpan(p, w, lo, hi);
        spanLo[size_t(y)] = lo;
        spanHi[size_t(y)] = hi;
    });
    // The window the blurred shadow can reach is all that is ever read.
    const ShadowWindow win = WindowOfSpans(l, spanLo, spanHi, W, H);
    const int wx0 = win.x0, wy0 = win.y0, wx1 = win.x1, wy1 = win.y1;
    if (wx0 < wx1) {
        // Zeros in the window around the silhouette's rectangle.
        ParallelFor(wy0, wy1, Split::Dynamic(64, parallel), [&](int y) {
            uint8_t* p = plane.get() + size_t(y) * size_t(W);
            if (y < l.y0 || y >= l.y0 + h) {
                std::memset(p + wx0, 0, size_t(wx1 - wx0));
                return;
            }
            if (wx0 < l.x0) std::memset(p + wx0, 0, size_t(l.x0 - wx0));
            if (wx1 > l.x0 + w) std::memset(p + l.x0 + w, 0, size_t(wx1 - l.x0 - w));
        });
        // Most of the filter's time is the blur's.
        if (l.sp > 0 && !cancel())
            DiskBlur(plane.get() + size_t(wy0) * size_t(W) + size_t(wx0), wx1 - wx0, wy1 - wy0, l.sp, size_t(W),
                     job.Narrow(0, 0.8));
    }
    FillColourUnderSource(*out, plane.get() + size_t(wy0) * size_t(W) + size_t(wx0), size_t(W), wx0, wy0, wx1, wy1,
                          rec->colour, source, l.left, l.top, job.Narrow(0.8, 1));
    offsetX = float(-l.left);
    offsetY = float(-l.top);
    return out;
}

BitmapPtr ApplyDropShadowReference(const Bitmap& source, const EffectParams& params, float& offsetX,
                                   float& offsetY, const FilterJob& job) {
    const DropShadowParams* rec = nullptr;
    ShadowLayout l;
    BitmapPtr out = StartShadow(source, params, rec, l, offsetX, offsetY);
    if (!out) return nullptr;
    const int w = l.w, h = l.h, W = out->Width(), H = out->Height();
    std::vector<uint8_t> plane(size_t(W) * size_t(H), 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = source.Row(y);
        uint8_t* p = plane.data() + size_t(l.y0 + y) * size_t(W) + size_t(l.x0);
        for (int x = 0; x < w; ++x) p[x] = RoundToByte(float(s[4 * x + 3]) * l.opacity);
    }
    if (l.sp > 0) DiskBlur(plane.data(), W, H, l.sp, job);
    FillColourWithPlaneAlpha(*out, plane.data(), rec->colour, job);
    DrawSourceOver(*out, source, l.left, l.top);
    offsetX = float(-l.left);
    offsetY = float(-l.top);
    return out;
}

bool DropShadowMadeInRows(const EffectParams& params, int w, int h) {
    const DropShadowParams* rec = params.Get<DropShadowParams>();
    ShadowLayout l;
    return rec && LayOutShadow(w, h, *rec, l) &&
           BitmapSizeAllowed(int64_t(l.left) + l.w + l.right, int64_t(l.top) + l.h + l.bottom);
}

namespace {

// The shadow a band of rows at a time: ApplyDropShadow's window of the
// coverage plane is blurred by a DiskBlurStream whose plane rows are made
// from the input's alpha rows as the blur reaches them, and the output's
// rows are filled from the band of blurred rows and the input's rows.
class DropShadowRowsOf final : public FilterRows {
public:
    int Width() const override { return W_; }
    int Height() const override { return H_; }

    // Lays the shadow out over the input, as ApplyDropShadow does, and finds
    // its window; false when there is nothing to lay out.
    bool Start(std::unique_ptr<FilterRows> input, const DropShadowParams& rec) {
        input_ = std::move(input);
        rec_ = rec;
        if (!LayOutShadow(input_->Width(), input_->Height(), rec_, l_)) return false;
        W_ = l_.left + l_.w + l_.right;
        H_ = l_.top + l_.h + l_.bottom;
        for (int a = 0; a < 256; ++a) coverage_[a] = RoundToByte(float(a) * l_.opacity);
        const int w = l_.w, h = l_.h;
        std::vector<int32_t> spanLo(size_t(h), w), spanHi(size_t(h), w);
        ParallelFor(0, h, Split::Dynamic(16, int64_t(W_) * H_ > kFilterParallelPixels), [&, w](int y) {
            FilterRowScratch scratch;
            std::vector<uint8_t> p(static_cast<size_t>(w));
            input_->AlphaRow(y, p.data(), scratch);
            for (int x = 0; x < w; ++x) p[size_t(x)] = coverage_[p[size_t(x)]];
            int lo, hi;
            NonZeroSpan(p.data(), w, lo, hi);
            spanLo[size_t(y)] = lo;
            spanHi[size_t(y)] = hi;
        });
        const ShadowWindow win = WindowOfSpans(l_, spanLo, spanHi, W_, H_);
        wx0_ = win.x0;
        wy0_ = win.y0;
        wx1_ = win.x1;
        wy1_ = win.y1;
        if (Window() && l_.sp > 0)
            blur_ = std::make_unique<DiskBlurStream>(wx1_ - wx0_, wy1_ - wy0_, l_.sp,
                                                     [this](int y, uint8_t* out) { PlaneRow(y, out); });
        return true;
    }

    bool Ahead(int y0, int y1, const FilterJob& job) override {
        int a = 0, b = 0;
        if (!WindowRows(y0, y1, a, b)) return true;
        std::unique_lock<std::shared_mutex> hold(lock_);
        return MakeBand(a, b, job);
    }

    bool Rows(int y0, int n, uint8_t* out, size_t stride, FilterRowScratch& scratch) override {
        int a = 0, b = 0;
        if (!WindowRows(y0, y0 + n, a, b)) return FillRows(y0, n, out, stride, scratch);
        {
            std::shared_lock<std::shared_mutex> hold(lock_);
            if (Holds(a, b)) return FillRows(y0, n, out, stride, scratch);
        }
        // Not got ready: made here, one thread at a time.
        std::unique_lock<std::shared_mutex> hold(lock_);
        return MakeBand(a, b, FilterJob()) && FillRows(y0, n, out, stride, scratch);
    }

    void AlphaRow(int y, uint8_t* out, FilterRowScratch& scratch) override {
        std::vector<uint8_t> row(size_t(W_) * 4);
        Rows(y, 1, row.data(), row.size(), scratch);
        for (int x = 0; x < W_; ++x) out[x] = row[size_t(x) * 4 + 3];
    }

    int Left() const { return l_.left; }
    int Top() const { return l_.top; }

private:
    bool Window() const { return wx0_ < wx1_ && wy0_ < wy1_; }

    // The window's rows [a, b) that output rows [y0, y1) read; false for none.
    bool WindowRows(int y0, int y1, int& a, int& b) const {
        if (!Window()) return false;
        a = std::max(y0, wy0_) - wy0_;
        b = std::min(y1, wy1_) - wy0_;
        return a < b;
    }

    bool Holds(int a, int b) const { return a >= bandTop_ && b <= bandTop_ + bandRows_; }

    // Row y of the window of the coverage plane, as ApplyDropShadow lays it:
    // the input's coverage at the shadow's place, zeros around it.
    void PlaneRow(int y, uint8_t* out) {
        const int ww = wx1_ - wx0_;
        std::memset(out, 0, size_t(ww));
        const int iy = wy0_ + y - l_.y0;
        if (iy < 0 || iy >= l_.h) return;
        thread_local FilterRowScratch scratch;
        thread_local std::vector<uint8_t> alpha;
        alpha.resize(size_t(l_.w));
        input_->AlphaRow(iy, alpha.data(), scratch);
        const int x0 = std::max(0, wx0_ - l_.x0), x1 = std::min(l_.w, wx1_ - l_.x0);
        for (int x = x0; x < x1; ++x) out[l_.x0 + x - wx0_] = coverage_[alpha[size_t(x)]];
    }

    // The blurred window rows [a, b) in the band, made in whole bands of
    // the blur's rows from where the band ended where they follow it, from
    // the top of the plane otherwise.
    bool MakeBand(int a, int b, const FilterJob& job) {
        if (Holds(a, b)) return true;
        const int ww = wx1_ - wx0_, wh = wy1_ - wy0_;
        const int A = a / kDiskBlurStreamRows * kDiskBlurStreamRows;
        const int B = std::min(wh, (b + kDiskBlurStreamRows - 1) / kDiskBlurStreamRows * kDiskBlurStreamRows);
        const int end = bandTop_ + bandRows_;
        int from = A;
        try {
            if (bandRows_ > 0 && A >= bandTop_ && A < end) {
                std::memmove(band_.data(), band_.data() + size_t(A - bandTop_) * size_t(ww), size_t(end - A) * size_t(ww));
                from = end;
            }
            band_.resize(size_t(B - A) * size_t(ww));
        } catch (const std::bad_alloc&) {
            bandRows_ = 0;
            return false;
        }
        bandTop_ = A;
        bandRows_ = 0;
        if (from < B) {
            uint8_t* to = band_.data() + size_t(from - A) * size_t(ww);
            if (blur_) {
                try {
                    if (!blur_->Rows(from, B, to, size_t(ww), job)) return false;
                } catch (const std::bad_alloc&) {
                    return false;
                }
            } else {
                ParallelFor(from, B, Split::Static(int64_t(ww) * (B - from) > kFilterParallelPixels),
                            [&](int y) { PlaneRow(y, to + size_t(y - from) * size_t(ww)); });
            }
        }
        bandRows_ = B - A;
        return true;
    }

    // Output rows from the band (which holds the window rows they read).
    bool FillRows(int y0, int n, uint8_t* out, size_t stride, FilterRowScratch& scratch) {
        const int ww = wx1_ - wx0_;
        const size_t rowBytes = size_t(l_.w) * 4;
        // The input's rows two at a time: the blur's rows are made in pairs.
        scratch.bytes.resize(2 * rowBytes);
        int held = -1, heldRows = 0;  // the input rows in scratch
        for (int i = 0; i < n; ++i) {
            const int y = y0 + i;
            uint32_t* d = reinterpret_cast<uint32_t*>(out + size_t(i) * stride);
            std::memset(d, 0, size_t(W_) * 4);
            const uint8_t* plane = nullptr;
            if (Window() && y >= wy0_ && y < wy1_) plane = band_.data() + size_t(y - wy0_ - bandTop_) * size_t(ww);
            const uint8_t* source = nullptr;
            if (y >= l_.top && y < l_.top + l_.h) {
                const int iy = y - l_.top;
                if (iy < held || iy >= held + heldRows) {
                    held = iy;
                    heldRows = std::min({2, l_.h - iy, y0 + n - y});
                    if (!input_->Rows(iy, heldRows, scratch.bytes.data(), rowBytes, scratch)) return false;
                }
                source = scratch.bytes.data() + size_t(iy - held) * rowBytes;
            }
            FillColourUnderSourceRow(d, plane, wx0_, wx1_, rec_.colour, source, l_.left, l_.w);
        }
        return true;
    }

    std::unique_ptr<FilterRows> input_;
    DropShadowParams rec_;
    ShadowLayout l_;
    int W_ = 0, H_ = 0;
    uint8_t coverage_[256] = {};
    int wx0_ = 0, wy0_ = 0, wx1_ = 0, wy1_ = 0;  // the window of the plane, in output pixels
    std::unique_ptr<DiskBlurStream> blur_;
    std::shared_mutex lock_;
    std::vector<uint8_t> band_;  // blurred window rows [bandTop_, bandTop_ + bandRows_)
    int bandTop_ = 0, bandRows_ = 0;
};

}  // namespace

std::unique_ptr<FilterRows> StartDropShadowRows(std::unique_ptr<FilterRows> input, const EffectParams& params,
                                                float& offsetX, float& offsetY) {
    offsetX = offsetY = 0;
    const DropShadowParams* rec = params.Get<DropShadowParams>();
    if (!input || !rec || !DropShadowMadeInRows(params, input->Width(), input->Height())) return nullptr;
    try {
        auto rows = std::make_unique<DropShadowRowsOf>();
        if (!rows->Start(std::move(input), *rec)) return nullptr;
        offsetX = float(-rows->Left());
        offsetY = float(-rows->Top());
        return rows;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
