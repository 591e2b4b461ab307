#include "brushes/BitmapPaintSession.h"
#include "brushes/BitmapPaintSessionInternal.h"
#include "brushes/PlacedPaint.h"
#include "platform/EncodedBytes.h"
#include "platform/BackgroundWork.h"
#include "platform/LargePages.h"
#include "platform/PixelsBeingMade.h"
#include "platform/WorkThreads.h"
#include "platform/WorkParallel.h"
#include <atomic>
#include <optional>

// ------------------------------------------------------------------ ending

// The working layer once a commit has let it go. The jobs that copy
// pictures out of it share it: each works under the lock and leaves it as
// the commit found it, and the last to finish lets it go on its worker.
struct HeldLayer {
    std::mutex lock;
    std::unique_ptr<TiledBitmap> layer;
    std::unique_ptr<LayerBitmapView> view;
};

// The working layer lent to the work that puts a commit's painting back:
// it reads the cells around what was painted where they lie in the layer.
// The session gives the layer over when it ends (nothing writes it after a
// commit whose steps are all stored), and the work lets it go on a worker.
struct LayerLent {
    std::unique_ptr<TiledBitmap> layer;
    std::unique_ptr<LayerBitmapView> view;
    std::shared_ptr<uint32_t[]> copies;  // cells the layer holds nowhere whole
    // The journals, whose first pixels of each written block the work
    // compares the painting with.
    PaintHistory::Parts history;
};

namespace {

// An upright object with filters keeps the box it had (where it lies on
// the canvas): the filters reach past its pixels and draw within their
// object's box, so a tighter box would change the picture where nothing
// was painted.
void KeepFilteredBox(const CanvasObject* object, int32_t W, int32_t H, int32_t& left, int32_t& top, int32_t& right,
                     int32_t& bottom) {
    if (object && !object->effects.empty() && object->rotation == 0 && object->warp.IsIdentity() &&
        object->x == std::floor(object->x) && object->y == std::floor(object->y) &&
        object->width == std::floor(object->width) && object->height == std::floor(object->height) &&
        std::abs(object->x) < 1e9f && std::abs(object->y) < 1e9f && object->width < 1e9f && object->height < 1e9f) {
        const int64_t x0 = int64_t(object->x), y0 = int64_t(object->y);
        const int64_t x1 = x0 + int64_t(object->width) - 1, y1 = y0 + int64_t(object->height) - 1;
        left = int32_t(std::clamp<int64_t>(std::min<int64_t>(left, x0), 0, W - 1));
        top = int32_t(std::clamp<int64_t>(std::min<int64_t>(top, y0), 0, H - 1));
        right = int32_t(std::clamp<int64_t>(std::max<int64_t>(right, x1), 0, W - 1));
        bottom = int32_t(std::clamp<int64_t>(std::max<int64_t>(bottom, y1), 0, H - 1));
    }
}

// Whether the object keeps the box and warp the session began with: the
// layer's first pixels are then the object as drawn.
bool KeepsBegunBox(const CanvasObject* object, const float begunBox[5], const Quad& begunWarp) {
    return object && object->warp.BitEquals(begunWarp) && object->x == begunBox[0] &&
           object->y == begunBox[1] && object->width == begunBox[2] && object->height == begunBox[3] &&
           object->rotation == begunBox[4];
}

// Whether a step kept redoable after the commit is put back from the layer
// around what was written: the object is the commit's, which put this
// session's painting back into the object it began with, grown maybe but
// neither turned nor warped otherwise, so the journal's first pixels are
// still what it draws wherever the layer was not written.
bool StepPlacedFromLayer(const SessionReferencePaths& reference, const CanvasObject& object,
                         const PaintJournal* journal, const float begunBox[5], const Quad& begunWarp) {
    return !reference.commitReadsWholeLayer && PaintKeepsPlacement(object) && journal &&
           journal->OriginKept() && object.rotation == begunBox[4] && object.warp.BitEquals(begunWarp);
}

// Whether anything wrote the session's mask (an undo step too).
bool MaskWritten(const PaintHistory& history) { return history.MaskJournal() && history.MaskJournal()->Written(); }

// Whether a picture stored over the canvas box (left, top, width, height)
// keeps the object's own plane, shared: the session sampled that plane one
// to one at that box (maskFrom, at fromX, fromY) and nothing wrote the mask.
bool SharesPlaneAt(const CanvasObject& object, const SharedPlane& maskFrom, int32_t fromX, int32_t fromY,
                   bool maskWritten, int32_t left, int32_t top, int32_t width, int32_t height) {
    return !maskFrom.empty() && !maskWritten && left == fromX && top == fromY && width == object.maskWidth &&
           height == object.maskHeight && HasValidMaskPlane(object) && object.maskPixels.SharesWith(maskFrom);
}

// Whether the session's canvas-sized plane (empty: all white) is anything
// but white over the box. Row by row against a white row: memcmp's vector
// loop reads a 24 MP mask in a few milliseconds on one core, without
// waiting for others.
bool MaskDiffersUnder(const std::vector<uint8_t>& mask, int32_t W, int32_t left, int32_t top, int32_t width,
                      int32_t height) {
    if (mask.empty()) return false;
    const std::vector<uint8_t> white(size_t(width), 255);
    for (int32_t y = 0; y < height; ++y)
        if (std::memcmp(mask.data() + size_t(top + y) * size_t(W) + size_t(left), white.data(), size_t(width)) != 0)
            return true;
    return false;
}

// The mask a picture stored over the box keeps: the session's plane under
// it. An all-white mask is dropped (none) only where the object had none: a
// mask the object has (a new one is white) stays with it.
std::vector<uint8_t> MaskUnder(const CanvasObject* object, const std::vector<uint8_t>& mask, int32_t W, int32_t left,
                               int32_t top, int32_t width, int32_t height) {
    if (!MaskDiffersUnder(mask, W, left, top, width, height) && !(object && HasValidMaskPlane(*object))) return {};
    if (mask.empty()) return FreshBytes(size_t(width) * size_t(height), 255);
    std::vector<uint8_t> out = FreshBytes(size_t(width) * size_t(height), 0);
    ParallelFor(0, height, Split::Static(), [&](int32_t y) {
        std::memcpy(out.data() + size_t(y) * width, mask.data() + size_t(top + y) * size_t(W) + size_t(left),
                    size_t(width));
    });
    return out;
}

// The working layer's pixels around r (grown by the few pixels a bilinear
// read near r reaches), in a canvas-sized buffer whose other pages are never
// touched: mask mode's commit on a turned object reads the painting only
// there, and a display let go of is not made whole for it. Null when memory
// is short.
BitmapPtr LayerAround(LayerBitmapView& view, int32_t W, int32_t H, const PaintRect& r) {
    BitmapPtr out = Bitmap::Create(W, H);
    if (!out || r.Empty()) return out;
    PaintRect a;
    if (!ClipToCanvas(W, H, int64_t(r.left) - 4, int64_t(r.top) - 4, int64_t(r.right) + 4, int64_t(r.bottom) + 4, a))
        return out;
    ParallelFor(a.top, a.bottom, Split::Static(int64_t(a.right - a.left) * (a.bottom - a.top) >= (int64_t(1) << 18)),
                [&](int32_t y) { view.ReadRect(a.left, y, a.right - a.left, 1, out->Row32(y) + a.left); });
    return out;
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
            for (size_t k = 0; k < copied.size(); ++k) {
                const size_t i = copied[k];
                const int32_t x = cellX(i), y = cellY(i);
                const int32_t w = std::min(C, W - x), h = std::min(C, H - y);
                uint32_t* cell = lent->copies.get() + k * size_t(C) * C;
                for (int32_t r = 0; r < h; ++r) view.ReadRect(x, y + r, w, 1, cell + size_t(r) * C);
                out.cells[i] = cell;
            }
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

// Said once when a commit could not keep the object in its own frame.
constexpr const char* kFlattenedHint =
    "The painting was flattened into the picture: its rotation, warp or resolution was not kept";

void SayFlattened(CQuillfenEditorDoc& doc) {
    if (DocumentHost* host = doc.Host()) host->SetStatusHint(kFlattenedHint);
}

// Whether anything of the object is drawn past the canvas's edges.
bool ReachesPastCanvas(const CanvasObject& object, int32_t W, int32_t H) {
    const SceneRect b = object.GetBounds();
    return !(b.x >= 0 && b.y >= 0 && b.x + b.width <= float(W) && b.y + b.height <= float(H));
}

// Whether anything wrote the working layer (an undo step too).
bool LayerWritten(const PaintHistory& history) { return history.LayerJournal() && history.LayerJournal()->Written(); }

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

// The painted rectangle of the working layer (inclusive; right < 0 when
// nothing is left): each row's first and last pixels with some alpha, read
// from either end a short run at a time, so an opaque picture costs a few
// pixels a row instead of the canvas. Only tiles that were written or that
// the layer's base reaches can hold such a pixel: the rest read as zero and
// are passed over, so a new object's layer costs what was painted on it.
// anyOnly: only whether anything is left (right >= 0 then, the box being
// the first pixel found): rows are read in turn from the top until one
// holds a pixel, which for a picture left on the layer is a row or two, and
// only a long search is handed to the cores.
void LayerBounds(const TiledBitmap& layer, LayerBitmapView& view, int32_t W, int32_t H, int32_t& left, int32_t& top,
                 int32_t& right, int32_t& bottom, bool anyOnly = false) {
    left = W, top = H, right = -1, bottom = -1;
    const int32_t T = layer.TileSize();
    const int32_t cols = (W + T - 1) / T, rows = (H + T - 1) / T;
    // For each tile row, the columns that may hold a pixel; all of them when
    // the list cannot be had.
    std::vector<std::vector<int32_t>> may;
    try {
        may.resize(size_t(rows));
        std::vector<uint8_t> marked(size_t(cols) * size_t(rows), 0);
        int bl, bt, br, bb;
        layer.BaseArea(bl, bt, br, bb);
        if (br > bl && bb > bt)
            for (int32_t ty = bt / T; ty <= (bb - 1) / T && ty < rows; ++ty)
                for (int32_t tx = bl / T; tx <= (br - 1) / T && tx < cols; ++tx)
                    marked[size_t(ty) * size_t(cols) + size_t(tx)] = 1;
        for (const auto& entry : layer.Tiles()) {
            const TiledBitmap::Tile& tile = entry.second;
            if (!tile.pixels.empty() && tile.tx >= 0 && tile.ty >= 0 && tile.tx < cols && tile.ty < rows)
                marked[size_t(tile.ty) * size_t(cols) + size_t(tile.tx)] = 1;
        }
        for (int32_t ty = 0; ty < rows; ++ty)
            for (int32_t tx = 0; tx < cols; ++tx)
                if (marked[size_t(ty) * size_t(cols) + size_t(tx)]) may[size_t(ty)].push_back(tx);
    } catch (const std::bad_alloc&) {
        may.clear();
    }
    const bool all = may.empty();
    constexpr int32_t kRun = 64;
    // The first pixel with some alpha in row y, or -1.
    const auto firstIn = [&](int32_t y, uint32_t* run) {
        const std::vector<int32_t>* columns = all ? nullptr : &may[size_t(y / T)];
        const size_t count = all ? size_t(cols) : columns->size();
        for (size_t c = 0; c < count; ++c) {
            const int32_t tx = all ? int32_t(c) : (*columns)[c];
            const int32_t end = std::min(W, (tx + 1) * T);
            for (int32_t x = tx * T; x < end; x += kRun) {
                const int32_t n = std::min(kRun, end - x);
                view.ReadRect(x, y, n, 1, run);
                for (int32_t i = 0; i < n; ++i)
                    if (run[i] >> 24) return x + i;
            }
        }
        return -1;
    };
    if (anyOnly) {
        uint32_t run[kRun];
        int64_t read = 0;
        for (int32_t y = 0; y < H && read < (int64_t(1) << 16); ++y) {
            if (const int32_t first = firstIn(y, run); first >= 0) {
                left = right = first, top = bottom = y;
                return;
            }
            const size_t count = all ? size_t(cols) : may[size_t(y / T)].size();
            read += int64_t(count) * T;
        }
    }
    std::tie(left, top, right, bottom) = ParallelReduce(
        0, H, Split::Static(), std::tuple{left, top, right, bottom}, [&](int32_t y, auto& box) {
        auto& [left, top, right, bottom] = box;
        const std::vector<int32_t>* columns = all ? nullptr : &may[size_t(y / T)];
        const size_t count = all ? size_t(cols) : columns->size();
        const auto column = [&](size_t c) { return all ? int32_t(c) : (*columns)[c]; };
        uint32_t run[kRun];
        const int32_t first = firstIn(y, run);
        if (first < 0) return;
        int32_t last = first;
        for (size_t c = count; c-- > 0 && last == first;) {
            const int32_t start = std::max(first + 1, column(c) * T);
            for (int32_t end = std::min(W, (column(c) + 1) * T); end > start && last == first;) {
                const int32_t x = std::max(start, end - kRun), n = end - x;
                view.ReadRect(x, y, n, 1, run);
                for (int32_t i = n - 1; i >= 0; --i)
                    if (run[i] >> 24) {
                        last = x + i;
                        break;
                    }
                end = x;
            }
        }
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }, JoinMinMax<2>());
}

// Makes the pixels on a worker once the frame showing the commit is drawn:
// a copy over every core meanwhile would make that frame wait for a core
// (whatever reads the picture sooner makes it on the spot).
void MakePixelsAfterTheFrame(std::shared_ptr<PixelsBeingMade> pixels, const char* label) {
    EncodedBytes::StartLater::Hold([pixels = std::move(pixels), label] {
        BackgroundWork::Get().Submit(JobKey{JobKind::Encode, pixels.get()},
                                     [pixels](const CancelFlag& cancel) {
                                         if (!cancel.Cancelled()) pixels->Complete();
                                     },
                                     nullptr, label);
    });
}

// Swaps a step's blocks with the layer's pixels under them: the step is
// applied, or taken back again. A block's row at a time through a buffer on
// the stack, so that it allocates nothing on a worker.
void SwapStep(LayerBitmapView& view, PaintStep& step) {
    constexpr int32_t kRun = PaintJournal::kBlock;
    uint32_t run[kRun];
    for (PaintBlock& b : step) {
        if (b.mask) continue;
        for (int32_t y = 0; y < b.h; ++y)
            for (int32_t x = 0; x < b.w; x += kRun) {
                const int32_t n = std::min(kRun, b.w - x);
                uint32_t* mine = b.pixels.data() + size_t(y) * size_t(b.w) + size_t(x);
                view.ReadRect(b.x + x, b.y + y, n, 1, run);
                view.WriteRect(b.x + x, b.y + y, n, 1, mine);
                std::copy(run, run + n, mine);
            }
    }
}

// The committed picture's pixels copied out of the working layer on a
// worker: the session hands the layer over (it ends after the commit and
// never reads it again), records the step at once with the picture still
// being made, and whatever reads the picture first completes the copy. A
// step that is not stored gives the layer back to the session, which stays
// open with it.
class LayerCropJob {
public:
    LayerCropJob() : state_(std::make_shared<State>()), pixels_(std::make_shared<PixelsBeingMade>()) {}

    // The picture for the box (left, top, width x height) of the layer;
    // null when its memory cannot be had (nothing is taken then).
    BitmapPtr Take(std::unique_ptr<TiledBitmap>& layer, std::unique_ptr<LayerBitmapView>& view, int32_t left,
                   int32_t top, int32_t width, int32_t height) {
        BitmapPtr picture = Bitmap::Create(width, height);
        std::shared_ptr<HeldLayer> held;
        try {
            held = std::make_shared<HeldLayer>();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        if (!picture) return nullptr;
        State& s = *state_;
        s.left = left, s.top = top, s.width = width, s.height = height;
        s.picture = picture;
        held->layer = std::move(layer);
        held->view = std::move(view);
        s.held = std::move(held);
        // The work holds its share of the layer until it has run; the last
        // share goes on the worker that ran it.
        pixels_->SetWork([state = state_] {
            State& m = *state;
            const BitmapPtr picture = m.picture.lock();
            const std::shared_ptr<HeldLayer> held = std::move(m.held);
            if (picture && held) {
                std::lock_guard<std::mutex> hold(held->lock);
                if (held->view) {
                    // The picture's rows are packed: bands are read straight into them.
                    constexpr int32_t kBand = 64;
                    ParallelFor(0, (m.height + kBand - 1) / kBand, Split::Dynamic(), [&](int32_t b) {
                        const int32_t y = b * kBand;
                        held->view->ReadRect(m.left, m.top + y, m.width, std::min(kBand, m.height - y),
                                             picture->Row32(y));
                    });
                }
            }
        });
        return picture;
    }
    const std::shared_ptr<PixelsBeingMade>& Pixels() const { return pixels_; }
    // The layer taken, shared: the undone strokes kept redoable copy their
    // pictures out of it too.
    std::shared_ptr<HeldLayer> Held() const { return state_->held; }
    // The step was not stored: the session keeps its layer (held, the share
    // Held gave: the work may have run already, on the spot, and let its own
    // go). Nobody holds the picture of a step that was not stored: a work
    // run after this finds no layer and leaves the picture as it is.
    static void GiveBack(const std::shared_ptr<HeldLayer>& held, std::unique_ptr<TiledBitmap>& layer,
                         std::unique_ptr<LayerBitmapView>& view) {
        if (!held) return;  // never taken (no memory for the picture)
        std::lock_guard<std::mutex> hold(held->lock);
        layer = std::move(held->layer);
        view = std::move(held->view);
    }
    // The step was stored: the copy runs on a worker and the layer is let
    // go there. It starts with the commit's encodes, once the frame showing
    // the result is drawn: a canvas-sized copy over every core meanwhile
    // makes that frame wait for a core (whatever reads the picture sooner
    // makes it on the spot).
    void Start() {
        state_.reset();
        MakePixelsAfterTheFrame(pixels_, "Storing the painting…");
    }

private:
    struct State {
        std::shared_ptr<HeldLayer> held;
        int32_t left = 0, top = 0, width = 0, height = 0;
        std::weak_ptr<Bitmap> picture;
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<PixelsBeingMade> pixels_;
};

void DeleteCreatedObject(CQuillfenEditorDoc* doc, CanvasDocument* scene, const std::string& id) {
    if (!doc || !scene || id.empty()) return;
    scene->DeleteObject(id);
    doc->UpdateAllViews();
}

}  // namespace

bool RedoPicturesFromLayer(const SessionReferencePaths& reference, bool framed, bool maskWritten) {
    return !reference.redoPicturesHere && !maskWritten && !framed;
}

bool PlacedFromLayer(const SessionReferencePaths& reference, const CanvasObject& object,
                     const PaintJournal* journal, const float begunBox[5], const Quad& begunWarp) {
    return !reference.commitReadsWholeLayer && PaintKeepsPlacement(object) && journal &&
           journal->OriginKept() && KeepsBegunBox(&object, begunBox, begunWarp);
}

void BitmapPaintSession::DiscardPainting() {
    // Work in flight is completed and dropped: nothing may write the
    // buffers as they go.
    queue_.Reset();
    prepareStop_ = CancelFlag();
    copyAsked_ = false;
    displayReady_ = true;
    cloneState_ = CloneSourceState{};
    hiddenObjects_.clear();
    // The canvas-sized buffers are let go on a worker: handing a few hundred
    // megabytes back to the system takes the interface tens of milliseconds.
    // Nothing reads them any more (the stroke thread is idle).
    struct Released {
        std::unique_ptr<BrushEngine> engine;
        PaintHistory::Parts history;
        std::unique_ptr<DabRenderer> renderer;
        std::unique_ptr<MaskBitmapView> maskView;
        std::vector<uint8_t> mask, maskOut;
        std::unique_ptr<LayerBitmapView> layerView;
        std::unique_ptr<TiledBitmap> layer;
        BitmapPtr display;
        CompositeSurface backdrop;
        ~Released() { Clear(); }
        void Clear() {
            // Users before what they use.
            engine.reset();
            history.layer.reset();
            history.mask.reset();
            renderer.reset();
            maskView.reset();
            std::vector<uint8_t>().swap(mask);
            std::vector<uint8_t>().swap(maskOut);
            layerView.reset();
            layer.reset();
            display.reset();
            history.undo.clear();
            history.redo.clear();
            backdrop.Release();
        }
    };
    composer_.Detach();
    // A commit's work that reads the layer in place takes it (and the view
    // it was read through) for as long as it needs it; one that has run
    // already holds no share.
    if (layerLent_ && layerLent_.use_count() > 1) {
        layerLent_->view = std::move(layerView_);
        layerLent_->layer = std::move(layer_);
        layerLent_->history = history_.Close();
    }
    layerLent_.reset();
    std::shared_ptr<Released> released;
    try {
        released = std::make_shared<Released>();
    } catch (const std::bad_alloc&) {
    }
    if (released) {
        Released& r = *released;
        r.engine = std::move(engine_);
        r.history = history_.Close();
        r.renderer = std::move(renderer_);
        r.maskView = std::move(maskView_);
        r.mask.swap(mask_);
        r.maskOut.swap(maskOut_);
        r.layerView = std::move(layerView_);
        r.layer = std::move(layer_);
        r.display = display_.Release();
        backdrop_.Release(r.backdrop);
    }
    engine_.reset();
    history_.Close();
    renderer_.reset();
    maskView_.reset();
    std::vector<uint8_t>().swap(mask_);
    std::vector<uint8_t>().swap(maskOut_);
    layerView_.reset();
    layer_.reset();
    display_.Release();
    level_.Drop();
    shown_.Reset();
    // The undo blocks are many small allocations: their pages go back to the
    // system only when the heap is trimmed.
    if (released) FreeOffThread(std::move(released), true);
    pendingValid_ = false;
    strokeArea_ = PaintRect{};

    maskFrom_.clear();
    objectId_.clear();
    committing_ = false;
    createdForSession_ = false;
    active_ = false;
    editCount_ = 0;
    painted_ = false;
    maskPainted_ = false;
    framed_ = false;
    maskMode_ = false;
    width_ = height_ = 0;

    if (document_ && scene_) {
        if (scene_->selectionMask) document_->SelectionTool(*scene_).wandSource = nullptr;
    }
    if (document_ && document_->paintSession == this) document_->paintSession = nullptr;
    document_ = nullptr;
    scene_ = nullptr;
    CompositeSurface unused;
    backdrop_.Release(unused);
}

BitmapPaintSession::StoreResult BitmapPaintSession::StoreWorkingLayer(CQuillfenEditorDoc& doc,
                                                                      const std::string& id, bool created,
                                                                      const CanvasObject* object,
                                                                      const char* refusedMessage,
                                                                      bool lastMaskUse,
                                                                      std::shared_ptr<HeldLayer>* fromLayer,
                                                                      bool redoStep) {
    const int32_t W = width_, H = height_;
    int32_t left = W, top = H, right = -1, bottom = -1;
    // Canvas-sized passes share their rows out over the cores: ending a
    // session must not hold the interface for a camera-size picture.
    // The stored picture is the working layer's pixels (the display is made
    // to hold them where it does not), so the layer gives the rectangle.
    const bool keepsPlacement = !fromLayer && object && framed_ && PaintKeepsPlacement(*object);
    // Painting kept in the object's frame needs only whether anything is
    // left; the painted box is found if the painting is flattened after all.
    const bool boxFromLayer = !reference_.commitReadsWholeLayer && layer_ && layerView_;
    if (boxFromLayer)
        LayerBounds(*layer_, *layerView_, W, H, left, top, right, bottom, keepsPlacement);
    else std::tie(left, top, right, bottom) = ParallelReduce(
        0, H, Split::Static(), std::tuple{left, top, right, bottom}, [&](int32_t y, auto& box) {
        auto& [left, top, right, bottom] = box;
        // A row's first and last painted pixels, read from either end: an
        // opaque picture costs a few pixels a row, not the whole row.
        const uint8_t* row = display_.Row(y);
        int32_t first = 0;
        while (first < W && !row[size_t(first) * 4 + 3]) ++first;
        if (first == W) return;
        int32_t last = W - 1;
        while (last > first && !row[size_t(last) * 4 + 3]) --last;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }, JoinMinMax<2>());
    // An object keeps its frame: its box, turn, warp and its picture's own
    // pixel size, and every pixel away from what was painted.
    // All erased: an object wholly on the canvas is left as it was; one
    // reaching past it keeps what lies there.
    if (right < 0 && !(keepsPlacement && ReachesPastCanvas(*object, W, H))) return StoreResult::NothingLeft;
    // Only the mask was painted: the picture, box and turn stay as they are.
    if (keepsPlacement && maskPainted_ && !LayerWritten(history_) && scene_ == &doc.mainScene) {
        std::vector<DrawnPart> maskWritten;
        if (!mask_.empty() && MaskWritten(history_) && WrittenParts(*history_.MaskJournal(), maskWritten)) {
            const bool had = HasValidMaskPlane(*object);
            SharedPlane plane = had ? object->maskPixels : SharedPlane();
            int32_t mw = had ? object->maskWidth : 0, mh = had ? object->maskHeight : 0, pw, ph;
            MaskModePlaneSize(*object, pw, ph);
            const ObjectTransform box{object->x, object->y, object->width, object->height, object->rotation,
                                      object->opacity};
            if (!PutMaskBack(plane, mw, mh, pw, ph, box, mask_, W, H, maskWritten)) return StoreResult::NotEncoded;
            // A plane still the object's own, or none made: nothing changed.
            if (plane.empty() || (had && plane.SharesWith(object->maskPixels))) return StoreResult::NothingLeft;
            return doc.SetObjectMask(id, plane.Release(), mw, mh, refusedMessage) ? StoreResult::Stored
                                                                                   : StoreResult::Refused;
        }
    }
    // Only where the layer was written can the painting differ from the
    // object as drawn, and there the journal kept the layer as it began,
    // which is the object as drawn while it keeps the box it began in (its
    // picture there the one it began with, with the painting of any step
    // stored before put back): a camera-size canvas is neither drawn again
    // nor compared whole. A warp or a grown box is drawn over the whole
    // canvas instead. A display let go of is read only around what was
    // painted, from the layer (it holds the layer's pixels wherever it is
    // read here).
    std::vector<DrawnPart> written;
    const bool writtenKept =
        keepsPlacement &&
        (redoStep ? StepPlacedFromLayer(reference_, *object, history_.LayerJournal(), begunBox_, begunWarp_)
                  : PlacedFromLayer(reference_, *object, history_.LayerJournal(), begunBox_, begunWarp_)) &&
        WrittenParts(*history_.LayerJournal(), written);
    PaintedCanvas around;
    // Held, the new picture is put together on a worker: a photo drawn
    // small has many of its own pixels under each painted canvas pixel,
    // and a redo step need not wait here for the commit's picture.
    // Where nothing writes the layer after this step (no redo step follows)
    // the cells are read in place there, not copied.
    std::shared_ptr<LayerLent> lent;
    const bool aroundHeld =
        writtenKept && ((!redoStep && history_.RedoCount() == 0 && layer_ &&
                         LayerCellsInPlace(*layer_, *layerView_, W, H, written, around, lent)) ||
                        LayerCellsAround(*layerView_, W, H, written, around));
    // A redo step that meant to read the layer around what was painted
    // finds the display as the step before left it: it is read back whole.
    const auto readyForWhole = [&] {
        if (!display_.Behind() && !redoStep) return;
        display_.OwnHere([this] { FinishStrokeWork(); }, false);
        if (redoStep) {
            display_.TakeBack();
            level_.Drop();
        }
        if (uint8_t* pixels = display_.Writable()) CopyWholeLayerTo(*layerView_, pixels, int64_t(W) * 4, W, H);
    };
    PlacedPaint placed;
    bool flattened = false;
    // The new image's pixels are made on a worker, the step recorded at once
    // (the reference path makes them here, as the commit used to). The
    // painting read only around what was painted serves only the blocks
    // the journal saw written; else the whole display is read.
    const auto placedInto = [&] {
        if (!keepsPlacement) return false;
        const std::vector<DrawnPart>* parts = writtenKept ? &written : nullptr;
        const bool later = !reference_.commitReadsWholeLayer;
        if (aroundHeld && PaintIntoPlacement(*FindObject(), std::move(around), W, H, placed, parts, later))
            return true;
        around = PaintedCanvas{};
        lent.reset();
        readyForWhole();
        return PaintIntoPlacement(*FindObject(), display_.Pixels(), W, H, placed, parts, later);
    };
    // The mask strokes' blocks with their first bytes, where they are put
    // back into the plane.
    std::vector<DrawnPart> maskWritten;
    const bool maskBack = keepsPlacement && maskPainted_ && !mask_.empty() && MaskWritten(history_);
    if (placedInto() && (!maskBack || WrittenParts(*history_.MaskJournal(), maskWritten))) {
        const float pw = float(placed.image->Width()), ph = float(placed.image->Height());
        // A redo step's picture is let go of once its bytes are made: it is
        // decoded again when redone, and the history's budget, which counts
        // the bytes, would not see a picture held with them.
        EncodedBytes png = placed.pixels ? EncodedBytes::Later(placed.image, placed.pixels, encoder_,
                                                               "Encoding the picture…", !redoStep)
                                         : EncodedBytes::Later(placed.image, encoder_);
        if (png.empty()) return StoreResult::NotEncoded;
        // A plane the object keeps is shared, not copied (24 MB for a camera's photo).
        const CanvasObject& now = *FindObject();
        SharedPlane plane = placed.keepsMask ? now.maskPixels : SharedPlane(std::move(placed.mask));
        int32_t mw = placed.keepsMask ? now.maskWidth : placed.maskWidth;
        int32_t mh = placed.keepsMask ? now.maskHeight : placed.maskHeight;
        if (maskBack && !PutMaskBack(plane, mw, mh, placed.image->Width(), placed.image->Height(), placed.placement,
                                     mask_, W, H, maskWritten))
            return StoreResult::NotEncoded;
        if (!doc.ReplaceObjectBitmapSharingMask(id, std::move(png), pw, ph, placed.placement, created, plane,
                                                refusedMessage, {placed.warp, mw, mh}))
            return StoreResult::Refused;
        if (placed.pixels) MakePixelsAfterTheFrame(std::move(placed.pixels), "Storing the painting…");
        // The work reads the layer in place: the session gives it over.
        if (lent) layerLent_ = std::move(lent);
        if (placed.partsJoined) SayFlattened(doc);
        return StoreResult::Stored;
    }
    // The object cannot hold the painting in its frame: it is stored as an
    // upright picture of the painting's box, and the user is told so.
    if (keepsPlacement) {
        if (right < 0) return StoreResult::NothingLeft;
        flattened = true;
        if (boxFromLayer) LayerBounds(*layer_, *layerView_, W, H, left, top, right, bottom);
    }
    KeepFilteredBox(object, W, H, left, top, right, bottom);
    const int32_t cw = right - left + 1, ch = bottom - top + 1;
    // The crop is what the object draws from now on; its PNG bytes are made
    // on a worker, and whatever writes them waits. An encode that ran at once
    // (no workers) and failed keeps the session open.
    // The display's own pixels become the picture where the painting fills
    // most of the canvas: a fresh canvas-sized copy would cost the interface
    // a page fault per 4 KiB of it. Where the display does not hold the
    // layer's pixels, the crop is copied out of the layer on a worker
    // instead: the step is recorded at once, and whatever reads the picture
    // first waits for its pixels.
    EncodedBytes png;
    std::optional<LayerCropJob> job;
    std::shared_ptr<HeldLayer> held;
    if (fromLayer) {
        job.emplace();
        if (BitmapPtr crop = job->Take(layer_, layerView_, left, top, cw, ch)) {
            held = job->Held();
            png = EncodedBytes::Later(std::move(crop), job->Pixels(), encoder_);
        }
    } else {
        // A kept placement that could not be held is stored upright from the
        // whole display.
        readyForWhole();
        level_.Drop();
        BitmapPtr crop = display_.GiveAway(left, top, cw, ch);
        if (!crop && (crop = Bitmap::Create(cw, ch))) {
            ParallelFor(0, ch, Split::Static(), [&](int32_t y) {
                std::memcpy(crop->Row(y), display_.Row(top + y) + size_t(left) * 4, size_t(cw) * 4);
            });
        }
        if (crop) png = EncodedBytes::Later(std::move(crop), encoder_);
    }
    // The step stored, the copy starts; else the session keeps its layer.
    const auto settled = [&](StoreResult result) {
        if (flattened && result == StoreResult::Stored) SayFlattened(doc);
        if (job) {
            if (result == StoreResult::Stored) {
                *fromLayer = std::move(held);
                job->Start();
            } else {
                LayerCropJob::GiveBack(held, layer_, layerView_);
            }
        }
        return result;
    };
    if (png.empty()) return settled(StoreResult::NotEncoded);
    ObjectTransform placement;
    placement.x = float(left);
    placement.y = float(top);
    placement.width = float(std::max(1, cw));
    placement.height = float(std::max(1, ch));
    placement.rotation = 0;
    placement.opacity = object ? object->opacity : 1.0f;
    // Nothing wrote the mask and the crop is the rectangle it was made over:
    // the object keeps the plane it has, shared, rather than a copy of the
    // same bytes (24 MB for a camera's photo) that its undo step would then
    // compare with the old plane byte by byte.
    if (object && SharesPlaneAt(*object, maskFrom_, maskFromX_, maskFromY_, MaskWritten(history_), left, top, cw, ch)) {
        return settled(doc.ReplaceObjectBitmapSharingMask(id, std::move(png), float(cw), float(ch), placement,
                                                          created, maskFrom_, refusedMessage)
                           ? StoreResult::Stored
                           : StoreResult::Refused);
    }
    if (!mask_.empty() && lastMaskUse && left == 0 && top == 0 && cw == W && ch == H &&
        (MaskDiffersUnder(mask_, W, left, top, cw, ch) || (object && HasValidMaskPlane(*object)))) {
        // The plane is the session's whole mask: the object takes those
        // bytes. A fresh copy would cost the interface a page fault per
        // 4 KiB (a hundred milliseconds for a camera's photo).
        SharedPlane plane(std::move(mask_));
        if (doc.ReplaceObjectBitmapSharingMask(id, std::move(png), float(cw), float(ch), placement, created, plane,
                                               refusedMessage))
            return settled(StoreResult::Stored);
        // Refused: the session stays open with its mask (the history let go
        // of its share, so the bytes are the same block).
        mask_ = plane.Release();
        maskView_->Attach(mask_.data());
        return settled(object ? StoreResult::Refused : StoreResult::Stored);
    }
    if (!doc.ReplaceObjectBitmap(id, std::move(png), float(cw), float(ch), placement, created,
                                 MaskUnder(object, mask_, W, left, top, cw, ch), refusedMessage) &&
        object)
        return settled(StoreResult::Refused);
    return settled(StoreResult::Stored);
}

void BitmapPaintSession::KeepRedoableStrokes(CQuillfenEditorDoc& doc, const std::string& id,
                                             std::shared_ptr<HeldLayer> held) {
    // Strokes undone in the session stay redoable once it is committed (Save
    // commits it): each becomes a document step on the redo list, in order.
    // One that cannot be stored ends the list there, without a word: nothing
    // in the document is lost by it.
    FinishStrokeWork();
    if (!active_ || history_.RedoCount() == 0) return;
    CloseOpenStroke();
    const bool maskWritten = MaskWritten(history_);
    // Each step's picture copied from the display here, one after another.
    // A turned object with filters whose steps keep its placement is put
    // back from the layer around what each wrote while the display is
    // behind (StoreWorkingLayer reads it there): the display is not made
    // whole and read back for it.
    const auto placedFromLayer = [&](const CanvasObject& object) {
        return StepPlacedFromLayer(reference_, object, history_.LayerJournal(), begunBox_, begunWarp_);
    };
    const auto keepHere = [&] {
        size_t kept = 0;
        while (history_.RedoCount() > 0) {
            // The session ends after this: no view shows the step, and the
            // display is read back whole below.
            const size_t left = history_.RedoCount();
            history_.Swap(false);
            if (history_.RedoCount() == left) break;  // no memory to step
            const CanvasObject* object = FindObject();
            if (!object) break;
            if (!placedFromLayer(*object)) {
                // Each step reads the layer back into it whole: a display
                // behind is not composed first.
                display_.OwnHere([this] { FinishStrokeWork(); }, false);
                // The stored picture may be the display's pixels: they stay as stored.
                display_.TakeBack();
                level_.Drop();
                uint8_t* pixels = display_.Writable();
                if (!pixels) break;
                // Save after an Undo comes here with the whole canvas to read
                // back: the bands go straight into the display, shared over
                // the cores.
                CopyWholeLayerTo(*layerView_, pixels, int64_t(width_) * 4, width_, height_);
            }
            if (StoreWorkingLayer(doc, id, false, object, "", history_.RedoCount() == 0, nullptr, true) !=
                StoreResult::Stored)
                break;
            ++kept;
        }
        doc.TakeBackLastSteps(kept);
    };
    const CanvasObject* object = FindObject();
    // Steps whose mask was written in the session (it differs from step to
    // step) or that keep a turned object's placement are made here, one
    // after another, as the commit makes its own. A commit that took the layer for
    // its own picture never comes here with those.
    if (!held && (!object || !layer_ || !layerView_ ||
                  !RedoPicturesFromLayer(reference_, framed_, maskWritten))) {
        keepHere();
        return;
    }
    // Nothing can be kept without the layer the steps step through.
    const auto keepNone = [&] { doc.TakeBackLastSteps(0); };
    if (!object || (held && !held->view)) return keepNone();
    // Each step's rectangle is found here, the layer stepped forward block by
    // block (its pixels a few reads a row for an opaque picture) and back
    // again; the pictures are only asked for, and their pixels copied out of
    // the layer on a worker, which steps it forward again. Recording the
    // steps does not wait for it: whatever reads a picture first does. The
    // layer is left as the commit found it each time: the commit's own
    // picture may be copied out of it after.
    const int32_t W = width_, H = height_;
    struct Box {
        int32_t left, top, width, height;
    };
    struct Made {
        std::shared_ptr<HeldLayer> held;
        // Each kept step, its blocks holding the pixels it writes.
        std::vector<PaintStep> steps;
        std::vector<Box> boxes;
        std::vector<std::weak_ptr<Bitmap>> pictures;
    };
    std::shared_ptr<Made> made;
    std::vector<BitmapPtr> pictures;
    try {
        made = std::make_shared<Made>();
        made->steps.reserve(history_.RedoCount());
        made->boxes.reserve(history_.RedoCount());
        pictures.reserve(history_.RedoCount());
        if (!held) held = std::make_shared<HeldLayer>();
    } catch (const std::bad_alloc&) {
        if (!held) return keepHere();
        return keepNone();
    }
    // The session's own layer (no commit took it) is handed over only once
    // there is a picture to make: else it goes with the session.
    LayerBitmapView& view = held->view ? *held->view : *layerView_;
    const TiledBitmap& layer = held->layer ? *held->layer : *layer_;
    std::unique_lock<std::mutex> hold(held->lock);
    // The object as each step leaves it: upright at the step's rectangle.
    CanvasObject shape;
    shape.effects = object->effects;
    shape.x = object->x, shape.y = object->y, shape.width = object->width, shape.height = object->height;
    shape.rotation = object->rotation;
    shape.warp = object->warp;
    std::deque<PaintStep>& redo = history_.RedoSteps();
    std::vector<PaintStep> applied;
    while (!redo.empty()) {
        try {
            applied.emplace_back();
        } catch (const std::bad_alloc&) {
            break;
        }
        PaintStep& step = applied.back();
        step = std::move(redo.back());
        redo.pop_back();
        SwapStep(view, step);
        int32_t left, top, right, bottom;
        LayerBounds(layer, view, W, H, left, top, right, bottom);
        if (right < 0) break;
        KeepFilteredBox(&shape, W, H, left, top, right, bottom);
        const Box box{left, top, right - left + 1, bottom - top + 1};
        BitmapPtr picture = Bitmap::Create(box.width, box.height);
        if (!picture) break;
        made->boxes.push_back(box);
        made->pictures.push_back(picture);
        pictures.push_back(std::move(picture));
        shape.x = float(box.left), shape.y = float(box.top);
        shape.width = float(box.width), shape.height = float(box.height);
        shape.rotation = 0;
        shape.warp = Quad{};
    }
    // Back as the commit left it; each step's blocks hold its own pixels again.
    for (size_t i = applied.size(); i-- > 0;) SwapStep(view, applied[i]);
    hold.unlock();
    if (pictures.empty()) return keepNone();
    applied.resize(pictures.size());
    made->steps = std::move(applied);
    if (!held->view) {
        held->layer = std::move(layer_);
        held->view = std::move(layerView_);
    }
    made->held = std::move(held);
    auto pixels = std::make_shared<PixelsBeingMade>();
    pixels->SetWork([made] {
        Made& m = *made;
        {
            std::lock_guard<std::mutex> hold(m.held->lock);
            LayerBitmapView& view = *m.held->view;
            // Each kept step's picture from the layer as that step leaves it.
            for (size_t i = 0; i < m.boxes.size(); ++i) {
                SwapStep(view, m.steps[i]);
                const Box& box = m.boxes[i];
                if (BitmapPtr picture = m.pictures[i].lock()) {
                    // The picture's rows are packed: bands are read straight into them.
                    constexpr int32_t kBand = 64;
                    for (int32_t y = 0; y < box.height; y += kBand)
                        view.ReadRect(box.left, box.top + y, box.width, std::min(kBand, box.height - y),
                                      picture->Row32(y));
                }
            }
            for (size_t i = m.boxes.size(); i-- > 0;) SwapStep(view, m.steps[i]);
        }
        m.held.reset();
        m.steps.clear();
    });
    size_t kept = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const CanvasObject* current = FindObject();
        if (!current) break;
        const Box& box = made->boxes[i];
        // A redo step's picture is let go of once its bytes are made: it is
        // decoded again when redone, and the history's budget, which counts
        // the bytes, would not see a picture held with them (undone strokes
        // on a camera's photo would each hold one).
        EncodedBytes png = EncodedBytes::Later(pictures[i], pixels, encoder_, "Encoding the picture…", false);
        if (png.empty()) break;
        ObjectTransform placement;
        placement.x = float(box.left);
        placement.y = float(box.top);
        placement.width = float(box.width);
        placement.height = float(box.height);
        placement.rotation = 0;
        placement.opacity = current->opacity;
        // Nothing wrote the mask: each step keeps the object's own plane
        // where its box is the plane's, else the session's plane under it.
        const bool stored =
            SharesPlaneAt(*current, maskFrom_, maskFromX_, maskFromY_, maskWritten, box.left, box.top, box.width,
                          box.height)
                ? doc.ReplaceObjectBitmapSharingMask(id, std::move(png), float(box.width), float(box.height),
                                                     placement, false, maskFrom_, "")
                : doc.ReplaceObjectBitmap(id, std::move(png), float(box.width), float(box.height), placement, false,
                                          MaskUnder(current, mask_, W, box.left, box.top, box.width, box.height),
                                          "");
        if (!stored) break;
        ++kept;
    }
    doc.TakeBackLastSteps(kept);
    MakePixelsAfterTheFrame(std::move(pixels), "Keeping the undone strokes…");
}

void BitmapPaintSession::StopPreparingIfUnread() {
    // A tool picked and another picked before the surfaces were ready: at a
    // camera's size their preparation takes a few hundred milliseconds, which
    // the switch would otherwise wait for. Only the preparation and the
    // tool's settings may be on the stroke thread (the preparation is the
    // first task, so a single other task is it or comes after it), and
    // nothing painted or asked for may read it.
    if (!active_ || committing_ || !queue_.Threaded() || displayReady_ ||
        queue_.Pending() > 1 + queue_.SettingsQueued())
        return;
    if (editCount_ != 0 || painted_ || queue_.HoldsWork() || copyAsked_ || history_.UndoCount() > 0 || history_.RedoCount() > 0 ||
        (engine_ && engine_->StrokeActive()))
        return;
    prepareStop_.Cancel();
}

void BitmapPaintSession::Cancel(CQuillfenEditorDoc& doc) {
    StopPreparingIfUnread();
    FinishStrokeWork();
    if (!active_) return;
    const bool created = createdForSession_;
    const std::string id = objectId_;
    CanvasDocument* scene = scene_;
    DiscardPainting();
    if (created) DeleteCreatedObject(&doc, scene, id);
    else doc.UpdateAllViews();
}

void BitmapPaintSession::Commit(CQuillfenEditorDoc& doc) {
    StopPreparingIfUnread();
    FinishStrokeWork();
    if (!active_ || committing_) return;
    // The steps' encodes start once every step is stored and the frame
    // showing the result is drawn: with strokes kept redoable the commit
    // copies the canvas once a step, and workers encoding the first picture
    // meanwhile would take the cores its copies and that frame are shared
    // over.
    EncodedBytes::StartLater encodesAfterTheCommit;
    CanvasDocument* scene = scene_;
    const std::string id = objectId_;
    const bool created = createdForSession_;
    // A stroke still open belongs to the painting.
    if (engine_ && engine_->StrokeActive()) EndStrokeHere();
    if ((editCount_ == 0 && !painted_) || Unchanged()) {
        // Nothing was painted, every edit was undone, or the edits left the
        // pixels and the mask as they were: the object stays exactly as it is
        // (its placement too: storing the working layer would turn a rotated
        // or warped object into a new upright bitmap), an object made only
        // for painting goes away again, and no step is recorded.
        if (CanvasObject* o = FindObject()) o->InvalidateCaches();
        if (!created && !maskMode_ && FindObject() && CanRedoStroke()) {
            committing_ = true;
            KeepRedoableStrokes(doc, id);
        }
        DiscardPainting();
        if (created) DeleteCreatedObject(&doc, scene, id);
        else doc.UpdateAllViews();
        return;
    }
    CanvasObject* object = FindObject();
    // The picture can be copied out of the layer on a worker, except for a
    // mask painted in mask mode (its plane is sampled from the display's red
    // channel), a turned or warped object with filters (its new picture is
    // painted into its placement from the whole canvas), and strokes undone
    // that stay redoable where their pictures are made from the display (a
    // mask, a kept placement): those step through the same layer.
    const bool layerServes = !reference_.commitReadsWholeLayer && !maskMode_ && object && layer_ && layerView_ &&
                             !framed_ &&
                             (!CanRedoStroke() || RedoPicturesFromLayer(reference_, framed_, MaskWritten(history_)));
    // A mask painted in mask mode on an upright object is sampled from the
    // layer itself, a canvas row per row of the plane: the display holds the
    // layer's pixels or is made to, so the bytes are the same.
    const bool maskFromLayer =
        !reference_.commitReadsWholeLayer && maskMode_ && object && layer_ && layerView_ && object->rotation == 0.0f;
    // A display held back stays so where the layer gives the picture: making
    // it full first would compose a canvas-sized buffer that the session is
    // about to let go of, and the interface would wait for it. So it does
    // where a kept placement, or a turned object's mask edited in mask mode,
    // is read from the layer around what was painted. Otherwise a display
    // behind is read back whole from the layer below, not composed first.
    const bool behind = display_.Behind();
    const bool aroundServes =
        behind && object && layerView_ && !reference_.commitReadsWholeLayer && history_.LayerJournal() &&
        (maskMode_ ? !maskFromLayer
                   : PlacedFromLayer(reference_, *object, history_.LayerJournal(), begunBox_, begunWarp_));
    if (!(behind && (layerServes || maskFromLayer || aroundServes)))
        display_.OwnHere([this] { FinishStrokeWork(); }, !behind);
    committing_ = true;
    const int32_t W = width_, H = height_;
    // The stored picture is the working layer without the mask. The display
    // is that already unless a mask is laid over it: reading a camera-size
    // layer back costs the interface hundreds of milliseconds on a busy
    // machine, for the same pixels.
    // The display holds the working layer's pixels as they are when no mask
    // is laid over them and nothing but the layer has written them (the
    // strokes' patches and every edit compose it from the layer, and a
    // stroke's preview is gone once the stroke ends).
    const bool displayHoldsLayer = !behind && display_.Pixels() && displayReady_ && !display_.GivenAway() && !display_.Lent() &&
                                   mask_.empty() && !(engine_ && engine_->StrokeActive());
    // Otherwise the picture is copied out of the layer on a worker; where
    // the layer cannot give it, the layer is read back here.
    const bool fromLayer = layerServes && !displayHoldsLayer;
    if (reference_.commitReadsWholeLayer || (!displayHoldsLayer && !fromLayer && !maskFromLayer && !aroundServes)) {
        level_.Drop();
        CopyWholeLayerTo(*layerView_, display_.Writable(), int64_t(W) * 4, W, H);
    }

    if (maskMode_) {
        if (!object) {
            DiscardPainting();
            return;
        }
        int32_t mw, mh;
        MaskModePlaneSize(*object, mw, mh);
        if (!BitmapSizeAllowed(mw, mh)) {
            committing_ = false;
            UpdateSurfaceRect(0, 0, W, H);
            SayKeptOpen(doc, "The mask could not be stored in the object (it would be larger than a picture may be). "
                             "It stays open so that nothing is lost.");
            return;
        }
        // The plane the object has stays where nothing was painted over it:
        // where it lies off the canvas, and where the layer was not written
        // (read back through the canvas, a turned or stretched plane would
        // come back resampled). The stroke lane made that copy at the start.
        std::vector<uint8_t> newMask;
        if (maskOut_.size() == size_t(mw) * size_t(mh)) newMask.swap(maskOut_);
        else newMask = MaskModePlane(HasValidMaskPlane(*object) ? object->maskPixels : SharedPlane{},
                                     object->maskWidth, object->maskHeight, mw, mh, true);
        std::vector<uint8_t>().swap(maskOut_);
        const PaintJournal* journal = history_.LayerJournal();
        const PaintRect reach = journal ? journal->Reach() : PaintRect{0, 0, W, H};
        const float w = object->width, h = object->height;
        const float cx = object->x + w * 0.5f, cy = object->y + h * 0.5f;
        const float t = object->rotation * kPi / 180.0f, ct = std::cos(t), st = std::sin(t);
        // Where the plane pixel (i, j) falls on the canvas.
        const auto spot = [&, mw, mh](int32_t i, int32_t j) {
            const float u = (float(i) + 0.5f) * w / float(mw) - w * 0.5f;
            const float v = (float(j) + 0.5f) * h / float(mh) - h * 0.5f;
            return std::pair{std::floor(u * ct - v * st + cx), std::floor(u * st + v * ct + cy)};
        };
        // Whether the canvas pixel lies where the layer was written.
        const auto written = [&](float fx, float fy) {
            return fx >= float(reach.left) && fy >= float(reach.top) && fx < float(reach.right) &&
                   fy < float(reach.bottom);
        };
        // The plane's pixels that can fall there: the written rectangle's
        // corners taken back into the plane, with a margin for the rounding.
        int32_t i0 = 0, i1 = mw, j0 = 0, j1 = mh;
        if (w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h)) {
            double ulo = INFINITY, uhi = -INFINITY, vlo = INFINITY, vhi = -INFINITY;
            for (int k = 0; k < 4; ++k) {
                const double dx = ((k & 1) ? reach.right : reach.left) - double(cx);
                const double dy = ((k & 2) ? reach.bottom : reach.top) - double(cy);
                const double u = (dx * ct + dy * st + w * 0.5) * mw / w - 0.5;
                const double v = (-dx * st + dy * ct + h * 0.5) * mh / h - 0.5;
                ulo = std::min(ulo, u), uhi = std::max(uhi, u), vlo = std::min(vlo, v), vhi = std::max(vhi, v);
            }
            if (std::isfinite(ulo) && std::isfinite(uhi) && std::isfinite(vlo) && std::isfinite(vhi)) {
                i0 = int32_t(std::clamp(std::floor(ulo) - 2, 0.0, double(mw)));
                i1 = int32_t(std::clamp(std::ceil(uhi) + 3, double(i0), double(mw)));
                j0 = int32_t(std::clamp(std::floor(vlo) - 2, 0.0, double(mh)));
                j1 = int32_t(std::clamp(std::ceil(vhi) + 3, double(j0), double(mh)));
            }
        }
        if (reach.Empty()) i1 = i0, j1 = j0;
        // A camera-size plane is read back over the cores, in bands of rows.
        constexpr int32_t kBand = 32;
        const int32_t bands = (j1 - j0 + kBand - 1) / kBand;
        const Split::StaticSplit split = Split::Static(int64_t(i1 - i0) * (j1 - j0) >= (int64_t(1) << 20));
        if (maskFromLayer) {
            // Upright, a plane column falls on one canvas column and a plane
            // row on one canvas row (the other term is a zero): each canvas
            // row under the plane is read once, as far as the plane reaches.
            std::vector<int32_t> column;
            try {
                column.resize(size_t(mw));
            } catch (const std::bad_alloc&) {
                committing_ = false;
                SayKeptOpen(doc, "The mask could not be stored in the object (not enough memory). "
                                 "It stays open so that nothing is lost.");
                return;
            }
            int32_t x0 = W, x1 = -1;
            for (int32_t i = 0; i < mw; ++i) {
                const float fx = spot(i, 0).first;
                column[size_t(i)] = fx >= float(reach.left) && fx < float(reach.right) ? int32_t(fx) : -1;
                if (column[size_t(i)] >= 0) x0 = std::min(x0, column[size_t(i)]), x1 = std::max(x1, column[size_t(i)]);
            }
            // A plane of the object's own size at a whole pixel reads a run
            // of the row as it lies (the usual case, and a loop the compiler
            // makes wide).
            int32_t first = 0;
            while (first < mw && column[size_t(first)] < 0) ++first;
            int32_t last = first;
            while (last < mw && column[size_t(last)] == column[size_t(first)] + (last - first)) ++last;
            const bool straight = first < mw && std::all_of(column.begin() + last, column.end(), [](int32_t x) {
                return x < 0;
            });
            if (x1 >= x0)
                ParallelFor(0, bands, split, [&, mw](int32_t b) {
                    std::vector<uint32_t> run(size_t(x1 - x0 + 1));
                    for (int32_t j = j0 + b * kBand; j < std::min(j1, j0 + (b + 1) * kBand); ++j) {
                        const float fy = spot(0, j).second;
                        if (!(fy >= float(reach.top) && fy < float(reach.bottom))) continue;
                        layerView_->ReadRect(x0, int32_t(fy), x1 - x0 + 1, 1, run.data());
                        uint8_t* out = newMask.data() + size_t(j) * mw;
                        if (straight) {
                            uint8_t* to = out + first;
                            const uint32_t* from = run.data();  // column[first] is x0
                            for (int32_t i = 0, n = last - first; i < n; ++i) to[i] = uint8_t(from[i] >> 16);
                        } else {
                            for (int32_t i = 0; i < mw; ++i)
                                if (column[size_t(i)] >= 0) out[i] = uint8_t(run[size_t(column[size_t(i)] - x0)] >> 16);
                        }
                    }
                });
        } else {
            // The display holds the layer's pixels where it is read; one let
            // go of is read from the layer there instead.
            const BitmapPtr around = aroundServes ? LayerAround(*layerView_, W, H, reach) : nullptr;
            if (aroundServes && !around) {
                committing_ = false;
                SayKeptOpen(doc, "The mask could not be stored in the object (not enough memory). "
                                 "It stays open so that nothing is lost.");
                return;
            }
            const auto row = [&](int32_t y) { return around ? around->Row(y) : display_.Row(y); };
            ParallelFor(0, bands, split, [&, mw](int32_t b) {
                for (int32_t j = j0 + b * kBand; j < std::min(j1, j0 + (b + 1) * kBand); ++j)
                    for (int32_t i = i0; i < i1; ++i) {
                        const auto [fx, fy] = spot(i, j);
                        if (!written(fx, fy)) continue;
                        newMask[size_t(j) * mw + i] = row(int32_t(fy))[size_t(fx) * 4 + 2];
                    }
            });
        }
        // A plane all white is no mask.
        const std::vector<uint8_t> white(size_t(mw), 255);
        const bool differs = ParallelReduce(0, mh, Split::Static(int64_t(mw) * mh >= (int64_t(1) << 20)), false,
                                            [&](int32_t j, bool& differs) {
            differs = differs || std::memcmp(newMask.data() + size_t(j) * mw, white.data(), size_t(mw)) != 0;
        }, JoinAny());
        if (!differs) newMask.clear();
        // Recorded first, closed after: a step the history refuses leaves
        // the session open with every stroke.
        if (!doc.SetObjectMask(id, std::move(newMask), mw, mh, kRefusedKeptOpen)) {
            committing_ = false;
            UpdateSurfaceRect(0, 0, W, H);
            return;
        }
        DiscardPainting();
        doc.RefreshAllViews();
        return;
    }

    std::shared_ptr<HeldLayer> held;
    switch (StoreWorkingLayer(doc, id, created, object, kRefusedKeptOpen, !object || !CanRedoStroke(),
                              fromLayer ? &held : nullptr)) {
    case StoreResult::NothingLeft:
        // Nothing is left: a made-for-painting object goes away, an existing
        // object keeps the pixels it had.
        DiscardPainting();
        if (created) DeleteCreatedObject(&doc, scene, id);
        else doc.UpdateAllViews();
        return;
    case StoreResult::NotEncoded:
        // Keep the session open: nothing painted is lost, and the user is told.
        committing_ = false;
        display_.TakeBack();
        UpdateSurfaceRect(0, 0, W, H);
        SayKeptOpen(doc, "The painting could not be stored in the object (not enough memory). "
                         "It stays open so that nothing is lost.");
        return;
    case StoreResult::Refused:
        committing_ = false;
        display_.TakeBack();
        UpdateSurfaceRect(0, 0, W, H);
        return;
    case StoreResult::Stored:
        break;
    }
    if (object) KeepRedoableStrokes(doc, id, std::move(held));
    DiscardPainting();
    doc.RefreshAllViews();
}
