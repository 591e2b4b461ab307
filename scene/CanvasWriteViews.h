#pragma once
// The pixel interface painting reads and writes through, and its views: the
// paint session's sparse working layer, a mask plane seen as white pixels, a
// per-stroke scratch layer, a filter that weights writes by the selection,
// and a read-only view of the flattened backdrop for the clone brush.
//
// Rectangles passed to ReadRect and WriteRect are tightly packed: w pixels a
// row, rows top to bottom, each pixel bytes B, G, R, A with straight alpha
// (a uint32_t 0xAARRGGBB on little-endian machines). A rectangle may lie
// partly or wholly outside a view. No view owns what it looks at.
#include "platform/Bitmap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

class SelectionMask;

class ICanvasWriteView {
public:
    virtual ~ICanvasWriteView() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Copies the w x h rectangle at (x, y) into out; outside the view reads as
    // zeros unless the view says otherwise.
    virtual void ReadRect(int x, int y, int w, int h, uint32_t* out) = 0;
    // Stores the w x h rectangle from in at (x, y); outside parts are dropped.
    virtual void WriteRect(int x, int y, int w, int h, const uint32_t* in) = 0;
    // Makes ready whatever a write into the rectangle would create or record
    // first, so ReadRect and WriteRect of disjoint rows inside it may then run
    // on several threads at once (until any other call). False when this view
    // cannot promise that; callers then read and write from one thread.
    virtual bool PrepareConcurrentRows(int /*x*/, int /*y*/, int /*w*/, int /*h*/) { return false; }
    // Inside a rectangle PrepareConcurrentRows accepted: pixel (x, y) in the
    // view's own memory, to edit in place, with count lowered to how many
    // pixels from it rightwards follow it there. Null when the view keeps no
    // such memory for it; callers then read and write.
    virtual uint32_t* PixelRun(int /*x*/, int /*y*/, int& /*count*/) { return nullptr; }
    // A stamp that every write (WriteRect, PrepareConcurrentRows) replaces and
    // that no other view ever has, so an unchanged stamp means unchanged
    // pixels; 0 when the view keeps none (its pixels must then be read again).
    virtual uint64_t ContentStamp() const { return 0; }
};

// A sparse layer of square tiles of 32-bit pixels, created on first write;
// a missing tile reads as the layer's base picture where it has one, else as
// transparent black, and is made from it.
class TiledBitmap {
public:
    struct Tile {
        int tx = 0, ty = 0;
        int width = 0, height = 0;  // the tile size
        std::vector<uint32_t> pixels;
    };
    struct KeyHash {
        size_t operator()(uint64_t key) const { return size_t(key); }
    };

    // Negative sizes count as 0; a tile size below 1 as 256.
    TiledBitmap(int width, int height, int tileSize = 256);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int TileSize() const { return tileSize_; }
    // (tile row << 32) | tile column.
    static uint64_t Key(int tx, int ty) { return (uint64_t(uint32_t(ty)) << 32) | uint64_t(uint32_t(tx)); }

    // The picture the layer starts as (straight BGRA, never written), its
    // pixel (0, 0) at the layer's (x, y): a layer over a camera's photo then
    // holds the tiles written since, not a copy of the whole picture. Pixels
    // it does not cover read as zero. Set before the layer is written or
    // read on other threads.
    void SetBase(BitmapPtr base, int x = 0, int y = 0) {
        base_ = std::move(base);
        baseX_ = x, baseY_ = y;
        baseDraw_ = nullptr;
    }
    const Bitmap* Base() const { return base_.get(); }
    // The layer's start drawn where it is read (a turned camera's photo: a
    // copy of it in tiles would cost as much memory as the photo):
    // draw(x, y, w, h, out, stride) draws the layer's w x h rectangle at
    // (x, y) into out (rows `stride` pixels apart), which is all zero there,
    // and is false when memory is short; it may be called on several threads
    // at once. Nothing of it lies outside [left, right) x [top, bottom). A
    // read within a tile's width is drawn a tile at a time, the tiles drawn
    // last kept (a stroke and a commit read around what is painted); a wider
    // one (the whole layer, a band at a time) is drawn as it is asked for.
    // Set before the layer is written or read on other threads, in place of
    // a base picture.
    using BaseDraw = std::function<bool(int x, int y, int w, int h, uint32_t* out, size_t stride)>;
    void SetBaseDraw(BaseDraw draw, int left, int top, int right, int bottom);
    // Lets go of the drawn start (and the picture it draws from): missing
    // tiles read as zero from then on. For a layer whose reads are over.
    void DropBaseDraw();
    // The layer starts as something other than transparent black.
    bool HasBase() const { return base_ || baseDraw_; }
    // It starts as a drawn start (SetBaseDraw).
    bool DrawsBase() const { return baseDraw_ != nullptr; }
    // The base's pixel at the layer's (x, y), its row running on to the
    // base's right edge; null where the base does not cover it (always for
    // a drawn start: read it through ReadBase).
    const uint32_t* BaseAt(int x, int y) const {
        const int64_t bx = int64_t(x) - baseX_, by = int64_t(y) - baseY_;
        if (!base_ || bx < 0 || by < 0 || bx >= base_->Width() || by >= base_->Height()) return nullptr;
        return base_->Row32(int(by)) + bx;
    }
    // The layer's rectangle the base covers (empty without one).
    void BaseArea(int& left, int& top, int& right, int& bottom) const;
    // Copies the base's pixels of the w x h rectangle at (x, y), which lies
    // within the layer, into out (rows of `stride` pixels); zero where the
    // base does not reach or there is none.
    void ReadBase(int x, int y, int w, int h, uint32_t* out, size_t stride) const;

    // The tile, created from the base (zero without one) when missing.
    Tile& TouchTile(int tx, int ty);
    // The tiles of columns tx0..tx1 and rows ty0..ty1 into out, row by row,
    // the missing ones created as TouchTile does (filled over the cores).
    void TouchTiles(int tx0, int ty0, int tx1, int ty1, std::vector<Tile*>& out);
    // The tile, or null when it was never written.
    const Tile* FindTile(int tx, int ty) const;
    Tile* FindTile(int tx, int ty) { return const_cast<Tile*>(std::as_const(*this).FindTile(tx, ty)); }
    const std::unordered_map<uint64_t, Tile, KeyHash>& Tiles() const { return tiles_; }

private:
    // A new tile's pixels: the base's under it, zero elsewhere.
    void FillNewTile(Tile& tile) const;
    // Tile (tx, ty) of the drawn start (tileSize_ square, the part past the
    // layer's edge zero), drawn where it is not kept. Throws std::bad_alloc
    // when it cannot be drawn.
    using Drawn = std::shared_ptr<const std::vector<uint32_t>>;
    Drawn DrawnTile(int tx, int ty) const;

    int width_ = 0, height_ = 0, tileSize_ = 256;
    std::unordered_map<uint64_t, Tile, KeyHash> tiles_;
    BitmapPtr base_;
    int baseX_ = 0, baseY_ = 0;
    BaseDraw baseDraw_;
    int drawLeft_ = 0, drawTop_ = 0, drawRight_ = 0, drawBottom_ = 0;
    // The tiles of the drawn start drawn last, newest first.
    mutable std::mutex drawnLock_;
    mutable std::vector<std::pair<uint64_t, Drawn>> drawn_;
};

// The paint session's working layer.
class LayerBitmapView : public ICanvasWriteView {
public:
    explicit LayerBitmapView(TiledBitmap* bitmap);
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override;
    // Creates the tiles it writes into; nothing outside the view.
    void WriteRect(int x, int y, int w, int h, const uint32_t* in) override;
    // Creates the tiles under the rectangle.
    bool PrepareConcurrentRows(int x, int y, int w, int h) override;
    // Creates every tile of the rows [y0, y1), their memory filled over the
    // cores: a canvas-sized first write made in parts that can stop between them.
    void TouchRows(int y0, int y1);
    // Starts the layer as `base` at (x, y) (TiledBitmap::SetBase): what
    // reads it sees the picture's pixels without their being copied.
    void SetBase(BitmapPtr base, int x = 0, int y = 0);
    // Starts the layer as what `draw` draws (TiledBitmap::SetBaseDraw).
    void SetBaseDraw(TiledBitmap::BaseDraw draw, int left, int top, int right, int bottom);
    // The run within the pixel's tile.
    uint32_t* PixelRun(int x, int y, int& count) override;
    uint64_t ContentStamp() const override { return stamp_.load(std::memory_order_acquire); }

private:
    void Restamp();

    TiledBitmap* bitmap_ = nullptr;
    int width_ = 0, height_ = 0;
    std::atomic<uint64_t> stamp_{0};
};

// A row-major 8-bit mask plane (stride = width) seen as white pixels whose
// alpha is the mask byte. Outside the plane reads as white with alpha 0.
class MaskBitmapView : public ICanvasWriteView {
public:
    MaskBitmapView(uint8_t* mask, int width, int height);
    // Points the view at another plane of the same size.
    void Attach(uint8_t* mask) { mask_ = mask; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override;
    // Stores each pixel's alpha byte; colour is ignored.
    void WriteRect(int x, int y, int w, int h, const uint32_t* in) override;

private:
    uint8_t* mask_ = nullptr;
    int width_ = 0, height_ = 0;
};

// A per-stroke layer over an inner view: dabs are drawn into it at full
// strength and the whole stroke is composited once at the stroke's opacity,
// so overlapping dabs never build up past that opacity. The scratch covers
// the bounding box of what the stroke touched; the paint session reads
// pixels and the region directly for its preview.
class ScratchCanvasView : public ICanvasWriteView {
public:
    explicit ScratchCanvasView(ICanvasWriteView* inner) : inner_(inner) {}
    int Width() const override { return inner_ ? inner_->Width() : 0; }
    int Height() const override { return inner_ ? inner_->Height() : 0; }
    // The scratch content (zeros where nothing was drawn); grows the region.
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override;
    // Replaces the scratch content; grows the region.
    void WriteRect(int x, int y, int w, int h, const uint32_t* in) override;

    // Grows the region to cover the rectangle clipped to the inner view.
    void EnsureRegion(int x, int y, int w, int h);
    // Composites the scratch region over the target at opacity (0..1).
    void CommitToInner(ICanvasWriteView* target, float opacity);

    std::vector<uint32_t> pixels;  // regionWidth x regionHeight, straight BGRA
    int regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;

private:
    ICanvasWriteView* inner_ = nullptr;
};

// Lets a write through in proportion to the selection coverage of each
// pixel; reads pass through. Without a mask, writes pass unchanged.
class SelectionClippingView : public ICanvasWriteView {
public:
    SelectionClippingView(ICanvasWriteView* inner, const SelectionMask* mask) : inner_(inner), mask_(mask) {}
    int Width() const override { return inner_ ? inner_->Width() : 0; }
    int Height() const override { return inner_ ? inner_->Height() : 0; }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override;
    void WriteRect(int x, int y, int w, int h, const uint32_t* in) override;

private:
    ICanvasWriteView* inner_ = nullptr;
    const SelectionMask* mask_ = nullptr;
    // Work buffers kept between calls so a stroke of many dabs does not
    // allocate per dab; they only grow.
    std::vector<uint32_t> destination_;
    std::vector<uint8_t> coverage_;
    std::vector<uint32_t> output_;
};

// Read-only view of the paint session's flattened backdrop (straight BGRA
// bytes, any stride), sampled by the clone brush. Writes are ignored.
class CloneBackdropView : public ICanvasWriteView {
public:
    CloneBackdropView() = default;
    CloneBackdropView(const uint8_t* pixels, int stride, int width, int height) { Reset(pixels, stride, width, height); }
    // Re-points the view after the backdrop was rebuilt.
    void Reset(const uint8_t* pixels, int stride, int width, int height);
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override;
    void WriteRect(int, int, int, int, const uint32_t*) override {}

private:
    const uint8_t* pixels_ = nullptr;
    int stride_ = 0, width_ = 0, height_ = 0;
};
