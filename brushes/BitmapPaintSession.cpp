#include "brushes/BitmapPaintSession.h"

#include "brushes/HostDabs.h"
#include "brushes/RenderGraphicsToPixels.h"
#include "brushes/StrokeWorker.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentCommands.h"
#include "platform/BackgroundWork.h"
#include "platform/Log.h"
#include "platform/Prompts.h"
#include "platform/Raster.h"
#include "scene/CanvasWriteViews.h"
#include "scene/LayerBlend.h"
#include "scene/ObjectRender.h"
#include "scene/PixelOps.h"
#include "scene/QuadWarp.h"
#include "scene/SelectionMask.h"
#include "selection/SelectionToolController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_set>

size_t BitmapPaintSession::snapshotBudget = size_t(1) << 30;
const StencilImprintInput* (*BitmapPaintSession::stencilSource)() = nullptr;

namespace {

constexpr float kPi = 3.14159265358979f;

// The object's unrotated rectangle turned about its centre: visits every
// canvas pixel whose centre lies inside with its local point (u, v) measured
// from the centre.
template <typename Object, typename Visit>
void ForEachPixelInRotatedRect(const Object& o, int32_t canvasW, int32_t canvasH, Visit&& visit) {
    const float w = o.width, h = o.height;
    const float cx = o.x + w * 0.5f, cy = o.y + h * 0.5f;
    const float t = o.rotation * kPi / 180.0f;
    const float ct = std::cos(t), st = std::sin(t);
    const float ex = std::fabs(ct) * w * 0.5f + std::fabs(st) * h * 0.5f;
    const float ey = std::fabs(st) * w * 0.5f + std::fabs(ct) * h * 0.5f;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(ex) || !std::isfinite(ey)) return;
    const int64_t x0 = std::max<int64_t>(0, int64_t(std::floor(std::max(cx - ex, -1.0f))));
    const int64_t x1 = std::min<int64_t>(canvasW - 1, int64_t(std::ceil(std::min(cx + ex, float(canvasW)))));
    const int64_t y0 = std::max<int64_t>(0, int64_t(std::floor(std::max(cy - ey, -1.0f))));
    const int64_t y1 = std::min<int64_t>(canvasH - 1, int64_t(std::ceil(std::min(cy + ey, float(canvasH)))));
    for (int64_t py = y0; py <= y1; ++py)
        for (int64_t px = x0; px <= x1; ++px) {
            const float dx = float(px) + 0.5f - cx, dy = float(py) + 0.5f - cy;
            const float u = dx * ct + dy * st, v = -dx * st + dy * ct;
            if (u >= -w * 0.5f && u <= w * 0.5f && v >= -h * 0.5f && v <= h * 0.5f)
                visit(int32_t(px), int32_t(py), u, v);
        }
}

// The mask plane's byte under local point (u, v) of the object.
template <typename Object>
uint8_t MaskSample(const Object& o, float u, float v) {
    const float sx = o.width > 0 ? float(o.maskWidth) / o.width : 0.0f;
    const float sy = o.height > 0 ? float(o.maskHeight) / o.height : 0.0f;
    const int col = std::clamp(int((u + o.width * 0.5f) * sx), 0, o.maskWidth - 1);
    const int row = std::clamp(int((v + o.height * 0.5f) * sy), 0, o.maskHeight - 1);
    return o.maskPixels[size_t(row) * size_t(o.maskWidth) + size_t(col)];
}

bool HasValidMaskPlane(const CanvasObject& o) {
    return o.maskWidth > 0 && o.maskHeight > 0 &&
           o.maskPixels.size() == size_t(o.maskWidth) * size_t(o.maskHeight);
}

bool IsMaskTool(int tool) { return tool == kToolPaintMask || tool == kToolEraseMask; }

// Copies the rectangle (x, y, w, h) of a view into rows of a buffer (stride
// in bytes) whose first pixel stands for view pixel (originX, originY); the
// rectangle is given relative to that origin.
void CopyRegionTo(ICanvasWriteView& view, uint8_t* dest, int64_t destStride, int32_t x, int32_t y, int32_t w,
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

// A commit that cannot store the session's work keeps the session open and
// tells the user why, so the command that asked for it stops visibly.
// Said when the undo history cannot take the commit's step.
constexpr const char* kRefusedKeptOpen =
    "The painting could not be kept in the undo history (not enough memory). It stays open so that nothing "
    "is lost.";

void SayKeptOpen(CQuillfenEditorDoc& doc, const char* message) {
    if (doc.Host() && doc.Host()->GetPrompts()) doc.Host()->GetPrompts()->Fail(message);
    else LogError(message);
}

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
        inner_->WriteRect(x, y, w, h, in);
    }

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
    void Put(const HistoryBlock& b) { inner_->WriteRect(b.x, b.y, b.w, b.h, b.pixels.data()); }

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
    int32_t columns_ = 0, rows_ = 0;
    std::vector<uint8_t> saved_;  // per block: copied in this edit
    std::vector<HistoryBlock> blocks_;
};

BitmapPaintSession::BitmapPaintSession() = default;

BitmapPaintSession::~BitmapPaintSession() {
    // A view going away with its session open: the document must not keep a
    // pointer to it.
    if (document_ && document_->paintSession == this) document_->paintSession = nullptr;
    document_ = nullptr;
    DiscardPainting();
}

ICanvasWriteView* BitmapPaintSession::LayerView() const {
    FinishStrokeWork();
    return layerView_.get();
}

CanvasObject* BitmapPaintSession::FindObject() const {
    return scene_ && !objectId_.empty() ? scene_->FindObject(objectId_) : nullptr;
}

void BitmapPaintSession::MarkThumbnailsStale() const {
    if (CanvasObject* o = FindObject()) {
        o->caches.thumbsValid = false;
        o->caches.maskThumbValid = false;
    }
}

const SelectionMask* BitmapPaintSession::ActiveSelection() const {
    if (!scene_ || !scene_->selectionMask) return nullptr;
    const SelectionMask* m = scene_->selectionMask.get();
    return (m->AllSelected() || m->HasSelection()) ? m : nullptr;
}

bool BitmapPaintSession::ClipToCanvas(int64_t x0, int64_t y0, int64_t x1, int64_t y1, PaintRect& out) const {
    out.left = int32_t(std::max<int64_t>(0, x0));
    out.top = int32_t(std::max<int64_t>(0, y0));
    out.right = int32_t(std::min<int64_t>(width_, x1));
    out.bottom = int32_t(std::min<int64_t>(height_, y1));
    if (out.Empty()) {
        out = PaintRect{};
        return false;
    }
    return true;
}

BrushSettings BitmapPaintSession::StrokeSettings() const {
    BrushSettings s = BuildStrokeParams(toolId_);
    if (maskMode_ && IsMaskTool(toolId_)) s.erase = false;  // erasing the grey picture means painting black
    return s;
}

uint32_t BitmapPaintSession::StrokeColour(uint32_t colour) const {
    if (!maskMode_) return colour;
    if (toolId_ == kToolPaintMask) return 0xFFFFFFFFu;
    if (toolId_ == kToolEraseMask) return 0xFF000000u;
    const float r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    const uint32_t grey = uint32_t(std::lround(0.299f * r + 0.587f * g + 0.114f * b));
    return (colour & 0xFF000000u) | (grey << 16) | (grey << 8) | grey;
}

// ------------------------------------------------------------------ Begin

bool BitmapPaintSession::Begin(CQuillfenEditorDoc& doc, const std::string& id, bool created) {
    if (active_ || beginning_ || id.empty()) return false;
    beginning_ = true;
    struct ClearBeginning {
        bool& flag;
        ~ClearBeginning() { flag = false; }
    } clearBeginning{beginning_};
    createdForSession_ = created;

    CanvasDocument& scene = doc.SceneInUse();
    CanvasObject* object = scene.FindObject(id);
    if (!object || object->kind != kObjectBitmap) {
        DiscardPainting();
        return false;
    }
    maskMode_ = !scene.selectedMaskObjectId.empty() && scene.selectedMaskObjectId == id;
    const float sw = std::isfinite(scene.width) ? scene.width : 1.0f;
    const float sh = std::isfinite(scene.height) ? scene.height : 1.0f;
    width_ = int32_t(std::max(1.0f, std::min(std::round(sw), float(kMaxBitmapSide))));
    height_ = int32_t(std::max(1.0f, std::min(std::round(sh), float(kMaxBitmapSide))));
    if (!BitmapSizeAllowed(width_, height_)) {
        DiscardPainting();
        return false;
    }
    try {
        layer_ = std::make_unique<TiledBitmap>(width_, height_, 256);
        layerView_ = std::make_unique<LayerBitmapView>(layer_.get());
        renderer_ = std::make_unique<DabRenderer>();
        mask_.assign(size_t(width_) * size_t(height_), 255);
        maskView_ = std::make_unique<MaskBitmapView>(mask_.data(), width_, height_);
        layerJournal_ = std::make_unique<EditJournal>(layerView_.get(), false);
        maskJournal_ = std::make_unique<EditJournal>(maskView_.get(), true);
        engine_ = std::make_unique<BrushEngine>();
        engine_->Init(renderer_.get(), layerJournal_.get());
    } catch (const std::bad_alloc&) {
        DiscardPainting();
        return false;
    }
    // Made zeroed: transparent.
    if (!display_.Create(width_, height_)) {
        DiscardPainting();
        return false;
    }
    display_.dirty = false;
    displayBitmap_ = Bitmap::Wrap(display_.pixels, width_, height_, width_ * 4);
    if (!displayBitmap_) {
        DiscardPainting();
        return false;
    }
    objectId_ = id;
    editCount_ = 0;
    painted_ = false;
    maskPainted_ = false;
    undoHistoryCut_ = false;
    document_ = &doc;
    scene_ = &scene;

    // The canvas-sized pixel work runs on the stroke thread where jobs run in
    // the background: the object draws as itself until the display is ready,
    // and everything that reads the session waits for it.
    SurfaceSource source;
    source.maskMode = maskMode_;
    source.x = object->x, source.y = object->y, source.width = object->width, source.height = object->height;
    source.rotation = object->rotation;
    source.warp = object->warp;
    try {
        if (!maskMode_) source.image = object->GetBaseBitmap();
        if (HasValidMaskPlane(*object)) {
            source.maskWidth = object->maskWidth;
            source.maskHeight = object->maskHeight;
            source.maskPixels = object->maskPixels;
        }
    } catch (const std::bad_alloc&) {
        DiscardPainting();
        return false;
    }
    threaded_ = forceThreaded_ || !BackgroundWork::Get().RunsInline();
    if (threaded_) {
        if (!worker_) worker_ = std::make_unique<StrokeWorker>();
        displayReady_ = false;
        worker_->Run([this, source = std::move(source)] {
            FillSurfaces(source);
            Landing landing;
            landing.prepared = true;
            Land(std::move(landing));
        });
    } else {
        FillSurfaces(source);
        displayReady_ = true;
    }

    backdropValid_ = false;
    doc.paintSession = this;
    doc.SelectionTool(scene).wandSource = layerView_.get();
    HideTopLayers(doc);
    isolation_ = doc.ReadSettingToggle(kCmdBrushIsolation);
    active_ = true;
    if (!hiddenObjects_.empty()) doc.UpdateAllViews();
    return true;
}

void BitmapPaintSession::FillSurfaces(const SurfaceSource& source) {
    const bool plane = !source.maskPixels.empty();
    if (!source.maskMode) {
        RasterizeInto(source);
    } else {
        ForEachPixelInRotatedRect(source, width_, height_, [&](int32_t px, int32_t py, float u, float v) {
            const uint8_t g = plane ? MaskSample(source, u, v) : 255;
            uint8_t* p = display_.Row(py) + size_t(px) * 4;
            p[0] = p[1] = p[2] = g;
            p[3] = 255;
        });
        layerView_->WriteRect(0, 0, width_, height_, reinterpret_cast<const uint32_t*>(display_.pixels));
    }
    if (!source.maskMode && plane) {
        ForEachPixelInRotatedRect(source, width_, height_, [&](int32_t px, int32_t py, float u, float v) {
            mask_[size_t(py) * size_t(width_) + size_t(px)] = MaskSample(source, u, v);
        });
        ApplyMaskToSurface(0, 0, width_, height_);
    }
}

void BitmapPaintSession::RasterizeObject() {
    FinishStrokeWork();
    CanvasObject* o = FindObject();
    if (!o || !display_.pixels) return;
    SurfaceSource source;
    source.x = o->x, source.y = o->y, source.width = o->width, source.height = o->height;
    source.rotation = o->rotation;
    source.warp = o->warp;
    source.image = o->GetBaseBitmap();
    RasterizeInto(source);
}

void BitmapPaintSession::RasterizeInto(const SurfaceSource& o) {
    if (!display_.pixels) return;
    BitmapPtr image = o.image;
    if (!image) return;
    RectF dest{o.x, o.y, o.width, o.height};
    if (!o.warp.IsIdentity()) {
        float ox = 0, oy = 0;
        BitmapPtr warped = WarpBitmapToQuad(image, o.warp, ox, oy);
        if (!warped) return;
        image = warped;
        dest = RectF{o.x + ox, o.y + oy, float(image->Width()), float(image->Height())};
    }
    const Affine world =
        Affine::RotationAbout(o.rotation, double(o.x) + double(o.width) / 2, double(o.y) + double(o.height) / 2);
    const Bitmap& source = *image;
    RenderGraphicsToPixels(width_, height_, display_.pixels, width_ * 4, [&](const RasterTarget& target) {
        ImageDrawOptions options;
        options.interpolation = Interpolation::Bicubic;
        options.compositing = Compositing::SourceOver;
        options.antiAlias = true;
        options.world = &world;
        DrawBitmapRect(target, source, dest, options);
    });
    display_.dirty = false;
    layerView_->WriteRect(0, 0, width_, height_, reinterpret_cast<const uint32_t*>(display_.pixels));
}

// ------------------------------------------------------------------ display

BitmapPaintSession::SurfaceRows BitmapPaintSession::DisplayRows(const PaintRect& r) {
    SurfaceRows rows;
    rows.pixels = display_.Row(r.top) + size_t(r.left) * 4;
    rows.stride = int64_t(width_) * 4;
    rows.rect = r;
    return rows;
}

void BitmapPaintSession::ApplyMaskTo(const SurfaceRows& rows) const {
    const PaintRect& r = rows.rect;
    for (int32_t py = r.top; py < r.bottom; ++py) {
        uint8_t* row = rows.Pixel(r.left, py);
        const uint8_t* m = mask_.data() + size_t(py) * size_t(width_) + size_t(r.left);
        for (int32_t i = 0; i < r.right - r.left; ++i)
            if (m[i] != 255) row[i * 4 + 3] = uint8_t((unsigned(m[i]) * row[i * 4 + 3] + 127) / 255);
    }
}

void BitmapPaintSession::ApplyMaskToSurface(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!display_.pixels || mask_.empty()) return;
    PaintRect r;
    if (!ClipToCanvas(x, y, int64_t(x) + w, int64_t(y) + h, r)) return;
    ApplyMaskTo(DisplayRows(r));
}

void BitmapPaintSession::CopyLayerTo(const SurfaceRows& rows) const {
    const PaintRect& r = rows.rect;
    CopyRegionTo(*layerView_, rows.pixels, rows.stride, 0, 0, r.right - r.left, r.bottom - r.top, r.left, r.top);
}

void BitmapPaintSession::UpdateSurfaceRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!display_.pixels || !layerView_) return;
    PaintRect r;
    if (!ClipToCanvas(left, top, right, bottom, r)) return;
    const SurfaceRows rows = DisplayRows(r);
    CopyLayerTo(rows);
    if (!mask_.empty()) ApplyMaskTo(rows);
}

void BitmapPaintSession::PreviewScratch(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!display_.pixels) return;
    PaintRect r;
    if (!ClipToCanvas(left, top, right, bottom, r)) return;
    PreviewScratchTo(DisplayRows(r));
}

void BitmapPaintSession::PreviewScratchTo(const SurfaceRows& rows) const {
    if (!engine_ || !layerView_) return;
    const ScratchCanvasView* scratch = engine_->Scratch();
    if (!scratch || scratch->pixels.empty() || scratch->regionWidth <= 0 || scratch->regionHeight <= 0) return;
    PaintRect r;
    if (!ClipToCanvas(std::max<int64_t>(rows.rect.left, scratch->regionX), std::max<int64_t>(rows.rect.top, scratch->regionY),
                      std::min<int64_t>(rows.rect.right, int64_t(scratch->regionX) + scratch->regionWidth),
                      std::min<int64_t>(rows.rect.bottom, int64_t(scratch->regionY) + scratch->regionHeight), r))
        return;
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    std::vector<uint8_t> coverage;
    if (const SelectionMask* sel = ActiveSelection()) {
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
            const float c = float(sp >> 24) / 255.0f * opacity * cov;
            if (c <= 0.0f) continue;
            uint8_t* p = d + size_t(i) * 4;
            const float da = p[3] / 255.0f;
            const float oa = (1.0f - c) * da + c;
            if (oa <= 0.0f) continue;
            auto store = [](float v) { return uint8_t(std::min(v, 1.0f) < 0 ? 0 : std::min(v, 1.0f) * 255.0f + 0.5f); };
            for (int k = 0; k < 3; ++k) {
                const float sc = float((sp >> (8 * k)) & 0xFF) / 255.0f;
                p[k] = store((p[k] / 255.0f * da * (1.0f - c) + sc * c) / oa);
            }
            p[3] = store(oa);
        }
    }
}

BitmapPaintSession::Patch BitmapPaintSession::MakePatch(const PaintRect& r, bool scratch) const {
    Patch patch;
    patch.rect = r;
    patch.pixels.resize(size_t(r.right - r.left) * size_t(r.bottom - r.top) * 4);
    SurfaceRows rows;
    rows.pixels = patch.pixels.data();
    rows.stride = int64_t(r.right - r.left) * 4;
    rows.rect = r;
    CopyLayerTo(rows);
    if (!mask_.empty()) ApplyMaskTo(rows);
    if (scratch) PreviewScratchTo(rows);
    return patch;
}

void BitmapPaintSession::DrawLayer(CompositeRenderer& renderer, CompositeSurface& surface,
                                   const CanvasObject& object, float x, float y, float w, float h, bool isolation) {
    if (!active_ || !displayReady_ || width_ <= 0 || height_ <= 0 || !displayBitmap_) return;
    if (isolation) {
        DrawBitmapWithOpacity(renderer, *displayBitmap_, x, y, w, h, 1.0f);
        return;
    }
    if (object.blendMode == 0) {
        DrawBitmapWithOpacity(renderer, *displayBitmap_, x, y, w, h, object.opacity);
        return;
    }
    const int tw = std::max(1, int(std::lround(std::min(w, float(kMaxBitmapSide)))));
    const int th = std::max(1, int(std::lround(std::min(h, float(kMaxBitmapSide)))));
    BitmapPtr temp = Bitmap::Create(tw, th);
    if (!temp) {
        renderer.failed = true;
        return;
    }
    ImageDrawOptions options;
    options.interpolation = Interpolation::Bicubic;
    options.compositing = Compositing::SourceCopy;
    DrawBitmapRect(RasterTarget::Of(*temp), *displayBitmap_, RectF{0, 0, float(tw), float(th)}, options);
    DrawLayerWithBlend(surface, *temp, x, y, object.blendMode, object.opacity, object.photoBash);
}

bool BitmapPaintSession::HidesObject(const std::string& id) const {
    if (!active_ || !displayReady_) return false;
    for (const HiddenObjectEntry& e : hiddenObjects_)
        if (e.wasVisible && e.id == id) return true;
    return false;
}

void BitmapPaintSession::BuildCloneBackdrop() {
    FinishStrokeWork();
    if (backdropValid_ || !document_ || !scene_ || width_ < 1 || height_ < 1) return;
    if (!backdrop_.pixels || backdrop_.width != width_ || backdrop_.height != height_) {
        if (!backdrop_.Create(width_, height_)) return;
    }
    backdrop_.Clear(0);
    CompositeRenderer renderer(backdrop_);
    renderer.RenderForSession(backdrop_, *scene_, &sceneAdapter_);
    const size_t count = size_t(width_) * size_t(height_);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = backdrop_.pixels + i * 4;
        const unsigned a = p[3];
        if (a == 0 || a == 255) continue;
        const unsigned g = 65280u / a;
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::min(255u, (g * p[k] + 128) >> 8));
    }
    if (!backdropView_) backdropView_ = std::make_unique<CloneBackdropView>();
    backdropView_->Reset(backdrop_.pixels, width_ * 4, width_, height_);
    backdropValid_ = true;
}

bool BitmapPaintSession::GetCloneSourcePatch(float x, float y, std::vector<uint8_t>& patch, int32_t& size,
                                             float origin[2]) {
    // The layer and the engine belong to the stroke thread while it works.
    if (StrokeWorkPending()) return false;
    if (!engine_ || !renderer_ || !layerView_ || !engine_->cloneSourceSet) return false;
    float sx = x - engine_->cloneOffsetX, sy = y - engine_->cloneOffsetY;
    if (engine_->freezeSource || !engine_->cloneOffsetValid) sx = engine_->cloneSourceX, sy = engine_->cloneSourceY;
    const BrushSettings& brush = GetToolBrushSettings(toolId_)->ActiveSlot().settings;
    const int n = TipSizeFor(brush.size);
    if (!std::isfinite(sx) || !std::isfinite(sy) || std::fabs(sx) > 1e8f || std::fabs(sy) > 1e8f) return false;
    const int ox = int(std::lround(sx - float(n) * 0.5f)), oy = int(std::lround(sy - float(n) * 0.5f));
    origin[0] = float(ox);
    origin[1] = float(oy);
    PaintRect area;
    if (!ClipToCanvas(ox, oy, int64_t(ox) + n, int64_t(oy) + n, area)) return false;
    ICanvasWriteView* source = layerView_.get();
    if (GetBrushToolOptions().allLayers && backdropView_ && backdropValid_) source = backdropView_.get();
    const int aw = area.right - area.left, ah = area.bottom - area.top;
    std::vector<uint32_t> pixels(size_t(aw) * size_t(ah));
    source->ReadRect(area.left, area.top, aw, ah, pixels.data());
    const std::vector<float>& tip = renderer_->BuildTip(brush).Tip();
    patch.assign(size_t(n) * n * 4, 0);
    size = n;
    for (int ty = 0; ty < n; ++ty)
        for (int tx = 0; tx < n; ++tx) {
            const float t = tip[size_t(ty) * n + tx];
            const int px = ox + tx, py = oy + ty;
            if (t <= 0.0f || px < area.left || py < area.top || px >= area.right || py >= area.bottom) continue;
            const uint32_t s = pixels[size_t(py - area.top) * aw + (px - area.left)];
            uint8_t* d = &patch[(size_t(ty) * n + tx) * 4];
            d[0] = s & 0xFF, d[1] = (s >> 8) & 0xFF, d[2] = (s >> 16) & 0xFF;
            d[3] = uint8_t(float(s >> 24) / 255.0f * t * 0.55f * 255.0f + 0.5f);
        }
    return true;
}

// ------------------------------------------------------------------ tools and strokes

void BitmapPaintSession::SetTool(int tool) {
    toolId_ = tool;
    if (!engine_) return;
    // Read here, applied in order after the strokes in flight.
    const BrushToolOptions options = GetBrushToolOptions();
    WetPaintParams wet;
    if (tool == kToolMixerBrush || tool == kToolBlendBrush) wet = BuildWetPaintParams(tool);
    const StencilImprintInput* stencil = tool == kToolStencilKitbash && stencilSource ? stencilSource() : nullptr;
    cloneState_.freezeSource = options.freezeSource;
    RunStrokeWork([this, tool, options, wet, stencil] { ConfigureEngine(tool, options, wet, stencil); });
}

void BitmapPaintSession::ConfigureEngine(int tool, const BrushToolOptions& options, const WetPaintParams& wet,
                                         const StencilImprintInput* stencil) {
    if (!engine_) return;
    BrushEngine& e = *engine_;
    e.target = layerJournal_.get();
    e.maskTarget = false;
    auto cloneFlags = [&] {
        e.aligned = options.aligned;
        e.allLayers = options.allLayers;
        e.freezeSource = options.freezeSource;
    };
    switch (tool) {
    case kToolMixerBrush:
    case kToolBlendBrush:
        e.kind = kBrushKindMixer;
        e.wetParams = wet;
        break;
    case kToolSmudgeBrush:
        e.kind = kBrushKindSmudge;
        e.smudgeStrength = options.strength;
        break;
    case kToolCloneBrush:
        e.kind = kBrushKindClone;
        cloneFlags();
        e.SetHostDabCallback(nullptr, true);
        break;
    case kToolHealingCloneBrush:
        e.kind = kBrushKindHost;
        cloneFlags();
        e.SetHostDabCallback(HealCloneDab, true);
        break;
    case kToolRecolorBrush:
        e.kind = kBrushKindHost;
        e.SetHostDabCallback(RecolorDab, false);
        break;
    case kToolStencilKitbash: {
        e.kind = kBrushKindHost;
        e.SetHostDabCallback(
            [stencil](const HostDabRequest& request) {
                if (stencil) StencilImprintDab(request, *stencil);
            },
            false);
        break;
    }
    case kToolPaintMask:
    case kToolEraseMask:
        e.kind = kBrushKindPaint;
        // Editing the mask as a grey picture, the picture is what is
        // committed: the mask tools paint white and black into it.
        e.target = maskJournal_ && !maskMode_ ? static_cast<ICanvasWriteView*>(maskJournal_.get()) : layerJournal_.get();
        e.maskTarget = true;
        e.SetHostDabCallback(nullptr, true);
        break;
    default:
        e.kind = kBrushKindPaint;
        e.SetHostDabCallback(nullptr, true);
        break;
    }
}

std::vector<const BitmapPaintSession::HistoryBlock*> BitmapPaintSession::OldestBlocks(
    const std::deque<HistoryStep>& steps) {
    std::vector<const HistoryBlock*> out;
    std::unordered_set<uint64_t> seen;
    for (const HistoryStep& step : steps)
        for (const HistoryBlock& b : step) {
            const uint64_t key = (uint64_t(b.mask) << 63) | (uint64_t(uint32_t(b.y)) << 32) | uint32_t(b.x);
            if (seen.insert(key).second) out.push_back(&b);
        }
    return out;
}

size_t BitmapPaintSession::StepBytes(const HistoryStep& step) {
    size_t total = 0;
    for (const HistoryBlock& b : step) total += sizeof(HistoryBlock) + b.pixels.size() * sizeof(uint32_t);
    return total;
}

size_t BitmapPaintSession::HistoryBytes() const {
    FinishStrokeWork();
    return HistoryBytesNow();
}

size_t BitmapPaintSession::HistoryBytesNow() const {
    size_t total = 0;
    for (const HistoryStep& step : undoSnapshots_) total += StepBytes(step);
    for (const HistoryStep& step : redoSnapshots_) total += StepBytes(step);
    return total;
}

void BitmapPaintSession::CloseOpenStroke() {
    if (pendingValid_ && engine_ && engine_->StrokeActive()) StrokeEnd();
    if (pendingValid_) {
        // A stroke the engine never started wrote nothing.
        bool visible = false;
        EndEdit(visible);
        pendingValid_ = false;
    }
}

void BitmapPaintSession::BeginEdit() {
    // An edit while a stroke is open ends that stroke first, so each keeps
    // its own undo step.
    CloseOpenStroke();
    if (layerJournal_) layerJournal_->Start();
    if (maskJournal_) maskJournal_->Start();
}

BitmapPaintSession::HistoryStep BitmapPaintSession::EndEdit(bool& changed) {
    HistoryStep step;
    changed = false;
    bool complete = true;
    try {
        if (layerJournal_) complete &= layerJournal_->Finish(step, changed);
        if (maskJournal_) complete &= maskJournal_->Finish(step, changed);
    } catch (const std::bad_alloc&) {
        complete = false;
    }
    if (!complete) LogError("Not enough memory to keep an undo step of the whole edit; part of it was not made.");
    return step;
}

void BitmapPaintSession::TrimSnapshots() {
    size_t total = HistoryBytesNow();
    while (total > snapshotBudget && undoSnapshots_.size() > 1) {
        // The oldest step holds the state the session began with: keep its
        // fingerprint, so a commit can still tell whether anything changed.
        if (!undoHistoryCut_) startFingerprint_ = StartFingerprintFromHistory();
        total -= StepBytes(undoSnapshots_.front());
        undoSnapshots_.pop_front();
        undoHistoryCut_ = true;
    }
}

bool BitmapPaintSession::BackAtStart() const {
    FinishStrokeWork();
    return active_ && undoSnapshots_.empty() && !pendingValid_ && !undoHistoryCut_ &&
           !(engine_ && engine_->StrokeActive());
}

bool BitmapPaintSession::Unchanged() const {
    FinishStrokeWork();
    if (!active_ || pendingValid_ || (engine_ && engine_->StrokeActive())) return false;
    if (BackAtStart()) return true;
    if (undoHistoryCut_) return CurrentFingerprint() == startFingerprint_;
    // Until the budget drops steps, the oldest copy of each block on the undo
    // list is that block as the session began; blocks no step holds never
    // changed.
    std::vector<uint32_t> now;
    for (const HistoryBlock* b : OldestBlocks(undoSnapshots_)) {
        EditJournal* journal = b->mask ? maskJournal_.get() : layerJournal_.get();
        if (!journal) return false;
        now.resize(b->pixels.size());
        journal->ReadRect(b->x, b->y, b->w, b->h, now.data());
        for (size_t i = 0; i < now.size(); ++i)
            if (b->mask ? now[i] != b->pixels[i] : VisiblePixel(now[i]) != VisiblePixel(b->pixels[i])) return false;
    }
    return true;
}

namespace {

inline uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

uint64_t MixPixels(uint64_t h, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t p;
        std::memcpy(&p, bytes + i * 4, 4);
        h = Mix(h, VisiblePixel(p));
    }
    return h;
}

uint64_t MixBytes(uint64_t h, const uint8_t* bytes, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t v;
        std::memcpy(&v, bytes + i, 8);
        h = Mix(h, v);
    }
    for (; i < count; ++i) h = Mix(h, bytes[i]);
    return h;
}

}  // namespace

// Calls visit(y, rows, bytes) for bands of whole rows of the working layer
// (BGRA bytes, width x 4 per row) until it returns false; false then.
template <typename Visit>
bool BitmapPaintSession::ForEachLayerBand(Visit&& visit) const {
    if (!layerView_ || width_ <= 0 || height_ <= 0) return false;
    const int32_t band = std::max<int32_t>(1, std::min<int32_t>(height_, int32_t((int64_t(1) << 20) / width_ + 1)));
    std::vector<uint32_t> rows(size_t(width_) * size_t(band));
    for (int32_t y = 0; y < height_; y += band) {
        const int32_t n = std::min(band, height_ - y);
        layerView_->ReadRect(0, y, width_, n, rows.data());
        if (!visit(y, n, reinterpret_cast<const uint8_t*>(rows.data()))) return false;
    }
    return true;
}

uint64_t BitmapPaintSession::Fingerprint(const std::vector<const HistoryBlock*>& over) const {
    uint64_t h = 0;
    auto overlay = [&](bool mask, int32_t y, int32_t n, auto&& put) {
        for (const HistoryBlock* b : over)
            if (b->mask == mask && b->y < y + n && b->y + b->h > y)
                for (int32_t r = std::max(b->y, y); r < std::min(b->y + b->h, y + n); ++r)
                    put(r - y, b->x, b->w, b->pixels.data() + size_t(r - b->y) * size_t(b->w));
    };
    std::vector<uint32_t> copy;
    if (!ForEachLayerBand([&](int32_t y, int32_t n, const uint8_t* rows) {
            if (over.empty()) {
                h = MixPixels(h, rows, size_t(n) * size_t(width_));
                return true;
            }
            copy.assign(reinterpret_cast<const uint32_t*>(rows),
                        reinterpret_cast<const uint32_t*>(rows) + size_t(n) * size_t(width_));
            overlay(false, y, n, [&](int32_t r, int32_t x, int32_t w, const uint32_t* px) {
                std::memcpy(copy.data() + size_t(r) * size_t(width_) + size_t(x), px, size_t(w) * 4);
            });
            h = MixPixels(h, reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
            return true;
        }))
        return ~startFingerprint_;
    // The mask in bands of rows as well, with mask blocks (alpha bytes) laid over.
    const int32_t band = std::max<int32_t>(1, std::min<int32_t>(height_, int32_t((int64_t(1) << 20) / width_ + 1)));
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < height_ && mask_.size() == size_t(width_) * size_t(height_); y += band) {
        const int32_t n = std::min(band, height_ - y);
        const uint8_t* from = mask_.data() + size_t(y) * size_t(width_);
        rows.assign(from, from + size_t(n) * size_t(width_));
        overlay(true, y, n, [&](int32_t r, int32_t x, int32_t w, const uint32_t* px) {
            for (int32_t i = 0; i < w; ++i) rows[size_t(r) * size_t(width_) + size_t(x + i)] = uint8_t(px[i] >> 24);
        });
        h = MixBytes(h, rows.data(), rows.size());
    }
    return h;
}

uint64_t BitmapPaintSession::StartFingerprintFromHistory() const { return Fingerprint(OldestBlocks(undoSnapshots_)); }

void BitmapPaintSession::PushUndo(HistoryStep&& step) {
    undoSnapshots_.push_back(std::move(step));
    TrimSnapshots();
}

BitmapPaintSession::StrokeStart BitmapPaintSession::ReadStrokeStart(float x, float y, uint32_t colour,
                                                                    float pressure) {
    if (IsMaskTool(toolId_) || maskMode_) MarkThumbnailsStale();
    painted_ = true;
    if (IsMaskTool(toolId_)) maskPainted_ = true;
    StrokeStart start;
    start.x = x, start.y = y, start.pressure = pressure;
    start.colour = StrokeColour(colour);
    start.settings = StrokeSettings();
    start.selection = scene_ && scene_->selectionMask ? scene_->selectionMask.get() : nullptr;
    if (toolId_ == kToolCloneBrush || toolId_ == kToolHealingCloneBrush) {
        const BrushToolOptions& options = GetBrushToolOptions();
        start.clone = true;
        start.aligned = options.aligned;
        start.allLayers = options.allLayers;
        start.freezeSource = options.freezeSource;
        if (options.allLayers) {
            BuildCloneBackdrop();
            start.backdrop = backdropValid_ ? backdropView_.get() : nullptr;
        }
    }
    return start;
}

void BitmapPaintSession::StrokeBeginWork(const StrokeStart& start) {
    BeginEdit();
    pendingValid_ = true;
    redoSnapshots_.clear();
    engine_->selection = start.selection;
    if (start.clone) {
        engine_->aligned = start.aligned;
        engine_->allLayers = start.allLayers;
        engine_->freezeSource = start.freezeSource;
        engine_->backdrop = start.backdrop;
    }
    const float x = start.x, y = start.y;
    const BrushSettings& settings = start.settings;
    engine_->BeginStroke(x, y, start.colour, settings, start.pressure);
    // The first dab's square, for the display refresh at the stroke end.
    const float reach = settings.size * 0.5f * (1.0f + std::max(settings.scatter, 0.0f)) + 2.0f;
    PaintRect first;
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(reach) &&
        ClipToCanvas(int64_t(std::floor(std::max(x - reach, -1e9f))), int64_t(std::floor(std::max(y - reach, -1e9f))),
                     int64_t(std::ceil(std::min(x + reach, 1e9f))), int64_t(std::ceil(std::min(y + reach, 1e9f))),
                     first))
        strokeArea_ = first;
    else
        strokeArea_ = PaintRect{};
}

void BitmapPaintSession::StrokeBegin(float x, float y, uint32_t colour, float pressure) {
    FinishStrokeWork();
    if (!active_ || !engine_) return;
    // A press while a stroke is still open ends that stroke first, so its
    // pixels and its undo step are kept.
    if (engine_->StrokeActive()) StrokeEnd();
    StrokeBeginWork(ReadStrokeStart(x, y, colour, pressure));
}

PaintRect BitmapPaintSession::StrokeMoveWork(const QueuedPoint& point) {
    const DirtyRect r = engine_->StrokeTo(point.x, point.y, point.colour, point.settings, point.pressure);
    if (!r.valid || r.width <= 0 || r.height <= 0) return {};
    PaintRect clip;
    if (!ClipToCanvas(r.x, r.y, int64_t(r.x) + r.width, int64_t(r.y) + r.height, clip)) return {};
    GrowStrokeArea(clip);
    return clip;
}

void BitmapPaintSession::MarkThumbnailsWhilePainting() {
    // The layer list follows the stroke a few times a second, not per dab.
    const auto now = std::chrono::steady_clock::now();
    if (now - thumbsMarked_ >= std::chrono::milliseconds(250)) {
        thumbsMarked_ = now;
        MarkThumbnailsStale();
    }
}

PaintRect BitmapPaintSession::StrokeMove(float x, float y, uint32_t colour, float pressure) {
    FinishStrokeWork();
    if (!active_ || !engine_) return {};
    const PaintRect clip = StrokeMoveWork({x, y, pressure, StrokeColour(colour), StrokeSettings()});
    if (clip.Empty()) return {};
    UpdateSurfaceRect(clip.left, clip.top, clip.right, clip.bottom);
    PreviewScratch(clip.left, clip.top, clip.right, clip.bottom);
    MarkThumbnailsWhilePainting();
    return clip;
}

void BitmapPaintSession::GrowStrokeArea(const PaintRect& r) {
    if (r.Empty()) return;
    if (strokeArea_.Empty()) {
        strokeArea_ = r;
        return;
    }
    strokeArea_.left = std::min(strokeArea_.left, r.left);
    strokeArea_.top = std::min(strokeArea_.top, r.top);
    strokeArea_.right = std::max(strokeArea_.right, r.right);
    strokeArea_.bottom = std::max(strokeArea_.bottom, r.bottom);
}

BitmapPaintSession::StrokeOutcome BitmapPaintSession::StrokeEndWork(PaintRect& refresh, PaintRect* shown) {
    StrokeOutcome outcome;
    refresh = PaintRect{};
    const bool wasActive = engine_->StrokeActive();
    const bool scratch = engine_->Scratch() != nullptr;
    const DirtyRect last = engine_->EndStroke();
    if (!wasActive) return outcome;
    outcome.ended = true;
    PaintRect clip;
    if (last.valid) {
        if (ClipToCanvas(last.x, last.y, int64_t(last.x) + last.width, int64_t(last.y) + last.height, clip))
            GrowStrokeArea(clip);
    }
    // Only what the stroke touched needs refreshing: the scratch preview and
    // the dabs all lie inside the area the engine reported. Without a
    // scratch layer every earlier piece is shown as it is already: the
    // display changes in the last piece only.
    refresh = strokeArea_;
    if (shown) *shown = scratch ? strokeArea_ : clip;
    strokeArea_ = PaintRect{};
    if (pendingValid_) {
        PushUndo(EndEdit(outcome.visible));
        pendingValid_ = false;
        outcome.recorded = true;
    }
    return outcome;
}

void BitmapPaintSession::FinishStrokeOnInterface(const StrokeOutcome& outcome) {
    if (!outcome.ended) return;
    ++editCount_;
    // Painted work not yet committed is still a change of the document: New,
    // Open and Exit must offer to save it. A stroke that left every pixel and
    // the mask as they were (a stencil that imprints nothing, white mask paint
    // on a white mask) is no change: the journal tells, as it keeps only the
    // blocks whose pixels changed.
    const bool changed = !document_ || document_->IsModified() || !outcome.recorded || outcome.visible;
    backdropValid_ = false;
    MarkThumbnailsStale();
    if (document_ && changed) document_->SetModifiedFlag(true);
}

void BitmapPaintSession::StrokeEnd() {
    FinishStrokeWork();
    if (!active_ || !engine_) return;
    PaintRect refresh;
    const StrokeOutcome outcome = StrokeEndWork(refresh);
    if (!outcome.ended) return;
    if (!refresh.Empty()) UpdateSurfaceRect(refresh.left, refresh.top, refresh.right, refresh.bottom);
    FinishStrokeOnInterface(outcome);
}

// ------------------------------------------------------------------ the stroke thread

void BitmapPaintSession::RunStrokeWork(std::function<void()> task) {
    if (threaded_ && worker_) worker_->Run(std::move(task));
    else task();
}

void BitmapPaintSession::QueueStrokeBegin(float x, float y, uint32_t colour, float pressure) {
    if (!threaded_) {
        StrokeBegin(x, y, colour, pressure);
        return;
    }
    if (!active_ || !engine_) return;
    if (strokeQueued_) QueueStrokeEnd();
    // "All Layers" cloning reads a flattened copy of the canvas, made from
    // the finished strokes.
    if ((toolId_ == kToolCloneBrush || toolId_ == kToolHealingCloneBrush) && GetBrushToolOptions().allLayers &&
        !backdropValid_)
        FinishStrokeWork();
    const StrokeStart start = ReadStrokeStart(x, y, colour, pressure);
    strokeQueued_ = true;
    ++inFlight_;
    queuedMaskStroke_ = IsMaskTool(toolId_);
    if (queuedMaskStroke_) ++maskStrokesInFlight_;
    worker_->Run([this, start] {
        StrokeBeginWork(start);
        Landing landing;
        landing.patches.push_back(MakePatch(strokeArea_, true));
        landing.clone = engine_->CloneState();
        Land(std::move(landing));
    });
}

void BitmapPaintSession::QueueStrokeMove(float x, float y, uint32_t colour, float pressure) {
    if (!threaded_) {
        StrokeMove(x, y, colour, pressure);
        return;
    }
    if (!strokeQueued_) return;
    // Moves join the batch not yet taken by the stroke thread; a taken one
    // (or none) starts a new batch behind whatever is queued.
    std::shared_ptr<PointBatch> batch;
    {
        std::lock_guard<std::mutex> lock(landMutex_);
        if (!openBatch_ || openBatch_->taken) batch = openBatch_ = std::make_shared<PointBatch>();
        openBatch_->points.push_back({x, y, pressure, StrokeColour(colour), StrokeSettings()});
    }
    if (batch) worker_->Run([this, batch] { DrainPoints(*batch); });
}

void BitmapPaintSession::DrainPoints(PointBatch& batch) {
    std::vector<QueuedPoint> points;
    {
        std::lock_guard<std::mutex> lock(landMutex_);
        batch.taken = true;
        points.swap(batch.points);
    }
    // Every point is walked, in order, as the inline path walks them; the
    // display takes the union of what they changed where the rectangles
    // overlap, so a busy thread hands over fewer, larger patches.
    std::vector<PaintRect> rects;
    for (const QueuedPoint& point : points) {
        const PaintRect r = StrokeMoveWork(point);
        if (r.Empty()) continue;
        if (!rects.empty()) {
            PaintRect& back = rects.back();
            const PaintRect u{std::min(back.left, r.left), std::min(back.top, r.top), std::max(back.right, r.right),
                              std::max(back.bottom, r.bottom)};
            auto area = [](const PaintRect& a) { return int64_t(a.right - a.left) * int64_t(a.bottom - a.top); };
            if (2 * area(u) <= 3 * (area(back) + area(r))) {
                back = u;
                continue;
            }
        }
        rects.push_back(r);
    }
    if (rects.empty()) return;
    Landing landing;
    for (const PaintRect& r : rects) landing.patches.push_back(MakePatch(r, true));
    landing.clone = engine_->CloneState();
    Land(std::move(landing));
}

void BitmapPaintSession::QueueStrokeEnd() {
    if (!threaded_) {
        StrokeEnd();
        return;
    }
    if (!strokeQueued_) return;
    strokeQueued_ = false;
    {
        // The next stroke's moves go into batches of their own.
        std::lock_guard<std::mutex> lock(landMutex_);
        openBatch_.reset();
    }
    worker_->Run([this, maskStroke = queuedMaskStroke_] {
        Landing landing;
        PaintRect refresh, shown;
        landing.outcome = StrokeEndWork(refresh, &shown);
        refresh = shown;
        landing.strokeDone = true;
        landing.maskStroke = maskStroke;
        if (!refresh.Empty()) landing.patches.push_back(MakePatch(refresh, false));
        landing.clone = engine_->CloneState();
        Land(std::move(landing));
    });
}

void BitmapPaintSession::Land(Landing&& landing) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(landMutex_);
        landed_.push_back(std::move(landing));
        post = !deliverPosted_;
        deliverPosted_ = true;
    }
    if (!post) return;
    std::weak_ptr<int> alive = alive_;
    if (!BackgroundWork::Get().Post([this, alive] {
            if (alive.lock()) Deliver();
        })) {
        // No interface thread to tell: what landed is taken by the next wait.
        std::lock_guard<std::mutex> lock(landMutex_);
        deliverPosted_ = false;
    }
}

void BitmapPaintSession::Deliver() {
    std::deque<Landing> landed;
    {
        std::lock_guard<std::mutex> lock(landMutex_);
        landed.swap(landed_);
        deliverPosted_ = false;
    }
    if (landed.empty()) return;
    PaintRect area;
    bool prepared = false;
    for (Landing& l : landed) {
        for (const Patch& patch : l.patches) {
            const PaintRect& r = patch.rect;
            if (r.Empty() || !display_.pixels) continue;
            const size_t rowBytes = size_t(r.right - r.left) * 4;
            for (int32_t y = r.top; y < r.bottom; ++y)
                std::memcpy(display_.Row(y) + size_t(r.left) * 4, patch.pixels.data() + size_t(y - r.top) * rowBytes,
                            rowBytes);
            area = area.Empty() ? r
                                : PaintRect{std::min(area.left, r.left), std::min(area.top, r.top),
                                            std::max(area.right, r.right), std::max(area.bottom, r.bottom)};
        }
        if (l.prepared) {
            displayReady_ = true;
            prepared = true;
            continue;
        }
        cloneState_ = l.clone;
        if (l.strokeDone) {
            --inFlight_;
            if (l.maskStroke && maskStrokesInFlight_ > 0) --maskStrokesInFlight_;
            FinishStrokeOnInterface(l.outcome);
        }
    }
    if (!active_ || !document_) return;
    // The layer list's thumbnails follow at each stroke's end: they are
    // shrunk from the whole canvas-sized display (a camera picture's 96 MB
    // read on this thread), and the mask thumbnail reads the mask the stroke
    // thread writes.
    if (prepared) {
        // The session now draws in place of the object (and hides what lies
        // above it): the views draw again, the pictures they cached below it
        // stay.
        document_->RefreshAllViews();
        return;
    }
    if (landedListener_) landedListener_(area);
    else document_->RefreshAllViews();
}

void BitmapPaintSession::FinishStrokeWork() const {
    auto* self = const_cast<BitmapPaintSession*>(this);
    if (worker_) worker_->Wait();
    self->Deliver();
}

void BitmapPaintSession::SetCloneSource(float x, float y) {
    if (!engine_) return;
    cloneState_.sourceX = x, cloneState_.sourceY = y;
    cloneState_.sourceSet = true;
    cloneState_.offsetValid = false;
    RunStrokeWork([this, x, y] { engine_->SetCloneSource(x, y); });
}

CloneSourceState BitmapPaintSession::CloneState() const {
    if (!threaded_ && engine_) return engine_->CloneState();
    return cloneState_;
}

// ------------------------------------------------------------------ snapshots

void BitmapPaintSession::StepHistory(std::deque<HistoryStep>& from, std::deque<HistoryStep>& to) {
    FinishStrokeWork();
    if (!active_) return;
    CloseOpenStroke();
    if (from.empty()) return;
    HistoryStep& step = from.back();
    std::vector<uint32_t> now;
    try {
        now.reserve(size_t(EditJournal::kBlock) * EditJournal::kBlock);
        to.emplace_back();
    } catch (const std::bad_alloc&) {
        LogError("Not enough memory to step through the painting's history.");
        return;
    }
    PaintRect area;
    for (HistoryBlock& b : step) {
        EditJournal* journal = b.mask ? maskJournal_.get() : layerJournal_.get();
        if (!journal) continue;
        // Swap the kept pixels with the current ones: the step then holds
        // what the other list needs to step back again.
        now.resize(b.pixels.size());
        journal->ReadRect(b.x, b.y, b.w, b.h, now.data());
        journal->Put(b);
        std::copy(now.begin(), now.end(), b.pixels.begin());
        const PaintRect r{b.x, b.y, b.x + b.w, b.y + b.h};
        if (area.Empty()) area = r;
        else area = PaintRect{std::min(area.left, r.left), std::min(area.top, r.top), std::max(area.right, r.right),
                              std::max(area.bottom, r.bottom)};
    }
    to.back() = std::move(step);
    from.pop_back();
    if (!area.Empty()) UpdateSurfaceRect(area.left, area.top, area.right, area.bottom);
    TrimSnapshots();
    backdropValid_ = false;
    MarkThumbnailsStale();
}

void BitmapPaintSession::UndoStroke() { StepHistory(undoSnapshots_, redoSnapshots_); }
void BitmapPaintSession::RedoStroke() { StepHistory(redoSnapshots_, undoSnapshots_); }

bool BitmapPaintSession::GetWorkingSurface(WorkingSurface& out) const {
    FinishStrokeWork();
    return GetShownSurface(out);
}

bool BitmapPaintSession::GetShownSurface(WorkingSurface& out) const {
    if (!active_ || !display_.pixels || !displayReady_) return false;
    out.pixels = display_.pixels;
    out.width = width_;
    out.height = height_;
    out.stride = int64_t(width_) * 4;
    out.premultiplied = false;
    return true;
}

bool BitmapPaintSession::GetShownMaskBuffer(MaskBuffer& out) const {
    if (!displayReady_) return false;
    if (maskStrokesInFlight_ > 0) FinishStrokeWork();
    if (!active_ || mask_.size() != size_t(width_) * size_t(height_) || mask_.empty()) return false;
    out.bytes = mask_.data();
    out.width = width_;
    out.height = height_;
    return true;
}

bool BitmapPaintSession::GetMaskBuffer(MaskBuffer& out) const {
    FinishStrokeWork();
    if (!active_ || mask_.size() != size_t(width_) * size_t(height_) || mask_.empty()) return false;
    out.bytes = mask_.data();
    out.width = width_;
    out.height = height_;
    return true;
}

bool BitmapPaintSession::GetPreviewSurface(PreviewSurface& out) {
    FinishStrokeWork();
    if (!active_ || !display_.pixels) return false;
    out.pixels = display_.pixels;
    out.width = width_;
    out.height = height_;
    out.stride = int64_t(width_) * 4;
    return true;
}

// ------------------------------------------------------------------ pixel edits

void BitmapPaintSession::FinishPixelEdit(CQuillfenEditorDoc& doc, const PaintRect& r, const uint32_t* pixels) {
    layerJournal_->WriteRect(r.left, r.top, r.right - r.left, r.bottom - r.top, pixels);
    UpdateSurfaceRect(r.left, r.top, r.right, r.bottom);
    bool visible = false;
    PushUndo(EndEdit(visible));
    ++editCount_;
    MarkThumbnailsStale();
    backdropValid_ = false;
    doc.SetModifiedFlag(true);
    doc.RefreshAllViews();
}

void BitmapPaintSession::EraseSelection(CQuillfenEditorDoc& doc) {
    FinishStrokeWork();
    if (!active_ || !layerView_) return;
    const SelectionMask* sel = ActiveSelection();
    if (!sel) return;
    int bx = 0, by = 0, bw = 0, bh = 0;
    if (!sel->GetBounds(bx, by, bw, bh)) return;
    PaintRect r;
    if (!ClipToCanvas(bx, by, int64_t(bx) + bw, int64_t(by) + bh, r)) return;
    BeginEdit();
    redoSnapshots_.clear();
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    std::vector<uint8_t> coverage(size_t(w) * size_t(h));
    layerView_->ReadRect(r.left, r.top, w, h, pixels.data());
    sel->ReadRect(r.left, r.top, w, h, coverage.data());
    for (size_t i = 0; i < pixels.size(); ++i) {
        const float keep = 1.0f - coverage[i] / 255.0f;
        uint32_t p = pixels[i];
        if (maskMode_) {
            uint32_t out = p & 0xFF000000u;
            for (int k = 0; k < 3; ++k) out |= uint32_t(float((p >> (8 * k)) & 0xFF) * keep + 0.5f) << (8 * k);
            pixels[i] = out;
        } else {
            const uint32_t a = uint32_t(keep * (float(p >> 24) / 255.0f) * 255.0f + 0.5f);
            pixels[i] = (p & 0x00FFFFFFu) | (a << 24);
        }
    }
    FinishPixelEdit(doc, r, pixels.data());
}

void BitmapPaintSession::ApplyPixelOp(CQuillfenEditorDoc& doc, PixelOp32 op, const void* params) {
    FinishStrokeWork();
    if (!active_ || !layerView_ || !op || width_ <= 0 || height_ <= 0) return;
    PaintRect r{0, 0, width_, height_};
    const SelectionMask* sel = ActiveSelection();
    if (sel) {
        int bx = 0, by = 0, bw = 0, bh = 0;
        if (!sel->GetBounds(bx, by, bw, bh) || !ClipToCanvas(bx, by, int64_t(bx) + bw, int64_t(by) + bh, r)) return;
    }
    BeginEdit();
    redoSnapshots_.clear();
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> coverage;
    try {
        pixels.resize(size_t(w) * size_t(h));
        if (sel) coverage.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
        LogError("Not enough memory to apply the operation to the painting.");
        return;
    }
    layerView_->ReadRect(r.left, r.top, w, h, pixels.data());
    if (sel) sel->ReadRect(r.left, r.top, w, h, coverage.data());
    op(reinterpret_cast<uint8_t*>(pixels.data()), w, h, w * 4, sel ? coverage.data() : nullptr, sel ? w : 0, params);
    FinishPixelEdit(doc, r, pixels.data());
}

bool BitmapPaintSession::WritePixels(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* pixels,
                                     int32_t stride) {
    FinishStrokeWork();
    if (!active_ || !layerView_ || w <= 0 || h <= 0 || !pixels || int64_t(stride) < int64_t(w) * 4) return false;
    if (!BitmapSizeAllowed(w, h)) return false;
    std::vector<uint32_t> tight;
    const uint32_t* rows = reinterpret_cast<const uint32_t*>(pixels);
    if (int64_t(stride) != int64_t(w) * 4 || reinterpret_cast<uintptr_t>(pixels) % alignof(uint32_t) != 0) {
        tight.resize(size_t(w) * size_t(h));
        for (int32_t r = 0; r < h; ++r)
            std::memcpy(tight.data() + size_t(r) * w, pixels + int64_t(r) * stride, size_t(w) * 4);
        rows = tight.data();
    }
    BeginEdit();
    redoSnapshots_.clear();
    layerJournal_->WriteRect(x, y, w, h, rows);
    UpdateSurfaceRect(x, y, int32_t(std::min<int64_t>(int64_t(x) + w, INT32_MAX)),
                      int32_t(std::min<int64_t>(int64_t(y) + h, INT32_MAX)));
    bool visible = false;
    PushUndo(EndEdit(visible));
    ++editCount_;
    painted_ = true;
    if (document_) {
        document_->SetModifiedFlag(true);
        document_->RefreshAllViews();
    }
    return true;
}

// ------------------------------------------------------------------ ending

void BitmapPaintSession::HideTopLayers(CQuillfenEditorDoc& doc) {
    hiddenObjects_.clear();
    if (!doc.ReadSettingToggle(kCmdHideTopLayersOnBitmap) || !scene_) return;
    const Layer* home = scene_->FindLayerOfObject(objectId_);
    const CanvasObject* painted = FindObject();
    if (!home || !painted) return;
    const int32_t order = home->order;
    const int32_t z = painted->z;
    // Hidden at draw time only: the model keeps every visible flag, so a save
    // or a crash while painting never stores objects hidden.
    for (const Layer& layer : scene_->layers)
        for (const CanvasObject& o : layer.objects)
            if (layer.order > order || (layer.order == order && o.z > z && o.id != objectId_))
                hiddenObjects_.push_back({o.id, o.visible});
}

void BitmapPaintSession::DiscardPainting() {
    // Work in flight is completed and dropped: nothing may write the
    // buffers as they go.
    if (worker_) worker_->Wait();
    {
        std::lock_guard<std::mutex> lock(landMutex_);
        landed_.clear();
        openBatch_.reset();
        deliverPosted_ = false;
    }
    threaded_ = false;
    displayReady_ = true;
    inFlight_ = 0;
    maskStrokesInFlight_ = 0;
    strokeQueued_ = false;
    cloneState_ = CloneSourceState{};
    hiddenObjects_.clear();
    engine_.reset();
    layerJournal_.reset();
    maskJournal_.reset();
    renderer_.reset();
    maskView_.reset();
    std::vector<uint8_t>().swap(mask_);
    layerView_.reset();
    layer_.reset();
    displayBitmap_.reset();
    display_.Release();
    undoSnapshots_.clear();
    redoSnapshots_.clear();
    pendingValid_ = false;
    strokeArea_ = PaintRect{};

    objectId_.clear();
    committing_ = false;
    createdForSession_ = false;
    active_ = false;
    editCount_ = 0;
    painted_ = false;
    maskPainted_ = false;
    undoHistoryCut_ = false;
    maskMode_ = false;
    width_ = height_ = 0;

    if (document_ && scene_) {
        if (scene_->selectionMask) document_->SelectionTool(*scene_).wandSource = nullptr;
    }
    if (document_ && document_->paintSession == this) document_->paintSession = nullptr;
    document_ = nullptr;
    scene_ = nullptr;
    backdropView_.reset();
    backdrop_.Release();
    backdropValid_ = false;
}

BitmapPaintSession::StoreResult BitmapPaintSession::StoreWorkingLayer(CQuillfenEditorDoc& doc,
                                                                      const std::string& id, bool created,
                                                                      const CanvasObject* object,
                                                                      const char* refusedMessage) {
    const int32_t W = width_, H = height_;
    int32_t left = W, top = H, right = -1, bottom = -1;
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* row = display_.Row(y);
        bool any = false;
        for (int32_t x = 0; x < W; ++x)
            if (row[size_t(x) * 4 + 3]) {
                left = std::min(left, x);
                right = std::max(right, x);
                any = true;
            }
        if (any) {
            top = std::min(top, y);
            bottom = y;
        }
    }
    if (right < 0) return StoreResult::NothingLeft;
    // An upright object with filters keeps the box it had (where it lies on
    // the canvas): the filters reach past its pixels and draw within their
    // object's box, so a tighter box would change the picture where nothing
    // was painted.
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
    const int32_t cw = right - left + 1, ch = bottom - top + 1;
    std::vector<uint8_t> png;
    bool encoded = false;
    if (BitmapPtr crop = Bitmap::Create(cw, ch)) {
        for (int32_t y = 0; y < ch; ++y)
            std::memcpy(crop->Row(y), display_.Row(top + y) + size_t(left) * 4, size_t(cw) * 4);
        encoded = encoder_(*crop, png) && !png.empty();
    }
    if (!encoded) return StoreResult::NotEncoded;
    ObjectTransform placement;
    placement.x = float(left);
    placement.y = float(top);
    placement.width = float(std::max(1, cw));
    placement.height = float(std::max(1, ch));
    placement.rotation = 0;
    placement.opacity = object ? object->opacity : 1.0f;
    std::vector<uint8_t> newMask(size_t(cw) * size_t(ch));
    bool maskDiffers = false;
    for (int32_t y = 0; y < ch; ++y) {
        const uint8_t* m = mask_.data() + size_t(top + y) * size_t(W) + size_t(left);
        std::memcpy(newMask.data() + size_t(y) * cw, m, size_t(cw));
        for (int32_t x = 0; x < cw && !maskDiffers; ++x) maskDiffers = m[x] != 255;
    }
    // An all-white mask is dropped only where the object had none: a mask the
    // object has (a new one is white) stays with it.
    if (!maskDiffers && !(object && HasValidMaskPlane(*object))) newMask.clear();
    if (!doc.ReplaceObjectBitmap(id, std::move(png), float(cw), float(ch), placement, created, std::move(newMask),
                                 refusedMessage) &&
        object)
        return StoreResult::Refused;
    return StoreResult::Stored;
}

void BitmapPaintSession::KeepRedoableStrokes(CQuillfenEditorDoc& doc, const std::string& id) {
    // Strokes undone in the session stay redoable once it is committed (Save
    // commits it): each becomes a document step on the redo list, in order.
    // One that cannot be stored ends the list there, without a word: nothing
    // in the document is lost by it.
    size_t kept = 0;
    while (CanRedoStroke()) {
        RedoStroke();
        CopyRegionTo(*layerView_, display_.pixels, int64_t(width_) * 4, 0, 0, width_, height_);
        const CanvasObject* object = FindObject();
        if (!object || StoreWorkingLayer(doc, id, false, object, "") != StoreResult::Stored) break;
        ++kept;
    }
    doc.TakeBackLastSteps(kept);
}

void BitmapPaintSession::DeleteCreatedObject(CQuillfenEditorDoc* doc, CanvasDocument* scene, const std::string& id) {
    if (!doc || !scene || id.empty()) return;
    scene->DeleteObject(id);
    doc->UpdateAllViews();
}

void BitmapPaintSession::Cancel(CQuillfenEditorDoc& doc) {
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
    FinishStrokeWork();
    if (!active_ || committing_) return;
    CanvasDocument* scene = scene_;
    const std::string id = objectId_;
    const bool created = createdForSession_;
    // A stroke still open belongs to the painting.
    if (engine_ && engine_->StrokeActive()) StrokeEnd();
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
    committing_ = true;
    const int32_t W = width_, H = height_;
    CopyRegionTo(*layerView_, display_.pixels, int64_t(W) * 4, 0, 0, W, H);

    CanvasObject* object = FindObject();
    if (maskMode_) {
        if (!object) {
            DiscardPainting();
            return;
        }
        int32_t mw = object->maskWidth, mh = object->maskHeight;
        if (mw <= 0 || mh <= 0) {
            if (!object->parts.empty()) {
                mw = int32_t(std::lround(object->parts.front().pixelWidth));
                mh = int32_t(std::lround(object->parts.front().pixelHeight));
            } else {
                mw = int32_t(std::lround(object->width));
                mh = int32_t(std::lround(object->height));
            }
            mw = std::clamp(mw, 1, kMaxBitmapSide);
            mh = std::clamp(mh, 1, kMaxBitmapSide);
        }
        if (!BitmapSizeAllowed(mw, mh)) {
            committing_ = false;
            UpdateSurfaceRect(0, 0, W, H);
            SayKeptOpen(doc, "The mask could not be stored in the object (it would be larger than a picture may be). "
                             "It stays open so that nothing is lost.");
            return;
        }
        std::vector<uint8_t> newMask(size_t(mw) * size_t(mh), 255);
        const float w = object->width, h = object->height;
        const float cx = object->x + w * 0.5f, cy = object->y + h * 0.5f;
        const float t = object->rotation * kPi / 180.0f, ct = std::cos(t), st = std::sin(t);
        bool differs = false;
        for (int32_t j = 0; j < mh; ++j)
            for (int32_t i = 0; i < mw; ++i) {
                const float u = (float(i) + 0.5f) * w / float(mw) - w * 0.5f;
                const float v = (float(j) + 0.5f) * h / float(mh) - h * 0.5f;
                const float fx = std::floor(u * ct - v * st + cx), fy = std::floor(u * st + v * ct + cy);
                if (!(fx >= 0 && fy >= 0 && fx < float(W) && fy < float(H))) continue;
                const uint8_t red = display_.Row(int32_t(fy))[size_t(fx) * 4 + 2];
                newMask[size_t(j) * mw + i] = red;
                differs |= red != 255;
            }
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

    switch (StoreWorkingLayer(doc, id, created, object, kRefusedKeptOpen)) {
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
        UpdateSurfaceRect(0, 0, W, H);
        SayKeptOpen(doc, "The painting could not be stored in the object (not enough memory). "
                         "It stays open so that nothing is lost.");
        return;
    case StoreResult::Refused:
        committing_ = false;
        UpdateSurfaceRect(0, 0, W, H);
        return;
    case StoreResult::Stored:
        break;
    }
    if (object) KeepRedoableStrokes(doc, id);
    DiscardPainting();
    doc.RefreshAllViews();
}
