/*
 * Keeps a small picture of the painted object's rectangle of the session display, reduced in
 * blocks of `factor` pixels. SetArea fixes the rectangle, its part on the canvas and the factor,
 * and forgets any picture. Make builds the whole picture from the display, or from a placed
 * picture that sits exactly on the rectangle. Between builds, NoteChange gathers changed display
 * rectangles and TakePart gathers parts reduced on the stroke lane. Current applies the parts and
 * then re-reduces the changed rectangles into a clone, so a bitmap handed out earlier is never
 * written.
 */
#include "brushes/ShownPicture.h"

#include "platform/Raster.h"
#include "platform/Reduce.h"

#include <algorithm>
#include <cmath>

namespace {
// Twice the layer list's 90-pixel thumbnail on a dense (2x) screen.
constexpr int kShownPictureSide = 360;
}  // namespace

// Every call drops the picture and all pending parts and changes, so the next Current builds it
// whole. Non-finite or huge input leaves no area, and HasArea is false. Example: x = -10.5 floors
// to -11 and width 99.6 rounds to 100, so on a canvas 50 wide, left = 0 and right = clamp(89) =
// 89.
void ShownPicture::SetArea(float x, float y, float width, float height, int32_t canvasWidth, int32_t canvasHeight) {
    Area a;
    picture_.reset();
    changes_.clear();
    parts_.clear();
    whole_ = true;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
        std::fabs(x) > 1e9f || std::fabs(y) > 1e9f || width > 1e9f || height > 1e9f) {
        area_ = Area{};
        return;
    }
    a.x0 = int64_t(std::floor(x)), a.y0 = int64_t(std::floor(y));
    // A width or height below half a pixel still rounds up to 1, so a tiny object keeps a
    // rectangle.
    a.width = std::max<int64_t>(1, std::llround(width)), a.height = std::max<int64_t>(1, std::llround(height));
    a.left = int32_t(std::clamp<int64_t>(a.x0, 0, canvasWidth));
    a.top = int32_t(std::clamp<int64_t>(a.y0, 0, canvasHeight));
    a.right = int32_t(std::clamp<int64_t>(a.x0 + a.width, 0, canvasWidth));
    a.bottom = int32_t(std::clamp<int64_t>(a.y0 + a.height, 0, canvasHeight));
    // No area when the rectangle lies wholly off the canvas, or when its full size is not a bitmap
    // size allowed.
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
    parts_.clear();
    whole_ = true;
}

// The blocks of `factor` pixels start at the visible part's corner, so a
// rectangle reduced alone gives the same pixels as the whole part reduced.
PaintRect ShownPicture::Reads(const PaintRect& r) const {
    const Area& a = area_;
    const int f = a.factor;
    int32_t l = std::max(r.left, a.left), t = std::max(r.top, a.top);
    int32_t rr = std::min(r.right, a.right), b = std::min(r.bottom, a.bottom);
    // Zero width means SetArea left no area.
    if (a.width <= 0 || rr <= l || b <= t) return PaintRect{};
    // Example: left = 3, f = 4 and r from 9 to 14. l = 3 + 6/4*4 = 7 and rr = 3 + (11+3)/4*4 = 15,
    // clamped to right, so whole blocks [7,15) are read.
    l = a.left + (l - a.left) / f * f;
    t = a.top + (t - a.top) / f * f;
    rr = int32_t(std::min<int64_t>(a.right, a.left + (int64_t(rr - a.left) + f - 1) / f * f));
    b = int32_t(std::min<int64_t>(a.bottom, a.top + (int64_t(b - a.top) + f - 1) / f * f));
    return PaintRect{l, t, rr, b};
}

bool ShownPicture::MakePart(const uint8_t* pixels, int64_t stride, const PaintRect& at, const PaintRect& reads,
                            ShownPart& out) const {
    const Area& a = area_;
    const int f = a.factor;
    const PaintRect& q = reads;
    // reads must lie inside the rows given as `at`, since the offsets below index into those rows.
    if (!pixels || q.Empty() || q.left < at.left || q.top < at.top || q.right > at.right || q.bottom > at.bottom)
        return false;
    out.pixels = ReduceBitmap(pixels + int64_t(q.top - at.top) * stride + int64_t(q.left - at.left) * 4,
                              q.right - q.left, q.bottom - q.top, stride, f);
    // The part's block position in the picture: the blocks before the visible corner, then the
    // blocks from the corner to q.
    out.x = int((a.left - a.x0) / f + (q.left - a.left) / f);
    out.y = int((a.top - a.y0) / f + (q.top - a.top) / f);
    return out.pixels != nullptr;
}

void ShownPicture::Apply(const ShownPart& p, Bitmap& picture) {
    if (!p.pixels) return;
    const Bitmap& part = *p.pixels;
    // Clipped to the picture on the right and bottom, so a part reaching past its edge writes only
    // what fits.
    const int w = std::min(part.Width(), picture.Width() - p.x);
    for (int y = 0; y < part.Height() && p.y + y < picture.Height(); ++y)
        if (w > 0) std::copy(part.Row32(y), part.Row32(y) + w, picture.Row32(p.y + y) + p.x);
}

void ShownPicture::ReduceRect(const SessionDisplay& display, const PaintRect& r, Bitmap& picture) const {
    const PaintRect reads = Reads(r);
    ShownPart part;
    if (reads.Empty() || !display.Pixels()) return;
    if (MakePart(display.Pixels(), display.Stride(), PaintRect{0, 0, display.Width(), display.Height()}, reads, part))
        Apply(part, picture);
}

void ShownPicture::TakePart(ShownPart part) {
    // While a whole build is pending, parts are not needed, because that build reads the display
    // anyway.
    if (whole_) return;
    // A part without pixels means the lane could not make it, so everything pending is dropped and
    // the picture is rebuilt whole.
    if (!part.pixels) {
        whole_ = true;
        parts_.clear();
        changes_.clear();
        return;
    }
    parts_.push_back(std::move(part));
}

BitmapPtr ShownPicture::Make(const SessionDisplay& display, bool zero) const {
    const Area& a = area_;
    if (a.width <= 0 || !display.Pixels()) return nullptr;
    const int f = a.factor;
    // Sized to the whole object rectangle, rounded up to whole blocks: a width of 100 at f = 4
    // gives 25, and 101 gives 26. Off-canvas blocks stay as cleared.
    BitmapPtr picture = Bitmap::Create(int((a.width + f - 1) / f), int((a.height + f - 1) / f));
    if (!picture) return nullptr;
    ClearTarget(RasterTarget::Of(*picture), 0);
    if (!zero) ReduceRect(display, PaintRect{a.left, a.top, a.right, a.bottom}, *picture);
    return picture;
}

BitmapPtr ShownPicture::Make(const PlacedPicture& placed) const {
    const Area& a = area_;
    if (a.width <= 0 || !placed) return nullptr;
    const Bitmap& p = *placed.picture;
    // The canvas rectangle the picture's pixels stand for; the object's
    // visible part lies in it, so its rows are the display's there.
    const PaintRect at{placed.x, placed.y, int32_t(int64_t(placed.x) + p.Width()),
                       int32_t(int64_t(placed.y) + p.Height())};
    // Only a picture placed exactly on the object rectangle serves; anything else gives null.
    if (a.x0 != at.left || a.y0 != at.top || a.width != p.Width() || a.height != p.Height()) return nullptr;
    const int f = a.factor;
    BitmapPtr picture = Bitmap::Create(int((a.width + f - 1) / f), int((a.height + f - 1) / f));
    if (!picture) return nullptr;
    ClearTarget(RasterTarget::Of(*picture), 0);
    const PaintRect reads = Reads(PaintRect{a.left, a.top, a.right, a.bottom});
    ShownPart part;
    // The object is wholly off the canvas, so the cleared picture is the answer.
    if (reads.Empty()) return picture;
    if (!MakePart(p.Data(), p.Stride(), at, reads, part)) return nullptr;
    Apply(part, *picture);
    return picture;
}

void ShownPicture::Take(BitmapPtr picture) {
    picture_ = std::move(picture);
    changes_.clear();
    parts_.clear();
    // A null picture leaves a whole build pending.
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
        // Keeps the union when it is at most 1.5 times the two areas. Two adjacent 10x10 pieces
        // give a 20x10 union: 400 <= 600, so they merge. Diagonal pieces 20 apart give a 30x30
        // union: 1800 > 600, so they are kept apart.
        if (2 * area(u) <= 3 * (area(back) + area(r))) {
            back = u;
            return;
        }
    }
    changes_.push_back(r);
}

BitmapPtr ShownPicture::Current(const SessionDisplay& display) {
    if (whole_ || !picture_) {
        // May still return null when there is no area, no display pixels or no memory.
        Take(Make(display));
        return picture_;
    }
    if (changes_.empty() && parts_.empty()) return picture_;
    // A new bitmap: the one handed out before may still be read.
    BitmapPtr next = picture_->Clone();
    // When the clone fails, the old picture is returned and the parts and changes wait for the
    // next call.
    if (!next) return picture_;
    for (const ShownPart& p : parts_) Apply(p, *next);
    parts_.clear();
    for (const PaintRect& r : changes_) ReduceRect(display, r, *next);
    changes_.clear();
    picture_ = next;
    return picture_;
}
