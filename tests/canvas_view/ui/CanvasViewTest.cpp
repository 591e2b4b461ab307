#include "tests/platform/ui/QtTestApp.h"
#include "canvas_view/ui/CCanvasLayoutView.h"
#include "document/CQuillfenEditorDoc.h"
#include "platform/BackgroundWork.h"
#include "platform/DeviceScale.h"
#include "scene/ObjectRender.h"
#include "tests/platform/PostBox.h"
#include "tests/scene/RenderTestScenes.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {
// The binary's one QApplication: a second one in the same process breaks Qt.
QApplication& App() { return EnsureQtApp(); }

struct AppFirst {
    AppFirst() { App(); }
};

struct ViewFixture : ::testing::Test {
    AppFirst app;  // before any widget
    CQuillfenEditorDoc doc;
    CCanvasLayoutView view;
    void SetUp() override {
        doc.mainScene.width = 400;
        doc.mainScene.height = 300;
        view.SetDocument(&doc);
        view.resize(520, 420);
        view.OnInitialUpdate();
    }
    // The back buffer's pixel at the middle of the canvas.
    uint32_t CentrePixel() const {
        const CompositeSurface& b = view.BackBuffer();
        const RectF r = view.GetCanvasScreenRect();
        const float ratio = view.Geometry().ratio;
        return reinterpret_cast<const uint32_t*>(
            b.Row(int((r.y + r.height / 2) * ratio)))[int((r.x + r.width / 2) * ratio)];
    }
};
}  // namespace

TEST_F(ViewFixture, InitialUpdateFitsAndSetsTheBars) {
    // Viewport 500 x 400: fit = min(352 / 300, 452 / 400).
    EXPECT_FLOAT_EQ(view.Zoom(), 452.0f / 400);
    EXPECT_EQ(view.GetCanvasClientRect(), (RectI{0, 0, 500, 400}));
    // The readout shows the zoom in device pixels, as the user sets it.
    EXPECT_FLOAT_EQ(view.Readout().zoom, view.Zoom() * view.Geometry().ratio);
    EXPECT_EQ(view.HorizontalBar().page, 500);
    EXPECT_EQ(view.HorizontalBar().maximum, int(std::ceil(view.Zoom() * 400 + 48)) - 1);
    EXPECT_EQ(view.VerticalBar().geometry(), QRect(500, 0, 20, 400));
    EXPECT_EQ(view.HorizontalBar().geometry(), QRect(0, 400, 430, 20));
    EXPECT_EQ(view.Readout().geometry(), QRect(430, 400, 90, 20));
    // The scene is told where new objects may be placed.
    EXPECT_TRUE(doc.mainScene.hasPlacementArea);
    EXPECT_FLOAT_EQ(doc.mainScene.placementWidth, 500 / 0.12f);
}

TEST_F(ViewFixture, ZoomAndScrollRepaintFromTheCachedSurfaces) {
    view.RenderToBackBuffer();
    const int rebuilds = view.Caches().rebuildCount, composes = view.Caches().composeCount;
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(composes, 1);

    // The preset that makes 4 client pixels per canvas unit at this screen's
    // device pixel ratio (400 % at ratio 1), so the page checks below count
    // the same client pixels at any ratio.
    const float ratio = view.Geometry().ratio;
    view.OnZoomPresetPicked(int(std::lround(400 * ratio)));
    EXPECT_FLOAT_EQ(view.Zoom(), 4.0f);
    EXPECT_FLOAT_EQ(view.Readout().zoom, 4.0f * ratio);
    view.RenderToBackBuffer();
    const int y0 = view.Geometry().scrollY;
    view.OnVScroll(3, 0, nullptr);  // page down by the viewport height
    EXPECT_EQ(view.Geometry().scrollY, y0 + 400);
    EXPECT_EQ(view.VerticalBar().position, y0 + 400);
    view.RenderToBackBuffer();
    view.OnHScroll(5, 250, nullptr);  // thumb track
    EXPECT_EQ(view.Geometry().scrollX, 250);
    view.OnMouseWheel(0, -120, QPoint(100, 100));
    view.RenderToBackBuffer();
    EXPECT_EQ(view.Caches().rebuildCount, rebuilds);
    EXPECT_EQ(view.Caches().composeCount, composes);

    // A refresh of the document recomposes the live surface only; an update
    // notification rebuilds the cache.
    doc.RefreshAllViews();
    view.RenderToBackBuffer();
    EXPECT_EQ(view.Caches().rebuildCount, rebuilds);
    EXPECT_EQ(view.Caches().composeCount, composes + 1);
    view.OnUpdate(nullptr, 0);
    view.RenderToBackBuffer();
    EXPECT_EQ(view.Caches().rebuildCount, rebuilds + 1);

    view.OnZoomPresetPicked(-1);
    EXPECT_FLOAT_EQ(view.Zoom(), 452.0f / 400);
    EXPECT_EQ(view.Geometry().scrollX, 0);
}

TEST_F(ViewFixture, PaintsBackgroundShadowAndCanvas) {
    doc.mainScene.canvasColour = 0xFF336699;
    view.OnUpdate(nullptr, 0);
    view.RenderToBackBuffer();
    const CompositeSurface& b = view.BackBuffer();
    // The buffer holds device pixels: the client size times the ratio.
    const float ratio = view.Geometry().ratio;
    ASSERT_EQ(b.width, DevicePixels(520, ratio));
    ASSERT_EQ(b.height, DevicePixels(420, ratio));
    RectF r = view.GetCanvasScreenRect();
    auto px = [&](int x, int y) { return reinterpret_cast<const uint32_t*>(b.Row(y))[x]; };
    // The device pixel at the centre of a client point.
    auto at = [&](float x, float y) { return px(int((x + 0.5f) * ratio), int((y + 0.5f) * ratio)); };
    EXPECT_EQ(at(r.x + r.width / 2, r.y + r.height / 2), 0xFF336699u);
    EXPECT_EQ(at(2, 2), 0xFF181B1Fu);

    // A transparent canvas shows the checkerboard: white in its first cell.
    doc.mainScene.canvasColour = 0x00000000;
    view.OnUpdate(nullptr, 0);
    view.RenderToBackBuffer();
    r = view.GetCanvasScreenRect();
    // Its cells are 8 device pixels from the canvas's first device pixel.
    const int x0 = int(std::floor(r.x * ratio)), y0 = int(std::floor(r.y * ratio));
    EXPECT_EQ(px(x0 + 3, y0 + 3), 0xFFFFFFFFu);
    EXPECT_EQ(px(x0 + 11, y0 + 3), 0xFFCCCCCCu);
}

// The reduced copy a drag of the selected object draws from at a new zoom is
// made ahead by a job while the view shows the finished picture, so the
// drag's first frame finds it.
TEST_F(ViewFixture, ASelectedObjectsDragCopyIsMadeAheadAtANewZoom) {
    auto posted = std::make_shared<PostBox>();
    BackgroundWork& work = BackgroundWork::Get();
    work.SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    // Larger than a preview may read whole on the interface thread.
    render_test::OneLayerScene(doc.mainScene, 2100, 2100,
                               {render_test::SolidObject("o", 0, 0, 2100, 2100, 0xFF205080)});
    doc.mainScene.SelectObject("o");
    view.OnUpdate(nullptr, 0);
    view.OnZoomPresetPicked(25);
    view.RenderToBackBuffer();
    work.WaitAll();
    const CanvasObject& o = *doc.mainScene.FindObject("o");
    ASSERT_TRUE(o.caches.baseValid);
    EXPECT_EQ(o.caches.preview.Factor(), 4);  // made by the canvas job

    // At the new zoom the picture is drawn at a new scale first; once it
    // has landed, the copy is asked for.
    view.OnZoomPresetPicked(50);
    view.RenderToBackBuffer();
    work.WaitAll();
    posted->Pump();
    view.RenderToBackBuffer();
    EXPECT_TRUE(work.Pending(PreviewCopyJobKey("o")));
    work.WaitAll();
    EXPECT_EQ(o.caches.preview.Factor(), 2);
    EXPECT_EQ(o.caches.preview.Source(), o.caches.base);
    work.SetPoster(nullptr);
    posted->Pump();
}

// A canvas view made after another of the same document went (the editor back
// from another workspace) shows the last view's picture until its own,
// composed on a worker, lands; then it shows its own. A view of another
// document takes nothing.
TEST_F(ViewFixture, ANewViewShowsTheLastViewsPictureUntilItsOwnLands) {
    const auto centre = [](CCanvasLayoutView& v) {
        const CompositeSurface& b = v.BackBuffer();
        const RectF r = v.GetCanvasScreenRect();
        const float ratio = v.Geometry().ratio;
        const int x = int((r.x + r.width / 2) * ratio), y = int((r.y + r.height / 2) * ratio);
        return reinterpret_cast<const uint32_t*>(b.Row(y))[x];
    };
    const auto makeView = [this](CQuillfenEditorDoc& d) {
        auto v = std::make_unique<CCanvasLayoutView>();
        v->SetDocument(&d);
        v->resize(520, 420);
        v->OnInitialUpdate();
        return v;
    };
    doc.mainScene.canvasColour = 0xFF336699;
    auto first = makeView(doc);
    first->RenderToBackBuffer();
    ASSERT_EQ(centre(*first), 0xFF336699u);
    doc.mainScene.canvasColour = 0xFF996633;
    ++doc.changeCounter;
    first.reset();

    auto posted = std::make_shared<PostBox>();
    BackgroundWork::Get().SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    auto second = makeView(doc);
    second->RenderToBackBuffer();
    EXPECT_EQ(centre(*second), 0xFF336699u);
    BackgroundWork::Get().WaitKind(JobKind::Compose);
    posted->Pump();
    second->RenderToBackBuffer();
    EXPECT_EQ(centre(*second), 0xFF996633u);
    // The statistics line gives the time of a rebuild made on a worker too.
    EXPECT_GT(second->Caches().lastRebuildMs, 0.0f);

    // Nothing is handed to a view of another document.
    second.reset();
    CQuillfenEditorDoc other;
    other.mainScene.width = 400;
    other.mainScene.height = 300;
    other.mainScene.canvasColour = 0xFF123456;
    auto third = makeView(other);
    third->RenderToBackBuffer();
    EXPECT_NE(centre(*third), 0xFF996633u);
    third.reset();
    BackgroundWork::Get().WaitKind(JobKind::Compose);
    BackgroundWork::Get().SetPoster(nullptr);
    posted->Pump();
}

// The first frame after the view grew, with a picture whose resampling reads
// more than twice the pixels the view shows (a zoom just above half the
// picture's scale), is the base kept last scaled to the
// new size: nothing is composed or resampled on this thread. The base for
// the new size lands from a worker, and the next frame shows it.
TEST_F(ViewFixture, AResizeFrameIsScaledFromTheKeptCanvasAndTheFullOneLandsAfter) {
    auto posted = std::make_shared<PostBox>();
    BackgroundWork& work = BackgroundWork::Get();
    work.SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    const auto land = [&] {
        work.WaitWhere(&JobKindRow::endsWithScene);
        posted->Pump();
    };
    const auto centre = [&] { return CentrePixel(); };
    render_test::OneLayerScene(doc.mainScene, 3600, 2800,
                               {render_test::SolidObject("o", 800, 400, 2000, 2000, 0xFF205080)});
    view.OnUpdate(nullptr, 0);
    view.OnZoomPresetPicked(int(std::lround(13 * view.Geometry().ratio)));
    // Until the picture and the canvas part for this size have landed.
    for (int i = 0; i < 3; ++i) {
        view.RenderToBackBuffer();
        land();
    }
    view.RenderToBackBuffer();
    const CCanvasLayoutView::BaseDraws before = view.CanvasBaseDraws();
    const int composes = view.Caches().composeCount;

    view.resize(600, 460);
    view.RenderToBackBuffer();
    EXPECT_EQ(view.CanvasBaseDraws().standIns, before.standIns + 1);
    EXPECT_EQ(view.CanvasBaseDraws().here, before.here);
    EXPECT_EQ(view.Caches().composeCount, composes);
    EXPECT_EQ(centre(), 0xFF205080u);
    view.RenderToBackBuffer();  // a frame before it lands: the same stand-in, no second job
    EXPECT_EQ(view.CanvasBaseDraws().standIns, before.standIns + 2);
    EXPECT_EQ(work.PendingCountWhere(&JobKindRow::endsWithScene), 1);
    EXPECT_EQ(view.CanvasBaseDraws().onWorkers, before.onWorkers);
    land();
    EXPECT_EQ(view.CanvasBaseDraws().onWorkers, before.onWorkers + 1);
    view.RenderToBackBuffer();
    EXPECT_EQ(view.CanvasBaseDraws().standIns, before.standIns + 2);
    EXPECT_EQ(view.CanvasBaseDraws().here, before.here);
    EXPECT_EQ(centre(), 0xFF205080u);
    EXPECT_EQ(view.Caches().composeCount, composes);

    // The landed base is the one the view draws here with jobs inline (the
    // canvas with its shadow and border; the statistics box differs).
    const RectF r = view.GetCanvasScreenRect();
    const float ratio = view.Geometry().ratio;
    const int x0 = int(r.x * ratio) - 4, y0 = int(r.y * ratio) - 4;
    const int x1 = int((r.x + r.width + 12) * ratio), y1 = int((r.y + r.height + 14) * ratio);
    const auto part = [&](const CompositeSurface& b) {
        std::vector<uint32_t> pixels;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) pixels.push_back(reinterpret_cast<const uint32_t*>(b.Row(y))[x]);
        return pixels;
    };
    const std::vector<uint32_t> landed = part(view.BackBuffer());
    work.SetPoster(nullptr);
    posted->Pump();
    CCanvasLayoutView here;
    here.SetDocument(&doc);
    here.resize(600, 460);
    here.OnInitialUpdate();
    here.OnZoomPresetPicked(int(std::lround(13 * here.Geometry().ratio)));
    here.RenderToBackBuffer();
    ASSERT_EQ(here.CanvasBaseDraws().here, 1);
    ASSERT_EQ(here.Caches().composeCount, 1);
    ASSERT_EQ(here.GetCanvasScreenRect().x, r.x);
    ASSERT_EQ(here.GetCanvasScreenRect().y, r.y);
    EXPECT_EQ(part(here.BackBuffer()), landed);
}

// A view whose height changes (its pane follows the tool picked) while the
// picture stays as it was shows the canvas it kept, even where resampling it
// here would read little, and the base for the new height lands from a
// worker; one scrolled to canvas the kept base never showed draws it here.
TEST_F(ViewFixture, AShorterViewOfTheSamePictureShowsTheKeptCanvasUntilItsOwnLands) {
    auto posted = std::make_shared<PostBox>();
    BackgroundWork& work = BackgroundWork::Get();
    work.SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    const auto land = [&] {
        work.WaitWhere(&JobKindRow::endsWithScene);
        posted->Pump();
    };
    render_test::OneLayerScene(doc.mainScene, 1600, 1200,
                               {render_test::SolidObject("o", 0, 0, 1600, 1200, 0xFF205080)});
    view.OnUpdate(nullptr, 0);
    view.OnZoomPresetPicked(int(std::lround(100 * view.Geometry().ratio)));
    for (int i = 0; i < 3; ++i) {
        view.RenderToBackBuffer();
        land();
    }
    view.RenderToBackBuffer();
    const auto middle = [&] {
        const CompositeSurface& b = view.BackBuffer();
        return reinterpret_cast<const uint32_t*>(b.Row(b.height / 2))[b.width / 2];
    };
    ASSERT_EQ(middle(), 0xFF205080u);
    const CCanvasLayoutView::BaseDraws before = view.CanvasBaseDraws();
    const int composes = view.Caches().composeCount;

    view.resize(520, 380);
    view.RenderToBackBuffer();
    EXPECT_EQ(view.CanvasBaseDraws().standIns, before.standIns + 1);
    EXPECT_EQ(view.CanvasBaseDraws().here, before.here);
    EXPECT_EQ(middle(), 0xFF205080u);
    const auto pixels = [&] {
        const CompositeSurface& b = view.BackBuffer();
        return std::vector<uint8_t>(b.pixels, b.pixels + size_t(b.Pitch()) * size_t(b.height));
    };
    const std::vector<uint8_t> shownWhileDrawn = pixels();
    land();
    EXPECT_EQ(view.CanvasBaseDraws().onWorkers, before.onWorkers + 1);
    view.RenderToBackBuffer();
    EXPECT_EQ(view.CanvasBaseDraws().standIns, before.standIns + 1);
    EXPECT_EQ(middle(), 0xFF205080u);
    // The canvas did not move: the kept corner was the new view's base,
    // background, shadow and border included.
    EXPECT_TRUE(pixels() == shownWhileDrawn);
    EXPECT_EQ(view.Caches().composeCount, composes);

    // Taller again, the view shows canvas below what either base held.
    view.resize(520, 460);
    view.RenderToBackBuffer();
    EXPECT_EQ(view.CanvasBaseDraws().standIns, before.standIns + 1);
    EXPECT_EQ(view.CanvasBaseDraws().here, before.here + 1);
    work.SetPoster(nullptr);
    posted->Pump();
}

// Zoomed in on a large canvas, the view's picture holds only the part shown
// and a margin. Scrolled past it, the frame shows the canvas colour where the
// picture does not reach (never what the window held before), and the new
// part, made on a worker, shows once it lands.
TEST_F(ViewFixture, AScrollPastThePicturesPartShowsTheCanvasColourUntilTheNewPartLands) {
    auto posted = std::make_shared<PostBox>();
    BackgroundWork& work = BackgroundWork::Get();
    work.SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    const auto land = [&] {
        work.WaitAll();
        posted->Pump();
    };
    render_test::OneLayerScene(doc.mainScene, 3000, 2000,
                               {render_test::SolidObject("right", 2000, 0, 1000, 2000, 0xFF205080)}, 0xFF336699);
    view.OnUpdate(nullptr, 0);
    view.OnZoomPresetPicked(int(std::lround(100 * view.Geometry().ratio)));
    view.OnHScroll(5, 0, nullptr);
    view.OnVScroll(5, 0, nullptr);
    for (int i = 0; i < 3; ++i) {
        view.RenderToBackBuffer();
        land();
    }
    view.RenderToBackBuffer();
    ASSERT_LT(view.Caches().live.width, 3000);
    const auto middle = [&] {
        const CompositeSurface& b = view.BackBuffer();
        return reinterpret_cast<const uint32_t*>(b.Row(b.height / 2))[b.width / 2];
    };
    EXPECT_EQ(middle(), 0xFF336699u);
    view.OnHScroll(5, view.HorizontalBar().maximum, nullptr);
    view.RenderToBackBuffer();
    EXPECT_EQ(middle(), 0xFF336699u);  // beyond the picture: the canvas colour
    EXPECT_FALSE(view.Caches().Current(doc.mainScene, doc.changeCounter));
    land();
    view.RenderToBackBuffer();
    EXPECT_EQ(middle(), 0xFF205080u);
    work.SetPoster(nullptr);
    posted->Pump();
}

// The first window's project read on a worker: the canvas area and the
// status bar say it is being opened, through the frames drawn before it
// lands and the ones before its picture is drawn, and no longer after.
TEST_F(ViewFixture, TheOpeningTextShowsUntilTheOpenedProjectsPictureIsDrawn) {
    auto posted = std::make_shared<PostBox>();
    BackgroundWork& work = BackgroundWork::Get();
    work.SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    const auto land = [&] {
        work.WaitWhere(&JobKindRow::endsWithScene);
        posted->Pump();
    };
    const auto centre = [&] { return CentrePixel(); };
    const std::string text = "Opening demo.qvk\u2026";
    doc.mainScene.canvasColour = 0xFF336699;  // the new document shown meanwhile
    view.ShowOpening(text);
    for (int i = 0; i < 2; ++i) {
        view.RenderToBackBuffer();
        land();
    }
    view.RenderToBackBuffer();
    EXPECT_EQ(view.WaitingText(), text);
    EXPECT_NE(centre(), 0xFF336699u);

    // The project lands; its picture is composed on a worker.
    doc.mainScene.canvasColour = 0xFF996633;
    ++doc.changeCounter;
    view.OpeningLanded();
    view.OnUpdate(nullptr, 0);
    view.RenderToBackBuffer();
    EXPECT_EQ(view.WaitingText(), text);
    EXPECT_NE(centre(), 0xFF996633u);
    land();
    view.RenderToBackBuffer();
    EXPECT_EQ(view.WaitingText(), "");
    EXPECT_EQ(centre(), 0xFF996633u);
    work.SetPoster(nullptr);
    posted->Pump();
}
