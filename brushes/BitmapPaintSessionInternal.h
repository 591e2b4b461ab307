#pragma once
// What the paint session's source files share: helpers over its buffers
// and the journal every edit writes through. It does not include the
// session's own header: each source file includes both.
#include "brushes/PaintHistory.h"
#include "brushes/SessionDisplay.h"
#include "brushes/SessionPixels.h"


#include "brushes/HostDabs.h"
#include "brushes/RenderGraphicsToPixels.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/CommandIds.h"
#include "document/DocumentCommands.h"
#include "platform/BackgroundWork.h"
#include "platform/Log.h"
#include "platform/MathConstants.h"
#include "platform/Prompts.h"
#include "platform/Raster.h"
#include "platform/LargePages.h"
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

// What bringing the object's filtered picture up to date at a commit needs,
// handed to a worker to make (the commit's work makes it where no worker
// has): null where that picture was not drawn from the object's own
// picture, or where its filters cannot be brought up to date.
struct FilterMarks;
std::shared_ptr<FilterMarks> StartFilterMarks(const CanvasObject& object);

namespace {

// The size of the plane a mask edited in mask mode is stored as: the
// object's own, else its picture's, else its box's.
inline void MaskModePlaneSize(const CanvasObject& object, int32_t& mw, int32_t& mh) {
    mw = object.maskWidth, mh = object.maskHeight;
    if (mw > 0 && mh > 0) return;
    if (!object.parts.empty()) {
        mw = int32_t(std::lround(object.parts.front().pixelWidth));
        mh = int32_t(std::lround(object.parts.front().pixelHeight));
    } else {
        mw = int32_t(std::lround(object.width));
        mh = int32_t(std::lround(object.height));
    }
    mw = std::clamp(mw, 1, kMaxBitmapSide);
    mh = std::clamp(mh, 1, kMaxBitmapSide);
}

// The plane a mask edited in mask mode is written into, mw x mh: the
// object's own plane (pw x ph; empty: none) where it is of that size, else
// all 255. overTheCores: made over every core (the interface thread, which
// waits for it), else on this thread alone (the stroke lane, beside a frame
// being drawn that must not wait for a core). Throws std::bad_alloc.
inline std::vector<uint8_t> MaskModePlane(const SharedPlane& pixels, int32_t pw, int32_t ph, int32_t mw, int32_t mh,
                                          bool overTheCores) {
    const size_t n = size_t(mw) * size_t(mh);
    const bool own = !pixels.empty() && pw == mw && ph == mh && pixels.size() == n;
    if (!overTheCores) return own ? std::vector<uint8_t>(pixels.data(), pixels.data() + n) : std::vector<uint8_t>(n, 255);
    std::vector<uint8_t> plane = FreshBytes(n, 255);
    if (own) {
        const uint8_t* from = pixels.data();
        ParallelFor(0, mh, Split::Static(int64_t(mw) * mh >= (int64_t(1) << 20) && !InParallelWork()), [&](int32_t j) {
            std::memcpy(plane.data() + size_t(j) * mw, from + size_t(j) * mw, size_t(mw));
        });
    }
    return plane;
}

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

// Whether the pictures of undone strokes kept redoable are copied out of the
// layer as upright crops on a worker: only for an object made for painting
// (one with a picture keeps its frame, each step put back into it) and
// where the session did not write the mask (it differs from step to step).
bool RedoPicturesFromLayer(const SessionReferencePaths& reference, bool framed, bool maskWritten);
// Whether an object kept in its frame has its painting put back from the
// layer around what was written (the journal's first pixels are the object
// as drawn): the display is not made whole for the commit or its steps.
bool PlacedFromLayer(const SessionReferencePaths& reference, const CanvasObject& object,
                     const PaintJournal* journal, const float begunBox[5], const Quad& begunWarp);
