#pragma once
// Helpers over a paint session's canvas-sized buffers that the session and
// what composes its display share: copies out of the working layer, clipping
// to the canvas and the selection in force.
#include "brushes/StrokeQueue.h"
#include "platform/WorkParallel.h"
#include "scene/CanvasDocument.h"
#include "scene/CanvasWriteViews.h"
#include "scene/SelectionMask.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// Rows of BGRA bytes standing for the canvas rectangle `rect`.
struct SurfaceRows {
    uint8_t* pixels = nullptr;
    int64_t stride = 0;
    PaintRect rect;
    uint8_t* Pixel(int32_t x, int32_t y) const {
        return pixels + int64_t(y - rect.top) * stride + int64_t(x - rect.left) * 4;
    }
};

// Copies the rectangle (x, y, w, h) of a view into rows of a buffer (stride
// in bytes) whose first pixel stands for view pixel (originX, originY); the
// rectangle is given relative to that origin.
inline void CopyRegionTo(ICanvasWriteView& view, uint8_t* dest, int64_t destStride, int32_t x, int32_t y, int32_t w,
                  int32_t h, int32_t originX = 0, int32_t originY = 0) {
    if (w <= 0 || h <= 0) return;
    // Row bands keep the temporary small on large canvases.
    const int32_t band = std::max<int32_t>(1, std::min<int32_t>(h, int32_t((int64_t(1) << 22) / w + 1)));
    std::vector<uint32_t> tmp(size_t(w) * size_t(band));
    for (int32_t r0 = 0; r0 < h; r0 += band) {
        const int32_t rows = std::min(band, h - r0);
        view.ReadRect(originX + x, originY + y + r0, w, rows, tmp.data());
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(dest + (int64_t(y) + r0 + r) * destStride + int64_t(x) * 4, tmp.data() + size_t(r) * w,
                        size_t(w) * 4);
    }
}

// CopyRegionTo for a view that may be read from several threads at once (the
// working layer's own view): canvas-sized copies share their bands out over
// the cores.
inline void CopyWholeLayerTo(LayerBitmapView& view, uint8_t* dest, int64_t destStride, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    const int32_t band = std::max<int32_t>(1, std::min<int32_t>(h, int32_t((int64_t(1) << 20) / w + 1)));
    const int32_t bands = (h + band - 1) / band;
    ParallelRegion(true, [&](const WorkTeam& team) {
        std::vector<uint32_t> tmp(destStride == int64_t(w) * 4 ? 0 : size_t(w) * size_t(band));
        team.For(0, bands, Split::Dynamic(), [&](int32_t b) {
            const int32_t r0 = b * band, rows = std::min(band, h - r0);
            // Packed rows (the canvas-wide display) take the band directly.
            if (destStride == int64_t(w) * 4) {
                view.ReadRect(0, r0, w, rows, reinterpret_cast<uint32_t*>(dest + int64_t(r0) * destStride));
                return;
            }
            view.ReadRect(0, r0, w, rows, tmp.data());
            for (int32_t r = 0; r < rows; ++r)
                std::memcpy(dest + (int64_t(r0) + r) * destStride, tmp.data() + size_t(r) * w, size_t(w) * 4);
        });
    });
}

// r clipped to the width x height canvas; false (and out empty) when
// nothing is left.
inline bool ClipToCanvas(int32_t width, int32_t height, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                         PaintRect& out) {
    out.left = int32_t(std::max<int64_t>(0, x0));
    out.top = int32_t(std::max<int64_t>(0, y0));
    out.right = int32_t(std::min<int64_t>(width, x1));
    out.bottom = int32_t(std::min<int64_t>(height, y1));
    if (out.Empty()) {
        out = PaintRect{};
        return false;
    }
    return true;
}

// Grows area to hold r.
inline void GrowRect(PaintRect& area, const PaintRect& r) {
    if (r.Empty()) return;
    if (area.Empty()) {
        area = r;
        return;
    }
    area.left = std::min(area.left, r.left);
    area.top = std::min(area.top, r.top);
    area.right = std::max(area.right, r.right);
    area.bottom = std::max(area.bottom, r.bottom);
}

// The selection of the scene when it selects anything, else null.
inline const SelectionMask* ActiveSelection(const CanvasDocument* scene) {
    if (!scene || !scene->selectionMask) return nullptr;
    const SelectionMask* m = scene->selectionMask.get();
    return (m->AllSelected() || m->HasSelection()) ? m : nullptr;
}
