// The interface thread's share of work on a camera-sized picture: a
// 6000 x 4000 canvas holding one 6000 x 4000 photo with a mask, above a
// second full-size picture, shown at 25 % in a 1600 x 1000 view.
//
// - A resize drag's frame: the preview the view draws (the picture below the moving
//   object scaled to the view, the moving object drawn at the view's zoom
//   from a reduced copy) beside the full-resolution frame drawn before (the
//   picture below copied, the moving object drawn at full size).
// - What a background job takes from the interface thread before it runs:
//   the scene snapshot of the canvas composite and the export.
// - A layer-list thumbnail from the object's image (made already), beside
//   making it from a copy of the whole image as before.
// - A rectangle selection's release over the whole canvas, antialiased
//   (rasterised and written into the mask), beside working out every pixel
//   from its row's and column's coverage.
#include "app/LayerListThumbnails.h"
#include "brushes/BitmapPaintSession.h"
#include "canvas_view/CanvasPictureComposer.h"
#include "bench/BenchScaleBelow.h"
#include "bench/BenchWorkers.h"
#include "bench/InTurn.h"
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/CanvasObjectDraw.h"
#include "platform/Codecs.h"
#include "platform/CompositeSurface.h"
#include "platform/Raster.h"
#include "scene/BlendModes.h"
#include "scene/CanvasDocument.h"
#include "scene/SceneRender.h"
#include "scene/SelectionMask.h"
#include "selection/SelectionRasterizers.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kW = 6000, kH = 4000, kViewW = 1600, kViewH = 1000;
constexpr float kZoom = 0.25f;

BitmapPtr Photo(uint32_t seed) {
    BitmapPtr b = Bitmap::Create(kW, kH);
#pragma omp parallel for
    for (int y = 0; y < kH; ++y) {
        uint32_t* row = b->Row32(y);
        for (int x = 0; x < kW; ++x)
            row[x] = 0xFF000000u | ((x / 7 + seed) & 255) << 16 | ((y / 5 + seed * 3) & 255) << 8 | ((x ^ y) & 255);
    }
    return b;
}

CanvasObject PhotoObject(const std::string& id, uint32_t seed, int32_t z) {
    CanvasObject o;
    o.id = id;
    o.width = kW;
    o.height = kH;
    o.z = z;
    ImagePart p;
    p.id = "image_1";
    BitmapPtr b = Photo(seed);
    std::vector<uint8_t> pngBytes;
    EncodePng(*b, pngBytes);
    p.encoded = std::move(pngBytes);
    p.pixelWidth = p.displayWidth = kW;
    p.pixelHeight = p.displayHeight = kH;
    o.parts.push_back(std::move(p));
    return o;
}

struct Scene {
    CanvasDocument scene;
    CompositeSurface below;
    CanvasObject* top = nullptr;
    Scene() {
        scene.width = kW;
        scene.height = kH;
        scene.layers.clear();
        Layer layer;
        layer.id = "layer_1";
        layer.objects.push_back(PhotoObject("object_2", 9, 1));
        layer.objects.push_back(PhotoObject("object_1", 1, 0));
        scene.layers.push_back(std::move(layer));
        top = scene.FindObject("object_2");
        top->maskWidth = kW;
        top->maskHeight = kH;
        top->maskEnabled = true;
        top->maskPixels.assign(size_t(kW) * kH, 255);
        for (size_t i = 0; i < top->maskPixels.size(); i += 3) top->maskPixels[i] = 128;
        scene.SelectObject("object_2");
        // As the view finds them: the images drawn once, the picture below made.
        CompositeSurface warm;
        warm.Create(kW, kH);
        sceneRender(warm, scene, nullptr);
        below.Create(kW, kH);
        const CanvasObjectPainter paint = MakeCanvasObjectPainter(scene);
        paint(below, *scene.FindObject("object_1"), 1, 0, 0, FilterJob());
    }
};

Scene& TheScene() {
    static Scene s;
    return s;
}

// The moving object a few pixels wider or narrower each frame, as in a
// resize drag: the full-size frame makes its image again at the new size.
void Nudge(CanvasObject& o, benchmark::State& state) { o.width = float(kW - 1 - state.iterations() % 7); }

void BM_DragFrameFullSize(benchmark::State& state) {
    Scene& s = TheScene();
    CompositeSurface live;
    live.Create(kW, kH);
    const CanvasObjectPainter paint = MakeCanvasObjectPainter(s.scene);
    for (auto _ : state) {
        Nudge(*s.top, state);
        std::memcpy(live.pixels, s.below.pixels, size_t(kW) * kH * 4);
        ComposeLiveLayers(s.scene, live, "object_2", 1, 0, 0, paint, FilterJob());
        benchmark::DoNotOptimize(live.pixels);
    }
}

void BM_DragFramePreview(benchmark::State& state) {
    Scene& s = TheScene();
    CompositeSurface view;
    view.Create(kViewW, kViewH);
    const CanvasObjectPainter paint = MakeCanvasObjectPainter(s.scene, true);
    const cv::Mat below(kH, kW, CV_8UC4, s.below.pixels);
    for (auto _ : state) {
        Nudge(*s.top, state);
        cv::Mat target(kViewH, kViewW, CV_8UC4, view.pixels);
        cv::resize(below, target, cv::Size(kViewW, kViewH), 0, 0, cv::INTER_LINEAR);
        ComposeLiveLayers(s.scene, view, "object_2", kZoom, 0, 0, paint, FilterJob());
        benchmark::DoNotOptimize(view.pixels);
    }
}

// A distort drag's frame with the view zoomed in to 86 %, showing the
// photo's lower-right part: the corner moves a little each frame, so the
// warp is made again every time. The preview bends only the part the view
// shows, from the half-size copy; the reference bends the whole image at
// full size, as the preview did before at zooms from 80 to 100 %.
void DistortFrame(benchmark::State& state, bool preview, float zoom) {
    Scene& s = TheScene();
    CompositeSurface view;
    view.Create(kViewW, kViewH);
    const CanvasObjectPainter paint = MakeCanvasObjectPainter(s.scene, preview);
    const float ox = kViewW - kW * zoom, oy = kViewH - kH * zoom;
    const Quad saved = s.top->warp;
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        s.top->warp.x2 = 1.0f - 0.002f * float(1 + frame % 9);
        s.top->warp.y2 = 1.0f - 0.003f * float(1 + frame % 7);
        std::memset(view.pixels, 0, size_t(kViewW) * kViewH * 4);
        paint(view, *s.top, zoom, ox, oy, FilterJob());
        benchmark::DoNotOptimize(view.pixels);
    }
    s.top->warp = saved;
}
void BM_DistortFramePreview86(benchmark::State& state) { DistortFrame(state, true, 0.86f); }
void BM_DistortFrameWholeWarp86(benchmark::State& state) { DistortFrame(state, false, 0.86f); }
// Zoomed out to 44 %, the view shows about half the object: the largest part
// bent from the half-size copy.
void BM_DistortFramePreview44(benchmark::State& state) { DistortFrame(state, true, 0.44f); }
void BM_DistortFrameWholeWarp44(benchmark::State& state) { DistortFrame(state, false, 0.44f); }

void BM_ComposeJobSnapshot(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) benchmark::DoNotOptimize(MakeRenderSnapshot(s.scene));
}

void BM_ThumbnailFromImage(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        s.top->caches.thumbsValid = false;
        UpdateObjectThumbnails(*s.top, {}, 90);
        benchmark::DoNotOptimize(s.top->caches.thumb);
    }
}

// The former way: the whole object copied pixel by pixel, then shrunk.
void BM_ThumbnailWholeCopy(benchmark::State& state) {
    Scene& s = TheScene();
    BitmapPtr image = s.top->ComposeBitmap();
    for (auto _ : state) {
        BitmapPtr copy = Bitmap::Create(kW, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) copy->SetPixel(x, y, image->Pixel(x, y));
        BitmapPtr thumb = Bitmap::Create(90, 90);
        DrawBitmapRect(RasterTarget::Of(*thumb), *copy, {0, 15, 90, 60});
        benchmark::DoNotOptimize(thumb);
    }
}

void BM_MaskThumbnail(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        s.top->caches.maskThumb.reset();
        benchmark::DoNotOptimize(MaskThumbnail(*s.top, 48));
    }
}

// The largest rectangle a drag can make: the whole canvas, with fractional
// edges so the partly covered rows and columns are worked out too.
constexpr float kRectX = 0.5f, kRectY = 0.25f, kRectW = kW - 1.0f, kRectH = kH - 0.75f;
const SelectionEdgeOptions kRectEdges{kSelectionEdgeAntialias, 0.0f};

void BM_RectSelectionRelease(benchmark::State& state) {
    SelectionMask mask(kW, kH);
    for (auto _ : state) {
        const SelectionCoverage c = RasterizeRectSelection(kRectX, kRectY, kRectW, kRectH, kRectEdges, kW, kH);
        mask.Combine(kSelectionReplace, c.x, c.y, c.width, c.height, c.bytes.data());
        benchmark::ClobberMemory();
    }
}

void BM_RectSelectionReleaseScalar(benchmark::State& state) {
    SelectionMask mask(kW, kH);
    for (auto _ : state) {
        // Each pixel's covered area, its column's times its row's.
        std::vector<uint8_t> bytes(size_t(kW) * kH, 0);
        const double right = double(kRectX) + kRectW, bottom = double(kRectY) + kRectH;
        for (int y = 0; y < kH; ++y) {
            const double ry = std::max(0.0, std::min(bottom, y + 1.0) - std::max(double(kRectY), double(y)));
            if (ry <= 0) continue;
            for (int x = 0; x < kW; ++x) {
                const double rx = std::max(0.0, std::min(right, x + 1.0) - std::max(double(kRectX), double(x)));
                if (rx > 0) bytes[size_t(y) * kW + x] = uint8_t(std::min(rx * ry, 1.0) * 255.0 + 0.5);
            }
        }
        mask.Combine(kSelectionReplace, 0, 0, kW, kH, bytes.data());
        benchmark::ClobberMemory();
    }
}

// A move drag's frame of a 100 MP photo (12000 x 8400 over a 12000 x 8000
// canvas) shown at fit in a 1280 x 860 view, as the view composes it on the
// interface thread: the frame prepared, the picture below the photo scaled
// into the view's layer and the photo drawn at its new place. Kinds: 0
// plain, 1 turned, 2 warped, 3 Multiply. The photo moves a pixel a frame.
constexpr int kBigW = 12000, kBigH = 8400, kBigCanvasW = 12000, kBigCanvasH = 8000, kDragViewW = 1280,
              kDragViewH = 860;

struct BigPhoto {
    CanvasDocument scene;
    CanvasObject* photo = nullptr;
    BigPhoto() {
        scene.width = kBigCanvasW;
        scene.height = kBigCanvasH;
        scene.canvasColour = 0xFFFFFFFF;
        CanvasObject o;
        o.id = "object_1";
        o.y = -200;
        o.width = kBigW;
        o.height = kBigH;
        ImagePart p;
        p.id = "image_1";
        BitmapPtr b = Bitmap::Create(kBigW, kBigH);
#pragma omp parallel for
        for (int y = 0; y < kBigH; ++y) {
            uint32_t* row = b->Row32(y);
            for (int x = 0; x < kBigW; ++x)
                row[x] = 0xFF000000u | ((x / 9) & 255) << 16 | ((y / 6) & 255) << 8 | ((x ^ y) & 255);
        }
        p.decoded = b;
        p.decodeTried = true;
        p.pixelWidth = p.displayWidth = kBigW;
        p.pixelHeight = p.displayHeight = kBigH;
        o.parts.push_back(p);
        o.caches.base = b;
        o.caches.baseValid = true;
        scene.layers[1].objects = {o};
        photo = scene.FindObject("object_1");
        scene.SelectObject("object_1");
    }
};

BigPhoto& TheBigPhoto() {
    static BigPhoto s;
    return s;
}

// Today's frame before kept drawings: the picture below scaled into the
// layer and the moving object drawn from its copy at every frame.
CanvasPictureComposer::Preview RedrawnPreview(CanvasPictureComposer& composer, CanvasDocument& scene,
                                              const RectF& canvas, const CanvasPictureComposer::Target& target,
                                              CompositeSurface& layer) {
    const CanvasCompositeCache& caches = composer.Caches();
    const int x0 = std::clamp(int(std::floor(canvas.x)), 0, target.width);
    const int y0 = std::clamp(int(std::floor(canvas.y)), 0, target.height);
    const int x1 = std::clamp(int(std::ceil(canvas.x + canvas.width)), 0, target.width);
    const int y1 = std::clamp(int(std::ceil(canvas.y + canvas.height)), 0, target.height);
    if ((layer.width != x1 - x0 || layer.height != y1 - y0) && !layer.Create(x1 - x0, y1 - y0)) return {};
    ScaleBelowForBench(layer, caches.cache, caches.cachePart.Place().from,
                       caches.cachePart.On(RectF{canvas.x - x0, canvas.y - y0, canvas.width, canvas.height}));
    ComposeLiveLayers(scene, layer, caches.cacheSplit, target.deviceZoom, target.originX - x0, target.originY - y0,
                      MakeCanvasObjectPainter(scene, true), FilterJob());
    return {true, &layer, x0, y0};
}

// The photo of a drag benchmark's kind: 0 plain, 1 turned, 2 warped, 3 Multiply.
void ShapeBigPhoto(CanvasObject& o, int kind) {
    switch (kind) {
        case 1: o.rotation = 12; break;
        case 2: o.warp = Quad{0.02f, 0.0f, 1.0f, 0.05f, 0.97f, 1.0f, 0.0f, 0.96f}; break;
        case 3: o.blendMode = kBlendMultiply; break;
        default: break;
    }
}

// The big photo's canvas at 95 % of fit, centred in the drag view.
struct DragView {
    float zoom = 0.95f * std::min(float(kDragViewW) / kBigCanvasW, float(kDragViewH) / kBigCanvasH);
    float originX = (kDragViewW - kBigCanvasW * zoom) / 2, originY = (kDragViewH - kBigCanvasH * zoom) / 2;
    CanvasPictureComposer::Target target{zoom, kDragViewW, kDragViewH, originX, originY};
    RectF canvas{originX, originY, kBigCanvasW * zoom, kBigCanvasH * zoom};
};

// The scene's own object drawing, as the composer's painters.
CanvasPictureComposer::PainterSource ScenePainters() {
    return [](CanvasDocument& scene, bool preview) { return MakeCanvasObjectPainter(scene, preview); };
}

void MoveDragFrame100MP(benchmark::State& state, bool kept) {
    BigPhoto& s = TheBigPhoto();
    CanvasObject& o = *s.photo;
    const CanvasObject saved = o;
    ShapeBigPhoto(o, int(state.range(0)));
    BitmapPaintSession session;
    CanvasPictureComposer composer(session, ScenePainters());
    CompositeSurface layer;
    const DragView view;
    const CanvasPictureComposer::Target& target = view.target;
    const RectF& canvas = view.canvas;
    uint64_t counter = 1;
    const float x0 = o.x;
    const auto frame = [&](bool ours) {
        o.x = x0 + float(counter % 40);
        ++counter;
        if (composer.PrepareFrame(s.scene, {.changeCounter = counter, .dragging = true, .target = target}) !=
            CanvasPictureComposer::Frame::Preview)
            return false;
        if (!ours) return RedrawnPreview(composer, s.scene, canvas, target, layer).ok;
        return composer
            .ComposePreview(s.scene, {.canvasRect = canvas, .ratio = 1, .target = target, .scaleBelow = ScaleBelowForBench})
            .ok;
    };
    // The first frames make what the drag reads (the copies and the picture below).
    for (int i = 0; i < 3; ++i)
        if (!frame(true) || !frame(kept)) {
            state.SkipWithError("no preview");
            o = saved;
            return;
        }
    // Both frames at the place the kept drawing was made must show the same
    // within a few levels (elsewhere it is put at the nearest whole device
    // pixel, where drawn anew the object takes the fraction).
    {
        const uint64_t at = 41;  // the first frame's place
        counter = at;
        if (!frame(true)) return;
        const CanvasPictureComposer::Preview ours =
            composer.ComposePreview(s.scene, {.canvasRect = canvas, .ratio = 1, .target = target, .scaleBelow = ScaleBelowForBench});
        counter = at;
        if (!frame(false) || !ours.layer || ours.layer->width != layer.width || ours.layer->height != layer.height) {
            state.SkipWithError("no frame to compare");
            o = saved;
            return;
        }
        int64_t off = 0;
        for (size_t i = 0; i < size_t(layer.Pitch()) * size_t(layer.height); ++i)
            off += std::abs(int(ours.layer->pixels[i]) - int(layer.pixels[i])) > 8;
        if (off * 200 > int64_t(layer.Pitch()) * layer.height) {
            state.SkipWithError("the kept drawing differs from the object drawn anew");
            o = saved;
            return;
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(frame(kept));
    composer.Leave(nullptr);
    o = saved;
}

// Ours: the picture below and the object's drawing kept, put at each frame.
void BM_MoveDragFrame_100MP(benchmark::State& state) { MoveDragFrame100MP(state, true); }
// Reference: both drawn again at each frame, as before.
void BM_MoveDragFrameRedrawn_100MP(benchmark::State& state) { MoveDragFrame100MP(state, false); }

// The first frame of a move drag of the 100 MP photo (plain, turned, warped,
// Multiply), picked and at rest before it (its jobs landed), in the same
// 1280 x 860 view: PrepareFrame and ComposePreview on the calling thread,
// jobs on workers as in the editor. The two forms in turn (A B A B):
// - Ours: the photo's drawing for the drag made on a worker while the view
//   rested, put where the photo is now.
// - Reference: that job cancelled, so the frame draws the photo from its
//   reduced copy at the view's zoom here, as the first frame did before.
void FirstMoveDragFrame100MP(benchmark::State& state, bool reference) {
    BigPhoto& s = TheBigPhoto();
    CanvasObject& o = *s.photo;
    const CanvasObject saved = o;
    ShapeBigPhoto(o, int(state.range(0)));
    {
        BenchWorkers workers;
        BitmapPaintSession session;
        CanvasPictureComposer composer(session, ScenePainters());
        const DragView view;
        const CanvasPictureComposer::Target& target = view.target;
        const RectF& canvas = view.canvas;
        uint64_t counter = 1;
        const float x0 = o.x;
        int place = 0;
        const auto frame = [&](bool dragging) {
            return composer.PrepareFrame(s.scene, {.changeCounter = counter, .dragging = dragging, .target = target});
        };
        TimeInTurn(state, reference, [&](bool drawnHere) {
            // At rest at a new place, every job landed (the drawing's cancelled for the reference).
            o.x = x0 + float(37 * (++place % 5));
            ++counter;
            for (int i = 0; i < 3; ++i) {
                frame(false);
                if (drawnHere) BackgroundWork::Get().Cancel(composer.MovedDrawsJobKey());
                workers.Settle();
            }
            o.x += 10;
            ++counter;
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = frame(true) == CanvasPictureComposer::Frame::Preview &&
                            composer.ComposePreview(s.scene, {.canvasRect = canvas,
                                                              .ratio = 1,
                                                              .target = target,
                                                              .scaleBelow = ScaleBelowForBench})
                                .ok;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!ok) state.SkipWithError("no preview");
            // The drag ends where it is.
            ++counter;
            frame(false);
            BackgroundWork::Get().Cancel(composer.MovedDrawsJobKey());
            workers.Settle();
            return seconds;
        });
        composer.Leave(nullptr);
        workers.Settle();
    }
    o = saved;
}

void BM_FirstMoveDragFrame_100MP(benchmark::State& state) { FirstMoveDragFrame100MP(state, false); }
void BM_FirstMoveDragFrameDrawnHere_100MP(benchmark::State& state) { FirstMoveDragFrame100MP(state, true); }

}  // namespace

BENCHMARK(BM_FirstMoveDragFrame_100MP)
    ->DenseRange(0, 3)
    ->ArgName("kind")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(6);
BENCHMARK(BM_FirstMoveDragFrameDrawnHere_100MP)
    ->DenseRange(0, 3)
    ->ArgName("kind")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(6);
BENCHMARK(BM_MoveDragFrame_100MP)->DenseRange(0, 3)->ArgName("kind")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_MoveDragFrameRedrawn_100MP)->DenseRange(0, 3)->ArgName("kind")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_DragFrameFullSize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_DragFramePreview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_DistortFramePreview86)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_DistortFrameWholeWarp86)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_DistortFramePreview44)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_DistortFrameWholeWarp44)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_ComposeJobSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailFromImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailWholeCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_MaskThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RectSelectionRelease)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RectSelectionReleaseScalar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
