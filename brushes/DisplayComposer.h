#pragma once
// Composes what a paint session's display shows from its working layer:
// the layer's pixels, the open stroke's preview laid over them and the mask
// applied to both. Runs on the thread that owns the layer (the stroke lane
// for its patches and copies, the interface thread once the lane is idle).
#include "brushes/SessionPixels.h"
#include "brushes/StrokeQueue.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <vector>

class BrushEngine;
class CanvasDocument;
class LayerBitmapView;

class DisplayComposer {
public:
    // The session's surfaces on a width x height canvas: its working layer,
    // its mask plane (empty: all 255), the engine whose open stroke is
    // previewed and the scene whose selection limits that preview. Null
    // layer: nothing to compose.
    void Attach(LayerBitmapView* layer, const std::vector<uint8_t>* mask, int32_t width, int32_t height,
                const BrushEngine* engine, const CanvasDocument* scene);
    void Detach() { *this = DisplayComposer{}; }

    // The display's pixels of rows: the working layer, with the stroke in
    // progress over it when scratch, and the mask applied to both.
    void Compose(const SurfaceRows& rows, bool scratch) const;
    // The display pixels of a rectangle made on the stroke lane.
    PaintPatch Patch(const PaintRect& r, bool scratch) const;
    // The display as the layer and mask make it, with the open stroke's
    // preview: what the display holds once the patches made before land.
    // Null when memory is short.
    BitmapPtr WholeCopy() const;
    // The same into a canvas-sized buffer of straight rows (stride width * 4).
    void ComposeWhole(uint8_t* pixels) const;
    // Lays the mask over rows' alpha.
    void ApplyMaskToSurface(const SurfaceRows& rows) const;

private:
    void CopyLayer(const SurfaceRows& rows) const;
    void PreviewScratch(const SurfaceRows& rows) const;

    LayerBitmapView* layer_ = nullptr;
    const std::vector<uint8_t>* mask_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    const BrushEngine* engine_ = nullptr;
    const CanvasDocument* scene_ = nullptr;
};
