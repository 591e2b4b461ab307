#pragma once
// What the paint session's source files share: helpers over its buffers
// and the journal every edit writes through.
#include "brushes/BitmapPaintSession.h"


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

// Parts of the preparation's first writes to fresh memory, between which a
// session that ended stops its preparation.
constexpr size_t kPreparePartBytes = SessionDisplay::kPartBytes;

// Transparent pixels compare equal whatever colour bytes they carry: the
// commit keeps only pixels with some alpha.
inline uint32_t VisiblePixel(uint32_t p) { return (p >> 24) ? p : 0; }

}  // namespace

// ------------------------------------------------------------------ edit journal

// The view every edit writes the layer or the mask through. While it
// records, the first write into a block of kBlock x kBlock pixels copies the
// block as it is first, so an undo step keeps only what its edit touched.
// A block whose copy cannot be had (out of memory) is not written: the edit
// loses that part rather than leaving a change that cannot be undone.
class BitmapPaintSession::EditJournal : public ICanvasWriteView {
public:
    static constexpr int32_t kBlock = 64;

    EditJournal(ICanvasWriteView* inner, bool mask) : inner_(inner), mask_(mask) {
        columns_ = (inner->Width() + kBlock - 1) / kBlock;
        rows_ = (inner->Height() + kBlock - 1) / kBlock;
        saved_.assign(size_t(columns_) * size_t(rows_), 0);
    }
    int Width() const override { return inner_->Width(); }
    int Height() const override { return inner_->Height(); }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override { inner_->ReadRect(x, y, w, h, out); }
    void WriteRect(int x, int y, int w, int h, const uint32_t* in) override {
        if (recording_ && !Save(x, y, w, h)) return;
        written_ = true;
        inner_->WriteRect(x, y, w, h, in);
    }
    // Copies the blocks first, as a write would; the writes that follow then
    // find them copied and only read the flags.
    bool PrepareConcurrentRows(int x, int y, int w, int h) override {
        if (recording_ && !Save(x, y, w, h)) return false;
        written_ = true;
        return inner_->PrepareConcurrentRows(x, y, w, h);
    }
    // Only over blocks already copied: the run ends at the first one not.
    uint32_t* PixelRun(int x, int y, int& count) override {
        if (recording_) {
            if (x < 0 || y < 0 || count <= 0 || x >= inner_->Width() || y >= inner_->Height()) return nullptr;
            const size_t row = size_t(y / kBlock) * size_t(columns_);
            const int end = int(std::min<int64_t>(int64_t(x) + count, inner_->Width()));
            int copied = x;
            while (copied < end && saved_[row + size_t(copied / kBlock)]) copied = (copied / kBlock + 1) * kBlock;
            if (copied == x) return nullptr;
            count = std::min(count, copied - x);
        }
        uint32_t* run = inner_->PixelRun(x, y, count);
        if (run) written_ = true;
        return run;
    }
    // Whether anything was written through this view (an undo step too).
    bool Written() const { return written_; }

    // Forgets what an earlier edit recorded and records from here on.
    void Start() {
        Forget();
        recording_ = true;
        failed_ = false;
    }
    // Stops recording and appends the blocks whose pixels the edit changed,
    // as they were; `visible` becomes true when a change shows.
    bool Finish(HistoryStep& step, bool& visible) {
        recording_ = false;
        std::vector<uint32_t> now;
        for (HistoryBlock& b : blocks_) {
            now.resize(b.pixels.size());
            inner_->ReadRect(b.x, b.y, b.w, b.h, now.data());
            if (now == b.pixels) continue;
            if (!visible)
                for (size_t i = 0; i < now.size() && !visible; ++i)
                    visible = mask_ ? now[i] != b.pixels[i] : VisiblePixel(now[i]) != VisiblePixel(b.pixels[i]);
            step.push_back(std::move(b));
        }
        Forget();
        return !failed_;
    }
    // Writes a block of history in place (not recorded).
    void Put(const HistoryBlock& b) {
        written_ = true;
        inner_->WriteRect(b.x, b.y, b.w, b.h, b.pixels.data());
    }

private:
    void Forget() {
        for (const HistoryBlock& b : blocks_) saved_[size_t(b.y / kBlock) * size_t(columns_) + size_t(b.x / kBlock)] = 0;
        blocks_.clear();
    }
    // Copies the blocks under the rectangle not copied yet; false when one
    // could not be.
    bool Save(int x, int y, int w, int h) {
        const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
        const int64_t x1 = std::min<int64_t>(int64_t(x) + w, inner_->Width());
        const int64_t y1 = std::min<int64_t>(int64_t(y) + h, inner_->Height());
        if (x0 >= x1 || y0 >= y1) return true;
        bool ok = true;
        for (int64_t by = y0 / kBlock; by <= (y1 - 1) / kBlock; ++by)
            for (int64_t bx = x0 / kBlock; bx <= (x1 - 1) / kBlock; ++bx) {
                uint8_t& saved = saved_[size_t(by) * size_t(columns_) + size_t(bx)];
                if (saved) continue;
                try {
                    HistoryBlock b;
                    b.mask = mask_;
                    b.x = int32_t(bx * kBlock);
                    b.y = int32_t(by * kBlock);
                    b.w = std::min(kBlock, inner_->Width() - b.x);
                    b.h = std::min(kBlock, inner_->Height() - b.y);
                    b.pixels.resize(size_t(b.w) * size_t(b.h));
                    inner_->ReadRect(b.x, b.y, b.w, b.h, b.pixels.data());
                    blocks_.push_back(std::move(b));
                    saved = 1;
                } catch (const std::bad_alloc&) {
                    ok = false;
                    failed_ = true;
                }
            }
        return ok;
    }

    ICanvasWriteView* inner_;
    bool mask_;
    bool recording_ = false;
    bool failed_ = false;
    bool written_ = false;
    int32_t columns_ = 0, rows_ = 0;
    std::vector<uint8_t> saved_;  // per block: copied in this edit
    std::vector<HistoryBlock> blocks_;
};
