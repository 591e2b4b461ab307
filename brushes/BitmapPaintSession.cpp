#include "brushes/BitmapPaintSession.h"
#include "brushes/BitmapPaintSessionInternal.h"
#include "brushes/PlacedPaint.h"
#include "platform/PixelRounding.h"
#include "platform/WorkParallel.h"
#include "platform/WorkThreads.h"

#include <algorithm>
#include <cmath>

const StencilImprintInput* (*BitmapPaintSession::stencilSource)() = nullptr;

void BitmapPaintSession::UseReferencePaths(const SessionReferencePaths& paths) {
    reference_ = paths;
    if (renderer_) renderer_->SetForm(paths.scalarDabs ? DabForm::Scalar : DabForm::Vector);
    display_.SetHoldsBack(!paths.displayNeverHeldBack);
}

BitmapPaintSession::BitmapPaintSession()
    : queue_({[this](const PointerStep& point) {
                  const DirtyRect r = engine_->StrokeTo(point.x, point.y, point.colour, point.settings, point.pressure);
                  if (!r.valid || r.width <= 0 || r.height <= 0) return PaintRect{};
                  PaintRect clip;
                  if (!ClipToCanvas(width_, height_, r.x, r.y, int64_t(r.x) + r.width, int64_t(r.y) + r.height, clip))
                      return PaintRect{};
                  GrowRect(strokeArea_, clip);
                  return clip;
              },
              [this](const std::vector<PaintRect>& rects) {
                  StrokeLanding landing;
                  display_.HandOver(landing);
                  for (const PaintRect& r : rects) level_.AddPatch(composer_, r, true, landing);
                  landing.clone = engine_->CloneState();
                  return landing;
              },
              [this](std::deque<StrokeLanding>& landed) { TakeLandings(landed); }}) {
    display_.Serve(queue_, composer_);
    level_.SetShownPicture(&shown_);
}

BitmapPaintSession::~BitmapPaintSession() {
    // A view going away with its session open: the document must not keep a
    // pointer to it.
    if (document_ && document_->paintSession == this) document_->paintSession = nullptr;
    document_ = nullptr;
    RestoreHiddenLayers();
}

ICanvasWriteView* BitmapPaintSession::LayerView() const {
    FinishStrokeWork();
    return layerView_.get();
}

CanvasObject* BitmapPaintSession::FindObject() const {
    return scene_ && !objectId_.empty() ? scene_->FindObject(objectId_) : nullptr;
}

// ------------------------------------------------------------------ Begin

namespace {
// The objects that lie above the painted one, which painting hides where the
// setting asks for it.
std::vector<BitmapPaintSession::HiddenObjectEntry> HideTopLayers(CQuillfenEditorDoc& doc, CanvasDocument* scene,
                                                                 const std::string& id) {
    std::vector<BitmapPaintSession::HiddenObjectEntry> hidden;
    if (!doc.ReadSettingToggle(kCmdHideTopLayersOnBitmap) || !scene) return hidden;
    const Layer* home = scene->FindLayerOfObject(id);
    const CanvasObject* painted = !id.empty() ? scene->FindObject(id) : nullptr;
    if (!home || !painted) return hidden;
    const int32_t order = home->order;
    const int32_t z = painted->z;
    // Hidden at draw time only: the model keeps every visible flag, so a save
    // or a crash while painting never stores objects hidden.
    for (const Layer& layer : scene->layers)
        for (const CanvasObject& o : layer.objects)
            if (layer.order > order || (layer.order == order && o.z > z && o.id != id))
                hidden.push_back({o.id, o.visible});
    return hidden;
}
// Writes canvas-sized pixels into the working layer, its tiles made a band
// at a time first so that the write only copies; nothing once stop is raised.
void WriteWholeLayer(LayerBitmapView& layer, int32_t width, int32_t height, const uint8_t* pixels,
                     const CancelFlag& stop) {
    const int32_t band = int32_t(std::max<size_t>(1, kPreparePartBytes / (size_t(width) * 4)));
    for (int32_t y = 0; y < height; y += band) {
        if (stop.Cancelled()) return;
        layer.TouchRows(y, int32_t(std::min<int64_t>(height, int64_t(y) + band)));
    }
    if (stop.Cancelled()) return;
    layer.WriteRect(0, 0, width, height, reinterpret_cast<const uint32_t*>(pixels));
}

}  // namespace

// The steps of opening a session that make its buffers and prepare its
// surfaces, over the session's state.
class SessionOpening {
public:
    explicit SessionOpening(BitmapPaintSession& session) : s_(session) {}
    // The working layer, the mask, the undo history and the brush engine;
    // false when memory is short.
    bool MakeBuffers(const CanvasObject& object);
    // Fills the display, the layer and the mask on the stroke thread, the
    // object drawing as itself until that lands.
    void PrepareOnStrokeThread(BitmapPaintSession::SurfaceSource source, std::shared_ptr<CanvasObject> pictureFrom);
    // On the stroke thread, where the object is its picture drawn pixel for
    // pixel at a whole-pixel place (unmasked, upright, no colour hidden
    // under transparent pixels) and the view draws the display from a
    // reduced copy: the working layer starts as the picture, and the
    // display starts held back, nothing of it filled (its picture, placed,
    // in `placed`). False, having done nothing, where that cannot be.
    bool OpenBehind(const BitmapPaintSession::SurfaceSource& source, PlacedPicture& placed);

private:
    BitmapPaintSession& s_;
};

bool SessionOpening::MakeBuffers(const CanvasObject& object) {
    BitmapPaintSession& s = s_;
    try {
        s.layer_ = std::make_unique<TiledBitmap>(s.width_, s.height_, 256);
        s.layerView_ = std::make_unique<LayerBitmapView>(s.layer_.get());
        s.renderer_ = std::make_unique<DabRenderer>(s.reference_.scalarDabs ? DabForm::Scalar : DabForm::Vector);
        // Only reserved here: filling 24 MB costs the interface thread tens of
        // milliseconds of page faults, so FillSurfaces fills it where the
        // other canvas-sized surfaces are filled, and only where the object
        // has a mask plane (else the first mask stroke does). Reserving keeps
        // a shortage of memory an error of Begin, and costs no memory until
        // the plane is filled.
        std::vector<uint8_t>().swap(s.mask_);
        s.mask_.reserve(size_t(s.width_) * size_t(s.height_));
        s.maskView_ = std::make_unique<MaskBitmapView>(nullptr, s.width_, s.height_);
        s.history_.Open(s.layerView_.get(), s.maskView_.get(), &s.mask_);
        // Painting put back into the object's own frame compares the
        // painting with the object as drawn only where the layer was
        // written, and a mask stroke's bytes with the mask as it began.
        s.framed_ = PaintKeepsPlacement(object);
        if (s.framed_) {
            s.history_.LayerJournal()->KeepOrigin();
            s.history_.MaskJournal()->KeepOrigin();
        }
        s.engine_ = std::make_unique<BrushEngine>();
        s.engine_->Init(s.renderer_.get(), s.history_.LayerJournal());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void SessionOpening::PrepareOnStrokeThread(BitmapPaintSession::SurfaceSource source,
                                           std::shared_ptr<CanvasObject> pictureFrom) {
    BitmapPaintSession& session = s_;
    session.displayReady_ = false;
    session.prepareStop_ = CancelFlag();
    session.queue_.Run([&s = session, source = std::move(source), pictureFrom = std::move(pictureFrom)]() mutable {
        StrokeLanding landing;
        if (pictureFrom) {
            try {
                source.image = pictureFrom->GetBaseBitmap();
            } catch (const std::bad_alloc&) {
                landing.pictureFailed = true;
            }
            landing.pictureFrom = std::move(pictureFrom);
        }
        // A session that ended meanwhile reads none of this: each stage
        // first asks, so the end waits for one stage at most.
        const auto stopped = [&s] {
            if (!s.prepareStop_.Cancelled()) return false;
            s.preparationsStopped_.fetch_add(1, std::memory_order_relaxed);
            return true;
        };
        if (stopped()) return;
        const bool share = source.CanShare(s.display_);
        PlacedPicture placed;
        const bool behind = !share && SessionOpening(s).OpenBehind(source, placed);
        if (!share && !behind) s.display_.Ready(s.prepareStop_);
        if (stopped()) return;
        if (!behind) s.FillSurfaces(source, share);
        if (stopped()) return;
        landing.prepared = true;
        landing.picture = behind ? s.shown_.Make(placed) : s.shown_.Make(s.display_, source.transparent);
        if (stopped()) return;
        // The view composes its first picture of the session from it on
        // a worker; tests that run jobs inline compose in place. Held back,
        // the display keeps its picture as placed for that instead.
        if (!BackgroundWork::Get().RunsInline() && !behind)
            landing.displayCopy = s.display_.Copy(&s.prepareStop_);
        if (stopped()) return;
        s.queue_.Land(std::move(landing));
    });
}

bool PaintSessionSize(const CanvasDocument& scene, int32_t& width, int32_t& height) {
    const float sw = std::isfinite(scene.width) ? scene.width : 1.0f;
    const float sh = std::isfinite(scene.height) ? scene.height : 1.0f;
    width = int32_t(std::max(1.0f, std::min(std::round(sw), float(kMaxBitmapSide))));
    height = int32_t(std::max(1.0f, std::min(std::round(sh), float(kMaxBitmapSide))));
    return BitmapSizeAllowed(width, height);
}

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
        RestoreHiddenLayers();
        return false;
    }
    maskMode_ = !scene.selectedMaskObjectId.empty() && scene.selectedMaskObjectId == id;
    if (!PaintSessionSize(scene, width_, height_)) {
        RestoreHiddenLayers();
        return false;
    }
    if (!SessionOpening(*this).MakeBuffers(*object)) {
        RestoreHiddenLayers();
        return false;
    }
    // Made zeroed: transparent. The display lives in a bitmap of its own, so
    // that the commit can hand its pixels to the object instead of copying them.
    if (!display_.Create(width_, height_)) {
        RestoreHiddenLayers();
        return false;
    }
    level_.Reset(width_, height_);
    objectId_ = id;
    editCount_ = 0;
    painted_ = false;
    maskPainted_ = false;
    document_ = &doc;
    scene_ = &scene;
    composer_.Attach(layerView_.get(), &mask_, width_, height_, engine_.get(), scene_);

    // The canvas-sized pixel work runs on the stroke thread where jobs run in
    // the background: the object draws as itself until the display is ready,
    // and everything that reads the session waits for it.
    SurfaceSource source;
    source.maskMode = maskMode_;
    if (maskMode_) MaskModePlaneSize(*object, source.planeW, source.planeH);
    source.x = object->x, source.y = object->y, source.width = object->width, source.height = object->height;
    shown_.SetArea(object->x, object->y, object->width, object->height, width_, height_);
    begun_.box[0] = object->x, begun_.box[1] = object->y, begun_.box[2] = object->width, begun_.box[3] = object->height;
    begun_.box[4] = object->rotation;
    begun_.warp = object->warp;
    source.rotation = object->rotation;
    source.warp = object->warp;
    queue_.Start();
    const bool threaded = queue_.Threaded();
    // On the stroke thread the object's picture is made from a copy of its
    // record (its images shared): a picture not decoded yet (after a save
    // or an undo) is decoded there, not here.
    std::shared_ptr<CanvasObject> pictureFrom;
    // An object without a picture and without a mask shows as a zeroed
    // buffer: the display shows that, untouched, and the layer starts empty,
    // so painting on a new object holds what is painted, not a blank canvas.
    source.transparent = !maskMode_ && object->parts.empty() && !HasValidMaskPlane(*object);
    try {
        if (source.transparent) source.image = Bitmap::Create(width_, height_);
        else if (!maskMode_) {
            if (threaded) pictureFrom = std::make_shared<CanvasObject>(*object);
            else source.image = object->GetBaseBitmap();
        }
        if (HasValidMaskPlane(*object)) {
            source.maskWidth = object->maskWidth;
            source.maskHeight = object->maskHeight;
            source.maskPixels = object->maskPixels;
        }
    } catch (const std::bad_alloc&) {
        RestoreHiddenLayers();
        return false;
    }
    if (threaded) {
        SessionOpening(*this).PrepareOnStrokeThread(std::move(source), std::move(pictureFrom));
    } else {
        FillSurfaces(source, source.CanShare(display_));
        displayReady_ = true;
        shown_.Take(shown_.Make(display_, source.transparent));
    }

    backdrop_.SetValid(false);
    doc.paintSession = this;
    doc.SelectionTool(scene).wandSource = layerView_.get();
    hiddenObjects_ = HideTopLayers(doc, scene_, objectId_);
    isolation_ = doc.ReadSettingToggle(kCmdBrushIsolation);
    active_ = true;
    const CanvasObject* painted = maskMode_ ? nullptr : FindObject();
    begun_.filterMarks = painted ? StartFilterMarks(*painted) : nullptr;
    if (!hiddenObjects_.empty()) doc.UpdateAllViews();
    return true;
}

bool SessionOpening::OpenBehind(const BitmapPaintSession::SurfaceSource& source, PlacedPicture& placed) {
    BitmapPaintSession& s = s_;
    // Only where the view reads the display's reduced copy and composes on
    // workers: there nothing needs the canvas-sized display at first.
    if (s.reference_.fillsDisplayAtOpen || s.reference_.shrinksDisplay || !s.queue_.Threaded() ||
        BackgroundWork::Get().RunsInline())
        return false;
    const BitmapPtr& image = source.image;
    if (source.maskMode || !source.maskPixels.empty() || source.transparent || !image || source.rotation != 0 ||
        !source.warp.IsIdentity() || !(std::abs(source.x) < 1e9f) || !(std::abs(source.y) < 1e9f) ||
        source.x != std::floor(source.x) || source.y != std::floor(source.y) ||
        source.width != float(image->Width()) || source.height != float(image->Height()) || HasHiddenColour(*image))
        return false;
    placed = PlacedPicture{image, int32_t(source.x), int32_t(source.y), s.width_, s.height_};
    if (!s.display_.Ready(s.prepareStop_, placed)) {
        placed = PlacedPicture{};
        return false;
    }
    // What FillSurfaces leaves for such an object: no mask plane, the layer
    // starting as the picture at its place (a tile copied where first written).
    s.mask_.clear();
    s.maskFrom_.clear();
    s.layerView_->SetBase(image, int(source.x), int(source.y));
    return true;
}

void BitmapPaintSession::FillSurfaces(const SurfaceSource& source, bool share) {
    const bool plane = !source.maskPixels.empty();
    // The plane is made here only for the object's own mask: a session that
    // edits the mask as a grey picture never reads it, and a mask tool's
    // first stroke makes it otherwise.
    mask_.clear();
    if (!source.maskMode && plane) {
        const size_t area = size_t(width_) * size_t(height_);
        for (size_t at = 0; at < area; at += kPreparePartBytes) {
            if (prepareStop_.Cancelled()) return;
            mask_.insert(mask_.end(), std::min(kPreparePartBytes, area - at), uint8_t(255));
        }
        maskView_->Attach(mask_.data());
    }
    if (prepareStop_.Cancelled()) return;
    if (share) {
        // The buffer Begin made waits, untouched, for the first write.
        display_.ShowAsItself(source.image, source.transparent);
        // The layer starts as the picture itself, copied a tile at a time
        // where it is first written: beside a camera's photo the session
        // holds what it paints, not a second photo.
        if (!source.transparent) layerView_->SetBase(source.image);
        if (prepareStop_.Cancelled()) return;
    } else if (!source.maskMode) {
        // Begin made the display zeroed and nothing has drawn on it since.
        // An upright picture drawn pixel for pixel at a whole-pixel place
        // (a masked photo, one that does not fill the canvas) is the layer's
        // start as it is, at that place: the layer holds what is painted,
        // not a second copy of the photo.
        const BitmapPtr& image = source.image;
        const bool asItself = image && !source.transparent && source.rotation == 0 && source.warp.IsIdentity() &&
                              std::abs(source.x) < 1e9f && std::abs(source.y) < 1e9f &&
                              source.x == std::floor(source.x) && source.y == std::floor(source.y) &&
                              source.width == float(image->Width()) && source.height == float(image->Height()) &&
                              !HasHiddenColour(*image);
        RasterizeObject(source, true, !asItself);
        if (prepareStop_.Cancelled()) return;
        if (asItself) layerView_->SetBase(image, int(source.x), int(source.y));
    } else {
        const MaskSampler<SurfaceSource> sample(source);
        uint8_t* pixels = display_.Writable();
        ForEachPixelInRotatedRect(source, width_, height_, [&](int32_t px, int32_t py, float u, float v) {
            const uint8_t g = plane ? sample(u, v) : 255;
            uint8_t* p = pixels + size_t(py) * size_t(display_.Stride()) + size_t(px) * 4;
            p[0] = p[1] = p[2] = g;
            p[3] = 255;
        });
        layerView_->WriteRect(0, 0, width_, height_, reinterpret_cast<const uint32_t*>(pixels));
        if (prepareStop_.Cancelled()) return;
        try {
            maskOut_ = MaskModePlane(source.maskPixels, source.maskWidth, source.maskHeight, source.planeW,
                                     source.planeH, false);
        } catch (const std::bad_alloc&) {
            std::vector<uint8_t>().swap(maskOut_);  // the commit makes it
        }
    }
    maskFrom_.clear();
    if (!source.maskMode && plane) {
        // Upright at whole pixels with a plane of its own size, each pixel's
        // centre samples the plane's byte under it exactly.
        if (source.rotation == 0 && source.warp.IsIdentity() && source.x == std::floor(source.x) &&
            source.y == std::floor(source.y) && source.x >= 0 && source.y >= 0 &&
            source.width == float(source.maskWidth) && source.height == float(source.maskHeight) &&
            source.x + source.width <= float(width_) && source.y + source.height <= float(height_)) {
            maskFrom_ = source.maskPixels;
            maskFromX_ = int32_t(source.x);
            maskFromY_ = int32_t(source.y);
        }
        const MaskSampler<SurfaceSource> sample(source);
        ForEachPixelInRotatedRect(source, width_, height_, [&](int32_t px, int32_t py, float u, float v) {
            mask_[size_t(py) * size_t(width_) + size_t(px)] = sample(u, v);
        });
        display_.DropPreparedCopy();
        if (display_.Pixels()) composer_.ApplyMaskToSurface(display_.RowsOf(PaintRect{0, 0, width_, height_}));
    }
}

void BitmapPaintSession::RasterizeObject(const SurfaceSource& o, bool onClear, bool writeLayer) {
    display_.DropPreparedCopy();
    uint8_t* pixels = display_.Writable();
    if (!pixels) return;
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
    if (onClear) DrawImageAtPlacementOnClear(*image, dest, world, width_, height_, pixels);
    else DrawImageAtPlacement(*image, dest, world, width_, height_, pixels);
    if (!writeLayer) return;
    // A picture drawn at its own size (a turned photo): the layer starts as
    // its draw, made a tile at a time where it is read, not as a copy of it
    // in tiles (as much memory as the photo, for as long as it is painted).
    if (!reference_.copiesDrawnPicture && onClear && image == o.image && dest.width == float(image->Width()) &&
        dest.height == float(image->Height())) {
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (const PointF corner : {PointF{dest.x, dest.y}, PointF{dest.x + dest.width, dest.y},
                                    PointF{dest.x, dest.y + dest.height},
                                    PointF{dest.x + dest.width, dest.y + dest.height}}) {
            const PointF p = world.Map(corner);
            x0 = std::min(x0, double(p.x)), y0 = std::min(y0, double(p.y));
            x1 = std::max(x1, double(p.x)), y1 = std::max(y1, double(p.y));
        }
        if (std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)) {
            // A pixel more each side: the edges are smoothed over the
            // pixels they cross.
            const auto side = [](double v) { return int(std::clamp(v, -1e9, 1e9)); };
            const int32_t W = width_, H = height_;
            layerView_->SetBaseDraw(
                [image, dest, world, W, H](int x, int y, int w, int h, uint32_t* out, size_t stride) {
                    return DrawImageAtPlacementPart(*image, dest, world, W, H, RectI{x, y, x + w, y + h},
                                                    reinterpret_cast<uint8_t*>(out), int64_t(stride) * 4);
                },
                side(std::floor(x0) - 1), side(std::floor(y0) - 1), side(std::ceil(x1) + 1),
                side(std::ceil(y1) + 1));
            return;
        }
    }
    WriteWholeLayer(*layerView_, width_, height_, pixels, prepareStop_);
}

// ------------------------------------------------------------------ display

void BitmapPaintSession::UpdateSurfaceRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    display_.DropPreparedCopy();
    if (!display_.Exists() || !layerView_) return;
    PaintRect r;
    if (!ClipToCanvas(width_, height_, left, top, right, bottom, r)) return;
    display_.OwnHere([this] { FinishStrokeWork(); });
    composer_.Compose(display_.RowsOf(r), false);
    level_.Rewritten(display_.Pixels(), display_.Stride(), r);
    shown_.NoteChange(r);
}

BitmapPtr BitmapPaintSession::ShownObjectPicture() const {
    if (!active_ || !displayReady_ || !display_.Exists() || !shown_.HasArea()) return nullptr;
    // Held back, the parts the lane makes keep the picture current; a
    // picture made whole reads the full display.
    if (display_.Behind() && shown_.WantsWhole()) display_.EnsureFull(true);
    return shown_.Current(display_);
}

namespace {
// Draws the session's picture into (x, y, w, h): at full opacity unblended
// when plain, else with the object's blend mode and opacity.
// `levels`: the picture's reduced copies, for the draws that shrink it.
// zero: the picture is all zero and never written (SessionDisplay::
// IsZeroPicture): it is not read, which would make its pages present, and
// nothing is drawn; a draw that would shrink it only tells levels the size.
void DrawSessionPicture(CompositeRenderer& renderer, CompositeSurface& surface, const Bitmap& picture,
                        const CanvasObject& object, float x, float y, float w, float h, bool plain,
                        ShrunkLevels* levels = nullptr, bool zero = false) {
    if (zero) {
        // A zero picture changes nothing, blended or not: the draw only tells
        // the levels the size it is drawn at.
        if (!levels) return;
        levels->keptOnly = true;
        DrawBitmapWithOpacity(renderer, picture, x, y, w, h, 1.0f, levels);
        levels->keptOnly = levels->missed = false;
        return;
    }
    if (plain) {
        DrawBitmapWithOpacity(renderer, picture, x, y, w, h, 1.0f, levels);
        return;
    }
    if (object.blendMode == 0) {
        DrawBitmapWithOpacity(renderer, picture, x, y, w, h, object.opacity, levels);
        return;
    }
    // Through a layer of the draw's size, at the view's scale: a reduced
    // draw reads the picture's reduced copy as the unblended one does.
    renderer.DrawBlendedPicture(surface, object, picture, RectF{x, y, w, h}, levels);
}

// The session frozen for a render away from the interface thread (the
// clone backdrop's on the stroke thread, the first compose on a worker): its
// object, what it hides and the picture the object is drawn from, held by
// value (`keep`, when given, keeps a copied picture alive).
class FrozenSessionView : public ScenePaintSession {
public:
    // zero: the picture is all zero and never written (DrawSessionPicture).
    FrozenSessionView(std::string id, int width, int height, std::vector<std::string> hidden, const Bitmap& picture,
                      BitmapPtr keep = nullptr, std::shared_ptr<std::atomic<uint64_t>> seen = nullptr,
                      bool zero = false)
        : id_(std::move(id)), width_(width), height_(height), hidden_(std::move(hidden)), keep_(std::move(keep)),
          seen_(std::move(seen)), picture_(picture), zero_(zero) {}
    bool IsActive() const override { return true; }
    const std::string& PaintedObjectId() const override { return id_; }
    int CanvasWidth() const override { return width_; }
    int CanvasHeight() const override { return height_; }
    void DrawLayer(CompositeRenderer& renderer, CompositeSurface& surface, CanvasObject& object, float x, float y,
                   float w, float h, bool plain) override {
        if (placed_) {
            DrawPlaced(renderer, surface, object, x, y, w, h, plain);
            return;
        }
        // Nothing kept nor made: the draw only tells the size it shrinks to.
        ShrunkLevels levels;
        DrawSessionPicture(renderer, surface, picture_, object, x, y, w, h, plain, seen_ || zero_ ? &levels : nullptr,
                           zero_);
        if (seen_ && levels.askedWidth > 0)
            seen_->store(uint64_t(uint32_t(levels.askedWidth)) << 32 | uint32_t(levels.askedHeight));
    }
    bool HidesObject(const std::string& id) const override {
        return std::find(hidden_.begin(), hidden_.end(), id) != hidden_.end();
    }
    // The display is `placed` (it started behind): picture is a stand-in for
    // its size, and the draws read a reduced copy made here from the picture.
    void DrawFrom(PlacedPicture placed) { placed_ = std::move(placed); }
    // Placed, the display is the object's picture where the object lies,
    // drawn as the object draws it: opaque where the object is.
    bool HoldsObjectAsStored() const override { return placed_.picture != nullptr; }

private:
    void DrawPlaced(CompositeRenderer& renderer, CompositeSurface& surface, CanvasObject& object, float x, float y,
                    float w, float h, bool plain);

    std::string id_;
    int width_, height_;
    std::vector<std::string> hidden_;
    BitmapPtr keep_;
    // Where the size the view's draw shrank the picture to is told.
    std::shared_ptr<std::atomic<uint64_t>> seen_;
    const Bitmap& picture_;
    bool zero_;
    PlacedPicture placed_;
};

void FrozenSessionView::DrawPlaced(CompositeRenderer& renderer, CompositeSurface& surface, CanvasObject& object,
                                   float x, float y, float w, float h, bool plain) {
    // The size the draw shrinks the display to, told by a draw that reads
    // nothing (the stand-in's pixels are zero: where nothing is shrunk, the
    // draw draws zero, which changes nothing).
    ShrunkLevels asked;
    asked.keptOnly = true;
    DrawBitmapWithOpacity(renderer, picture_, x, y, w, h, 1.0f, &asked);
    std::vector<BitmapPtr> kept;
    if (asked.askedWidth > 0 && (plain || object.blendMode == 0))
        if (BitmapPtr level = SessionLevel::MakeWholeOf(placed_, asked.askedWidth, asked.askedHeight))
            kept.push_back(std::move(level));
    if (!kept.empty()) {
        ShrunkLevels levels;
        levels.kept = &kept;
        levels.keptOnly = true;
        DrawSessionPicture(renderer, surface, picture_, object, x, y, w, h, plain, &levels);
        if (!levels.missed) {
            if (seen_) seen_->store(uint64_t(uint32_t(levels.askedWidth)) << 32 | uint32_t(levels.askedHeight));
            return;
        }
    }
    // Not drawn reduced, or blended: the display made whole from the picture.
    const BitmapPtr whole = placed_.Whole();
    if (!whole) return;
    ShrunkLevels levels;
    DrawSessionPicture(renderer, surface, *whole, object, x, y, w, h, plain, seen_ ? &levels : nullptr);
    if (seen_ && levels.askedWidth > 0)
        seen_->store(uint64_t(uint32_t(levels.askedWidth)) << 32 | uint32_t(levels.askedHeight));
}
}  // namespace

std::shared_ptr<ScenePaintSession> BitmapPaintSession::TakePreparedPicture() {
    // A display started behind hands out a stand-in for its size and the
    // picture it shows.
    PlacedPicture placed;
    BitmapPtr copy = display_.TakePreparedCopy(&placed);
    if (!copy || !active_ || !displayReady_ || display_.GivenAway() || copy->Width() != width_ ||
        copy->Height() != height_)
        return nullptr;
    std::vector<std::string> hidden;
    for (const HiddenObjectEntry& e : hiddenObjects_)
        if (e.wasVisible) hidden.push_back(e.id);
    try {
        const bool zero = display_.IsZeroPicture(copy);
        const bool fromLevel = !reference_.shrinksDisplay && queue_.Threaded();
        auto frozen = std::make_shared<FrozenSessionView>(objectId_, width_, height_, std::move(hidden), *copy, copy,
                                                          fromLevel ? level_.SeenSize() : nullptr, zero);
        if (placed) frozen->DrawFrom(std::move(placed));
        return frozen;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<ScenePaintSession> BitmapPaintSession::ShownPictureCopy() {
    if (!active_ || !displayReady_ || display_.GivenAway() || !display_.Exists()) return nullptr;
    if (display_.HasPreparedCopy()) return TakePreparedPicture();
    if (queue_.Threaded()) {
        if (copyAsked_) return nullptr;
        copyAsked_ = true;
        queue_.Run([this] {
            StrokeLanding landing;
            landing.copied = true;
            // Nothing was written since the preparation: the display is the picture.
            BitmapPtr picture = display_.PictureOnLane();
            landing.displayCopy = picture ? std::move(picture) : composer_.WholeCopy();
            queue_.Land(std::move(landing));
        });
        return nullptr;
    }
    display_.EnsureFull(true);
    BitmapPtr copy = display_.Copy();
    if (!copy) return nullptr;
    display_.KeepPreparedCopy(std::move(copy));
    return TakePreparedPicture();
}

void BitmapPaintSession::DrawLayer(CompositeRenderer& renderer, CompositeSurface& surface,
                                   const CanvasObject& object, float x, float y, float w, float h, bool isolation) {
    if (!active_ || !displayReady_ || width_ <= 0 || height_ <= 0 || !display_.Exists()) return;
    // A display lent or given away holds pixels its reduced copy does not
    // follow: the draw shrinks the display itself.
    const bool follows = !reference_.shrinksDisplay && queue_.Threaded() && !display_.Lent() && !display_.GivenAway();
    ShrunkLevels levels = follows ? level_.ForDraw() : ShrunkLevels{};
    // Held back and not served by the kept copy: shown from a stand-in.
    bool standingIn = false;
    if (display_.Behind()) {
        // The full-size display is held back: a draw the kept reduced copy
        // serves reads it, the same bytes, blended or not. Another draw (at
        // another scale) shows the copy it has, scaled, until the copy at the
        // new scale or the full display lands (asked below); with no copy at
        // all it waits for the full display.
        bool drawn = false;
        if (follows) {
            levels.keptOnly = true;
            DrawSessionPicture(renderer, surface, *display_.ShownForSize(), object, x, y, w, h, isolation, &levels);
            drawn = !levels.missed;
            levels.keptOnly = levels.missed = false;
        }
        const BitmapPtr standIn = drawn ? nullptr : level_.Nearest();
        if (!drawn && follows && standIn) {
            standingIn = true;
            DrawSessionPicture(renderer, surface, *standIn, object, x, y, w, h, isolation);
        } else if (!drawn) {
            display_.EnsureFull(true);
            if (!display_.Shown()) return;
            DrawSessionPicture(renderer, surface, *display_.Shown(), object, x, y, w, h, isolation, &levels);
        }
    } else {
        if (!display_.Shown()) return;
        DrawSessionPicture(renderer, surface, *display_.Shown(), object, x, y, w, h, isolation, &levels,
                           display_.IsZeroPicture(display_.Shown()));
    }
    // A draw at a reduced scale asks the stroke lane for the display at that
    // size, behind the work before it: the draws after it read that copy
    // where strokes land instead of shrinking the canvas-sized display.
    if (follows && levels.askedWidth > 0)
        level_.AskOnLane(levels.askedWidth, levels.askedHeight, queue_, display_, composer_);
    // A stand-in waits for the copy at this draw's scale where one is on its
    // way, else for the full display.
    if (standingIn && !(levels.askedWidth > 0 && level_.AskedWidth() == levels.askedWidth &&
                        level_.AskedHeight() == levels.askedHeight))
        display_.EnsureFull(false);
}

bool BitmapPaintSession::HidesObject(const std::string& id) const {
    if (!active_ || !displayReady_) return false;
    for (const HiddenObjectEntry& e : hiddenObjects_)
        if (e.wasVisible && e.id == id) return true;
    return false;
}

void BitmapPaintSession::BuildCloneBackdrop() {
    if (backdrop_.Valid() || !active_ || !document_ || !scene_ || width_ < 1 || height_ < 1) return;
    std::vector<std::string> hidden;
    for (const HiddenObjectEntry& e : hiddenObjects_)
        if (e.wasVisible) hidden.push_back(e.id);
    if (!queue_.Threaded()) {
        FinishStrokeWork();
        display_.EnsureFull(true);
        if (!display_.Shown()) return;
        FrozenSessionView session(objectId_, width_, height_, hidden, *display_.Shown(), nullptr, nullptr,
                                  display_.IsZeroPicture(display_.Shown()));
        backdrop_.SetValid(backdrop_.Render(*scene_, session, width_, height_, nullptr));
        return;
    }
    // On the stroke thread, behind the strokes queued before it and ahead of
    // those that read it: the click that asks for it answers at once, and
    // the first stroke that clones from it waits there, not here. The render
    // reads a snapshot of the scene (the records, their pictures shared) and
    // the working layer, which only the stroke thread writes meanwhile.
    std::shared_ptr<CanvasDocument> snapshot;
    try {
        snapshot = MakeRenderSnapshot(*scene_);
    } catch (const std::bad_alloc&) {
        return;
    }
    backdrop_.SetValid(true);
    backdrop_.Building();
    queue_.Run([this, snapshot, hidden = std::move(hidden)] {
        // The stroke thread does not own the display: the painted object is
        // drawn from the working layer with the mask applied, what the
        // display shows between strokes.
        const int32_t W = width_, H = height_;
        BitmapPtr fromLayer = Bitmap::Create(W, H);
        if (!fromLayer) {
            backdrop_.Fail();
            backdrop_.Built();
            return;
        }
        // Bands of rows shared out over the cores, each masked while it is
        // still in the cache from its copy: the mask is canvas-sized.
        const int32_t band = std::max<int32_t>(1, std::min<int32_t>(H, int32_t((int64_t(1) << 18) / W + 1)));
        const int32_t bands = (H + band - 1) / band;
        const bool masked = !mask_.empty();
        ParallelFor(0, bands, Split::Dynamic(), [&](int32_t b) {
            const int32_t r0 = b * band, rows = std::min(band, H - r0);
            SurfaceRows part;
            part.stride = int64_t(W) * 4;
            part.pixels = fromLayer->Data() + int64_t(r0) * part.stride;
            part.rect = PaintRect{0, r0, W, r0 + rows};
            layerView_->ReadRect(0, r0, W, rows, reinterpret_cast<uint32_t*>(part.pixels));
            if (masked) composer_.ApplyMaskToSurface(part);
        });
        FrozenSessionView session(objectId_, W, H, hidden, *fromLayer);
        backdrop_.Render(*snapshot, session, W, H, std::move(fromLayer));
        backdrop_.Built();
    });
}

bool BitmapPaintSession::GetCloneSourcePatch(float x, float y, std::vector<uint8_t>& patch, int32_t& size,
                                             float origin[2]) {
    // The layer, the engine and the backdrop belong to the stroke thread
    // while it works.
    if (StrokeWorkPending() || backdrop_.BeingBuilt()) return false;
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
    if (!ClipToCanvas(width_, height_, ox, oy, int64_t(ox) + n, int64_t(oy) + n, area)) return false;
    ICanvasWriteView* source = layerView_.get();
    if (GetBrushToolOptions().allLayers && backdrop_.Source()) source = backdrop_.Source();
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
            d[3] = UnitToByte(float(s >> 24) / 255.0f * t * 0.55f);
        }
    return true;
}
