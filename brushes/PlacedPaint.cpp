#include "brushes/PlacedPaint.h"

#include "brushes/RenderGraphicsToPixels.h"
#include "filters/EffectRegistry.h"
#include "platform/LargePages.h"
#include "platform/PixelsBeingMade.h"
#include "platform/PixelRounding.h"
#include "platform/Raster.h"
#include "platform/WorkParallel.h"
#include "scene/ObjectGeometry.h"
#include "scene/QuadWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

inline uint32_t VisiblePixel(uint32_t p) { return (p >> 24) ? p : 0; }

// The image the canvas draws for the object before its mask and filters, and
// the box it draws it into (canvas units, before the turn).
struct DrawnImage {
    BitmapPtr image;
    double x = 0, y = 0, w = 0, h = 0;
};

DrawnImage ImageAsDrawn(const CanvasObject& o, const BitmapPtr& base) {
    DrawnImage d;
    if (!base) return d;
    d = {base, o.x, o.y, o.width, o.height};
    if (!o.warp.IsIdentity()) {
        float ox = 0, oy = 0;
        BitmapPtr warped = WarpBitmapToQuad(base, o.warp, ox, oy);
        if (!warped) return {};
        // A warped image is drawn a pixel to a canvas unit, from the box's
        // corner moved by the warp's offset.
        d = {warped, double(o.x) + ox, double(o.y) + oy, double(warped->Width()), double(warped->Height())};
    }
    return d;
}

Affine TurnOf(const CanvasObject& o) {
    return Affine::RotationAbout(o.rotation, double(o.x) + double(o.width) / 2, double(o.y) + double(o.height) / 2);
}

}  // namespace

bool DrawObjectAtPlacement(const CanvasObject& o, const BitmapPtr& base, int32_t width, int32_t height,
                           uint8_t* pixels) {
    if (!pixels || width <= 0 || height <= 0) return false;
    const DrawnImage d = ImageAsDrawn(o, base);
    if (!d.image) return false;
    return DrawImageAtPlacement(*d.image, RectF{float(d.x), float(d.y), float(d.w), float(d.h)}, TurnOf(o), width,
                                height, pixels);
}

namespace {

void DrawPlaced(const RasterTarget& target, const Bitmap& source, RectF dest, const Affine& world) {
    ImageDrawOptions options;
    options.interpolation = Interpolation::Bicubic;
    options.compositing = Compositing::SourceOver;
    options.antiAlias = true;
    options.world = &world;
    DrawBitmapRect(target, source, dest, options);
}

}  // namespace

bool DrawImageAtPlacement(const Bitmap& source, RectF dest, const Affine& world, int32_t width, int32_t height,
                          uint8_t* pixels) {
    return RenderGraphicsToPixels(width, height, pixels, width * 4,
                                  [&](const RasterTarget& target) { DrawPlaced(target, source, dest, world); });
}

bool DrawImageAtPlacementOnClear(const Bitmap& source, RectF dest, const Affine& world, int32_t width,
                                 int32_t height, uint8_t* pixels) {
    if (width < 1 || height < 1 || !pixels) return false;
    // As RenderGraphicsToPixels draws onto its cleared canvas.
    DrawPlaced(RasterTarget{pixels, width, height, int64_t(width) * 4, false}, source, dest, world);
    return true;
}

bool PaintKeepsPlacement(const CanvasObject& o) {
    return (o.rotation != 0 || !o.warp.IsIdentity()) && EffectStackHasActiveFilter(o.effects);
}

bool PaintIntoPlacement(CanvasObject& o, const uint8_t* after, int32_t W, int32_t H, PlacedPaint& out,
                        const RectI* within, const uint32_t* drawnWithin, bool pixelsLater) {
    if (!after || W <= 0 || H <= 0) return false;
    const bool masked = !o.maskPixels.empty() || o.maskWidth > 0 || o.maskHeight > 0;
    if (masked && !o.HasUsableMask()) return false;
    const DrawnImage d = ImageAsDrawn(o, o.GetBaseBitmap());
    if (!d.image) return false;
    const int32_t P = d.image->Width(), Q = d.image->Height();
    const double sx = d.w / P, sy = d.h / Q;  // canvas units per image pixel
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) return false;
    const Affine turn = TurnOf(o);
    Affine back;
    if (!turn.Invert(back)) return false;

    // The window of the canvas compared: where anything was painted. The
    // object as drawn is drawn here over the whole canvas, or given for the
    // window by the caller.
    RectI win{0, 0, W, H};
    if (within) {
        win = RectI{std::clamp(within->left, 0, W), std::clamp(within->top, 0, H), std::clamp(within->right, 0, W),
                    std::clamp(within->bottom, 0, H)};
        if (win.IsEmpty()) win = RectI{};
        // What the caller drew is of the window it gave.
        if (!(win == *within)) drawnWithin = nullptr;
    }
    const int32_t ww = win.Width(), wh = win.Height();
    const size_t n = size_t(ww) * size_t(wh);
    std::vector<uint8_t> drawn, changed;
    try {
        if (!drawnWithin && n > 0) drawn.resize(size_t(W) * size_t(H) * 4);
        changed.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!drawnWithin && n > 0 && !DrawObjectAtPlacement(o, o.GetBaseBitmap(), W, H, drawn.data())) return false;
    // The window's first drawn pixel, and the pixels between its rows.
    const uint32_t* before = drawnWithin ? drawnWithin
                                         : reinterpret_cast<const uint32_t*>(drawn.data()) +
                                               (size_t(win.top) * size_t(W) + size_t(win.left));
    const size_t beforeStride = drawnWithin ? size_t(ww) : size_t(W);

    // Which canvas pixels the painting changed, and how far paint reaches past
    // the image along its own axes (in image pixels, centres at k).
    struct Reach {
        double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        bool any = false;
    };
    const Reach reach = ParallelReduce(win.top, win.bottom, Split::Static(), Reach{}, [&](int32_t y, Reach& part) {
        auto& lo = part.lo;
        auto& hi = part.hi;
        bool& any = part.any;
        const uint32_t* a = reinterpret_cast<const uint32_t*>(after) + size_t(y) * size_t(W) + size_t(win.left);
        const uint32_t* b = before + size_t(y - win.top) * beforeStride;
        uint8_t* c = changed.data() + size_t(y - win.top) * size_t(ww);
        for (int32_t i = 0; i < ww; ++i) {
            if (VisiblePixel(a[i]) == VisiblePixel(b[i])) continue;
            c[i] = 1;
            any = true;
            if (!(a[i] >> 24)) continue;
            const double px = win.left + i + 0.5, py = y + 0.5;
            const double u = (back.a * px + back.c * py + back.tx - d.x) / sx - 0.5;
            const double v = (back.b * px + back.d * py + back.ty - d.y) / sy - 0.5;
            lo[0] = std::min(lo[0], u), hi[0] = std::max(hi[0], u);
            lo[1] = std::min(lo[1], v), hi[1] = std::max(hi[1], v);
        }
    }, [](Reach& into, const Reach& part) {
        for (int k = 0; k < 2; ++k)
            into.lo[k] = std::min(into.lo[k], part.lo[k]), into.hi[k] = std::max(into.hi[k], part.hi[k]);
        into.any = into.any || part.any;
    });
    const double* lo = reach.lo;
    const double* hi = reach.hi;
    const bool any = reach.any;
    // Paint past an edge grows the image there by what covers it and the
    // sampling's reach.
    auto grow = [](double past) { return past > 0.5 && std::isfinite(past) ? int64_t(std::ceil(past)) + 1 : 0; };
    const int64_t eL = grow(-lo[0]), eT = grow(-lo[1]);
    const int64_t eR = grow(hi[0] - (P - 1)), eB = grow(hi[1] - (Q - 1));
    const int64_t P2 = P + eL + eR, Q2 = Q + eT + eB;
    if (!BitmapSizeAllowed(P2, Q2)) return false;
    const double boxW = d.w + double(eL + eR) * sx, boxH = d.h + double(eT + eB) * sy;
    // The new box must be drawn from an image of exactly this size.
    if (RoundedPixelSide(float(boxW)) != P2 || RoundedPixelSide(float(boxH)) != Q2) return false;
    BitmapPtr image = Bitmap::Create(int(P2), int(Q2));
    if (!image) return false;
    // The image pixels drawn within reach of the window: its corners,
    // widened by the sampling's reach, taken back into the image.
    int64_t i2lo = 0, i2hi = any ? P2 : 0, j2lo = 0, j2hi = any ? Q2 : 0;
    if (any && (win.left > 0 || win.top > 0 || win.right < W || win.bottom < H)) {
        double ulo = INFINITY, uhi = -INFINITY, vlo = INFINITY, vhi = -INFINITY;
        for (int k = 0; k < 4; ++k) {
            const double px = (k & 1) ? win.right + 3.5 : win.left - 2.5;
            const double py = (k & 2) ? win.bottom + 3.5 : win.top - 2.5;
            const double u = (back.a * px + back.c * py + back.tx - d.x) / sx + double(eL);
            const double v = (back.b * px + back.d * py + back.ty - d.y) / sy + double(eT);
            ulo = std::min(ulo, u), uhi = std::max(uhi, u), vlo = std::min(vlo, v), vhi = std::max(vhi, v);
        }
        i2lo = std::clamp<int64_t>(int64_t(std::floor(ulo)) - 1, 0, P2);
        i2hi = std::clamp<int64_t>(int64_t(std::ceil(uhi)) + 1, i2lo, P2);
        j2lo = std::clamp<int64_t>(int64_t(std::floor(vlo)) - 1, 0, Q2);
        j2hi = std::clamp<int64_t>(int64_t(std::ceil(vhi)) + 1, j2lo, Q2);
    }
    // Whether anything within the drawing's reach around the canvas place
    // (x0, y0) was painted: changed pixels in [x0 - 1, x0 + 2] x [y0 - 1,
    // y0 + 2], kept for the places around the window (two passes of an OR
    // over four, instead of sixteen looks for every image pixel).
    // A window of most of a camera-size canvas (the whole canvas compared)
    // looks the sixteen up instead: the map would take as much again.
    const int32_t nx0 = win.left - 2, ny0 = win.top - 2, nw = ww + 3, nh = wh + 3;
    const bool mapped = int64_t(nw) * nh <= (int64_t(1) << 26);
    std::vector<uint8_t> nearMap;
    if (any && mapped) {
        std::vector<uint8_t> across;
        try {
            across.assign(size_t(nw) * size_t(wh), 0);
            nearMap.assign(size_t(nw) * size_t(nh), 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Passes of a few bytes a pixel: over the cores only for a large window.
        ParallelFor(0, wh, Split::Static(int64_t(nw) * wh >= (int64_t(1) << 22)), [&](int32_t r) {
            const uint8_t* c = changed.data() + size_t(r) * size_t(ww);
            uint8_t* a = across.data() + size_t(r) * size_t(nw);
            for (int32_t i = 0; i < ww; ++i)
                if (c[i]) std::fill_n(a + i, 4, uint8_t(1));  // the places x0 = x - 2 .. x + 1
        });
        ParallelFor(0, nh, Split::Static(int64_t(nw) * nh >= (int64_t(1) << 22)), [&](int32_t q) {
            uint8_t* out = nearMap.data() + size_t(q) * size_t(nw);
            // Place row y0 = ny0 + q looks at window rows y0 - 1 .. y0 + 2.
            for (int32_t y = std::max(0, q - 1 + ny0 - win.top); y <= std::min(wh - 1, q + 2 + ny0 - win.top); ++y) {
                const uint8_t* a = across.data() + size_t(y) * size_t(nw);
                for (int32_t i = 0; i < nw; ++i) out[i] |= a[i];
            }
        });
    }
    const auto nearAt = [&](int32_t x0, int32_t y0) {
        if (!mapped) {
            for (int32_t y = std::max(win.top, y0 - 1); y <= std::min(win.bottom - 1, y0 + 2); ++y)
                for (int32_t x = std::max(win.left, x0 - 1); x <= std::min(win.right - 1, x0 + 2); ++x)
                    if (changed[size_t(y - win.top) * size_t(ww) + size_t(x - win.left)]) return true;
            return false;
        }
        const int32_t i = x0 - nx0, q = y0 - ny0;
        return i >= 0 && q >= 0 && i < nw && q < nh && nearMap[size_t(q) * size_t(nw) + size_t(i)] != 0;
    };
    // Where the new image's pixel (i2, j2) centre is drawn, as a sampling
    // position with canvas pixel k's centre at k; false when it lies too
    // far off the canvas for any canvas pixel to reach it, or when nothing
    // within the drawing's reach around that place was painted.
    const auto drawnNearPainting = [&](int64_t i2, int64_t j2, double& cx, double& cy) {
        const double lx = d.x + (double(i2 - eL) + 0.5) * sx, ly = d.y + (double(j2 - eT) + 0.5) * sy;
        cx = turn.a * lx + turn.c * ly + turn.tx - 0.5;
        cy = turn.b * lx + turn.d * ly + turn.ty - 0.5;
        return cx > -3 && cy > -3 && cx < W + 2 && cy < H + 2 &&
               nearAt(int32_t(std::floor(cx)), int32_t(std::floor(cy)));
    };
    // The pixels of image row j2 in [from, to) drawn near what was painted,
    // taken from the painting into out (out[0] is pixel `from`); the others
    // are left as they are.
    const uint32_t* src = reinterpret_cast<const uint32_t*>(after);
    const auto paintRow = [&](int64_t j2, int64_t from, int64_t to, uint32_t* out) {
        for (int64_t i2 = from; i2 < to; ++i2) {
            double cx, cy;
            if (!drawnNearPainting(i2, j2, cx, cy)) continue;
            const int32_t x0 = int32_t(std::floor(cx)), y0 = int32_t(std::floor(cy));
            // Bilinear over the canvas pixels there, colours weighted by
            // their alpha; pixels off the canvas take no part.
            const double fx = cx - x0, fy = cy - y0;
            double weight = 0, alpha = 0, colour[3] = {0, 0, 0};
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t x = x0 + (k & 1), y = y0 + (k >> 1);
                if (x < 0 || y < 0 || x >= W || y >= H) continue;
                const double wk = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                const uint32_t p = src[size_t(y) * size_t(W) + size_t(x)];
                const double a = double(p >> 24) * wk;
                weight += wk;
                alpha += a;
                for (int c = 0; c < 3; ++c) colour[c] += a * double((p >> (8 * c)) & 0xFF);
            }
            if (!(weight > 0)) continue;
            const double A = alpha / weight;
            uint32_t q = uint32_t(RoundHalfAwayToByte(A)) << 24;
            if (q)
                for (int c = 0; c < 3; ++c)
                    q |= uint32_t(RoundHalfAwayToByte(colour[c] / alpha)) << (8 * c);
            out[i2 - from] = q;
        }
    };
    // The object's own image, its pixel (i, j) at (i + eL, j + eT) of the
    // new one; the grown margin is clear.
    const BitmapPtr base = d.image;
    const auto baseRow = [base, P, Q, eL, eT](int64_t j2, int64_t from, int64_t to, uint32_t* out) {
        std::fill(out, out + (to - from), 0u);
        const int64_t j = j2 - eT, i0 = std::max(from, eL), i1 = std::min(to, eL + P);
        if (j >= 0 && j < Q && i0 < i1) std::memcpy(out + (i0 - from), base->Row32(int(j)) + (i0 - eL), size_t(i1 - i0) * 4);
    };
    if (pixelsLater) {
        // Only the painted window is worked out here; the image is filled on
        // a worker (or by whoever reads it first): a camera's picture copied
        // into fresh memory costs the interface hundreds of milliseconds on a
        // busy machine.
        // Each row's run of pixels drawn near the painting: a stroke's
        // patch is the stroke's size, not its bounding box's.
        const int64_t ph = j2hi - j2lo;
        std::vector<int64_t> from, to, at;
        try {
            from.assign(size_t(ph), 0), to.assign(size_t(ph), 0), at.assign(size_t(ph) + 1, 0);
            out.pixels = std::make_shared<PixelsBeingMade>();
        } catch (const std::bad_alloc&) {
            return false;
        }
        ParallelFor<int64_t>(j2lo, j2hi, Split::Static((i2hi - i2lo) * ph >= (int64_t(1) << 16)), [&](int64_t j2) {
            int64_t lo = i2hi, hi = i2lo;
            double cx, cy;
            for (int64_t i2 = i2lo; i2 < i2hi; ++i2)
                if (drawnNearPainting(i2, j2, cx, cy)) lo = std::min(lo, i2), hi = i2 + 1;
            from[size_t(j2 - j2lo)] = lo, to[size_t(j2 - j2lo)] = std::max(lo, hi);
        });
        for (int64_t r = 0; r < ph; ++r) at[size_t(r) + 1] = at[size_t(r)] + (to[size_t(r)] - from[size_t(r)]);
        std::vector<uint32_t> patch;
        try {
            patch.resize(size_t(at.back()));
        } catch (const std::bad_alloc&) {
            return false;
        }
        ParallelFor<int64_t>(j2lo, j2hi, Split::Static(at.back() >= (int64_t(1) << 16)), [&](int64_t j2) {
            const size_t r = size_t(j2 - j2lo);
            uint32_t* run = patch.data() + at[r];
            baseRow(j2, from[r], to[r], run);
            paintRow(j2, from[r], to[r], run);
        });
        out.pixels->SetWork([picture = std::weak_ptr<Bitmap>(image), baseRow, patch = std::move(patch),
                             from = std::move(from), to = std::move(to), at = std::move(at), P2, Q2, j2lo, ph] {
            const BitmapPtr image = picture.lock();
            if (!image) return;
            ParallelFor<int64_t>(0, Q2, Split::Static(P2 * Q2 >= (int64_t(1) << 20)), [&](int64_t j2) {
                uint32_t* row = image->Row32(int(j2));
                baseRow(j2, 0, P2, row);
                const int64_t r = j2 - j2lo;
                if (r >= 0 && r < ph && to[size_t(r)] > from[size_t(r)])
                    std::memcpy(row + from[size_t(r)], patch.data() + at[size_t(r)],
                                size_t(to[size_t(r)] - from[size_t(r)]) * 4);
            });
        });
    } else {
        // A camera's picture is copied over the cores: fresh memory, a page
        // fault per 4 KiB.
        ParallelFor<int64_t>(0, Q2, Split::Static(P2 * Q2 >= (int64_t(1) << 20)),
                             [&](int64_t j2) { baseRow(j2, 0, P2, image->Row32(int(j2))); });
        ParallelFor<int64_t>(j2lo, j2hi, Split::Static(),
                             [&](int64_t j2) { paintRow(j2, i2lo, i2hi, image->Row32(int(j2)) + i2lo); });
    }

    std::vector<uint8_t> mask;
    if (masked) {
        // The plane is stretched over the drawn image; the grown margin shows.
        try {
            mask = FreshBytes(size_t(P2) * size_t(Q2), 255);
        } catch (const std::bad_alloc&) {
            return false;
        }
        const int32_t mw = o.maskWidth, mh = o.maskHeight;
        const uint8_t* plane = o.maskPixels.data();
        ParallelFor(0, Q, Split::Static(int64_t(P) * Q >= (int64_t(1) << 20)), [&](int32_t j) {
            const int32_t my = std::clamp(int32_t((j + 0.5) * double(mh) / Q), 0, mh - 1);
            uint8_t* m = mask.data() + size_t(j + eT) * size_t(P2) + size_t(eL);
            for (int32_t i = 0; i < P; ++i)
                m[i] = plane[size_t(my) * size_t(mw) + size_t(std::clamp(int32_t((i + 0.5) * double(mw) / P), 0, mw - 1))];
        });
    }

    // The turn stays about the old centre: the new box is moved by what
    // turning about its own centre would shift.
    const double left = d.x - double(eL) * sx, top = d.y - double(eT) * sy;
    const double oldCx = double(o.x) + double(o.width) / 2, oldCy = double(o.y) + double(o.height) / 2;
    const double dx = oldCx - (left + boxW / 2), dy = oldCy - (top + boxH / 2);
    const double shiftX = dx - (turn.a * dx + turn.c * dy), shiftY = dy - (turn.b * dx + turn.d * dy);
    out.image = std::move(image);
    // Without a warp or growth the box is the object's own, to the bit.
    const bool sameBox = o.warp.IsIdentity() && !(eL || eT || eR || eB);
    out.placement.x = sameBox ? o.x : float(left + shiftX);
    out.placement.y = sameBox ? o.y : float(top + shiftY);
    out.placement.width = sameBox ? o.width : float(boxW);
    out.placement.height = sameBox ? o.height : float(boxH);
    out.placement.rotation = o.rotation;
    out.placement.opacity = o.opacity;
    out.mask = std::move(mask);
    return true;
}
