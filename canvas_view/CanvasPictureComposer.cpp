#include "brushes/BitmapPaintSession.h"
#include "canvas_view/CanvasPictureComposer.h"

#include "canvas_view/CanvasObjectDraw.h"
#include "canvas_view/CanvasViewGeometry.h"
#include "canvas_view/StackCulling.h"
#include "filters/EffectRegistry.h"
#include "platform/BackgroundWork.h"
#include "scene/BlendModes.h"
#include "scene/CanvasDocument.h"
#include "scene/LayerBlend.h"
#include "scene/SceneRender.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {
// The whole picture a canvas view showed last, kept when the view goes (the
// editor switching to another workspace) for the next canvas view of the same
// document. Back from the inpaint workspace or the Pose Editor, that view
// shows it until its own picture, composed on a worker, lands: a view's first
// frames never draw the objects on the interface thread. Made once and never
// destroyed.
struct ParkedPicture {
    const void* owner = nullptr;
    CompositeSurface live;
    PicturePart part;
};
ParkedPicture& Parked() {
    static ParkedPicture* parked = new ParkedPicture();
    return *parked;
}

// The canvas box an object's drawing covers: its turned and warped outline
// and what its filters add round it; the whole canvas (cw x ch) while the
// filters' picture, and so their reach, is not made.
RectF DrawnCanvasBox(const CanvasObject& o, float cw, float ch) {
    const SceneRect b = o.GetBounds();
    double margin = 0;
    if (EffectStackHasActiveFilter(o.effects)) {
        const ObjectRenderCaches& c = o.caches;
        if (!(c.effectValid && c.effect && c.effectSource)) return {0, 0, cw, ch};
        // The filters' picture reaches past the image it was made from by
        // at most this many of its pixels on a side.
        const double left = -double(c.effectOffsetX), top = -double(c.effectOffsetY);
        const double reach = std::max({0.0, left, top, double(c.effect->Width()) - c.effectSource->Width() - left,
                                       double(c.effect->Height()) - c.effectSource->Height() - top});
        const Bitmap* base = (o.kind == kObjectLightCone ? c.light : c.base).get();
        const double unit = base && base->Width() > 0 ? std::fabs(double(o.width)) / base->Width() : 1.0;
        // Turned with the object, a side's reach spreads over both axes.
        margin = 1.5 * reach * unit;
    }
    if (!std::isfinite(margin) || !std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) ||
        !std::isfinite(b.height))
        return {0, 0, cw, ch};
    return {float(b.x - margin), float(b.y - margin), float(b.width + 2 * margin), float(b.height + 2 * margin)};
}
// True when the object draws as an opaque upright rectangle covering the
// canvas box `r` with a margin of `margin` canvas pixels: whatever lies below
// it there is hidden. Told from the reduced copy of its image the pictures
// read (every pixel of it opaque), so no whole image is read here.
bool HidesBelow(const CanvasObject& o, const RectF& r, double margin) {
    const ObjectRenderCaches& c = o.caches;
    if (o.kind != kObjectBitmap || o.clipToLayerBelow || o.blendMode != kBlendNormal || !(o.opacity >= 1) ||
        o.rotation != 0 || !o.warp.IsIdentity() || o.HasUsableMask() || EffectStackHasActiveFilter(o.effects) ||
        !c.baseValid || !c.base)
        return false;
    const std::vector<BitmapPtr>* levels = c.levels.For(c.base);
    if (!levels) return false;
    if (!(double(o.x) + margin <= r.x && double(o.y) + margin <= r.y &&
          double(o.x) + o.width - margin >= double(r.x) + r.width &&
          double(o.y) + o.height - margin >= double(r.y) + r.height))
        return false;
    for (const BitmapPtr& level : *levels) {
        if (!level) continue;
        for (int y = 0; y < level->Height(); ++y) {
            const uint8_t* row = level->Row(y);
            for (int x = 0; x < level->Width(); ++x)
                if (row[4 * x + 3] != 255) return false;
        }
        return true;
    }
    return false;
}

// The pixels of a target (the canvas at scale s with its origin at ox, oy)
// that a stand-in's draw of the object covers opaquely, told without
// reading its image: as OpaqueInterior, for an image already found opaque,
// and away from its edges by the reach of a draw from the coarsest reduced
// copy it keeps (the stand-in may read any). Empty otherwise.
RectI KeptOpaqueInterior(const CanvasObject& o, float s, float ox, float oy, bool scaleDrag) {
    const ObjectRenderCaches& c = o.caches;
    if (scaleDrag || o.kind != kObjectBitmap || !o.visible || o.blendMode != kBlendNormal || o.clipToLayerBelow ||
        !(o.opacity >= 1.0f) || o.rotation != 0 || !o.warp.IsIdentity() || o.HasUsableMask() ||
        EffectStackHasActiveFilter(o.effects) || !(s > 0) || !c.baseValid || !c.base || c.base->Width() < 1 ||
        c.base->Height() < 1 || !ImageKnownOpaque(o, c.base))
        return {};
    const int iw = c.base->Width(), ih = c.base->Height();
    int coarsest = iw;
    if (const std::vector<BitmapPtr>* levels = c.levels.For(c.base))
        for (const BitmapPtr& level : *levels)
            if (level && level->Width() > 0) coarsest = std::min(coarsest, level->Width());
    if (const BitmapPtr& copy = c.preview.CopyOf(c.base); copy && copy->Width() > 0)
        coarsest = std::min(coarsest, copy->Width());
    const double x0 = std::min(double(o.x), double(o.x) + o.width), x1 = std::max(double(o.x), double(o.x) + o.width);
    const double y0 = std::min(double(o.y), double(o.y) + o.height), y1 = std::max(double(o.y), double(o.y) + o.height);
    if (!(x1 - x0 > 0) || !(y1 - y0 > 0) || !std::isfinite(x0 + x1 + y0 + y1)) return {};
    // A shrinking draw with no copy to read draws nothing, and hides nothing.
    if (coarsest == iw && (s * (x1 - x0) < iw - 0.5 || s * (y1 - y0) < ih - 0.5)) return {};
    // Target pixels per copy pixel, of either side: the bicubic kernel's
    // reach of two copy pixels and the smoothed edge.
    const double perPixel = std::max({1.0, s * (x1 - x0) / coarsest, s * (y1 - y0) * iw / (double(coarsest) * ih)});
    const double margin = 2 + std::ceil(3 * perPixel);
    const double l = std::ceil(x0 * s + ox) + margin, t = std::ceil(y0 * s + oy) + margin;
    const double r = std::floor(x1 * s + ox) - margin, b = std::floor(y1 * s + oy) - margin;
    constexpr double kFar = 1e9;
    if (!(r > l) || !(b > t) || r < -kFar || b < -kFar || l > kFar || t > kFar) return {};
    return {int(std::max(l, -kFar)), int(std::max(t, -kFar)), int(std::min(r, kFar)), int(std::min(b, kFar))};
}

// A premultiplied drawing as a straight bitmap, as layers are blended.
BitmapPtr StraightOf(const CompositeSurface& s) {
    BitmapPtr b = Bitmap::Create(s.width, s.height);
    if (!b) return nullptr;
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* from = s.pixels + size_t(y) * size_t(s.Pitch());
        uint8_t* to = b->Row(y);
        for (int x = 0; x < s.width; ++x, from += 4, to += 4) {
            const unsigned a = from[3];
            if (a == 0) {
                std::memset(to, 0, 4);
                continue;
            }
            for (int k = 0; k < 3; ++k) to[k] = uint8_t(std::min(255u, (from[k] * 255u + a / 2) / a));
            to[3] = uint8_t(a);
        }
    }
    return b;
}

// A clipped object's base may move apart from it, and Photo-Bash blurs the
// backdrop round it: a drag draws both as they are at every frame, and
// keeps no drawing of them (nor of an object that draws nothing).
bool KeepsMovedDraw(const CanvasObject& o) {
    return !o.clipToLayerBelow && o.blendMode != kBlendPhotoBash && o.opacity > 0;
}

// The box of device pixels a kept drawing of the object covers: the box its
// drawing covers (DrawnCanvasBox) at the zoom, with the canvas origin at
// (ox, oy), and two pixels round it. Empty when that is no box a surface
// can be made for.
struct DeviceBox {
    double left = 0, top = 0, right = 0, bottom = 0;
    double Area() const { return (right - left) * (bottom - top); }
    bool Usable() const {
        return std::isfinite(Area()) && right > left && bottom > top && std::fabs(left) <= 1e6 &&
               std::fabs(top) <= 1e6 && right - left < 1e6 && bottom - top < 1e6;
    }
};
DeviceBox MovedDrawBox(const CanvasObject& o, float cw, float ch, float zoom, double ox, double oy) {
    const RectF box = DrawnCanvasBox(o, cw, ch);
    return {std::floor(double(box.x) * zoom + ox) - 2, std::floor(double(box.y) * zoom + oy) - 2,
            std::ceil(double(box.x + box.width) * zoom + ox) + 2,
            std::ceil(double(box.y + box.height) * zoom + oy) + 2};
}

// A drawing made at (fromX, fromY) serves at (toX, toY) when moved by whole
// device pixels.
bool WholePixelsApart(double fromX, double fromY, double toX, double toY) {
    const double dx = toX - fromX, dy = toY - fromY;
    return std::fabs(dx - std::round(dx)) < 1e-3 && std::fabs(dy - std::round(dy)) < 1e-3;
}
}  // namespace

CanvasPictureComposer::CanvasPictureComposer(BitmapPaintSession& session, PainterSource painter)
    : session_(session), painter_(std::move(painter)) {
    caches_.beforeLiveChange = [this] {
        if (liveReads_ == 0) return;
        BackgroundWork& work = BackgroundWork::Get();
        work.Cancel(LiveReadJobKey());
        work.Wait(LiveReadJobKey());
    };
}

CanvasPictureComposer::~CanvasPictureComposer() {
    caches_.Release();
    caches_.beforeLiveChange = nullptr;
    previewLayer_.Release();
    mended_.Release();
    scaledBelow_.Release();
}

void CanvasPictureComposer::Arrive(const void* owner) {
    // The last canvas view's picture stands in until this view's own is
    // composed (it is never taken as current).
    if (Parked().owner && Parked().owner == owner && !caches_.live.pixels) {
        caches_.beforeLiveChange();
        caches_.live.Swap(Parked().live);
        caches_.livePart = Parked().part;
        caches_.liveValid = false;
        caches_.LiveChanged();
    }
    Parked().owner = nullptr;
    Parked().live.Release();
}

void CanvasPictureComposer::Leave(const void* owner) {
    BackgroundWork::Get().Cancel(ComposeJobKey());
    BackgroundWork::Get().Cancel(BelowJobKey());
    caches_.beforeLiveChange();
    if (owner && caches_.live.pixels) {
        Parked().owner = owner;
        Parked().live.Swap(caches_.live);
        Parked().part = caches_.livePart;
    }
    caches_.Release();
    previewLayer_.Release();
    mended_.Release();
    mendedKey_ = {};
    scaledBelow_.Release();
    scaledBelowKey_ = {};
    movedDraws_.clear();
    BackgroundWork::Get().Cancel(MovedDrawsJobKey());
    preparedDraws_.clear();
    preparedAsked_.clear();
}

bool CanvasPictureComposer::ComposesInBackground() const {
    // The paint session draws its working pixels, which only this thread reads.
    return !BackgroundWork::Get().RunsInline() && !session_.IsActive();
}

JobKey CanvasPictureComposer::ComposeJobKey() const { return {JobKind::Compose, this}; }

JobKey CanvasPictureComposer::LiveReadJobKey() const { return {JobKind::LiveRead, this}; }

JobKey CanvasPictureComposer::BelowJobKey() const { return {JobKind::Compose, this, "below"}; }

JobKey CanvasPictureComposer::MovedDrawsJobKey() const { return {JobKind::Compose, this, "moved"}; }

bool CanvasPictureComposer::ResamplesInBackground(float deviceZoom, const RectF& visible, int targetWidth,
                                                  int targetHeight) const {
    if (BackgroundWork::Get().RunsInline() || !(deviceZoom > 0)) return false;
    const double w = std::clamp(double(visible.x + visible.width), 0.0, double(targetWidth)) -
                     std::clamp(double(visible.x), 0.0, double(targetWidth));
    const double h = std::clamp(double(visible.y + visible.height), 0.0, double(targetHeight)) -
                     std::clamp(double(visible.y), 0.0, double(targetHeight));
    if (w <= 0 || h <= 0) return false;
    // The live picture's pixels under it.
    const double k = double(caches_.livePart.scale) / double(deviceZoom);
    const double read = w * h * k * k;
    return read > 2.0 * double(targetWidth) * double(targetHeight);
}

void CanvasPictureComposer::ReadLiveInBackground(LiveReader read, std::function<void(bool)> landed) {
    const CompositeSurface* live = caches_.live.pixels ? &caches_.live : nullptr;
    if (!live) {
        if (landed) landed(false);
        return;
    }
    ++liveReads_;
    const uint64_t version = caches_.liveVersion;
    std::weak_ptr<int> alive = alive_;
    BackgroundWork::Get().Submit(
        LiveReadJobKey(),
        [live, read = std::move(read)](const CancelFlag& cancel) {
            if (!cancel.Cancelled()) read(*live, cancel);
        },
        [this, alive, landed = std::move(landed)](JobOutcome outcome) {
            if (alive.expired()) return;
            --liveReads_;
            if (landed) landed(outcome == JobOutcome::Current && caches_.live.pixels);
        },
        {}, JobCurrency{version, [this, alive, version] { return alive.expired() ? version : caches_.liveVersion; }});
}

bool CanvasPictureComposer::DragShowsPreview(const CanvasDocument& scene, bool dragging, int targetWidth,
                                             int targetHeight) const {
    if (!dragging) return false;
    if (ComposesInBackground()) return true;
    // Drawn in place: only where the canvas holds more pixels than the
    // screen shows of it.
    const int64_t cw = CanvasPixelSize(scene.width), ch = CanvasPixelSize(scene.height);
    return cw * ch > 2 * int64_t(targetWidth) * targetHeight;
}

CanvasPictureComposer::Frame CanvasPictureComposer::PrepareFrame(CanvasDocument& scene,
                                                                 const FrameRequest& request) {
    const uint64_t counter = request.changeCounter;
    const std::string& skip = request.skipId;
    const bool dragging = request.dragging;
    const float deviceZoom = request.target.deviceZoom, originX = request.target.originX,
                originY = request.target.originY;
    const int targetWidth = request.target.width, targetHeight = request.target.height;
    const std::function<void()>& landed = request.landed;
    // Pictures of the canvas at the scale the view shows it at, of the part
    // it shows where the whole picture would be more than a few views.
    caches_.scale = PictureScaleFor(deviceZoom);
    caches_.shown = {};
    caches_.windowLimit = 0;
    if (deviceZoom > 0 && targetWidth > 0 && targetHeight > 0) {
        const double k = double(caches_.scale) / deviceZoom;  // picture pixels per device pixel
        const auto at = [k](double device) { return std::clamp(device * k, -1e9, 1e9); };
        caches_.shown = {int(std::floor(at(-originX))), int(std::floor(at(-originY))),
                         int(std::ceil(at(targetWidth - originX))), int(std::ceil(at(targetHeight - originY)))};
        // Kept whole while it is at most three times what is shown.
        caches_.windowLimit = int64_t(3.0 * k * k * double(targetWidth) * double(targetHeight));
    }
    // The last picture stands in at any scale while one at this scale is made.
    const bool haveLast = caches_.live.pixels && caches_.livePart.canvasWidth == CanvasPixelSize(scene.width) &&
                          caches_.livePart.canvasHeight == CanvasPixelSize(scene.height);
    const bool inline_ = BackgroundWork::Get().RunsInline();
    // The live picture shows the paint session's display in place of its
    // object, or the object itself: a picture made the other way is redone.
    const bool sessionShown = session_.IsActive() && session_.DisplayReady();
    if (caches_.liveValid && liveWithSession_ != sessionShown) caches_.liveValid = false;
    if (caches_.backgroundPending && caches_.backgroundSession != sessionShown &&
        !(session_.IsActive() && !session_.DisplayReady())) {
        BackgroundWork::Get().Cancel(ComposeJobKey());
        caches_.backgroundPending = false;
    }
    const auto composeInBackground = [&](std::shared_ptr<ScenePaintSession> session) {
        const bool withSession = session != nullptr;
        // The landing is dropped with the cache, so it never outlives this object.
        caches_.ComposeInBackground(
            scene, counter, skip, ComposeJobKey(),
            [this, withSession, landed] {
                liveWithSession_ = withSession;
                if (landed) landed();
            },
            withSession ? 0.0f : deviceZoom, std::move(session), session_.isolation(),
            withSession && session_.ForScene()->HoldsObjectAsStored());
    };
    landed_ = landed;
    bool preview = DragShowsPreview(scene, dragging, targetWidth, targetHeight);
    if (preview) {
        previewOnScreen_ = true;
    } else if (ComposesInBackground()) {
        // The full picture is made on a worker; until it lands the view shows
        // the preview where one was on screen (a drag that just ended) or
        // where there is no picture yet, else the last picture it had.
        // A change that left every pixel of B alone (another object
        // picked) keeps it: nothing is composed, and A is made when a drag
        // or an edit needs it.
        const bool keep = caches_.LiveCurrent(scene, counter) || (caches_.KeepLive(scene, counter, skip) && [&] {
                              BackgroundWork::Get().Cancel(ComposeJobKey());
                              return true;
                          }());
        if (!keep) {
            composeInBackground(nullptr);
            preview = previewOnScreen_ || !haveLast;
        } else {
            previewOnScreen_ = false;
            NoteLivePlaces(scene, counter);
            PrepareDragCopies(scene, counter, deviceZoom);
            PrepareMovedDraws(scene, request.target, skip);
        }
    } else if (!inline_ && !haveLast && session_.IsActive()) {
        // A view made while a session is open (back from another workspace)
        // has no picture yet: it is composed on a worker (from a copy of the
        // session's display once it is ready, else with the object drawn as
        // itself) and the view shows the preview until it lands.
        preview = true;
        if (!caches_.backgroundPending) {
            std::shared_ptr<ScenePaintSession> prepared =
                sessionShown ? session_.ShownPictureCopy() : std::shared_ptr<ScenePaintSession>();
            if (!sessionShown || prepared) composeInBackground(std::move(prepared));
        }
    } else if (!inline_ && haveLast && session_.IsActive() && !session_.DisplayReady()) {
        // A session opening: its display is being filled on the stroke
        // thread and replaces the object in the picture when it lands (which
        // draws the view again). Until then the last picture stands, rather
        // than composing the canvas once with the object and again with the
        // display.
        previewOnScreen_ = false;
    } else if (!inline_ && haveLast && sessionShown && !caches_.Current(scene, counter) &&
               caches_.backgroundPending && caches_.backgroundSession && caches_.backgroundCounter == counter &&
               caches_.backgroundPart.scale == caches_.scale &&
               caches_.backgroundPart.window ==
                   caches_.WantedWindow(CanvasPixelSize(scene.width), CanvasPixelSize(scene.height))) {
        // The session's first picture is being composed on a worker.
        previewOnScreen_ = false;
    } else if (std::shared_ptr<ScenePaintSession> copy;
               !inline_ && haveLast && sessionShown && !caches_.Current(scene, counter) &&
               ((copy = session_.ShownPictureCopy()) || session_.ShownPictureCopyAsked())) {
        // A whole picture with the session (its first, or one after a change
        // elsewhere): composed on a worker from a copy of the display, the
        // prepared one or one the stroke thread makes; the last picture
        // stands meanwhile.
        previewOnScreen_ = false;
        if (copy) composeInBackground(std::move(copy));
    } else {
        previewOnScreen_ = false;
        // Composed here from the display itself: the copy is not needed.
        if (sessionShown) session_.TakePreparedPicture();
        if (!caches_.Prepare(scene, counter, painter_(scene, false), skip)) return Frame::Failed;
        liveWithSession_ = sessionShown;
    }
    if (!preview) {
        // What a drag's frames kept goes with the preview.
        movedDraws_.clear();
        scaledBelow_.Release();
        scaledBelowKey_ = {};
        mended_.Release();
    }
    return preview ? Frame::Preview : Frame::Picture;
}

CanvasPictureComposer::Preview CanvasPictureComposer::ComposePreview(CanvasDocument& scene,
                                                                     const PreviewRequest& request) {
    const std::string& skip = request.skipId;
    const RectF& r = request.canvasRect;
    const float ratio = request.ratio, deviceZoom = request.target.deviceZoom, originX = request.target.originX,
                originY = request.target.originY;
    const int targetWidth = request.target.width, targetHeight = request.target.height;
    const ScaleInto& scaleBelow = request.scaleBelow;
    // The objects below the moving ones as they were last drawn, when that
    // picture holds them; what moves is drawn at the view's zoom from
    // reduced copies of the images the objects have.
    const int cw = CanvasPixelSize(scene.width), ch = CanvasPixelSize(scene.height);
    bool haveBelow = caches_.BelowCurrent(scene, skip);
    const bool inline_ = BackgroundWork::Get().RunsInline();
    if (!haveBelow && inline_) haveBelow = caches_.PrepareCache(scene, painter_(scene, false), skip);
    // Otherwise the picture below is made on a worker, and until it lands the
    // last picture stands, scaled: this thread never draws every object.
    // (A whole compose pending makes it too.)
    if (!haveBelow && !inline_ && !caches_.backgroundPending)
        caches_.ComposeBelowInBackground(scene, skip, BelowJobKey(), landed_);
    const bool haveLive = !haveBelow && !inline_ && caches_.live.pixels && caches_.livePart.canvasWidth == cw &&
                          caches_.livePart.canvasHeight == ch;
    // The canvas' visible part in device pixels.
    const int x0 = std::clamp(int(std::floor(r.x * ratio)), 0, targetWidth);
    const int y0 = std::clamp(int(std::floor(r.y * ratio)), 0, targetHeight);
    const int x1 = std::clamp(int(std::ceil((r.x + r.width) * ratio)), 0, targetWidth);
    const int y1 = std::clamp(int(std::ceil((r.y + r.height) * ratio)), 0, targetHeight);
    if (x1 <= x0 || y1 <= y0) return {true, nullptr, 0, 0};
    if (previewLayer_.width != x1 - x0 || previewLayer_.height != y1 - y0 || !previewLayer_.pixels)
        if (!previewLayer_.Create(x1 - x0, y1 - y0)) return {};
    const float ox = originX - x0, oy = originY - y0;
    const CanvasObjectPainter paint = painter_(scene, true);
    const RectF canvasOnLayer{r.x * ratio - x0, r.y * ratio - y0, r.width * ratio, r.height * ratio};
    if (haveBelow) {
        mended_.Release();
        // The part of the canvas the picture below holds, in the layer's pixels,
        // scaled once while it and the layer stay as they are.
        const PicturePart& below = caches_.cachePart;
        const RectF from = below.Place().from, where = below.On(canvasOnLayer);
        const ScaledBelowKey key{caches_.cache.pixels,
                                 caches_.CacheStamp(),
                                 {from.x, from.y, from.width, from.height},
                                 {where.x, where.y, where.width, where.height},
                                 scene.canvasColour};
        if (scaledBelow_.width != previewLayer_.width || scaledBelow_.height != previewLayer_.height ||
            !scaledBelow_.pixels || !(key == scaledBelowKey_)) {
            scaledBelowKey_ = {};
            if (scaledBelow_.Create(previewLayer_.width, previewLayer_.height)) {
                FillCanvasColour(scaledBelow_, scene.canvasColour);
                scaleBelow(scaledBelow_, caches_.cache, from, where);
                scaledBelowKey_ = key;
            }
        }
        if (scaledBelow_.pixels && key == scaledBelowKey_)
            std::memcpy(previewLayer_.pixels, scaledBelow_.pixels,
                        size_t(previewLayer_.Pitch()) * size_t(previewLayer_.height));
        else
            scaleBelow(previewLayer_, caches_.cache, from, where);
        DrawMovingObjects(scene, previewLayer_, caches_.cacheSplit, deviceZoom, ox, oy, paint, skip);
    } else if (!inline_) {
        FillCanvasColour(previewLayer_, scene.canvasColour);
        // The last whole picture with the moving objects' old places drawn
        // again stands in for the picture below, and they are drawn over it
        // where they are now.
        const CompositeSurface* standIn = haveLive && !session_.IsActive() ? MendedLive(scene, skip) : nullptr;
        if (standIn) {
            scaleBelow(previewLayer_, *standIn, caches_.livePart.Place().from, caches_.livePart.On(canvasOnLayer));
            DrawMovingObjects(scene, previewLayer_, GetCacheSplitObjectId(scene), deviceZoom, ox, oy, paint, skip);
        } else if (haveLive) {
            scaleBelow(previewLayer_, caches_.live, caches_.livePart.Place().from, caches_.livePart.On(canvasOnLayer));
        }
    } else {
        FillCanvasColour(previewLayer_, scene.canvasColour);
        WalkDrawOrder(scene, [&](CanvasObject& o) {
            if (skip.empty() || o.id != skip) paint(previewLayer_, o, deviceZoom, ox, oy, FilterJob());
            return true;
        });
    }
    return {true, &previewLayer_, x0, y0};
}

CanvasPictureComposer::MovedDraw::Made CanvasPictureComposer::MadeOf(const CanvasObject& o, float zoom) {
    MovedDraw::Made m;
    m.revision = o.revision;
    m.generation = o.generation;
    m.zoom = zoom;
    m.width = o.width;
    m.height = o.height;
    m.rotation = o.rotation;
    const Quad& q = o.warp;
    const float warp[8] = {q.x0, q.y0, q.x1, q.y1, q.x2, q.y2, q.x3, q.y3};
    std::copy(std::begin(warp), std::end(warp), m.warp);
    const ObjectRenderCaches& c = o.caches;
    const void* images[8] = {c.baseValid ? c.base.get() : nullptr, c.lightValid ? c.light.get() : nullptr,
                             c.warpValid ? c.warp.get() : nullptr, c.maskedValid ? c.masked.get() : nullptr,
                             c.effectValid ? c.effect.get() : nullptr, c.preview.Copy().get(), c.maskedPreview.Copy().get(),
                             c.shown.get()};
    std::copy(std::begin(images), std::end(images), m.images);
    return m;
}

void CanvasPictureComposer::DrawMovingObjects(CanvasDocument& scene, CompositeSurface& target,
                                              const std::string& split, float zoom, float ox, float oy,
                                              const CanvasObjectPainter& paint, const std::string& skipId) {
    std::vector<MovedDraw> kept;
    if (split.empty()) {
        movedDraws_.clear();
        return;
    }
    // Kept drawings hold at most a few targets' pixels; beyond, objects are drawn as they are.
    const double budget = 4.0 * double(target.width) * double(target.height);
    double keptPixels = 0;
    const float cw = float(CanvasPixelSize(scene.width)), ch = float(CanvasPixelSize(scene.height));
    bool reached = false;
    WalkDrawOrder(scene, [&](CanvasObject& o) {
        if (!reached && o.id == split) reached = true;
        if (!reached || (!skipId.empty() && o.id == skipId)) return true;
        if (!KeepsMovedDraw(o)) {
            paint(target, o, zoom, ox, oy, FilterJob());
            return true;
        }
        const double deviceX = double(o.x) * zoom + ox, deviceY = double(o.y) * zoom + oy;
        const auto byId = [&](const MovedDraw& m) { return m.id == o.id; };
        auto had = std::find_if(movedDraws_.begin(), movedDraws_.end(), byId);
        const MovedDraw::Made made = MadeOf(o, zoom);
        const auto same = [&](const MovedDraw::Made& m) { return m == made; };
        // The drag's first frame of the object: its drawing made ahead, where
        // one was and still stands, is put as a kept one is.
        if (had == movedDraws_.end())
            if (const auto ahead = std::find_if(preparedDraws_.begin(), preparedDraws_.end(), byId);
                ahead != preparedDraws_.end() && ahead->layer && same(ahead->made)) {
                movedDraws_.push_back(*ahead);
                had = std::prev(movedDraws_.end());
            }
        const double sx = deviceX - (had != movedDraws_.end() ? had->deviceX : 0);
        const double sy = deviceY - (had != movedDraws_.end() ? had->deviceY : 0);
        if (had != movedDraws_.end() && had->layer && same(had->made) && std::fabs(sx) < 1e6 && std::fabs(sy) < 1e6) {
            const int left = had->left + int(std::lround(sx)), top = had->top + int(std::lround(sy));
            DrawLayerWithBlend(target, *had->layer, float(left), float(top), o.blendMode, o.opacity, o.photoBash,
                               FilterJob());
            keptPixels += double(had->layer->Width()) * had->layer->Height();
            kept.push_back(std::move(*had));
            return true;
        }
        // Changed in more than its place since the last frame (a resize,
        // turn or distort drag): drawn as it is, and kept once it holds still.
        if (had != movedDraws_.end() && !same(had->made)) {
            paint(target, o, zoom, ox, oy, FilterJob());
            MovedDraw m;
            m.id = o.id;
            m.made = MadeOf(o, zoom);
            kept.push_back(std::move(m));
            return true;
        }
        // Drawn anew, unblended, into a layer over the box its drawing covers.
        const DeviceBox box = MovedDrawBox(o, cw, ch, zoom, ox, oy);
        const double l = box.left, t = box.top, area = box.Area();
        CompositeSurface drawn;
        if (!box.Usable() || keptPixels + area > budget || !drawn.Create(int(box.right - l), int(box.bottom - t))) {
            paint(target, o, zoom, ox, oy, FilterJob());
            return true;
        }
        const uint8_t mode = o.blendMode;
        const float opacity = o.opacity;
        o.blendMode = kBlendNormal;
        o.opacity = 1;
        paint(drawn, o, zoom, float(ox - l), float(oy - t), FilterJob());
        o.blendMode = mode;
        o.opacity = opacity;
        MovedDraw m;
        m.id = o.id;
        m.made = MadeOf(o, zoom);  // after the draw: the copies it read are the object's now
        m.deviceX = deviceX;
        m.deviceY = deviceY;
        m.left = int(l);
        m.top = int(t);
        m.layer = StraightOf(drawn);
        if (!m.layer) {
            paint(target, o, zoom, ox, oy, FilterJob());
            return true;
        }
        DrawLayerWithBlend(target, *m.layer, float(m.left), float(m.top), mode, opacity, o.photoBash, FilterJob());
        keptPixels += area;
        kept.push_back(std::move(m));
        return true;
    });
    movedDraws_ = std::move(kept);
}

void CanvasPictureComposer::NoteLivePlaces(CanvasDocument& scene, uint64_t changeCounter) {
    if (livePlaces_.known && livePlaces_.liveVersion == caches_.liveVersion && livePlaces_.counter == changeCounter)
        return;
    livePlaces_.known = true;
    livePlaces_.liveVersion = caches_.liveVersion;
    livePlaces_.counter = changeCounter;
    livePlaces_.boxes.clear();
    const float cw = float(CanvasPixelSize(scene.width)), ch = float(CanvasPixelSize(scene.height));
    WalkDrawOrder(scene, [&](CanvasObject& o) {
        livePlaces_.boxes.emplace_back(o.id, DrawnCanvasBox(o, cw, ch));
        return true;
    });
}

const CompositeSurface* CanvasPictureComposer::MendedLive(CanvasDocument& scene, const std::string& skipId) {
    const CompositeSurface& live = caches_.live;
    if (!live.pixels || live.width <= 0 || live.height <= 0) return nullptr;
    const std::string split = GetCacheSplitObjectId(scene);
    // Without the places the picture shows (it was not current when the drag
    // began) the whole picture below would be drawn here: the picture stands
    // as it is until the one below lands.
    const bool placesKnown = livePlaces_.known && livePlaces_.liveVersion == caches_.liveVersion;
    if (split.empty() || !placesKnown) return nullptr;
    const MendedKey key{live.pixels, caches_.liveVersion, placesKnown, split, skipId};
    if (mended_.pixels && key == mendedKey_) return &mended_;
    const PicturePart& part = caches_.livePart;
    const float s = part.scale;
    const RectI w = part.window.IsEmpty()
                        ? RectI{0, 0, PictureSide(part.canvasWidth, s), PictureSide(part.canvasHeight, s)}
                        : part.window;
    // The places the split object and those above it had, in the picture's
    // pixels, with the draw's reach round them.
    const RectI all{0, 0, live.width, live.height};
    RectI mend;
    bool above = false;
    for (const auto& [id, box] : livePlaces_.boxes) {
        if (id == split) above = true;
        if (!above || (!skipId.empty() && id == skipId)) continue;
        const double l = std::floor(double(box.x) * s) - w.left - 3, t = std::floor(double(box.y) * s) - w.top - 3;
        const double rr = std::ceil(double(box.x + box.width) * s) - w.left + 3;
        const double b = std::ceil(double(box.y + box.height) * s) - w.top + 3;
        const RectI r{int(std::clamp(l, 0.0, double(all.right))), int(std::clamp(t, 0.0, double(all.bottom))),
                      int(std::clamp(rr, 0.0, double(all.right))), int(std::clamp(b, 0.0, double(all.bottom)))};
        if (r.IsEmpty()) continue;
        mend = mend.IsEmpty() ? r
                              : RectI{std::min(mend.left, r.left), std::min(mend.top, r.top),
                                      std::max(mend.right, r.right), std::max(mend.bottom, r.bottom)};
    }
    if (!above) return nullptr;
    if ((mended_.width != live.width || mended_.height != live.height || !mended_.pixels) &&
        !mended_.Create(live.width, live.height))
        return nullptr;
    std::memcpy(mended_.pixels, live.pixels, size_t(live.Pitch()) * size_t(live.height));
    if (!mend.IsEmpty()) {
        CompositeSurface patch;
        if (!patch.Create(mend.Width(), mend.Height())) return nullptr;
        FillCanvasColour(patch, scene.canvasColour);
        // The objects below the split as the picture below draws them, from
        // what they have made: never their whole images here. Where an
        // object keeps no reduced copy at this scale (none of them made one
        // at a zoom the view has not shown yet, or its draw showed too
        // little of it), its nearest copy stands in, resampled.
        const CanvasObjectPainter paint = MakeCanvasObjectPainter(scene, false, nullptr, false, true, true);
        const float px = -float(w.left + mend.left), py = -float(w.top + mend.top);
        std::vector<CanvasObject*> below;
        WalkDrawOrder(scene, [&](CanvasObject& o) {
            if (!split.empty() && o.id == split) return false;
            if (skipId.empty() || o.id != skipId) below.push_back(&o);
            return true;
        });
        // Drawn from the highest object that hides all below it there.
        const RectF mendOnCanvas{float((w.left + mend.left) / double(s)), float((w.top + mend.top) / double(s)),
                                 float(mend.Width() / double(s)), float(mend.Height() / double(s))};
        size_t first = 0;
        for (size_t i = below.size(); i-- > 0;)
            if (HidesBelow(*below[i], mendOnCanvas, 4.0 / s)) {
                first = i;
                break;
            }
        // Each drawn only where no opaque object above it covers it: a stack
        // of photos costs about one photo's draw.
        const std::vector<CanvasObject*> drawn(below.begin() + std::ptrdiff_t(first), below.end());
        const bool scaleDrag = scene.scaleDragActive;
        DrawStack(patch, drawn, s, px, py, paint, nullptr, nullptr, true, scaleDrag, nullptr,
                  [&](CanvasObject& o) { return KeptOpaqueInterior(o, s, px, py, scaleDrag); });
        for (int y = 0; y < mend.Height(); ++y)
            std::memcpy(mended_.pixels + (size_t(mend.top + y) * size_t(mended_.width) + size_t(mend.left)) * 4,
                        patch.pixels + size_t(y) * size_t(patch.Pitch()), size_t(patch.Pitch()));
    }
    mendedKey_ = key;
    return &mended_;
}

void CanvasPictureComposer::PrepareDragCopies(CanvasDocument& scene, uint64_t changeCounter, float deviceZoom) {
    const DragCopiesKey key{deviceZoom, scene.selectedIds, changeCounter, caches_.composeCount};
    if (key == dragCopiesKey_) return;
    dragCopiesKey_ = key;
    // The drag's own draw of each selected object, on a one-pixel surface:
    // what it reads is made, or asked of a job, and nothing else is done.
    CompositeSurface scratch;
    if (scene.selectedIds.empty() || !scratch.Create(1, 1)) return;
    const CanvasObjectPainter paint = painter_(scene, true);
    for (const std::string& id : scene.selectedIds)
        if (CanvasObject* o = scene.FindObject(id)) paint(scratch, *o, key.zoom, 0.0f, 0.0f, FilterJob());
}

void CanvasPictureComposer::PrepareMovedDraws(CanvasDocument& scene, const Target& target,
                                              const std::string& skipId) {
    const float zoom = target.deviceZoom;
    const double ox = target.originX, oy = target.originY;
    // What a drag's first frame keeps (DrawMovingObjects), up to a couple of
    // targets' pixels: these drawings stay while the selection does.
    std::vector<MovedDraw> asks;
    const std::string split = GetCacheSplitObjectId(scene);
    if (!split.empty() && zoom > 0 && target.width > 0 && target.height > 0) {
        const double budget = 2.0 * double(target.width) * double(target.height);
        const float cw = float(CanvasPixelSize(scene.width)), ch = float(CanvasPixelSize(scene.height));
        double pixels = 0;
        bool reached = false;
        WalkDrawOrder(scene, [&](CanvasObject& o) {
            if (!reached && o.id == split) reached = true;
            if (!reached || (!skipId.empty() && o.id == skipId) || !KeepsMovedDraw(o)) return true;
            const DeviceBox box = MovedDrawBox(o, cw, ch, zoom, ox, oy);
            if (!box.Usable() || (pixels += box.Area()) > budget) return false;
            MovedDraw m;
            m.id = o.id;
            m.made = MadeOf(o, zoom);
            m.deviceX = double(o.x) * zoom + ox;
            m.deviceY = double(o.y) * zoom + oy;
            m.left = int(box.left);
            m.top = int(box.top);
            m.width = int(box.right - box.left);
            m.height = int(box.bottom - box.top);
            asks.push_back(std::move(m));
            return true;
        });
    }
    // The drawings made ahead that still serve are kept, the others let go of.
    const auto serves = [](const MovedDraw& had, const MovedDraw& ask) {
        return had.id == ask.id && had.made == ask.made &&
               WholePixelsApart(had.deviceX, had.deviceY, ask.deviceX, ask.deviceY);
    };
    std::vector<MovedDraw> still, missing;
    for (const MovedDraw& ask : asks) {
        const auto had = std::find_if(preparedDraws_.begin(), preparedDraws_.end(),
                                      [&](const MovedDraw& m) { return m.layer && serves(m, ask); });
        if (had != preparedDraws_.end()) still.push_back(*had);
        else missing.push_back(ask);
    }
    preparedDraws_ = std::move(still);
    BackgroundWork& work = BackgroundWork::Get();
    if (missing.empty()) {
        if (!preparedAsked_.empty()) work.Cancel(MovedDrawsJobKey());
        preparedAsked_.clear();
        return;
    }
    const auto sameAsk = [](const MovedDraw& a, const MovedDraw& b) {
        return a.id == b.id && a.made == b.made && a.deviceX == b.deviceX && a.deviceY == b.deviceY &&
               a.left == b.left && a.top == b.top;
    };
    if (std::equal(missing.begin(), missing.end(), preparedAsked_.begin(), preparedAsked_.end(), sameAsk)) return;
    preparedAsked_ = missing;
    // Drawn from a snapshot as the drag's frame draws them, unblended.
    struct Drawn {
        std::shared_ptr<CanvasDocument> snapshot;
        std::vector<MovedDraw> draws;
    };
    auto job = std::make_shared<Drawn>();
    job->snapshot = MakeRenderSnapshot(scene);
    job->draws = std::move(missing);
    std::weak_ptr<int> alive = alive_;
    work.Submit(
        MovedDrawsJobKey(),
        [job, zoom, ox, oy](const CancelFlag& cancel) {
            CanvasDocument& snap = *job->snapshot;
            const CanvasObjectPainter paint = MakeCanvasObjectPainter(snap, true);
            for (MovedDraw& m : job->draws) {
                if (cancel.Cancelled()) break;
                CanvasObject* o = snap.FindObject(m.id);
                CompositeSurface drawn;
                if (!o || !drawn.Create(m.width, m.height)) continue;
                o->blendMode = kBlendNormal;
                o->opacity = 1;
                paint(drawn, *o, zoom, float(ox - m.left), float(oy - m.top), FilterJob(&cancel));
                if (!cancel.Cancelled()) m.layer = StraightOf(drawn);
            }
            job->snapshot.reset();
        },
        [this, alive, job, zoom, sameAsk, liveScene = &scene](JobOutcome outcome) {
            if (alive.expired()) return;
            // No longer in flight, unless another was asked since.
            if (std::equal(job->draws.begin(), job->draws.end(), preparedAsked_.begin(), preparedAsked_.end(),
                           sameAsk))
                preparedAsked_.clear();
            if (outcome != JobOutcome::Current) return;
            // Taken for the objects that are still what they were drawn as.
            for (MovedDraw& m : job->draws) {
                const CanvasObject* now = liveScene->FindObject(m.id);
                if (!m.layer || !now || !(MadeOf(*now, zoom) == m.made)) continue;
                std::erase_if(preparedDraws_, [&](const MovedDraw& had) { return had.id == m.id; });
                preparedDraws_.push_back(std::move(m));
            }
        },
        {});
}

bool CanvasPictureComposer::PatchStroke(CanvasDocument& scene, const RectI& canvasRect, bool poseOpen) {
    const std::string& id = session_.PaintedObjectId();
    const CanvasObject* painted = session_.DisplayReady() ? scene.FindObject(id) : nullptr;
    // A blend that reads only the pixel under it is patched as a plain draw
    // is; Dissolve's pattern follows the surface's own pixel places, and
    // Photo-Bash blurs the backdrop around each pixel: a patch would differ
    // from the whole picture, which is composed again instead.
    bool inPlace = painted && !poseOpen && GetCacheSplitObjectId(scene) == id &&
                   (session_.isolation() ||
                    (painted->blendMode != kBlendDissolve && painted->blendMode != kBlendPhotoBash));
    bool above = false;
    if (inPlace)
        WalkDrawOrder(scene, [&](CanvasObject& o) {
            if (above && o.visible && !session_.HidesObject(o.id)) inPlace = false;
            if (o.id == id) above = true;
            return inPlace;
        });
    if (!inPlace) return false;
    caches_.AddLiveDamage(canvasRect);
    return true;
}

CanvasPictureKey CanvasPictureComposer::PictureKey(const KeyRequest& request) const {
    const CanvasViewGeometry& geo = request.geo;
    CanvasPictureKey k;
    k.changeCounter = request.changeCounter;
    k.composes = caches_.composeCount;
    k.rebuilds = caches_.rebuildCount;
    k.cacheValid = caches_.cacheValid;
    k.liveValid = caches_.liveValid;
    k.damaged = !caches_.liveDamage.IsEmpty();
    k.live = caches_.live.pixels;
    k.preview = previewOnScreen_;
    k.dragging = request.dragging;
    k.poseOpen = request.poseOpen;
    k.sessionShown = session_.DisplayReady();
    k.width = request.clientWidth, k.height = request.clientHeight;
    k.zoom = geo.DeviceZoom();
    k.originX = geo.DeviceOriginX(), k.originY = geo.DeviceOriginY();
    k.ratio = geo.ratio;
    k.drawn = request.drawn;
    return k;
}
