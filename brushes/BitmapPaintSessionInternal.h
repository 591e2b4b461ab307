#pragma once
// What the paint session's source files share: helpers over its buffers
// and the journal every edit writes through.
#include "brushes/BitmapPaintSession.h"
#include "brushes/PaintHistory.h"


#include "brushes/HostDabs.h"
#include "brushes/RenderGraphicsToPixels.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentCommands.h"
#include "platform/BackgroundWork.h"
#include "platform/Log.h"
#include "platform/MathConstants.h"
#include "platform/Prompts.h"
#include "platform/Raster.h"
#include "platform/WorkParallel.h"
#include "scene/CanvasWriteViews.h"
#include "scene/LayerBlend.h"
#include "scene/ObjectRender.h"
#include "scene/PixelOps.h"
#include "scene/QuadWarp.h"
#include "scene/SelectionMask.h"
#include "document/SelectionToolController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_set>

namespace {


// The object's unrotated rectangle turned about its centre: visits every
// canvas pixel whose centre lies inside with its local point (u, v) measured
// from the centre. The rows are shared out over the cores (the rectangle is
// often the whole canvas), so a visit may only write its own pixel.
template <typename Object, typename Visit>
void ForEachPixelInRotatedRect(const Object& o, int32_t canvasW, int32_t canvasH, Visit&& visit) {
    const float w = o.width, h = o.height;
    const float cx = o.x + w * 0.5f, cy = o.y + h * 0.5f;
    const float t = o.rotation * kPiF / 180.0f;
    const float ct = std::cos(t), st = std::sin(t);
    const float ex = std::fabs(ct) * w * 0.5f + std::fabs(st) * h * 0.5f;
    const float ey = std::fabs(st) * w * 0.5f + std::fabs(ct) * h * 0.5f;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(ex) || !std::isfinite(ey)) return;
    const int64_t x0 = std::max<int64_t>(0, int64_t(std::floor(std::max(cx - ex, -1.0f))));
    const int64_t x1 = std::min<int64_t>(canvasW - 1, int64_t(std::ceil(std::min(cx + ex, float(canvasW)))));
    const int64_t y0 = std::max<int64_t>(0, int64_t(std::floor(std::max(cy - ey, -1.0f))));
    const int64_t y1 = std::min<int64_t>(canvasH - 1, int64_t(std::ceil(std::min(cy + ey, float(canvasH)))));
    ParallelFor(y0, y1 + 1, Split::Static((x1 - x0 + 1) * (y1 - y0 + 1) >= (int64_t(1) << 16)), [&, x1](int64_t py) {
        for (int64_t px = x0; px <= x1; ++px) {
            const float dx = float(px) + 0.5f - cx, dy = float(py) + 0.5f - cy;
            const float u = dx * ct + dy * st, v = -dx * st + dy * ct;
            if (u >= -w * 0.5f && u <= w * 0.5f && v >= -h * 0.5f && v <= h * 0.5f)
                visit(int32_t(px), int32_t(py), u, v);
        }
    });
}

// The mask plane's byte under local point (u, v) of the object, with the
// plane and its scales looked up once for the many pixels of a surface.
template <typename Object>
class MaskSampler {
public:
    explicit MaskSampler(const Object& o)
        : bytes_(o.maskPixels.data()), width_(o.maskWidth), height_(o.maskHeight), halfW_(o.width * 0.5f),
          halfH_(o.height * 0.5f), sx_(o.width > 0 ? float(o.maskWidth) / o.width : 0.0f),
          sy_(o.height > 0 ? float(o.maskHeight) / o.height : 0.0f) {}
    uint8_t operator()(float u, float v) const {
        const int col = std::clamp(int((u + halfW_) * sx_), 0, width_ - 1);
        const int row = std::clamp(int((v + halfH_) * sy_), 0, height_ - 1);
        return bytes_[size_t(row) * size_t(width_) + size_t(col)];
    }

private:
    const uint8_t* bytes_;
    int32_t width_, height_;
    float halfW_, halfH_, sx_, sy_;
};

inline bool HasValidMaskPlane(const CanvasObject& o) {
    return o.maskWidth > 0 && o.maskHeight > 0 &&
           o.maskPixels.size() == size_t(o.maskWidth) * size_t(o.maskHeight);
}

inline bool IsMaskTool(int tool) { return tool == kToolPaintMask || tool == kToolEraseMask; }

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

// A commit that cannot store the session's work keeps the session open and
// tells the user why, so the command that asked for it stops visibly.
// Said when the undo history cannot take the commit's step.
constexpr const char* kRefusedKeptOpen =
    "The painting could not be kept in the undo history (not enough memory). It stays open so that nothing "
    "is lost.";

inline void SayKeptOpen(CQuillfenEditorDoc& doc, const char* message) {
    if (doc.Host() && doc.Host()->GetPrompts()) doc.Host()->GetPrompts()->Fail(message);
    else LogError(message);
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

inline void MarkThumbnailsStale(CanvasObject* o) {
    if (o) {
        o->caches.thumbsValid = false;
        o->caches.maskThumbValid = false;
    }
}

// Parts of the preparation's first writes to fresh memory, between which a
// session that ended stops its preparation.
constexpr size_t kPreparePartBytes = SessionDisplay::kPartBytes;

// Makes the mask plane (all 255) where there is none yet, within the
// capacity Begin reserved: no allocation, nothing thrown. On the thread that
// writes the mask, which the readers wait for.
inline void EnsureMaskPlane(std::vector<uint8_t>& mask, MaskBitmapView* view, size_t area) {
    if (!mask.empty() || !view) return;
    for (size_t at = 0; at < area; at += kPreparePartBytes)
        mask.insert(mask.end(), std::min(kPreparePartBytes, area - at), uint8_t(255));
    view->Attach(mask.data());
}

}  // namespace
