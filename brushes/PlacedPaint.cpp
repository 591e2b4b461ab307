#include "brushes/PlacedPaint.h"

#include "brushes/RenderGraphicsToPixels.h"
#include "filters/EffectRegistry.h"
#include "platform/LargePages.h"
#include "platform/PixelsBeingMade.h"
#include "platform/PixelRounding.h"
#include "platform/Raster.h"
#include "platform/WorkParallel.h"
#include "scene/ObjectGeometry.h"
#include "scene/ObjectRender.h"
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
                        const std::vector<DrawnPart>* parts, bool pixelsLater) {
    PaintedCanvas whole;
    whole.whole = reinterpret_cast<const uint32_t*>(after);
    return PaintIntoPlacement(o, whole, W, H, out, parts, pixelsLater);
}

namespace {

// The painting put back into the object's image once the pixels it changed
// are known, kept together so that the image's pixels can be made on a
// worker after the commit returns, where the painting is held for it.
struct PutBack {
    static constexpr int32_t C = kPlacedCell;
    static constexpr size_t CC = size_t(C) * size_t(C);
    int32_t W = 0, H = 0, cols = 0, rows = 0;
    PaintedCanvas after;
    std::unique_ptr<uint8_t[]> changed;  // a cell's square per part
    std::vector<int32_t> partAt;         // each cell's part, or -1
    std::vector<uint8_t> nearCell;       // each cell: next to a change
    BitmapPtr base;                      // the image as drawn
    int32_t P = 0, Q = 0;
    int64_t eL = 0, eT = 0, P2 = 0, Q2 = 0;
    double x = 0, y = 0, sx = 1, sy = 1;  // its box's corner, units a pixel
    Affine turn;
    // Each image row's run that may be drawn in a cell next to a change;
    // rows [j2lo, j2hi) have one.
    std::vector<int64_t> spanFrom, spanTo;
    int64_t j2lo = 0, j2hi = 0;

    // The painting at (px, py), good to the right edge of its cell; null
    // where it is not held.
    const uint32_t* Painted(int32_t px, int32_t py) const {
        if (after.whole) return after.whole + size_t(py) * size_t(W) + size_t(px);
        const uint32_t* cell = after.cells[size_t(py / C) * size_t(cols) + size_t(px / C)];
        return cell ? cell + size_t(py % C) * C + size_t(px % C) : nullptr;
    }
    bool ChangedAt(int32_t px, int32_t py) const {
        if (px < 0 || py < 0 || px >= W || py >= H) return false;
        const int32_t p = partAt[size_t(py / C) * size_t(cols) + size_t(px / C)];
        return p >= 0 && changed[size_t(p) * CC + size_t(py % C) * C + size_t(px % C)] != 0;
    }
    // Whether anything within the drawing's reach around the canvas place
    // (x0, y0) was painted: changed pixels in [x0 - 1, x0 + 2] x [y0 - 1,
    // y0 + 2], which lie in the place's cell or those next to it (places
    // off the canvas count as their nearest cell's). Within one cell, four
    // rows of four bytes of its part.
    bool NearAt(int32_t x0, int32_t y0) const {
        if (!nearCell[size_t(std::clamp(y0, 0, H - 1) / C) * size_t(cols) + size_t(std::clamp(x0, 0, W - 1) / C)])
            return false;
        const int32_t xa = x0 - 1, ya = y0 - 1;
        if (xa >= 0 && ya >= 0 && xa + 3 < W && ya + 3 < H && xa / C == (xa + 3) / C && ya / C == (ya + 3) / C) {
            const int32_t p = partAt[size_t(ya / C) * size_t(cols) + size_t(xa / C)];
            if (p < 0) return false;
            const uint8_t* c = changed.get() + size_t(p) * CC + size_t(ya % C) * C + size_t(xa % C);
            uint32_t rowsOr = 0;
            for (int k = 0; k < 4; ++k) {
                uint32_t four;
                std::memcpy(&four, c + size_t(k) * C, 4);
                rowsOr |= four;
            }
            return rowsOr != 0;
        }
        for (int32_t py = ya; py <= ya + 3; ++py)
            for (int32_t px = xa; px <= xa + 3; ++px)
                if (ChangedAt(px, py)) return true;
        return false;
    }
    // Where the new image's pixel (i2, j2) centre is drawn, as a sampling
    // position with canvas pixel k's centre at k; false when it lies too
    // far off the canvas for any canvas pixel to reach it, or when nothing
    // within the drawing's reach around that place was painted.
    bool DrawnNearPainting(int64_t i2, int64_t j2, double& cx, double& cy) const {
        const double lx = x + (double(i2 - eL) + 0.5) * sx, ly = y + (double(j2 - eT) + 0.5) * sy;
        cx = turn.a * lx + turn.c * ly + turn.tx - 0.5;
        cy = turn.b * lx + turn.d * ly + turn.ty - 0.5;
        return cx > -3 && cy > -3 && cx < W + 2 && cy < H + 2 && NearAt(int32_t(std::floor(cx)), int32_t(std::floor(cy)));
    }
    // The pixels of image row j2 in [from, to) drawn near what was painted,
    // taken from the painting into out (out[0] is pixel `from`); the others
    // are left as they are.
    void PaintRow(int64_t j2, int64_t from, int64_t to, uint32_t* out) const {
        for (int64_t i2 = from; i2 < to; ++i2) {
            double cx, cy;
            if (!DrawnNearPainting(i2, j2, cx, cy)) continue;
            const int32_t x0 = int32_t(std::floor(cx)), y0 = int32_t(std::floor(cy));
            // Bilinear over the canvas pixels there, colours weighted by
            // their alpha; pixels off the canvas take no part.
            const double fx = cx - x0, fy = cy - y0;
            double weight = 0, alpha = 0, colour[3] = {0, 0, 0};
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t px = x0 + (k & 1), py = y0 + (k >> 1);
                if (px < 0 || py < 0 || px >= W || py >= H) continue;
                // Held: a pixel this near a change lies in a cell next to
                // a changed part's (checked before).
                const uint32_t* at = Painted(px, py);
                if (!at) continue;
                const double wk = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                const uint32_t p = *at;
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
    }
    // The object's own image, its pixel (i, j) at (i + eL, j + eT) of the
    // new one; the grown margin is clear.
    void BaseRow(int64_t j2, int64_t from, int64_t to, uint32_t* out) const {
        std::fill(out, out + (to - from), 0u);
        const int64_t j = j2 - eT, i0 = std::max(from, eL), i1 = std::min(to, eL + P);
        if (j >= 0 && j < Q && i0 < i1) std::memcpy(out + (i0 - from), base->Row32(int(j)) + (i0 - eL), size_t(i1 - i0) * 4);
    }
    // The whole new image: the object's pixels with the painting put in.
    // A camera's picture is copied over the cores: fresh memory, a page
    // fault per 4 KiB.
    // The painted rows, fewer and of unequal work, are handed out a few at
    // a time.
    void Fill(Bitmap& image) const {
        ParallelFor<int64_t>(0, Q2, Split::Static(P2 * Q2 >= (int64_t(1) << 20)),
                             [&](int64_t j2) { BaseRow(j2, 0, P2, image.Row32(int(j2))); });
        ParallelFor<int64_t>(j2lo, j2hi, Split::Dynamic(8), [&](int64_t j2) {
            const int64_t first = spanFrom[size_t(j2)], end = spanTo[size_t(j2)];
            if (first < end) PaintRow(j2, first, end, image.Row32(int(j2)) + first);
        });
    }
};

}  // namespace

bool PaintIntoPlacement(CanvasObject& o, const PaintedCanvas& after, int32_t W, int32_t H, PlacedPaint& out,
                        const std::vector<DrawnPart>* parts, bool pixelsLater) {
    if (W <= 0 || H <= 0) return false;
    const bool masked = !o.maskPixels.empty() || o.maskWidth > 0 || o.maskHeight > 0;
    if (masked && !o.HasUsableMask()) return false;
    // Work that makes the image from the painting held reads the object's
    // pixels only there: an image still being made (the step before this
    // one, as a redo step after the commit finds it) is waited for by the
    // work, not here. A warp is baked from the pixels here.
    std::shared_ptr<PixelsBeingMade> basePending;
    const bool allLater = pixelsLater && after.keep;
    const DrawnImage d =
        ImageAsDrawn(o, allLater && o.warp.IsIdentity() ? o.BaseBitmapBeingMade(basePending) : o.GetBaseBitmap());
    if (!d.image) return false;
    const int32_t P = d.image->Width(), Q = d.image->Height();
    const double sx = d.w / P, sy = d.h / Q;  // canvas units per image pixel
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) return false;
    const Affine turn = TurnOf(o);
    Affine back;
    if (!turn.Invert(back)) return false;

    std::shared_ptr<PutBack> put;
    try {
        put = std::make_shared<PutBack>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    PutBack& pb = *put;
    constexpr int32_t C = PutBack::C;
    constexpr size_t CC = PutBack::CC;
    const int32_t cols = (W + C - 1) / C, rows = (H + C - 1) / C;
    pb.W = W, pb.H = H, pb.cols = cols, pb.rows = rows;
    pb.base = d.image, pb.P = P, pb.Q = Q;
    pb.x = d.x, pb.y = d.y, pb.sx = sx, pb.sy = sy, pb.turn = turn;
    // The cells of the canvas compared: where anything was painted. Without
    // parts, the object is drawn here over the whole canvas and every cell
    // is compared.
    std::vector<uint8_t> drawnWhole;
    std::vector<DrawnPart> wholeParts;
    try {
        pb.after = after;
        if (!parts) {
            drawnWhole.resize(size_t(W) * size_t(H) * 4);
            if (!DrawObjectAtPlacement(o, o.GetBaseBitmap(), W, H, drawnWhole.data())) return false;
            const uint32_t* whole = reinterpret_cast<const uint32_t*>(drawnWhole.data());
            wholeParts.reserve(size_t(cols) * size_t(rows));
            for (int32_t cy = 0; cy < rows; ++cy)
                for (int32_t cx = 0; cx < cols; ++cx)
                    wholeParts.push_back({RectI{cx * C, cy * C, std::min(W, cx * C + C), std::min(H, cy * C + C)},
                                          whole + size_t(cy) * C * size_t(W) + size_t(cx) * C, size_t(W)});
            parts = &wholeParts;
        }
        pb.partAt.assign(size_t(cols) * size_t(rows), -1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!after.whole && after.cells.size() != size_t(cols) * size_t(rows)) return false;
    const size_t n = parts->size();
    for (size_t p = 0; p < n; ++p) {
        const RectI& r = (*parts)[p].rect;
        if (r.IsEmpty() || r.left < 0 || r.top < 0 || r.right > W || r.bottom > H || r.left / C != (r.right - 1) / C ||
            r.top / C != (r.bottom - 1) / C || !(*parts)[p].drawn || (*parts)[p].stride < size_t(r.Width()))
            return false;
        int32_t& at = pb.partAt[size_t(r.top / C) * size_t(cols) + size_t(r.left / C)];
        if (at >= 0 || !pb.Painted(r.left, r.top)) return false;
        at = int32_t(p);
    }
    // Which canvas pixels the painting changed, a cell's square per part
    // (fresh memory, each part's first written by the thread comparing it),
    // and how far paint reaches past the image along its own axes (in image
    // pixels, centres at k).
    pb.changed.reset(new (std::nothrow) uint8_t[std::max<size_t>(n, 1) * CC]);
    std::vector<uint8_t> partChanged;
    try {
        partChanged.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!pb.changed) return false;
    struct Reach {
        double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        bool any = false;
    };
    int64_t area = 0;
    for (const DrawnPart& part : *parts) area += int64_t(part.rect.Width()) * part.rect.Height();
    const Reach reach = ParallelReduce(size_t(0), n, Split::Static(area >= (int64_t(1) << 16)), Reach{},
                                       [&](size_t p, Reach& part) {
        auto& lo = part.lo;
        auto& hi = part.hi;
        const DrawnPart& drawn = (*parts)[p];
        const RectI& r = drawn.rect;
        const int32_t cellLeft = r.left / C * C, cellTop = r.top / C * C;
        uint8_t* cell = pb.changed.get() + p * CC;
        std::memset(cell, 0, CC);
        bool any = false;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            const uint32_t* a = pb.Painted(r.left, y);
            const uint32_t* b = drawn.drawn + size_t(y - r.top) * drawn.stride;
            uint8_t* c = cell + size_t(y - cellTop) * C + size_t(r.left - cellLeft);
            for (int32_t i = 0, w = r.Width(); i < w; ++i) {
                if (VisiblePixel(a[i]) == VisiblePixel(b[i])) continue;
                c[i] = 1;
                any = true;
                if (!(a[i] >> 24)) continue;
                const double px = r.left + i + 0.5, py = y + 0.5;
                const double u = (back.a * px + back.c * py + back.tx - d.x) / sx - 0.5;
                const double v = (back.b * px + back.d * py + back.ty - d.y) / sy - 0.5;
                lo[0] = std::min(lo[0], u), hi[0] = std::max(hi[0], u);
                lo[1] = std::min(lo[1], v), hi[1] = std::max(hi[1], v);
            }
        }
        partChanged[p] = any;
        part.any = part.any || any;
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
    pb.eL = eL, pb.eT = eT, pb.P2 = P2, pb.Q2 = Q2;
    BitmapPtr image = Bitmap::Create(int(P2), int(Q2));
    if (!image) return false;
    // The cells next to a cell that changed; each must be held, as the
    // pixels read near a change lie there.
    try {
        pb.nearCell.assign(size_t(cols) * size_t(rows), 0);
        pb.spanFrom.assign(size_t(Q2), P2), pb.spanTo.assign(size_t(Q2), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t p = 0; p < n; ++p) {
        if (!partChanged[p]) continue;
        const int32_t cx = (*parts)[p].rect.left / C, cy = (*parts)[p].rect.top / C;
        for (int32_t y = std::max(0, cy - 1); y <= std::min(rows - 1, cy + 1); ++y)
            for (int32_t x = std::max(0, cx - 1); x <= std::min(cols - 1, cx + 1); ++x) {
                if (!after.whole && !after.cells[size_t(y) * size_t(cols) + size_t(x)]) return false;
                pb.nearCell[size_t(y) * size_t(cols) + size_t(x)] = 1;
            }
    }
    // For each image row, the run of pixels that may be drawn in a cell
    // next to a change: the cell's corners, widened by the sampling's
    // reach, taken back into the image.
    int64_t j2lo = Q2, j2hi = 0;
    if (any)
        for (int32_t cy = 0; cy < rows; ++cy)
            for (int32_t cx = 0; cx < cols; ++cx) {
                if (!pb.nearCell[size_t(cy) * size_t(cols) + size_t(cx)]) continue;
                double ulo = INFINITY, uhi = -INFINITY, vlo = INFINITY, vhi = -INFINITY;
                for (int k = 0; k < 4; ++k) {
                    // Places of the edge cells reach three pixels past the
                    // canvas.
                    const double px = (k & 1) ? (cx == cols - 1 ? W + 3.5 : std::min(W, cx * C + C) + 0.5)
                                              : (cx == 0 ? -3.5 : cx * C - 0.5);
                    const double py = (k & 2) ? (cy == rows - 1 ? H + 3.5 : std::min(H, cy * C + C) + 0.5)
                                              : (cy == 0 ? -3.5 : cy * C - 0.5);
                    const double u = (back.a * px + back.c * py + back.tx - d.x) / sx + double(eL);
                    const double v = (back.b * px + back.d * py + back.ty - d.y) / sy + double(eT);
                    ulo = std::min(ulo, u), uhi = std::max(uhi, u), vlo = std::min(vlo, v), vhi = std::max(vhi, v);
                }
                const int64_t i0 = std::clamp<int64_t>(int64_t(std::floor(ulo)) - 1, 0, P2);
                const int64_t i1 = std::clamp<int64_t>(int64_t(std::ceil(uhi)) + 1, i0, P2);
                const int64_t r0 = std::clamp<int64_t>(int64_t(std::floor(vlo)) - 1, 0, Q2);
                const int64_t r1 = std::clamp<int64_t>(int64_t(std::ceil(vhi)) + 1, r0, Q2);
                if (i0 >= i1) continue;
                for (int64_t j = r0; j < r1; ++j)
                    pb.spanFrom[size_t(j)] = std::min(pb.spanFrom[size_t(j)], i0),
                    pb.spanTo[size_t(j)] = std::max(pb.spanTo[size_t(j)], i1);
                if (r0 < r1) j2lo = std::min(j2lo, r0), j2hi = std::max(j2hi, r1);
            }
    if (j2lo >= j2hi) j2lo = j2hi = 0;
    pb.j2lo = j2lo, pb.j2hi = j2hi;
    std::vector<DrawnPart>().swap(wholeParts);
    if (pixelsLater) {
        try {
            out.pixels = std::make_shared<PixelsBeingMade>();
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    if (allLater) {
        // The painting is held for as long as the work: all of it is done
        // there, on a worker (or by whoever reads the image first).
        out.pixels->SetWork([picture = std::weak_ptr<Bitmap>(image), put, basePending] {
            const BitmapPtr image = picture.lock();
            if (!image) return;
            if (basePending) {
                basePending->Complete();
                put->base = WholePartBase(put->base);
                if (!put->base || put->base->Width() != put->P || put->base->Height() != put->Q) return;
            }
            put->Fill(*image);
        });
    } else if (pixelsLater) {
        // Only what was painted is worked out here; the image is filled on
        // a worker (or by whoever reads it first): a camera's picture copied
        // into fresh memory costs the interface hundreds of milliseconds on a
        // busy machine.
        // Each row's run of pixels drawn near the painting: a stroke's
        // patch is the stroke's size, not its bounding box's.
        const int64_t ph = j2hi - j2lo;
        std::vector<int64_t> from, to, at;
        try {
            from.assign(size_t(ph), 0), to.assign(size_t(ph), 0), at.assign(size_t(ph) + 1, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        int64_t spans = 0;
        for (int64_t j2 = j2lo; j2 < j2hi; ++j2)
            spans += std::max<int64_t>(0, pb.spanTo[size_t(j2)] - pb.spanFrom[size_t(j2)]);
        ParallelFor<int64_t>(j2lo, j2hi, Split::Dynamic(8, spans >= (int64_t(1) << 16)), [&](int64_t j2) {
            const int64_t first = pb.spanFrom[size_t(j2)], end = std::max(first, pb.spanTo[size_t(j2)]);
            int64_t lo = end, hi = first;
            double cx, cy;
            for (int64_t i2 = first; i2 < end; ++i2)
                if (pb.DrawnNearPainting(i2, j2, cx, cy)) lo = std::min(lo, i2), hi = i2 + 1;
            from[size_t(j2 - j2lo)] = lo, to[size_t(j2 - j2lo)] = std::max(lo, hi);
        });
        for (int64_t r = 0; r < ph; ++r) at[size_t(r) + 1] = at[size_t(r)] + (to[size_t(r)] - from[size_t(r)]);
        // Not cleared first: every pixel of it is written below, its pages
        // faulted in over the cores.
        std::shared_ptr<uint32_t[]> patch(new (std::nothrow) uint32_t[std::max<size_t>(size_t(at.back()), 1)]);
        if (!patch) return false;
        ParallelFor<int64_t>(j2lo, j2hi, Split::Static(at.back() >= (int64_t(1) << 16)), [&](int64_t j2) {
            const size_t r = size_t(j2 - j2lo);
            uint32_t* run = patch.get() + at[r];
            pb.BaseRow(j2, from[r], to[r], run);
            pb.PaintRow(j2, from[r], to[r], run);
        });
        // The painting is not read after this returns.
        pb.after = PaintedCanvas{};
        out.pixels->SetWork([picture = std::weak_ptr<Bitmap>(image), put, patch = std::move(patch),
                             from = std::move(from), to = std::move(to), at = std::move(at), j2lo, ph] {
            const BitmapPtr image = picture.lock();
            if (!image) return;
            const int64_t P2 = put->P2, Q2 = put->Q2;
            ParallelFor<int64_t>(0, Q2, Split::Static(P2 * Q2 >= (int64_t(1) << 20)), [&](int64_t j2) {
                uint32_t* row = image->Row32(int(j2));
                put->BaseRow(j2, 0, P2, row);
                const int64_t r = j2 - j2lo;
                if (r >= 0 && r < ph && to[size_t(r)] > from[size_t(r)])
                    std::memcpy(row + from[size_t(r)], patch.get() + at[size_t(r)],
                                size_t(to[size_t(r)] - from[size_t(r)]) * 4);
            });
        });
    } else {
        pb.Fill(*image);
    }

    std::vector<uint8_t> mask;
    // A plane at the image's own size over an image that did not grow is
    // what the copy below would give, byte for byte.
    out.keepsMask = masked && P2 == P && Q2 == Q && o.maskWidth == P && o.maskHeight == Q;
    if (masked && !out.keepsMask) {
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
