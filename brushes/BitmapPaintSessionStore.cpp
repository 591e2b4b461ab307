#include "brushes/BitmapPaintSessionCommit.h"
#include "platform/BackgroundWork.h"
#include "platform/LargePages.h"
#include "platform/PixelsBeingMade.h"
#include "platform/WorkParallel.h"

// ------------------------------------------------------------ storing the layer

namespace {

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

// Whether anything of the object is drawn past the canvas's edges.
bool ReachesPastCanvas(const CanvasObject& object, int32_t W, int32_t H) {
    const SceneRect b = object.GetBounds();
    return !(b.x >= 0 && b.y >= 0 && b.x + b.width <= float(W) && b.y + b.height <= float(H));
}

// Whether anything wrote the working layer (an undo step too).
bool LayerWritten(const PaintHistory& history) { return history.LayerJournal() && history.LayerJournal()->Written(); }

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

}  // namespace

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

bool SharesPlaneAt(const CanvasObject& object, const SharedPlane& maskFrom, int32_t fromX, int32_t fromY,
                   bool maskWritten, int32_t left, int32_t top, int32_t width, int32_t height) {
    return !maskFrom.empty() && !maskWritten && left == fromX && top == fromY && width == object.maskWidth &&
           height == object.maskHeight && HasValidMaskPlane(object) && object.maskPixels.SharesWith(maskFrom);
}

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

namespace {
enum class PixelLeft { Found, None, Unknown };
// Tiles of a layer's base read whole for whether anything is left, before
// the search goes over the whole layer.
constexpr int64_t kBaseTilesLookedAt = 4;

// A pixel with some alpha on the layer, looked for where one is cheapest and
// likeliest: the written tiles first (in memory, and where any painting that
// is left lies), then the tiles of the base from its middle outwards, each
// read whole. A turned photo's base is drawn where it is read, and rows read
// from the top would draw a row of its mostly empty corner tiles first.
// Unknown once more than `budget` pixels of the base were read.
PixelLeft FindPixelLeft(const TiledBitmap& layer, LayerBitmapView& view, int32_t W, int32_t H, int64_t budget,
                        int32_t& x, int32_t& y) {
    const int32_t T = layer.TileSize();
    const int32_t cols = (W + T - 1) / T, rows = (H + T - 1) / T;
    for (const auto& entry : layer.Tiles()) {
        const TiledBitmap::Tile& tile = entry.second;
        if (tile.pixels.empty() || tile.tx < 0 || tile.ty < 0 || tile.tx >= cols || tile.ty >= rows) continue;
        const int32_t ox = tile.tx * T, oy = tile.ty * T;
        const int32_t w = std::min(tile.width, W - ox), h = std::min(tile.height, H - oy);
        for (int32_t r = 0; r < h; ++r) {
            const uint32_t* row = tile.pixels.data() + size_t(r) * size_t(tile.width);
            for (int32_t i = 0; i < w; ++i)
                if (row[i] >> 24) {
                    x = ox + i, y = oy + r;
                    return PixelLeft::Found;
                }
        }
    }
    int bl, bt, br, bb;
    layer.BaseArea(bl, bt, br, bb);
    br = std::min(br, W), bb = std::min(bb, H);
    if (!layer.HasBase() || br <= bl || bb <= bt) return PixelLeft::None;
    std::vector<std::pair<int64_t, std::pair<int32_t, int32_t>>> order;
    const int64_t cx = int64_t(bl) + br, cy = int64_t(bt) + bb;  // twice the middle
    for (int32_t ty = bt / T; ty <= (bb - 1) / T; ++ty)
        for (int32_t tx = bl / T; tx <= (br - 1) / T; ++tx) {
            const TiledBitmap::Tile* tile = layer.FindTile(tx, ty);
            if (tile && !tile->pixels.empty()) continue;
            const int64_t dx = int64_t(tx) * T * 2 + T - cx, dy = int64_t(ty) * T * 2 + T - cy;
            order.push_back({dx * dx + dy * dy, {tx, ty}});
        }
    std::sort(order.begin(), order.end());
    std::vector<uint32_t> pixels;
    int64_t read = 0;
    for (const auto& [distance, at] : order) {
        if (read >= budget) return PixelLeft::Unknown;
        const int32_t x0 = std::max(bl, at.first * T), y0 = std::max(bt, at.second * T);
        const int32_t w = std::min(br, (at.first + 1) * T) - x0, h = std::min(bb, (at.second + 1) * T) - y0;
        pixels.resize(size_t(w) * size_t(h));
        view.ReadRect(x0, y0, w, h, pixels.data());
        read += int64_t(w) * h;
        for (size_t i = 0; i < pixels.size(); ++i)
            if (pixels[i] >> 24) {
                x = x0 + int32_t(i % size_t(w)), y = y0 + int32_t(i / size_t(w));
                return PixelLeft::Found;
            }
    }
    return PixelLeft::None;
}
}  // namespace

void LayerBounds(const TiledBitmap& layer, LayerBitmapView& view, int32_t W, int32_t H, int32_t& left, int32_t& top,
                 int32_t& right, int32_t& bottom, bool anyOnly) {
    left = W, top = H, right = -1, bottom = -1;
    if (anyOnly) {
        int32_t x = 0, y = 0;
        try {
            const int64_t budget = kBaseTilesLookedAt * int64_t(layer.TileSize()) * layer.TileSize();
            const PixelLeft found = FindPixelLeft(layer, view, W, H, budget, x, y);
            if (found == PixelLeft::None) return;
            if (found == PixelLeft::Found) {
                left = right = x, top = bottom = y;
                return;
            }
        } catch (const std::bad_alloc&) {
        }
    }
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

ObjectTransform UprightPlacement(float x, float y, float width, float height, float opacity) {
    return ObjectTransform{x, y, width, height, 0, opacity};
}

void MakePixelsAfterTheFrame(std::shared_ptr<PixelsBeingMade> pixels, const char* label) {
    EncodedBytes::StartLater::Hold([pixels = std::move(pixels), label] {
        BackgroundWork::Get().Submit(JobKey{JobKind::Encode, pixels.get()},
                                     [pixels](const CancelFlag& cancel) {
                                         if (!cancel.Cancelled()) pixels->Complete();
                                     },
                                     nullptr, label);
    });
}

BitmapPaintSession::StoreResult BitmapPaintSession::StoreWorkingLayer(CQuillfenEditorDoc& doc,
                                                                      const std::string& id, bool created,
                                                                      const CanvasObject* object,
                                                                      const char* refusedMessage,
                                                                      bool lastMaskUse,
                                                                      std::shared_ptr<HeldLayer>* fromLayer,
                                                                      bool redoStep) {
    WorkingLayerStore store(*this, doc, id, created, object, refusedMessage, lastMaskUse, fromLayer, redoStep);
    return store.Run();
}

WorkingLayerStore::WorkingLayerStore(BitmapPaintSession& session, CQuillfenEditorDoc& doc, const std::string& id,
                                     bool created, const CanvasObject* object, const char* refusedMessage,
                                     bool lastMaskUse, std::shared_ptr<HeldLayer>* fromLayer, bool redoStep)
    : s_(session), doc_(doc), id_(id), created_(created), object_(object), refusedMessage_(refusedMessage),
      lastMaskUse_(lastMaskUse), fromLayer_(fromLayer), redoStep_(redoStep), W_(session.width_),
      H_(session.height_), left_(session.width_), top_(session.height_) {}

WorkingLayerStore::StoreResult WorkingLayerStore::Run() {
    keepsPlacement_ = !fromLayer_ && object_ && s_.framed_ && PaintKeepsPlacement(*object_);
    FindPaintedBox();
    // All erased: an object wholly on the canvas is left as it was; one
    // reaching past it keeps what lies there.
    if (right_ < 0 && !(keepsPlacement_ && ReachesPastCanvas(*object_, W_, H_))) return StoreResult::NothingLeft;
    // Only the mask was painted: the picture, box and turn stay as they are.
    if (keepsPlacement_ && s_.maskPainted_ && !LayerWritten(s_.history_) && s_.scene_ == &doc_.mainScene)
        if (const std::optional<StoreResult> result = StoreMaskOnly()) return *result;
    HoldAroundWritten();
    if (const std::optional<StoreResult> result = StorePlaced()) return *result;
    return StoreUpright();
}

void WorkingLayerStore::FindPaintedBox() {
    const int32_t W = W_, H = H_;
    // Canvas-sized passes share their rows out over the cores: ending a
    // session must not hold the interface for a camera-size picture.
    // The stored picture is the working layer's pixels (the display is made
    // to hold them where it does not), so the layer gives the rectangle.
    // Painting kept in the object's frame needs only whether anything is
    // left; the painted box is found if the painting is flattened after all.
    boxFromLayer_ = !s_.reference_.commitReadsWholeLayer && s_.layer_ && s_.layerView_;
    if (boxFromLayer_) {
        LayerBounds(*s_.layer_, *s_.layerView_, W, H, left_, top_, right_, bottom_, keepsPlacement_);
        return;
    }
    const SessionDisplay& display = s_.display_;
    std::tie(left_, top_, right_, bottom_) = ParallelReduce(
        0, H, Split::Static(), std::tuple{left_, top_, right_, bottom_}, [&](int32_t y, auto& box) {
        auto& [left, top, right, bottom] = box;
        // A row's first and last painted pixels, read from either end: an
        // opaque picture costs a few pixels a row, not the whole row.
        const uint8_t* row = display.Row(y);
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
}

// A redo step that meant to read the layer around what was painted finds
// the display as the step before left it: it is read back whole.
void WorkingLayerStore::ReadyForWhole() {
    SessionDisplay& display = s_.display_;
    if (!display.Behind() && !redoStep_) return;
    display.OwnHere([&s = s_] { s.FinishStrokeWork(); }, false);
    if (redoStep_) {
        display.TakeBack();
        s_.level_.Drop();
    }
    if (uint8_t* pixels = display.Writable()) CopyWholeLayerTo(*s_.layerView_, pixels, int64_t(W_) * 4, W_, H_);
}

// The object cannot hold the painting in its frame: it is stored as an
// upright picture of the painting's box, and the user is told so.
WorkingLayerStore::StoreResult WorkingLayerStore::StoreUpright() {
    if (keepsPlacement_) {
        if (right_ < 0) return StoreResult::NothingLeft;
        flattened_ = true;
        if (boxFromLayer_) LayerBounds(*s_.layer_, *s_.layerView_, W_, H_, left_, top_, right_, bottom_);
    }
    KeepFilteredBox(object_, W_, H_, left_, top_, right_, bottom_);
    const int32_t cw = right_ - left_ + 1, ch = bottom_ - top_ + 1;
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
    if (fromLayer_) {
        job.emplace();
        if (BitmapPtr crop = job->Take(s_.layer_, s_.layerView_, left_, top_, cw, ch)) {
            held = job->Held();
            png = redoStep_ ? EncodedBytes::Later(std::move(crop), job->Pixels(), s_.encoder_)
                            : EncodedBytes::WhenRead(std::move(crop), job->Pixels(), s_.encoder_);
        }
    } else {
        png = CropFromDisplay(cw, ch);
    }
    // The step stored, the copy starts; else the session keeps its layer.
    const auto settled = [&](StoreResult result) {
        if (flattened_ && result == StoreResult::Stored) SayFlattened(doc_);
        if (job) {
            if (result == StoreResult::Stored) {
                *fromLayer_ = std::move(held);
                job->Start();
            } else {
                LayerCropJob::GiveBack(held, s_.layer_, s_.layerView_);
            }
        }
        return result;
    };
    if (png.empty()) return settled(StoreResult::NotEncoded);
    return settled(ReplaceWithCrop(png, cw, ch));
}

// A kept placement that could not be held is stored upright from the whole
// display.
EncodedBytes WorkingLayerStore::CropFromDisplay(int32_t cw, int32_t ch) {
    ReadyForWhole();
    s_.level_.Drop();
    SessionDisplay& display = s_.display_;
    BitmapPtr crop = display.GiveAway(left_, top_, cw, ch);
    if (!crop && (crop = Bitmap::Create(cw, ch))) {
        const int32_t left = left_, top = top_;
        ParallelFor(0, ch, Split::Static(), [&](int32_t y) {
            std::memcpy(crop->Row(y), display.Row(top + y) + size_t(left) * 4, size_t(cw) * 4);
        });
    }
    if (crop)
        return redoStep_ ? EncodedBytes::Later(std::move(crop), s_.encoder_)
                         : EncodedBytes::WhenRead(std::move(crop), nullptr, s_.encoder_);
    return EncodedBytes();
}

WorkingLayerStore::StoreResult WorkingLayerStore::ReplaceWithCrop(EncodedBytes& png, int32_t cw, int32_t ch) {
    const CanvasObject* object = object_;
    const int32_t left = left_, top = top_;
    const ObjectTransform placement = UprightPlacement(float(left), float(top), float(std::max(1, cw)),
                                                       float(std::max(1, ch)), object ? object->opacity : 1.0f);
    // Nothing wrote the mask and the crop is the rectangle it was made over:
    // the object keeps the plane it has, shared, rather than a copy of the
    // same bytes (24 MB for a camera's photo) that its undo step would then
    // compare with the old plane byte by byte.
    if (object && SharesPlaneAt(*object, s_.maskFrom_, s_.maskFromX_, s_.maskFromY_, MaskWritten(s_.history_), left,
                                top, cw, ch)) {
        return doc_.ReplaceObjectBitmapSharingMask(id_, std::move(png), float(cw), float(ch), placement, created_,
                                                   s_.maskFrom_, refusedMessage_)
                   ? StoreResult::Stored
                   : StoreResult::Refused;
    }
    std::vector<uint8_t>& mask = s_.mask_;
    if (!mask.empty() && lastMaskUse_ && left == 0 && top == 0 && cw == W_ && ch == H_ &&
        (MaskDiffersUnder(mask, W_, left, top, cw, ch) || (object && HasValidMaskPlane(*object)))) {
        // The plane is the session's whole mask: the object takes those
        // bytes. A fresh copy would cost the interface a page fault per
        // 4 KiB (a hundred milliseconds for a camera's photo).
        SharedPlane plane(std::move(mask));
        if (doc_.ReplaceObjectBitmapSharingMask(id_, std::move(png), float(cw), float(ch), placement, created_,
                                                plane, refusedMessage_))
            return StoreResult::Stored;
        // Refused: the session stays open with its mask (the history let go
        // of its share, so the bytes are the same block).
        mask = plane.Release();
        s_.maskView_->Attach(mask.data());
        return object ? StoreResult::Refused : StoreResult::Stored;
    }
    if (!doc_.ReplaceObjectBitmap(id_, std::move(png), float(cw), float(ch), placement, created_,
                                  MaskUnder(object, mask, W_, left, top, cw, ch), refusedMessage_) &&
        object)
        return StoreResult::Refused;
    return StoreResult::Stored;
}
