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
//
// Commands that change the document and leave the views to catch up: Export
// as PNG, Undo and Redo of an Import, Add Mask and its Undo, Set Canvas Size
// up to the photo's size and back, the Pose Editor's Go to Bone Editor,
// Finish and Create Multi-Object, and a filter added at its defaults from the
// Effect tab. Each is timed as the interface thread runs it: the command, the
// finishes of its jobs, and what the canvas and the layer list then do there
// (the canvas's picture asked of a worker and taken when it lands, the
// thumbnails asked for and taken), beside the same with every job on the
// spot, as before.
#include "app/LayerListThumbnails.h"
#include "brushes/BitmapPaintSession.h"
#include "brushes/BrushSettings.h"
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/CanvasObjectDraw.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentJobs.h"
#include "document/PoseCommands.h"
#include "document/ImportExport.h"
#include "document/CopyPaste.h"
#include "document/ConvertMerge.h"
#include "document/CanvasCommands.h"
#include "document/SelectionCommands.h"
#include "document/ImageCommands.h"
#include "document/ClipboardFormats.h"
#include "document/DialogProvider.h"
#include "document/DocumentHost.h"
#include "bench/BenchWorkers.h"
#include "document/EffectStackEdits.h"
#include "platform/BackgroundWork.h"
#include "platform/Clipboard.h"
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "platform/LargePages.h"
#include "platform/Profile.h"
#include "platform/Prompts.h"
#include "posable/PoseEditorSession.h"
#include "posable/RuntimeScene.h"
#include "scene/SelectionMask.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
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
        // The stroke is drawn before the clock starts: what is timed is the commit.
        session.FinishStrokeWork();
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
    session.RestoreHiddenLayers();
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
        photo->caches.preview.Drop();
        photo->caches.shown.reset();
        workers.Settle();
        auto copies = std::make_shared<OffThreadPreviewCopies>();
        copies->scene = &doc.mainScene;
        const CanvasObjectPainter paint =
            fromCopies ? MakeSessionPainter(MakeCanvasObjectPainter(doc.mainScene, true, copies), session.ForScene(),
                                            [] { return false; }, true)
                       : CanvasObjectPainter([&session](CompositeSurface& target, CanvasObject& o, float s, float ox,
                                                        float oy, const FilterJob&) {
                             CompositeRenderer renderer(target);
                             renderer.world = Affine{s, 0, 0, s, ox, oy};
                             renderer.preview = true;
                             session.ForScene()->DrawLayer(renderer, target, o, 0, 0, float(kW), float(kH), false);
                         });
        auto t0 = std::chrono::steady_clock::now();
        std::memset(view.pixels, 0, size_t(view.width) * size_t(view.height) * 4);
        paint(view, *photo, kZoom, 0.0f, 0.0f, FilterJob());
        double interfaceShare = Seconds(t0);
        if (fromCopies) {
            interfaceShare += workers.SettleTimingFinishes();
            t0 = std::chrono::steady_clock::now();
            std::memset(view.pixels, 0, size_t(view.width) * size_t(view.height) * 4);
            paint(view, *photo, kZoom, 0.0f, 0.0f, FilterJob());
            interfaceShare += Seconds(t0);
        }
        state.SetIterationTime(interfaceShare);
        if (view.pixels[4 * (500 * 1600 + 500) + 3] != 255) {
            state.SkipWithError("the photo is not in the picture");
            break;
        }
    }
    session.RestoreHiddenLayers();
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
        if (!ConvertMergeCommands(doc).MergeObjectsToBitmap({"a", "b"})) {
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
        if (!ConvertMergeCommands(doc).ConvertObjectForEffect("figure")) {
            state.SkipWithError("convert failed");
            return;
        }
        const double called = Seconds(t0);
        state.SetIterationTime(called + workers.SettleTimingFinishes());
        workers.Settle();
    }
}

// Opening Test Bones on a posable photo with one whole-picture bone: the
// dialog builds its runtime scene on the interface thread. Beside it, the
// cut as it used to be made (the picture copied through a mask of 255s,
// clear pixels left zero), by OpenCV.
void BM_TestBonesOpen_24MP(benchmark::State& state) {
    CanvasDocument scene;
    scene.width = kW;
    scene.height = kH;
    CanvasObject o = Photo("figure", 1);
    o.kind = kObjectPosable;
    Bone bone;
    bone.id = bone.name = "bone_1";
    bone.headX = 0.2f, bone.headY = 0.5f, bone.tailX = 0.8f, bone.tailY = 0.5f;
    o.bones.push_back(bone);
    // As the Pose Editor leaves it: its picture decoded and composed.
    o.ComposeBitmap();
    scene.AddObjectToLayer(scene.AddLayer(), std::move(o));
    for (auto _ : state) {
        CanvasDocument runtime;
        std::vector<JointLink> links;
        const auto t0 = std::chrono::steady_clock::now();
        BuildRuntimeDocument(scene, {}, runtime, links, false);
        state.SetIterationTime(Seconds(t0));
        if (runtime.layers.empty()) state.SkipWithError("no runtime scene");
    }
}

void BM_TestBonesOpenCutByMask_24MP(benchmark::State& state) {
    CanvasObject o = Photo("figure", 1);
    const BitmapPtr picture = o.ComposeBitmap();
    const cv::Mat from(kH, kW, CV_8UC4, picture->Data(), size_t(picture->Stride()));
    const cv::Mat mask(kH, kW, CV_8UC1, cv::Scalar(255));
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        cv::Mat cut = cv::Mat::zeros(kH, kW, CV_8UC4);
        from.copyTo(cut, mask);
        state.SetIterationTime(Seconds(t0));
        benchmark::DoNotOptimize(cut.data);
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
        SelectionCommands(doc).OnSelectionSplitBitmap();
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
        const bool ok = editorsWay ? ClipboardCommands(env.doc).CopySelectionToClipboard()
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
        if (!ClipboardCommands(env.doc).CopySelectionToClipboard()) {
            state.SkipWithError("copy failed");
            return;
        }
        workers.Settle();
        // The same bytes, put there by someone else: they are parsed.
        if (from != PasteFrom::OwnCopy && env.clipboard.GetData(kCanvasObjectClipFormat, bytes))
            env.clipboard.SetData(kCanvasObjectClipFormat, bytes);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = ClipboardCommands(env.doc).PasteFromClipboard();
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
const std::string& CameraPhotoFile() {
    static const std::string path = [] {
        const std::string p = "/tmp/plindrow_bench_import_24mp.png";
        WriteFileAtomic(p, NoisyPhotoWithMask().parts.front().encoded.Bytes());
        return p;
    }();
    return path;
}

void Import(benchmark::State& state, bool editorsWay) {
    const std::string& path = CameraPhotoFile();
    BenchWorkers workers(editorsWay);
    CQuillfenEditorDoc doc;
    doc.mainScene.activeLayerId = PhotoCanvas(doc).id;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        DocumentJobs::Of(doc).ImportInOrder({path});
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

// --- Commands whose views catch up afterwards ---

// The frame as far as the document sees it: dialogs answered by script, the
// workspace switched when the document asks, and an update handed to the
// canvas view while it is the one shown, as the main frame does.
struct BenchHost : DocumentHost {
    CQuillfenEditorDoc* doc = nullptr;
    CanvasCompositeCache* canvas = nullptr;
    ScriptedPrompts prompts;
    MemoryProfile profile;
    void UpdateAllViews() override {
        if (canvas && doc && doc->workspaceMode == kWorkspaceCanvas) canvas->OnUpdate(0);
    }
    void InvalidateAllViews() override {}
    void RefreshPropertiesPane() override {}
    void UpdateStatusText() override {}
    void SetWorkspaceMode(int mode) override {
        if (doc) doc->SetEditorMode(mode);
    }
    Prompts* GetPrompts() override { return &prompts; }
    Profile* GetProfile() override { return &profile; }
};

// The Set Canvas dialog, ended with OK at the size asked for.
struct CanvasSizeAnswer : DialogProvider {
    int32_t width = 0, height = 0;
    bool RunCanvasSizeDialog(CanvasSizeDialogValues& values) override {
        values.width = width;
        values.height = height;
        return true;
    }
};

// A document as the editor holds one: its host, the Pose Editor's operations
// and the views' share of the work after each command.
struct EditorDoc {
    BenchHost host;
    CanvasSizeAnswer dialogs;
    PosableEditorProvider poseEditor;
    CQuillfenEditorDoc doc;
    CanvasCompositeCache canvas;  // the canvas view's pictures
    EditorDoc() {
        host.doc = &doc;
        host.canvas = &canvas;
        doc.SetHost(&host);
        doc.SetDialogProvider(&dialogs);
        doc.SetPoseEditorProvider(&poseEditor);
    }
    ~EditorDoc() { BackgroundWork::Get().WaitAll(); }

    // The layer list drawn: each object's thumbnails and mask thumbnail,
    // asked of a worker where they must be made again.
    void DrawLayerList() {
        for (Layer& layer : doc.mainScene.layers)
            for (CanvasObject& o : layer.objects) {
                RequestObjectThumbnails(doc.mainScene, o, 90, {});
                RequestMaskThumbnail(doc.mainScene, o, 48, {});
            }
    }

    // What the canvas view (fitted at 25 %) and the layer list do on the
    // interface thread after a change, until both show it: the canvas's
    // picture asked of a worker (the scene's snapshot and the job's
    // hand-off) and taken when it lands, the list drawn, its thumbnails
    // taken as they land and the list drawn again from them. Gives the
    // seconds the interface thread spent; the workers' own time is not in it.
    double CatchUp(BenchWorkers& workers) {
        auto t0 = std::chrono::steady_clock::now();
        if (!canvas.Current(doc.mainScene, doc.changeCounter))
            canvas.ComposeInBackground(doc.mainScene, doc.changeCounter, {},
                                       JobKey{JobKind::Compose, nullptr, "bench"}, [] {}, 0.25f);
        DrawLayerList();
        double seconds = Seconds(t0);
        for (int pass = 0; pass < 2; ++pass) {
            seconds += workers.SettleTimingFinishes();
            t0 = std::chrono::steady_clock::now();
            DrawLayerList();
            seconds += Seconds(t0);
        }
        return seconds + workers.SettleTimingFinishes();
    }

    // What the Pose Editor's view asks of its parts for its first frame:
    // each visible part's picture. The drawing of those pictures into the
    // view is the window layer's and not timed here.
    double PoseViewPictures(BenchWorkers& workers) {
        const auto t0 = std::chrono::steady_clock::now();
        for (Layer& l : doc.poseScene.layers)
            for (CanvasObject& o : l.objects)
                if (o.visible && o.opacity > 0) o.ComposeBitmap();
        return Seconds(t0) + workers.SettleTimingFinishes();
    }
};

// Each iteration: `prepare` (its jobs landed and the views caught up, none
// of it timed), then `command` as the interface thread runs it: the call,
// the finishes of its jobs, and the views catching up (the Pose Editor's
// where the command ends there). Then `done` says whether it did its work.
void TimeCommand(benchmark::State& state, BenchWorkers& workers, EditorDoc& env, const std::function<void()>& prepare,
                 const std::function<void()>& command, const std::function<bool()>& done) {
    for (auto _ : state) {
        prepare();
        workers.Settle();
        env.CatchUp(workers);
        WaitForDeferredUnmaps();
        const auto t0 = std::chrono::steady_clock::now();
        command();
        double seconds = Seconds(t0) + workers.SettleTimingFinishes();
        seconds += env.doc.workspaceMode == kWorkspacePoseEditor ? env.PoseViewPictures(workers)
                                                                  : env.CatchUp(workers);
        state.SetIterationTime(seconds);
        if (!done()) {
            state.SkipWithError("the command did not do its work");
            break;
        }
    }
    workers.Settle();
}

// The photo alone on its canvas, selected.
void PutPhoto(EditorDoc& env, CanvasObject photo) {
    Layer& layer = PhotoCanvas(env.doc);
    env.doc.mainScene.activeLayerId = layer.id;
    const std::string id = photo.id;
    env.doc.mainScene.AddObjectToLayer(layer, std::move(photo));
    env.doc.mainScene.SelectObject(id);
}

size_t ObjectCount(const CanvasDocument& scene) {
    size_t n = 0;
    for (const Layer& l : scene.layers) n += l.objects.size();
    return n;
}

// File > Export as PNG of the 24 MP canvas, the path given in the dialog:
// the interface thread takes the scene's snapshot and hands the job on, and
// reports when it lands; the compose, encode and write run on a worker.
// The reference composes, encodes and writes on the spot.
void ExportPng(benchmark::State& state, bool editorsWay, bool masked) {
    const InterfaceThreadUnmaps unmaps;
    BenchWorkers workers(editorsWay);
    EditorDoc env;
    PutPhoto(env, masked ? NoisyPhotoWithMask() : Photo("photo", 1));
    const std::string path = "/tmp/plindrow_bench_export_24mp.png";
    TimeCommand(
        state, workers, env, [&] { std::filesystem::remove(path); },
        [&] {
            env.host.prompts.QueueSaveFile(path);
            ImportExportCommands(env.doc).OnFileExportPng();
        },
        [&] { return std::filesystem::exists(path); });
    std::filesystem::remove(path);
}

void BM_ExportPng_24MP(benchmark::State& state) { ExportPng(state, true, false); }
void BM_ExportPngHere_24MP(benchmark::State& state) { ExportPng(state, false, false); }
void BM_ExportPng_24MPMask(benchmark::State& state) { ExportPng(state, true, true); }
void BM_ExportPngHere_24MPMask(benchmark::State& state) { ExportPng(state, false, true); }

// Edit > Undo and Edit > Redo of the Import of a camera's photo (a PNG of
// tens of megabytes) onto a 24 MP canvas holding another photo.
void UndoRedoImport(benchmark::State& state, bool editorsWay, bool redo) {
    const InterfaceThreadUnmaps unmaps;
    BenchWorkers workers(editorsWay);
    EditorDoc env;
    PutPhoto(env, Photo("photo", 1));
    DocumentJobs::Of(env.doc).ImportInOrder({CameraPhotoFile()});
    workers.Settle();
    if (env.doc.mainUndo.undo.size() != 1) {
        state.SkipWithError("import failed");
        return;
    }
    CQuillfenEditorDoc& doc = env.doc;
    TimeCommand(
        state, workers, env,
        [&] {
            if (redo) doc.OnEditUndo();
            else if (ObjectCount(doc.mainScene) == 1) doc.OnEditRedo();
        },
        [&] { redo ? doc.OnEditRedo() : doc.OnEditUndo(); },
        [&] { return ObjectCount(doc.mainScene) == (redo ? 2u : 1u); });
}

void BM_UndoImport_24MP(benchmark::State& state) { UndoRedoImport(state, true, false); }
void BM_UndoImportHere_24MP(benchmark::State& state) { UndoRedoImport(state, false, false); }
void BM_RedoImport_24MP(benchmark::State& state) { UndoRedoImport(state, true, true); }
void BM_RedoImportHere_24MP(benchmark::State& state) { UndoRedoImport(state, false, true); }

// Image > Add Mask on the photo (a 24 MP plane), and Edit > Undo of it.
void AddMask(benchmark::State& state, bool editorsWay, bool undo) {
    const InterfaceThreadUnmaps unmaps;
    BenchWorkers workers(editorsWay);
    EditorDoc env;
    PutPhoto(env, Photo("photo", 1));
    CQuillfenEditorDoc& doc = env.doc;
    const auto masked = [&] { return doc.mainScene.FindObject("photo")->HasUsableMask(); };
    TimeCommand(
        state, workers, env,
        [&] {
            if (undo && !masked()) ImageCommands(doc).OnImageAddMask();
            if (!undo && masked()) doc.OnEditUndo();
            doc.mainScene.SelectObject("photo");
        },
        [&] { undo ? doc.OnEditUndo() : ImageCommands(doc).OnImageAddMask(); }, [&] { return masked() != undo; });
}

void BM_AddMask_24MP(benchmark::State& state) { AddMask(state, true, false); }
void BM_AddMaskHere_24MP(benchmark::State& state) { AddMask(state, false, false); }
void BM_UndoAddMask_24MP(benchmark::State& state) { AddMask(state, true, true); }
void BM_UndoAddMaskHere_24MP(benchmark::State& state) { AddMask(state, false, true); }

// Add Mask on a 100 MP photo (12000 x 8333 pixels, a 96 MB plane; the
// command reads only the photo's size, so its picture is a small one): the
// interface thread's share, the command and the finishes of its jobs, the
// workers as the editor runs them. Ours: the command as the editor runs it,
// the plane recorded at once and filled by a job. Reference: the same
// plane made and filled on the spot and recorded, as the command did
// before. The plane is read whole after each, outside the timing.
void AddMask100MP(benchmark::State& state, bool ours) {
    constexpr int32_t kBigW = 12000, kBigH = 8333;
    const InterfaceThreadUnmaps unmaps;
    BenchWorkers workers(true);
    CQuillfenEditorDoc doc;
    {
        BitmapPtr small = Bitmap::Create(64, 64);
        small->Clear(0xFF336699);
        std::vector<uint8_t> png;
        EncodePng(*small, png);
        CanvasObject o;
        o.id = o.name = "photo";
        o.width = kW;
        o.height = kH;
        ImagePart p;
        p.id = "image_1";
        p.encoded = std::move(png);
        p.pixelWidth = p.displayWidth = kBigW;
        p.pixelHeight = p.displayHeight = kBigH;
        o.parts.push_back(std::move(p));
        doc.mainScene.AddObjectToLayer(PhotoCanvas(doc), std::move(o));
    }
    doc.mainScene.SelectObject("photo");
    const auto object = [&] { return doc.mainScene.FindObject("photo"); };
    double commandMs = 0;
    for (auto _ : state) {
        if (object()->HasUsableMask()) doc.OnEditUndo();
        doc.mainUndo.redo.clear();
        workers.Settle();
        const auto t0 = std::chrono::steady_clock::now();
        if (ours) ImageCommands(doc).OnImageAddMask();
        else doc.SetObjectMask("photo", FreshBytes(size_t(kBigW) * kBigH, 255), kBigW, kBigH);
        const double command = Seconds(t0);
        commandMs += command * 1000;
        state.SetIterationTime(command + workers.SettleTimingFinishes());
        const CanvasObject* o = object();
        if (!o->HasUsableMask() || o->maskPixels.size() != size_t(kBigW) * kBigH ||
            std::count(o->maskPixels.begin(), o->maskPixels.end(), uint8_t(255)) != int64_t(kBigW) * kBigH) {
            state.SkipWithError("no mask");
            return;
        }
    }
    // The command alone, without the landing of its jobs.
    state.counters["command_ms"] = commandMs / double(state.iterations());
}

void BM_AddMask_100MP(benchmark::State& state) { AddMask100MP(state, true); }
void BM_AddMaskFilledHere_100MP(benchmark::State& state) { AddMask100MP(state, false); }

// Modify > Set Canvas Size from 3000 x 2000 to 6000 x 4000 with the photo
// (or the one with a 24 MP mask) on it, every object moved with the centred
// anchor; or back.
void CanvasSize(benchmark::State& state, bool editorsWay, bool grow, bool masked = false) {
    const InterfaceThreadUnmaps unmaps;
    BenchWorkers workers(editorsWay);
    EditorDoc env;
    PutPhoto(env, masked ? NoisyPhotoWithMask() : Photo("photo", 1));
    CQuillfenEditorDoc& doc = env.doc;
    const auto setSize = [&](int32_t w, int32_t h) {
        env.dialogs.width = w;
        env.dialogs.height = h;
        CanvasCommands(doc).OnModifySetCanvasSize();
    };
    const int32_t fromW = grow ? kW / 2 : kW, fromH = grow ? kH / 2 : kH;
    const int32_t toW = grow ? kW : kW / 2, toH = grow ? kH : kH / 2;
    TimeCommand(
        state, workers, env, [&] { setSize(fromW, fromH); }, [&] { setSize(toW, toH); },
        [&] { return doc.mainScene.width == float(toW) && doc.mainScene.height == float(toH); });
}

void BM_CanvasSizeGrow_24MP(benchmark::State& state) { CanvasSize(state, true, true); }
void BM_CanvasSizeGrowHere_24MP(benchmark::State& state) { CanvasSize(state, false, true); }
void BM_CanvasSizeShrink_24MP(benchmark::State& state) { CanvasSize(state, true, false); }
void BM_CanvasSizeShrinkHere_24MP(benchmark::State& state) { CanvasSize(state, false, false); }
void BM_CanvasSizeGrow_24MPMask(benchmark::State& state) { CanvasSize(state, true, true, true); }
void BM_CanvasSizeGrowHere_24MPMask(benchmark::State& state) { CanvasSize(state, false, true, true); }

// The Pose Editor on the photo (or the one with a 24 MP mask): Go to Bone Editor (then its view asks for
// the part's picture); Finish with nothing edited (on the plain photo, which
// stays plain, and on the photo made posable already); Finish after a bone
// was added (the posable object made on a worker and recorded when it
// lands). Back on the canvas the views catch up.
enum class PoseStep { Enter, FinishUntouchedPlain, FinishUntouchedPosable, FinishWithBone };

CanvasObject* PoseItem(CQuillfenEditorDoc& doc) {
    for (Layer& l : doc.poseScene.layers)
        if (!l.objects.empty()) return &l.objects.front();
    return nullptr;
}

bool AddBone(CQuillfenEditorDoc& doc) {
    CanvasObject* item = PoseItem(doc);
    if (!item) return false;
    Bone bone;
    bone.id = "bone_" + std::to_string(item->bones.size() + 1);
    bone.name = bone.id;
    bone.headX = 0.2f;
    bone.headY = 0.5f;
    bone.tailX = 0.8f;
    bone.tailY = 0.5f;
    item->bones.push_back(bone);
    item->BumpGeneration();
    return true;
}

void PoseEditor(benchmark::State& state, bool editorsWay, PoseStep step, bool masked = false) {
    const InterfaceThreadUnmaps unmaps;
    BenchWorkers workers(editorsWay);
    EditorDoc env;
    PutPhoto(env, masked ? NoisyPhotoWithMask() : Photo("photo", 1));
    CQuillfenEditorDoc& doc = env.doc;
    const auto posable = [&] { return doc.mainScene.FindObject("photo")->kind == kObjectPosable; };
    if (step == PoseStep::FinishUntouchedPosable) {
        if (!BoneCommands(doc).EnterBoneEditor() || !AddBone(doc) || !doc.FinishBoneEditor()) {
            state.SkipWithError("could not make the photo posable");
            return;
        }
        workers.Settle();
        doc.ClearAllUndo();
        if (!posable()) {
            state.SkipWithError("the photo is not posable");
            return;
        }
    }
    const auto inPose = [&] { return doc.workspaceMode == kWorkspacePoseEditor; };
    TimeCommand(
        state, workers, env,
        [&] {
            if (inPose()) {
                doc.FinishBoneEditor();
                workers.Settle();
            }
            if (step == PoseStep::FinishWithBone && posable()) doc.OnEditUndo();
            doc.mainScene.SelectObject("photo");
            if (step != PoseStep::Enter) BoneCommands(doc).EnterBoneEditor();
            if (step == PoseStep::FinishWithBone) AddBone(doc);
        },
        [&] { step == PoseStep::Enter ? BoneCommands(doc).EnterBoneEditor() : doc.FinishBoneEditor(); },
        [&] {
            if (step == PoseStep::Enter) return inPose();
            return !inPose() && posable() == (step != PoseStep::FinishUntouchedPlain);
        });
    if (inPose()) doc.FinishBoneEditor();
    workers.Settle();
}

void BM_EnterBoneEditor_24MP(benchmark::State& state) { PoseEditor(state, true, PoseStep::Enter); }
void BM_FinishUntouchedPlain_24MP(benchmark::State& state) { PoseEditor(state, true, PoseStep::FinishUntouchedPlain); }
void BM_FinishUntouchedPlainHere_24MP(benchmark::State& state) {
    PoseEditor(state, false, PoseStep::FinishUntouchedPlain);
}
void BM_FinishUntouchedPosable_24MP(benchmark::State& state) {
    PoseEditor(state, true, PoseStep::FinishUntouchedPosable);
}
void BM_FinishUntouchedPosableHere_24MP(benchmark::State& state) {
    PoseEditor(state, false, PoseStep::FinishUntouchedPosable);
}
void BM_FinishWithBone_24MP(benchmark::State& state) { PoseEditor(state, true, PoseStep::FinishWithBone); }
void BM_FinishWithBoneHere_24MP(benchmark::State& state) { PoseEditor(state, false, PoseStep::FinishWithBone); }
void BM_EnterBoneEditor_24MPMask(benchmark::State& state) { PoseEditor(state, true, PoseStep::Enter, true); }
void BM_FinishWithBone_24MPMask(benchmark::State& state) { PoseEditor(state, true, PoseStep::FinishWithBone, true); }
void BM_FinishWithBoneHere_24MPMask(benchmark::State& state) {
    PoseEditor(state, false, PoseStep::FinishWithBone, true);
}

// Create Multi-Object of two 24 MP photos: the new object made on a worker,
// recorded when it lands, the Pose Editor then open on it and its view
// asking for the parts' pictures.
void MultiObject(benchmark::State& state, bool editorsWay) {
    const InterfaceThreadUnmaps unmaps;
    BenchWorkers workers(editorsWay);
    for (auto _ : state) {
        EditorDoc env;
        CQuillfenEditorDoc& doc = env.doc;
        PutPhoto(env, Photo("a", 1));
        doc.mainScene.AddObjectToLayer(*doc.mainScene.FindLayer(doc.mainScene.activeLayerId), Photo("b", 9));
        doc.mainScene.SelectObject("a");
        doc.mainScene.AddToSelection("b");
        env.CatchUp(workers);
        WaitForDeferredUnmaps();
        const auto t0 = std::chrono::steady_clock::now();
        const bool made = env.poseEditor.CreateMultiObjectChecked(doc);
        const double called = Seconds(t0) + workers.SettleTimingFinishes();
        state.SetIterationTime(called + env.PoseViewPictures(workers));
        if (!made || doc.workspaceMode != kWorkspacePoseEditor || ObjectCount(doc.mainScene) != 1) {
            state.SkipWithError("no multi-object was made");
            return;
        }
        doc.FinishBoneEditor();
        workers.Settle();
    }
}

void BM_CreateMultiObject_24MP(benchmark::State& state) { MultiObject(state, true); }
void BM_CreateMultiObjectHere_24MP(benchmark::State& state) { MultiObject(state, false); }

// A filter added at its defaults from the Effect tab to the photo: the edit,
// and the canvas's picture with the filter (rendered in the canvas's job)
// taken when it lands. The reference renders it on the spot.
void AddFilter(benchmark::State& state, bool editorsWay, uint8_t type) {
    const InterfaceThreadUnmaps unmaps;
    BenchWorkers workers(editorsWay);
    EditorDoc env;
    PutPhoto(env, Photo("photo", 1));
    CQuillfenEditorDoc& doc = env.doc;
    CanvasObject& photo = *doc.mainScene.FindObject("photo");
    TimeCommand(
        state, workers, env,
        [&] {
            if (!photo.effects.empty()) {
                photo.effects.clear();
                photo.BumpGeneration();
                doc.UpdateAllViews();
            }
        },
        [&] { AddObjectEffect(doc, "photo", type); }, [&] { return photo.effects.size() == 1; });
}

void BM_AddGaussianBlur_24MP(benchmark::State& state) { AddFilter(state, true, kEffectGaussianBlur); }
void BM_AddGaussianBlurHere_24MP(benchmark::State& state) { AddFilter(state, false, kEffectGaussianBlur); }
void BM_AddDropShadow_24MP(benchmark::State& state) { AddFilter(state, true, kEffectDropShadow); }
void BM_AddDropShadowHere_24MP(benchmark::State& state) { AddFilter(state, false, kEffectDropShadow); }
void BM_AddOuterBevel_24MP(benchmark::State& state) { AddFilter(state, true, kEffectOuterBevel); }
void BM_AddOuterBevelHere_24MP(benchmark::State& state) { AddFilter(state, false, kEffectOuterBevel); }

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
BENCHMARK(BM_TestBonesOpen_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_TestBonesOpenCutByMask_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Convert_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ConvertEncodeHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ExportPng_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ExportPngHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ExportPng_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ExportPngHere_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_UndoImport_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_UndoImportHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_RedoImport_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_RedoImportHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_AddMask_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_AddMaskHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_AddMask_100MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_AddMaskFilledHere_100MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_UndoAddMask_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_UndoAddMaskHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CanvasSizeGrow_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CanvasSizeGrowHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CanvasSizeShrink_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CanvasSizeShrinkHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CanvasSizeGrow_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CanvasSizeGrowHere_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_EnterBoneEditor_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FinishUntouchedPlain_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FinishUntouchedPlainHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FinishUntouchedPosable_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FinishUntouchedPosableHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FinishWithBone_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FinishWithBoneHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_EnterBoneEditor_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FinishWithBone_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FinishWithBoneHere_24MPMask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CreateMultiObject_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CreateMultiObjectHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_AddGaussianBlur_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_AddGaussianBlurHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_AddDropShadow_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_AddDropShadowHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_AddOuterBevel_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_AddOuterBevelHere_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
