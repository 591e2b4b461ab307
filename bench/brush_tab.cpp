// The interface thread's share of the Brush tab's first paint: the preset
// list of a library of fifteen brushes, each stored with a 400 x 130 PNG
// preview, as the tab shows it at a 1600 x 1000 window (the list's first
// rows) and in a tall pane (every row).
//
// - Ours: the list's pictures were made on the worker that read the library
//   (the load job), so the paint draws them from where they are.
// - Reference: the paint as it was: each row shown decodes its preview on
//   the interface thread, and each picture is copied into a fresh image
//   before it is drawn.
//
// Both paint a new list widget into an image, through the same double
// buffer; the reference's decodes and copies are made on the same thread in
// the timed part.
#include "brushes/BrushLibrary.h"
#include "brushes/BrushLibraryEdits.h"
#include "brushes/ui/CBrushControls.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

BrushLibrary& Library() {
    static BrushLibrary library = [] {
        BrushLibrary lib;
        for (int i = 0; i < 15; ++i) {
            BrushSettings s;
            s.size = 6.0f + 5.0f * float(i);
            s.hardness = float(i % 5) / 4.0f;
            s.spacing = 0.05f + 0.03f * float(i % 4);
            s.opacity = 0.4f + 0.04f * float(i);
            lib.entries.push_back(MakeBrushEntry("Brush " + std::to_string(i + 1), s));
        }
        return lib;
    }();
    return library;
}

// Arg 0: ours (1) or the reference (0); arg 1: the list's height.
void BM_BrushTabFirstPaint(benchmark::State& state) {
    const bool ours = state.range(0) != 0;
    const int height = int(state.range(1));
    BrushLibrary& lib = Library();
    SetCurrentBrushLibrary(&lib);
    QImage target(110, height, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        // A library as it stands after its read landed: with the pictures
        // the load job makes (ours), or none (the reference).
        for (BrushEntry& e : lib.entries) {
            e.decodedPreview.reset();
            if (ours) EnsurePreview(e);
        }
        auto* list = new CPropBrushLibrary(nullptr, 399);
        list->resize(target.size());
        state.ResumeTiming();
        if (!ours) {
            const int rows = std::min(int(lib.entries.size()),
                                      (height + PresetListGeometry::kRowHeight - 1) / PresetListGeometry::kRowHeight);
            for (int i = 0; i < rows; ++i) {
                BrushEntry& e = lib.entries[size_t(i)];
                EnsurePreview(e);
                const Bitmap& b = *e.decodedPreview;
                QImage copy = QImage(b.Data(), b.Width(), b.Height(), b.Stride(), QImage::Format_ARGB32).copy();
                benchmark::DoNotOptimize(copy.constBits());
            }
        }
        list->render(&target);
        benchmark::DoNotOptimize(target.constBits());
        state.PauseTiming();
        delete list;
        state.ResumeTiming();
    }
    SetCurrentBrushLibrary(nullptr);
}

}  // namespace

BENCHMARK(BM_BrushTabFirstPaint)
    ->Args({1, 156})
    ->Args({0, 156})
    ->Args({1, 780})
    ->Args({0, 780})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

int main(int argc, char** argv) {
    // Painting widgets needs the toolkit's application object, not a display.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
