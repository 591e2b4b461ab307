#include "brushes/PlacedPaint.h"

#include "brushes/RenderGraphicsToPixels.h"
#include "filters/EffectRegistry.h"
#include "platform/LargePages.h"
#include "platform/Log.h"
#include "platform/PixelsBeingMade.h"
#include "platform/PixelRounding.h"
#include "platform/Raster.h"
#include "platform/WorkParallel.h"
#include "platform/WorkThreads.h"
#include "scene/ObjectGeometry.h"
#include "scene/ObjectRender.h"
#include "scene/QuadWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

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

ImageDrawOptions PlacedOptions(const Affine& world) {
    ImageDrawOptions options;
    options.interpolation = Interpolation::Bicubic;
    options.compositing = Compositing::SourceOver;
    options.antiAlias = true;
    options.world = &world;
    return options;
}

void DrawPlaced(const RasterTarget& target, const Bitmap& source, RectF dest, const Affine& world) {
    DrawBitmapRect(target, source, dest, PlacedOptions(world));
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

bool DrawImageAtPlacementPart(const Bitmap& source, RectF dest, const Affine& world, int32_t width,
                              int32_t height, const RectI& part, uint8_t* pixels, int64_t stride) {
    if (width < 1 || height < 1 || !pixels || part.IsEmpty() || part.left < 0 || part.top < 0 ||
        part.right > width || part.bottom > height || stride < int64_t(part.Width()) * 4)
        return false;
    // Each pixel of the draw is made on its own (the rows a batch queues,
    // limited to the part's columns), so the part's pixels are those the
    // whole canvas gets.
    RasterBatch batch;
    batch.Begin(RasterTarget{pixels, width, height, stride, false, part.top, part.left});
    if (!batch.AddBitmapRect(source, dest, PlacedOptions(world))) return false;
    batch.RunRows(part.top, part.bottom, part.left, part.right);
    return true;
}

CellWindow CellsAround(const std::vector<DrawnPart>& parts, int32_t W, int32_t H) {
    constexpr int32_t C = kPlacedCell;
    const int32_t cols = (W + C - 1) / C, rows = (H + C - 1) / C;
    if (parts.empty() || cols < 1 || rows < 1) return {};
    int32_t x0 = cols, y0 = rows, x1 = -1, y1 = -1;
    for (const DrawnPart& part : parts) {
        const int32_t cx = std::clamp(part.rect.left / C, 0, cols - 1), cy = std::clamp(part.rect.top / C, 0, rows - 1);
        x0 = std::min(x0, cx), y0 = std::min(y0, cy), x1 = std::max(x1, cx), y1 = std::max(y1, cy);
    }
    x0 = std::max(0, x0 - 1), y0 = std::max(0, y0 - 1);
    x1 = std::min(cols - 1, x1 + 1), y1 = std::min(rows - 1, y1 + 1);
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

bool PaintKeepsPlacement(const CanvasObject& o) { return o.kind == kObjectBitmap && !o.parts.empty(); }

const ImagePart* OwnPicturePart(const CanvasObject& o) {
    if (o.parts.size() != 1) return nullptr;
    const ImagePart& p = o.parts.front();
    const float dw = p.displayWidth > 0 ? p.displayWidth : p.pixelWidth;
    const float dh = p.displayHeight > 0 ? p.displayHeight : p.pixelHeight;
    const bool opaque = std::isnan(p.opacity) || p.opacity >= 1.0f;
    if (!p.visible || !opaque || p.offsetX != 0 || p.offsetY != 0 || !(p.pixelWidth > 0) || !(p.pixelHeight > 0) ||
        dw != p.pixelWidth || dh != p.pixelHeight)
        return nullptr;
    return &p;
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
    // The window of cells partAt and nearCell keep, and the painting's.
    CellWindow grid, painted;
    PaintedCanvas after;
    std::unique_ptr<uint8_t[]> changed;  // a cell's square per part
    // Parts compared by the work, with their index (they lie well inside
    // the picture, so they cannot grow it).
    std::vector<DrawnPart> laterParts;
    std::vector<size_t> laterIndex;
    std::vector<int32_t> partAt;         // each cell's part, or -1
    std::vector<uint8_t> nearCell;       // each cell: next to a change
    BitmapPtr base;                      // the object's own image
    int32_t P = 0, Q = 0;
    // Where the image is not at hand when the painting is put back: a job
    // still making it (the commit's own picture, as a redo step finds it),
    // or its part to decode. Either is done by the work that makes the new
    // image, not on the interface thread (a camera's photo drawn small is
    // not held decoded). wholeBase: the picture made is the object's base.
    std::shared_ptr<PixelsBeingMade> basePending;
    bool wholeBase = false;
    std::optional<ImagePart> toDecode;
    // What the object drew from (its picture at its box's size), should the
    // decode fail after all: the new image is then made from it, enlarged,
    // rather than left clear where nothing was painted.
    BitmapPtr drawnBase;

    // The object's image, made or decoded here where it was not at hand.
    // False (said in the log) when it cannot be had at its size: the new
    // image then holds the painting alone.
    bool TakeBase() {
        if (basePending) {
            basePending->Complete();
            if (wholeBase) base = WholePartBase(base);
        } else if (toDecode) {
            try {
                base = toDecode->GetBitmapSized();
            } catch (const std::bad_alloc&) {
                base.reset();
            }
            toDecode.reset();
        }
        if (base && base->Width() == P && base->Height() == Q) return true;
        base.reset();
        if (drawnBase) {
            BitmapPtr enlarged = Bitmap::Create(P, Q);
            if (enlarged && DrawImageAtPlacement(*drawnBase, RectF{0, 0, float(P), float(Q)}, Affine{}, P, Q,
                                                 enlarged->Data())) {
                base = std::move(enlarged);
                LogError("The painted object's picture could not be read again: it was made again from the "
                         "picture as drawn, at its size.");
                return false;
            }
        }
        LogError("The painted object's picture could not be read again: only the painting was stored in it.");
        return false;
    }
    int64_t eL = 0, eT = 0, P2 = 0, Q2 = 0;
    double x = 0, y = 0, sx = 1, sy = 1;  // its box's corner, units a pixel
    Affine turn;
    // A warped object's image is bent into the quad over its box (corners
    // in canvas units from the box's corner); it never grows.
    bool warped = false;
    double q[4][2] = {};

    // Where the image point (u, v) (pixel k's centre at k + 0.5) is drawn,
    // before the turn.
    void Local(double u, double v, double& lx, double& ly) const {
        if (!warped) {
            lx = x + u * sx, ly = y + v * sy;
            return;
        }
        const double a = u / P, b = v / Q;
        const double ex = q[1][0] - q[0][0], ey = q[1][1] - q[0][1];
        const double fx = q[3][0] - q[0][0], fy = q[3][1] - q[0][1];
        const double gx = q[0][0] - q[1][0] + q[2][0] - q[3][0], gy = q[0][1] - q[1][1] + q[2][1] - q[3][1];
        lx = x + q[0][0] + a * ex + b * fx + a * b * gx;
        ly = y + q[0][1] + a * ey + b * fy + a * b * gy;
    }
    // The image point drawn at the local point; false where a warped
    // image draws nothing there.
    bool Unwarp(double lx, double ly, double& u, double& v) const {
        if (!warped) {
            u = (lx - x) / sx, v = (ly - y) / sy;
            return true;
        }
        const QuadWarp::InverseResult r = QuadWarp::InverseMap(
            {float(q[0][0]), float(q[0][1])}, {float(q[1][0]), float(q[1][1])}, {float(q[2][0]), float(q[2][1])},
            {float(q[3][0]), float(q[3][1])}, {float(lx - x), float(ly - y)});
        if (!r.ok) return false;
        u = double(r.u) * P, v = double(r.v) * Q;
        return true;
    }
    // Each image row's run that may be drawn in a cell next to a change;
    // rows [j2lo, j2hi) have one, held for those rows only (a camera's
    // picture has thousands of rows, a stroke covers a few hundred).
    std::vector<int64_t> spanFrom, spanTo;
    int64_t j2lo = 0, j2hi = 0;
    int64_t SpanFrom(int64_t j2) const { return spanFrom[size_t(j2 - j2lo)]; }
    int64_t SpanTo(int64_t j2) const { return spanTo[size_t(j2 - j2lo)]; }

    // The painting at (px, py), good to the right edge of its cell; null
    // where it is not held.
    const uint32_t* Painted(int32_t px, int32_t py) const {
        if (after.whole) return after.whole + size_t(py) * size_t(W) + size_t(px);
        const int64_t at = painted.At(px / C, py / C);
        if (at < 0) return nullptr;
        const uint32_t* cell = after.cells[size_t(at)];
        const size_t stride = after.strides.empty() ? size_t(C) : size_t(after.strides[size_t(at)]);
        return cell ? cell + size_t(py % C) * stride + size_t(px % C) : nullptr;
    }
    // Which of a part's canvas pixels the painting changed, into its square.
    void Compare(const DrawnPart& part, uint8_t* cell) const {
        const RectI& r = part.rect;
        const int32_t cellLeft = r.left / C * C, cellTop = r.top / C * C;
        std::memset(cell, 0, CC);
        for (int32_t y = r.top; y < r.bottom; ++y) {
            const uint32_t* a = Painted(r.left, y);
            const uint32_t* b = part.drawn + size_t(y - r.top) * part.stride;
            uint8_t* c = cell + size_t(y - cellTop) * C + size_t(r.left - cellLeft);
            for (int32_t i = 0, w = r.Width(); i < w; ++i) c[i] = VisiblePixel(a[i]) != VisiblePixel(b[i]);
        }
    }
    void CompareLater() {
        ParallelFor(size_t(0), laterParts.size(), Split::Static(laterParts.size() >= 16),
                    [&](size_t k) { Compare(laterParts[k], changed.get() + laterIndex[k] * CC); });
        laterParts.clear();
    }
    bool ChangedAt(int32_t px, int32_t py) const {
        if (px < 0 || py < 0 || px >= W || py >= H) return false;
        const int64_t i = grid.At(px / C, py / C);
        if (i < 0) return false;
        const int32_t p = partAt[size_t(i)];
        return p >= 0 && changed[size_t(p) * CC + size_t(py % C) * C + size_t(px % C)] != 0;
    }
    // Whether anything within the drawing's reach around the canvas place
    // (x0, y0) was painted: changed pixels in [x0 - 1, x0 + 2] x [y0 - 1,
    // y0 + 2], which lie in the place's cell or those next to it (places
    // off the canvas count as their nearest cell's). Within one cell, four
    // rows of four bytes of its part.
    bool NearAt(int32_t x0, int32_t y0) const {
        const int64_t near = grid.At(std::clamp(x0, 0, W - 1) / C, std::clamp(y0, 0, H - 1) / C);
        if (near < 0 || !nearCell[size_t(near)]) return false;
        const int32_t xa = x0 - 1, ya = y0 - 1;
        if (xa >= 0 && ya >= 0 && xa + 3 < W && ya + 3 < H && xa / C == (xa + 3) / C && ya / C == (ya + 3) / C) {
            const int64_t i = grid.At(xa / C, ya / C);
            const int32_t p = i < 0 ? -1 : partAt[size_t(i)];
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
    // A pixel drawn off the canvas is never taken from it: the painting
    // cannot have reached it, and it keeps its bytes.
    bool DrawnNearPainting(int64_t i2, int64_t j2, double& cx, double& cy) const {
        double lx, ly;
        Local(double(i2 - eL) + 0.5, double(j2 - eT) + 0.5, lx, ly);
        cx = turn.a * lx + turn.c * ly + turn.tx - 0.5;
        cy = turn.b * lx + turn.d * ly + turn.ty - 0.5;
        return cx >= -0.5 && cy >= -0.5 && cx < W - 0.5 && cy < H - 0.5 &&
               NearAt(int32_t(std::floor(cx)), int32_t(std::floor(cy)));
    }
    // The pixels of image row j2 in [from, to) drawn near what was painted,
    // taken from the painting into out (out[0] is pixel `from`); the others
    // are left as they are.
    // taken: where given, set to 1 for each pixel written.
    void PaintRow(int64_t j2, int64_t from, int64_t to, uint32_t* out, uint8_t* taken = nullptr) const {
        for (int64_t i2 = from; i2 < to; ++i2) {
            double cx, cy;
            if (!DrawnNearPainting(i2, j2, cx, cy)) continue;
            const int32_t x0 = int32_t(std::floor(cx)), y0 = int32_t(std::floor(cy));
            // Bilinear over the canvas pixels there, colours weighted by
            // their alpha; pixels off the canvas take no part.
            const double fx = cx - x0, fy = cy - y0;
            double weight = 0, alpha = 0, colour[3] = {0, 0, 0};
            bool reached = false;
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t px = x0 + (k & 1), py = y0 + (k >> 1);
                if (px < 0 || py < 0 || px >= W || py >= H) continue;
                // Held: a pixel this near a change lies in a cell next to
                // a changed part's (checked before).
                const uint32_t* at = Painted(px, py);
                if (!at) continue;
                const double wk = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                reached = reached || (wk > 0 && ChangedAt(px, py));
                const uint32_t p = *at;
                const double a = double(p >> 24) * wk;
                weight += wk;
                alpha += a;
                for (int c = 0; c < 3; ++c) colour[c] += a * double((p >> (8 * c)) & 0xFF);
            }
            // A pixel whose drawn place no change reaches keeps its bytes.
            if (!(weight > 0) || !reached) continue;
            const double A = alpha / weight;
            uint32_t q = uint32_t(RoundHalfAwayToByte(A)) << 24;
            if (q)
                for (int c = 0; c < 3; ++c)
                    q |= uint32_t(RoundHalfAwayToByte(colour[c] / alpha)) << (8 * c);
            out[i2 - from] = q;
            if (taken) taken[i2 - from] = 1;
        }
    }
    // The object's own image, its pixel (i, j) at (i + eL, j + eT) of the
    // new one; the grown margin is clear.
    // Only what the picture does not cover is cleared: a camera's rows are
    // written once, not cleared and then copied.
    void BaseRow(int64_t j2, int64_t from, int64_t to, uint32_t* out) const {
        const int64_t j = j2 - eT, i0 = std::max(from, eL), i1 = std::min(to, eL + P);
        if (!base || j < 0 || j >= Q || i0 >= i1) {
            std::fill(out, out + (to - from), 0u);
            return;
        }
        std::fill(out, out + (i0 - from), 0u);
        std::memcpy(out + (i0 - from), base->Row32(int(j)) + (i0 - eL), size_t(i1 - i0) * 4);
        std::fill(out + (i1 - from), out + (to - from), 0u);
    }
    // The whole new image: the object's pixels with the painting put in.
    // Where nothing but this holds the object's picture any more and the
    // new image has its size and place, the picture's pixels become the
    // new image's (this is their last reader); otherwise a camera's picture
    // is copied over the cores: fresh memory, a page fault per 4 KiB, a
    // tenth of a second and more of clearing on a virtual machine.
    // The painted rows, fewer and of unequal work, are handed out a few at
    // a time.
    void Fill(Bitmap& image) const {
        const bool handedOn = base && base.use_count() == 1 && P2 == P && Q2 == Q && eL == 0 && eT == 0 &&
                              image.SwapPixels(*base);
        if (!handedOn)
            ParallelFor<int64_t>(0, Q2, Split::Static(P2 * Q2 >= (int64_t(1) << 20)),
                                 [&](int64_t j2) { BaseRow(j2, 0, P2, image.Row32(int(j2))); });
        ParallelFor<int64_t>(j2lo, j2hi, Split::Dynamic(8), [&](int64_t j2) {
            const int64_t first = SpanFrom(j2), end = SpanTo(j2);
            if (first < end) PaintRow(j2, first, end, image.Row32(int(j2)) + first);
        });
    }
};

}  // namespace

namespace {

// Only what was painted is worked out here; the image is filled on a worker
// (or by whoever reads it first): a camera's picture copied into fresh
// memory costs the interface hundreds of milliseconds on a busy machine.
// Each row's run of pixels drawn near the painting: a stroke's patch is the
// stroke's size, not its bounding box's.
bool PatchNowFillLater(PutBack& pb, const std::shared_ptr<PutBack>& put, const BitmapPtr& image, PlacedPaint& out) {
    const int64_t j2lo = pb.j2lo, j2hi = pb.j2hi;
    const int64_t ph = j2hi - j2lo;
    std::vector<int64_t> from, to, at;
    try {
        from.assign(size_t(ph), 0), to.assign(size_t(ph), 0), at.assign(size_t(ph) + 1, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    int64_t spans = 0;
    for (int64_t j2 = j2lo; j2 < j2hi; ++j2)
        spans += std::max<int64_t>(0, pb.SpanTo(j2) - pb.SpanFrom(j2));
    ParallelFor<int64_t>(j2lo, j2hi, Split::Dynamic(8, spans >= (int64_t(1) << 16)), [&](int64_t j2) {
        const int64_t first = pb.SpanFrom(j2), end = std::max(first, pb.SpanTo(j2));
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
    // Which of the patch's pixels the painting reached: the others are the
    // object's own, laid in by the work (its picture may not be at hand).
    std::shared_ptr<uint8_t[]> taken(new (std::nothrow) uint8_t[std::max<size_t>(size_t(at.back()), 1)]);
    if (!patch || !taken) return false;
    ParallelFor<int64_t>(j2lo, j2hi, Split::Static(at.back() >= (int64_t(1) << 16)), [&](int64_t j2) {
        const size_t r = size_t(j2 - j2lo);
        std::fill(taken.get() + at[r], taken.get() + at[r + 1], uint8_t(0));
        pb.PaintRow(j2, from[r], to[r], patch.get() + at[r], taken.get() + at[r]);
    });
    // The painting is not read after this returns.
    pb.after = PaintedCanvas{};
    out.pixels->SetWork([picture = std::weak_ptr<Bitmap>(image), put, patch = std::move(patch),
                         taken = std::move(taken), from = std::move(from), to = std::move(to), at = std::move(at),
                         j2lo, ph] {
        const BitmapPtr image = picture.lock();
        if (!image) return;
        put->TakeBase();
        const int64_t P2 = put->P2, Q2 = put->Q2;
        ParallelFor<int64_t>(0, Q2, Split::Static(P2 * Q2 >= (int64_t(1) << 20)), [&](int64_t j2) {
            uint32_t* row = image->Row32(int(j2));
            put->BaseRow(j2, 0, P2, row);
            const int64_t r = j2 - j2lo;
            if (r < 0 || r >= ph) return;
            const uint32_t* in = patch.get() + at[size_t(r)];
            const uint8_t* took = taken.get() + at[size_t(r)];
            for (int64_t i = 0, n = to[size_t(r)] - from[size_t(r)]; i < n; ++i)
                if (took[i]) row[from[size_t(r)] + i] = in[i];
        });
    });
    return true;
}

// The picture the object's pixels are kept in, and where each of its pixels
// is drawn: the one part that covers the object's box, at that part's own
// pixel size whatever size the box is drawn at (a camera's photo placed
// small keeps every pixel); else the picture the parts make at the box's
// size, which they then become. A warped object's picture is bent into the
// quad over the box as the canvas bends it. `wholeBase`: the picture is the
// object's made base, which a work still making it must finish as the base.
bool SetUpFrame(CanvasObject& o, bool later, PutBack& pb, PlacedPaint& out) {
    BitmapPtr source;
    int64_t P = 0, Q = 0;
    ImagePart* own = OwnPicturePart(o) ? &o.parts.front() : nullptr;
    if (own) {
        // Where the work makes the image, a picture not at hand is made or
        // decoded there: its size is the part's.
        if (later && !own->decodeTried) {
            source = own->encoded.PictureBeingMade(pb.basePending);
            if (!source) {
                pb.basePending.reset();
                // The size the decode will have, from the bytes' first
                // kilobytes (the record's may differ from the picture's).
                int hw = 0, hh = 0;
                bool sized = false;
                own->encoded.View([&](const uint8_t* data, size_t size) { sized = ReadImageSize(data, size, hw, hh); },
                                  size_t(1) << 20);
                if (!sized) return false;
                P = hw, Q = hh;
                if (P < 1 || Q < 1 || !BitmapSizeAllowed(P, Q)) return false;
                try {
                    pb.toDecode.emplace(*own);
                } catch (const std::bad_alloc&) {
                    return false;
                }
                if (o.caches.baseValid) pb.drawnBase = o.caches.base;
            }
        } else {
            source = own->GetBitmapSized();
            if (!source) return false;
        }
    } else {
        out.partsJoined = true;
        source = later ? o.BaseBitmapBeingMade(pb.basePending) : o.GetBaseBitmap();
        pb.wholeBase = pb.basePending != nullptr;
        if (!source) return false;
    }
    if (source) P = source->Width(), Q = source->Height();
    if (P < 1 || Q < 1) return false;
    pb.base = std::move(source), pb.P = int32_t(P), pb.Q = int32_t(Q);
    pb.x = o.x, pb.y = o.y;
    pb.turn = TurnOf(o);
    pb.warped = !o.warp.IsIdentity();
    if (pb.warped) {
        // The canvas bends the picture made at the box's whole-pixel size
        // and draws it a pixel to a unit.
        const int64_t bw = RoundedPixelSide(o.width), bh = RoundedPixelSide(o.height);
        if (!BitmapSizeAllowed(bw, bh)) return false;
        const Quad& w = o.warp;
        const double corners[4][2] = {{w.x0, w.y0}, {w.x1, w.y1}, {w.x2, w.y2}, {w.x3, w.y3}};
        for (int k = 0; k < 4; ++k) {
            pb.q[k][0] = double(bw) * corners[k][0], pb.q[k][1] = double(bh) * corners[k][1];
            if (!std::isfinite(pb.q[k][0]) || !std::isfinite(pb.q[k][1])) return false;
        }
        pb.sx = double(bw) / P, pb.sy = double(bh) / Q;
    } else {
        pb.sx = double(o.width) / P, pb.sy = double(o.height) / Q;
    }
    return pb.sx > 0 && pb.sy > 0 && std::isfinite(pb.sx) && std::isfinite(pb.sy);
}

// For each image row, the run of pixels that may be drawn in a cell next to
// a change. Upright or turned, the cells' corners are taken back into the
// image; warped, the image is walked in squares whose corners are drawn
// (a bilinear patch lies within its corners' hull).
// The runs are held for rows [j2lo, j2hi) only.
void FindRuns(PutBack& pb, const Affine& back) {
    constexpr int32_t C = PutBack::C;
    const int32_t W = pb.W, H = pb.H, cols = pb.cols, rows = pb.rows;
    const int64_t P2 = pb.P2, Q2 = pb.Q2;
    // The image rectangles drawn near a change, gathered first so that the
    // runs are held for the rows they cover.
    struct Box {
        int64_t i0, i1, r0, r1;
    };
    std::vector<Box> boxes;
    int64_t j2lo = Q2, j2hi = 0;
    const auto mark = [&](int64_t i0, int64_t i1, int64_t r0, int64_t r1) {
        if (i0 >= i1 || r0 >= r1) return;
        boxes.push_back({i0, i1, r0, r1});
        j2lo = std::min(j2lo, r0), j2hi = std::max(j2hi, r1);
    };
    if (pb.warped) {
        constexpr int64_t G = 16;
        for (int64_t by = 0; by < Q2; by += G)
            for (int64_t bx = 0; bx < P2; bx += G) {
                double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
                for (int k = 0; k < 4; ++k) {
                    double lx, ly;
                    pb.Local(double((k & 1) ? std::min(bx + G, P2) : bx), double((k & 2) ? std::min(by + G, Q2) : by),
                             lx, ly);
                    const double cx = pb.turn.a * lx + pb.turn.c * ly + pb.turn.tx;
                    const double cy = pb.turn.b * lx + pb.turn.d * ly + pb.turn.ty;
                    lo[0] = std::min(lo[0], cx), hi[0] = std::max(hi[0], cx);
                    lo[1] = std::min(lo[1], cy), hi[1] = std::max(hi[1], cy);
                }
                // The drawing's reach around the square: a few pixels.
                const double c0 = std::floor((lo[0] - 3) / C), c1 = std::floor((hi[0] + 3) / C);
                const double r0 = std::floor((lo[1] - 3) / C), r1 = std::floor((hi[1] + 3) / C);
                if (!(c1 >= 0 && r1 >= 0 && c0 < cols && r0 < rows)) continue;
                bool nearChange = false;
                for (int64_t cy = int64_t(std::max(0.0, r0)); cy <= int64_t(std::min<double>(rows - 1, r1)) && !nearChange; ++cy)
                    for (int64_t cx = int64_t(std::max(0.0, c0)); cx <= int64_t(std::min<double>(cols - 1, c1)); ++cx)
                        if (const int64_t i = pb.grid.At(int32_t(cx), int32_t(cy)); i >= 0 && pb.nearCell[size_t(i)]) {
                            nearChange = true;
                            break;
                        }
                if (nearChange) mark(bx, std::min(bx + G, P2), by, std::min(by + G, Q2));
            }
    } else {
        for (int32_t cy = pb.grid.y0; cy < pb.grid.y0 + pb.grid.rows; ++cy)
            for (int32_t cx = pb.grid.x0; cx < pb.grid.x0 + pb.grid.cols; ++cx) {
                if (!pb.nearCell[size_t(pb.grid.At(cx, cy))]) continue;
                double ulo = INFINITY, uhi = -INFINITY, vlo = INFINITY, vhi = -INFINITY;
                for (int k = 0; k < 4; ++k) {
                    // Places of the edge cells reach three pixels past the
                    // canvas.
                    const double px = (k & 1) ? (cx == cols - 1 ? W + 3.5 : std::min(W, cx * C + C) + 0.5)
                                              : (cx == 0 ? -3.5 : cx * C - 0.5);
                    const double py = (k & 2) ? (cy == rows - 1 ? H + 3.5 : std::min(H, cy * C + C) + 0.5)
                                              : (cy == 0 ? -3.5 : cy * C - 0.5);
                    const double u = (back.a * px + back.c * py + back.tx - pb.x) / pb.sx + double(pb.eL);
                    const double v = (back.b * px + back.d * py + back.ty - pb.y) / pb.sy + double(pb.eT);
                    ulo = std::min(ulo, u), uhi = std::max(uhi, u), vlo = std::min(vlo, v), vhi = std::max(vhi, v);
                }
                if (!std::isfinite(ulo) || !std::isfinite(uhi) || !std::isfinite(vlo) || !std::isfinite(vhi)) continue;
                const int64_t i0 = std::clamp<int64_t>(int64_t(std::max(-1e15, std::floor(ulo))) - 1, 0, P2);
                const int64_t i1 = std::clamp<int64_t>(int64_t(std::min(1e15, std::ceil(uhi))) + 1, i0, P2);
                const int64_t r0 = std::clamp<int64_t>(int64_t(std::max(-1e15, std::floor(vlo))) - 1, 0, Q2);
                const int64_t r1 = std::clamp<int64_t>(int64_t(std::min(1e15, std::ceil(vhi))) + 1, r0, Q2);
                mark(i0, i1, r0, r1);
            }
    }
    if (j2lo >= j2hi) j2lo = j2hi = 0;
    pb.j2lo = j2lo, pb.j2hi = j2hi;
    pb.spanFrom.assign(size_t(j2hi - j2lo), P2), pb.spanTo.assign(size_t(j2hi - j2lo), 0);
    for (const Box& b : boxes)
        for (int64_t j = b.r0; j < b.r1; ++j) {
            int64_t& from = pb.spanFrom[size_t(j - j2lo)];
            int64_t& to = pb.spanTo[size_t(j - j2lo)];
            from = std::min(from, b.i0), to = std::max(to, b.i1);
        }
}

// The object's mask plane for the new image: the plane itself where the
// image did not grow (it is stretched over the same box); grown, the plane
// copied byte for byte with margins of as many of its own pixels as the
// image's margins cover (rounded), which show. False when memory is short.
bool GrownMask(const CanvasObject& o, const PutBack& pb, PlacedPaint& out) {
    const int64_t P = pb.P, Q = pb.Q, P2 = pb.P2, Q2 = pb.Q2;
    const int32_t mw = o.maskWidth, mh = o.maskHeight;
    if (P2 == P && Q2 == Q) {
        out.keepsMask = true;
        return true;
    }
    const auto margin = [](int64_t e, int32_t m, int64_t p) { return int64_t(std::llround(double(e) * m / double(p))); };
    const int64_t mL = margin(pb.eL, mw, P), mT = margin(pb.eT, mh, Q);
    const int64_t mw2 = std::max<int64_t>(1, mw + mL + margin(P2 - P - pb.eL, mw, P));
    const int64_t mh2 = std::max<int64_t>(1, mh + mT + margin(Q2 - Q - pb.eT, mh, Q));
    if (!BitmapSizeAllowed(mw2, mh2)) return false;
    try {
        out.mask = FreshBytes(size_t(mw2) * size_t(mh2), 255);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const uint8_t* plane = o.maskPixels.data();
    ParallelFor<int64_t>(0, mh, Split::Static(int64_t(mw) * mh >= (int64_t(1) << 20)), [&](int64_t j) {
        std::memcpy(out.mask.data() + size_t(j + mT) * size_t(mw2) + size_t(mL), plane + size_t(j) * size_t(mw),
                    size_t(mw));
    });
    out.maskWidth = int32_t(mw2), out.maskHeight = int32_t(mh2);
    return true;
}

// A grown box in whole canvas units, as every placement is kept (a project
// file stores it so): the picture's margins are widened by a few clear
// pixels each where that brings the box nearest to whole units, so that
// rounding it moves the pixels already there the least (not at all for a
// picture drawn a pixel to a unit, upright). The turn stays about the old
// centre: the new box is moved by what turning about its own centre would
// shift.
struct GrownBox {
    float x = 0, y = 0, width = 0, height = 0;
};
bool WholeGrownBox(const CanvasObject& o, double sx, double sy, const Affine& turn, int64_t& eL, int64_t& eT,
                   int64_t& eR, int64_t& eB, GrownBox& out) {
    const auto place = [&](int64_t l, int64_t t, int64_t r, int64_t b, double& x, double& y, double& w, double& h) {
        w = double(o.width) + double(l + r) * sx, h = double(o.height) + double(t + b) * sy;
        const double left = double(o.x) - double(l) * sx, top = double(o.y) - double(t) * sy;
        const double dx = double(o.x) + double(o.width) / 2 - (left + w / 2);
        const double dy = double(o.y) + double(o.height) / 2 - (top + h / 2);
        x = left + dx - (turn.a * dx + turn.c * dy), y = top + dy - (turn.b * dx + turn.d * dy);
    };
    const auto off = [](double v) { return std::abs(v - std::round(v)); };
    constexpr int64_t kExtra = 8;
    double best = INFINITY;
    int64_t pick[4] = {0, 0, 0, 0};
    // Only the sides that grow are widened further, and only an upright
    // picture's size or a turned one's place needs it.
    for (int64_t a = 0; a < (eL ? kExtra : 1); ++a)
        for (int64_t c = 0; c < (eR ? kExtra : 1); ++c)
            for (int64_t b = 0; b < (eT ? kExtra : 1); ++b)
                for (int64_t d = 0; d < (eB ? kExtra : 1); ++d) {
                    double x, y, w, h;
                    place(eL + a, eT + b, eR + c, eB + d, x, y, w, h);
                    const double miss = off(x) + off(y) + off(w) + off(h) + 1e-9 * double(a + b + c + d);
                    if (miss < best) best = miss, pick[0] = a, pick[1] = b, pick[2] = c, pick[3] = d;
                }
    eL += pick[0], eT += pick[1], eR += pick[2], eB += pick[3];
    double x, y, w, h;
    place(eL, eT, eR, eB, x, y, w, h);
    if (!std::isfinite(x) || !std::isfinite(y) || !(std::abs(x) < 1e9) || !(std::abs(y) < 1e9)) return false;
    // A box that was not whole to begin with (no edit makes one) is kept
    // where it lies.
    const auto whole = [](float v) { return v == std::floor(v); };
    if (!whole(o.x) || !whole(o.y) || !whole(o.width) || !whole(o.height)) {
        out = {float(x), float(y), float(w), float(h)};
        return true;
    }
    out.x = float(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5));
    out.y = float(y < 0 ? -std::floor(-y + 0.5) : std::floor(y + 0.5));
    out.width = WholeObjectSide(float(w));
    out.height = WholeObjectSide(float(h));
    return true;
}

// How far paint reaches past the image along its own axes (in image pixels,
// centres at k), over the parts compared.
struct PaintReach {
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    bool any = false;
    bool outside = false;  // paint where a warped image draws nothing
};

// The parts compared, checked to lie one a cell within the painting held:
// where anything was painted, or without parts every cell of the canvas,
// the object drawn here over the whole of it (into drawnWhole, listed in
// wholeParts). False when they cannot be had or do not lie so.
bool ListParts(CanvasObject& o, PutBack& pb, PaintedCanvas& after, const std::vector<DrawnPart>*& parts,
               std::vector<uint8_t>& drawnWhole, std::vector<DrawnPart>& wholeParts) {
    constexpr int32_t C = PutBack::C;
    const int32_t W = pb.W, H = pb.H, cols = pb.cols, rows = pb.rows;
    try {
        pb.after = std::move(after);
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
        pb.grid = parts == &wholeParts ? CellWindow{0, 0, cols, rows} : CellsAround(*parts, W, H);
        pb.partAt.assign(pb.grid.Size(), -1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    pb.painted = pb.after.window.cols > 0 ? pb.after.window : CellWindow{0, 0, cols, rows};
    if (!pb.after.whole && (pb.after.cells.size() != pb.painted.Size() ||
                            (!pb.after.strides.empty() && pb.after.strides.size() != pb.after.cells.size())))
        return false;
    const size_t n = parts->size();
    for (size_t p = 0; p < n; ++p) {
        const RectI& r = (*parts)[p].rect;
        if (r.IsEmpty() || r.left < 0 || r.top < 0 || r.right > W || r.bottom > H || r.left / C != (r.right - 1) / C ||
            r.top / C != (r.bottom - 1) / C || !(*parts)[p].drawn || (*parts)[p].stride < size_t(r.Width()))
            return false;
        const int64_t gi = pb.grid.At(r.left / C, r.top / C);
        if (gi < 0) return false;
        int32_t& at = pb.partAt[size_t(gi)];
        if (at >= 0 || !pb.Painted(r.left, r.top)) return false;
        at = int32_t(p);
    }
    return true;
}

// Where the work compares them, the parts well inside an upright or turned
// picture are left to it: their painting cannot grow it (a stroke inside a
// camera's photo is compared on a worker). One flag a part.
std::vector<uint8_t> PartsLeftToTheWork(const PutBack& pb, const std::vector<DrawnPart>& parts, const Affine& back,
                                        bool allLater) {
    const size_t n = parts.size();
    const int32_t P = pb.P, Q = pb.Q;
    std::vector<uint8_t> later(n, 0);
    if (allLater && pb.after.partsHeld && !pb.warped) {
        for (size_t p = 0; p < n; ++p) {
            const RectI& r = parts[p].rect;
            bool inside = true;
            for (int k = 0; k < 4 && inside; ++k) {
                const double px = (k & 1) ? r.right + 1.0 : r.left - 1.0, py = (k & 2) ? r.bottom + 1.0 : r.top - 1.0;
                double u, v;
                inside = pb.Unwarp(back.a * px + back.c * py + back.tx, back.b * px + back.d * py + back.ty, u, v) &&
                         u >= 1 && v >= 1 && u <= P - 1 && v <= Q - 1;
            }
            later[p] = inside;
        }
    }
    return later;
}

// Compares the parts not left to the work with the object as drawn: which
// canvas pixels the painting changed (a cell's square a part in
// pb.changed, and whether each part changed any), and how far paint that
// covers more than the object drew reaches past its picture.
PaintReach CompareParts(PutBack& pb, const std::vector<DrawnPart>& parts, const std::vector<uint8_t>& later,
                        const Affine& back, std::vector<uint8_t>& partChanged) {
    constexpr int32_t C = PutBack::C;
    constexpr size_t CC = PutBack::CC;
    const size_t n = parts.size();
    int64_t area = 0;
    for (size_t p = 0; p < n; ++p)
        if (!later[p]) area += int64_t(parts[p].rect.Width()) * parts[p].rect.Height();
    return ParallelReduce(size_t(0), n, Split::Static(area >= (int64_t(1) << 16)), PaintReach{},
                          [&](size_t p, PaintReach& part) {
        auto& lo = part.lo;
        auto& hi = part.hi;
        if (later[p]) {
            partChanged[p] = 1;
            part.any = true;
            return;
        }
        const DrawnPart& drawn = parts[p];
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
                // Only paint that covers more than the object drew there
                // can reach past its picture: its own soft edge recoloured
                // (an Invert, a stroke along it) or erased stays within.
                if ((a[i] >> 24) <= (VisiblePixel(b[i]) >> 24)) continue;
                const double px = r.left + i + 0.5, py = y + 0.5;
                double u, v;
                if (!pb.Unwarp(back.a * px + back.c * py + back.tx, back.b * px + back.d * py + back.ty, u, v)) {
                    part.outside = true;
                    continue;
                }
                u -= 0.5, v -= 0.5;
                lo[0] = std::min(lo[0], u), hi[0] = std::max(hi[0], u);
                lo[1] = std::min(lo[1], v), hi[1] = std::max(hi[1], v);
            }
        }
        partChanged[p] = any;
        part.any = part.any || any;
    }, [](PaintReach& into, const PaintReach& part) {
        for (int k = 0; k < 2; ++k)
            into.lo[k] = std::min(into.lo[k], part.lo[k]), into.hi[k] = std::max(into.hi[k], part.hi[k]);
        into.any = into.any || part.any;
        into.outside = into.outside || part.outside;
    });
}

// The cells next to a cell that changed; each must be held, as the pixels
// read near a change lie there. False where one is not.
bool MarkNearCells(PutBack& pb, const std::vector<DrawnPart>& parts, const std::vector<uint8_t>& partChanged) {
    constexpr int32_t C = PutBack::C;
    try {
        pb.nearCell.assign(pb.grid.Size(), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t p = 0; p < parts.size(); ++p) {
        if (!partChanged[p]) continue;
        const int32_t cx = parts[p].rect.left / C, cy = parts[p].rect.top / C;
        for (int32_t y = std::max(0, cy - 1); y <= std::min(pb.rows - 1, cy + 1); ++y)
            for (int32_t x = std::max(0, cx - 1); x <= std::min(pb.cols - 1, cx + 1); ++x) {
                const int64_t gi = pb.grid.At(x, y);
                if (gi < 0 || !pb.Painted(x * C, y * C)) return false;
                pb.nearCell[size_t(gi)] = 1;
            }
    }
    return true;
}

// Fills the new image: here, or (pixelsLater) by the work out.pixels runs,
// all of it there where the painting is held for it (allLater), the runs
// of the image's rows found there too where anything changed (any).
bool FillImage(PutBack& pb, const std::shared_ptr<PutBack>& put, const BitmapPtr& image, PlacedPaint& out,
               bool pixelsLater, bool allLater, const Affine& back, bool any) {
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
        out.pixels->SetWork([picture = std::weak_ptr<Bitmap>(image), put, back, any] {
            const BitmapPtr image = picture.lock();
            if (!image) return;
            try {
                if (any) FindRuns(*put, back);
                put->TakeBase();
                put->CompareLater();
                put->Fill(*image);
            } catch (const std::bad_alloc&) {
                LogError("Not enough memory to store the painting in the object's picture.");
            }
            // The painting held (a layer lent in place, a camera's canvas
            // maybe) goes on a worker.
            FreeOffThread(std::move(put->after.keep), true);
        });
    } else if (pixelsLater) {
        if (!PatchNowFillLater(pb, put, image, out)) return false;
    } else {
        pb.Fill(*image);
    }
    return true;
}

}  // namespace

bool PaintIntoPlacement(CanvasObject& o, PaintedCanvas after, int32_t W, int32_t H, PlacedPaint& out,
                        const std::vector<DrawnPart>* parts, bool pixelsLater) {
    if (W <= 0 || H <= 0) return false;
    const bool masked = !o.maskPixels.empty() || o.maskWidth > 0 || o.maskHeight > 0;
    if (masked && !o.HasUsableMask()) return false;
    // Work that makes the image from the painting held reads the object's
    // pixels only there: an image still being made (the step before this
    // one, as a redo step after the commit finds it) is waited for by the
    // work, not here, and a picture not decoded is decoded there.
    const bool allLater = pixelsLater && after.keep;

    std::shared_ptr<PutBack> put;
    try {
        put = std::make_shared<PutBack>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    PutBack& pb = *put;
    if (!SetUpFrame(o, pixelsLater, pb, out)) return false;
    const int32_t P = pb.P, Q = pb.Q;
    const double sx = pb.sx, sy = pb.sy;
    const Affine& turn = pb.turn;
    Affine back;
    if (!turn.Invert(back)) return false;
    constexpr int32_t C = PutBack::C;
    constexpr size_t CC = PutBack::CC;
    const int32_t cols = (W + C - 1) / C, rows = (H + C - 1) / C;
    pb.W = W, pb.H = H, pb.cols = cols, pb.rows = rows;
    // The cells of the canvas compared: where anything was painted. Without
    // parts, the object is drawn here over the whole canvas and every cell
    // is compared.
    std::vector<uint8_t> drawnWhole;
    std::vector<DrawnPart> wholeParts;
    if (!ListParts(o, pb, after, parts, drawnWhole, wholeParts)) return false;
    const size_t n = parts->size();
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
    const std::vector<uint8_t> later = PartsLeftToTheWork(pb, *parts, back, allLater);
    const PaintReach reach = CompareParts(pb, *parts, later, back, partChanged);
    // Paint where a warped picture draws nothing cannot be held in it.
    if (reach.outside) return false;
    try {
        for (size_t p = 0; p < n; ++p)
            if (later[p]) pb.laterParts.push_back((*parts)[p]), pb.laterIndex.push_back(p);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const double* lo = reach.lo;
    const double* hi = reach.hi;
    const bool any = reach.any;
    // Paint past an edge grows the image there by what covers it and the
    // sampling's reach.
    auto grow = [](double past) { return past > 0.5 && std::isfinite(past) ? int64_t(std::ceil(past)) + 1 : 0; };
    int64_t eL = grow(-lo[0]), eT = grow(-lo[1]);
    int64_t eR = grow(hi[0] - (P - 1)), eB = grow(hi[1] - (Q - 1));
    const bool grown = eL || eT || eR || eB;
    if (pb.warped && grown) return false;
    GrownBox box;
    if (grown && !WholeGrownBox(o, sx, sy, turn, eL, eT, eR, eB, box)) return false;
    const int64_t P2 = P + eL + eR, Q2 = Q + eT + eB;
    if (!BitmapSizeAllowed(P2, Q2)) return false;
    const double boxW = double(o.width) + double(eL + eR) * sx, boxH = double(o.height) + double(eT + eB) * sy;
    // A picture drawn a pixel to a unit is drawn from itself, unresampled:
    // grown, it must stay so.
    if (grown && RoundedPixelSide(o.width) == P && RoundedPixelSide(o.height) == Q &&
        (RoundedPixelSide(float(boxW)) != P2 || RoundedPixelSide(float(boxH)) != Q2))
        return false;
    pb.eL = eL, pb.eT = eT, pb.P2 = P2, pb.Q2 = Q2;
    BitmapPtr image = Bitmap::Create(int(P2), int(Q2));
    if (!image) return false;
    if (!MarkNearCells(pb, *parts, partChanged)) return false;
    // Where the work makes the whole image, it finds the runs too: marking
    // a camera's rows costs the interface thread a fraction of a millisecond
    // that the work spends beside its copy.
    try {
        if (any && !allLater) FindRuns(pb, back);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<DrawnPart>().swap(wholeParts);
    if (!FillImage(pb, put, image, out, pixelsLater, allLater, back, any)) return false;

    if (masked && !GrownMask(o, pb, out)) return false;

    out.image = std::move(image);
    // Without growth the box is the object's own, to the bit.
    out.placement.x = grown ? box.x : o.x;
    out.placement.y = grown ? box.y : o.y;
    out.placement.width = grown ? box.width : o.width;
    out.placement.height = grown ? box.height : o.height;
    out.placement.rotation = o.rotation;
    out.placement.opacity = o.opacity;
    out.warp = o.warp;
    return true;
}

void PutMaskIntoPlane(uint8_t* plane, int32_t mw, int32_t mh, const ObjectTransform& box, const uint8_t* mask,
                      int32_t W, int32_t H, const std::vector<DrawnPart>& written) {
    if (!plane || !mask || mw <= 0 || mh <= 0 || W <= 0 || H <= 0 || written.empty()) return;
    const double w = box.width, h = box.height;
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return;
    constexpr int32_t C = kPlacedCell;
    // The blocks whose bytes a stroke changed: only the plane pixels that
    // fall in them are looked at (a long diagonal stroke's box is most of
    // a camera's plane, its blocks a thin band of it).
    std::vector<size_t> changed;
    for (size_t p = 0; p < written.size(); ++p) {
        const DrawnPart& part = written[p];
        const RectI& r = part.rect;
        if (r.IsEmpty() || r.left < 0 || r.top < 0 || r.right > W || r.bottom > H || r.left / C != (r.right - 1) / C ||
            r.top / C != (r.bottom - 1) / C || !part.drawn || part.stride < size_t(r.Width()))
            continue;
        bool differs = false;
        for (int32_t y = r.top; y < r.bottom && !differs; ++y) {
            const uint8_t* now = mask + size_t(y) * size_t(W);
            const uint32_t* first = part.drawn + size_t(y - r.top) * part.stride;
            for (int32_t x = r.left; x < r.right && !differs; ++x) differs = now[x] != uint8_t(first[x - r.left] >> 24);
        }
        if (differs) changed.push_back(p);
    }
    if (changed.empty()) return;
    // The session sampled the plane at each canvas pixel's centre; a plane
    // pixel goes back to the canvas pixel its own centre falls in, which lies
    // in one block: each block writes its own plane pixels.
    const double cx = double(box.x) + w * 0.5, cy = double(box.y) + h * 0.5;
    const double t = double(box.rotation) * 3.14159265358979323846 / 180.0, ct = std::cos(t), st = std::sin(t);
    ParallelFor(size_t(0), changed.size(), Split::Dynamic(1, changed.size() >= 4), [&](size_t k) {
        const DrawnPart& part = written[changed[k]];
        const RectI& r = part.rect;
        // The plane pixels that can fall in the block: its corners taken
        // back into the plane, with a margin for the rounding.
        double ulo = INFINITY, uhi = -INFINITY, vlo = INFINITY, vhi = -INFINITY;
        for (int c = 0; c < 4; ++c) {
            const double dx = ((c & 1) ? r.right : r.left) - cx;
            const double dy = ((c & 2) ? r.bottom : r.top) - cy;
            const double u = (dx * ct + dy * st + w * 0.5) * mw / w - 0.5;
            const double v = (-dx * st + dy * ct + h * 0.5) * mh / h - 0.5;
            ulo = std::min(ulo, u), uhi = std::max(uhi, u), vlo = std::min(vlo, v), vhi = std::max(vhi, v);
        }
        if (!std::isfinite(ulo) || !std::isfinite(uhi) || !std::isfinite(vlo) || !std::isfinite(vhi)) return;
        const int32_t i0 = int32_t(std::clamp(std::floor(ulo) - 2, 0.0, double(mw)));
        const int32_t i1 = int32_t(std::clamp(std::ceil(uhi) + 3, double(i0), double(mw)));
        const int32_t j0 = int32_t(std::clamp(std::floor(vlo) - 2, 0.0, double(mh)));
        const int32_t j1 = int32_t(std::clamp(std::ceil(vhi) + 3, double(j0), double(mh)));
        for (int32_t j = j0; j < j1; ++j) {
            const double v = (double(j) + 0.5) * h / mh - h * 0.5;
            uint8_t* row = plane + size_t(j) * size_t(mw);
            for (int32_t i = i0; i < i1; ++i) {
                const double u = (double(i) + 0.5) * w / mw - w * 0.5;
                const double fx = std::floor(u * ct - v * st + cx), fy = std::floor(u * st + v * ct + cy);
                if (!(fx >= r.left && fy >= r.top && fx < r.right && fy < r.bottom)) continue;
                const int32_t px = int32_t(fx), py = int32_t(fy);
                const uint8_t now = mask[size_t(py) * size_t(W) + size_t(px)];
                const uint8_t first =
                    uint8_t(part.drawn[size_t(py - r.top) * part.stride + size_t(px - r.left)] >> 24);
                if (now != first) row[i] = now;
            }
        }
    });
}
