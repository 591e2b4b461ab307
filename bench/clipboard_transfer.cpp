// Another X client's 80 MB clipboard payload (a photo with a 24 MP mask in
// the program's own format is 56-80 MB) crossing the X server: read by the
// editor's reader on a connection of its own, as a paste does on a worker,
// beside the toolkit's clipboard reading the same bytes, as a paste did on
// the interface thread. The owner is a second client on its own connection
// and thread, handing the bytes over in INCR pieces of 256 KB (hundreds of
// round trips). Needs an X display (DISPLAY); skipped without one.
#include "platform/qt/XcbSelection.h"
#include "tests/platform/ui/XcbTestOwner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr size_t kBytes = 80u << 20;
constexpr uint32_t kPiece = 256u << 10;
const char* const kType = "QuillfenEditor.CanvasObject.v1";

const std::vector<uint8_t>& Payload() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(kBytes);
        uint32_t x = 1;
        for (auto& b : v) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
        return v;
    }();
    return bytes;
}

QGuiApplication* App() {
    static int argc = 1;
    static char name[] = "bench_clipboard_transfer";
    static char* argv[] = {name, nullptr};
    // The toolkit ends the program when it cannot reach the display: look first.
    static QGuiApplication* app =
        std::getenv("DISPLAY") && XcbSelectionReader::Connect() ? new QGuiApplication(argc, argv) : nullptr;
    return app && QGuiApplication::platformName() == QLatin1String("xcb") ? app : nullptr;
}

void BM_SelectionTransfer_80MB(benchmark::State& state) {
    if (!App()) return state.SkipWithError("no X display");
    XcbTestOwner owner(kType, Payload(), kPiece);
    std::shared_ptr<XcbSelectionReader> reader = XcbSelectionReader::Connect();
    if (!owner.Ok() || !reader) return state.SkipWithError("the X display cannot be used");
    SelectionLimits limits;
    limits.maxBytes = 0xFFFFFFFFull;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (reader->Read(kType, limits, nullptr, out) != SelectionResult::Ok || out.size() != kBytes)
            return state.SkipWithError("transfer failed");
    }
}

// The toolkit's read (ConvertSelection, then INCR) of the same bytes.
void BM_ToolkitSelectionTransfer_80MB(benchmark::State& state) {
    if (!App()) return state.SkipWithError("no X display");
    XcbTestOwner owner(kType, Payload(), kPiece);
    if (!owner.Ok()) return state.SkipWithError("the X display cannot be used");
    QGuiApplication::processEvents();  // the toolkit hears that it lost the selection
    for (auto _ : state) {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        const QByteArray bytes = data ? data->data(QString::fromLatin1(kType)) : QByteArray();
        if (size_t(bytes.size()) != kBytes) return state.SkipWithError("transfer failed");
    }
}

}  // namespace

BENCHMARK(BM_SelectionTransfer_80MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ToolkitSelectionTransfer_80MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
