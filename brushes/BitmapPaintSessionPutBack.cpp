#include "brushes/BitmapPaintSessionCommit.h"
#include "filters/EffectRegistry.h"
#include "filters/EffectStackUpdate.h"
#include "platform/LargePages.h"
#include "platform/Log.h"
#include "platform/PixelsBeingMade.h"
#include "platform/Reduce.h"
#include "platform/WorkParallel.h"
#include "scene/ReducedCopies.h"

#include <atomic>
#include <system_error>

// ------------------------------------------- putting paint back into the frame

namespace {

// Whether the object keeps the box and warp the session began with: the
// layer's first pixels are then the object as drawn.
bool KeepsBegunBox(const CanvasObject* object, const float begunBox[5], const Quad& begunWarp) {
    return object && object->warp.BitEquals(begunWarp) && object->x == begunBox[0] &&
           object->y == begunBox[1] && object->width == begunBox[2] && object->height == begunBox[3] &&
           object->rotation == begunBox[4];
}

// Which cells of the window a put-back reads: the parts' and those next to
// them (bilinear reads near what was painted reach into them). Throws
// std::bad_alloc.
std::vector<uint8_t> HeldCells(const std::vector<DrawnPart>& parts, const CellWindow& window, int32_t W, int32_t H) {
    constexpr int32_t C = kPlacedCell;
    const int32_t cols = (W + C - 1) / C, rows = (H + C - 1) / C;
    std::vector<uint8_t> held(window.Size(), 0);
    for (const DrawnPart& part : parts) {
        const int32_t cx = part.rect.left / C, cy = part.rect.top / C;
        for (int32_t y = std::max(0, cy - 1); y <= std::min(rows - 1, cy + 1); ++y)
            for (int32_t x = std::max(0, cx - 1); x <= std::min(cols - 1, cx + 1); ++x)
                if (const int64_t i = window.At(x, y); i >= 0) held[size_t(i)] = 1;
    }
    return held;
}

// The working layer's pixels in the cells of the parts and those next to
// them, a cell's square each (fresh memory, filled over the cores), held by
// the canvas's keep: a kept placement's commit reads the painting only
// there, a display let go of is not made whole for it, and the new image
// is made from them on a worker. False when memory is short.
bool LayerCellsAround(LayerBitmapView& view, int32_t W, int32_t H, const std::vector<DrawnPart>& parts,
                      PaintedCanvas& out) {
    constexpr int32_t C = kPlacedCell;
    out = PaintedCanvas{};
    const CellWindow window = CellsAround(parts, W, H);
    try {
        const std::vector<uint8_t> held = HeldCells(parts, window, W, H);
        std::vector<int32_t> list;
        for (size_t i = 0; i < held.size(); ++i)
            if (held[i]) list.push_back(int32_t(i));
        const std::shared_ptr<uint32_t[]> storage(new uint32_t[std::max<size_t>(list.size(), 1) * size_t(C) * C]);
        out.whole = nullptr;
        out.window = window;
        out.keep = storage;
        out.cells.assign(held.size(), nullptr);
        for (size_t k = 0; k < list.size(); ++k) out.cells[size_t(list[k])] = storage.get() + k * size_t(C) * C;
        ParallelFor(size_t(0), list.size(), Split::Static(list.size() >= 16), [&](size_t k) {
            const int32_t x = (window.x0 + list[k] % window.cols) * C, y = (window.y0 + list[k] / window.cols) * C;
            const int32_t w = std::min(C, W - x), h = std::min(C, H - y);
            uint32_t* cell = storage.get() + k * size_t(C) * C;
            // A whole cell's rows are packed as the square holds them.
            if (w == C) view.ReadRect(x, y, w, h, cell);
            else
                for (int32_t r = 0; r < h; ++r) view.ReadRect(x, y + r, w, 1, cell + size_t(r) * C);
        });
    } catch (const std::bad_alloc&) {
        out = PaintedCanvas{};
        return false;
    }
    return true;
}

// The cells of the parts and those next to them where they lie in the
// layer (a written tile's, or the base picture's rows), the few the layer
// does not hold whole copied: a commit on a camera's photo reads the
// painting in place instead of copying it here. The canvas's keep is the
// layer's loan, which the session fills as it ends.
bool LayerCellsInPlace(const TiledBitmap& layer, LayerBitmapView& view, int32_t W, int32_t H,
                       const std::vector<DrawnPart>& parts, PaintedCanvas& out, std::shared_ptr<LayerLent>& lent) {
    constexpr int32_t C = kPlacedCell;
    const int32_t T = layer.TileSize();
    lent.reset();
    if (T % C != 0) return false;
    const CellWindow window = CellsAround(parts, W, H);
    try {
        const std::vector<uint8_t> held = HeldCells(parts, window, W, H);
        lent = std::make_shared<LayerLent>();
        out = PaintedCanvas{};
        out.window = window;
        out.cells.assign(held.size(), nullptr);
        out.strides.assign(held.size(), uint32_t(C));
        std::vector<size_t> copied;
        const Bitmap* base = layer.Base();
        const auto cellX = [&](size_t i) { return (window.x0 + int32_t(i % size_t(window.cols))) * C; };
        const auto cellY = [&](size_t i) { return (window.y0 + int32_t(i / size_t(window.cols))) * C; };
        for (size_t i = 0; i < held.size(); ++i) {
            if (!held[i]) continue;
            const int32_t x = cellX(i), y = cellY(i);
            const int32_t w = std::min(C, W - x), h = std::min(C, H - y);
            const TiledBitmap::Tile* tile = layer.FindTile(x / T, y / T);
            if (tile && !tile->pixels.empty()) {
                const int32_t ox = x - x / T * T, oy = y - y / T * T;
                if (ox + w > tile->width || oy + h > tile->height) {
                    out = PaintedCanvas{};
                    lent.reset();
                    return false;
                }
                out.cells[i] = tile->pixels.data() + size_t(oy) * size_t(tile->width) + size_t(ox);
                out.strides[i] = uint32_t(tile->width);
            } else if (base && layer.BaseAt(x, y) && layer.BaseAt(x + w - 1, y + h - 1)) {
                out.cells[i] = layer.BaseAt(x, y);
                out.strides[i] = uint32_t(base->Stride() / 4);
            } else {
                copied.push_back(i);
            }
        }
        if (!copied.empty()) {
            lent->copies.reset(new uint32_t[copied.size() * size_t(C) * C]);
            // A turned photo's layer draws each tile these cells lie in,
            // a bicubic pass over a large picture: the tiles are drawn side
            // by side in one team (each by one thread, with its cells),
            // not each by a team of its own that this (interface) thread
            // starts and waits for in turn.
            std::vector<std::pair<uint64_t, size_t>> byTile;
            for (size_t k = 0; k < copied.size(); ++k)
                byTile.push_back({TiledBitmap::Key(cellX(copied[k]) / T, cellY(copied[k]) / T), k});
            std::sort(byTile.begin(), byTile.end());
            std::vector<size_t> starts;
            for (size_t j = 0; j < byTile.size(); ++j)
                if (j == 0 || byTile[j].first != byTile[j - 1].first) starts.push_back(j);
            starts.push_back(byTile.size());
            std::atomic<bool> memoryShort{false};
            ParallelFor(size_t(0), starts.size() - 1, Split::Dynamic(1, starts.size() > 2), [&](size_t g) {
                try {
                    for (size_t j = starts[g]; j < starts[g + 1]; ++j) {
                        const size_t k = byTile[j].second, i = copied[k];
                        const int32_t x = cellX(i), y = cellY(i);
                        const int32_t w = std::min(C, W - x), h = std::min(C, H - y);
                        uint32_t* cell = lent->copies.get() + k * size_t(C) * C;
                        for (int32_t r = 0; r < h; ++r) view.ReadRect(x, y + r, w, 1, cell + size_t(r) * C);
                        out.cells[i] = cell;
                    }
                } catch (const std::bad_alloc&) {
                    memoryShort = true;
                }
            });
            if (memoryShort) throw std::bad_alloc();
        }
        out.keep = lent;
        out.partsHeld = true;
    } catch (const std::bad_alloc&) {
        out = PaintedCanvas{};
        lent.reset();
        return false;
    }
    return true;
}

// The blocks the journal saw written, each with its first pixels: the object
// as drawn there while it keeps the box it began in. False when those were
// not all kept.
bool WrittenParts(const PaintJournal& journal, std::vector<DrawnPart>& parts) {
    static_assert(PaintJournal::kBlock == kPlacedCell, "a written block is one cell of a placed painting");
    parts.clear();
    try {
        if (journal.ForEachOrigin([&](int x, int y, int w, int h, const uint32_t* first) {
                parts.push_back({RectI{x, y, x + w, y + h}, first, size_t(w)});
            }))
            return true;
    } catch (const std::bad_alloc&) {
    }
    parts.clear();
    return false;
}

// The mask plane after the session's mask strokes: `plane` (mw x mh; empty:
// the object has none, and a white plane at the picture's pixel size pw x
// ph is made) with the strokes' bytes put back over the box. A new plane
// left all white is no plane (empty again). False when memory is short.
bool PutMaskBack(SharedPlane& plane, int32_t& mw, int32_t& mh, int32_t pw, int32_t ph, const ObjectTransform& box,
                 const std::vector<uint8_t>& mask, int32_t W, int32_t H, const std::vector<DrawnPart>& written) {
    const bool made = plane.empty();
    try {
        if (made) {
            mw = std::clamp(pw, 1, kMaxBitmapSide), mh = std::clamp(ph, 1, kMaxBitmapSide);
            if (!BitmapSizeAllowed(mw, mh)) return false;
            plane = FreshBytes(size_t(mw) * size_t(mh), 255);
        }
        std::vector<uint8_t>& bytes = plane.Mutable();
        PutMaskIntoPlane(bytes.data(), mw, mh, box, mask.data(), W, H, written);
        if (made && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 255; })) {
            plane = SharedPlane();
            mw = mh = 0;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The reduced copies a view drew the object's picture from (its levels and
// its preview copy), carried over to the picture a commit makes of it: the
// new picture differs from the old only in `changed`, so each copy is the
// old one with the pixels that read `changed` made again, not a whole read
// of a camera's picture shrunk once more. Made here (mapped, not written)
// and filled from the old ones, then made again around the change, by the
// work that makes the picture's pixels, so that whatever reads the picture
// (and with it the copies) finds them done: a camera's photo's copies are
// megabytes of fresh pages, which the commit on the interface thread does
// not fault in.
struct CarriedCopies {
    std::vector<BitmapPtr> levels;
    BitmapPtr preview;
    int factor = 0;
    // The copy the layer thumbnail was shrunk from, at its factor.
    BitmapPtr thumbSource;
    int thumbFactor = 0;
    // Picture pixels that together hold every pixel that changed.
    std::vector<RectI> changed;
    // Each new copy with the old one it starts as, until filled.
    std::vector<std::pair<BitmapPtr, BitmapPtr>> startAs;
    bool Empty() const { return levels.empty() && !preview && !thumbSource; }
    // A new copy of the old one's size, to be filled from it.
    BitmapPtr StartFrom(const BitmapPtr& old) {
        BitmapPtr copy = Bitmap::Create(old->Width(), old->Height());
        if (copy) startAs.emplace_back(old, copy);
        return copy;
    }
    // Fills the new copies with the old ones' pixels (once).
    void Fill() {
        for (const auto& pair : startAs) {
            const Bitmap& old = *pair.first;
            Bitmap& copy = *pair.second;
            ParallelFor(0, copy.Height(), Split::Static(int64_t(copy.Width()) * copy.Height() > (1 << 20)),
                        [&](int y) { std::memcpy(copy.Row(y), old.Row(y), size_t(copy.Width()) * 4); });
        }
        startAs.clear();
    }
    // Kept for `image`, the new picture (or its filters' result) they are
    // copies of.
    void KeepFor(ObjectRenderCaches& c, const BitmapPtr& image) const {
        for (const BitmapPtr& level : levels) c.levels.Keep(image, level);
        if (preview) c.preview.Keep(image, preview, factor);
        if (thumbSource) KeepThumbnailSource(image, thumbSource, thumbFactor);
    }
};

// The picture pixels of an upright or turned (unwarped) object of P x Q
// pixels that a commit can have changed: those drawn in the cells of the
// parts and the cells next to them, and a few more for the sampling's reach.
RectI PicturePixelsUnder(const CanvasObject& o, const std::vector<DrawnPart>& parts, int32_t P, int32_t Q) {
    constexpr int32_t C = kPlacedCell;
    RectI canvas{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const DrawnPart& part : parts) canvas = BoundsOf(canvas, part.rect);
    if (canvas.IsEmpty() || !(o.width > 0) || !(o.height > 0)) return {};
    canvas = RectI{canvas.left - C, canvas.top - C, canvas.right + C, canvas.bottom + C};
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& [cx, cy] : {std::pair{canvas.left, canvas.top}, std::pair{canvas.right, canvas.top},
                                 std::pair{canvas.left, canvas.bottom}, std::pair{canvas.right, canvas.bottom}}) {
        const ScenePoint local = o.CanvasToLocal({float(cx), float(cy)});
        const double px = double(local.x) * P / o.width, py = double(local.y) * Q / o.height;
        x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return {};
    // A canvas pixel covers this many picture pixels: the resampling reads
    // that far around what it writes, and bicubic two pixels more.
    const double reach = std::ceil(std::max(double(P) / o.width, double(Q) / o.height)) + 3;
    const auto clampTo = [](double v, int32_t hi) { return int32_t(std::clamp(v, 0.0, double(hi))); };
    return RectI{clampTo(std::floor(x0 - reach), P), clampTo(std::floor(y0 - reach), Q),
                 clampTo(std::ceil(x1 + reach), P), clampTo(std::ceil(y1 + reach), Q)};
}

// The copies a view keeps of one of the object's images (its filters'
// result), copied; `changed` is told once known.
CarriedCopies CopiesOfImage(const CanvasObject& o, const BitmapPtr& image) {
    CarriedCopies carried;
    if (!image) return carried;
    const int P = image->Width(), Q = image->Height();
    try {
        if (const std::vector<BitmapPtr>* levels = o.caches.levels.For(image))
            for (const BitmapPtr& level : *levels)
                if (level && level->Width() <= P && level->Height() <= Q)
                    if (BitmapPtr copy = carried.StartFrom(level)) carried.levels.push_back(std::move(copy));
        if (const BitmapPtr& preview = o.caches.preview.CopyOf(image); preview && o.caches.preview.Factor() > 1) {
            const int f = o.caches.preview.Factor();
            if (preview->Width() == (P + f - 1) / f && preview->Height() == (Q + f - 1) / f)
                if ((carried.preview = carried.StartFrom(preview))) carried.factor = f;
        }
        int f = 0;
        if (const BitmapPtr thumb = ThumbnailSourceOf(image, f);
            thumb && f > 1 && thumb->Width() == (P + f - 1) / f && thumb->Height() == (Q + f - 1) / f)
            if ((carried.thumbSource = carried.StartFrom(thumb))) carried.thumbFactor = f;
    } catch (const std::bad_alloc&) {
        return CarriedCopies{};
    }
    return carried;
}

// The copies of the object's own picture a view keeps, copied for a new
// picture of the same size that differs from it only in `changed`; empty
// when there are none of that very picture (a filter's result, a warp or
// a mask is drawn from other images).
CarriedCopies CopiesToCarry(const CanvasObject& o, const RectI& changed, int32_t P, int32_t Q) {
    const ImagePart* own = OwnPicturePart(o);
    if (!own || !own->decoded || changed.IsEmpty() || own->decoded->Width() != P || own->decoded->Height() != Q)
        return CarriedCopies{};
    CarriedCopies carried = CopiesOfImage(o, own->decoded);
    try {
        carried.changed.assign(1, changed);
    } catch (const std::bad_alloc&) {
        return CarriedCopies{};
    }
    return carried;
}

// A copy's pixels to make again, given those that read a change (any
// number of windows, overlapping or not): each row's span from the first
// to the last pixel asked of it, a few rows gathered into one window where
// that reads little more. Disjoint, they are made side by side. A changed
// row of a blurred picture spreads over a few thousand pixels around the
// stroke, while the bounds of them all, reaching the odd pixel further off
// that the filter's truncation tips over, can hold ten times as many.
std::vector<RectI> RowWindows(const std::vector<RectI>& asked, int width, int height) {
    constexpr int kRowsAWindow = 8;
    std::vector<int> from(size_t(height), width), to(size_t(height), 0);
    for (const RectI& a : asked)
        for (int y = std::max(0, a.top); y < std::min(height, a.bottom); ++y) {
            from[size_t(y)] = std::min(from[size_t(y)], std::max(0, a.left));
            to[size_t(y)] = std::max(to[size_t(y)], std::min(width, a.right));
        }
    std::vector<RectI> windows;
    int64_t askedArea = 0;  // of the last window's rows
    for (int y = 0; y < height; ++y) {
        const int a = from[size_t(y)], b = to[size_t(y)];
        if (a >= b) continue;
        RectI* last = windows.empty() ? nullptr : &windows.back();
        if (last && last->bottom == y && last->Height() < kRowsAWindow) {
            const RectI grown{std::min(last->left, a), last->top, std::max(last->right, b), y + 1};
            if (int64_t(grown.Width()) * grown.Height() * 4 <= (askedArea + (b - a)) * 5) {
                *last = grown;
                askedArea += b - a;
                continue;
            }
        }
        windows.push_back(RectI{a, y, b, y + 1});
        askedArea = b - a;
    }
    return windows;
}

// Makes the carried copies' pixels that read `changed` again from the new
// picture: the same bytes as copies made from all of it. Where memory is
// too short even for that (a few rows of scratch), the window keeps the old
// picture's pixels until the view asks for another size.
void RemakeCopiesAroundChange(CarriedCopies& carried, const Bitmap& picture) {
    const int P = picture.Width(), Q = picture.Height();
    const RectI whole{0, 0, P, Q};
    std::vector<RectI> asked;
    // The windows of each copy side by side, each made on one thread.
    const auto remake = [&](Bitmap& copy, const auto& make) {
        const std::vector<RectI> windows = RowWindows(asked, copy.Width(), copy.Height());
        ParallelFor<size_t>(0, windows.size(), Split::Dynamic(1, windows.size() > 1),
                            [&](size_t k) { make(copy, windows[k]); });
    };
    for (const BitmapPtr& level : carried.levels) {
        const int nw = level->Width(), nh = level->Height();
        asked.clear();
        for (const RectI& changed : carried.changed) asked.push_back(ShrunkPixelsReading(changed, P, Q, nw, nh));
        remake(*level, [&](Bitmap& copy, const RectI& window) {
            uint8_t* out = copy.Data() + int64_t(window.top) * copy.Stride() + int64_t(window.left) * 4;
            ShrinkPremultipliedAreaPart(picture.Data(), picture.Stride(), whole, P, Q, nw, nh, window, out,
                                        copy.Stride());
        });
    }
    // Whole blocks of the factor around the change: a block the picture's
    // edge cuts is cut the same way here.
    const auto reduceAround = [&](Bitmap& copy, int f) {
        asked.clear();
        for (const RectI& c : carried.changed)
            asked.push_back(RectI{c.left / f, c.top / f, (c.right + f - 1) / f, (c.bottom + f - 1) / f});
        remake(copy, [&](Bitmap& to, const RectI& window) {
            const int x0 = window.left * f, y0 = window.top * f;
            const int x1 = std::min(P, window.right * f), y1 = std::min(Q, window.bottom * f);
            const BitmapPtr part =
                ReduceBitmap(picture.Data() + int64_t(y0) * picture.Stride() + int64_t(x0) * 4, x1 - x0, y1 - y0,
                             picture.Stride(), f);
            if (part)
                for (int y = 0; y < part->Height(); ++y)
                    std::memcpy(to.Row(window.top + y) + int64_t(window.left) * 4, part->Row(y),
                                size_t(part->Width()) * 4);
        });
    };
    if (carried.preview) reduceAround(*carried.preview, carried.factor);
    if (carried.thumbSource) reduceAround(*carried.thumbSource, carried.thumbFactor);
}
void RemakeAroundChange(CarriedCopies& carried, const Bitmap& picture) {
    carried.Fill();
    try {
        RemakeCopiesAroundChange(carried, picture);
    } catch (const std::bad_alloc&) {
        LogError("Not enough memory to bring the view's reduced copies of the painted picture up to date.");
    }
}

}  // namespace

// What a Gaussian Blur's kept result needs to be brought up to date after a
// stroke (its columns' state every few hundred rows), made from the
// picture the session opened on while it is painted. Made once: by the
// worker it was handed to or, where that has not started it yet, by the
// commit's work.
struct FilterMarks {
    PixelsBeingMade made;
    // The picture they are made of: held until they are made, then let go
    // of (the commit's work may then hand its pixels on to the new picture).
    BitmapPtr source;
    std::weak_ptr<Bitmap> of;  // the same, to tell it by
    std::vector<EffectInstance> stack;
    std::shared_ptr<EffectStackKept> kept;  // once made; null when they could not be
};

namespace {

// The object's filtered picture, drawn from its own picture now, as a
// commit can bring it up to date: null where there is none or it is not
// one the marks can serve.
const ImagePart* FilteredOwnPicture(const CanvasObject& o) {
    const ObjectRenderCaches& c = o.caches;
    const ImagePart* own = OwnPicturePart(o);
    if (!own || !own->decoded || !o.warp.IsIdentity() || !c.effectValid || !c.effect ||
        c.effectGeneration != o.generation || c.effectSource != own->decoded || c.effect == c.effectSource ||
        !c.effect->OwnsPixels() || !EffectStackUpdates(o.effects))
        return nullptr;
    return own;
}

// The object's kept filter result, brought up to date with its picture by
// the work that makes the picture's pixels: a stroke on a camera's photo
// under a Gaussian Blur filters again only what the stroke reaches, to the
// bytes of a whole run, instead of the whole photo at the next draw. The
// view's reduced copies of the result follow it the same way.
struct CarriedEffect {
    // The picture the result was made from; before its pixels can be
    // handed on to the new picture, only the part the update reads of it.
    BitmapPtr before;
    BitmapPtr result;  // that result, let go of once read
    BitmapPtr made;    // the result for the new picture
    std::shared_ptr<FilterMarks> marks;  // let go of once used
    std::vector<EffectInstance> stack;
    RectI changed;  // picture pixels
    float offsetX = 0, offsetY = 0;
    const Bitmap* resultAddress = nullptr;
    CarriedCopies copies;

    // Keeps of the old picture only what the update reads of it (once,
    // before the new picture is made); where memory is short, all of it.
    void KeepOnlyWhatIsRead() {
        if (!before) return;
        const RectI reads = EffectStackReadsBefore(changed, before->Width(), before->Height());
        if (reads.IsEmpty()) return;
        BitmapPtr part = Bitmap::Create(reads.Width(), reads.Height());
        if (!part) return;
        for (int y = 0; y < reads.Height(); ++y)
            std::memcpy(part->Row(y), before->Row(reads.top + y) + int64_t(reads.left) * 4, size_t(reads.Width()) * 4);
        before = std::move(part);
    }

    // Fills `made` for `after`: the old result's pixels taken over (copied
    // where something else still holds them) and brought up to date; where
    // that cannot be done, the stack run whole.
    void Make(const BitmapPtr& after) {
        bool ok = after && result && made && marks;
        if (ok) {
            marks->made.Complete();
            ok = marks->kept != nullptr;
        }
        if (ok && !(result.use_count() == 1 && made->SwapPixels(*result)))
            for (int y = 0; y < made->Height(); ++y)
                std::memcpy(made->Row(y), result->Row(y), size_t(made->Width()) * 4);
        result.reset();
        std::vector<RectI> grown;
        ok = ok && UpdateEffectStack(*before, *after, changed, stack, *made, *marks->kept, &grown);
        before.reset();
        marks.reset();
        if (!ok && after && made) {
            float ox = 0, oy = 0;
            const BitmapPtr whole = ApplyEffectStack(after, stack, ox, oy, FilterJob());
            if (whole && whole->Width() == made->Width() && whole->Height() == made->Height()) {
                for (int y = 0; y < made->Height(); ++y)
                    std::memcpy(made->Row(y), whole->Row(y), size_t(made->Width()) * 4);
            } else {
                made->Clear(0);
            }
            grown.assign(1, RectI{0, 0, made->Width(), made->Height()});
        }
        copies.changed = std::move(grown);
        copies.Fill();
        if (made && !copies.Empty() && !copies.changed.empty()) RemakeAroundChange(copies, *made);
    }
};

// What the object keeps of its filters' result to be carried over to the
// picture a commit makes of it, which differs from its own only in
// `changed` and has its size; null when there is nothing to carry (no kept
// result of that very picture, or no marks made of it).
std::shared_ptr<CarriedEffect> EffectToCarry(const CanvasObject& o, const std::shared_ptr<FilterMarks>& marks,
                                             const RectI& changed, int32_t P, int32_t Q) {
    const ObjectRenderCaches& c = o.caches;
    const ImagePart* own = FilteredOwnPicture(o);
    if (!own || !marks || marks->of.lock() != own->decoded || !(marks->stack == o.effects) || changed.IsEmpty() ||
        own->decoded->Width() != P || own->decoded->Height() != Q)
        return nullptr;
    try {
        auto carried = std::make_shared<CarriedEffect>();
        carried->before = own->decoded;
        carried->result = c.effect;
        carried->resultAddress = c.effect.get();
        carried->offsetX = c.effectOffsetX;
        carried->offsetY = c.effectOffsetY;
        carried->marks = marks;
        carried->stack = o.effects;
        carried->changed = changed;
        carried->copies = CopiesOfImage(o, c.effect);
        // Its pixels are mapped as they are written (or taken over whole).
        carried->made = Bitmap::Create(c.effect->Width(), c.effect->Height());
        if (!carried->made) return nullptr;
        return carried;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

std::shared_ptr<FilterMarks> StartFilterMarks(const CanvasObject& object) {
    const ImagePart* own = FilteredOwnPicture(object);
    if (!own) return nullptr;
    std::shared_ptr<FilterMarks> marks;
    try {
        marks = std::make_shared<FilterMarks>();
        marks->source = own->decoded;
        marks->of = own->decoded;
        marks->stack = object.effects;
        FilterMarks* m = marks.get();
        // A result a view at rest put aside on disk is read back while the
        // user paints, not page by page as the commit writes into it.
        marks->made.SetWork([m, result = std::weak_ptr<Bitmap>(object.caches.effect)] {
            if (const BitmapPtr kept = result.lock()) kept->ReadPixelsAhead();
            m->kept = MarkEffectStack(*m->source, m->stack, FilterJob());
            m->source.reset();
        });
        // Inline (tests), or where no worker can be had, the commit's work
        // makes them when it needs them.
        if (!BackgroundWork::Get().RunsInline()) {
            const std::weak_ptr<FilterMarks> weak = marks;
            BackgroundWork::Get().Submit(JobKey{JobKind::Encode, m}, [weak](const CancelFlag& cancel) {
                if (cancel.Cancelled()) return;
                if (const std::shared_ptr<FilterMarks> held = weak.lock()) held->made.Complete();
            }, nullptr);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::system_error&) {
    }
    return marks;
}

namespace {

// Said once when a commit could not keep the object in its own frame.
constexpr const char* kFlattenedHint =
    "The painting was flattened into the picture: its rotation, warp or resolution was not kept";

}  // namespace

void SayFlattened(CQuillfenEditorDoc& doc) {
    if (DocumentHost* host = doc.Host()) host->SetStatusHint(kFlattenedHint);
}

bool StepPlacedFromLayer(const SessionReferencePaths& reference, const CanvasObject& object,
                         const PaintJournal* journal, const float begunBox[5], const Quad& begunWarp) {
    return !reference.commitReadsWholeLayer && PaintKeepsPlacement(object) && journal &&
           journal->OriginKept() && object.rotation == begunBox[4] && object.warp.BitEquals(begunWarp);
}

bool PlacedFromLayer(const SessionReferencePaths& reference, const CanvasObject& object,
                     const PaintJournal* journal, const float begunBox[5], const Quad& begunWarp) {
    return !reference.commitReadsWholeLayer && PaintKeepsPlacement(object) && journal &&
           journal->OriginKept() && KeepsBegunBox(&object, begunBox, begunWarp);
}

std::optional<WorkingLayerStore::StoreResult> WorkingLayerStore::StoreMaskOnly() {
    const CanvasObject* object = object_;
    const PaintHistory& history = s_.history_;
    std::vector<DrawnPart> maskWritten;
    if (!(!s_.mask_.empty() && MaskWritten(history) && WrittenParts(*history.MaskJournal(), maskWritten)))
        return std::nullopt;
    const bool had = HasValidMaskPlane(*object);
    SharedPlane plane = had ? object->maskPixels : SharedPlane();
    int32_t mw = had ? object->maskWidth : 0, mh = had ? object->maskHeight : 0, pw, ph;
    MaskModePlaneSize(*object, pw, ph);
    const ObjectTransform box{object->x, object->y, object->width, object->height, object->rotation,
                              object->opacity};
    if (!PutMaskBack(plane, mw, mh, pw, ph, box, s_.mask_, W_, H_, maskWritten)) return StoreResult::NotEncoded;
    // A plane still the object's own, or none made: nothing changed.
    if (plane.empty() || (had && plane.SharesWith(object->maskPixels))) return StoreResult::NothingLeft;
    return doc_.SetObjectMask(id_, plane.Release(), mw, mh, refusedMessage_) ? StoreResult::Stored
                                                                              : StoreResult::Refused;
}

// Only where the layer was written can the painting differ from the object
// as drawn, and there the journal kept the layer as it began, which is the
// object as drawn while it keeps the box it began in (its picture there the
// one it began with, with the painting of any step stored before put back):
// a camera-size canvas is neither drawn again nor compared whole. A warp or
// a grown box is drawn over the whole canvas instead. A display let go of
// is read only around what was painted, from the layer (it holds the
// layer's pixels wherever it is read here).
void WorkingLayerStore::HoldAroundWritten() {
    const BitmapPaintSession& s = s_;
    writtenKept_ =
        keepsPlacement_ &&
        (redoStep_ ? StepPlacedFromLayer(s.reference_, *object_, s.history_.LayerJournal(), s.begun_.box, s.begun_.warp)
                   : PlacedFromLayer(s.reference_, *object_, s.history_.LayerJournal(), s.begun_.box, s.begun_.warp)) &&
        WrittenParts(*s.history_.LayerJournal(), written_);
    // Held, the new picture is put together on a worker: a photo drawn
    // small has many of its own pixels under each painted canvas pixel,
    // and a redo step need not wait here for the commit's picture.
    // Where nothing writes the layer after this step (no redo step follows)
    // the cells are read in place there, not copied.
    aroundHeld_ =
        writtenKept_ && ((!redoStep_ && s.history_.RedoCount() == 0 && s.layer_ &&
                          LayerCellsInPlace(*s.layer_, *s.layerView_, W_, H_, written_, around_, lent_)) ||
                         LayerCellsAround(*s.layerView_, W_, H_, written_, around_));
}

// The new image's pixels are made on a worker, the step recorded at once
// (the reference path makes them here, as the commit used to). The painting
// read only around what was painted serves only the blocks the journal saw
// written; else the whole display is read.
bool WorkingLayerStore::PlaceInto() {
    if (!keepsPlacement_) return false;
    const std::vector<DrawnPart>* parts = writtenKept_ ? &written_ : nullptr;
    const bool later = !s_.reference_.commitReadsWholeLayer;
    if (aroundHeld_ && PaintIntoPlacement(*s_.FindObject(), std::move(around_), W_, H_, placed_, parts, later))
        return true;
    around_ = PaintedCanvas{};
    lent_.reset();
    ReadyForWhole();
    return PaintIntoPlacement(*s_.FindObject(), s_.display_.Pixels(), W_, H_, placed_, parts, later);
}

std::optional<WorkingLayerStore::StoreResult> WorkingLayerStore::StorePlaced() {
    PlacedPaint& placed = placed_;
    // The mask strokes' blocks with their first bytes, where they are put
    // back into the plane.
    std::vector<DrawnPart> maskWritten;
    const bool maskBack = keepsPlacement_ && s_.maskPainted_ && !s_.mask_.empty() && MaskWritten(s_.history_);
    if (!(PlaceInto() && (!maskBack || WrittenParts(*s_.history_.MaskJournal(), maskWritten)))) return std::nullopt;
    const float pw = float(placed.image->Width()), ph = float(placed.image->Height());
    // The view's reduced copies of the old picture follow the change, made
    // again only around it by the work that makes the pixels (the reference
    // leaves the view to shrink the whole new picture again).
    CarriedCopies carried;
    std::shared_ptr<CarriedEffect> effect;
    if (!redoStep_ && writtenKept_ && !s_.reference_.commitReadsWholeLayer && s_.FindObject()->warp.IsIdentity()) {
        const CanvasObject& before = *s_.FindObject();
        const RectI changed = PicturePixelsUnder(before, written_, placed.image->Width(), placed.image->Height());
        carried = CopiesToCarry(before, changed, placed.image->Width(), placed.image->Height());
        effect = EffectToCarry(before, s_.begun_.filterMarks, changed, placed.image->Width(), placed.image->Height());
    }
    std::shared_ptr<CarriedCopies> carry;
    if (!carried.Empty() || effect) {
        try {
            if (!carried.Empty()) carry = std::make_shared<CarriedCopies>(std::move(carried));
            if (placed.pixels) {
                auto pixels = std::make_shared<PixelsBeingMade>();
                pixels->SetWork([inner = placed.pixels, image = std::weak_ptr<Bitmap>(placed.image), carry, effect] {
                    // The filters' update reads little of the old picture:
                    // kept apart, the rest of it can be handed on to the new
                    // one rather than copied.
                    if (effect) effect->KeepOnlyWhatIsRead();
                    inner->Complete();
                    const BitmapPtr picture = image.lock();
                    if (picture && carry) RemakeAroundChange(*carry, *picture);
                    if (effect) effect->Make(picture);
                });
                placed.pixels = std::move(pixels);
            } else {
                if (carry) RemakeAroundChange(*carry, *placed.image);
                if (effect) effect->Make(placed.image);
            }
        } catch (const std::bad_alloc&) {
            carry.reset();
            effect.reset();
        }
    }
    // A redo step's picture is let go of once its bytes are made: it is
    // decoded again when redone, and the history's budget, which counts
    // the bytes, would not see a picture held with them. The object's own
    // picture is drawn from from now on: its bytes are made only when a
    // writer asks for them.
    EncodedBytes png = redoStep_ ? EncodedBytes::Later(placed.image, placed.pixels, s_.encoder_,
                                                       "Encoding the picture…", false)
                                 : EncodedBytes::WhenRead(placed.image, placed.pixels, s_.encoder_);
    if (png.empty()) return StoreResult::NotEncoded;
    // A plane the object keeps is shared, not copied (24 MB for a camera's photo).
    const CanvasObject& now = *s_.FindObject();
    SharedPlane plane = placed.keepsMask ? now.maskPixels : SharedPlane(std::move(placed.mask));
    int32_t mw = placed.keepsMask ? now.maskWidth : placed.maskWidth;
    int32_t mh = placed.keepsMask ? now.maskHeight : placed.maskHeight;
    if (maskBack && !PutMaskBack(plane, mw, mh, placed.image->Width(), placed.image->Height(), placed.placement,
                                 s_.mask_, W_, H_, maskWritten))
        return StoreResult::NotEncoded;
    if (!doc_.ReplaceObjectBitmapSharingMask(id_, std::move(png), pw, ph, placed.placement, created_, plane,
                                             refusedMessage_, {placed.warp, mw, mh}))
        return StoreResult::Refused;
    if (carry) {
        // Kept for the new picture at once: whatever draws from them reads
        // the picture first, which makes them.
        carry->KeepFor(s_.FindObject()->caches, placed.image);
    }
    if (effect) {
        // The same for the filters' result: a draw reaches it only through
        // the picture, whose pixels are made with it. The last picture shown
        // is let go of where it is the old result (a whole camera's photo
        // filtered, held for nothing once the new one is made).
        CanvasObject& after = *s_.FindObject();
        ObjectRenderCaches& c = after.caches;
        c.effect = effect->made;
        c.effectSource = placed.image;
        c.effectOffsetX = effect->offsetX;
        c.effectOffsetY = effect->offsetY;
        c.effectGeneration = after.generation;
        c.effectSkipped.clear();
        c.effectValid = true;
        effect->copies.KeepFor(c, effect->made);
        if (c.shown && c.shown.get() == effect->resultAddress) c.shown.reset();
    }
    if (placed.pixels) MakePixelsAfterTheFrame(std::move(placed.pixels), "Storing the painting…");
    // The work reads the layer in place: the session gives it over.
    if (lent_) s_.layerLent_ = std::move(lent_);
    if (placed.partsJoined) SayFlattened(doc_);
    return StoreResult::Stored;
}
