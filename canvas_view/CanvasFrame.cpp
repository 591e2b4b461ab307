#include "canvas_view/CanvasFrame.h"

#include "brushes/BitmapPaintSession.h"
#include "canvas_view/CanvasObjectDraw.h"
#include "platform/BackgroundWork.h"
#include "platform/CancelFlag.h"
#include "platform/DeviceScale.h"
#include "platform/Log.h"
#include "platform/WorkThreads.h"
#include "scene/CanvasDocument.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
// The part of the canvas `now` shows lies within the part `last` showed,
// and at the same scale: the last base stands in for it pixel for pixel.
bool ShowsWholeOf(const CanvasBaseKey& last, const CanvasBaseKey& now) {
    if (last.ratio != now.ratio || last.w != now.w || last.h != now.h) return false;
    const auto within = [](float lastX, int lastClient, float nowX, int nowClient, float size) {
        const float from = std::max(0.0f, -nowX), to = std::min(size, float(nowClient) - nowX);
        return to <= from || (from >= std::max(0.0f, -lastX) && to <= std::min(size, float(lastClient) - lastX));
    };
    return within(last.x, last.clientWidth, now.x, now.clientWidth, now.w) &&
           within(last.y, last.clientHeight, now.y, now.clientHeight, now.h);
}

// Microseconds this thread has run: on a busy machine a frame's wall time
// is mostly its wait for a core.
uint64_t ThreadRunMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
}
}  // namespace

CanvasFrame::CanvasFrame(CanvasFrameSite& site, BitmapPaintSession& session,
                         CanvasPictureComposer::PainterSource painter)
    : site_(site), session_(session), painter_(painter), composer_(session, std::move(painter)) {}

CanvasFrame::~CanvasFrame() {
    backBuffer_.Release();
    pickBuffer_.Release();
}

CanvasPictureKey CanvasFrame::PictureKey(const CanvasFrameSite::Now& now, int drawn) const {
    return composer_.PictureKey({.changeCounter = now.changeCounter,
                                 .dragging = now.dragging,
                                 .poseOpen = now.poseOpen,
                                 .geo = *now.geo,
                                 .clientWidth = now.clientWidth,
                                 .clientHeight = now.clientHeight,
                                 .drawn = drawn});
}

CanvasBaseLook CanvasFrame::BaseLook(const CanvasFrameSite::Now& now, const RectI& client) const {
    const PicturePart& part = composer_.Caches().livePart;
    const RectF canvas = now.geo->CanvasScreenRect();
    return {client,
            canvas,
            part.Place().from,
            part.On(canvas),
            now.geo->ratio,
            !part.Whole(),
            now.scene ? now.scene->canvasColour : 0};
}

bool CanvasFrame::AtRest(CanvasDocument& scene) {
    const CanvasCompositeCache& c = composer_.Caches();
    if (BackgroundWork::Get().PendingCount() > 0 || c.backgroundPending) return false;
    // A paint session's commit brings the result up to date in place: it
    // stays where the commit reads it, read back already if it was aside.
    if (!c.liveValid || session_.IsActive()) return true;
    std::vector<std::weak_ptr<Bitmap>> aside;
    // Put aside again too where the pixels are there already: what a view
    // zoomed in read of them since goes back to the disk.
    for (const BitmapPtr& b : FilterResultsReadReduced(scene, c.livePart.scale, kPutAsideBytes))
        aside.emplace_back(b);
    // Held only while being written out: a result let go of meanwhile is
    // freed as it would have been. A commit that would hand the pixels on
    // to the picture it writes meanwhile copies them instead.
    if (!aside.empty())
        FreeOffThreadTask([aside = std::move(aside)] {
            for (const std::weak_ptr<Bitmap>& weak : aside)
                if (const BitmapPtr b = weak.lock()) b->PutPixelsAside();
        }, false);
    return true;
}

bool CanvasFrame::DrawPreview(CompositeSurface& target, const CanvasFrameSite::Now& now) {
    const CanvasViewGeometry& geo = *now.geo;
    const CanvasPictureComposer::Preview preview = composer_.ComposePreview(
        *now.scene,
        {.skipId = now.poseOpen ? now.poseObjectId : std::string(),
         .canvasRect = geo.CanvasScreenRect(),
         .ratio = geo.ratio,
         .target = {geo.DeviceZoom(), target.width, target.height, geo.DeviceOriginX(), geo.DeviceOriginY()},
         .scaleBelow = [this](CompositeSurface& into, const CompositeSurface& picture, const RectF& from,
                              const RectF& where) { site_.ScaleBelow(into, picture, from, where); }});
    if (!preview.ok) return false;
    if (!preview.layer) return true;
    site_.PutLayer(target, *preview.layer, preview.x, preview.y);
    return true;
}

bool CanvasFrame::PaintCachedCanvas(CompositeSurface& target, const CanvasFrameSite::Now& now) {
    CanvasDocument* scene = now.scene;
    if (!scene) return false;
    const CanvasViewGeometry& geo = *now.geo;
    std::weak_ptr<int> alive = alive_;
    const CanvasPictureComposer::Frame frame = composer_.PrepareFrame(
        *scene,
        {.changeCounter = now.changeCounter,
         .skipId = now.poseOpen ? now.poseObjectId : std::string(),
         .dragging = now.dragging,
         .target = {geo.DeviceZoom(), target.width, target.height, geo.DeviceOriginX(), geo.DeviceOriginY()},
         .landed = [this, alive] {
             if (!alive.expired()) site_.PictureLanded();
         }});
    if (frame == CanvasPictureComposer::Frame::Failed) return false;
    const bool preview = frame == CanvasPictureComposer::Frame::Preview;
    const CompositeSurface& live = composer_.Live();
    const CanvasBaseLook look = BaseLook(now, {0, 0, now.clientWidth, now.clientHeight});
    wholePicture_ = false;
    if (preview || !live.pixels) {
        site_.DrawBase(target, look, nullptr, nullptr);
        if (preview && !DrawPreview(target, now)) return false;
        site_.DrawBorder(target, look);
        return true;
    }
    const RectF r = geo.CanvasScreenRect();
    const CanvasBaseKey key{live.pixels, composer_.Caches().liveVersion, composer_.Caches().lookVersion,
                            live.width, live.height, target.width, target.height, look.all.Width(),
                            look.all.Height(), geo.ratio, r.x, r.y, r.width, r.height};
    const CompositeSurface* kept = bases_.Find(key);
    const bool onWorkers = !BackgroundWork::Get().RunsInline();
    // Not after a stroke's dabs were patched into the picture: they show now.
    const bool patched = composer_.Caches().lastChangePatched;
    // A picture made again that looks as the last did (a tool picked opens
    // or closes the painting session): the base drawn from the last, for this
    // view, shows it while the one for this picture is drawn on a worker.
    if (!kept && !patched && onWorkers)
        if (const CompositeSurface* same = bases_.FindLook(key)) {
            std::memcpy(target.pixels, same->pixels, size_t(target.Pitch()) * size_t(target.height));
            ++baseDraws_.standIns;
            ResampleInBackground(key, look);
            return true;
        }
    // The last base shows this frame's canvas as it is now, at the same
    // scale, only elsewhere in a view of another size (the window was
    // resized, or the view's pane changed height with the tool picked).
    CanvasBaseKey last;
    const bool lastShowsLive =
        onWorkers && bases_.Latest(&last) && last.lookVersion == key.lookVersion && ShowsWholeOf(last, key);
    if (!kept && !patched &&
        (lastShowsLive ||
         composer_.ResamplesInBackground(
             geo.DeviceZoom(), RectF{r.x * geo.ratio, r.y * geo.ratio, r.width * geo.ratio, r.height * geo.ratio},
             target.width, target.height)) &&
        DrawStandInBase(target, look)) {
        // Resampling the picture reads more than the screen shows, or the
        // last base shows what this frame would (a resample of a 2.5K view
        // is 15-25 ms of this thread, several times that on a busy machine):
        // this frame shows the last base scaled, and the base for it lands
        // from a worker.
        ResampleInBackground(key, look);
        return true;
    }
    // Not the last picture standing in while the current one is composed.
    wholePicture_ = composer_.Caches().LiveCurrent(*scene, now.changeCounter);
    if (!kept) {
        CompositeSurface* claimed = bases_.Claim(target.width, target.height);
        CompositeSurface& base = claimed ? *claimed : target;
        site_.DrawBase(base, look, &live, nullptr);
        site_.DrawBorder(base, look);
        ++baseDraws_.here;
        if (!claimed) return true;
        bases_.Keep(key);
        kept = claimed;
    }
    std::memcpy(target.pixels, kept->pixels, size_t(target.Pitch()) * size_t(target.height));
    return true;
}

bool CanvasFrame::DrawStandInBase(CompositeSurface& target, const CanvasBaseLook& look) {
    CanvasBaseKey was;
    const CompositeSurface* last = bases_.Latest(&was);
    if (!last || !(was.w > 0) || !(was.h > 0) || !(was.ratio > 0)) return false;
    const RectF r = look.canvas;
    // The canvas lies where it lay at the same scale, and the view only lost
    // columns at its right or rows at its foot (a pane below it grew with
    // the tool picked): the last base's corner is what this frame's base
    // will be, so its rows are copied rather than the view drawn again
    // (filling, the shadow's blend and a blit of the whole view are tens of
    // milliseconds of this thread on a busy machine).
    if (was.ratio == look.ratio && was.x == r.x && was.y == r.y && was.w == r.width && was.h == r.height &&
        last->width >= target.width && last->height >= target.height) {
        for (int y = 0; y < target.height; ++y)
            std::memcpy(target.Row(y), last->Row(y), size_t(target.width) * 4);
        ++baseDraws_.standIns;
        return true;
    }
    // The part of the canvas the last base shows, in its device pixels.
    const double wx = was.x * was.ratio, wy = was.y * was.ratio;
    const double left = std::max(wx, 0.0), top = std::max(wy, 0.0);
    const double right = std::min(wx + double(was.w * was.ratio), double(last->width));
    const double bottom = std::min(wy + double(was.h * was.ratio), double(last->height));
    if (!(right > left) || !(bottom > top)) return false;
    const RectD from{left, top, right - left, bottom - top};
    site_.DrawBase(target, look, nullptr, nullptr);
    // Where that part lies on the canvas now.
    const double sx = r.width / (was.w * was.ratio), sy = r.height / (was.h * was.ratio);
    const RectD to{r.x + (from.x - was.x * was.ratio) * sx, r.y + (from.y - was.y * was.ratio) * sy, from.width * sx,
                   from.height * sy};
    site_.DrawStandIn(target, look, *last, from, to);
    site_.DrawBorder(target, look);
    ++baseDraws_.standIns;
    return true;
}

void CanvasFrame::ResampleInBackground(const CanvasBaseKey& key, const CanvasBaseLook& look) {
    if (baseAsked_ && *baseAsked_ == key) return;
    baseAsked_ = key;
    auto made = std::make_shared<CompositeSurface>();
    const CanvasFrameSite* site = &site_;
    std::weak_ptr<int> alive = alive_;
    composer_.ReadLiveInBackground(
        [made, site, look, w = key.width, h = key.height](const CompositeSurface& live, const CancelFlag& cancel) {
            if (!made->Create(w, h)) return;
            site->DrawBase(*made, look, &live, &cancel);
            if (cancel.Cancelled()) made->Release();
            else site->DrawBorder(*made, look);
        },
        [this, alive, made, key](bool current) {
            if (alive.expired()) return;
            if (baseAsked_ && *baseAsked_ == key) baseAsked_.reset();
            if (!current || !made->pixels) return;
            bases_.Adopt(*made, key);
            ++baseDraws_.onWorkers;
            site_.Repaint();
        });
}

void CanvasFrame::PaintUncached(CompositeSurface& target, const CanvasFrameSite::Now& now) {
    CanvasDocument* scene = now.scene;
    if (!scene) return;
    const CanvasViewGeometry& geo = *now.geo;
    const RectF r = geo.CanvasScreenRect();
    site_.DrawUncachedCanvas(target, geo.Viewport(), r, geo.ratio, scene->canvasColour);
    CanvasObjectPainter paint = painter_(*scene, false);
    WalkDrawOrder(*scene, [&](CanvasObject& o) {
        if (now.poseOpen && o.id == now.poseObjectId) return true;
        // Objects draw straight into the device pixels.
        paint(target, o, geo.DeviceZoom(), geo.DeviceOriginX(), geo.DeviceOriginY(), FilterJob());
        return true;
    });
    site_.DrawUncachedBorder(target, r, geo.ratio);
}

int CanvasFrame::RenderPicture(CompositeSurface& target) {
    const CanvasFrameSite::Now now = site_.FrameNow();
    const CanvasViewGeometry& geo = *now.geo;
    // The buffer holds device pixels, so image pixels meet physical ones.
    const int w = DevicePixels(now.clientWidth, geo.ratio), h = DevicePixels(now.clientHeight, geo.ratio);
    if (w <= 0 || h <= 0) return 0;
    if (target.width != w || target.height != h || !target.pixels)
        if (!target.Create(w, h)) return 0;
    const bool cached = PaintCachedCanvas(target, now);
    if (!cached) {
        PaintUncached(target, now);
        wholePicture_ = true;
    }
    if (now.scene && (now.scene->canvasColour >> 24) == 0) {
        const RectF r = geo.CanvasScreenRect();
        DrawTransparencyChecker(target, r.x * geo.ratio, r.y * geo.ratio, r.width * geo.ratio, r.height * geo.ratio);
    }
    return cached ? 2 : 1;
}

void CanvasFrame::Render() {
    kept_.Invalidate();
    const int standIns = baseDraws_.standIns;
    const int drawn = RenderPicture(backBuffer_);
    if (drawn == 0) return;
    const CanvasFrameSite::Now now = site_.FrameNow();
    // While a colour is picked the view shows the bare picture, so the
    // screen photograph holds no overlay colours.
    if (now.picking) return;
    if (!opening_.empty() && openingLanded_ && wholePicture_) {
        opening_.clear();
        site_.RefreshStatus();
    }
    if (!opening_.empty()) {
        site_.DrawOpeningText(backBuffer_, now.geo->Viewport(), now.geo->ratio, opening_);
        return;
    }
    if (drawn == 2) site_.DrawCacheStats(backBuffer_, now.geo->Viewport(), now.geo->ratio, composer_.Caches());
    // Kept for the frames only the brush cursor asks for; not a stand-in,
    // which is soon replaced, and not without a brush: copying it would
    // fault a fresh view-size block in for nothing when the view has just
    // grown.
    if (baseDraws_.standIns == standIns && now.brushCursor) kept_.Keep(backBuffer_, PictureKey(now, drawn));
    if (now.scene) site_.DrawOverlays(backBuffer_, now.geo->ratio, nullptr);
}

bool CanvasFrame::Paint(const RectI& asked) {
    // PLINDROW_FRAME_LOG=1 logs how long each frame of the canvas took.
    static const bool logFrames = std::getenv("PLINDROW_FRAME_LOG") != nullptr;
    const uint64_t start = logFrames ? CanvasTickCount() : 0;
    const uint64_t ran = logFrames ? ThreadRunMicros() : 0;
    const int composes = composer_.Caches().composeCount, rebuilds = composer_.Caches().rebuildCount;
    const BaseDraws bases = baseDraws_;
    const RectI cursorOnly = kept_.TakeCursorArea();
    const CanvasFrameSite::Now now = site_.FrameNow();
    // A frame only the brush cursor asked for (a stroke's pointer moves,
    // a hundred a second) keeps the picture: the canvas is drawn again
    // when a stroke's dabs land, not at every move.
    const bool reuse =
        kept_.Reusable(cursorOnly, asked, backBuffer_, PictureKey(now, kept_.Drawn())) && !now.picking;
    if (reuse) {
        kept_.CountReuse();
        // The picture under the area, then the overlays clipped to it.
        if (kept_.Restore(backBuffer_, asked, now.geo->ratio) && now.scene)
            site_.DrawOverlays(backBuffer_, now.geo->ratio, &asked);
    } else {
        Render();
    }
    if (logFrames) {
        // A frame that composed the whole canvas again says so.
        char text[160];
        std::snprintf(text, sizeof text, "Canvas frame %llu ms, ran %.1f ms%s%s%s%s%s",
                      static_cast<unsigned long long>(CanvasTickCount() - start), double(ThreadRunMicros() - ran) / 1000,
                      composer_.Caches().composeCount != composes ? " (whole compose)" : "",
                      composer_.Caches().rebuildCount != rebuilds ? " (below rebuilt)" : "", reuse ? " (cursor)" : "",
                      baseDraws_.here != bases.here ? " (canvas resampled)" : "",
                      baseDraws_.standIns != bases.standIns ? " (canvas scaled from the last)" : "");
        LogInfo(text);
    }
    return reuse;
}

void CanvasFrame::ShowOpening(const std::string& text) {
    opening_ = text;
    openingLanded_ = false;
}

bool CanvasFrame::OpeningLanded() {
    if (opening_.empty()) return false;
    openingLanded_ = true;
    return true;
}
