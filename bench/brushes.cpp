// Brush engine: replay of a generated 30-second stroke (250 pointer events a
// second) for every brush kind at 20, 100 and 300 px on a 2048 x 2048 working
// layer; the counter of_stroke_time is replay time / 30 s (at most 1 keeps up
// with the hand). Healing dabs (conversions, padding, the blend with its
// transforms shared out, the mix) beside cv::seamlessClone of the same patch
// alone; last argument the thread count (0: all). The blend's row transforms
// at 500 px in the lane form beside cv::dft. A 1-second smudge stroke
// through the paint session (stroke thread, undo journal, display hand-over)
// on a 24 MP photo, beside the same in the float one-pixel form; a 1-second
// Healing Clone stroke through the session, sampling all layers, on the
// photo with a 24 MP mask beside the same without it. The Paint Brush picked
// on a 100 MP photo, and the way back to the Move tool after a stroke there
// (the session's commit) beside the commit that read the layer back whole.
// The replay's last argument is its thread count (0: all threads).
#include "brushes/BitmapPaintSession.h"
#include "brushes/BrushEngine.h"
#include "brushes/HostDabs.h"
#include "brushes/LaneDft.h"
#include "brushes/SessionPixels.h"
#include "document/CQuillfenEditorDoc.h"
#include "filters/EffectRegistry.h"
#include "bench/BenchWorkers.h"
#include "bench/PeakMemory.h"
#include "platform/Codecs.h"
#include "scene/CanvasWriteViews.h"
#include "scene/ObjectRender.h"
#include "scene/SceneRender.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <ctime>
#include <functional>
#include <future>
#include <type_traits>
#include <vector>

namespace {

// The calling thread's processor seconds so far.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The whole process's processor seconds so far (every thread's).
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

constexpr int kCanvas = 2048;
constexpr int kEvents = 30 * 250;
constexpr double kStrokeSeconds = 30.0;

// A looping hand-drawn-like path: about 1000 px a second across the canvas.
std::vector<std::pair<float, float>> StrokeEvents() {
    std::vector<std::pair<float, float>> e;
    e.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        const float t = float(i) / 250.0f;
        e.emplace_back(1024.0f + 800.0f * std::sin(t * 0.7f) * std::cos(t * 0.23f),
                       1024.0f + 800.0f * std::sin(t * 0.45f + 1.0f));
    }
    return e;
}

void FillCanvas(TiledBitmap& layer) {
    LayerBitmapView view(&layer);
    std::vector<uint32_t> row(kCanvas);
    for (int y = 0; y < kCanvas; ++y) {
        for (int x = 0; x < kCanvas; ++x)
            row[x] = 0xFF000000u | (uint32_t((x * 7) & 0xFF) << 16) | (uint32_t((y * 5) & 0xFF) << 8) | ((x ^ y) & 0xFF);
        view.WriteRect(0, y, kCanvas, 1, row.data());
    }
}

struct ThreadScope {
    int omp = omp_get_max_threads(), cv = cv::getNumThreads();
    explicit ThreadScope(int n) {
        omp_set_num_threads(n > 0 ? n : omp);
        cv::setNumThreads(n > 0 ? n : omp);
    }
    ~ThreadScope() {
        omp_set_num_threads(omp);
        cv::setNumThreads(cv);
    }
};

void BM_StrokeReplay(benchmark::State& state) {
    const int kind = int(state.range(0));  // BrushKind, 5 = recolor host dab
    const float size = float(state.range(1));
    ThreadScope threads(int(state.range(2)));
    static const auto events = StrokeEvents();
    for (auto _ : state) {
        state.PauseTiming();
        TiledBitmap layer(kCanvas, kCanvas);
        FillCanvas(layer);
        LayerBitmapView view(&layer);
        DabRenderer renderer;
        BrushEngine engine;
        engine.Init(&renderer, &view);
        BrushSettings s;
        s.size = size;
        s.opacity = 0.8f;
        s.flow = 0.6f;
        switch (kind) {
        case 3:
            engine.kind = kBrushKindClone;
            engine.allLayers = false;
            engine.SetCloneSource(200, 200);
            break;
        case 4:
            engine.kind = kBrushKindHost;
            engine.allLayers = false;
            engine.SetHostDabCallback(HealCloneDab, true);
            engine.SetCloneSource(200, 200);
            break;
        case 5:
            engine.kind = kBrushKindHost;
            engine.SetHostDabCallback(RecolorDab, false);
            break;
        default: engine.kind = BrushKind(kind); break;
        }
        state.ResumeTiming();
        engine.BeginStroke(events[0].first, events[0].second, 0xFF3080E0u, s, 1.0f);
        for (size_t i = 1; i < events.size(); ++i)
            engine.StrokeTo(events[i].first, events[i].second, 0xFF3080E0u, s, 1.0f);
        engine.EndStroke();
        benchmark::ClobberMemory();
    }
    state.counters["of_stroke_time"] = benchmark::Counter(
        kStrokeSeconds * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void StrokeArgs(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 0})
        for (int kind = 0; kind <= 5; ++kind)
            for (int size : {20, 100, 300}) b->Args({kind, size, threads});
    b->ArgNames({"kind", "size", "threads"})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_StrokeReplay)->Apply(StrokeArgs);

struct HealFixture {
    int n;
    std::vector<uint8_t> source, destination, mask;
    cv::Mat src3, dst3, mask8;
    explicit HealFixture(int side) : n(side) {
        cv::Mat s(n, n, CV_8UC4), d(n, n, CV_8UC4);
        cv::randu(s, cv::Scalar::all(0), cv::Scalar::all(256));
        cv::GaussianBlur(s, s, cv::Size(0, 0), 3);
        d.setTo(cv::Scalar(90, 140, 200, 255));
        source.assign(s.datastart, s.dataend);
        destination.assign(d.datastart, d.dataend);
        mask.assign(size_t(n) * n, 0);
        const float r = n * 0.5f - 1;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if ((x - n * 0.5f + 0.5f) * (x - n * 0.5f + 0.5f) + (y - n * 0.5f + 0.5f) * (y - n * 0.5f + 0.5f) < r * r)
                    mask[size_t(y) * n + x] = 255;
        cv::cvtColor(s, src3, cv::COLOR_BGRA2BGR);
        cv::cvtColor(d, dst3, cv::COLOR_BGRA2BGR);
        mask8 = cv::Mat(n, n, CV_8UC1, mask.data()).clone();
        // The plain call needs a margin around its mask.
        mask8.row(0).setTo(0), mask8.row(n - 1).setTo(0), mask8.col(0).setTo(0), mask8.col(n - 1).setTo(0);
    }
};

void BM_HealDab(benchmark::State& state) {
    HealFixture f(int(state.range(0)));
    ThreadScope threads(int(state.range(1)));
    std::vector<uint8_t> work;
    for (auto _ : state) {
        work = f.destination;
        HostDabRequest q;
        q.source = f.source.data();
        q.sourceStride = f.n;
        q.destination = work.data();
        q.width = q.height = f.n;
        q.mask = f.mask.data();
        q.strength = 1.0f;
        HealCloneDab(q);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_HealDab)->Args({256, 1})->Args({500, 1})->Args({500, 0})->ArgNames({"side", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HealDabSeamlessCloneOpenCV(benchmark::State& state) {
    HealFixture f(int(state.range(0)));
    ThreadScope threads(int(state.range(1)));
    cv::Mat out;
    for (auto _ : state) {
        cv::seamlessClone(f.src3, f.dst3, f.mask8, cv::Point(f.n / 2, f.n / 2), out, cv::NORMAL_CLONE);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_HealDabSeamlessCloneOpenCV)->Args({256, 1})->Args({500, 1})->Args({500, 0})->ArgNames({"side", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

// The healing blend's row transforms at 500 px, one thread: the rows of one
// dab's plane (500 rows, in runs of 16 as the blend hands them out) forward
// and inverse, in the lane form beside cv::dft. Lengths: 986 (2 x 17 x 29,
// what the 500-px stroke's dabs take) and 998 (2 x 499, one prime pass).
void DabRowTransforms(benchmark::State& state, bool lanes) {
    const int length = int(state.range(0));
    cv::Mat rows(500, length, CV_32FC2);
    cv::randu(rows, -255.0f, 255.0f);
    for (auto _ : state) {
        for (int inverse = 0; inverse < 2; ++inverse)
            for (int r = 0; r < rows.rows; r += 16) {
                cv::Mat part = rows.rowRange(r, std::min(rows.rows, r + 16));
                if (lanes)
                    LaneDftRows(part, inverse != 0);
                else
                    cv::dft(part, part, inverse ? cv::DFT_ROWS | cv::DFT_SCALE | cv::DFT_INVERSE : cv::DFT_ROWS);
            }
        benchmark::DoNotOptimize(rows.data);
    }
}
void BM_HealRowTransforms(benchmark::State& state) {
    ThreadScope threads(1);
    DabRowTransforms(state, true);
}
void BM_HealRowTransformsOpenCV(benchmark::State& state) {
    ThreadScope threads(1);
    DabRowTransforms(state, false);
}
BENCHMARK(BM_HealRowTransforms)->Arg(986)->Arg(998)->ArgName("length")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HealRowTransformsOpenCV)->Arg(986)->Arg(998)->ArgName("length")->Unit(benchmark::kMillisecond)->UseRealTime();

// One second of a hand's stroke: 250 pointer events along about 1000 px of
// gentle curve on a 2048 x 2048 working layer, at 500 px; the time is from
// the press to the end of the stroke. Last argument: thread count (0: all).
void BM_OneSecondStroke(benchmark::State& state) {
    const int kind = int(state.range(0));  // 2 smudge, 4 healing clone
    const float size = float(state.range(1));
    ThreadScope threads(int(state.range(2)));
    for (auto _ : state) {
        state.PauseTiming();
        TiledBitmap layer(kCanvas, kCanvas);
        FillCanvas(layer);
        LayerBitmapView view(&layer);
        DabRenderer renderer;
        BrushEngine engine;
        engine.Init(&renderer, &view);
        BrushSettings s;
        s.size = size;
        engine.kind = BrushKind(kind);
        if (kind == kBrushKindHost) {
            engine.allLayers = false;
            engine.SetHostDabCallback(HealCloneDab, true);
            engine.SetCloneSource(300, 1500);
        }
        state.ResumeTiming();
        auto at = [](int i) {
            const float t = float(i) / 250.0f;
            return std::pair<float, float>(524.0f + 1000.0f * t, 900.0f + 150.0f * std::sin(t * 3.0f));
        };
        engine.BeginStroke(at(0).first, at(0).second, 0xFF3080E0u, s, 1.0f);
        for (int i = 1; i <= 250; ++i) engine.StrokeTo(at(i).first, at(i).second, 0xFF3080E0u, s, 1.0f);
        engine.EndStroke();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OneSecondStroke)
    ->Args({kBrushKindSmudge, 500, 0})
    ->Args({kBrushKindSmudge, 500, 1})
    ->Args({kBrushKindHost, 500, 0})
    ->ArgNames({"kind", "size", "threads"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The editor's path for the same stroke: a paint session on a 6000 x 4000
// photo, its dabs drawn on the session's stroke thread through the undo
// journal into the tiled layer, each piece handed to the display and copied
// in as the interface thread does. The 250 moves are queued at once, so the
// time (press to the stroke's last piece in the display) is how long after
// the release a hand faster than the brush sees its stroke finished. Beside
// it the same with every smudge dab in the float one-pixel form.
constexpr int kPhotoW = 6000, kPhotoH = 4000;

const std::vector<uint8_t>& PhotoPng() {
    static const std::vector<uint8_t> png = [] {
        BitmapPtr b = Bitmap::Create(kPhotoW, kPhotoH);
#pragma omp parallel for
        for (int y = 0; y < kPhotoH; ++y) {
            uint32_t* row = b->Row32(y);
            for (int x = 0; x < kPhotoW; ++x)
                row[x] = 0xFF000000u | uint32_t((x / 7) & 255) << 16 | uint32_t((y / 5) & 255) << 8 | uint32_t((x ^ y) & 255);
        }
        std::vector<uint8_t> out;
        EncodePng(*b, out);
        return out;
    }();
    return png;
}

// The photo as the editor holds it: one object over the whole canvas on a
// white canvas, with an elliptical mask (the worst a file gives the session:
// a mask plane as large as the canvas) when asked.
void MakePhotoDocument(CQuillfenEditorDoc& doc, bool masked) {
    doc.mainScene.width = kPhotoW;
    doc.mainScene.height = kPhotoH;
    CanvasObject o;
    o.id = o.name = "photo";
    o.width = kPhotoW;
    o.height = kPhotoH;
    ImagePart part;
    part.id = "image_1";
    part.encoded = PhotoPng();
    part.pixelWidth = part.displayWidth = kPhotoW;
    part.pixelHeight = part.displayHeight = kPhotoH;
    o.parts.push_back(std::move(part));
    if (masked) {
        std::vector<uint8_t> mask(size_t(kPhotoW) * kPhotoH);
        for (int y = 0; y < kPhotoH; ++y)
            for (int x = 0; x < kPhotoW; ++x) {
                const double dx = (x - kPhotoW / 2.0) / 2800.0, dy = (y - kPhotoH / 2.0) / 1900.0;
                mask[size_t(y) * kPhotoW + x] = dx * dx + dy * dy > 1 ? 0 : 255;
            }
        o.maskWidth = kPhotoW;
        o.maskHeight = kPhotoH;
        o.maskEnabled = true;
        o.maskPixels = std::move(mask);
    }
    doc.mainScene.AddObjectToLayer(doc.mainScene.AddLayer(), std::move(o));
}

// One 1-second stroke through a paint session on the stroke thread, from the
// press to the last piece in the display. A clone tool has its source set
// beforehand without the flattened canvas it reads, so the stroke makes that
// first, as every stroke after the first one in a session does.
void SessionStroke(benchmark::State& state, int tool, bool masked, bool vector) {
    ThreadScope threads(int(state.range(0)));
    BenchWorkers workers;
    CQuillfenEditorDoc doc;
    MakePhotoDocument(doc, masked);
    BrushSettings& s = GetToolBrushSettings(tool)->ActiveSlot().settings;
    s = DefaultSlotBrushSettings();
    s.size = 500;
    double processorSeconds = 0;
    for (auto _ : state) {
        BitmapPaintSession session;
        session.Strokes().SetThreaded(true);
        if (!session.Begin(doc, "photo", false)) {
            state.SkipWithError("begin failed");
            break;
        }
        session.SetTool(tool);
        if (tool == kToolHealingCloneBrush) session.SetCloneSource(2500.0f, 1200.0f);
        session.FinishStrokeWork();
        workers.Settle();
        session.UseReferencePaths({.scalarDabs = !vector});
        auto at = [](int i) {
            const float t = float(i) / 250.0f;
            return std::pair<float, float>(2500.0f + 1000.0f * t, 2000.0f + 150.0f * std::sin(t * 3.0f));
        };
        const auto t0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        session.StrokeBegin(at(0).first, at(0).second, 0xFF3080E0u, 1.0f);
        for (int i = 1; i <= 250; ++i) session.StrokeMove(at(i).first, at(i).second, 0xFF3080E0u, 1.0f);
        session.StrokeEnd();
        session.FinishStrokeWork();
        workers.Settle();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        processorSeconds += double(std::clock() - c0) / CLOCKS_PER_SEC;
        session.Cancel(doc);
        workers.Settle();
    }
    // Processor time of every thread, which a loaded machine does not
    // stretch as it does the wall time.
    state.counters["cpu_s"] = benchmark::Counter(processorSeconds, benchmark::Counter::kAvgIterations);
}
void BM_SessionSmudgeStroke(benchmark::State& state) { SessionStroke(state, kToolSmudgeBrush, false, true); }
void BM_SessionSmudgeStrokeScalar(benchmark::State& state) { SessionStroke(state, kToolSmudgeBrush, false, false); }
BENCHMARK(BM_SessionSmudgeStroke)->Arg(0)->ArgName("threads")->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SessionSmudgeStrokeScalar)->Arg(0)->ArgName("threads")->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
// Healing Clone sampling all layers (its default) on the photo with and
// without its canvas-sized mask.
void BM_SessionHealStroke(benchmark::State& state) {
    SessionStroke(state, kToolHealingCloneBrush, state.range(1) != 0, true);
}
BENCHMARK(BM_SessionHealStroke)
    ->Args({0, 0})
    ->Args({0, 1})
    ->ArgNames({"threads", "masked"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The Paint Brush picked on a 100 MP photo (12000 x 8400, over the whole
// canvas, no mask; arg kind: with a mask, off the canvas's corner, or
// turned by 10 degrees): the
// session's opening, the interface thread's share
// timed (Begin, the tool's settings and the landing of the prepared
// surfaces), the stroke thread's preparation and the view's first compose
// from the prepared copy of the display waited for outside it. peak_MiB is
// what the pick adds at its peak to what the document held (its picture is
// decoded before), step_MiB what it still holds once that compose is done,
// first_dab_ms the time from the first press to its dab in the display:
// where the display showed the picture itself, that includes filling the
// display's own buffer from it (a canvas-sized copy into fresh memory).
// stroke_MiB is what a session holds beyond the document once the view has
// drawn it at fit and a stroke was painted; stroke_kept_MiB the same with
// the canvas-sized display kept whole (neither held back nor let go of), in
// the same run, after it. For the turned photo, open_ms is the wall time from
// the pick until the session's surfaces are ready and stroke_MiB what it
// holds, beside open_copied_ms and stroke_copied_MiB with its working layer
// copied whole at the opening (the older path), each the mean of two runs
// taken in turn.
template <class Session>
bool ComposeSessionAt(Session& session, CanvasObject& object, const PaintRect& r, float s);

void BM_PaintBrushPick_100MP(benchmark::State& state) {
    constexpr int kBigW = 12000, kBigH = 8400;
    // 0: the photo over the whole canvas; 1: the same with a mask; 2: the
    // photo 100 pixels off the canvas's corner; 3: the photo turned by 10
    // degrees about its centre.
    const int kind = int(state.range(0));
    BenchWorkers workers;
    CQuillfenEditorDoc doc;
    doc.mainScene.width = kBigW;
    doc.mainScene.height = kBigH;
    {
        CanvasObject o;
        o.id = o.name = "photo";
        o.width = kBigW;
        o.height = kBigH;
        BitmapPtr b = Bitmap::Create(kBigW, kBigH);
        if (!b) {
            state.SkipWithError("no memory");
            return;
        }
#pragma omp parallel for
        for (int y = 0; y < kBigH; ++y) {
            uint32_t* row = b->Row32(y);
            for (int x = 0; x < kBigW; ++x)
                row[x] = 0xFF000000u | uint32_t((x / 7) & 255) << 16 | uint32_t((y / 5) & 255) << 8 | uint32_t((x ^ y) & 255);
        }
        ImagePart part;
        part.id = "image_1";
        part.encoded.RememberPicture(b);
        part.decoded = std::move(b);
        part.decodeTried = true;
        part.pixelWidth = part.displayWidth = kBigW;
        part.pixelHeight = part.displayHeight = kBigH;
        o.parts.push_back(std::move(part));
        if (kind == 1) {
            try {
                o.maskPixels = SharedPlane(std::vector<uint8_t>(size_t(kBigW) * kBigH, 200));
            } catch (const std::bad_alloc&) {
                state.SkipWithError("no memory");
                return;
            }
            o.maskWidth = kBigW, o.maskHeight = kBigH, o.maskEnabled = true;
        }
        if (kind == 2) o.x = o.y = 100;
        if (kind == 3) o.rotation = 10;
        doc.mainScene.AddObjectToLayer(doc.mainScene.AddLayer(), std::move(o));
    }
    if (!doc.mainScene.FindObject("photo")->GetBaseBitmap()) {
        state.SkipWithError("no picture");
        return;
    }
    double peakMiB = 0, stepMiB = 0, firstDabMs = 0;
    // What the document holds, its picture decoded (the buffers earlier
    // benchmarks let go of are freed off the thread first).
    workers.Settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    workers.Settle();
    const double documentMiB = PeakMemory::StatusMiB("VmRSS:");
    for (auto _ : state) {
        workers.Settle();
        PeakMemory peak;
        peak.Start();
        const double before = PeakMemory::StatusMiB("VmRSS:");
        double interfaceSeconds = 0;
        {
            BitmapPaintSession session;
            session.Strokes().SetThreaded(true);
            auto t0 = std::chrono::steady_clock::now();
            if (!session.Begin(doc, "photo", false)) {
                state.SkipWithError("begin failed");
                break;
            }
            session.SetTool(kToolPaintBrush);
            interfaceSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            while (!session.DisplayReady()) {
                BackgroundWork::Get().WaitAll();
                interfaceSeconds += workers.RunPosted();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The view's first picture with the session, composed on a worker
            // from the prepared copy, which goes with it.
            t0 = std::chrono::steady_clock::now();
            std::shared_ptr<ScenePaintSession> first = session.ShownPictureCopy();
            interfaceSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!first) {
                state.SkipWithError("no first picture");
                break;
            }
            std::thread([held = std::move(first)]() mutable { held.reset(); }).join();
            workers.Settle();
            peakMiB = peak.PeakAboveStartMiB();
            stepMiB = PeakMemory::StatusMiB("VmRSS:") - before;
            // The first dab after the pick, from the press to its pixels in
            // the display (the display's own buffer made first where it
            // showed the picture).
            t0 = std::chrono::steady_clock::now();
            session.StrokeBegin(6000, 4000, 0xFF3080E0u, 1.0f);
            session.StrokeEnd();
            session.FinishStrokeWork();
            firstDabMs = 1000 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            session.Cancel(doc);
        }
        workers.Settle();
        state.SetIterationTime(interfaceSeconds);
    }
    // A session opened, drawn at fit, painted on: what it then holds.
    double openMs = 0;
    const auto heldAfterStroke = [&](const SessionReferencePaths& paths) -> double {
        BitmapPaintSession session;
        session.UseReferencePaths(paths);
        session.Strokes().SetThreaded(true);
        const auto opened = std::chrono::steady_clock::now();
        bool drawn = session.Begin(doc, "photo", false);
        session.SetTool(kToolPaintBrush);
        while (drawn && !session.DisplayReady()) {
            BackgroundWork::Get().WaitAll();
            workers.RunPosted();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        openMs = 1000 * std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
        // As the view draws it: its first picture from the prepared copy of
        // the display on a worker, the copy gone with it; then the stroke;
        // then the view's frame from the session itself.
        CanvasObject& photo = *doc.mainScene.FindObject("photo");
        const PaintRect all{0, 0, session.Width(), session.Height()};
        if (drawn) {
            std::shared_ptr<ScenePaintSession> first = session.ShownPictureCopy();
            drawn = first && std::async(std::launch::async, [&, held = std::move(first)]() mutable {
                             const bool ok = ComposeSessionAt(*held, photo, all, 0.125f);
                             held.reset();
                             return ok;
                         }).get();
        }
        session.FinishStrokeWork();
        session.StrokeBegin(5000, 3000, 0xFF3080E0u, 1.0f);
        for (int i = 1; i <= 40; ++i) session.StrokeMove(5000.0f + 50.0f * float(i), 3000.0f + 20.0f * float(i), 0xFF3080E0u, 1.0f);
        session.StrokeEnd();
        session.FinishStrokeWork();
        workers.Settle();
        drawn = drawn && ComposeSessionAt(session, photo, all, 0.125f);
        session.FinishStrokeWork();
        workers.Settle();
        // The buffers sessions before it let go of are freed off the thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        workers.Settle();
        const double held = PeakMemory::StatusMiB("VmRSS:") - documentMiB;
        session.Cancel(doc);
        return drawn ? held : -1;
    };
    state.counters["peak_MiB"] = peakMiB;
    state.counters["step_MiB"] = stepMiB;
    state.counters["first_dab_ms"] = firstDabMs;
    if (kind != 3) {
        state.counters["stroke_MiB"] = heldAfterStroke({});
        state.counters["stroke_kept_MiB"] = heldAfterStroke({.displayNeverHeldBack = true});
        return;
    }
    double held[2] = {}, opening[2] = {};
    for (int round = 0; round < 2; ++round)
        for (const bool copies : {false, true}) {
            held[copies] += heldAfterStroke({.copiesDrawnPicture = copies}) / 2;
            opening[copies] += openMs / 2;
        }
    state.counters["open_ms"] = opening[0];
    state.counters["open_copied_ms"] = opening[1];
    state.counters["stroke_MiB"] = held[0];
    state.counters["stroke_copied_MiB"] = held[1];
}
BENCHMARK(BM_PaintBrushPick_100MP)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("kind")->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// Back to the Move tool after one stroke on a 100 MP photo (12000 x 8000,
// over the whole canvas, no mask): the session's commit on the interface
// thread and the finishes it posts, timed; the session's opening and the
// stroke (on the stroke thread) are not. Arg 0: the commit as the editor
// makes it, storing the display, which holds the working layer already;
// arg 1: the commit that read the whole layer back into the display first.
// The PNG encode the commit starts on a worker is a stand-in of a few
// bytes: it is not the interface's and would load the machine for seconds.
bool EncodeStandIn(const Bitmap&, std::vector<uint8_t>& out) {
    out.assign(16, 0);
    return true;
}

// An opaque 12000 x 8000 picture with detail everywhere, made once for the
// benchmarks that commit over a 100 MP photo; null without the memory.
BitmapPtr BigPhoto() {
    constexpr int kBigW = 12000, kBigH = 8000;
    static const BitmapPtr photo = [] {
        BitmapPtr b = Bitmap::Create(kBigW, kBigH);
        if (!b) return b;
#pragma omp parallel for
        for (int y = 0; y < kBigH; ++y) {
            uint32_t* row = b->Row32(y);
            for (int x = 0; x < kBigW; ++x)
                row[x] = 0xFF000000u | uint32_t((x / 7) & 255) << 16 | uint32_t((y / 5) & 255) << 8 | uint32_t((x ^ y) & 255);
        }
        return b;
    }();
    return photo;
}

// A canvas the size of photo holding one object, "photo", that shows it
// whole, its picture decoded as a project's is after opening.
void PlaceBigPhoto(CQuillfenEditorDoc& doc, const BitmapPtr& photo) {
    const int w = photo->Width(), h = photo->Height();
    doc.mainScene.width = w;
    doc.mainScene.height = h;
    CanvasObject o;
    o.id = o.name = "photo";
    o.width = w;
    o.height = h;
    ImagePart part;
    part.id = "image_1";
    part.encoded.RememberPicture(photo);
    part.decoded = photo;
    part.decodeTried = true;
    part.pixelWidth = part.displayWidth = w;
    part.pixelHeight = part.displayHeight = h;
    o.parts.push_back(std::move(part));
    doc.mainScene.AddObjectToLayer(doc.mainScene.AddLayer(), std::move(o));
}

// The view's picture of the canvas rectangle r of a session's object at
// scale s, as the canvas view composes it; false when it failed.
template <class Session>
bool ComposeSessionAt(Session& session, CanvasObject& object, const PaintRect& r, float s) {
    const int x0 = int(std::floor(r.left * s)), y0 = int(std::floor(r.top * s));
    const int x1 = int(std::ceil(r.right * s)), y1 = int(std::ceil(r.bottom * s));
    CompositeSurface part;
    if (!part.Create(std::max(1, x1 - x0), std::max(1, y1 - y0))) return false;
    CompositeRenderer renderer(part);
    renderer.world = Affine{s, 0, 0, s, -float(x0), -float(y0)};
    float w = 0, h = 0;
    if constexpr (std::is_base_of_v<ScenePaintSession, Session>)
        w = float(session.CanvasWidth()), h = float(session.CanvasHeight());
    else
        w = float(session.Width()), h = float(session.Height());
    session.DrawLayer(renderer, part, object, 0, 0, w, h, false);
    benchmark::DoNotOptimize(part.pixels);
    return !renderer.failed;
}

// Opens the Paint Brush on the photo PlaceBigPhoto placed, its strokes on
// the stroke thread, and waits for its surfaces; false when it did not open.
// atFit: the view draws the session at fit (12.5 %) once, as the canvas view
// does after the pick, so that it holds its canvas-sized display back.
bool OpenPaintBrushOnPhoto(BitmapPaintSession& session, CQuillfenEditorDoc& doc, BenchWorkers& workers,
                           bool atFit = false, const std::string& id = "photo", bool created = false) {
    session.Strokes().SetThreaded(true);
    if (!session.Begin(doc, id, created)) return false;
    session.SetTool(kToolPaintBrush);
    while (!session.DisplayReady()) {
        BackgroundWork::Get().WaitAll();
        workers.RunPosted();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!atFit) return true;
    if (!ComposeSessionAt(session, *doc.mainScene.FindObject(id),
                          PaintRect{0, 0, session.Width(), session.Height()}, 0.125f))
        return false;
    session.FinishStrokeWork();
    return true;
}

constexpr double kBeginFailed = -1, kNotStored = -2;

// One stroke with the Paint Brush on the photo PlaceBigPhoto placed in doc,
// then back to Move: the interface thread's share of the commit (the
// commit and the finishes it posts), in seconds; readsLayer: the commit
// reads the whole layer back first, as it used to. kBeginFailed or
// kNotStored when the session did not open or the commit did not store one
// step. atFit: the view draws the session at fit (12.5 %) first.
// What a commit cost the whole process: every thread's processor seconds
// from the commit until its jobs are done and the stored picture is made,
// and the resident size then.
struct CommitCost {
    double cpuSeconds = 0;
    double residentMiB = 0;
};

double StrokeAndCommitSeconds(CQuillfenEditorDoc& doc, BenchWorkers& workers, bool readsLayer, bool atFit = false,
                              bool twoFarApart = false, CommitCost* cost = nullptr) {
    BitmapPaintSession session;
    session.SetEncoder(EncodeStandIn);
    if (!OpenPaintBrushOnPhoto(session, doc, workers, atFit)) return kBeginFailed;
    if (twoFarApart) {
        // Two strokes across a third of the photo, 1500 pixels apart, as two
        // drags across the view at fit give.
        for (int s = 0; s < 2; ++s) {
            const float y = 3000.0f + 1500.0f * float(s);
            session.StrokeBegin(3000, y, 0xFF3080E0u, 1.0f);
            for (int i = 1; i <= 66; ++i) session.StrokeMove(3000.0f + 50.0f * float(i), y, 0xFF3080E0u, 1.0f);
            session.StrokeEnd();
        }
    } else {
        session.StrokeBegin(5000, 3000, 0xFF3080E0u, 1.0f);
        for (int i = 1; i <= 40; ++i)
            session.StrokeMove(5000.0f + 50.0f * float(i), 3000.0f + 20.0f * float(i), 0xFF3080E0u, 1.0f);
        session.StrokeEnd();
    }
    session.FinishStrokeWork();
    workers.Settle();
    session.UseReferencePaths({.commitReadsWholeLayer = readsLayer});
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    session.Commit(doc);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    seconds += workers.SettleTimingFinishes();
    if (session.IsActive() || doc.mainUndo.undo.size() != 1) return kNotStored;
    if (cost) {
        benchmark::DoNotOptimize(doc.mainScene.FindObject("photo")->parts.front().encoded.WaitPicture());
        workers.Settle();
        cost->cpuSeconds += ProcessCpuSeconds() - cpu0;
        cost->residentMiB = PeakMemory::StatusMiB("VmRSS:");
    }
    return seconds;
}

// Times both paths of a commit in each iteration, the benchmark's own path
// (reference: arg 1) first, so that over the iterations they alternate
// (A B A B): the iteration's time is its own, and the other's mean time and
// the load average are shown beside it (the machine is shared).
// commitSeconds(reference) is the interface thread's share of one commit,
// negative when the commit failed (failure says how).
void TimeBothPaths(benchmark::State& state, const std::function<double(bool)>& commitSeconds, const char* failure) {
    const bool reference = state.range(0) != 0;
    double other = 0, load = 0;
    int n = 0;
    for (auto _ : state) {
        const double own = commitSeconds(reference);
        const double theirs = commitSeconds(!reference);
        if (own < 0 || theirs < 0) {
            state.SkipWithError(failure);
            break;
        }
        double avg[1] = {0};
        if (getloadavg(avg, 1) == 1) load += avg[0];
        other += theirs;
        ++n;
        state.SetIterationTime(own);
    }
    if (n > 0) {
        state.counters[reference ? "ours_ms" : "reference_ms"] = 1000.0 * other / n;
        state.counters["load1"] = load / n;
    }
}

void BM_BackToMoveAfterStroke_100MP(benchmark::State& state) {
    const BitmapPtr photo = BigPhoto();
    if (!photo) {
        state.SkipWithError("no memory");
        return;
    }
    BenchWorkers workers;
    const bool readsLayer = state.range(0) != 0;
    CommitCost cost;
    for (auto _ : state) {
        CQuillfenEditorDoc doc;
        PlaceBigPhoto(doc, photo);
        const double seconds = StrokeAndCommitSeconds(doc, workers, readsLayer, false, false, &cost);
        if (seconds < 0) {
            state.SkipWithError(seconds == kBeginFailed ? "begin failed" : "the commit did not store one step");
            break;
        }
        state.SetIterationTime(seconds);
    }
    // Every thread's share (the commit and the jobs it starts), which the
    // interface thread's time leaves out, and what the process holds after.
    state.counters["process_cpu_ms"] = 1000 * cost.cpuSeconds / double(state.max_iterations);
    state.counters["resident_MiB"] = cost.residentMiB;
}
BENCHMARK(BM_BackToMoveAfterStroke_100MP)->Arg(0)->Arg(1)->ArgName("reads_layer")->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// Back to the Move tool after one stroke on the 100 MP photo placed small
// (an eighth, 1500 x 1000, on a canvas of that size), as photo-bashing
// places camera photos. Interface thread only (the commit and the finishes
// it posts), and the memory the process holds once the commit's work is
// done, beside the photo's own bytes. Run the same benchmark of another
// build beside this one to compare (the commit it times is that build's).
void BM_BackToMoveAfterStrokeOnPhotoDrawnSmall_100MP(benchmark::State& state) {
    const BitmapPtr photo = BigPhoto();
    if (!photo) {
        state.SkipWithError("no memory");
        return;
    }
    BenchWorkers workers;
    double heldMiB = 0, commitCpuMs = 0, finishCpuMs = 0, processCpuMs = 0;
    for (auto _ : state) {
        CQuillfenEditorDoc doc;
        PlaceBigPhoto(doc, photo);
        doc.mainScene.width = 1500, doc.mainScene.height = 1000;
        CanvasObject& o = *doc.mainScene.FindObject("photo");
        o.width = 1500, o.height = 1000;
        o.InvalidateCaches();
        BitmapPaintSession session;
        session.SetEncoder(EncodeStandIn);
        if (!OpenPaintBrushOnPhoto(session, doc, workers)) {
            state.SkipWithError("begin failed");
            break;
        }
        session.StrokeBegin(600, 400, 0xFF3080E0u, 1.0f);
        for (int i = 1; i <= 40; ++i) session.StrokeMove(600.0f + 8.0f * float(i), 400.0f + 3.0f * float(i), 0xFF3080E0u, 1.0f);
        session.StrokeEnd();
        session.FinishStrokeWork();
        workers.Settle();
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = ThreadCpuSeconds();
        const double processCpu0 = ProcessCpuSeconds();
        session.Commit(doc);
        commitCpuMs += 1000 * (ThreadCpuSeconds() - cpu0) / double(state.max_iterations);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu1 = workers.finishCpuSeconds;
        seconds += workers.SettleTimingFinishes();
        finishCpuMs += 1000 * (workers.finishCpuSeconds - cpu1) / double(state.max_iterations);
        if (session.IsActive() || doc.mainUndo.undo.size() != 1) {
            state.SkipWithError("the commit did not store one step");
            break;
        }
        state.SetIterationTime(seconds);
        // The stored picture made, what the process holds beside the photo.
        benchmark::DoNotOptimize(doc.mainScene.FindObject("photo")->parts.front().encoded.WaitPicture());
        workers.Settle();
        processCpuMs += 1000 * (ProcessCpuSeconds() - processCpu0) / double(state.max_iterations);
        heldMiB = PeakMemory::StatusMiB("VmRSS:");
    }
    state.counters["photo_MiB"] = double(photo->Height()) * double(photo->Stride()) / double(1 << 20);
    state.counters["resident_MiB"] = heldMiB;
    // The commit's processor time on the interface thread, which a loaded
    // machine does not stretch as it does the wall time.
    state.counters["commit_cpu_ms"] = commitCpuMs;
    // The finishes the commit's jobs post, on the same thread.
    state.counters["finish_cpu_ms"] = finishCpuMs;
    // Every thread's share: the commit and the jobs it starts.
    state.counters["process_cpu_ms"] = processCpuMs;
}
BENCHMARK(BM_BackToMoveAfterStrokeOnPhotoDrawnSmall_100MP)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// Back to the Move tool after one stroke on the 100 MP photo with a mask
// (a 96 MB plane, not written by the stroke): the display shows the layer
// with the mask laid over it, so it never holds the picture to store.
// Interface thread only (the commit and the finishes it posts). Arg 0: the
// picture copied out of the working layer on a worker, the step recorded at
// once; arg 1: the whole layer read back into the display here first, as
// the commit used to. Each iteration runs both paths, its own first (A B A B
// over the two iterations), and shows the other's time and the load average
// beside its own: the machine is shared.
// A mask plane of the photo's size, grey levels in bands, none white; empty
// (the benchmark skipped) without the photo or the memory.
SharedPlane BigPhotoMask(benchmark::State& state, const BitmapPtr& photo) {
    try {
        if (!photo) throw std::bad_alloc();
        std::vector<uint8_t> bytes(size_t(photo->Width()) * size_t(photo->Height()));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(160 + (i >> 12) % 96);
        return SharedPlane(std::move(bytes));
    } catch (const std::bad_alloc&) {
        state.SkipWithError("no memory");
        return SharedPlane{};
    }
}

void BM_BackToMoveAfterStrokeMasked_100MP(benchmark::State& state) {
    const BitmapPtr photo = BigPhoto();
    const SharedPlane plane = BigPhotoMask(state, photo);
    if (plane.empty()) return;
    BenchWorkers workers;
    // The interface thread's share of one commit; negative when it failed.
    const auto commitSeconds = [&](bool readsLayer) -> double {
        CQuillfenEditorDoc doc;
        PlaceBigPhoto(doc, photo);
        CanvasObject& o = *doc.mainScene.FindObject("photo");
        o.maskPixels = plane;
        o.maskWidth = photo->Width(), o.maskHeight = photo->Height(), o.maskEnabled = true;
        const double seconds = StrokeAndCommitSeconds(doc, workers, readsLayer);
        if (seconds < 0) return -1;
        // The picture's pixels are made (by the job) before the next round.
        if (!doc.mainScene.FindObject("photo")->parts.front().encoded.WaitPicture()) return -1;
        return seconds;
    };
    TimeBothPaths(state, commitSeconds, "the commit did not store one step");
}
BENCHMARK(BM_BackToMoveAfterStrokeMasked_100MP)->Arg(0)->Arg(1)->ArgName("reads_layer")->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// Back to the Move tool after editing the 100 MP photo's mask in mask mode,
// the view at fit (12.5 %), so the session holds its canvas-sized display
// back. Interface thread only (the commit and the finishes it posts). Arg 0:
// the plane sampled from the working layer, the display left held back;
// arg 1: the display made full and read back from the layer first, then
// sampled, as the commit used to. Both paths in each iteration, A B A B,
// the other's time and the load average beside.
// Both paths of a commit timed in turn (TimeBothPaths): one stroke on the
// 100 MP photo PlaceBigPhoto placed and `setUp` changed, the view at fit,
// then back to Move; the reference as StrokeAndCommitSeconds takes it.
void TimeStrokeOnBigPhotoAtFit(benchmark::State& state, const std::function<void(CQuillfenEditorDoc&)>& setUp,
                               const char* failure, bool twoFarApart = false) {
    const BitmapPtr photo = BigPhoto();
    if (!photo) {
        state.SkipWithError("no memory");
        return;
    }
    BenchWorkers workers;
    TimeBothPaths(state, [&](bool reference) -> double {
        CQuillfenEditorDoc doc;
        PlaceBigPhoto(doc, photo);
        setUp(doc);
        return StrokeAndCommitSeconds(doc, workers, reference, true, twoFarApart);
    }, failure);
}

void BM_BackToMoveAfterMaskStroke_100MP(benchmark::State& state) {
    TimeStrokeOnBigPhotoAtFit(state, [](CQuillfenEditorDoc& doc) { doc.mainScene.selectedMaskObjectId = "photo"; },
                              "the mask was not stored as one step");
}
BENCHMARK(BM_BackToMoveAfterMaskStroke_100MP)->Arg(0)->Arg(1)->ArgName("reads_display")->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// A stroke landing on a 100 MP photo (12000 x 8000, over the whole canvas,
// no mask) shown at fit (12.5 %): the interface thread's share, timed: the
// landing of the stroke's patches in the display and the view's picture
// composed again over the canvas rectangle they changed, as the canvas view
// does. Arg 1: the view's draw reads the display kept at its scale, which
// the stroke lane brought up to date; arg 0, the reference as before: the
// draw shrinks the rectangle's part of the canvas-sized display. held_MiB
// is what the session's display buffers hold after the stroke (the
// canvas-sized display, where it has its own, and the reduced one).
void BM_StrokeLandingAtFit_100MP(benchmark::State& state) {
    const BitmapPtr photo = BigPhoto();
    if (!photo) {
        state.SkipWithError("no memory");
        return;
    }
    BenchWorkers workers;
    constexpr float kFit = 0.125f;
    double heldMiB = 0;
    for (auto _ : state) {
        CQuillfenEditorDoc doc;
        PlaceBigPhoto(doc, photo);
        BitmapPaintSession session;
        session.UseReferencePaths({.shrinksDisplay = state.range(0) == 0});
        if (!OpenPaintBrushOnPhoto(session, doc, workers)) {
            state.SkipWithError("begin failed");
            break;
        }
        CanvasObject& object = *doc.mainScene.FindObject("photo");
        const auto compose = [&](const PaintRect& r) { return ComposeSessionAt(session, object, r, kFit); };
        // The first picture of the session (which asks for the display at
        // the view's scale), made before the stroke.
        compose(PaintRect{0, 0, session.Width(), session.Height()});
        session.FinishStrokeWork();
        PaintRect landed;
        session.Strokes().SetLandedListener([&](const PaintRect& r) { GrowRect(landed, r); });
        session.StrokeBegin(5000, 3000, 0xFF3080E0u, 1.0f);
        for (int i = 1; i <= 40; ++i)
            session.StrokeMove(5000.0f + 50.0f * float(i), 3000.0f + 20.0f * float(i), 0xFF3080E0u, 1.0f);
        session.StrokeEnd();
        while (session.Strokes().Pending() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = std::chrono::steady_clock::now();
        session.Strokes().Deliver();
        const bool composed = compose(landed);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        session.FinishStrokeWork();
        if (!composed || landed.Empty()) {
            state.SkipWithError("nothing landed");
            break;
        }
        const CompositeSurface& display = session.Display();
        heldMiB = (display.pixels != photo->Data() ? double(display.width) * display.height * 4 : 0.0) +
                  double(session.Level().Bytes());
        heldMiB /= 1024.0 * 1024.0;
        session.Cancel(doc);
        workers.Settle();
        state.SetIterationTime(seconds);
    }
    state.counters["held_MiB"] = heldMiB;
}
BENCHMARK(BM_StrokeLandingAtFit_100MP)->Arg(1)->Arg(0)->ArgName("reads_level")->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// Back to the Move tool after two strokes on a 100 MP photo, the second
// undone and kept redoable: the commit stores the first and records the
// second as a redo step. Interface thread only (the commit and the finishes
// it posts). Arg 0: each redo step's picture made from the working layer on
// a worker; arg 1: copied on this thread into a new canvas-sized display,
// as the commit used to. Each iteration runs both paths, its own first
// (A B A B over the two iterations), and shows the other's time and the
// load average beside its own: the machine is shared.
// Two strokes on the 100 MP photo, the second undone, then back to Move:
// the interface thread's share of the commit (and the finishes it posts),
// in seconds; negative when it did not store one step and one redo step.
// atFit: the view draws the session at fit first, so its display is held
// back. reference: the path the commit used to take (atFit: the whole layer
// read back into a display made full here; else the redo step's picture
// copied here). turnedWithFilter: the photo turned by 10 degrees with an
// Invert, its painting put back into its placement.
double UndoThenCommitSeconds(const BitmapPtr& photo, BenchWorkers& workers, bool atFit, bool reference,
                             bool turnedWithFilter = false, const SharedPlane* mask = nullptr) {
    CQuillfenEditorDoc doc;
    PlaceBigPhoto(doc, photo);
    if (turnedWithFilter) {
        CanvasObject& o = *doc.mainScene.FindObject("photo");
        o.rotation = 10;
        o.effects.push_back(MakeEffectInstance(kEffectInvert));
    }
    if (mask) {
        CanvasObject& o = *doc.mainScene.FindObject("photo");
        o.maskPixels = *mask;
        o.maskWidth = photo->Width(), o.maskHeight = photo->Height(), o.maskEnabled = true;
    }
    BitmapPaintSession session;
    session.SetEncoder(EncodeStandIn);
    if (!OpenPaintBrushOnPhoto(session, doc, workers, atFit)) return -1;
    session.FinishStrokeWork();
    for (int s = 0; s < 2; ++s) {
        const float y0 = 3000.0f + 1500.0f * float(s);
        session.StrokeBegin(5000, y0, 0xFF3080E0u, 1.0f);
        for (int i = 1; i <= 40; ++i)
            session.StrokeMove(5000.0f + 50.0f * float(i), y0 + 20.0f * float(i), 0xFF3080E0u, 1.0f);
        session.StrokeEnd();
    }
    session.FinishStrokeWork();
    session.UndoStroke();
    session.FinishStrokeWork();
    workers.Settle();
    session.UseReferencePaths(atFit && !mask ? SessionReferencePaths{.commitReadsWholeLayer = reference}
                                             : SessionReferencePaths{.redoPicturesHere = reference});
    const auto t0 = std::chrono::steady_clock::now();
    session.Commit(doc);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    seconds += workers.SettleTimingFinishes();
    if (session.IsActive() || doc.mainUndo.undo.size() != 1 || doc.mainUndo.redo.size() != 1) return -1;
    return seconds;
}

void BM_BackToMoveAfterUndo_100MP(benchmark::State& state) {
    const BitmapPtr photo = BigPhoto();
    if (!photo) {
        state.SkipWithError("no memory");
        return;
    }
    BenchWorkers workers;
    TimeBothPaths(state, [&](bool here) { return UndoThenCommitSeconds(photo, workers, false, here); },
                  "the commit did not store one step and one redo step");
}
BENCHMARK(BM_BackToMoveAfterUndo_100MP)->Arg(0)->Arg(1)->ArgName("here")->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same at fit (12.5 %), the display held back. Arg 0: the commit's
// picture and the redo step's copied out of the layer on workers; arg 1:
// the display made full and the layer read back into it here first, as the
// commit did while a stroke was kept redoable. Both paths in each
// iteration, A B A B, the other's time and the load average beside.
void BM_BackToMoveAfterUndoAtFit_100MP(benchmark::State& state) {
    const BitmapPtr photo = BigPhoto();
    if (!photo) {
        state.SkipWithError("no memory");
        return;
    }
    BenchWorkers workers;
    TimeBothPaths(state, [&](bool readsLayer) { return UndoThenCommitSeconds(photo, workers, true, readsLayer); },
                  "the commit did not store one step and one redo step");
}
BENCHMARK(BM_BackToMoveAfterUndoAtFit_100MP)->Arg(0)->Arg(1)->ArgName("reads_layer")->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same on the photo turned by 10 degrees with an Invert. Arg 0: the
// commit's picture and the redo step's compared with the layer's first
// pixels where it was written; arg 1: each drawn over the whole canvas and
// compared whole, as the commit used to. Both paths in each iteration.
void BM_BackToMoveAfterUndoOnTurnedFilteredPhoto_100MP(benchmark::State& state) {
    const BitmapPtr photo = BigPhoto();
    if (!photo) {
        state.SkipWithError("no memory");
        return;
    }
    BenchWorkers workers;
    TimeBothPaths(state, [&](bool wholeCanvas) { return UndoThenCommitSeconds(photo, workers, true, wholeCanvas, true); },
                  "the commit did not store one step and one redo step");
}
BENCHMARK(BM_BackToMoveAfterUndoOnTurnedFilteredPhoto_100MP)->Arg(0)->Arg(1)->ArgName("whole_canvas")->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same on the photo with a mask, the view at fit (the session lets go of
// its display). Arg 0: the commit's picture and the redo step's copied out
// of the layer on a worker, the object's plane going with each; arg 1: each
// read back into the display and stored from it, as masked objects' were.
// Both paths in each iteration.
void BM_BackToMoveAfterUndoMasked_100MP(benchmark::State& state) {
    const BitmapPtr photo = BigPhoto();
    const SharedPlane plane = BigPhotoMask(state, photo);
    if (plane.empty()) return;
    BenchWorkers workers;
    TimeBothPaths(state, [&](bool here) { return UndoThenCommitSeconds(photo, workers, true, here, false, &plane); },
                  "the commit did not store one step and one redo step");
}
BENCHMARK(BM_BackToMoveAfterUndoMasked_100MP)->Arg(0)->Arg(1)->ArgName("redo_here")->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// Painting on a new object over the 100 MP photo, nothing selected, as a
// press of the Paint Brush makes it: the object made for painting, its
// session opened at the press and drawn at fit, one stroke, back to Move.
// Interface thread only (the commit and the finishes it posts). Arg 0: the
// painted rectangle found from the working layer's written tiles; arg 1:
// from the whole canvas-sized display, as the commit used to. Both paths
// in each iteration, A B A B, the other's time and the load average beside;
// peak_MiB: what the session held at most above the photo (the
// preparation, the stroke and the commit), on the benchmark's own path.
void BM_BackToMoveAfterStrokeOnNewObject_100MP(benchmark::State& state) {
    const BitmapPtr photo = BigPhoto();
    if (!photo) {
        state.SkipWithError("no memory");
        return;
    }
    BenchWorkers workers;
    double peakMiB = 0;
    const bool reference = state.range(0) != 0;
    const auto commitSeconds = [&](bool scansDisplay) -> double {
        CQuillfenEditorDoc doc;
        PlaceBigPhoto(doc, photo);
        doc.mainScene.ClearSelection();
        std::string id;
        if (!doc.mainScene.AddEmptyObject(&id)) return kBeginFailed;
        workers.Settle();
        PeakMemory peak;
        peak.Start();
        BitmapPaintSession session;
        session.SetEncoder(EncodeStandIn);
        if (!OpenPaintBrushOnPhoto(session, doc, workers, true, id, true)) return kBeginFailed;
        session.StrokeBegin(5000, 3000, 0xFF3080E0u, 1.0f);
        for (int i = 1; i <= 40; ++i)
            session.StrokeMove(5000.0f + 50.0f * float(i), 3000.0f + 20.0f * float(i), 0xFF3080E0u, 1.0f);
        session.StrokeEnd();
        session.FinishStrokeWork();
        workers.Settle();
        session.UseReferencePaths({.commitReadsWholeLayer = scansDisplay});
        const auto t0 = std::chrono::steady_clock::now();
        session.Commit(doc);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seconds += workers.SettleTimingFinishes();
        if (scansDisplay == reference) peakMiB = peak.PeakAboveStartMiB();
        if (session.IsActive() || doc.mainUndo.undo.size() != 1) return kNotStored;
        return seconds;
    };
    TimeBothPaths(state, commitSeconds, "the commit did not store one step");
    state.counters["peak_MiB"] = peakMiB;
}
BENCHMARK(BM_BackToMoveAfterStrokeOnNewObject_100MP)->Arg(0)->Arg(1)->ArgName("scans_display")->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// Back to Move after one stroke on the 100 MP photo turned by 10 degrees
// with a filter (Invert), at fit: the painting is put back into the turned
// placement. Interface thread only (the commit and the finishes it posts).
// Arg 0: the painting compared with the object as drawn only where the
// layer was written, from the pixels the journal kept there; arg 1: the
// object drawn over the whole canvas and compared with it, the layer read
// back first, as the commit used to. Both paths in each iteration, A B A B,
// the other's time and the load average beside.
void BM_BackToMoveAfterStrokeOnTurnedFilteredPhoto_100MP(benchmark::State& state) {
    TimeStrokeOnBigPhotoAtFit(state, [](CQuillfenEditorDoc& doc) {
        CanvasObject& o = *doc.mainScene.FindObject("photo");
        o.rotation = 10;
        o.effects.push_back(MakeEffectInstance(kEffectInvert));
    }, "the commit did not store one step");
}
BENCHMARK(BM_BackToMoveAfterStrokeOnTurnedFilteredPhoto_100MP)->Arg(0)->Arg(1)->ArgName("whole_canvas")->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same after two strokes far apart (a third of the photo long, 1500
// pixels apart): what is compared is the blocks the strokes wrote, not the
// rectangle around both.
void BM_BackToMoveAfterTwoStrokesOnTurnedFilteredPhoto_100MP(benchmark::State& state) {
    TimeStrokeOnBigPhotoAtFit(state, [](CQuillfenEditorDoc& doc) {
        CanvasObject& o = *doc.mainScene.FindObject("photo");
        o.rotation = 10;
        o.effects.push_back(MakeEffectInstance(kEffectInvert));
    }, "the commit did not store one step", true);
}
BENCHMARK(BM_BackToMoveAfterTwoStrokesOnTurnedFilteredPhoto_100MP)->Arg(0)->Arg(1)->ArgName("whole_canvas")->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// Back to Move after one stroke on the 100 MP photo turned by 10 degrees
// with a Gaussian Blur (the default radius, 600 pixels), at fit, as the
// editor takes it: the object's filtered picture drawn before the Paint
// Brush is picked, then the commit, the new picture and its filtered
// picture as the next draw asks for it. Arg 0: the session, opened on a
// drawn filtered picture, makes the blur's columns' state on a worker, and
// the commit brings the kept result up to date where the stroke reaches;
// arg 1, main's path: the filtered picture drawn only once the session is
// open, so that nothing is made for it and the commit leaves the filters
// to run whole on the new picture at that draw. Every thread's processor
// seconds from the commit until that picture is made (process_cpu_ms),
// from the pick until the session's work is done (open_cpu_ms), the most
// the process held above what it held before the commit (peak_MiB) and
// what it still held once it was done (held_after_MiB), for each path;
// both paths in each iteration, A B A B, with the load average. Arg 2: the
// editor's path after a rest, the kept result put aside on disk before the
// pick (as a view at rest puts it) against arg 0's path with the result in
// memory; rest_MiB is what the process held above its start once the new
// result was put aside too (the editor at rest again), against rest with
// the result in memory, and aside_cpu_ms, aside_again_cpu_ms what putting
// the result aside cost before the pick and after the commit.
void BM_BackToMoveAfterStrokeOnTurnedBlurredPhoto_100MP(benchmark::State& state) {
    const BitmapPtr photo = BigPhoto();
    if (!photo) {
        state.SkipWithError("no memory");
        return;
    }
    BenchWorkers workers;
    const bool reference = state.range(0) == 1, aside = state.range(0) == 2;
    double cpu[2] = {0, 0}, openCpu[2] = {0, 0}, peakMiB[2] = {0, 0}, heldMiB[2] = {0, 0}, restMiB[2] = {0, 0};
    double asideCpu = 0, asideAgainCpu = 0, load = 0;
    int runs = 0;
    // One stroke and back to Move on one path (index `at` of the figures);
    // false when it failed.
    const auto run = [&](bool whole, bool putAside, int at) -> bool {
        const double start = PeakMemory::StatusMiB("VmRSS:");
        CQuillfenEditorDoc doc;
        // The object holds its own picture, as one decoded from a project
        // does: nothing else keeps the picture the stroke replaces.
        {
            const BitmapPtr own = photo->Clone();
            if (!own) return false;
            PlaceBigPhoto(doc, own);
        }
        {
            CanvasObject& o = *doc.mainScene.FindObject("photo");
            o.rotation = 10;
            o.effects.push_back(MakeEffectInstance(kEffectGaussianBlur));
        }
        const auto draw = [&] {
            CanvasObject& o = *doc.mainScene.FindObject("photo");
            float ox = 0, oy = 0;
            return o.GetEffectBitmap(o.GetBaseBitmap(), ox, oy, FilterJob()) != nullptr;
        };
        if (!whole && !draw()) return false;
        const auto putAsideResult = [&] {
            const BitmapPtr& result = doc.mainScene.FindObject("photo")->caches.effect;
            return result && result->PutPixelsAside();
        };
        const double aside0 = ProcessCpuSeconds();
        if (putAside && !putAsideResult()) return false;
        asideCpu += ProcessCpuSeconds() - aside0;
        BitmapPaintSession session;
        session.SetEncoder(EncodeStandIn);
        const double open0 = ProcessCpuSeconds();
        if (!OpenPaintBrushOnPhoto(session, doc, workers, true)) return false;
        workers.Settle();
        openCpu[at] += ProcessCpuSeconds() - open0;
        if (whole && !draw()) return false;
        session.StrokeBegin(5000, 3000, 0xFF3080E0u, 1.0f);
        for (int i = 1; i <= 40; ++i)
            session.StrokeMove(5000.0f + 50.0f * float(i), 3000.0f + 20.0f * float(i), 0xFF3080E0u, 1.0f);
        session.StrokeEnd();
        session.FinishStrokeWork();
        workers.Settle();
        PeakMemory peak;
        peak.Start();
        const double before = PeakMemory::StatusMiB("VmRSS:");
        const double cpu0 = ProcessCpuSeconds();
        session.Commit(doc);
        workers.SettleTimingFinishes();
        if (session.IsActive() || doc.mainUndo.undo.size() != 1) return false;
        CanvasObject& o = *doc.mainScene.FindObject("photo");
        float ox = 0, oy = 0;
        const BitmapPtr filtered = o.GetEffectBitmap(o.GetBaseBitmap(), ox, oy, FilterJob());
        if (!filtered) return false;
        workers.Settle();
        cpu[at] += ProcessCpuSeconds() - cpu0;
        peakMiB[at] = std::max(peakMiB[at], peak.PeakAboveStartMiB());
        heldMiB[at] = std::max(heldMiB[at], PeakMemory::StatusMiB("VmRSS:") - before);
        const double again0 = ProcessCpuSeconds();
        if (putAside && !putAsideResult()) return false;
        asideAgainCpu += ProcessCpuSeconds() - again0;
        restMiB[at] = std::max(restMiB[at], PeakMemory::StatusMiB("VmRSS:") - start);
        return true;
    };
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!(aside ? run(false, true, 0) && run(false, false, 1) : run(reference, false, 0) && run(!reference, false, 1))) {
            state.SkipWithError("the commit did not store one step");
            break;
        }
        double avg[1] = {0};
        if (getloadavg(avg, 1) == 1) load += avg[0];
        ++runs;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    if (runs > 0) {
        state.counters["process_cpu_ms"] = 1000 * cpu[0] / runs;
        state.counters["other_process_cpu_ms"] = 1000 * cpu[1] / runs;
        state.counters["open_cpu_ms"] = 1000 * openCpu[0] / runs;
        state.counters["other_open_cpu_ms"] = 1000 * openCpu[1] / runs;
        state.counters["peak_MiB"] = peakMiB[0];
        state.counters["other_peak_MiB"] = peakMiB[1];
        state.counters["held_after_MiB"] = heldMiB[0];
        state.counters["other_held_after_MiB"] = heldMiB[1];
        if (aside) {
            state.counters["rest_MiB"] = restMiB[0];
            state.counters["other_rest_MiB"] = restMiB[1];
            // Putting the result aside at rest (written whole to the disk),
            // and the new one after the commit (what the commit wrote).
            state.counters["aside_cpu_ms"] = 1000 * asideCpu / runs;
            state.counters["aside_again_cpu_ms"] = 1000 * asideAgainCpu / runs;
        }
        state.counters["load1"] = load / runs;
    }
}
BENCHMARK(BM_BackToMoveAfterStrokeOnTurnedBlurredPhoto_100MP)->Arg(0)->Arg(1)->Arg(2)->ArgName("filters_whole")->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// Back to Move after editing the mask of the 100 MP photo turned by 10
// degrees in mask mode, at fit. Interface thread only. Arg 0: the plane read
// back from the display where the layer was written, kept elsewhere; arg 1:
// the same after the layer was read back into the display, as the commit
// used to. Both paths in each iteration, A B A B.
void BM_BackToMoveAfterMaskStrokeTurned_100MP(benchmark::State& state) {
    TimeStrokeOnBigPhotoAtFit(state, [](CQuillfenEditorDoc& doc) {
        doc.mainScene.FindObject("photo")->rotation = 10;
        doc.mainScene.selectedMaskObjectId = "photo";
    }, "the mask was not stored as one step");
}
BENCHMARK(BM_BackToMoveAfterMaskStrokeTurned_100MP)->Arg(0)->Arg(1)->ArgName("reads_layer")->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// A buffer view of 640 x 640 opaque-ish pixels for single-dab benchmarks.
struct DabBuffer : ICanvasWriteView {
    static constexpr int kSide = 640;
    std::vector<uint32_t> px;
    DabBuffer() : px(size_t(kSide) * kSide) {
        for (size_t i = 0; i < px.size(); ++i) px[i] = 0xC0000000u | uint32_t(i * 2654435761u >> 8);
    }
    int Width() const override { return kSide; }
    int Height() const override { return kSide; }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override {
        for (int r = 0; r < h; ++r) std::copy_n(&px[size_t(y + r) * kSide + x], w, out + size_t(r) * w);
    }
    void WriteRect(int x, int y, int w, int h, const uint32_t* in) override {
        for (int r = 0; r < h; ++r) std::copy_n(in + size_t(r) * w, w, &px[size_t(y + r) * kSide + x]);
    }
};

// One 500 px smudge dab (a soft tip, strength 0.8) a pixel past the last:
// integer vector rows against the float one-pixel form, at the same thread
// count (the float form does not share out its rows).
void SmudgeDab(benchmark::State& state, bool vector) {
    ThreadScope threads(int(state.range(0)));
    BrushSettings s;
    s.size = 500;
    s.hardness = 0.5f;
    DabBuffer buffer;
    DabRenderer renderer;
    BrushStrokeState stroke;
    PixelReservoir patch;
    renderer.BeginSmudge(buffer, 320, 320, stroke, patch, s);
    renderer.SetForm(vector ? DabForm::Vector : DabForm::Scalar);
    float x = 300;
    for (auto _ : state) {
        renderer.StampSmudgeDab(buffer, x, 320, patch, s, 0.8f);
        x = x >= 340 ? 300 : x + 1;
        benchmark::ClobberMemory();
    }
}
void BM_SmudgeDab(benchmark::State& state) { SmudgeDab(state, true); }
void BM_SmudgeDabScalar(benchmark::State& state) { SmudgeDab(state, false); }
BENCHMARK(BM_SmudgeDab)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmudgeDabScalar)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// One 100 px paint dab onto a half-transparent buffer: four pixels at a time
// against the one-pixel form.
void PaintDab(benchmark::State& state, bool vector) {
    BrushSettings s;
    s.size = 100;
    s.hardness = 0.5f;
    DabRenderer renderer;
    renderer.BuildTip(s);
    struct Buffer : ICanvasWriteView {
        std::vector<uint32_t> px = std::vector<uint32_t>(128 * 128, 0x80336699u);
        int Width() const override { return 128; }
        int Height() const override { return 128; }
        void ReadRect(int x, int y, int w, int h, uint32_t* out) override {
            for (int r = 0; r < h; ++r) std::copy_n(&px[size_t(y + r) * 128 + x], w, out + size_t(r) * w);
        }
        void WriteRect(int x, int y, int w, int h, const uint32_t* in) override {
            for (int r = 0; r < h; ++r) std::copy_n(in + size_t(r) * w, w, &px[size_t(y + r) * 128 + x]);
        }
    } buffer;
    renderer.SetForm(vector ? DabForm::Vector : DabForm::Scalar);
    for (auto _ : state) {
        renderer.StampPaintDab(buffer, 64, 64, 0xFF2080E0u, renderer.Tip().data(), renderer.TipSize(), 0.5f, false);
        benchmark::ClobberMemory();
    }
}
void BM_PaintDab(benchmark::State& state) { PaintDab(state, true); }
void BM_PaintDabScalar(benchmark::State& state) { PaintDab(state, false); }
BENCHMARK(BM_PaintDab)->UseRealTime();
BENCHMARK(BM_PaintDabScalar)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
