// The canvas view's two pictures composed at fit on a canvas of many
// camera-size photos: 30 photos of 6000 x 4000 over a 6000 x 4000 canvas,
// 3 of them masked and 2 blurred, shown whole in a 1600 x 1000 view (a
// picture scale of 1/4, 1500 x 1000 picture pixels), split at the 15th
// photo. Composed as the view's background job composes them (the scene's
// snapshot, the picture below the split, the whole picture, the landing),
// on all threads, the jobs run on the spot.
//
// - Ours: each object draws from its reduced copy at that scale, made once
//   by an earlier compose.
// - Reference: the same compose with no reduced copies, as every compose
//   was drawn before: each photo's full image shrunk through the bicubic
//   draw's prefilter.
//
// Both pictures must be the same within one level: the benchmark stops with
// an error where they are not.
//
// A move and an undo among 30 camera photos (the photos fixture's project:
// 6000 x 4000 photos over a 6000 x 4000 canvas, each 40 x 30 pixels on from
// the last, opaque, unmasked), at the pictures of a 1280 x 860 window (fit
// at 14 %, picture scale 1/4) and of a 2560 x 1440 one (28 %, scale 1/2):
// the CPU of the view's jobs, all threads (process CPU time), run on the
// spot. A move: the top photo picked, the picture below it made for the
// drag, the photo moved and the whole picture made; an undo: the photo put
// back and the whole picture made.
// - Ours: the jobs as the view runs them (objects drawn only where no
//   opaque photo above covers them; the whole picture drawn over a copy of
//   the kept picture below).
// - Reference: the same jobs as they were drawn before, every object drawn
//   whole, the whole picture from the canvas colour up.
// The pictures must be the same byte for byte.
#include "brushes/BitmapPaintSession.h"
#include "bench/BenchScaleBelow.h"
#include "bench/BenchWorkers.h"
#include "document/CQuillfenEditorDoc.h"
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/CanvasPictureComposer.h"
#include "canvas_view/CanvasObjectDraw.h"
#include "canvas_view/StackCulling.h"
#include "filters/EffectRegistry.h"
#include "platform/BackgroundWork.h"
#include "platform/CompositeSurface.h"
#include "scene/CanvasDocument.h"
#include "scene/SceneRender.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kW = 6000, kH = 4000, kCount = 30;
constexpr float kFitZoom = 0.95f * 1000.0f / kH;

// A photograph-like picture: smooth colour with grain, different for each seed.
BitmapPtr Photo(uint32_t seed) {
    BitmapPtr b = Bitmap::Create(kW, kH);
#pragma omp parallel for
    for (int y = 0; y < kH; ++y) {
        uint32_t* row = b->Row32(y);
        uint32_t r = seed * 2654435761u + uint32_t(y) * 40503u;
        for (int x = 0; x < kW; ++x) {
            r = r * 1103515245u + 12345u;
            const uint32_t noise = r >> 28, u = uint32_t(x) + 97 * seed, v = uint32_t(y) + 53 * seed;
            row[x] = 0xFF000000u | (((u + v) / 32 + noise / 2) & 255) << 16 | ((v / 16 + noise) & 255) << 8 |
                     ((u / 16 + noise) & 255);
        }
    }
    return b;
}

// Objects whose images are made already, as after the project's first picture.
struct Photos {
    CanvasDocument scene;
    Photos() {
        scene.width = kW;
        scene.height = kH;
        scene.canvasColour = 0xFFFFFFFF;
        std::vector<CanvasObject>& objects = scene.layers[1].objects;
        for (int i = kCount - 1; i >= 0; --i) {
            CanvasObject o;
            o.id = "object_" + std::to_string(i + 1);
            o.z = i;
            o.x = float(60 * i), o.y = float(40 * i), o.width = kW, o.height = kH;
            ImagePart p;
            p.id = "image_1";
            p.decoded = Photo(uint32_t(i + 1));
            p.decodeTried = true;
            p.pixelWidth = p.displayWidth = kW;
            p.pixelHeight = p.displayHeight = kH;
            o.parts.push_back(p);
            o.caches.base = p.decoded;
            o.caches.baseValid = true;
            if (i % 10 == 3) {
                // A soft oval shown, the rest hidden.
                std::vector<uint8_t> mask(size_t(kW) * kH);
#pragma omp parallel for
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x) {
                        const double dx = (x - kW / 2.0) / (kW / 2.0), dy = (y - kH / 2.0) / (kH / 2.0);
                        mask[size_t(y) * kW + x] = uint8_t(std::clamp((1.0 - dx * dx - dy * dy) * 600.0, 0.0, 255.0));
                    }
                o.maskPixels = std::move(mask);
                o.maskWidth = kW, o.maskHeight = kH;
                o.maskEnabled = true;
            }
            if (i == 8 || i == 21) o.effects.push_back(MakeEffectInstance(kEffectGaussianBlur));
            objects.push_back(std::move(o));
        }
        scene.selectedIds = {"object_15"};
        scene.primarySelectedId = "object_15";
    }
    void DropReducedCopies() {
        for (CanvasObject& o : scene.layers[1].objects) {
            o.caches.levels.Drop();
            o.caches.maskedLevels.Drop();
        }
    }
};

Photos& ThePhotos() {
    static Photos* p = new Photos();
    return *p;
}

// The view's compose job at fit, both pictures drawn; the whole picture.
const CompositeSurface& ComposeAtFit(CanvasCompositeCache& cache, uint64_t counter) {
    Photos& p = ThePhotos();
    cache.Release();
    cache.scale = PictureScaleFor(kFitZoom);
    cache.ComposeInBackground(p.scene, counter, "", {JobKind::Compose, nullptr, "bench"}, nullptr);
    return cache.live;
}

int MaxDifference(const CompositeSurface& a, const CompositeSurface& b) {
    if (a.width != b.width || a.height != b.height || !a.pixels || !b.pixels) return 256;
    int worst = 0;
    for (int y = 0; y < a.height; ++y)
        for (int i = 0; i < a.width * 4; ++i) worst = std::max(worst, std::abs(int(a.Row(y)[i]) - int(b.Row(y)[i])));
    return worst;
}

// Compares once, with the filters and masks drawn and the copies made.
bool SamePictures() {
    static const int worst = [] {
        Photos& p = ThePhotos();
        CanvasCompositeCache withCopies, without;
        ComposeAtFit(withCopies, 1);  // makes the copies (and the masked and filtered images)
        ComposeAtFit(withCopies, 2);
        p.DropReducedCopies();
        ComposeAtFit(without, 3);
        return MaxDifference(withCopies.live, without.live);
    }();
    return worst <= 1;
}

void Run(benchmark::State& state, bool copies) {
    if (!BackgroundWork::Get().RunsInline()) {
        state.SkipWithError("jobs must run on the spot");
        return;
    }
    if (!SamePictures()) {
        state.SkipWithError("the pictures differ by more than one level");
        return;
    }
    Photos& p = ThePhotos();
    CanvasCompositeCache cache;
    uint64_t counter = 10;
    ComposeAtFit(cache, counter++);  // the copies there for ours
    for (auto _ : state) {
        if (!copies) p.DropReducedCopies();
        benchmark::DoNotOptimize(ComposeAtFit(cache, counter++).pixels);
    }
    if (!copies) ComposeAtFit(cache, counter++);
}

void BM_CanvasPicturesAtFit_30Photos(benchmark::State& state) { Run(state, true); }
void BM_CanvasPicturesAtFitFullImages_30Photos(benchmark::State& state) { Run(state, false); }

// The photos fixture's project. The objects share one picture (memory on a
// shared machine); each makes and keeps its own reduced copies, as photos do.
struct StackedPhotos {
    CanvasDocument scene;
    StackedPhotos() {
        scene.width = kW;
        scene.height = kH;
        scene.canvasColour = 0xFFFFFFFF;
        const BitmapPtr picture = Photo(7);
        std::vector<CanvasObject>& objects = scene.layers[1].objects;
        for (int i = kCount - 1; i >= 0; --i) {
            CanvasObject o;
            o.id = "object_" + std::to_string(i + 1);
            o.z = i;
            o.x = float(40 * i), o.y = float(30 * i), o.width = kW, o.height = kH;
            ImagePart p;
            p.id = "image_1";
            p.decoded = picture;
            p.decodeTried = true;
            p.pixelWidth = p.displayWidth = kW;
            p.pixelHeight = p.displayHeight = kH;
            o.parts.push_back(p);
            o.caches.base = picture;
            o.caches.baseValid = true;
            objects.push_back(std::move(o));
        }
    }
    CanvasObject& Top() { return scene.layers[1].objects.front(); }
};

StackedPhotos& TheStack() {
    static StackedPhotos* p = new StackedPhotos();
    return *p;
}

// The fit zooms of the two windows' canvases.
constexpr float kZoomSmall = 0.14f, kZoomLarge = 0.28f;

// The reference: the jobs as they drew before. The picture below the split
// (none with no split) from the canvas colour up, and the whole picture the
// same way through every object, each drawn whole.
struct TodaysPictures {
    CompositeSurface below, live;
};
void TodaysCompose(CanvasDocument& scene, float scale, bool withBelow, TodaysPictures& out) {
    const std::shared_ptr<CanvasDocument> snap = MakeRenderSnapshot(scene);
    const int pw = PictureSide(kW, scale), ph = PictureSide(kH, scale);
    const CanvasObjectPainter paint = MakeCanvasObjectPainter(*snap, false, nullptr, true);
    // The snapshot holds what is drawn, not the selection.
    const std::string split = GetCacheSplitObjectId(scene);
    std::vector<CanvasObject*> all, below;
    bool reached = false;
    WalkDrawOrder(*snap, [&](CanvasObject& o) {
        reached = reached || o.id == split;
        all.push_back(&o);
        if (!reached) below.push_back(&o);
        return true;
    });
    if (withBelow) {
        out.below.Create(pw, ph);
        FillCanvasColour(out.below, snap->canvasColour);
        DrawStack(out.below, below, scale, 0, 0, paint, nullptr, nullptr, false, false);
    }
    out.live.Create(pw, ph);
    FillCanvasColour(out.live, snap->canvasColour);
    DrawStack(out.live, all, scale, 0, 0, paint, nullptr, nullptr, false, false);
    AdoptRenderCaches(scene, *snap);
}

// The view's jobs, run on the spot: ours.
struct ViewJobs {
    CanvasCompositeCache cache;
    uint64_t counter = 100;
    const JobKey below{JobKind::Compose, nullptr, "bench below"}, whole{JobKind::Compose, nullptr, "bench"};
    void Compose(CanvasDocument& scene) { cache.ComposeInBackground(scene, ++counter, "", whole, nullptr); }
    void Below(CanvasDocument& scene) { cache.ComposeBelowInBackground(scene, "", below, nullptr); }
};

bool Same(const CompositeSurface& a, const CompositeSurface& b) {
    return a.width == b.width && a.height == b.height && a.pixels && b.pixels &&
           std::memcmp(a.pixels, b.pixels, size_t(a.width) * a.height * 4) == 0;
}

// Both ways give the same pictures of a move and its undo; the copies made.
bool SameMovePictures(float zoom) {
    StackedPhotos& p = TheStack();
    CanvasDocument& scene = p.scene;
    ViewJobs ours;
    ours.cache.scale = PictureScaleFor(zoom);
    TodaysPictures todays;
    scene.ClearSelection();
    ours.Compose(scene);
    scene.SelectObject(p.Top().id);
    ours.Below(scene);
    TodaysCompose(scene, ours.cache.scale, true, todays);
    bool same = Same(ours.cache.cache, todays.below);
    p.Top().x += 100;
    p.Top().Touch();
    ours.Compose(scene);
    TodaysCompose(scene, ours.cache.scale, false, todays);
    same = same && Same(ours.cache.live, todays.live) && ours.cache.keptBelowCount == 1;
    p.Top().x -= 100;
    p.Top().Touch();
    ours.Compose(scene);
    TodaysCompose(scene, ours.cache.scale, false, todays);
    same = same && Same(ours.cache.live, todays.live);
    scene.ClearSelection();
    return same;
}

// A move: pick the top photo, make the picture below it, move it, make the
// whole picture. Undo: put it back, make the whole picture.
void RunMove(benchmark::State& state, bool ours, bool undo, float zoom) {
    if (!BackgroundWork::Get().RunsInline()) {
        state.SkipWithError("jobs must run on the spot");
        return;
    }
    if (!SameMovePictures(zoom)) {
        state.SkipWithError("the pictures differ");
        return;
    }
    StackedPhotos& p = TheStack();
    CanvasDocument& scene = p.scene;
    ViewJobs jobs;
    jobs.cache.scale = PictureScaleFor(zoom);
    TodaysPictures todays;
    // As after opening: the whole picture with nothing picked, the objects
    // holding the reduced copies that picture's jobs made.
    for (CanvasObject& o : scene.layers[1].objects) {
        o.caches.levels.Drop();
    }
    if (ours) jobs.Compose(scene);
    else TodaysCompose(scene, jobs.cache.scale, false, todays);
    if (undo) {
        scene.SelectObject(p.Top().id);
        jobs.Below(scene);
    }
    float step = 100;
    for (auto _ : state) {
        if (!undo) {
            state.PauseTiming();
            scene.ClearSelection();
            jobs.Compose(scene);
            state.ResumeTiming();
            scene.SelectObject(p.Top().id);
            if (ours) jobs.Below(scene);
        }
        p.Top().x += step;
        p.Top().Touch();
        step = -step;
        if (ours) jobs.Compose(scene);
        else TodaysCompose(scene, jobs.cache.scale, !undo, todays);
        benchmark::DoNotOptimize(jobs.cache.live.pixels);
    }
    if (step < 0) p.Top().x -= 100;
    scene.ClearSelection();
}

void BM_MoveAmong30Photos_1280x860(benchmark::State& s) { RunMove(s, true, false, kZoomSmall); }
void BM_MoveAmong30PhotosToday_1280x860(benchmark::State& s) { RunMove(s, false, false, kZoomSmall); }
void BM_UndoAmong30Photos_1280x860(benchmark::State& s) { RunMove(s, true, true, kZoomSmall); }
void BM_UndoAmong30PhotosToday_1280x860(benchmark::State& s) { RunMove(s, false, true, kZoomSmall); }
void BM_MoveAmong30Photos_2560x1440(benchmark::State& s) { RunMove(s, true, false, kZoomLarge); }
void BM_MoveAmong30PhotosToday_2560x1440(benchmark::State& s) { RunMove(s, false, false, kZoomLarge); }
void BM_UndoAmong30Photos_2560x1440(benchmark::State& s) { RunMove(s, true, true, kZoomLarge); }
void BM_UndoAmong30PhotosToday_2560x1440(benchmark::State& s) { RunMove(s, false, true, kZoomLarge); }

// The first frame of a drag that starts right after a pick among the 30
// photos, before the picture below the picked photo has landed from its
// worker, in a 1600 x 1000 view at fit (the view's composer, its jobs on
// workers; the picked photo moved 40 canvas pixels).
// - Ours: the last whole picture with the photo's old place drawn again
//   from the photos below it (their reduced copies), the photo drawn where
//   it is now.
// - Reference: the same frame with the picture below composed here, every
//   photo below the picked one drawn from its reduced copy, as the frame
//   would be made on the spot.
constexpr int kViewW = 1600, kViewH = 1000;

struct Queue {
    std::mutex m;
    std::vector<std::function<void()>> calls;
    void Pump() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock(m);
            now.swap(calls);
        }
        for (auto& f : now) f();
    }
};

void FirstDragFrame(benchmark::State& state, bool here) {
    Photos& p = ThePhotos();
    CanvasDocument& scene = p.scene;
    BackgroundWork& work = BackgroundWork::Get();
    Queue queue;
    work.SetPoster([&queue](std::function<void()> f) {
        std::lock_guard<std::mutex> lock(queue.m);
        queue.calls.push_back(std::move(f));
    });
    {
        BitmapPaintSession session;
        CanvasPictureComposer composer(session, [](CanvasDocument& d, bool preview) {
            return MakeCanvasObjectPainter(d, preview);
        });
        const float originX = (kViewW - kW * kFitZoom) / 2, originY = (kViewH - kH * kFitZoom) / 2;
        const CanvasPictureComposer::Target target{kFitZoom, kViewW, kViewH, originX, originY};
        const RectF canvas{originX, originY, kW * kFitZoom, kH * kFitZoom};
        uint64_t counter = 100;
        const auto frame = [&](bool dragging) {
            return composer.PrepareFrame(scene, {.changeCounter = counter, .dragging = dragging, .target = target});
        };
        const auto settle = [&] {
            work.WaitAll();
            queue.Pump();
        };
        frame(false);
        settle();
        frame(false);
        settle();
        CanvasCompositeCache below;  // the reference's picture below
        CompositeSurface layer;
        layer.Create(int(std::ceil(canvas.width)), int(std::ceil(canvas.height)));
        const CanvasObjectPainter plain = MakeCanvasObjectPainter(scene);
        const CanvasObjectPainter preview = MakeCanvasObjectPainter(scene, true);
        int i = 0;
        for (auto _ : state) {
            state.PauseTiming();
            // Picked (the top photo and the one below it in turn), then dragged at once.
            const std::string id = ++i % 2 ? "object_30" : "object_29";
            scene.selectedIds = {id};
            scene.primarySelectedId = id;
            composer.OnUpdate(0);
            ++counter;
            frame(false);
            CanvasObject& o = *scene.FindObject(id);
            const float x = o.x;
            o.x += 40;
            ++counter;
            frame(true);
            state.ResumeTiming();
            if (here) {
                below.scale = PictureScaleFor(kFitZoom);
                below.RebuildCompositeCache(scene, kW, kH, id, plain, {});
                ScaleBelowForBench(layer, below.cache, below.cachePart.Place().from,
                          below.cachePart.On(RectF{0, 0, canvas.width, canvas.height}));
                ComposeLiveLayers(scene, layer, id, kFitZoom, originX - std::floor(originX),
                                  originY - std::floor(originY), preview, FilterJob());
                benchmark::DoNotOptimize(layer.pixels);
            } else {
                benchmark::DoNotOptimize(
                    composer.ComposePreview(scene, {.canvasRect = canvas, .ratio = 1, .target = target, .scaleBelow = ScaleBelowForBench})
                        .layer);
            }
            state.PauseTiming();
            work.Cancel(composer.BelowJobKey());
            settle();
            o.x = x;
            ++counter;
            frame(false);
            settle();
            state.ResumeTiming();
        }
        below.Release();
        composer.Leave(nullptr);
        settle();
    }
    work.SetPoster(nullptr);
}

void BM_FirstDragFrameAfterPick_30Photos(benchmark::State& state) { FirstDragFrame(state, false); }
void BM_FirstDragFrameBelowComposedHere_30Photos(benchmark::State& state) { FirstDragFrame(state, true); }

// The Paint Brush picked on the top photo of the 30 (the photos fixture's
// project, the top photo at 1160, 870: past the canvas's corner), in a
// 2560 x 1440 window at fit (28 %): the CPU of the whole process (all
// threads) from Begin until the view's first picture with the session,
// composed on a worker as the view composes it, has landed. The photos
// below keep the reduced copies an earlier pick made, as in the editor.
// - Ours: the display starts held back; the first picture reads a reduced
//   copy made from the photo itself.
// - Reference: the display filled from the photo at the pick (its pages
//   made present, the photo drawn into it) and a canvas-sized copy of it
//   handed to the first picture, which shrinks it.
double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void PaintBrushPick(benchmark::State& state, bool reference) {
    BenchWorkers workers;
    static CQuillfenEditorDoc* doc = [] {
        auto* d = new CQuillfenEditorDoc();
        d->mainScene.width = kW;
        d->mainScene.height = kH;
        d->mainScene.canvasColour = 0xFFFFFFFF;
        const BitmapPtr picture = Photo(11);
        const Layer layer = d->mainScene.AddLayer();
        for (int i = 0; i < kCount; ++i) {
            CanvasObject o;
            o.id = o.name = "photo_" + std::to_string(i + 1);
            o.z = i;
            o.x = float(40 * i), o.y = float(30 * i), o.width = kW, o.height = kH;
            ImagePart p;
            p.id = "image_1";
            p.encoded.RememberPicture(picture);
            p.decoded = picture;
            p.decodeTried = true;
            p.pixelWidth = p.displayWidth = kW;
            p.pixelHeight = p.displayHeight = kH;
            o.parts.push_back(p);
            d->mainScene.AddObjectToLayer(layer, std::move(o));
        }
        return d;
    }();
    const std::string top = "photo_" + std::to_string(kCount);
    doc->mainScene.SelectObject(top);
    // The view's pictures, kept from one pick to the next as the view keeps
    // them: the picture below the picked photo is made once.
    CanvasCompositeCache cache;
    cache.scale = PictureScaleFor(kZoomLarge);
    uint64_t counter = 1000;
    const JobKey key{JobKind::Compose, nullptr, "bench pick"};
    const auto compose = [&](std::shared_ptr<ScenePaintSession> session, bool isolation) {
        cache.ComposeInBackground(doc->mainScene, ++counter, "", key, nullptr, 0, std::move(session), isolation);
        workers.Settle();
        return cache.Current(doc->mainScene, counter);
    };
    // One pick: the session opened, its first picture composed. Then back to
    // the Move tool, the picture composed without the session (not timed).
    const auto pick = [&](double* seconds) -> bool {
        const double t0 = ProcessSeconds();
        BitmapPaintSession session;
        session.UseReferencePaths({.fillsDisplayAtOpen = reference});
        session.Strokes().SetThreaded(true);
        if (!session.Begin(*doc, top, false)) return false;
        while (!session.DisplayReady()) {
            BackgroundWork::Get().WaitAll();
            workers.RunPosted();
        }
        std::shared_ptr<ScenePaintSession> first = session.ShownPictureCopy();
        const bool landed = first && compose(std::move(first), session.isolation());
        if (seconds) *seconds = ProcessSeconds() - t0;
        session.Cancel(*doc);
        workers.Settle();
        return landed && compose(nullptr, false);
    };
    // The picture without the session and the reduced copies of the photos
    // below at this scale, made once.
    if (!compose(nullptr, false) || !pick(nullptr)) {
        state.SkipWithError("no first picture");
        return;
    }
    for (auto _ : state) {
        double seconds = 0;
        if (!pick(&seconds)) {
            state.SkipWithError("no first picture");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
void BM_PaintBrushPickAmong30Photos_2560x1440(benchmark::State& s) { PaintBrushPick(s, false); }
void BM_PaintBrushPickAmong30PhotosToday_2560x1440(benchmark::State& s) { PaintBrushPick(s, true); }

// The first frame of a drag that starts right after a pick at a zoom the
// view had not shown before, among the 30 photos of the photos fixture's
// project (6000 x 4000, each 40 x 30 pixels on from the last, opaque) in a
// 2560 x 1440 view: opened at fit (28 %, picture scale 1/2), then zoomed
// to 25 % (scale 1/4) and the new picture landed. The photos below the top
// one, mostly covered, keep no reduced copy at the new scale (their draws
// showed too little of them to keep one), only others: the preview's copy
// and, for those once shown whole, the copy of scale 1/2. The top photo is
// picked and moved 40 canvas pixels; the picture below it is still on its
// worker (held back behind two jobs that keep the workers busy, so the CPU
// time is the frame's own: the process's, all threads). Counter white_px:
// the frame's pixels left white (the canvas colour), where every pixel
// shows a photo.
// - Ours: the last whole picture with the photo's old place drawn again
//   from the photos below, each from its nearest copy, only where no opaque
//   photo above it covers it.
// - Exact copies only: the same frame with the photos below holding only
//   copies at the new scale, as the stand-in read them before: less work,
//   and the photos it finds none for left out (white).
// - Reference: the same frame with the picture below composed here, every
//   photo below drawn from its full image, as a frame made on the spot.
constexpr int kWideW = 2560, kWideH = 1440;
constexpr float kNewZoom = 0.25f;

enum class NewZoomFrame { Ours, ExactCopiesOnly, ComposedHere };

void FirstDragFrameAtNewZoom(benchmark::State& state, NewZoomFrame mode) {
    StackedPhotos& p = TheStack();
    CanvasDocument& scene = p.scene;
    BackgroundWork& work = BackgroundWork::Get();
    Queue queue;
    work.SetPoster([&queue](std::function<void()> f) {
        std::lock_guard<std::mutex> lock(queue.m);
        queue.calls.push_back(std::move(f));
    });
    for (CanvasObject& o : scene.layers[1].objects) {
        o.caches.levels.Drop();
        o.caches.preview.Drop();
    }
    scene.ClearSelection();
    int64_t white = 0, frames = 0;
    double cpuSeconds = 0;
    {
        BitmapPaintSession session;
        CanvasPictureComposer composer(session, [](CanvasDocument& d, bool preview) {
            return MakeCanvasObjectPainter(d, preview);
        });
        const auto targetAt = [](float zoom) {
            return CanvasPictureComposer::Target{zoom, kWideW, kWideH, (kWideW - kW * zoom) / 2,
                                                 (kWideH - kH * zoom) / 2};
        };
        CanvasPictureComposer::Target target = targetAt(kZoomLarge);
        uint64_t counter = 100;
        const auto frame = [&](bool dragging) {
            return composer.PrepareFrame(scene, {.changeCounter = counter, .dragging = dragging, .target = target});
        };
        const auto settle = [&] {
            work.WaitAll();
            queue.Pump();
        };
        // Opened at fit, then zoomed.
        for (const float zoom : {kZoomLarge, kNewZoom}) {
            target = targetAt(zoom);
            ++counter;
            frame(false);
            settle();
            frame(false);
            settle();
        }
        const RectF canvas{target.originX, target.originY, kW * kNewZoom, kH * kNewZoom};
        CanvasCompositeCache below;  // the reference's picture below
        CompositeSurface layer;
        layer.Create(int(std::ceil(canvas.width)), int(std::ceil(canvas.height)));
        const CanvasObjectPainter plain = MakeCanvasObjectPainter(scene);
        const CanvasObjectPainter preview = MakeCanvasObjectPainter(scene, true);
        const float s = PictureScaleFor(kNewZoom);
        CanvasObject& top = p.Top();
        // What the exact-copies way hides of the photos below, put back after.
        struct Held {
            CanvasObject* o;
            std::vector<BitmapPtr> levels;
            BitmapPtr preview;
            int factor;
        };
        std::vector<Held> held;
        std::atomic<bool> release{false};
        for (auto _ : state) {
            state.PauseTiming();
            // The workers held: the picture below stays queued.
            release = false;
            for (int k = 0; k < 2; ++k)
                work.Submit({JobKind::Thumbnail, &release, "hold", uint64_t(k + 1)},
                            [&release](const CancelFlag&) {
                                while (!release) std::this_thread::sleep_for(std::chrono::microseconds(200));
                            },
                            nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (mode == NewZoomFrame::ExactCopiesOnly) {
                held.clear();
                for (CanvasObject& o : scene.layers[1].objects) {
                    if (&o == &top) continue;
                    ObjectRenderCaches& c = o.caches;
                    Held h{&o, {}, c.preview.Copy(), c.preview.Factor()};
                    std::vector<BitmapPtr> keep;
                    for (const BitmapPtr& level : c.levels.Copies()) {
                        h.levels.push_back(level);
                        if (level && level->Width() == PictureSide(kW, s)) keep.push_back(level);
                    }
                    c.preview.Drop();
                    c.levels.Drop();
                    for (BitmapPtr& level : keep) c.levels.Keep(c.base, level);
                    held.push_back(std::move(h));
                }
            }
            scene.selectedIds = {top.id};
            scene.primarySelectedId = top.id;
            composer.OnUpdate(0);
            ++counter;
            frame(false);
            const float x = top.x;
            top.x += 40;
            ++counter;
            frame(true);
            const double cpu0 = ProcessSeconds();
            const auto wall0 = std::chrono::steady_clock::now();
            const CompositeSurface* drawn = nullptr;
            if (mode == NewZoomFrame::ComposedHere) {
                below.scale = s;
                below.RebuildCompositeCache(scene, kW, kH, top.id, plain, {});
                FillCanvasColour(layer, scene.canvasColour);
                ScaleBelowForBench(layer, below.cache, below.cachePart.Place().from,
                                   below.cachePart.On(RectF{0, 0, canvas.width, canvas.height}));
                ComposeLiveLayers(scene, layer, top.id, kNewZoom, target.originX - std::floor(target.originX),
                                  target.originY - std::floor(target.originY), preview, FilterJob());
                drawn = &layer;
            } else {
                drawn = composer
                            .ComposePreview(scene, {.canvasRect = canvas,
                                                    .ratio = 1,
                                                    .target = target,
                                                    .scaleBelow = ScaleBelowForBench})
                            .layer;
            }
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
            const double cpu = ProcessSeconds() - cpu0;
            state.SetIterationTime(wall);
            cpuSeconds += cpu;
            if (drawn)
                for (int y = 0; y < drawn->height; ++y) {
                    const uint32_t* row = reinterpret_cast<const uint32_t*>(drawn->pixels + size_t(y) * drawn->Pitch());
                    white += std::count(row, row + drawn->width, 0xFFFFFFFFu);
                }
            ++frames;
            release = true;
            work.Cancel(composer.BelowJobKey());
            settle();
            for (Held& h : held) {
                ObjectRenderCaches& c = h.o->caches;
                c.levels.Drop();
                for (BitmapPtr& level : h.levels) c.levels.Keep(c.base, level);
                if (h.preview) c.preview.Keep(c.base, h.preview, h.factor);
            }
            held.clear();
            top.x = x;
            ++counter;
            frame(false);
            settle();
            state.ResumeTiming();
        }
        below.Release();
        composer.Leave(nullptr);
        settle();
    }
    work.SetPoster(nullptr);
    scene.ClearSelection();
    state.counters["cpu_ms"] = frames ? 1000 * cpuSeconds / double(frames) : 0.0;
    state.counters["white_px"] = frames ? double(white) / double(frames) : 0.0;
}

void BM_FirstDragFrameAtNewZoom_30Photos(benchmark::State& s) { FirstDragFrameAtNewZoom(s, NewZoomFrame::Ours); }
void BM_FirstDragFrameAtNewZoomExactCopiesOnly_30Photos(benchmark::State& s) {
    FirstDragFrameAtNewZoom(s, NewZoomFrame::ExactCopiesOnly);
}
void BM_FirstDragFrameAtNewZoomBelowComposedHere_30Photos(benchmark::State& s) {
    FirstDragFrameAtNewZoom(s, NewZoomFrame::ComposedHere);
}

}  // namespace

BENCHMARK(BM_PaintBrushPickAmong30Photos_2560x1440)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_PaintBrushPickAmong30PhotosToday_2560x1440)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_MoveAmong30Photos_1280x860)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MoveAmong30PhotosToday_1280x860)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_UndoAmong30Photos_1280x860)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_UndoAmong30PhotosToday_1280x860)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MoveAmong30Photos_2560x1440)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MoveAmong30PhotosToday_2560x1440)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_UndoAmong30Photos_2560x1440)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_UndoAmong30PhotosToday_2560x1440)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FirstDragFrameAfterPick_30Photos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);
BENCHMARK(BM_FirstDragFrameBelowComposedHere_30Photos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);
BENCHMARK(BM_FirstDragFrameAtNewZoom_30Photos)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_FirstDragFrameAtNewZoomExactCopiesOnly_30Photos)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_FirstDragFrameAtNewZoomBelowComposedHere_30Photos)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_CanvasPicturesAtFit_30Photos)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_CanvasPicturesAtFitFullImages_30Photos)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK_MAIN();
