/*
 * Draws a selection mask's outline as marching ants into a buffer that covers only the mask's
 * on-screen bounds, and caches a tint image of the mask. MarchingAntsCache rebuilds a stale
 * outline and rereads the bounds when the mask or its revision changes. It redraws the ants only
 * when the key of mask, revision, clip, zoom, origin or phase differs. RenderAnts maps each run of
 * outline points to client pixels and colours every pixel by its distance along the run, in
 * stretches of 4 white and 4 black. SelectionTintCache keeps one overlay per mask, revision and
 * size, and remembers an empty mask as having nothing to tint.
 */
#include "canvas_view/SelectionAnts.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {
constexpr uint32_t kAntsBlack = 0xDC000000u;  // premultiplied: alpha only
constexpr uint32_t kAntsWhite = 0xFFFFFFFFu;
// Client coordinates are kept well inside int range whatever the zoom and scroll.
constexpr double kCoordLimit = 1 << 29;

// Clamping to plus or minus 2^29 before the conversion keeps far off-screen points in range.
int64_t ClampCoord(double v) { return int64_t(std::clamp(v, -kCoordLimit, kCoordLimit)); }

// The client pixel a mask corner lands on: the nearest pixel, as an
// unsmoothed 1-pixel pen places it.
int64_t ToPixel(int32_t v, float zoom, float origin) {
    return ClampCoord(std::floor(double(v) * zoom + origin + 0.5));
}

struct AntsPlotter {
    const RectI& clip;
    uint32_t* pixels;
    size_t stride;
    double phase;

    // White on the first 4 pixels of every 8 along the run, counted from
    // `phase` pixels before its start.
    void Plot(int64_t x, int64_t y, double along) const {
        // The phase shifts the pattern back along the run, so changing it between frames marches
        // the ants.
        const int64_t pos = int64_t(std::floor(along - phase));
        // The double modulo keeps negative positions in 0..7: pos -3 gives 5, which is black.
        const bool white = ((pos % 8) + 8) % 8 < 4;
        // The buffer is indexed from the clip's top-left corner; every caller plots only inside
        // the clip.
        pixels[size_t(y - clip.top) * stride + size_t(x - clip.left)] = white ? kAntsWhite : kAntsBlack;
    }
    bool Inside(int64_t x, int64_t y) const {
        return x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
    }

    // A horizontal or vertical segment from (ax, ay): `count` pixels one step
    // of (sx, sy) apart, the first at `along`. Only the pixels inside the clip
    // are visited.
    void AxisRun(int64_t ax, int64_t ay, int sx, int sy, int64_t count, double along) const {
        // The step count narrows to the k whose pixels fall inside the clip, so far off-screen
        // runs cost nothing.
        int64_t k0 = 0, k1 = count;  // k in [k0, k1)
        auto limit = [&](int64_t a, int step, int64_t lo, int64_t hi) {
            // a + step * k must lie in [lo, hi).
            if (step == 0) {
                if (a < lo || a >= hi) k1 = k0;
            } else if (step > 0) {
                // Positive step: a + k in [lo, hi). For a = -5 and a clip of 0..10, k runs from 5
                // to 15, cut to count.
                k0 = std::max(k0, lo - a);
                k1 = std::min(k1, hi - a);
            } else {
                // Negative step: a - k in [lo, hi) gives k in [a - hi + 1, a - lo + 1).
                k0 = std::max(k0, a - hi + 1);
                k1 = std::min(k1, a - lo + 1);
            }
        };
        limit(ax, sx, clip.left, clip.right);
        limit(ay, sy, clip.top, clip.bottom);
        for (int64_t k = k0; k < k1; ++k) Plot(ax + sx * k, ay + sy * k, along + double(k));
    }
};
}  // namespace

RectI AntsClipRect(int x, int y, int w, int h, float zoom, float originX, float originY, const RectI& viewport) {
    if (w < 1 || h < 1 || !(zoom > 0)) return {};
    // The scaled bounds are widened by 2 pixels on each side, then cut to the viewport: x = 10, w
    // = 5 at zoom 2 and origin 0 gives left 16 and right 32.
    const int64_t left = ClampCoord(std::floor(double(x) * zoom + originX)) - 2;
    const int64_t top = ClampCoord(std::floor(double(y) * zoom + originY)) - 2;
    const int64_t right = ClampCoord(std::ceil((double(x) + w) * zoom + originX)) + 2;
    const int64_t bottom = ClampCoord(std::ceil((double(y) + h) * zoom + originY)) + 2;
    RectI r;
    r.left = int(std::max<int64_t>(left, viewport.left));
    r.top = int(std::max<int64_t>(top, viewport.top));
    r.right = int(std::min<int64_t>(right, viewport.right));
    r.bottom = int(std::min<int64_t>(bottom, viewport.bottom));
    if (r.IsEmpty()) return {};
    return r;
}

void RenderAnts(const std::vector<std::vector<OutlinePoint>>& runs, float zoom, float originX, float originY,
                float phase, const RectI& clip, uint32_t* pixels, size_t stridePixels) {
    if (clip.IsEmpty() || !pixels || !(zoom > 0)) return;
    const AntsPlotter plot{clip, pixels, stridePixels, double(phase)};
    for (const std::vector<OutlinePoint>& run : runs) {
        if (run.size() < 2) continue;
        // A closed loop repeats its start, which the first segment draws.
        const bool closed = run.front() == run.back();
        double along = 0;
        int64_t ax = ToPixel(run[0].x, zoom, originX), ay = ToPixel(run[0].y, zoom, originY);
        for (size_t i = 1; i < run.size(); ++i) {
            const int64_t bx = ToPixel(run[i].x, zoom, originX), by = ToPixel(run[i].y, zoom, originY);
            // Only an open run's last segment plots its end point as well; every other end is the
            // next segment's start.
            const int64_t end = (i + 1 == run.size() && !closed) ? 1 : 0;
            const int64_t dx = bx - ax, dy = by - ay;
            if (dx == 0 || dy == 0) {
                const int64_t len = std::abs(dx) + std::abs(dy);
                // Axis-aligned segment: len pixels in the direction of the sign, one more at an
                // open end, with along counting whole pixels.
                plot.AxisRun(ax, ay, dx > 0 ? 1 : (dx < 0 ? -1 : 0), dy > 0 ? 1 : (dy < 0 ? -1 : 0), len + end,
                             along);
                along += double(len);
            } else {
                // Mask outlines only step along the axes; any other segment is
                // walked pixel by pixel.
                const int64_t n = std::max(std::abs(dx), std::abs(dy));
                const double length = std::hypot(double(dx), double(dy));
                for (int64_t k = 0; k < n + end; ++k) {
                    // Nearest pixel at each of n steps, while along advances by a share of the
                    // segment's true length.
                    const int64_t x = ax + int64_t(std::floor(double(dx) * k / n + 0.5));
                    const int64_t y = ay + int64_t(std::floor(double(dy) * k / n + 0.5));
                    if (plot.Inside(x, y)) plot.Plot(x, y, along + length * k / n);
                }
                along += length;
            }
            ax = bx, ay = by;
        }
    }
}

bool MarchingAntsCache::Update(SelectionMask& mask, float zoom, float originX, float originY, float phase,
                               const RectI& viewport) {
    // A stale outline is rebuilt, which also forces the bounds to be read again.
    if (!mask.OutlineValid()) {
        SelectionOutline::Build(mask);
        boundsValid_ = false;
    }
    // The bounds depend only on the mask instance and its revision; a change there also throws
    // away the rendered ants.
    if (!boundsValid_ || boundsMask_ != &mask || boundsRevision_ != mask.Revision()) {
        hasBounds_ = mask.GetBounds(boundsX_, boundsY_, boundsW_, boundsH_);
        boundsMask_ = &mask;
        boundsRevision_ = mask.Revision();
        boundsValid_ = true;
        valid_ = false;
    }
    const std::vector<std::vector<OutlinePoint>>& runs = mask.Outline().straightRuns;
    if (runs.empty() || !hasBounds_) return false;
    const RectI clip = AntsClipRect(boundsX_, boundsY_, boundsW_, boundsH_, zoom, originX, originY, viewport);
    if (clip.IsEmpty()) return false;
    const AntsCacheKey key{&mask, mask.Revision(), clip, zoom, originX, originY, phase};
    // Same key: the buffer already holds this frame's ants.
    if (valid_ && key == key_) return true;
    valid_ = false;
    try {
        // Zero-filled, so pixels off the outline stay transparent.
        pixels_.assign(size_t(clip.Width()) * size_t(clip.Height()), 0u);
    } catch (const std::bad_alloc&) {
        // Out of memory means no ants this paint, not a failed paint.
        pixels_.clear();
        return false;
    }
    RenderAnts(runs, zoom, originX, originY, phase, clip, pixels_.data(), size_t(clip.Width()));
    ++redraws_;
    key_ = key;
    valid_ = true;
    return true;
}

// Both the bounds and the ants are redone on the next Update.
void MarchingAntsCache::Invalidate() {
    valid_ = false;
    boundsValid_ = false;
}

bool SelectionTintCache::Update(const SelectionMask& mask) {
    // Same mask, revision and size: the last answer stands, with no scan and no render.
    if (valid_ && mask_ == &mask && revision_ == mask.Revision() && width_ == mask.Width() &&
        height_ == mask.Height())
        return hasSelection_;
    valid_ = false;
    hasSelection_ = false;
    if (mask.Width() < 1 || mask.Height() < 1 || !mask.HasSelection()) {
        // Nothing to tint: remember that, so the next paint does not scan again.
        mask_ = &mask;
        revision_ = mask.Revision();
        width_ = mask.Width(), height_ = mask.Height();
        valid_ = true;
        return false;
    }
    try {
        // One 32-bit pixel per mask pixel; RenderOverlay gets a row stride of width times 4 bytes.
        pixels_.resize(size_t(mask.Width()) * size_t(mask.Height()));
    } catch (const std::bad_alloc&) {
        pixels_.clear();
        return false;
    }
    width_ = mask.Width(), height_ = mask.Height();
    mask.RenderOverlay(width_, height_, reinterpret_cast<uint8_t*>(pixels_.data()), width_ * 4);
    ++renders_;
    mask_ = &mask;
    revision_ = mask.Revision();
    hasSelection_ = true;
    valid_ = true;
    return true;
}
