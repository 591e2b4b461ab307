// Straight-alpha B, G, R, A pixels throughout. The scratch commit works in
// floats and stores bytes as trunc(value x 255 + 0.5) after clamping to 0..1;
// the selection weighting works in integers with truncating divisions.
#include "scene/CanvasWriteViews.h"
#include "platform/PixelRounding.h"
#include "platform/WorkParallel.h"
#include "scene/ClipRect.h"

#include "scene/SelectionMask.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Widens both sides to size_t before multiplying, so a product such as 70000 x 70000 pixels does
// not overflow int.
size_t Area(int w, int h) { return size_t(w) * size_t(h); }


}  // namespace

// ---------------------------------------------------------------- TiledBitmap

TiledBitmap::TiledBitmap(int width, int height, int tileSize)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), tileSize_(tileSize < 1 ? 256 : tileSize) {}

// Drops any base picture so the drawn start alone makes HasBase true and BaseArea takes its
// branch. The bounds are clamped into the layer with right never below left: for example left -10
// and right 5000 on a 4000-wide layer become 0..4000.
void TiledBitmap::SetBaseDraw(BaseDraw draw, int left, int top, int right, int bottom) {
    base_.reset();
    baseDraw_ = std::move(draw);
    drawLeft_ = std::clamp(left, 0, width_), drawRight_ = std::clamp(right, drawLeft_, width_);
    drawTop_ = std::clamp(top, 0, height_), drawBottom_ = std::clamp(bottom, drawTop_, height_);
    // Tiles kept from a previous draw would show its pixels, so they are cleared under the lock
    // readers use.
    std::lock_guard<std::mutex> hold(drawnLock_);
    drawn_.clear();
}

// Tiles already created in tiles_ keep their pixels. Only the kept drawn tiles are cleared, and a
// reader still holding one through its shared_ptr keeps it alive.
void TiledBitmap::DropBaseDraw() {
    baseDraw_ = nullptr;
    std::lock_guard<std::mutex> hold(drawnLock_);
    drawn_.clear();
}

// A most-recently-used cache held in a vector. A hit moves the entry to the front. A miss draws
// the tile, drops the oldest entry at the back once 64 are kept, and puts the new one at the
// front. The shared_ptr keeps a tile alive for a caller copying from it even after it is evicted.
TiledBitmap::Drawn TiledBitmap::DrawnTile(int tx, int ty) const {
    // A stroke reads the tiles around it, a read of the whole layer goes
    // along its rows of tiles, and a commit reads cells around what was
    // painted: a few rows of tiles kept serve them all (16 MB of 256-pixel
    // tiles).
    constexpr size_t kTilesKept = 64;
    const uint64_t key = Key(tx, ty);
    {
        std::lock_guard<std::mutex> hold(drawnLock_);
        for (size_t i = 0; i < drawn_.size(); ++i)
            if (drawn_[i].first == key) {
                // Moves entry i to the front and shifts the ones before it back by one: keys [A,
                // B, C] with a hit on C become [C, A, B].
                std::rotate(drawn_.begin(), drawn_.begin() + ptrdiff_t(i), drawn_.begin() + ptrdiff_t(i) + 1);
                return drawn_.front().second;
            }
    }
    // Drawn outside the lock: threads filling other tiles draw side by side
    // (two drawing the same tile make the same bytes).
    auto pixels = std::make_shared<std::vector<uint32_t>>(Area(tileSize_, tileSize_), 0u);
    // The tile's part within the draw bounds. With tileSize 256 and tx 2, x is 512; with drawLeft_
    // 600, x0 is 600 and the draw writes from column 88 of the tile.
    const int x = tx * tileSize_, y = ty * tileSize_;
    const int x0 = std::max(x, drawLeft_), x1 = std::min(x + tileSize_, drawRight_);
    const int y0 = std::max(y, drawTop_), y1 = std::min(y + tileSize_, drawBottom_);
    // Only the part inside the bounds is drawn; the rest keeps the zeros the vector was made with.
    // A false return becomes std::bad_alloc.
    if (x0 < x1 && y0 < y1 &&
        !baseDraw_(x0, y0, x1 - x0, y1 - y0, pixels->data() + Area(y0 - y, tileSize_) + size_t(x0 - x),
                   size_t(tileSize_)))
        throw std::bad_alloc();
    // Two threads that missed the same tile can each insert an entry for it. Lookups find the
    // newer one nearer the front, and the older one ages out.
    std::lock_guard<std::mutex> hold(drawnLock_);
    if (drawn_.size() >= kTilesKept) drawn_.pop_back();
    drawn_.insert(drawn_.begin(), {key, pixels});
    return pixels;
}

// All four outputs are zero unless a non-empty covered rectangle is found.
void TiledBitmap::BaseArea(int& left, int& top, int& right, int& bottom) const {
    left = top = right = bottom = 0;
    if (baseDraw_) {
        if (drawLeft_ < drawRight_ && drawTop_ < drawBottom_)
            left = drawLeft_, top = drawTop_, right = drawRight_, bottom = drawBottom_;
        return;
    }
    if (!base_) return;
    // The picture's rectangle, placed at (baseX_, baseY_), intersected with the layer in 64 bits
    // so the offset plus the picture's size cannot overflow. A 100 x 80 picture at (-20, 10) on a
    // 64 x 64 layer gives left 0, top 10, right 64, bottom 64.
    const int64_t x0 = std::max<int64_t>(baseX_, 0), y0 = std::max<int64_t>(baseY_, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(baseX_) + base_->Width(), width_);
    const int64_t y1 = std::min<int64_t>(int64_t(baseY_) + base_->Height(), height_);
    if (x0 >= x1 || y0 >= y1) return;
    left = int(x0), top = int(y0), right = int(x1), bottom = int(y1);
}

void TiledBitmap::ReadBase(int x, int y, int w, int h, uint32_t* out, size_t stride) const {
    int left, top, right, bottom;
    BaseArea(left, top, right, bottom);
    // The row's part the base covers, [x0, x1) in the layer.
    const int x0 = std::clamp(left, x, x + w), x1 = std::clamp(right, x0, x + w);
    if (baseDraw_ && x1 - x0 > tileSize_) {
        // Wider than a tile: drawn in one go (tiles kept for it would be let
        // go of before the next rows came to read them again).
        const int y0 = std::clamp(top, y, y + h), y1 = std::clamp(bottom, y0, y + h);
        // The whole output is zeroed first because the draw expects zeros, and rows or columns
        // outside the bounds stay zero.
        for (int r = 0; r < h; ++r) std::fill(out + size_t(r) * stride, out + size_t(r) * stride + w, 0u);
        if (y0 < y1 && !baseDraw_(x0, y0, x1 - x0, y1 - y0, out + Area(y0 - y, int(stride)) + size_t(x0 - x), stride))
            throw std::bad_alloc();
        return;
    }
    // Each row is zero left of x0, base pixels in [x0, x1), and zero right of x1. Rows outside
    // [top, bottom) are all zero.
    for (int r = 0; r < h; ++r) {
        uint32_t* row = out + size_t(r) * stride;
        const int py = y + r;
        if (py < top || py >= bottom || x0 >= x1) {
            std::fill(row, row + w, 0u);
            continue;
        }
        std::fill(row, row + (x0 - x), 0u);
        if (baseDraw_) {
            // Tile by tile along the row, from the tiles drawn.
            for (int px = x0; px < x1;) {
                // The row segment inside tile column tx: with tileSize 256 and px 300, tx is 1 and
                // the segment ends at the smaller of x1 and 512.
                const int tx = px / tileSize_, end = std::min(x1, (tx + 1) * tileSize_);
                const Drawn tile = DrawnTile(tx, py / tileSize_);
                std::memcpy(row + (px - x), tile->data() + Area(py % tileSize_, tileSize_) + size_t(px % tileSize_),
                            size_t(end - px) * 4);
                px = end;
            }
        } else {
            // Picture rows and columns are indexed relative to where the picture is placed in the
            // layer.
            std::memcpy(row + (x0 - x), base_->Row32(py - baseY_) + (x0 - baseX_), size_t(x1 - x0) * 4);
        }
        std::fill(row + (x1 - x), row + w, 0u);
    }
}

// w and h are the tile's part inside the layer. On a 1000-wide layer with 256-pixel tiles, tile
// column 3 starts at 768, so w is 232.
void TiledBitmap::FillNewTile(Tile& t) const {
    const size_t area = Area(tileSize_, tileSize_);
    const int x = t.tx * tileSize_, y = t.ty * tileSize_;
    const int w = std::min(tileSize_, width_ - x), h = std::min(tileSize_, height_ - y);
    // With no base, or a tile wholly past the layer's edge, the tile is all zeros.
    if (!HasBase() || w <= 0 || h <= 0) {
        t.pixels.assign(area, 0);
        return;
    }
    // A drawn tile is already zero past the layer's edge because the draw bounds were clamped to
    // the layer, so it is copied whole.
    if (baseDraw_) {
        const Drawn drawn = DrawnTile(t.tx, t.ty);
        t.pixels.assign(drawn->begin(), drawn->end());
        return;
    }
    t.pixels.resize(area);
    ReadBase(x, y, w, h, t.pixels.data(), size_t(tileSize_));
    // The tile's part past the layer's edge.
    for (int r = 0; r < tileSize_; ++r) {
        uint32_t* row = t.pixels.data() + size_t(r) * size_t(tileSize_);
        std::fill(row + (r < h ? w : 0), row + tileSize_, 0u);
    }
}

// try_emplace adds a default tile only when the key is absent, and only then fills it. It changes
// the map, so it must not run alongside other use of tiles_.
TiledBitmap::Tile& TiledBitmap::TouchTile(int tx, int ty) {
    auto [it, inserted] = tiles_.try_emplace(Key(tx, ty));
    if (inserted) {
        Tile& t = it->second;
        t.tx = tx;
        t.ty = ty;
        t.width = t.height = tileSize_;
        FillNewTile(t);
    }
    return it->second;
}

// All missing tiles are inserted first, on this thread. Pointers to unordered_map elements stay
// valid when the map rehashes. The new tiles are then filled in parallel, each task writing only
// its own tile and reading the base.
void TiledBitmap::TouchTiles(int tx0, int ty0, int tx1, int ty1, std::vector<Tile*>& out) {
    out.clear();
    std::vector<Tile*> made;
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx) {
            // Tiles that exist are only looked up: other threads may write them.
            Tile* t = FindTile(tx, ty);
            if (!t) {
                t = &tiles_[Key(tx, ty)];
                t->tx = tx;
                t->ty = ty;
                t->width = t->height = tileSize_;
                made.push_back(t);
            }
            out.push_back(t);
        }
    const int n = int(made.size());
    // The flag passed to Split::Static is true only for at least 16 new tiles when not already
    // inside parallel work.
    ParallelFor(0, n, Split::Static(n >= 16 && !InParallelWork()), [&](int i) { FillNewTile(*made[size_t(i)]); });
}

const TiledBitmap::Tile* TiledBitmap::FindTile(int tx, int ty) const {
    const auto it = tiles_.find(Key(tx, ty));
    return it == tiles_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- LayerBitmapView

LayerBitmapView::LayerBitmapView(TiledBitmap* bitmap)
    : bitmap_(bitmap), width_(bitmap ? bitmap->Width() : 0), height_(bitmap ? bitmap->Height() : 0) {
    // Gives every new view a fresh stamp of its own.
    Restamp();
}

void LayerBitmapView::Restamp() {
    // Drawn from one counter for every view, so a view made where an old one
    // was never repeats that one's stamp.
    static std::atomic<uint64_t> next{0};
    // The +1 keeps stamps above 0, which means "keeps none". The release store pairs with the
    // acquire load in ContentStamp.
    stamp_.store(next.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

void LayerBitmapView::ReadRect(int x, int y, int w, int h, uint32_t* out) {
    if (!out || w <= 0 || h <= 0 || !bitmap_) return;
    // The whole output is zeroed first, so parts outside the view, and missing tiles without a
    // base, read as zero.
    std::fill(out, out + Area(w, h), 0u);
    const ClipRect c = ClipToArea(x, y, w, h, width_, height_);
    if (c.Empty()) return;
    const int T = bitmap_->TileSize();
    // A drawn start read wider than a tile is drawn whole first, the
    // written tiles then copied over it.
    const bool drawnFirst = bitmap_->DrawsBase() && c.x1 - c.x0 > T;
    if (drawnFirst)
        bitmap_->ReadBase(c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0, out + Area(c.y0 - y, w) + size_t(c.x0 - x), size_t(w));
    // The tile range covers the clipped rectangle: with c.x0 200, c.x1 600 and T 256, columns 0 to
    // 2.
    for (int ty = c.y0 / T; ty <= (c.y1 - 1) / T; ++ty) {
        for (int tx = c.x0 / T; tx <= (c.x1 - 1) / T; ++tx) {
            const TiledBitmap::Tile* tile = bitmap_->FindTile(tx, ty);
            const int ox = tx * T, oy = ty * T;
            if (!tile || tile->pixels.empty()) {
                // Never written: the base's pixels.
                if (!bitmap_->HasBase() || drawnFirst) continue;
                const int ix0 = std::max(c.x0, ox), ix1 = std::min(c.x1, ox + T);
                const int iy0 = std::max(c.y0, oy), iy1 = std::min(c.y1, oy + T);
                if (ix0 < ix1 && iy0 < iy1)
                    bitmap_->ReadBase(ix0, iy0, ix1 - ix0, iy1 - iy0, out + Area(iy0 - y, w) + size_t(ix0 - x),
                                      size_t(w));
                continue;
            }
            // Copies the tile's intersection with the clipped rectangle, row by row, into the
            // caller's packed rows.
            const int ix0 = std::max(c.x0, ox), ix1 = std::min(c.x1, ox + tile->width);
            const int iy0 = std::max(c.y0, oy), iy1 = std::min(c.y1, oy + tile->height);
            if (ix0 >= ix1) continue;
            for (int py = iy0; py < iy1; ++py) {
                std::memcpy(out + Area(py - y, w) + size_t(ix0 - x),
                            tile->pixels.data() + Area(py - oy, tile->width) + size_t(ix0 - ox),
                            size_t(ix1 - ix0) * 4);
            }
        }
    }
}

void LayerBitmapView::WriteRect(int x, int y, int w, int h, const uint32_t* in) {
    if (!in || w <= 0 || h <= 0 || !bitmap_) return;
    // The stamp changes on every call that gets past the argument check, even when the rectangle
    // lies wholly outside the view.
    Restamp();
    const ClipRect c = ClipToArea(x, y, w, h, width_, height_);
    if (c.Empty()) return;
    const int T = bitmap_->TileSize();
    // Copies the write's part that falls in one tile. Tiles are disjoint, so parallel calls on
    // different tiles touch different memory.
    const auto copyInto = [&](TiledBitmap::Tile& tile) {
        const int ox = tile.tx * T, oy = tile.ty * T;
        const int ix0 = std::max(c.x0, ox), ix1 = std::min(c.x1, ox + tile.width);
        const int iy0 = std::max(c.y0, oy), iy1 = std::min(c.y1, oy + tile.height);
        if (ix0 >= ix1) return;
        for (int py = iy0; py < iy1; ++py) {
            std::memcpy(tile.pixels.data() + Area(py - oy, tile.width) + size_t(ix0 - ox),
                        in + Area(py - y, w) + size_t(ix0 - x), size_t(ix1 - ix0) * 4);
        }
    };
    const int tx0 = c.x0 / T, tx1 = (c.x1 - 1) / T, ty0 = c.y0 / T, ty1 = (c.y1 - 1) / T;
    // A canvas-sized write (a session's first picture) goes over the cores:
    // every missing tile is made first, the only change to the map.
    if (int64_t(c.x1 - c.x0) * (c.y1 - c.y0) >= (int64_t(1) << 20) && !InParallelWork()) {
        std::vector<TiledBitmap::Tile*> tiles;
        // Creating every missing tile first leaves the map unchanged while the parallel copies
        // run.
        bitmap_->TouchTiles(tx0, ty0, tx1, ty1, tiles);
        const int n = int(tiles.size());
        ParallelFor(0, n, Split::Dynamic(4), [&](int i) {
            copyInto(*tiles[size_t(i)]);
        });
        return;
    }
    for (int ty = ty0; ty <= ty1; ++ty) {
        for (int tx = tx0; tx <= tx1; ++tx) {
            // Only a missing tile changes the map: writes into tiles that
            // exist may run on several threads at once.
            TiledBitmap::Tile* found = bitmap_->FindTile(tx, ty);
            // A new tile is filled from the base before the copy, so its pixels outside the
            // written rectangle keep the base.
            copyInto(found ? *found : bitmap_->TouchTile(tx, ty));
        }
    }
}

void LayerBitmapView::TouchRows(int y0, int y1) {
    if (!bitmap_) return;
    // Clips full-width rows, so tile columns run from 0 to the last one. Unlike WriteRect, the
    // stamp changes only when some row lies inside the view.
    const ClipRect c = ClipToArea(0, y0, width_, y1 - y0, width_, height_);
    if (c.Empty()) return;
    Restamp();
    const int T = bitmap_->TileSize();
    std::vector<TiledBitmap::Tile*> tiles;
    bitmap_->TouchTiles(0, c.y0 / T, (c.x1 - 1) / T, (c.y1 - 1) / T, tiles);
}

void LayerBitmapView::SetBase(BitmapPtr base, int x, int y) {
    if (!bitmap_) return;
    bitmap_->SetBase(std::move(base), x, y);
    // Reads now see a different start, so cached pixels keyed by the old stamp must not be reused.
    Restamp();
}

void LayerBitmapView::SetBaseDraw(TiledBitmap::BaseDraw draw, int left, int top, int right, int bottom) {
    if (!bitmap_) return;
    bitmap_->SetBaseDraw(std::move(draw), left, top, right, bottom);
    Restamp();
}

bool LayerBitmapView::PrepareConcurrentRows(int x, int y, int w, int h) {
    if (!bitmap_) return false;
    // Writes through PixelRun only follow this call.
    Restamp();
    // Returns true even when nothing lies inside the view; false only without a bitmap.
    const ClipRect c = ClipToArea(x, y, w, h, width_, height_);
    if (c.Empty()) return true;
    const int T = bitmap_->TileSize();
    // Tiles are created here on one thread, so later concurrent rows only find tiles and never
    // change the map.
    for (int ty = c.y0 / T; ty <= (c.y1 - 1) / T; ++ty)
        for (int tx = c.x0 / T; tx <= (c.x1 - 1) / T; ++tx) bitmap_->TouchTile(tx, ty);
    return true;
}

uint32_t* LayerBitmapView::PixelRun(int x, int y, int& count) {
    // Null outside the view, for a non-positive count, or without a bitmap.
    if (!bitmap_ || count <= 0 || x < 0 || y < 0 || x >= width_ || y >= height_) return nullptr;
    const int T = bitmap_->TileSize();
    TiledBitmap::Tile* tile = bitmap_->FindTile(x / T, y / T);
    const int ox = (x / T) * T, oy = (y / T) * T;
    // Null when the tile is missing or its pixels were never allocated, so callers fall back to
    // ReadRect and WriteRect.
    if (!tile || tile->pixels.size() < Area(tile->width, tile->height) || y - oy >= tile->height ||
        x - ox >= tile->width)
        return nullptr;
    // The count is cut at the tile's right edge and the view's: with T 256, x 500 and count 100,
    // the tile ends at 512, so count becomes 12.
    count = std::min({count, ox + tile->width - x, width_ - x});
    return tile->pixels.data() + Area(y - oy, tile->width) + size_t(x - ox);
}

// ---------------------------------------------------------------- MaskBitmapView

MaskBitmapView::MaskBitmapView(uint8_t* mask, int width, int height)
    : mask_(mask), width_(std::max(width, 0)), height_(std::max(height, 0)) {}

void MaskBitmapView::ReadRect(int x, int y, int w, int h, uint32_t* out) {
    if (!out || w <= 0 || h <= 0) return;
    for (int i = 0; i < h; ++i) {
        const int64_t py = int64_t(y) + i;
        uint32_t* row = out + Area(i, w);
        for (int j = 0; j < w; ++j) {
            const int64_t px = int64_t(x) + j;
            uint32_t a = 0;
            // Indexes in 64 bits. Pixels outside the plane, or with no plane, get alpha 0.
            if (mask_ && px >= 0 && px < width_ && py >= 0 && py < height_) a = mask_[py * width_ + px];
            // White with the mask byte as alpha: a mask byte of 128 reads as 0x80FFFFFF.
            row[j] = (a << 24) | 0x00FFFFFFu;
        }
    }
}

void MaskBitmapView::WriteRect(int x, int y, int w, int h, const uint32_t* in) {
    if (!in || !mask_ || w <= 0 || h <= 0) return;
    const ClipRect c = ClipToArea(x, y, w, h, width_, height_);
    for (int py = c.y0; py < c.y1; ++py) {
        const uint32_t* src = in + Area(py - y, w);
        // Keeps only the top byte, which is alpha.
        for (int px = c.x0; px < c.x1; ++px) mask_[int64_t(py) * width_ + px] = uint8_t(src[px - x] >> 24);
    }
}

// ---------------------------------------------------------------- ScratchCanvasView

void ScratchCanvasView::EnsureRegion(int x, int y, int w, int h) {
    // The region only grows and stays inside the inner view.
    if (!inner_) return;
    const ClipRect c = ClipToArea(x, y, w, h, inner_->Width(), inner_->Height());
    if (c.Empty()) return;
    // The first region is exactly the clipped rectangle, with no slack.
    if (pixels.empty()) {
        regionX = c.x0;
        regionY = c.y0;
        regionWidth = c.x1 - c.x0;
        regionHeight = c.y1 - c.y0;
        pixels.assign(Area(regionWidth, regionHeight), 0);
        return;
    }
    const int rx1 = regionX + regionWidth, ry1 = regionY + regionHeight;
    // Already covered: no copy.
    if (c.x0 >= regionX && c.y0 >= regionY && c.x1 <= rx1 && c.y1 <= ry1) return;
    // Grow with slack in the directions that grew (half the current side, at
    // least 64 pixels, within the inner view): a stroke that keeps moving
    // outward then reallocates a logarithmic number of times instead of once
    // per dab, each time copying the whole region.
    const int slackX = std::max(64, regionWidth / 2), slackY = std::max(64, regionHeight / 2);
    // Only sides the request crosses move out. A 100-wide region at x 200 asked to reach 320 gets
    // slack max(64, 50) = 64, so its right edge becomes min(384, inner width).
    const int nx0 = c.x0 < regionX ? std::max(0, c.x0 - slackX) : regionX;
    const int ny0 = c.y0 < regionY ? std::max(0, c.y0 - slackY) : regionY;
    const int nx1 = c.x1 > rx1 ? int(std::min<int64_t>(int64_t(c.x1) + slackX, inner_->Width())) : rx1;
    const int ny1 = c.y1 > ry1 ? int(std::min<int64_t>(int64_t(c.y1) + slackY, inner_->Height())) : ry1;
    const int nw = nx1 - nx0, nh = ny1 - ny0;
    std::vector<uint32_t> grown(Area(nw, nh), 0);
    // Old rows are copied to their place in the grown buffer; new area stays zero.
    for (int r = 0; r < regionHeight; ++r) {
        std::memcpy(grown.data() + Area(regionY - ny0 + r, nw) + size_t(regionX - nx0),
                    pixels.data() + Area(r, regionWidth), size_t(regionWidth) * 4);
    }
    pixels.swap(grown);
    regionX = nx0;
    regionY = ny0;
    regionWidth = nw;
    regionHeight = nh;
}

void ScratchCanvasView::ReadRect(int x, int y, int w, int h, uint32_t* out) {
    if (!out || w <= 0 || h <= 0) return;
    if (!inner_) {
        std::fill(out, out + Area(w, h), 0u);
        return;
    }
    // Reading grows the region too, so a later WriteRect of the same rectangle needs no copy.
    EnsureRegion(x, y, w, h);
    // The rows and columns are the request intersected with the inner view and the region;
    // everything else reads as zero.
    const int64_t rowLo = std::max<int64_t>({int64_t(y), 0, regionY});
    const int64_t rowHi = std::min<int64_t>({int64_t(y) + h, inner_->Height(), int64_t(regionY) + regionHeight});
    const int64_t colLo = std::max<int64_t>({int64_t(x), 0, regionX});
    const int64_t colHi = std::min<int64_t>({int64_t(x) + w, inner_->Width(), int64_t(regionX) + regionWidth});
    for (int i = 0; i < h; ++i) {
        uint32_t* row = out + Area(i, w);
        const int64_t py = int64_t(y) + i;
        if (py < rowLo || py >= rowHi || colLo >= colHi || pixels.empty()) {
            std::fill(row, row + w, 0u);
            continue;
        }
        const size_t left = size_t(colLo - x), span = size_t(colHi - colLo);
        std::fill(row, row + left, 0u);
        std::memcpy(row + left, pixels.data() + Area(int(py - regionY), regionWidth) + size_t(colLo - regionX),
                    span * 4);
        std::fill(row + left + span, row + w, 0u);
    }
}

void ScratchCanvasView::WriteRect(int x, int y, int w, int h, const uint32_t* in) {
    if (!inner_ || !in || w <= 0 || h <= 0) return;
    EnsureRegion(x, y, w, h);
    // After EnsureRegion the region covers the clipped rectangle, so the indexes below stay inside
    // pixels.
    const ClipRect c = ClipToArea(x, y, w, h, inner_->Width(), inner_->Height());
    if (c.Empty()) return;
    for (int py = c.y0; py < c.y1; ++py) {
        std::memcpy(pixels.data() + Area(py - regionY, regionWidth) + size_t(c.x0 - regionX),
                    in + Area(py - y, w) + size_t(c.x0 - x), size_t(c.x1 - c.x0) * 4);
    }
}

void ScratchCanvasView::CommitToInner(ICanvasWriteView* target, float opacity) {
    if (!target || pixels.empty()) return;
    // Opacity is clamped to 0..1. A NaN fails o > 0 and returns.
    const float o = std::max(std::min(opacity, 1.0f), 0.0f);
    if (!(o > 0)) return;  // also a NaN
    // The target's pixels under the whole region are read, blended, and written back in one
    // rectangle.
    std::vector<uint32_t> dst(pixels.size(), 0);
    target->ReadRect(regionX, regionY, regionWidth, regionHeight, dst.data());
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t s = pixels[i];
        const float sA = float(s >> 24) / 255.0f;
        // Nearly transparent scratch pixels leave the target pixel as it was read.
        if (sA <= 0.001f) continue;
        const uint32_t d = dst[i];
        const float dA = float(d >> 24) / 255.0f;
        const float a = sA * o;
        // Source-over alpha: sA 1, o 0.5 and dA 1 give a 0.5 and outA 1.
        const float outA = (1 - a) * dA + a;
        uint32_t result = uint32_t(UnitToByte(outA)) << 24;
        for (int shift = 0; shift < 24; shift += 8) {
            const float sc = float((s >> shift) & 0xFF) / 255.0f;
            const float dc = float((d >> shift) & 0xFF) / 255.0f;
            // Premultiplied blend divided back by outA to straight colour. With sc 1, dc 0, dA 1
            // and a 0.5, v is 0.5, stored as byte 128. When outA is near zero, the scratch colour
            // is kept.
            const float v = outA > 0.0001f ? (dA * dc * (1 - a) + a * sc) / outA : sc;
            result |= uint32_t(UnitToByte(v)) << shift;
        }
        dst[i] = result;
    }
    target->WriteRect(regionX, regionY, regionWidth, regionHeight, dst.data());
}

// ---------------------------------------------------------------- SelectionClippingView

void SelectionClippingView::ReadRect(int x, int y, int w, int h, uint32_t* out) {
    if (!out || w <= 0 || h <= 0) return;
    if (!inner_) {
        std::fill(out, out + Area(w, h), 0u);
        return;
    }
    // Reads ignore the mask.
    inner_->ReadRect(x, y, w, h, out);
}

void SelectionClippingView::WriteRect(int x, int y, int w, int h, const uint32_t* in) {
    if (!inner_ || !in || w <= 0 || h <= 0) return;
    if (!mask_) {
        inner_->WriteRect(x, y, w, h, in);
        return;
    }
    const size_t n = Area(w, h);
    // The buffers only grow, so repeated dabs of similar size do not allocate.
    if (destination_.size() < n) destination_.resize(n);
    if (coverage_.size() < n) coverage_.resize(n);
    if (output_.size() < n) output_.resize(n);
    // Zeroed first so parts the inner view does not fill are transparent.
    std::fill(destination_.begin(), destination_.begin() + n, 0u);
    inner_->ReadRect(x, y, w, h, destination_.data());
    // One coverage byte per pixel, from 0 (outside the selection) to 255 (inside).
    mask_->ReadRect(x, y, w, h, coverage_.data());
    for (size_t i = 0; i < n; ++i) {
        const int g = coverage_[i];
        const uint32_t s = in[i], d = destination_[i];
        // Coverage 0 keeps the destination and 255 takes the source unchanged, with no arithmetic.
        if (g == 0) {
            output_[i] = d;
            continue;
        }
        if (g == 255) {
            output_[i] = s;
            continue;
        }
        // Straight alpha interpolated through premultiplied values.
        const int sA = int(s >> 24), dA = int(d >> 24);
        // Alpha moves from dA toward sA by g / 255 with truncation: dA 0, sA 255 and g 128 give
        // 128.
        const int outA = dA + (g * (sA - dA)) / 255;
        if (outA == 0) {
            output_[i] = 0;
            continue;
        }
        uint32_t result = uint32_t(outA) << 24;
        for (int shift = 0; shift < 24; shift += 8) {
            const int sC = int((s >> shift) & 0xFF), dC = int((d >> shift) & 0xFF);
            // Premultiplied channels interpolated, then divided by outA. With sC 200, sA 255, dA 0
            // and g 128: 128 x 51000 / 255 = 25600, and 25600 / 128 = 200, so the source colour
            // survives.
            const int v = (dC * dA + (g * (sC * sA - dC * dA)) / 255) / outA;
            result |= uint32_t(std::clamp(v, 0, 255)) << shift;
        }
        output_[i] = result;
    }
    // The whole rectangle is written, including pixels passed through unchanged.
    inner_->WriteRect(x, y, w, h, output_.data());
}

// ---------------------------------------------------------------- CloneBackdropView

void CloneBackdropView::Reset(const uint8_t* pixels, int stride, int width, int height) {
    // Only the pointer is kept; the backdrop must outlive reads through this view.
    pixels_ = pixels;
    stride_ = stride;
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
}

void CloneBackdropView::ReadRect(int x, int y, int w, int h, uint32_t* out) {
    // Without pixels, out is left as it was.
    if (!out || !pixels_ || w <= 0 || h <= 0) return;
    std::fill(out, out + Area(w, h), 0u);
    const ClipRect c = ClipToArea(x, y, w, h, width_, height_);
    if (c.Empty()) return;
    for (int py = c.y0; py < c.y1; ++py) {
        // Stride is in bytes, and each pixel is 4 bytes.
        std::memcpy(out + Area(py - y, w) + size_t(c.x0 - x), pixels_ + int64_t(py) * stride_ + int64_t(c.x0) * 4,
                    size_t(c.x1 - c.x0) * 4);
    }
}
