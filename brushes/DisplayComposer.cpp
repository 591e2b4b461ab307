/*
 * Builds the pixels a paint session's display shows, for a rectangle or for the whole canvas,
 * using pointers stored by Attach. The steps always run in the same order: the layer's pixels are
 * copied in, the open stroke's scratch pixels are blended over them, and the mask then scales
 * alpha. The composer owns none of those pointers, and it must be attached before composing. Patch
 * fills a tightly packed buffer through Compose, while ComposeWhole and WholeCopy cover the whole
 * canvas and always include the preview.
 */
#include "brushes/DisplayComposer.h"

#include "brushes/BrushEngine.h"
#include "brushes/SessionPixels.h"
#include "platform/PixelRounding.h"

void DisplayComposer::Attach(LayerBitmapView* layer, const std::vector<uint8_t>* mask, int32_t width, int32_t height,
                             const BrushEngine* engine, const CanvasDocument* scene) {
    layer_ = layer;
    mask_ = mask;
    width_ = width;
    height_ = height;
    engine_ = engine;
    scene_ = scene;
}

void DisplayComposer::ApplyMaskToSurface(const SurfaceRows& rows) const {
    const PaintRect& r = rows.rect;
    // A canvas-sized area (the surfaces' preparation) shares its rows out
    // over the cores; a dab's rectangle, or a band a caller already shares
    // out, stays on the calling thread.
    const bool large = int64_t(r.right - r.left) * int64_t(r.bottom - r.top) >= (int64_t(1) << 20);
    ParallelFor(r.top, r.bottom, Split::Static(large && !InParallelWork()), [&](int32_t py) {
        uint8_t* row = rows.Pixel(r.left, py);
        // The mask is a canvas-sized plane with width_ bytes per row, indexed by canvas
        // coordinates.
        const uint8_t* m = mask_->data() + size_t(py) * size_t(width_) + size_t(r.left);
        // A mask value of 255 leaves alpha alone; any other value scales alpha by m/255, rounded
        // to nearest: m = 128 and alpha = 255 give (32640 + 127) / 255 = 128.
        for (int32_t i = 0; i < r.right - r.left; ++i)
            if (m[i] != 255) row[i * 4 + 3] = uint8_t((unsigned(m[i]) * row[i * 4 + 3] + 127) / 255);
    });
}

void DisplayComposer::CopyLayer(const SurfaceRows& rows) const {
    const PaintRect& r = rows.rect;
    CopyRegionTo(*layer_, rows.pixels, rows.stride, 0, 0, r.right - r.left, r.bottom - r.top, r.left, r.top);
}

void DisplayComposer::Compose(const SurfaceRows& rows, bool scratch) const {
    CopyLayer(rows);
    // The stroke in progress goes over the layer before the mask, as its
    // commit into the layer does: paint laid where the mask hides the object
    // is hidden while it is drawn as it is once the stroke ends.
    if (scratch) PreviewScratch(rows);
    if (mask_ && !mask_->empty()) ApplyMaskToSurface(rows);
}

void DisplayComposer::PreviewScratch(const SurfaceRows& rows) const {
    // Without an engine or a layer there is no preview, and the rows keep the layer's pixels.
    if (!engine_ || !layer_) return;
    const ScratchCanvasView* scratch = engine_->Scratch();
    if (!scratch || scratch->pixels.empty() || scratch->regionWidth <= 0 || scratch->regionHeight <= 0) return;
    PaintRect r;
    // The area worked on is where the rows, the scratch region and the canvas all overlap,
    // computed in 64 bits so that region x plus width cannot overflow; if nothing overlaps,
    // nothing is drawn.
    if (!ClipToCanvas(width_, height_, std::max<int64_t>(rows.rect.left, scratch->regionX), std::max<int64_t>(rows.rect.top, scratch->regionY),
                      std::min<int64_t>(rows.rect.right, int64_t(scratch->regionX) + scratch->regionWidth),
                      std::min<int64_t>(rows.rect.bottom, int64_t(scratch->regionY) + scratch->regionHeight), r))
        return;
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    std::vector<uint8_t> coverage;
    // With a selection, each pixel of r gets a coverage of 0..255 that scales the stroke; with
    // none, coverage is full.
    if (const SelectionMask* sel = ActiveSelection(scene_)) {
        coverage.resize(size_t(w) * size_t(h));
        sel->ReadRect(r.left, r.top, w, h, coverage.data());
    }
    const float opacity = engine_->ScratchOpacity();
    for (int32_t py = r.top; py < r.bottom; ++py) {
        uint8_t* d = rows.Pixel(r.left, py);
        const uint32_t* s = scratch->pixels.data() + size_t(py - scratch->regionY) * size_t(scratch->regionWidth) +
                            size_t(r.left - scratch->regionX);
        for (int32_t i = 0; i < w; ++i) {
            const float cov = coverage.empty() ? 1.0f : coverage[size_t(py - r.top) * w + i] / 255.0f;
            const uint32_t sp = s[i];
            // The scratch pixel's alpha sits in its top byte and is weighted by the stroke's
            // opacity and the coverage.
            const float c = float(sp >> 24) / 255.0f * opacity * cov;
            if (c <= 0.0f) continue;
            uint8_t* p = d + size_t(i) * 4;
            const float da = p[3] / 255.0f;
            // Source-over in straight alpha: c = 0.5 over da = 0.5 gives oa = 0.75.
            const float oa = (1.0f - c) * da + c;
            if (oa <= 0.0f) continue;
            auto store = [](float v) { return UnitToByte(v); };
            for (int k = 0; k < 3; ++k) {
                // Channel k comes from byte k of the scratch pixel, lowest byte first, and is
                // matched to byte k of the layer pixel.
                const float sc = float((sp >> (8 * k)) & 0xFF) / 255.0f;
                p[k] = store((p[k] / 255.0f * da * (1.0f - c) + sc * c) / oa);
            }
            p[3] = store(oa);
        }
    }
}

PaintPatch DisplayComposer::Patch(const PaintRect& r, bool scratch) const {
    PaintPatch patch;
    patch.rect = r;
    // Four bytes per pixel, rows packed with no padding.
    patch.pixels.resize(size_t(r.right - r.left) * size_t(r.bottom - r.top) * 4);
    SurfaceRows rows;
    rows.pixels = patch.pixels.data();
    rows.stride = int64_t(r.right - r.left) * 4;
    rows.rect = r;
    Compose(rows, scratch);
    return patch;
}

BitmapPtr DisplayComposer::WholeCopy() const {
    if (!layer_ || width_ <= 0 || height_ <= 0) return nullptr;
    BitmapPtr copy = Bitmap::Create(width_, height_);
    if (!copy) return nullptr;
    ComposeWhole(copy->Data());
    return copy;
}

void DisplayComposer::ComposeWhole(uint8_t* pixels) const {
    if (!layer_ || !pixels || width_ <= 0 || height_ <= 0) return;
    // What Patch makes for a rectangle, over the whole canvas.
    SurfaceRows rows;
    rows.pixels = pixels;
    rows.stride = int64_t(width_) * 4;
    rows.rect = PaintRect{0, 0, width_, height_};
    CopyWholeLayerTo(*layer_, rows.pixels, rows.stride, width_, height_);
    // Unlike Compose, the preview here is never left out.
    PreviewScratch(rows);
    if (mask_ && !mask_->empty()) ApplyMaskToSurface(rows);
}
