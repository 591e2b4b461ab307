#include "brushes/BitmapPaintSession.h"
#include "canvas_view/CanvasPictureComposer.h"

#include "canvas_view/CanvasViewGeometry.h"
#include "platform/BackgroundWork.h"
#include "scene/BlendModes.h"
#include "scene/CanvasDocument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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
}

void CanvasPictureComposer::Arrive(const void* owner) {
    // The last canvas view's picture stands in until this view's own is
    // composed (it is never taken as current).
    if (Parked().owner && Parked().owner == owner && !caches_.live.pixels) {
        caches_.beforeLiveChange();
        caches_.live.Swap(Parked().live);
        caches_.livePart = Parked().part;
        caches_.liveValid = false;
        ++caches_.liveVersion;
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
}

bool CanvasPictureComposer::ComposesInBackground() const {
    // The paint session draws its working pixels, which only this thread reads.
    return !BackgroundWork::Get().RunsInline() && !session_.IsActive();
}

JobKey CanvasPictureComposer::ComposeJobKey() const { return {JobKind::Compose, this}; }

JobKey CanvasPictureComposer::LiveReadJobKey() const { return {JobKind::LiveRead, this}; }

JobKey CanvasPictureComposer::BelowJobKey() const { return {JobKind::Compose, this, "below"}; }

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
            withSession ? 0.0f : deviceZoom, std::move(session), session_.isolation());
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
            PrepareDragCopies(scene, counter, deviceZoom);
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
    if (haveBelow) {
        // The part of the canvas the picture below holds, in the layer's pixels.
        const PicturePart& below = caches_.cachePart;
        scaleBelow(previewLayer_, caches_.cache, below.Place().from,
                   below.On(RectF{r.x * ratio - x0, r.y * ratio - y0, r.width * ratio, r.height * ratio}));
        ComposeLiveLayers(scene, previewLayer_, caches_.cacheSplit, deviceZoom, ox, oy, paint, FilterJob(), skip);
    } else if (!inline_) {
        FillCanvasColour(previewLayer_, scene.canvasColour);
        if (haveLive)
            scaleBelow(previewLayer_, caches_.live, caches_.livePart.Place().from,
                       caches_.livePart.On(RectF{r.x * ratio - x0, r.y * ratio - y0, r.width * ratio, r.height * ratio}));
    } else {
        FillCanvasColour(previewLayer_, scene.canvasColour);
        WalkDrawOrder(scene, [&](CanvasObject& o) {
            if (skip.empty() || o.id != skip) paint(previewLayer_, o, deviceZoom, ox, oy, FilterJob());
            return true;
        });
    }
    return {true, &previewLayer_, x0, y0};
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
