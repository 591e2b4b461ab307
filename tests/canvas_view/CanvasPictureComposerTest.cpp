#include "brushes/BitmapPaintSession.h"
#include "canvas_view/CanvasBaseCache.h"
#include "canvas_view/CanvasPictureComposer.h"
#include "canvas_view/CanvasObjectDraw.h"
#include "canvas_view/CanvasViewGeometry.h"
#include "canvas_view/KeptCanvasPicture.h"

#include "platform/BackgroundWork.h"
#include "platform/Raster.h"
#include "scene/CanvasDocument.h"
#include "tests/platform/PostBox.h"
#include "../scene/RenderTestScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {
using Frame = CanvasPictureComposer::Frame;

// A frame of the scene at the change counter into a 400 x 300 target.
CanvasPictureComposer::FrameRequest FrameAt(uint64_t counter, float deviceZoom) {
    return {.changeCounter = counter, .target = {.deviceZoom = deviceZoom, .width = 400, .height = 300}};
}

CanvasPictureComposer::PainterSource CountingPainter(int& draws) {
    return [&draws](CanvasDocument&, bool) {
        return CanvasObjectPainter(
            [&draws](CompositeSurface&, CanvasObject&, float, float, float, const FilterJob&) { ++draws; });
    };
}

// The picture below scaled into a preview's layer, nearest pixel.
void ScaleBelowNearest(CompositeSurface& into, const CompositeSurface& picture, const RectF& from, const RectF& where) {
    for (int y = 0; y < into.height; ++y)
        for (int x = 0; x < into.width; ++x) {
            const double u = from.x + (x + 0.5 - where.x) * from.width / where.width;
            const double v = from.y + (y + 0.5 - where.y) * from.height / where.height;
            if (u < 0 || v < 0 || u >= picture.width || v >= picture.height) continue;
            std::memcpy(into.Row(y) + x * 4, const_cast<CompositeSurface&>(picture).Row(int(v)) + int(u) * 4, 4);
        }
}

// A 200 x 100 object "below" whose every pixel differs from its neighbours.
CanvasObject GradientBelow() {
    return render_test::PixelObject("below", 0, 0, 200, 100,
                                    [](int c, int r) { return 0xFF000000u | uint32_t(c) << 16 | uint32_t(r) << 8; });
}

// The object picked alone, as a click picks it.
void Pick(CanvasDocument& scene, CanvasPictureComposer& composer, const std::string& id) {
    scene.selectedIds = {id};
    scene.primarySelectedId = id;
    composer.OnUpdate(0);
}

CanvasDocument SmallScene() {
    CanvasDocument scene;
    scene.width = 120;
    scene.height = 80;
    CanvasObject o;
    o.id = "object_1";
    o.width = o.height = 10;
    scene.layers[1].objects = {o};
    return scene;
}
}  // namespace

// With the picture made on workers, a frame never composes on this thread:
// the first shows the preview while its picture is made, later ones the last
// picture until the new one lands, a drag the preview at once, and the frame
// after a drag keeps the preview until the picture of its end has landed.
TEST(CanvasPictureComposer, OnWorkersAFrameShowsWhatHasLandedOrThePreview) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    {
        BitmapPaintSession session;
        CanvasDocument scene = SmallScene();
        int draws = 0, landed = 0;
        CanvasPictureComposer composer(session, CountingPainter(draws));
        const auto frame = [&](uint64_t counter, bool dragging = false) {
            return composer.PrepareFrame(scene, {.changeCounter = counter,
                                                 .dragging = dragging,
                                                 .target = {.deviceZoom = 1.0f, .width = 400, .height = 300},
                                                 .landed = [&] { ++landed; }});
        };
        const JobKey key = composer.ComposeJobKey();
        ASSERT_TRUE(composer.ComposesInBackground());

        EXPECT_EQ(frame(1), Frame::Preview);  // nothing to show yet
        EXPECT_EQ(frame(1), Frame::Preview);  // the same job, not a second
        EXPECT_TRUE(composer.Caches().backgroundPending);
        work.Wait(key);
        EXPECT_EQ(landed, 1);
        EXPECT_EQ(frame(1), Frame::Picture);
        EXPECT_TRUE(composer.Caches().Current(scene, 1));

        scene.layers[1].objects[0].Touch();   // an edit
        EXPECT_EQ(frame(2), Frame::Picture);  // the last picture stands
        EXPECT_FALSE(composer.Caches().Current(scene, 2));
        EXPECT_EQ(composer.Caches().backgroundCounter, 2u);
        EXPECT_EQ(frame(2, true), Frame::Preview);  // a drag
        work.Wait(key);
        scene.layers[1].objects[0].Touch();
        EXPECT_EQ(frame(3), Frame::Preview);  // the drag just ended: its preview stays
        work.Wait(key);
        EXPECT_EQ(landed, 3);
        EXPECT_EQ(frame(3), Frame::Picture);
        EXPECT_EQ(composer.Caches().composeCount, 3);
        EXPECT_EQ(draws, 0);  // no object was drawn here
        composer.Leave(nullptr);
    }
    work.SetPoster(nullptr);
}

// Run inline (as tests run jobs), a frame composes the picture itself, once
// per change counter, and a frame's key moves exactly when what the frame
// would show may have changed.
TEST(CanvasPictureComposer, InlineAFrameComposesOncePerChangeAndItsKeyFollows) {
    ASSERT_TRUE(BackgroundWork::Get().RunsInline());
    BitmapPaintSession session;
    CanvasDocument scene = SmallScene();
    int draws = 0;
    CanvasPictureComposer composer(session, CountingPainter(draws));
    CanvasViewGeometry geo;
    const auto key = [&](uint64_t counter) {
        return composer.PictureKey(
            {.changeCounter = counter, .geo = geo, .clientWidth = 400, .clientHeight = 300, .drawn = 2});
    };
    EXPECT_EQ(composer.PrepareFrame(scene, FrameAt(1, 1.0f)), Frame::Picture);
    EXPECT_EQ(composer.Caches().composeCount, 1);
    const CanvasPictureKey first = key(1);
    EXPECT_EQ(composer.PrepareFrame(scene, FrameAt(1, 1.0f)), Frame::Picture);
    EXPECT_EQ(composer.Caches().composeCount, 1);
    EXPECT_EQ(key(1), first);
    EXPECT_EQ(draws, 1);

    // A drag on a canvas with more pixels than twice the target shows a preview.
    EXPECT_FALSE(composer.DragShowsPreview(scene, true, 120, 80));
    EXPECT_TRUE(composer.DragShowsPreview(scene, true, 60, 40));
    EXPECT_FALSE(composer.DragShowsPreview(scene, false, 60, 40));

    composer.OnUpdate(0);
    EXPECT_NE(key(1), first);  // the cache is no longer valid
    EXPECT_EQ(composer.PrepareFrame(scene, FrameAt(2, 1.0f)), Frame::Picture);
    EXPECT_EQ(composer.Caches().rebuildCount, 2);
    EXPECT_EQ(composer.Caches().composeCount, 2);
    EXPECT_EQ(draws, 2);
}

// The pictures are drawn at the scale the view shows the canvas at, not at
// the canvas' size: a power of two from a view's zoom, each device pixel
// keeping a picture pixel of its own. A picture of more than three times the
// part shown holds only that part and a quarter as much again on each side; a
// scroll within it draws nothing, one past it draws a new part, kept while
// the scroll goes on within it. A new
// zoom's or part's picture is made on a worker while the last one stands.
TEST(CanvasPictureComposer, ThePictureIsDrawnAtTheScaleTheViewShows) {
    for (const auto& [zoom, scale] : {std::pair{2.0f, 1.0f}, std::pair{1.0f, 1.0f}, std::pair{0.6f, 1.0f},
                                      std::pair{0.5f, 0.5f}, std::pair{0.3f, 0.5f}, std::pair{0.2f, 0.25f},
                                      std::pair{0.001f, 1.0f / 64}, std::pair{0.0f, 1.0f}})
        EXPECT_EQ(PictureScaleFor(zoom), scale) << zoom;
    EXPECT_EQ(PictureSide(1001, 0.25f), 251);
    EXPECT_EQ(PictureSide(0, 0.25f), 0);
    for (const auto& [shown, limit, window] :
         {std::tuple{RectI{10, 10, 50, 30}, int64_t(0), RectI{0, 0, 100, 80}},
          std::tuple{RectI{10, 10, 50, 30}, int64_t(8000), RectI{0, 0, 100, 80}},
          std::tuple{RectI{40, 30, 60, 50}, int64_t(7999), RectI{35, 25, 65, 55}},
          std::tuple{RectI{-40, 70, 40, 120}, int64_t(100), RectI{0, 68, 50, 80}},
          std::tuple{RectI{200, 200, 300, 300}, int64_t(100), RectI{99, 79, 100, 80}}})
        EXPECT_EQ(PictureWindowFor(shown, 100, 80, limit), window) << shown.left << "," << shown.top;

    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    {
        BitmapPaintSession session;
        CanvasDocument scene;
        render_test::OneLayerScene(scene, 1000, 600,
                                   {render_test::SolidObject("left", 0, 0, 500, 600, 0xFFFF0000)});
        CanvasPictureComposer composer(session, [](CanvasDocument& d, bool preview) {
            return MakeCanvasObjectPainter(d, preview);
        });
        const auto pixel = [&](int x, int y) { return reinterpret_cast<const uint32_t*>(composer.Live().Row(y))[x]; };
        const auto land = [&] {
            work.Wait(composer.ComposeJobKey());
            box.Pump();
        };
        ASSERT_EQ(composer.PrepareFrame(scene, FrameAt(1, 0.2f)), Frame::Preview);
        land();
        ASSERT_EQ(composer.PrepareFrame(scene, FrameAt(1, 0.2f)), Frame::Picture);
        ASSERT_EQ(composer.Live().width, 250);
        ASSERT_EQ(composer.Live().height, 150);
        EXPECT_EQ(composer.LivePlacement().from.width, 250.0f);
        EXPECT_EQ(composer.LivePlacement().canvas.width, 1000.0f);
        EXPECT_EQ(pixel(60, 75), 0xFFFF0000u);
        EXPECT_EQ(pixel(190, 75), 0xFFFFFFFFu);

        // Zoomed in to 100 %: the quarter-scale picture stands until the
        // full-scale one lands, which holds the 400 x 300 shown and a margin.
        const auto frame = [&](float ox, float oy) {
            return composer.PrepareFrame(
                scene, {.changeCounter = 1,
                        .target = {.deviceZoom = 1.0f, .width = 400, .height = 300, .originX = ox, .originY = oy}});
        };
        EXPECT_EQ(frame(0, 0), Frame::Picture);
        EXPECT_FALSE(composer.Caches().Current(scene, 1));
        EXPECT_EQ(composer.Live().width, 250);
        land();
        ASSERT_EQ(frame(0, 0), Frame::Picture);
        EXPECT_TRUE(composer.Caches().Current(scene, 1));
        EXPECT_EQ(composer.Live().width, 500);
        EXPECT_EQ(composer.Live().height, 375);
        EXPECT_EQ(composer.Caches().cache.width, 500);
        EXPECT_EQ(pixel(0, 0), 0xFFFF0000u);
        EXPECT_EQ(pixel(499, 374), 0xFFFF0000u);

        // Scrolled past it: a new part, placed where it lies on the canvas.
        // A further step the part being made covers asks for no other.
        EXPECT_EQ(frame(-500, -200), Frame::Picture);
        EXPECT_FALSE(composer.Caches().Current(scene, 1));
        EXPECT_EQ(frame(-520, -210), Frame::Picture);
        EXPECT_EQ(composer.Caches().backgroundPart.window, (RectI{400, 125, 1000, 575}));
        land();
        ASSERT_EQ(frame(-520, -210), Frame::Picture);
        EXPECT_EQ(composer.Caches().livePart.window, (RectI{400, 125, 1000, 575}));
        EXPECT_EQ(composer.LivePlacement().canvas.x, 400.0f);
        EXPECT_EQ(composer.LivePlacement().canvas.width, 600.0f);
        EXPECT_EQ(pixel(99, 200), 0xFFFF0000u);
        EXPECT_EQ(pixel(100, 200), 0xFFFFFFFFu);
        // Scrolled within it: nothing is drawn again.
        const int composes = composer.Caches().composeCount;
        EXPECT_EQ(frame(-550, -250), Frame::Picture);
        EXPECT_TRUE(composer.Caches().Current(scene, 1));
        EXPECT_FALSE(composer.Caches().backgroundPending);
        EXPECT_EQ(composer.Caches().composeCount, composes);
        composer.Leave(nullptr);
    }
    work.SetPoster(nullptr);
    box.Pump();
}

// A cursor-only frame reuses the kept picture only inside the area the cursor
// asked for and while the key holds, and puts back exactly that area widened
// by a device pixel; the canvas bases evict the one used least recently.
TEST(CanvasFrameCaches, KeptPictureAndBasesAreReusedOnlyWhileTheyStand) {
    CompositeSurface frame;
    ASSERT_TRUE(frame.Create(30, 20));
    std::memset(frame.pixels, 7, size_t(frame.Pitch()) * 20);
    CanvasPictureKey key;
    key.changeCounter = 5;
    KeptCanvasPicture kept;
    kept.Keep(frame, key);
    CanvasPictureKey moved = key;
    moved.changeCounter = 6;
    const RectI area{2, 2, 12, 10};
    struct Case {
        RectI asked;
        const CanvasPictureKey* key;
        bool reusable;
    } cases[] = {{{3, 3, 11, 9}, &key, true}, {area, &key, true}, {{3, 3, 13, 9}, &key, false},
                 {{3, 3, 11, 9}, &moved, false}, {{}, &key, false}};
    for (const Case& c : cases) EXPECT_EQ(kept.Reusable(area, c.asked, frame, *c.key), c.reusable);
    EXPECT_FALSE(kept.Reusable({}, {3, 3, 4, 4}, frame, key));

    std::memset(frame.pixels, 0, size_t(frame.Pitch()) * 20);
    ASSERT_TRUE(kept.Restore(frame, {4, 4, 6, 5}, 1.5f));  // device 6..9 x 6..7.5, widened
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            EXPECT_EQ(frame.Row(y)[x * 4], (x >= 5 && x < 10 && y >= 5 && y < 9) ? 7 : 0) << x << "," << y;

    CanvasBaseCache bases;
    CanvasBaseKey a, b, c;
    a.width = 1, b.width = 2, c.width = 3;
    for (const CanvasBaseKey* k : {&a, &b}) {
        ASSERT_NE(bases.Claim(4, 4), nullptr);
        bases.Keep(*k);
    }
    EXPECT_NE(bases.Find(a), nullptr);  // a is now the more recently used
    ASSERT_NE(bases.Claim(4, 4), nullptr);
    bases.Keep(c);
    EXPECT_NE(bases.Find(a), nullptr);
    EXPECT_EQ(bases.Find(b), nullptr);
    EXPECT_NE(bases.Find(c), nullptr);
}

// A read of the live picture on a worker sees it unchanged: whatever would
// write or free the picture first cancels the read and waits for it, and the
// read's landing then says it is not current; one left alone lands current.
TEST(CanvasPictureComposer, AReadOfTheLivePictureEndsBeforeThePictureChanges) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    {
        BitmapPaintSession session;
        CanvasDocument scene = SmallScene();
        int draws = 0;
        CanvasPictureComposer composer(session, CountingPainter(draws));
        ASSERT_EQ(composer.PrepareFrame(scene, FrameAt(1, 1.0f)), Frame::Preview);
        work.Wait(composer.ComposeJobKey());
        ASSERT_NE(composer.Live().pixels, nullptr);

        std::atomic<int> started{0}, ended{0};
        std::vector<int> landings;
        const auto read = [&](const CompositeSurface& live, const CancelFlag& cancel) {
            ++started;
            for (int i = 0; i < 200 && !cancel.Cancelled(); ++i) {
                EXPECT_NE(live.pixels, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++ended;
        };
        composer.ReadLiveInBackground(read, [&](bool current) { landings.push_back(current ? 1 : 0); });
        work.Wait(composer.LiveReadJobKey());
        EXPECT_EQ(landings, std::vector<int>{1});

        composer.ReadLiveInBackground(read, [&](bool current) { landings.push_back(current ? 1 : 0); });
        while (started.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        composer.Leave(nullptr);  // frees the picture
        EXPECT_EQ(ended.load(), 2);  // the read had ended first
        EXPECT_EQ(landings, (std::vector<int>{1, 0}));
        EXPECT_FALSE(work.Pending(composer.LiveReadJobKey()));
        box.Pump();
    }
    work.SetPoster(nullptr);
}

// Another object picked changes no pixel: the picture shown stays as it is
// and nothing is composed, on a worker or here. The picture below the new
// selection is made on a worker when a drag needs it, and until it lands the
// drag's frames show the last picture scaled with the moving object drawn
// over it. An edit composes again.
TEST(CanvasPictureComposer, APickThatChangesNoPixelComposesNothing) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    {
        BitmapPaintSession session;
        CanvasDocument scene = SmallScene();
        CanvasObject second = scene.layers[1].objects[0];
        second.id = "object_2";
        second.z = 1;
        scene.layers[1].objects.insert(scene.layers[1].objects.begin(), second);
        int draws = 0, landed = 0, scaled = 0;
        CanvasPictureComposer composer(session, CountingPainter(draws));
        const auto frame = [&](uint64_t counter, bool dragging = false) {
            return composer.PrepareFrame(scene, {.changeCounter = counter,
                                                 .dragging = dragging,
                                                 .target = {.deviceZoom = 1.0f, .width = 60, .height = 40},
                                                 .landed = [&] { ++landed; }});
        };
        const auto pick = [&](const std::string& id) {
            scene.selectedIds = {id};
            scene.primarySelectedId = id;
            composer.OnUpdate(0);
        };
        const auto preview = [&] {
            return composer.ComposePreview(scene, {.canvasRect = RectF{0, 0, 120, 80},
                                                   .ratio = 1.0f,
                                                   .target = {.deviceZoom = 1.0f, .width = 60, .height = 40},
                                                   .scaleBelow = [&](CompositeSurface&, const CompositeSurface&,
                                                                     const RectF&, const RectF&) { ++scaled; }});
        };
        pick("object_1");
        frame(1);
        work.WaitAll();
        box.Pump();
        ASSERT_EQ(frame(1), Frame::Picture);
        ASSERT_TRUE(composer.Caches().Current(scene, 1));
        const int composes = composer.Caches().composeCount;
        const uint64_t version = composer.Caches().liveVersion;

        pick("object_2");
        EXPECT_EQ(frame(2), Frame::Picture);
        EXPECT_FALSE(composer.Caches().backgroundPending);
        EXPECT_FALSE(work.Pending(composer.ComposeJobKey()));
        EXPECT_TRUE(composer.Caches().LiveCurrent(scene, 2));
        EXPECT_FALSE(composer.Caches().Current(scene, 2));  // A is of the last split
        EXPECT_EQ(composer.Caches().composeCount, composes);
        EXPECT_EQ(composer.Caches().liveVersion, version);
        draws = 0;  // the copies a drag of the picked object reads, asked for ahead

        // A drag: the picture below is asked of a worker; meanwhile the last
        // picture stands in, scaled, with the moving object drawn over it.
        EXPECT_EQ(frame(2, true), Frame::Preview);
        EXPECT_TRUE(preview().ok);
        EXPECT_EQ(scaled, 1);
        EXPECT_EQ(draws, 1);
        EXPECT_TRUE(work.Pending(composer.BelowJobKey()));
        EXPECT_TRUE(preview().ok);  // the same job, not a second
        draws = 0;
        work.Wait(composer.BelowJobKey());
        EXPECT_EQ(composer.Caches().belowComposeCount, 1);
        EXPECT_EQ(landed, 2);
        EXPECT_TRUE(composer.Caches().Current(scene, 2));
        scaled = 0;
        EXPECT_TRUE(preview().ok);
        EXPECT_EQ(scaled, 1);  // the picture below, scaled, and the moving object put over it
        EXPECT_EQ(draws, 0);   // as the drag's first frame drew it
        EXPECT_TRUE(preview().ok);
        EXPECT_EQ(scaled, 1);  // the scaled picture below kept too

        // An edit of the selected object composes B again (A is kept).
        scene.FindObject("object_2")->Touch();
        composer.OnUpdate(1);
        EXPECT_EQ(frame(3), Frame::Preview);  // the drag just ended: its preview stays
        EXPECT_TRUE(composer.Caches().backgroundPending);
        work.Wait(composer.ComposeJobKey());
        EXPECT_EQ(draws, 0);
        EXPECT_EQ(frame(3), Frame::Picture);
        EXPECT_EQ(composer.Caches().composeCount, composes + 1);
        EXPECT_EQ(composer.Caches().keptBelowCount, 1);
        composer.Leave(nullptr);
    }
    box.Pump();
    work.SetPoster(nullptr);
}

// The first frames of a drag that starts right after a pick, before the
// picture below the picked object has landed from its worker: the object is
// drawn where it is now, its old place shows what lies below it (drawn from
// the images and reduced copies the objects have), and the frame is the one
// drawn once that picture has landed. At a reduced scale too.
TEST(CanvasPictureComposer, ADragMovesTheObjectBeforeThePictureBelowLands) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    for (const float zoom : {1.0f, 0.5f}) {
        BitmapPaintSession session;
        CanvasDocument scene;
        render_test::OneLayerScene(
            scene, 200, 100,
            {GradientBelow(),
             render_test::SolidObject("mover", 20, 20, 40, 40, 0xFF0000FF, 1)});
        CanvasPictureComposer composer(session, [](CanvasDocument& d, bool preview) {
            return MakeCanvasObjectPainter(d, preview);
        });
        const int w = int(200 * zoom), h = int(100 * zoom);
        const CanvasPictureComposer::Target target{.deviceZoom = zoom, .width = w, .height = h};
        const auto frame = [&](uint64_t counter, bool dragging) {
            return composer.PrepareFrame(scene, {.changeCounter = counter, .dragging = dragging, .target = target});
        };
        const auto scaleBelow = ScaleBelowNearest;
        const auto preview = [&] {
            const CanvasPictureComposer::Preview p = composer.ComposePreview(
                scene,
                {.canvasRect = RectF{0, 0, float(w), float(h)}, .ratio = 1, .target = target, .scaleBelow = scaleBelow});
            std::vector<uint32_t> pixels;
            if (p.ok && p.layer)
                pixels.assign(reinterpret_cast<const uint32_t*>(p.layer->pixels),
                              reinterpret_cast<const uint32_t*>(p.layer->pixels) + size_t(w) * size_t(h));
            return pixels;
        };
        const auto at = [&](const std::vector<uint32_t>& pixels, float cx, float cy) {
            return pixels[size_t(int(cy * zoom)) * size_t(w) + size_t(int(cx * zoom))];
        };
        frame(1, false);
        work.WaitAll();
        box.Pump();
        ASSERT_EQ(frame(1, false), Frame::Picture);

        // Picked, then dragged 100 to the right at once.
        Pick(scene, composer, "mover");
        ASSERT_EQ(frame(2, false), Frame::Picture);
        scene.FindObject("mover")->x += 100;
        ASSERT_EQ(frame(3, true), Frame::Preview);
        const std::vector<uint32_t> first = preview();
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(work.Pending(composer.BelowJobKey()));
        EXPECT_EQ(composer.Caches().belowComposeCount, 0);
        EXPECT_EQ(at(first, 140, 40), 0xFF0000FFu) << zoom;  // where it is now
        EXPECT_NE(at(first, 40, 40), 0xFF0000FFu) << zoom;  // its old place shows what is below

        work.Wait(composer.BelowJobKey());
        box.Pump();
        ASSERT_EQ(composer.Caches().belowComposeCount, 1);
        EXPECT_EQ(preview(), first) << zoom;

        // Further on, the object's kept drawing is put where it is now: the
        // frame is the one drawn from scratch there.
        scene.FindObject("mover")->x += 30;
        ASSERT_EQ(frame(4, true), Frame::Preview);
        const std::vector<uint32_t> moved = preview();
        CompositeSurface fresh;
        ASSERT_TRUE(fresh.Create(w, h));
        scaleBelow(fresh, composer.Caches().cache, composer.Caches().cachePart.Place().from,
                   composer.Caches().cachePart.On(RectF{0, 0, float(w), float(h)}));
        ComposeLiveLayers(scene, fresh, "mover", zoom, 0, 0, MakeCanvasObjectPainter(scene, true), FilterJob());
        const auto* freshPixels = reinterpret_cast<const uint32_t*>(fresh.pixels);
        EXPECT_EQ(moved, std::vector<uint32_t>(freshPixels, freshPixels + size_t(w) * size_t(h))) << zoom;
        EXPECT_EQ(at(moved, 170, 40), 0xFF0000FFu) << zoom;
        composer.Leave(nullptr);
    }
    work.SetPoster(nullptr);
    box.Pump();
}

// A picked object's drawing for a drag is made on a worker while the view
// rests: the drag's first frame puts it where the object is now and draws no
// object on this thread, and shows what that frame drew when it drew the
// object itself. An object changed in more than its place since is drawn
// as it is. Turned (its edges smoothed) at a fractional origin and a
// reduced zoom, so the drawing is a resampling.
TEST(CanvasPictureComposer, ADragsFirstFramePutsTheDrawingMadeAheadOfIt) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    constexpr float kZoom = 0.5f;
    const CanvasPictureComposer::Target target{.deviceZoom = kZoom, .width = 100, .height = 50, .originX = 0.25f,
                                               .originY = 0.5f};
    const auto firstDragFrame = [&](bool ahead, bool turnedAgain, int& moverDraws) {
        BitmapPaintSession session;
        CanvasDocument scene;
        render_test::OneLayerScene(
            scene, 200, 100,
            {GradientBelow(),
             render_test::PixelObject(
                 "mover", 20, 20, 40, 30,
                 [](int c, int r) { return 0xFF0000FFu | uint32_t(c * 6) << 8 | uint32_t(r) << 16; }, 1)});
        scene.FindObject("mover")->rotation = 30;
        CanvasPictureComposer composer(session, [&moverDraws](CanvasDocument& d, bool preview) {
            const CanvasObjectPainter paint = MakeCanvasObjectPainter(d, preview);
            return CanvasObjectPainter([paint, &moverDraws](CompositeSurface& t, CanvasObject& o, float s, float ox,
                                                            float oy, const FilterJob& job) {
                if (o.id == "mover") ++moverDraws;
                paint(t, o, s, ox, oy, job);
            });
        });
        const auto frame = [&](uint64_t counter, bool dragging) {
            return composer.PrepareFrame(scene, {.changeCounter = counter, .dragging = dragging, .target = target});
        };
        frame(1, false);
        work.WaitAll();
        box.Pump();
        EXPECT_EQ(frame(1, false), Frame::Picture);
        Pick(scene, composer, "mover");
        EXPECT_EQ(frame(2, false), Frame::Picture);
        if (!ahead) work.Cancel(composer.MovedDrawsJobKey());
        work.WaitAll();
        box.Pump();
        CanvasObject& mover = *scene.FindObject("mover");
        mover.x += 30;  // 15 device pixels
        if (turnedAgain) mover.rotation = 35;
        EXPECT_EQ(frame(3, true), Frame::Preview);
        work.Wait(composer.BelowJobKey());
        box.Pump();
        moverDraws = 0;
        const CanvasPictureComposer::Preview p = composer.ComposePreview(
            scene, {.canvasRect = RectF{0.25f, 0.5f, 100, 50},
                    .ratio = 1,
                    .target = target,
                    .scaleBelow = ScaleBelowNearest});
        std::vector<uint32_t> pixels;
        if (p.ok && p.layer)
            pixels.assign(reinterpret_cast<const uint32_t*>(p.layer->pixels),
                          reinterpret_cast<const uint32_t*>(p.layer->pixels) +
                              size_t(p.layer->width) * size_t(p.layer->height));
        composer.Leave(nullptr);
        work.WaitAll();
        box.Pump();
        return pixels;
    };
    int drawsAhead = -1, drawsHere = -1;
    const std::vector<uint32_t> put = firstDragFrame(true, false, drawsAhead);
    const std::vector<uint32_t> drawn = firstDragFrame(false, false, drawsHere);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawsAhead, 0);
    EXPECT_EQ(drawsHere, 1);
    EXPECT_EQ(put, drawn);
    int drawsTurned = -1;
    firstDragFrame(true, true, drawsTurned);
    EXPECT_EQ(drawsTurned, 1);
    work.SetPoster(nullptr);
    box.Pump();
}

// The first frame of a drag at a scale the objects below the dragged one
// keep no reduced copy for (a zoom the view had not shown before: their
// draws there showed too little of them to keep one): their nearest copy
// stands in, resampled, so the dragged object's old place shows them, never
// the canvas colour, and the frame is close to the one drawn once the
// picture below has landed. Cases: the copies the view's compose made for a
// preview at that zoom, and a reduced copy of another zoom alone.
TEST(CanvasPictureComposer, ADragAtANewScaleShowsThePhotosBelowFromTheirNearestCopies) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    for (const bool otherZoomOnly : {false, true}) {
        BitmapPaintSession session;
        CanvasDocument scene;
        // Three opaque photos, each a smooth picture of its own, stacked as
        // the photos of a shoot are; none is white.
        const auto photo = [](uint32_t tint) {
            return [tint](int c, int r) {
                return 0xFF000000u | uint32_t(40 + c * 160 / 400) << 16 | uint32_t(30 + r * 160 / 300) << 8 | tint;
            };
        };
        render_test::OneLayerScene(scene, 400, 300,
                                   {render_test::PixelObject("p1", 0, 0, 400, 300, photo(0x20), 0),
                                    render_test::PixelObject("p2", 20, 15, 400, 300, photo(0x90), 1),
                                    render_test::PixelObject("mover", 40, 30, 360, 270, photo(0xE0), 2)});
        CanvasPictureComposer composer(session, [](CanvasDocument& d, bool preview) {
            return MakeCanvasObjectPainter(d, preview);
        });
        constexpr float kZoom = 0.25f;
        constexpr int w = 100, h = 75;
        const CanvasPictureComposer::Target target{.deviceZoom = kZoom, .width = w, .height = h};
        const auto frame = [&](uint64_t counter, bool dragging) {
            return composer.PrepareFrame(scene, {.changeCounter = counter, .dragging = dragging, .target = target});
        };
        // The picture scaled into the layer, nearest pixel (1:1 here).
        const auto scaleBelow = [](CompositeSurface& into, const CompositeSurface& picture, const RectF& from,
                                   const RectF& where) {
            for (int y = 0; y < into.height; ++y)
                for (int x = 0; x < into.width; ++x) {
                    const double u = from.x + (x + 0.5 - where.x) * from.width / where.width;
                    const double v = from.y + (y + 0.5 - where.y) * from.height / where.height;
                    if (u < 0 || v < 0 || u >= picture.width || v >= picture.height) continue;
                    std::memcpy(into.Row(y) + x * 4,
                                const_cast<CompositeSurface&>(picture).Row(int(v)) + int(u) * 4, 4);
                }
        };
        const auto preview = [&] {
            const CanvasPictureComposer::Preview p = composer.ComposePreview(
                scene,
                {.canvasRect = RectF{0, 0, float(w), float(h)}, .ratio = 1, .target = target, .scaleBelow = scaleBelow});
            std::vector<uint32_t> pixels;
            if (p.ok && p.layer)
                pixels.assign(reinterpret_cast<const uint32_t*>(p.layer->pixels),
                              reinterpret_cast<const uint32_t*>(p.layer->pixels) + size_t(w) * size_t(h));
            return pixels;
        };
        frame(1, false);
        work.WaitAll();
        box.Pump();
        ASSERT_EQ(frame(1, false), Frame::Picture);
        for (const char* id : {"p1", "p2"}) {
            ObjectRenderCaches& c = scene.FindObject(id)->caches;
            ASSERT_TRUE(c.baseValid && c.base) << id;
            // Mostly covered, they were drawn in pieces: no copy at this scale.
            ASSERT_EQ(c.levels.For(c.base), nullptr) << id;
            if (otherZoomOnly) {
                c.preview.Drop();
                c.levels.Keep(c.base, ShrinkPremultipliedArea(*c.base, 0, 0, 400, 300, 200, 150));
            }
        }

        // Picked, then dragged at once, before the picture below lands.
        Pick(scene, composer, "mover");
        ASSERT_EQ(frame(2, false), Frame::Picture);
        scene.FindObject("mover")->x += 60;
        scene.FindObject("mover")->y += 45;
        ASSERT_EQ(frame(3, true), Frame::Preview);
        const std::vector<uint32_t> first = preview();
        ASSERT_EQ(first.size(), size_t(w) * size_t(h));
        ASSERT_EQ(composer.Caches().belowComposeCount, 0);
        const auto white = std::count(first.begin(), first.end(), 0xFFFFFFFFu);
        EXPECT_EQ(white, 0) << otherZoomOnly;

        work.Wait(composer.BelowJobKey());
        box.Pump();
        ASSERT_EQ(composer.Caches().belowComposeCount, 1);
        const std::vector<uint32_t> settled = preview();
        ASSERT_EQ(settled.size(), first.size());
        int most = 0;
        for (size_t i = 0; i < first.size(); ++i)
            for (int k = 0; k < 32; k += 8)
                most = std::max(most, std::abs(int((first[i] >> k) & 0xFF) - int((settled[i] >> k) & 0xFF)));
        EXPECT_LE(most, 6) << otherZoomOnly;
        composer.Leave(nullptr);
    }
    work.SetPoster(nullptr);
    box.Pump();
}
