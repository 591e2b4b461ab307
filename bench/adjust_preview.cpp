// One live-preview step of the brightness dialog on a 4096 x 4096 bitmap
// object beside the brightness operation alone on the same pixels: the step
// copies the snapshot back and runs the operation band by band in one pass
// (no encode, no second full copy), so its time should stay within twice the
// operation's.
#include "brushes/BitmapPaintSession.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/EffectPreviewSession.h"
#include "platform/Codecs.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kSide = 4096;

BitmapPtr Picture() {
    BitmapPtr b = Bitmap::Create(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) b->SetPixel(x, y, 0xFF000000u | uint32_t((x ^ y) & 0xFF) * 0x010101u);
    return b;
}

// The operation alone, over bands of rows on the same cores as the step.
void BM_BrightnessOperation(benchmark::State& state) {
    BitmapPtr b = Picture();
    float amount = 20;
    constexpr int kBands = 64;
    for (auto _ : state) {
#pragma omp parallel for schedule(dynamic, 1)
        for (int band = 0; band < kBands; ++band) {
            const int top = kSide * band / kBands, rows = kSide * (band + 1) / kBands - top;
            BrightnessMasked(b->Row(top), kSide, rows, b->Stride(), nullptr, 0, &amount);
        }
        benchmark::DoNotOptimize(b->Data());
        amount = -amount;
    }
}
BENCHMARK(BM_BrightnessOperation)->Unit(benchmark::kMillisecond)->UseRealTime();

// The picture as the selected bitmap object "bmp" of a new layer; false
// (the benchmark skipped) when it cannot be encoded.
bool AddSelectedPicture(CQuillfenEditorDoc& doc, benchmark::State& state) {
    CanvasObject o;
    o.id = "bmp";
    o.width = o.height = kSide;
    ImagePart part;
    part.id = "image_1";
    std::vector<uint8_t> png;
    if (!EncodePng(*Picture(), png)) {
        state.SkipWithError("encode failed");
        return false;
    }
    part.encoded = std::move(png);
    part.pixelWidth = part.pixelHeight = kSide;
    o.parts.push_back(std::move(part));
    Layer& layer = doc.mainScene.AddLayer();
    doc.mainScene.AddObjectToLayer(layer, o);
    doc.mainScene.SelectObject("bmp");
    return true;
}

// Brightness steps of +20 and -20 in turn through the open session.
void RunBrightnessSteps(EffectPreviewSession& session, benchmark::State& state) {
    const EffectPixelOps ops{BrightnessMasked, BrightnessPlain};
    float amount = 20;
    for (auto _ : state) {
        session.Apply(ops, &amount);
        amount = -amount;
    }
    session.Restore();
}

void BM_PreviewStep(benchmark::State& state) {
    CQuillfenEditorDoc doc;
    if (!AddSelectedPicture(doc, state)) return;
    EffectPreviewSession session;
    if (!session.Open(doc)) {
        state.SkipWithError("open failed");
        return;
    }
    RunBrightnessSteps(session, state);
}
BENCHMARK(BM_PreviewStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same step drawn over an open paint session's display on a 4096 x 4096 canvas.
void BM_PaintSessionPreviewStep(benchmark::State& state) {
    CQuillfenEditorDoc doc;
    doc.mainScene.width = doc.mainScene.height = kSide;
    if (!AddSelectedPicture(doc, state)) return;
    BitmapPaintSession paint;
    EffectPreviewSession session;
    if (!paint.Begin(doc, "bmp", false) || !session.Open(doc) || session.Mode() != kPreviewPaintSession) {
        state.SkipWithError("open failed");
        return;
    }
    RunBrightnessSteps(session, state);
    paint.RestoreHiddenLayers();
}
BENCHMARK(BM_PaintSessionPreviewStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
