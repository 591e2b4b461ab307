#include "brushes/ShownPicture.h"

#include "platform/Raster.h"
#include "platform/Reduce.h"

#include <algorithm>
#include <cmath>

namespace {
// Twice the layer list's 90-pixel thumbnail on a dense (2x) screen.
constexpr int kShownPictureSide = 360;
}  // namespace

void ShownPicture::SetArea(float x, float y, float width, float height, int32_t canvasWidth, int32_t canvasHeight) {
    Area a;
    picture_.reset();
    changes_.clear();
    whole_ = true;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
        std::fabs(x) > 1e9f || std::fabs(y) > 1e9f || width > 1e9f || height > 1e9f) {
        area_ = Area{};
        return;
    }
    a.x0 = int64_t(std::floor(x)), a.y0 = int64_t(std::floor(y));
    a.width = std::max<int64_t>(1, std::llround(width)), a.height = std::max<int64_t>(1, std::llround(height));
    a.left = int32_t(std::clamp<int64_t>(a.x0, 0, canvasWidth));
    a.top = int32_t(std::clamp<int64_t>(a.y0, 0, canvasHeight));
    a.right = int32_t(std::clamp<int64_t>(a.x0 + a.width, 0, canvasWidth));
    a.bottom = int32_t(std::clamp<int64_t>(a.y0 + a.height, 0, canvasHeight));
    if (a.right <= a.left || a.bottom <= a.top || !BitmapSizeAllowed(a.width, a.height)) {
        area_ = Area{};
        return;
    }
    a.factor = ReduceFactorFor(int(a.width), int(a.height), kShownPictureSide);
    area_ = a;
}

void ShownPicture::Reset() {
    area_ = Area{};
    picture_.reset();
    changes_.clear();
    whole_ = true;
}

// The blocks of `factor` pixels start at the visible part's corner, so a
// rectangle reduced alone gives the same pixels as the whole part reduced.
void ShownPicture::ReduceRect(const SessionDisplay& display, const PaintRect& r, Bitmap& picture) const {
    const Area& a = area_;
    const int f = a.factor;
    int32_t l = std::max(r.left, a.left), t = std::max(r.top, a.top);
    int32_t rr = std::min(r.right, a.right), b = std::min(r.bottom, a.bottom);
    if (rr <= l || b <= t || !display.Pixels()) return;
    l = a.left + (l - a.left) / f * f;
    t = a.top + (t - a.top) / f * f;
    rr = int32_t(std::min<int64_t>(a.right, a.left + (int64_t(rr - a.left) + f - 1) / f * f));
    b = int32_t(std::min<int64_t>(a.bottom, a.top + (int64_t(b - a.top) + f - 1) / f * f));
    const int64_t stride = display.Stride();
    BitmapPtr part = ReduceBitmap(display.Pixels() + int64_t(t) * stride + int64_t(l) * 4, rr - l, b - t, stride, f);
    if (!part) return;
    const int ox = int((a.left - a.x0) / f + (l - a.left) / f), oy = int((a.top - a.y0) / f + (t - a.top) / f);
    const int w = std::min(part->Width(), picture.Width() - ox);
    for (int y = 0; y < part->Height() && oy + y < picture.Height(); ++y)
        if (w > 0) std::copy(part->Row32(y), part->Row32(y) + w, picture.Row32(oy + y) + ox);
}

BitmapPtr ShownPicture::Make(const SessionDisplay& display) const {
    const Area& a = area_;
    if (a.width <= 0 || !display.Pixels()) return nullptr;
    const int f = a.factor;
    BitmapPtr picture = Bitmap::Create(int((a.width + f - 1) / f), int((a.height + f - 1) / f));
    if (!picture) return nullptr;
    ClearTarget(RasterTarget::Of(*picture), 0);
    ReduceRect(display, PaintRect{a.left, a.top, a.right, a.bottom}, *picture);
    return picture;
}

void ShownPicture::Take(BitmapPtr picture) {
    picture_ = std::move(picture);
    changes_.clear();
    whole_ = !picture_;
}

void ShownPicture::NoteChange(const PaintRect& r) {
    if (r.Empty() || whole_) return;
    if (!changes_.empty()) {
        // Neighbouring pieces of a stroke merge while that costs little.
        PaintRect& back = changes_.back();
        const PaintRect u{std::min(back.left, r.left), std::min(back.top, r.top), std::max(back.right, r.right),
                          std::max(back.bottom, r.bottom)};
        auto area = [](const PaintRect& p) { return int64_t(p.right - p.left) * int64_t(p.bottom - p.top); };
        if (2 * area(u) <= 3 * (area(back) + area(r))) {
            back = u;
            return;
        }
    }
    changes_.push_back(r);
}

BitmapPtr ShownPicture::Current(const SessionDisplay& display) {
    if (whole_ || !picture_) {
        Take(Make(display));
        return picture_;
    }
    if (changes_.empty()) return picture_;
    // A new bitmap: the one handed out before may still be read.
    BitmapPtr next = picture_->Clone();
    if (!next) return picture_;
    for (const PaintRect& r : changes_) ReduceRect(display, r, *next);
    changes_.clear();
    picture_ = next;
    return picture_;
}
