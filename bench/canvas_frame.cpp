// The canvas view's frame when only its overlays change (a tool picked, a
// marquee dragged) on a camera-sized picture: a 6000 x 4000 live picture
// shown at 25 % in a 1600 x 1000 view, with the half-transparent frame the
// brush and selection tools draw around the photo.
//
// - Ours: the canvas part kept from the last frame copied, the frame
//   blended from its kept layers, and the back buffer drawn into the
//   window's image, in bands the toolkit draws on the calling thread.
// - Reference: the same pixels as they were drawn before: the background
//   filled, the live picture resampled into the view, the frame stroked and
//   the back buffer drawn in one call, the toolkit sharing each large
//   operation out to its thread pool and waiting for it.
//
// Also the first frame after the view grew, and the first frame after the
// frame moved, when ours draws the frame's layers again, with the picture at
// 25 % and at 100 %.
#include "canvas_view/KeptCanvasPicture.h"
#include "canvas_view/TransformHandles.h"
#include "canvas_view/ui/TransformFrameDrawing.h"
#include "platform/CompositeSurface.h"
#include "platform/LargePages.h"
#include "platform/qt/RasterBands.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kW = 6000, kH = 4000, kViewW = 1600, kViewH = 1000;
const QRectF kCanvas(50, 0, 1500, 1000);  // the canvas at 25 % in the view

struct Frame {
    QImage live{kW, kH, QImage::Format_ARGB32_Premultiplied};
    QImage back{kViewW, kViewH, QImage::Format_ARGB32_Premultiplied};
    QImage base{kViewW, kViewH, QImage::Format_ARGB32_Premultiplied};
    QImage window{kViewW, kViewH, QImage::Format_RGB32};
    TransformHandleStyle style;
    FrameRect object{float(kCanvas.x()), float(kCanvas.y()), float(kCanvas.width()), float(kCanvas.height())};
    SimpleFrameLayers layers;
    Frame() {
        for (int y = 0; y < kH; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(live.scanLine(y));
            for (int x = 0; x < kW; ++x)
                row[x] = 0xFF000000u | ((x / 7) & 255) << 16 | ((y / 5) & 255) << 8 | ((x ^ y) & 255);
        }
        style.frameColour = 0xFFDC3C3C;
        DrawCanvas(base);
    }
    void DrawCanvas(QImage& target) const {
        QPainter p(&target);
        p.fillRect(QRect(0, 0, kViewW, kViewH), QColor::fromRgba(0xFF1E2126));
        p.fillRect(kCanvas.translated(8, 10), QColor::fromRgba(0x50000000));
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(kCanvas, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(kCanvas, live, QRectF(0, 0, kW, kH));
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor::fromRgba(0xFF3A3F47), 1));
        p.drawRect(kCanvas);
    }
    void Ours() {
        std::memcpy(back.bits(), base.constBits(), size_t(back.sizeInBytes()));
        {
            QPainter p(&back);
            p.setClipRect(QRect(0, 0, kViewW, kViewH));
            layers.Draw(p, QRect(0, 0, kViewW, kViewH), style, object, 0);
        }
        QPainter w(&window);
        PaintInBands(w, QRect(0, 0, kViewW, kViewH), [&] { w.drawImage(0, 0, back); });
    }
    void Before() {
        DrawCanvas(back);
        {
            QPainter p(&back);
            p.setClipRect(QRect(0, 0, kViewW, kViewH));
            DrawObjectFrameSimple(p, style, object, 0);
        }
        QPainter w(&window);
        w.drawImage(0, 0, back);
    }
};

Frame& TheFrame() {
    static Frame f;
    return f;
}

// arg 1: ours; 0: as before. Both must leave the same window.
void BM_CanvasFrame_24MP(benchmark::State& state) {
    Frame& f = TheFrame();
    f.Before();
    const QImage before = f.window.copy();
    f.Ours();
    if (f.window != before) {
        state.SkipWithError("the frame's pixels differ from the frame drawn before");
        return;
    }
    for (auto _ : state) {
        if (state.range(0)) f.Ours();
        else f.Before();
        benchmark::DoNotOptimize(f.window.constBits());
    }
}

// The first frame after the frame's geometry changed (a tool picked on
// another object, a split or a fill landing): the frame moves a quarter pixel
// at every iteration to a place neither of its two kept sets was drawn
// for, so ours draws its layers again. First arg as above; second arg 1:
// the frame of the picture at 100 %, far beyond the view (the worst a
// zoom gives: ours draws its layers in bands then).
void BM_CanvasFrameMoved_24MP(benchmark::State& state) {
    Frame& f = TheFrame();
    const FrameRect kept = f.object;
    if (state.range(1)) f.object = {-2200, -1500, float(kW), float(kH)};
    const FrameRect start = f.object;
    int step = 0;
    for (auto _ : state) {
        f.object.x = start.x + 0.25f * float(++step % 64);
        if (state.range(0)) f.Ours();
        else f.Before();
        benchmark::DoNotOptimize(f.window.constBits());
    }
    f.object = kept;
}

// The first frame after the view grew from 1600 x 1000 to 2560 x 1440 (the
// canvas at 25 % stays centred): arg 1, ours: the canvas part of the last
// frame scaled to where the canvas is now (the picture for the new size is
// resampled on a worker); arg 0, as before: the 24 MP picture resampled into
// the new view on the calling thread. Both into a view-size buffer, with the
// background and the canvas' shadow.
void BM_CanvasResizeFrame_24MP(benchmark::State& state) {
    Frame& f = TheFrame();
    constexpr int kBigW = 2560, kBigH = 1440;
    QImage big(kBigW, kBigH, QImage::Format_ARGB32_Premultiplied);
    const QRectF canvas((kBigW - kCanvas.width()) / 2, (kBigH - kCanvas.height()) / 2, kCanvas.width(),
                        kCanvas.height());
    for (auto _ : state) {
        QPainter p(&big);
        PaintInBands(p, QRect(0, 0, kBigW, kBigH), [&] {
            p.fillRect(QRect(0, 0, kBigW, kBigH), QColor::fromRgba(0xFF1E2126));
            p.fillRect(canvas.translated(8, 10), QColor::fromRgba(0x50000000));
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(canvas, Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            if (state.range(0)) {
                p.drawImage(canvas, f.base, kCanvas);
            } else {
                p.setRenderHint(QPainter::SmoothPixmapTransform, true);
                p.drawImage(canvas, f.live, QRectF(0, 0, kW, kH));
            }
        });
        benchmark::DoNotOptimize(big.constBits());
    }
}

// The first frame of the half-transparent frame in a view that had none (a
// tool picked): a 300 x 200 object turned 20 degrees in a 2560 x 1440 view,
// its layers made, drawn and blended. Arg 1, ours: layers the size of what
// the frame's outlines reach; arg 0, the reference as before: two view-size
// layers made, the frame drawn into one, both blended over the view.
void BM_FramePickedSmallObject(benchmark::State& state) {
    Frame& f = TheFrame();
    constexpr int kBigW = 2560, kBigH = 1440;
    const QRect view(0, 0, kBigW, kBigH);
    const FrameRect object{1100.5f, 600.25f, 300, 200};
    QImage big(kBigW, kBigH, QImage::Format_ARGB32_Premultiplied);
    big.fill(0xFF1E2126);
    for (auto _ : state) {
        QPainter p(&big);
        p.setClipRect(view);
        if (state.range(0)) {
            SimpleFrameLayers layers;
            layers.Draw(p, view, f.style, object, 20);
        } else {
            CompositeSurface pixels[2];
            QImage layers[2];
            for (int which = 0; which < 2; ++which) {
                if (!pixels[which].Create(kBigW, kBigH)) {
                    state.SkipWithError("no memory");
                    return;
                }
                layers[which] = QImage(pixels[which].pixels, kBigW, kBigH, pixels[which].Pitch(),
                                       QImage::Format_ARGB32_Premultiplied);
            }
            {
                QPainter lp(&layers[0]);
                DrawObjectFrameSimple(lp, f.style, object, 20);
            }
            for (const QImage& layer : layers)
                PaintInBands(p, view, [&] { p.drawImage(0, 0, layer); });
        }
        benchmark::DoNotOptimize(big.constBits());
    }
}

// The first canvas frame after the Paint Brush was picked over a 100 MP
// photo shown at 10 %, larger than the 1600 x 1000 view (the brush's pane
// gave the view a new size): the frame kept at the new size for the
// cursor's frames, the brush's half-transparent frame (its top and left
// edges in the view) with its outlines' images made and drawn, and the frame
// drawn into the window, as the interface thread does. The thread keeps the
// view-size blocks it lets go of, as the interface thread does, and gives
// them back between frames, so that every frame takes fresh memory as the
// first pick does. Arg 1, ours: the kept frame takes its pages as they are
// written; arg 0, the reference as before: its pages made present over every
// core first. Second arg: the photo's turn in
// degrees (10: turned, at fit within the view, its frame's outline
// slanted).
void BM_BrushPickFrame_100MP(benchmark::State& state) {
    Frame& f = TheFrame();
    CompositeSurface back;
    if (!back.Create(kViewW, kViewH)) {
        state.SkipWithError("no memory");
        return;
    }
    std::memcpy(back.pixels, f.base.constBits(), size_t(back.Pitch()) * kViewH);
    const FrameRect object = state.range(1) ? FrameRect{100, 50, 1400, 933} : FrameRect{20, 12, 1800, 1200};
    const QRect view(0, 0, kViewW, kViewH);
    DeferLargeUnmapsOnThisThread();
    const auto pages = state.range(0) ? CompositeSurface::Pages::AsWritten : CompositeSurface::Pages::UpFront;
    for (auto _ : state) {
        {
            KeptCanvasPicture kept(pages);
            SimpleFrameLayers layers;
            const auto t0 = std::chrono::steady_clock::now();
            kept.Keep(back, CanvasPictureKey{});
            {
                QImage out(back.pixels, kViewW, kViewH, back.Pitch(), QImage::Format_ARGB32_Premultiplied);
                QPainter p(&out);
                p.setClipRect(view);
                layers.Draw(p, view, f.style, object, float(state.range(1)));
            }
            {
                QPainter w(&f.window);
                const QImage shown(back.pixels, kViewW, kViewH, back.Pitch(), QImage::Format_ARGB32_Premultiplied);
                PaintInBands(w, view, [&] { w.drawImage(0, 0, shown); });
            }
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            std::memcpy(back.pixels, f.base.constBits(), size_t(back.Pitch()) * kViewH);
        }
        WaitForDeferredUnmaps();
    }
    back.Release();
    StopDeferringLargeUnmapsOnThisThread();
}

// The frame over a 100 MP photo turned 24 degrees in a 1600 x 1000 view, as
// a frame of a move drag draws it (first arg 0) or as the brush's pick draws
// its half-transparent frame the first time (1), the photo at fit (second
// arg 0: the frame within the view) or zoomed in (1: the frame about four
// times the view, its upper left corner in it, most of its outline beyond). Third arg 1, ours: only
// the stretches of the outline the view can show dashed, the simple frame
// through fresh kept layers; 0, the reference as before: the toolkit dashing
// the whole outline, clipped to the view, handles and stem drawn the same.
void ReferenceFrameOutline(QPainter& g, const QRectF& f, uint32_t colour, float width, float offset) {
    QPen pen(QColor::fromRgba(colour), width);
    pen.setDashPattern({7 / width, 5 / width});
    pen.setDashOffset(offset / width);
    pen.setCapStyle(Qt::FlatCap);
    g.setPen(pen);
    g.drawRect(f);
}

void ReferenceTurn(QPainter& g, float angle, float px, float py) {
    g.setRenderHint(QPainter::Antialiasing, true);
    g.translate(px, py);
    g.rotate(angle);
    g.translate(-px, -py);
    g.setBrush(Qt::NoBrush);
}

void ReferenceTransformFrame(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float angle, float px,
                             float py) {
    const FrameRect f = TransformFrameOf(s, r);
    const QRectF q(f.x, f.y, f.width, f.height);
    g.save();
    ReferenceTurn(g, angle, px, py);
    ReferenceFrameOutline(g, q, s.frameGap, 2.2f, 6);
    ReferenceFrameOutline(g, q, s.frameColour, 2.2f, 0);
    g.setPen(QPen(QColor::fromRgba(s.frameColour), 1.9));
    g.drawLine(QPointF(f.CentreX(), f.y), QPointF(f.CentreX(), f.y - s.rotationStem));
    const HandleBoxes b = DrawnHandleBoxes(s, f);
    const auto handle = [&](int h, float radius) {
        g.setBrush(QColor::fromRgba(s.handleFill));
        g.setPen(QPen(QColor::fromRgba(s.handleOutline), 1.6));
        g.drawRoundedRect(QRectF(b.box[h].x, b.box[h].y, b.box[h].width, b.box[h].height), radius, radius);
    };
    handle(kHandleRotate, s.rotationRadius);
    for (int h : {kHandleTopLeft, kHandleTopRight, kHandleBottomRight, kHandleBottomLeft}) handle(h, s.cornerRadius);
    for (int h : {kHandleTop, kHandleRight, kHandleBottom, kHandleLeft}) handle(h, s.edgeThickness / 2);
    g.restore();
}

void ReferenceSimpleFrame(QPainter& g, const TransformHandleStyle& s, const FrameRect& r, float angle, float px,
                          float py) {
    const FrameRect f = TransformFrameOf(s, r);
    const QRectF q(f.x, f.y, f.width, f.height);
    g.save();
    ReferenceTurn(g, angle, px, py);
    ReferenceFrameOutline(g, q, (s.frameGap & 0x00FFFFFF) | 0x80000000u, 2.0f, 6);
    ReferenceFrameOutline(g, q, (s.frameColour & 0x00FFFFFF) | 0x80000000u, 2.0f, 0);
    g.restore();
}

void BM_TurnedPhotoFrame_100MP(benchmark::State& state) {
    Frame& f = TheFrame();
    const bool simple = state.range(0) == 1, zoomed = state.range(1) == 1, ours = state.range(2) == 1;
    // 12000 x 8333 at fit (11.5 %, its corners past the view), at 46 % or,
    // turned less, at 8 % (wholly in the view), about the view's centre.
    const bool inView = state.range(1) == 2;
    const float zoom = zoomed ? 0.46f : inView ? 0.08f : 0.115f;
    const float w = 12000 * zoom, h = 8333 * zoom;
    // Zoomed, the photo's upper left part fills the view.
    const FrameRect object = zoomed ? FrameRect{300, 200, w, h} : FrameRect{800 - w / 2, 500 - h / 2, w, h};
    const float angle = inView ? 10 : 24, px = object.x + w / 2, py = object.y + h / 2;
    const QRect view(0, 0, kViewW, kViewH);
    std::memcpy(f.back.bits(), f.base.constBits(), size_t(f.back.sizeInBytes()));
    for (auto _ : state) {
        QPainter p(&f.back);
        p.setClipRect(view);
        if (simple && ours) {
            SimpleFrameLayers layers;
            layers.Draw(p, view, f.style, object, angle, true, px, py);
        } else if (simple) {
            ReferenceSimpleFrame(p, f.style, object, angle, px, py);
        } else if (ours) {
            DrawObjectTransformFrame(p, f.style, object, angle, true, px, py);
        } else {
            ReferenceTransformFrame(p, f.style, object, angle, px, py);
        }
        p.end();
        benchmark::DoNotOptimize(f.back.constBits());
    }
}

}  // namespace

BENCHMARK(BM_TurnedPhotoFrame_100MP)
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK(BM_BrushPickFrame_100MP)->Args({1, 0})->Args({0, 0})->Args({1, 10})->Args({0, 10})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_FramePickedSmallObject)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_CanvasResizeFrame_24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_CanvasFrame_24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_CanvasFrameMoved_24MP)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

int main(int argc, char** argv) {
    // Painting needs the toolkit's application object, not a display.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
