// The interface thread's share of the commands that make a new picture of an
// object at 24 MP (a 6000 x 4000 photo on a 6000 x 4000 canvas): Split
// Bitmap, ending a paint session after a stroke (also on a photo with a 24 MP
// mask the stroke left alone), merging two photos into
// one bitmap and converting a posable object to a bitmap. Each
// is timed as the editor runs it, the PNG bytes made on a worker (ours),
// beside the same command with the encode on the spot, as before (the
// reference). The command and the finishes of its jobs (which land on the
// interface thread) are timed; the jobs' own work on the workers is waited
// for outside the timing.
//
// Copy and Paste of a photo with a 24 MP mask are timed the same way: Copy
// as the editor runs it (the clipboard's payload written on a worker) beside
// the payload written on the spot, as before; Paste of that copy from memory
// beside the same bytes parsed from the clipboard on the spot, as before; and
// a paste of those bytes as another program's, parsed on a worker as the
// editor does, beside the same parse on the spot.
//
// File > Import of a photo is timed the same way: read and decoded on a
// worker as the editor does, beside the same on the spot.
#include "brushes/BitmapPaintSession.h"
#include "brushes/BrushSettings.h"
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/CanvasObjectDraw.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/ClipboardFormats.h"
#include "bench/BenchWorkers.h"
#include "platform/BackgroundWork.h"
#include "platform/Clipboard.h"
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "scene/SelectionMask.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr int kW = 6000, kH = 4000;

std::vector<uint8_t> PhotoPng(uint32_t seed) {
    BitmapPtr b = Bitmap::Create(kW, kH);
#pragma omp parallel for
    for (int y = 0; y < kH; ++y) {
        uint32_t* row = b->Row32(y);
        for (int x = 0; x < kW; ++x)
            row[x] = 0xFF000000u | ((x / 7 + seed) & 255) << 16 | ((y / 5 + seed * 3) & 255) << 8 | ((x ^ y) & 255);
    }
    std::vector<uint8_t> png;
    EncodePng(*b, png);
    return png;
}

const std::vector<uint8_t>& Png(uint32_t seed) {
    static const std::vector<uint8_t> a = PhotoPng(1), b = PhotoPng(9);
    return seed == 1 ? a : b;
}

CanvasObject Photo(const std::string& id, uint32_t seed) {
    CanvasObject o;
    o.id = id;
    o.name = id;
    o.width = kW;
    o.height = kH;
    ImagePart p;
    p.id = "image_1";
    p.encoded = Png(seed);
    p.pixelWidth = p.displayWidth = kW;
    p.pixelHeight = p.displayHeight = kH;
    o.parts.push_back(std::move(p));
    return o;
}

// A canvas the size of the photos, with a layer to put them in.
Layer& PhotoCanvas(CQuillfenEditorDoc& doc) {
    doc.mainScene.width = kW;
    doc.mainScene.height = kH;
    return doc.mainScene.AddLayer();
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

CanvasObject NoisyPhotoWithMask();

// A stroke across the photo, then the switch to another tool: Commit.
void PaintCommit(benchmark::State& state, bool background, bool masked = false) {
    BenchWorkers workers(background);
    CQuillfenEditorDoc doc;
    Layer& layer = PhotoCanvas(doc);
    doc.mainScene.AddObjectToLayer(layer, masked ? NoisyPhotoWithMask() : Photo("photo", 1));
    BrushSettings& s = GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings;
    s = DefaultSlotBrushSettings();
    s.size = 100;
    for (auto _ : state) {
        BitmapPaintSession session;
        if (!session.Begin(doc, "photo", false)) {
            state.SkipWithError("begin failed");
            return;
        }
        session.SetTool(kToolPaintBrush);
        session.StrokeBegin(1000, 1000, 0xFF0000FFu, 1.0f);
        for (int i = 1; i <= 20; ++i) session.StrokeMove(1000.0f + i * 100, 1000.0f + i * 50, 0xFF0000FFu, 1.0f);
        session.StrokeEnd();
        const auto t0 = std::chrono::steady_clock::now();
        session.Commit(doc);
        const double called = Seconds(t0);
        state.SetIterationTime(called + workers.SettleTimingFinishes());
        doc.mainScene.FindObject("photo")->parts.front().encoded.Bytes();
        workers.Settle();
        doc.ClearAllUndo();
    }
}

void BM_PaintCommit_24MP(benchmark::State& state) { PaintCommit(state, true); }
void BM_PaintCommitEncodeHere_24MP(benchmark::State& state) { PaintCommit(state, false); }
void BM_PaintCommit_24MPMask(benchmark::State& state) { PaintCommit(state, true, true); }
void BM_PaintCommitEncodeHere_24MPMask(benchmark::State& state) { PaintCommit(state, false, true); }

// A paint session on the photo, its display made: false (the benchmark
// skipped) when it cannot begin.
bool BeginReadySession(BitmapPaintSession& session, CQuillfenEditorDoc& doc, BenchWorkers& workers,
                       benchmark::State& state) {
    if (!session.Begin(doc, "photo", false)) {
        state.SkipWithError("begin failed");
        return false;
    }
    while (!session.DisplayReady()) {
        workers.Settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A whole picture of an open paint session once the copy of its display its
// opening made is gone (the tool picked again, a change elsewhere): the
// interface thread asks the stroke thread for a copy and takes it when it
// lands, vs copying the canvas-sized display on the spot.
void SessionPicture(benchmark::State& state, bool background) {
    BenchWorkers workers(background);
    CQuillfenEditorDoc doc;
    Layer& layer = PhotoCanvas(doc);
    doc.mainScene.AddObjectToLayer(layer, Photo("photo", 1));
    BitmapPaintSession session;
    if (!BeginReadySession(session, doc, workers, state)) return;
    for (auto _ : state) {
        session.TakePreparedPicture();
        auto t0 = std::chrono::steady_clock::now();
        std::shared_ptr<ScenePaintSession> copy = session.ShownPictureCopy();
        double interfaceShare = Seconds(t0);
        if (!copy) {
            interfaceShare += workers.TimePostedFinishes();
            t0 = std::chrono::steady_clock::now();
            copy = session.ShownPictureCopy();
            interfaceShare += Seconds(t0);
        }
        state.SetIterationTime(interfaceShare);
        if (!copy) {
            state.SkipWithError("no copy");
            break;
        }
    }
    session.DiscardPainting();
    workers.Settle();
}

// The quick picture a canvas view made while a session is open draws until
// its composed picture lands (the canvas view as it comes back from the
// inpaint workspace): at a 19 % zoom onto a 1600 x 1000 view, the painted
// object drawn as itself from a reduced copy a job makes (ours: the draw,
// the job's finish and the draw again once it has landed) vs the session's
// 24 MP picture reduced on the spot.
void SessionPreview(benchmark::State& state, bool fromCopies) {
    BenchWorkers workers(true);
    CQuillfenEditorDoc doc;
    Layer& layer = PhotoCanvas(doc);
    doc.mainScene.AddObjectToLayer(layer, Photo("photo", 1));
    BitmapPaintSession session;
    if (!BeginReadySession(session, doc, workers, state)) return;
    CompositeSurface view;
    if (!view.Create(1600, 1000)) {
        state.SkipWithError("no view");
        return;
    }
    constexpr float kZoom = 0.19f;
    for (auto _ : state) {
        CanvasObject* photo = doc.mainScene.FindObject("photo");
        // The reduced copy the last round made, and the picture it showed, are gone.
        photo->caches.preview.reset();
        photo->caches.previewSource.reset();
        photo->caches.previewFactor = 0;
        photo->caches.shown.reset();
        workers.Settle();
        auto copies = std::make_shared<OffThreadPreviewCopies>();
        copies->scene = &doc.mainScene;
        const CanvasObjectPainter paint =
            fromCopies ? MakeSessionPainter(MakeCanvasObjectPainter(doc.mainScene, true, copies), session.ForScene(),
                                            [] { return false; }, true)
                       : CanvasObjectPainter([&session](CompositeSurface& target, CanvasObject& o, float s, float ox,
                                                        float oy) {
                             CompositeRenderer renderer(target);
                             renderer.world = Affine{s, 0, 0, s, ox, oy};
                             renderer.preview = true;
                             session.ForScene()->DrawLayer(renderer, target, o, 0, 0, float(kW), float(kH), false);
                         });
        auto t0 = std::chrono::steady_clock::now();
        std::memset(view.pixels, 0, size_t(view.width) * size_t(view.height) * 4);
        paint(view, *photo, kZoom, 0.0f, 0.0f);
        double interfaceShare = Seconds(t0);
        if (fromCopies) {
            interfaceShare += workers.SettleTimingFinishes();
            t0 = std::chrono::steady_clock::now();
            std::memset(view.pixels, 0, size_t(view.width) * size_t(view.height) * 4);
            paint(view, *photo, kZoom, 0.0f, 0.0f);
            interfaceShare += Seconds(t0);
        }
        state.SetIterationTime(interfaceShare);
        if (view.pixels[4 * (500 * 1600 + 500) + 3] != 255) {
            state.SkipWithError("the photo is not in the picture");
            break;
        }
    }
    session.DiscardPainting();
    workers.Settle();
}

void BM_SessionPreview_24MP(benchmark::State& state) { SessionPreview(state, true); }
void BM_SessionPreviewReducedHere_24MP(benchmark::State& state) { SessionPreview(state, false); }

void BM_SessionPicture_24MP(benchmark::State& state) { SessionPicture(state, true); }
void BM_SessionPictureCopyHere_24MP(benchmark::State& state) { SessionPicture(state, false); }

// Modify > Convert to Bitmap with two photos selected, plain or each with a
// 24 MP mask plane (as a duplicated masked photo is). The picture is drawn
// and encoded on workers as the editor does (ours), or both on the spot, as
// before (the reference).
void Merge(benchmark::State& state, bool background, bool masked) {
    BenchWorkers workers(background);
    for (auto _ : state) {
        CQuillfenEditorDoc doc;
        Layer& layer = PhotoCanvas(doc);
        for (const auto& [id, seed] : {std::pair<const char*, uint32_t>{"a", 1}, {"b", 9}}) {
            CanvasObject o = Photo(id, seed);
            if (masked) {
                static const std::vector<uint8_t> mask = [] {
                    std::vector<uint8_t> m(size_t(kW) * kH);
                    for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t(i * 7 / 3);
                    return m;
                }();
                o.maskPixels = mask;
                o.maskWidth = kW;
                o.maskHeight = kH;
                o.maskEnabled = true;
            }
            doc.mainScene.AddObjectToLayer(layer, std::move(o));
        }
        // As the canvas leaves them: their pictures decoded already.
        for (const char* id : {"a", "b"}) doc.mainScene.FindObject(id)->ComposeBitmap();
        const auto t0 = std::chrono::steady_clock::now();
        if (!doc.MergeObjectsToBitmap({"a", "b"})) {
            state.SkipWithError("merge failed");
            return;
        }
        const double called = Seconds(t0);
        state.SetIterationTime(called + workers.SettleTimingFinishes());
        workers.Settle();
        if (doc.mainScene.FindObject("a")) {
            state.SkipWithError("merge did not land");
            return;
        }
    }
}

void BM_Merge_24MP(benchmark::State& state) { Merge(state, true, false); }
void BM_MergeEncodeHere_24MP(benchmark::State& state) { Merge(state, false, false); }
void BM_Merge_24MPMask(benchmark::State& state) { Merge(state, true, true); }
void BM_MergeEncodeHere_24MPMask(benchmark::State& state) { Merge(state, false, true); }

// Modify > Convert to Bitmap of a posable object showing the photo.
void Convert(benchmark::State& state, bool background) {
    BenchWorkers workers(background);
    for (auto _ : state) {
        CQuillfenEditorDoc doc;
        Layer& layer = PhotoCanvas(doc);
        CanvasObject o = Photo("figure", 1);
        o.kind = kObjectPosable;
        doc.mainScene.AddObjectToLayer(layer, std::move(o));
        // As the canvas leaves it: its picture composed already.
        doc.mainScene.FindObject("figure")->ComposeBitmap();
        const auto t0 = std::chrono::steady_clock::now();
        if (!doc.ConvertObjectForEffect("figure")) {
            state.SkipWithError("convert failed");
            return;
        }
        const double called = Seconds(t0);
        state.SetIterationTime(called + workers.SettleTimingFinishes());
        workers.Settle();
    }
}

void BM_Convert_24MP(benchmark::State& state) { Convert(state, true); }
void BM_ConvertEncodeHere_24MP(benchmark::State& state) { Convert(state, false); }

// Selection > Split Bitmap in a paint session on the photo, a 2000 x 1500
// rectangle selected: two new pictures.
void Split(benchmark::State& state, bool background) {
    BenchWorkers workers(background);
    std::vector<uint8_t> rect(size_t(2000) * 1500, 255);
    for (auto _ : state) {
        CQuillfenEditorDoc doc;
        Layer& layer = PhotoCanvas(doc);
        doc.mainScene.AddObjectToLayer(layer, Photo("photo", 1));
        doc.mainScene.SelectObject("photo");
        BitmapPaintSession session;
        if (!session.Begin(doc, "photo", false)) {
            state.SkipWithError("begin failed");
            return;
        }
        doc.mainScene.EnsureSelectionMask();
        doc.mainScene.selectionMask->WriteRect(2000, 1000, 2000, 1500, rect.data());
        // As the editor leaves it when the command is chosen: the session's
        // surface decoded (that happens while the selection is drawn).
        DocumentEditSession::WorkingSurface ready;
        session.GetWorkingSurface(ready);
        // The command and, the split being a job, its landing: both run on
        // the interface thread; the job's own work does not.
        const auto t0 = std::chrono::steady_clock::now();
        doc.OnSelectionSplitBitmap();
        const double called = Seconds(t0);
        state.SetIterationTime(called + workers.SettleTimingFinishes());
        size_t objects = 0;
        for (const Layer& l : doc.mainScene.layers) objects += l.objects.size();
        if (objects != 2) {
            state.SkipWithError("split failed");
            return;
        }
    }
}

void BM_Split_24MP(benchmark::State& state) { Split(state, true); }
void BM_SplitEncodeHere_24MP(benchmark::State& state) { Split(state, false); }

// A camera's photo: noise compresses as badly as a photo's grain, so its PNG
// is about as large (tens of megabytes), with a 24 MP mask.
CanvasObject NoisyPhotoWithMask() {
    static const std::vector<uint8_t> png = [] {
        BitmapPtr b = Bitmap::Create(kW, kH);
#pragma omp parallel for
        for (int y = 0; y < kH; ++y) {
            uint32_t* row = b->Row32(y);
            uint32_t v = 2463534242u ^ uint32_t(y) * 2654435761u;
            for (int x = 0; x < kW; ++x) {
                v ^= v << 13;
                v ^= v >> 17;
                v ^= v << 5;
                row[x] = 0xFF000000u | (v & 0xFFFFFFu);
            }
        }
        std::vector<uint8_t> out;
        EncodePng(*b, out);
        return out;
    }();
    CanvasObject o = Photo("photo", 1);
    o.parts.front().encoded = png;
    o.maskWidth = kW;
    o.maskHeight = kH;
    o.maskEnabled = true;
    std::vector<uint8_t> mask(size_t(kW) * kH);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(i * 7 / 3);
    o.maskPixels = std::move(mask);
    return o;
}

struct ClipboardDoc {
    MemoryClipboard clipboard;
    CQuillfenEditorDoc doc;
    ClipboardDoc() {
        doc.SetClipboard(&clipboard);
        Layer& layer = PhotoCanvas(doc);
        doc.mainScene.AddObjectToLayer(layer, NoisyPhotoWithMask());
        doc.mainScene.activeLayerId = layer.id;
        doc.mainScene.SelectObject("photo");
    }
};

void Copy(benchmark::State& state, bool editorsWay) {
    BenchWorkers workers(editorsWay);
    ClipboardDoc env;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = editorsWay ? env.doc.CopySelectionToClipboard()
                                   : CopyObjectToClipboard(env.clipboard, *env.doc.mainScene.FindObject("photo"));
        const double called = Seconds(t0);
        state.SetIterationTime(called + workers.SettleTimingFinishes());
        if (!ok) {
            state.SkipWithError("copy failed");
            return;
        }
        workers.Settle();
        env.clipboard.Empty();
    }
}

// How a paste gets its content: this editor's own copy from memory; the
// same bytes put there by another program, fetched and read on a worker as
// the editor does on X11 (the interface thread's share is timed: the job
// handed on and the landing; the X round trips themselves are
// bench_clipboard_transfer's); or those bytes read on the spot, the whole
// parse timed.
enum class PasteFrom { OwnCopy, OtherProgram, OtherProgramReadHere };

void Paste(benchmark::State& state, PasteFrom from) {
    BenchWorkers workers(from != PasteFrom::OtherProgramReadHere);
    ClipboardDoc env;
    env.clipboard.TransferLater(from == PasteFrom::OtherProgram);
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        env.doc.mainScene.SelectObject("photo");
        if (!env.doc.CopySelectionToClipboard()) {
            state.SkipWithError("copy failed");
            return;
        }
        workers.Settle();
        // The same bytes, put there by someone else: they are parsed.
        if (from != PasteFrom::OwnCopy && env.clipboard.GetData(kCanvasObjectClipFormat, bytes))
            env.clipboard.SetData(kCanvasObjectClipFormat, bytes);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = env.doc.PasteFromClipboard();
        const double called = Seconds(t0);
        state.SetIterationTime(called + workers.SettleTimingFinishes());
        if (!ok || env.doc.mainUndo.undo.size() != 1) {
            state.SkipWithError("paste failed");
            return;
        }
        workers.Settle();
        env.doc.OnEditUndo();
        env.doc.ClearAllUndo();
    }
}

void BM_Copy_24MPMask(benchmark::State& state) { Copy(state, true); }
void BM_CopyWriteHere_24MPMask(benchmark::State& state) { Copy(state, false); }
void BM_Paste_24MPMask(benchmark::State& state) { Paste(state, PasteFrom::OwnCopy); }
void BM_PasteOffered_24MPMask(benchmark::State& state) { Paste(state, PasteFrom::OtherProgram); }
void BM_PasteParsed_24MPMask(benchmark::State& state) { Paste(state, PasteFrom::OtherProgramReadHere); }

// File > Import of a camera's photo (a PNG of tens of megabytes) onto a
// 24 MP canvas: as the editor runs it, read and decoded on a worker (the
// interface thread's share is timed: the call and the landing), beside the
// same file read and decoded on the spot, as before.
void Import(benchmark::State& state, bool editorsWay) {
    static const std::string path = [] {
        const std::string p = "/tmp/plindrow_bench_import_24mp.png";
        WriteFileAtomic(p, NoisyPhotoWithMask().parts.front().encoded.Bytes());
        return p;
    }();
    BenchWorkers workers(editorsWay);
    CQuillfenEditorDoc doc;
    doc.mainScene.activeLayerId = PhotoCanvas(doc).id;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        doc.ImportImageFilesInOrder({path});
        const double called = Seconds(t0);
        state.SetIterationTime(called + (editorsWay ? workers.TimePostedFinishes() : 0.0));
        if (doc.mainUndo.undo.size() != 1) {
            state.SkipWithError("import failed");
            return;
        }
        workers.Settle();
        doc.OnEditUndo();
        doc.ClearAllUndo();
    }
}

void BM_Import_24MP(benchmark::State& state) { Import(state, true); }
void BM_ImportReadHere_24MP(benchmark::State& state) { Import(state, false); }

}  // namespace

BENCHMARK(BM_Import_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ImportReadHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Copy_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CopyWriteHere_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Paste_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PasteOffered_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PasteParsed_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Split_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SplitEncodeHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SessionPreview_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_SessionPreviewReducedHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_SessionPicture_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_SessionPictureCopyHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_PaintCommit_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_PaintCommitEncodeHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_PaintCommit_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_PaintCommitEncodeHere_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_Merge_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MergeEncodeHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Merge_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MergeEncodeHere_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Convert_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ConvertEncodeHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
