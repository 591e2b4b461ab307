// Smart fill: a whole fill on several threads beside the same fill on one
// thread along the plain reference paths (identical output); a large hole
// beside OpenCV's shift-map inpainting of the same image and hole; a small hole
// in a large image (time and peak memory, which must follow the hole, not the
// image); how long a cancel at the largest image takes to return; the banded
// vote beside the reference vote over the same field, and the packed patch
// distance beside the pixel-by-pixel one.
#include "brushes/BitmapPaintSession.h"
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/CanvasObjectDraw.h"
#include "document/PaintSessionProvider.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/PendingInpaint.h"
#include "bench/BenchWorkers.h"
#include "bench/PeakMemory.h"
#include "platform/BackgroundWork.h"
#include "platform/Codecs.h"
#include "platform/LargePages.h"
#include "platform/MatMemory.h"
#include "scene/SelectionMask.h"
#include "selection/InpaintApply.h"
#include "selection/InpaintEngine.h"
#include "selection/InpaintFill.h"
#include "selection/InpaintOverlay.h"
#include "selection/InpaintSession.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/xphoto.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The editor's matrices take their memory as its large blocks do (mapped, and
// returned a few megabytes at a time): the benchmarks of its paths do the
// same while they run, where a plain heap block freed whole would hold the
// address space, and the measured thread's next allocation, for tens of
// milliseconds. The OpenCV references keep OpenCV's own allocator.
struct EditorMatMemory {
    cv::MatAllocator* saved = cv::Mat::getDefaultAllocator();
    EditorMatMemory() { InstallMappedMatMemory(); }
    ~EditorMatMemory() { cv::Mat::setDefaultAllocator(saved); }
    EditorMatMemory(const EditorMatMemory&) = delete;
    EditorMatMemory& operator=(const EditorMatMemory&) = delete;
};

// Colour waves with noise and a rectangular hole (by default the middle ninth
// of the image).
struct Scene {
    int w, h;
    std::vector<uint8_t> pixels, hole, out, source;
    Scene(int width, int height, int holeW = 0, int holeH = 0)
        : w(width), h(height), pixels(size_t(w) * h * 4), hole(size_t(w) * h), out(pixels.size()) {
        if (holeW == 0) holeW = w / 3, holeH = h / 3;
        const int hx = (w - holeW) / 2, hy = (h - holeH) / 2;
        std::mt19937 rng(9);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
                p[0] = uint8_t(128 + 100 * std::sin(x * 0.3) + rng() % 20);
                p[1] = uint8_t(128 + 100 * std::cos(y * 0.23 + x * 0.05) + rng() % 20);
                p[2] = uint8_t((x * 7 + y * 3) & 255);
                p[3] = 255;
                hole[size_t(y) * w + x] = (x >= hx && x < hx + holeW && y >= hy && y < hy + holeH) ? 255 : 0;
            }
    }
    // The inpaint workspace's starting source: everything outside the hole.
    void AddSource() {
        source.resize(hole.size());
        for (size_t i = 0; i < hole.size(); ++i) source[i] = hole[i] ? 0 : 255;
    }
    InpaintResult Fill(bool parallel, const CancelFlag* cancel = nullptr) {
        const InpaintPlane src{source.data(), w, h, w};
        const InpaintResult r = InpaintFill({pixels.data(), w, h, int64_t(w) * 4}, {hole.data(), w, h, w},
                                            source.empty() ? nullptr : &src, {out.data(), w, h, int64_t(w) * 4},
                                            cancel, {1, parallel});
        benchmark::DoNotOptimize(r);
        return r;
    }
};

void BM_InpaintFill(benchmark::State& state) {
    Scene s(int(state.range(0)), int(state.range(0)) * 3 / 4);
    for (auto _ : state) s.Fill(true);
}
BENCHMARK(BM_InpaintFill)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InpaintFill_SerialReference(benchmark::State& state) {
    Scene s(int(state.range(0)), int(state.range(0)) * 3 / 4);
    for (auto _ : state) s.Fill(false);
}
BENCHMARK(BM_InpaintFill_SerialReference)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 16 x 16 hole in a 4096 x 4096 image on every thread, without a source mask
// (0) and with the workspace's starting one (1): the time and the memory must
// follow the hole. peak_MiB is the fill's own peak: the buffers it is handed
// (the image, the hole, the source mask when there is one, and the output:
// 144 or 160 MiB) plus the most resident memory the fills added on top of
// them (fill_MiB). What the process held before, such as pictures of other
// benchmarks in the same run, counts in neither.
void BM_InpaintFill_SmallHoleLargeImage(benchmark::State& state) {
    Scene s(4096, 4096, 16, 16);
    if (state.range(0)) s.AddSource();
    const double inputs =
        double(s.pixels.size() + s.hole.size() + s.out.size() + s.source.size()) / (1024.0 * 1024.0);
    PeakMemory peak;
    peak.Start();
    for (auto _ : state) s.Fill(true);
    const double added = peak.PeakAboveStartMiB();
    state.counters["peak_MiB"] = inputs + added;
    state.counters["fill_MiB"] = added;
}
BENCHMARK(BM_InpaintFill_SmallHoleLargeImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A 256 x 256 hole in a 2048 x 2048 image on every thread, beside OpenCV's
// shift-map inpainting of the same image and hole (its default threads). The
// reference does the same work end to end: BGRA in, the filled BGRA out (its
// 3-channel input is meant to be Lab, so it converts both ways).
void BM_InpaintFill_LargeHole(benchmark::State& state) {
    Scene s(2048, 2048, 256, 256);
    for (auto _ : state) s.Fill(true);
}
BENCHMARK(BM_InpaintFill_LargeHole)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_InpaintFill_LargeHoleShiftMapOpenCV(benchmark::State& state) {
    Scene s(2048, 2048, 256, 256);
    const cv::Mat bgra(s.h, s.w, CV_8UC4, s.pixels.data());
    const cv::Mat hole(s.h, s.w, CV_8UC1, s.hole.data());
    cv::Mat valid, bgr, lab, filled, out(s.h, s.w, CV_8UC4, s.out.data());
    cv::compare(hole, 0, valid, cv::CMP_EQ);  // the reference wants the known pixels marked
    for (auto _ : state) {
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
        cv::xphoto::inpaint(lab, valid, filled, cv::xphoto::INPAINT_SHIFTMAP);
        cv::cvtColor(filled, bgr, cv::COLOR_Lab2BGR);
        cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_InpaintFill_LargeHoleShiftMapOpenCV)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Apply of the inpaint workspace through its job, as the editor runs it: a
// side x side bitmap object on a canvas of its size, opened in a paint
// session, a 16 x 16 hole selected in its middle and the workspace begun;
// then the job's Prepare, Run (the fill, on the worker in the editor, and
// the object's new picture made from the filled pixels), Deliver and the
// commit of the result into the object as one undo step
// (WritePendingInpaintResult: the picture the job made stored as the
// object's, else a paint session on the object, the write and its commit). Arg 1 picks the time reported: 0 all four steps, 1 the
// interface thread's share (Prepare + Deliver + commit), 2 the job's own
// share of it (Prepare + Deliver), 3 the interface thread's share when the
// result lands in the paint session the canvas opens again (a brush or
// selection tool picked): Prepare + Deliver + the session's Begin and the
// queued write (encode_ms does not apply: nothing is encoded until the
// session is committed). Background jobs run on workers with their
// results handed back, as in the editor: the commit's PNG encode of the
// object is such a job, so it is not in these times; encode_ms is how long
// it then took until the bytes were there (the object draws its new picture
// meanwhile; Save waits for them). Counters: the longest of each step
// (prepare_ms, run_ms, deliver_ms, commit_ms, encode_ms) and the most the
// four steps added at their peak to the resident set they started from
// (added_MiB: the copies they make, not the scene they were handed nor what
// other benchmarks left in the process).
struct ApplyScene {
    CQuillfenEditorDoc doc;
    BitmapPaintSession paint;
    InpaintSession session;
    bool ok = false;

    ApplyScene(int w, int h) {
        doc.mainScene.width = float(w);
        doc.mainScene.height = float(h);
        BitmapPtr b = Bitmap::Create(w, h);
        if (!b) return;
        std::mt19937 rng(9);
        for (int y = 0; y < h; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(b->Row(y));
            for (int x = 0; x < w; ++x)
                row[x] = 0xFF000000u | uint32_t(128 + int(100 * std::sin(x * 0.3)) + int(rng() % 20)) |
                         uint32_t((x * 7 + y * 3) & 255) << 8 | uint32_t((x + 3 * y) & 255) << 16;
        }
        CanvasObject o;
        o.id = "bmp";
        o.width = float(w);
        o.height = float(h);
        ImagePart part;
        part.id = "image_1";
        std::vector<uint8_t> pngBytes;
        if (!EncodePng(*b, pngBytes)) return;
        part.encoded = std::move(pngBytes);
        part.pixelWidth = float(w);
        part.pixelHeight = float(h);
        o.parts.push_back(std::move(part));
        Layer& layer = doc.mainScene.AddLayer();
        doc.mainScene.AddObjectToLayer(layer, o);
        doc.mainScene.SelectObject("bmp");
        doc.mainScene.EnsureSelectionMask();
        std::vector<uint8_t> hole(16 * 16, 255);
        doc.mainScene.selectionMask->WriteRect(w / 2 - 8, h / 2 - 8, 16, 16, hole.data());
        ok = true;
    }
    // Opens the workspace as "Inpaint (Smart Fill)..." does: the session
    // begins on the paint session, which is then committed. The time of the
    // session's Begin (the interface thread's work) goes to beginMs.
    bool Begin(double* beginMs = nullptr) {
        if (!paint.Begin(doc, "bmp", false)) return false;
        const auto t0 = std::chrono::steady_clock::now();
        const bool begun = session.Begin(doc);
        if (beginMs)
            *beginMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        return begun && doc.CommitPaintSession();
    }
};

void BM_InpaintApply(benchmark::State& state) {
    const EditorMatMemory matMemory;
    const int side = int(state.range(0));
    const bool inSession = state.range(1) == 3;
    BenchWorkers workers;
    const InterfaceThreadUnmaps unmaps;
    ApplyScene scene(side, side);
    if (!scene.ok) {
        state.SkipWithError("the scene could not be made");
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    double prepare = 0, run = 0, deliver = 0, commit = 0, encode = 0, added = 0;
    PeakMemory peak;
    for (auto _ : state) {
        workers.Settle();
        WaitForDeferredUnmaps();
        if (!scene.Begin()) {
            state.SkipWithError("the workspace could not be begun");
            return;
        }
        peak.Start();
        const auto t0 = Clock::now();
        auto job = std::make_unique<InpaintApplyJob>();
        const bool prepared = job->Prepare(scene.session, &scene.doc);
        const auto t1 = Clock::now();
        const bool filled = prepared && job->Run(nullptr);
        const auto t2 = Clock::now();
        if (filled) job->Deliver(scene.session, scene.doc);
        scene.session.Reset();
        job.reset();
        const auto t3 = Clock::now();
        bool written = false;
        if (inSession) {
            // Back on the canvas with a brush or selection tool picked: the
            // canvas opens a paint session on the object (its surfaces
            // filled on the stroke thread) and queues the result's write to
            // it, as CCanvasLayoutView::SyncPaintSession does.
            PendingInpaintResult& fill = scene.doc.PendingInpaint();
            written = filled && !fill.pixels.empty() && scene.paint.Begin(scene.doc, "bmp", false) &&
                      scene.paint.QueueWritePixels(fill.x, fill.y, fill.pixels.cols, fill.pixels.rows,
                                                   fill.pixels.data, int32_t(fill.pixels.step));
            scene.doc.PendingInpaint() = PendingInpaintResult{};
        } else {
            written = filled && WritePendingInpaintResult(scene.doc);
        }
        const auto t4 = Clock::now();
        if (!written) {
            state.SkipWithError("the fill was not written");
            return;
        }
        const CanvasObject* object = scene.doc.mainScene.FindObject("bmp");
        if (!inSession && (!object || object->parts.empty() || object->parts.front().encoded.WaitFailed())) {
            state.SkipWithError("the filled object was not encoded");
            return;
        }
        encode = std::max(encode, ms(Clock::now() - t4));
        workers.Settle();
        added = std::max(added, peak.PeakAboveStartMiB());
        // The next fill starts from the unfilled picture again; a fill of the
        // filled one would write what is there already, which stores nothing.
        if (inSession) scene.paint.Cancel(scene.doc);
        else scene.doc.OnEditUndo();
        workers.Settle();
        prepare = std::max(prepare, ms(t1 - t0));
        run = std::max(run, ms(t2 - t1));
        deliver = std::max(deliver, ms(t3 - t2));
        commit = std::max(commit, ms(t4 - t3));
        const double job_ = ms(t1 - t0) + ms(t3 - t2);
        const double ui = job_ + ms(t4 - t3);
        const double whole = ui + ms(t2 - t1);
        state.SetIterationTime((state.range(1) == 0 ? whole : state.range(1) == 2 ? job_ : ui) / 1e3);
    }
    state.counters["prepare_ms"] = prepare;
    state.counters["run_ms"] = run;
    state.counters["deliver_ms"] = deliver;
    state.counters["commit_ms"] = commit;
    state.counters["encode_ms"] = encode;
    state.counters["added_MiB"] = added;
}
BENCHMARK(BM_InpaintApply)
    ->Args({4096, 0})
    ->Args({8192, 1})
    ->Args({8192, 2})
    ->Args({8192, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

// Entering the inpaint workspace on a camera's picture (a 6000 x 4000 object
// on a canvas of its size, a 64 x 64 hole): InpaintSession::Begin with its
// copying run as a job on the fill's lane, as the editor runs it. The time
// reported is the interface thread's share (Begin until its job is
// submitted; the job is waited for behind held input); copy_ms is the job's
// part, its landing included.
void BM_InpaintBegin_24MP(benchmark::State& state) {
    const EditorMatMemory matMemory;
    ApplyScene scene(6000, 4000);
    if (!scene.ok) {
        state.SkipWithError("the scene could not be made");
        return;
    }
    std::vector<uint8_t> hole(64 * 64, 255);
    scene.doc.mainScene.selectionMask->WriteRect(2968, 1968, 64, 64, hole.data());
    double copyMs = 0, worst = 0;
    BenchWorkers workers;
    for (auto _ : state) {
        if (!scene.paint.Begin(scene.doc, "bmp", false)) {
            state.SkipWithError("the paint session could not be begun");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        bool begun = false;
        scene.session.Begin(scene.doc, [&begun](bool b) { begun = b; });
        const auto submitted = std::chrono::steady_clock::now();
        BackgroundWork::Get().Wait(InpaintJobKey(scene.doc));
        const auto t1 = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        copyMs = std::chrono::duration<double, std::milli>(t1 - submitted).count();
        if (!begun || !scene.doc.CommitPaintSession()) {
            state.SkipWithError("the workspace could not be begun");
            return;
        }
        scene.session.Reset();
        worst = std::max(worst, copyMs);
        state.SetIterationTime((ms - copyMs) / 1e3);
    }
    state.counters["copy_ms"] = worst;
}
BENCHMARK(BM_InpaintBegin_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Undo and Redo of a fill on a camera's picture while the paint session the
// canvas opened on it stays open (a brush or selection tool picked): a 6000 x
// 4000 object on a canvas of its size, a 64 x 64 fill written into the
// session as Apply writes it. The time reported is the interface thread's
// share of one step, the mean of an Undo and a Redo: the session's step (the
// fill's box put back into the working layer, the display patched there) and
// the canvas picture made current again, as the view does at its next frame.
// Ours: the session tells the view the step's rectangle, which is composed
// again. Reference: the view is not told, the document's change redraws
// everything, and the whole canvas picture is composed on the spot.
void InpaintUndoRedo(benchmark::State& state, bool toldTheRectangle) {
    const EditorMatMemory matMemory;
    BenchWorkers workers;
    ApplyScene scene(6000, 4000);
    struct Provider : PaintSessionProvider {
        DocumentEditSession* session = nullptr;
        DocumentEditSession* FindPaintingView() override { return session; }
    } provider;
    provider.session = &scene.paint;
    scene.doc.SetPaintSessionProvider(&provider);
    if (!scene.ok || !scene.paint.Begin(scene.doc, "bmp", false)) {
        state.SkipWithError("the session could not be opened");
        return;
    }
    while (!scene.paint.DisplayReady()) {
        workers.Settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::vector<uint32_t> fill(64 * 64, 0xFF3080C0u);
    if (!scene.paint.QueueWritePixels(2968, 1968, 64, 64, reinterpret_cast<const uint8_t*>(fill.data()), 64 * 4)) {
        state.SkipWithError("the fill was not written");
        return;
    }
    scene.paint.FinishStrokeWork();
    workers.Settle();
    CanvasCompositeCache view;
    if (toldTheRectangle)
        scene.paint.Strokes().SetLandedListener(
            [&view](const PaintRect& r) { view.AddLiveDamage({r.left, r.top, r.right, r.bottom}); });
    CanvasDocument& canvas = scene.doc.mainScene;
    const CanvasObjectPainter paint = MakeSessionPainter(MakeCanvasObjectPainter(canvas), scene.paint.ForScene(),
                                                         [] { return false; }, false);
    if (!view.Prepare(canvas, scene.doc.changeCounter, paint)) {
        state.SkipWithError("the canvas picture could not be made");
        return;
    }
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        double seconds = 0;
        for (bool undo : {true, false}) {
            const auto t0 = Clock::now();
            if (undo) scene.doc.OnEditUndo();
            else scene.doc.OnEditRedo();
            view.Prepare(canvas, scene.doc.changeCounter, paint);
            seconds += std::chrono::duration<double>(Clock::now() - t0).count();
            // The picture shows the step: the fill's middle is the fill, or not.
            const uint32_t shown = reinterpret_cast<const uint32_t*>(view.live.Row(2000))[3000];
            if ((shown == fill[0]) == undo) {
                state.SkipWithError("the canvas picture does not show the step");
                return;
            }
        }
        state.SetIterationTime(seconds / 2);
        workers.Settle();
    }
    scene.paint.Strokes().SetLandedListener(nullptr);
    scene.paint.RestoreHiddenLayers();
    scene.doc.SetPaintSessionProvider(nullptr);
}

void BM_InpaintUndoRedo_24MP(benchmark::State& state) { InpaintUndoRedo(state, true); }
void BM_InpaintUndoRedoWholePicture_24MP(benchmark::State& state) { InpaintUndoRedo(state, false); }
BENCHMARK(BM_InpaintUndoRedo_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_InpaintUndoRedoWholePicture_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// What a Cancel in the fill dialog waits for at the largest image the fill
// accepts (16384 x 16384, a 1024 x 1024 hole, the workspace's starting source):
// from the flag being set, 0.2 s to 1.4 s into the work, until the fill has
// returned and the dialog's job with its copies of the images is gone. The
// time reported is that latency alone; the goal is 100 ms.
void BM_InpaintCancel_LargestImage(benchmark::State& state) {
    Scene s(16384, 16384, 1024, 1024);
    InpaintSession session;
    session.active = true;
    session.objectId = "object_1";
    session.cropWidth = s.w;
    session.cropHeight = s.h;
    session.unfilled = cv::Mat(s.h, s.w, CV_8UC4, s.pixels.data());
    session.hole = cv::Mat(s.h, s.w, CV_8UC1, s.hole.data());
    s.AddSource();
    session.source = cv::Mat(s.h, s.w, CV_8UC1, s.source.data());
    const int delays[] = {200, 600, 1000, 1400};
    size_t k = 0;
    double worst = 0;
    for (auto _ : state) {
        auto job = std::make_unique<InpaintApplyJob>();
        if (!job->Prepare(session)) state.SkipWithError("the job could not be prepared");
        const CancelFlag cancel;
        bool filled = false;
        std::thread worker([&] { filled = job->Run(&cancel); });
        const int delay = delays[k++ % 4];
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const auto requested = std::chrono::steady_clock::now();
        cancel.Cancel();
        worker.join();
        job.reset();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - requested).count();
        worst = std::max(worst, seconds);
        state.counters["ms_at_" + std::to_string(delay)] = seconds * 1e3;
        state.SetIterationTime(seconds);
        if (filled) state.SkipWithError("the fill ended before the cancel");
    }
    state.counters["worst_ms"] = worst * 1e3;
}
BENCHMARK(BM_InpaintCancel_LargestImage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// The final vote of a fill: a field of 400 x 300 entries, a third of them matched
// at random with useful weights, voting doubled into an 800 x 600 level.
struct VoteCase {
    InpaintLevel a, b, colour;
    InpaintContext ctx{nullptr, 1, true};
    NearestNeighborField field{&a, &b, ctx};
    InpaintAccumulator acc;

    static InpaintLevel Level(int w, int h, uint32_t seed) {
        std::mt19937 rng(seed);
        InpaintLevel l;
        l.width = w;
        l.height = h;
        l.image.resize(size_t(w) * h * 3);
        for (auto& v : l.image) v = uint8_t(rng());
        l.unknown.assign(size_t(w) * h, 0);
        InpaintComputeGradients(l);
        return l;
    }
    VoteCase() : a(Level(400, 300, 1)), b(Level(400, 300, 2)), colour(Level(800, 600, 3)) {
        field.InitRandom();
        std::mt19937 rng(4);
        for (int y = 0; y < field.Height(); ++y)
            for (int x = 0; x < field.Width(); ++x)
                if (rng() % 3) field.At(y, x) = NnfEntry{y, x, 0};
                else field.At(y, x).dist = int32_t(rng() % 4000);
    }
};

void BM_InpaintVote(benchmark::State& state) {
    VoteCase v;
    for (auto _ : state) {
        v.acc.Reset(800, 600, nullptr);
        v.field.Vote(kVoteSource, v.acc, v.colour, true);
        v.field.Vote(kVoteTarget, v.acc, v.colour, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InpaintVote)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InpaintVote_Reference(benchmark::State& state) {
    VoteCase v;
    for (auto _ : state) {
        v.acc.Reset(800, 600, nullptr);
        v.field.VoteReference(kVoteSource, v.acc, v.colour, true);
        v.field.VoteReference(kVoteTarget, v.acc, v.colour, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InpaintVote_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();

// 4096 patch pairs at random positions of two 400 x 300 levels, no cutoff: the
// packed distance beside the pixel-by-pixel reference.
struct DistanceCase {
    InpaintLevel a = VoteCase::Level(400, 300, 5), b = VoteCase::Level(400, 300, 6);
    std::vector<int32_t> pos;
    DistanceCase() {
        InpaintBuildFeatures(a);
        InpaintBuildFeatures(b);
        std::mt19937 rng(3);
        for (int k = 0; k < 4096; ++k)
            for (int32_t m : {300, 400, 300, 400}) pos.push_back(int32_t(rng() % uint32_t(m)));
    }
    template <class F>
    int64_t Sum(F distance) const {
        int64_t s = 0;
        for (size_t k = 0; k < pos.size(); k += 4) s += distance(a, pos[k], pos[k + 1], b, pos[k + 2], pos[k + 3], 4, 65536);
        return s;
    }
};

void BM_InpaintPatchDistance(benchmark::State& state) {
    DistanceCase d;
    for (auto _ : state) benchmark::DoNotOptimize(d.Sum(InpaintPatchDistance));
}
BENCHMARK(BM_InpaintPatchDistance)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_InpaintPatchDistance_Reference(benchmark::State& state) {
    DistanceCase d;
    for (auto _ : state) benchmark::DoNotOptimize(d.Sum(InpaintPatchDistanceReference));
}
BENCHMARK(BM_InpaintPatchDistance_Reference)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The workspace's overlay over a 6000 x 4000 crop (a source mask everywhere
// but a border, a 64^2 hole) for a 1600 x 1000 window shown smoothly, as a
// frame after the crop changes draws it; beside OpenCV resizing both masks
// bilinearly to the window and colouring the result, all threads each.
struct OverlayCase {
    static constexpr int kW = 6000, kH = 4000, kViewW = 1600, kViewH = 1000;
    cv::Mat hole = cv::Mat::zeros(kH, kW, CV_8UC1), source = cv::Mat::zeros(kH, kW, CV_8UC1);
    std::vector<uint32_t> out = std::vector<uint32_t>(size_t(kViewW) * kViewH);
    OverlayCase() {
        source(cv::Rect(200, 200, kW - 400, kH - 400)).setTo(255);
        hole(cv::Rect(3000, 2000, 64, 64)).setTo(255);
    }
};

void BM_InpaintOverlay_24MP(benchmark::State& state) {
    OverlayCase c;
    InpaintOverlayMasks masks{c.hole.data, int64_t(c.hole.step[0]), c.source.data, int64_t(c.source.step[0]),
                              OverlayCase::kW, OverlayCase::kH};
    // The crop fitted into the window keeping its shape.
    const RectI image{0, 0, OverlayCase::kViewW, OverlayCase::kViewW * OverlayCase::kH / OverlayCase::kW};
    const RectI area{0, 0, OverlayCase::kViewW, OverlayCase::kViewH};
    for (auto _ : state) {
        InpaintRenderOverlay(masks, image, area, true, c.out.data(), OverlayCase::kViewW);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InpaintOverlay_24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InpaintOverlay_24MP_OpenCV(benchmark::State& state) {
    OverlayCase c;
    const cv::Size shown(OverlayCase::kViewW, OverlayCase::kViewW * OverlayCase::kH / OverlayCase::kW);
    cv::Mat hole, source;
    for (auto _ : state) {
        cv::resize(c.hole, hole, shown, 0, 0, cv::INTER_LINEAR);
        cv::resize(c.source, source, shown, 0, 0, cv::INTER_LINEAR);
        cv::parallel_for_(cv::Range(0, OverlayCase::kViewH), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                uint32_t* o = c.out.data() + int64_t(y) * OverlayCase::kViewW;
                if (y >= shown.height) {
                    std::fill_n(o, OverlayCase::kViewW, 0u);
                    continue;
                }
                const uint8_t* h = hole.ptr<uint8_t>(y);
                const uint8_t* s = source.ptr<uint8_t>(y);
                for (int x = 0; x < OverlayCase::kViewW; ++x)
                    o[x] = h[x] ? kInpaintHoleColour : s[x] ? kInpaintSourceColour : 0u;
            }
        });
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InpaintOverlay_24MP_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
