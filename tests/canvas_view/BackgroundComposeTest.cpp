#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/CanvasObjectDraw.h"

#include "filters/EffectRegistry.h"
#include "filters/FilterCancel.h"
#include "platform/BackgroundWork.h"
#include "platform/Codecs.h"
#include "scene/CanvasDocument.h"
#include "scene/ObjectRender.h"
#include "scene/SceneRender.h"
#include "tests/platform/PostBox.h"
#include "../document/BitmapObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One object, a disc of w x h pixels, under the filter `effect`.
CanvasDocument BevelledScene(int w = 48, int h = 40, uint8_t effect = kEffectOuterBevel) {
    BitmapPtr bm = Bitmap::Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bm->SetPixel(x, y,
                         (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < 300 * w * w / (48 * 48) ? 0xFF3070C0 : 0);
    CanvasObject o;
    o.id = o.name = "object_1";
    o.x = 20, o.y = 16, o.width = float(w), o.height = float(h);
    ImagePart p;
    p.id = "image_1";
    std::vector<uint8_t> png;
    EXPECT_TRUE(EncodePng(*bm, png));
    p.encoded = std::move(png);
    p.pixelWidth = p.displayWidth = w;
    p.pixelHeight = p.displayHeight = h;
    o.parts.push_back(p);
    o.effects.push_back(MakeEffectInstance(effect));
    CanvasDocument scene;
    scene.width = float(2 * w);
    scene.height = float(h * 9 / 5);
    scene.layers[1].objects = {o};
    return scene;
}

// A render superseded while its filter runs stops inside the filter, and
// what it had made is dropped: neither the canvas picture nor the object's
// filtered image is taken. Asked again, the render lands whole.
TEST(BackgroundCompose, ARenderCancelledInsideAFilterNeverLands) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    CanvasDocument scene = BevelledScene();
    CanvasCompositeCache cache;
    int landed = 0;
    const JobKey key{JobKind::Compose, nullptr, "test"};
    std::atomic<bool> raised{false};
    std::atomic<int> pollsAfter{0};
    SetFilterPollHook([&] {
        if (raised.exchange(true)) ++pollsAfter;
        else work.Cancel(key);
    });
    cache.ComposeInBackground(scene, 1, "", key, [&] { ++landed; });
    work.Wait(key);
    SetFilterPollHook({});
    EXPECT_TRUE(raised.load());
    EXPECT_EQ(landed, 0);
    EXPECT_FALSE(cache.Current(scene, 1));
    EXPECT_FALSE(scene.layers[1].objects[0].caches.effectValid);

    std::atomic<int> pollsWhole{0};
    SetFilterPollHook([&] { ++pollsWhole; });
    cache.ComposeInBackground(scene, 2, "", key, [&] { ++landed; });
    work.Wait(key);
    SetFilterPollHook({});
    // The cancelled filter skipped most of its work.
    EXPECT_LT(pollsAfter.load() * 2, pollsWhole.load());
    EXPECT_EQ(landed, 1);
    EXPECT_TRUE(cache.Current(scene, 2));
    EXPECT_TRUE(scene.layers[1].objects[0].caches.effectValid);
    box.Pump();
    work.SetPoster(nullptr);
}

// A job drawing one big object's slow filter says how far the filter has
// got: the status bar reads the job's label naming the object and a share
// that rises while the filter runs, where it used to sit at 0 until the
// object was done.
TEST(BackgroundCompose, TheJobSaysHowFarAnObjectsFilterHasGot) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    for (uint8_t effect : {kEffectGaussianBlur, kEffectDropShadow})
      for (bool selected : {false, true}) {
        // Selected, the object is drawn above the picture of a small
        // filtered object below it, which fills the first share.
        SCOPED_TRACE(testing::Message() << int(effect) << (selected ? " selected" : ""));
        CanvasDocument scene = BevelledScene(640, 480, effect);
        if (selected) {
            CanvasObject under = BevelledScene(48, 40, effect).layers[1].objects[0];
            under.id = under.name = "object_0";
            scene.layers[1].objects.insert(scene.layers[1].objects.begin(), under);
            scene.SelectObject("object_1");
        }
        CanvasCompositeCache cache;
        const JobKey key{JobKind::Compose, nullptr, "test"};
        std::mutex m;
        std::vector<double> shares;
        std::vector<std::string> labels;
        // Read under the lock, so the reads are in the order logged.
        SetFilterPollHook([&] {
            const std::lock_guard<std::mutex> lock(m);
            double seconds = 0, progress = -1;
            std::string label = work.BusyLabel(&seconds, &progress);
            shares.push_back(progress);
            labels.push_back(std::move(label));
        });
        cache.ComposeInBackground(scene, 1, "", key, {});
        work.Wait(key);
        SetFilterPollHook({});
        EXPECT_TRUE(cache.Current(scene, 1));
        ASSERT_FALSE(shares.empty());
        for (size_t i = 1; i < shares.size(); ++i) ASSERT_GE(shares[i], shares[i - 1]) << i;
        const size_t midway = shares.size() / 2;
        // The job is named after the first object whose filters it draws.
        EXPECT_EQ(labels[midway], selected ? "Drawing the filters of \"object_0\"\u2026"
                                           : "Drawing the filters of \"object_1\"\u2026");
        EXPECT_GT(shares[midway], 0.1);
        // Selected, the blur (which counts its rows from its start) moves
        // the job on from the share drawn below it at once, rather than
        // holding it there until its own count passes that share.
        if (selected && effect == kEffectGaussianBlur) {
            EXPECT_GT(shares[shares.size() / 4], 0.55);
        }
        EXPECT_LT(shares[midway], 0.9);
        EXPECT_GE(shares.back(), 0.9);
        box.Pump();
    }
    work.SetPoster(nullptr);
}

}  // namespace

namespace {

// While an object's filters are being drawn (a project just opened), the
// quick picture shows the object without them rather than not at all, and
// never draws the filters itself; once they are made it shows them.
TEST(BackgroundCompose, AnObjectWhoseFiltersAreNotDrawnYetShowsWithoutThem) {
    CanvasDocument scene = BevelledScene();
    CanvasObject& o = scene.layers[1].objects[0];
    ASSERT_TRUE(o.GetBaseBitmap());
    const CanvasObjectPainter quick = MakeCanvasObjectPainter(scene, true);
    auto alphaAt = [&](int x, int y) {
        CompositeSurface s;
        EXPECT_TRUE(s.Create(96, 72));
        s.Clear(0);
        quick(s, o, 1.0f, 0.0f, 0.0f, FilterJob());
        return int(s.Row(y)[4 * x + 3]);
    };
    // (44, 36): the disc's centre; (64, 36): beside it, where only the rim lies.
    EXPECT_EQ(alphaAt(44, 36), 255);
    EXPECT_EQ(alphaAt(64, 36), 0);
    EXPECT_FALSE(o.caches.effectValid);

    float ox = 0, oy = 0;
    ASSERT_NE(o.GetEffectBitmap(o.caches.base, ox, oy, FilterJob()), o.caches.base);
    EXPECT_EQ(alphaAt(44, 36), 255);
    EXPECT_GT(alphaAt(64, 36), 0);
}

}  // namespace

namespace {

// Opening a project, one job makes the object's image (so it can show
// without its filters) and the first canvas job makes its own with the
// filters on it. Whichever lands last, the object keeps the filtered
// picture: the next composite (a selection, a drag) does not draw the
// filters again.
TEST(BackgroundCompose, TheFilteredPictureIsKeptWhenTheImageCameFromAnotherJob) {
    CanvasDocument scene = BevelledScene();
    std::shared_ptr<CanvasDocument> check = MakeRenderSnapshot(scene), canvas = MakeRenderSnapshot(scene);
    CanvasObject* checked = check->FindObject("object_1");
    CanvasObject* drawn = canvas->FindObject("object_1");
    ASSERT_TRUE(checked && drawn && checked->GetBaseBitmap());
    const BitmapPtr base = drawn->GetBaseBitmap();
    float ox = 0, oy = 0;
    ASSERT_NE(drawn->GetEffectBitmap(base, ox, oy, FilterJob()), base);

    AdoptRenderCaches(scene, *check);
    AdoptRenderCaches(scene, *canvas);
    const CanvasObject& o = scene.layers[1].objects[0];
    EXPECT_TRUE(o.caches.effectValid);
    EXPECT_EQ(o.caches.base, base);
    EXPECT_EQ(o.caches.effect, drawn->caches.effect);
}

// A job's snapshot holds the scene's layers alone, in their order: none of
// a new document's own (a backdrop, a first layer) among them.
TEST(BackgroundCompose, ASnapshotHoldsTheScenesLayersAlone) {
    CanvasDocument scene = BevelledScene();
    scene.layers.erase(scene.layers.begin());
    scene.layers.front().id = "layer_7";
    const std::unique_ptr<CanvasDocument> snapshot = MakeRenderSnapshot(scene);
    ASSERT_EQ(snapshot->layers.size(), 1u);
    EXPECT_EQ(snapshot->layers[0].id, "layer_7");
    ASSERT_EQ(snapshot->layers[0].objects.size(), 1u);
    EXPECT_EQ(snapshot->layers[0].objects[0].id, scene.layers[0].objects[0].id);
}

}  // namespace

namespace {

// The canvas job makes the reduced copies a drag at the view's zoom draws
// from, masked copy included, and the object keeps them: the drag's first
// frame makes neither.
TEST(BackgroundCompose, TheJobsPreviewCopiesAndTheirMaskedFormGoToTheObject) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    CanvasDocument scene = BevelledScene();
    CanvasObject& o = scene.layers[1].objects[0];
    o.effects.clear();
    o.maskWidth = 48;
    o.maskHeight = 40;
    o.maskPixels.assign(48 * 40, 128);
    o.maskEnabled = true;
    CanvasCompositeCache cache;
    const JobKey key{JobKind::Compose, nullptr, "test"};
    cache.ComposeInBackground(scene, 1, "", key, [] {}, 0.25f);
    work.Wait(key);
    ASSERT_TRUE(o.caches.preview.Copy());
    EXPECT_EQ(o.caches.preview.Factor(), 4);
    ASSERT_TRUE(o.caches.maskedPreview.Copy());
    EXPECT_EQ(o.caches.maskedPreview.Source(), o.caches.preview.Copy());
    const BitmapPtr preview = o.caches.preview.Copy(), masked = o.caches.maskedPreview.Copy();
    CompositeSurface s;
    ASSERT_TRUE(s.Create(24, 18));
    MakeCanvasObjectPainter(scene, true)(s, o, 0.25f, 0.0f, 0.0f, FilterJob());
    EXPECT_EQ(o.caches.preview.Copy(), preview);
    EXPECT_EQ(o.caches.maskedPreview.Copy(), masked);
    box.Pump();
    work.SetPoster(nullptr);
}

}  // namespace

namespace {

// A resize drag goes on on the interface thread while the canvas job
// composes on a worker: the job reads the drag as its snapshot had it, never
// the scene the drag keeps changing (under ThreadSanitizer a drag flag the
// two threads shared shows as a race here). During the drag the filtered
// object is drawn from the image it had, stretched, and that image is kept;
// once the drag has ended the next picture makes it at the new size.
TEST(BackgroundCompose, AResizeDragGoesOnWhileTheCanvasJobComposes) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    CanvasDocument scene = BevelledScene();
    CanvasCompositeCache cache;
    const JobKey key{JobKind::Compose, nullptr, "drag"};
    int landed = 0;
    uint64_t counter = 1;
    cache.ComposeInBackground(scene, counter, "", key, [&] { ++landed; });
    work.Wait(key);
    box.Pump();
    ASSERT_EQ(landed, 1);
    const BitmapPtr before = scene.FindObject("object_1")->caches.base;
    ASSERT_TRUE(before && before->Width() == 48);

    // What the canvas view does at a resize handle's press, moves and release.
    const CanvasObjectPainter frame = MakeCanvasObjectPainter(scene, true);
    ObjectTransform t{20, 16, 48, 40, 0, 1};
    for (int drag = 0; drag < 3; ++drag) {
        scene.deferInvalidation = true;
        scene.scaleDragActive = true;
        scene.pendingInvalidations.clear();
        for (int move = 0; move < 4; ++move) {
            t.width += 2;
            ASSERT_TRUE(scene.SetObjectTransform("object_1", t));
            cache.ComposeInBackground(scene, ++counter, "", key, [&] { ++landed; });
            CompositeSurface s;
            ASSERT_TRUE(s.Create(96, 72));
            frame(s, *scene.FindObject("object_1"), 1.0f, 0.0f, 0.0f, FilterJob());
            box.Pump();
        }
        if (drag == 0) {
            work.Wait(key);
            box.Pump();
            EXPECT_EQ(scene.FindObject("object_1")->caches.base, before);  // stretched, not made again
        }
        // The release, while the last move's picture may still be composing.
        scene.deferInvalidation = false;
        scene.scaleDragActive = false;
        for (const std::string& id : scene.pendingInvalidations)
            if (CanvasObject* o = scene.FindObject(id)) o->InvalidateCaches();
        scene.pendingInvalidations.clear();
    }
    cache.ComposeInBackground(scene, ++counter, "", key, [&] { ++landed; });
    work.Wait(key);
    box.Pump();
    EXPECT_TRUE(cache.Current(scene, counter));
    const BitmapPtr after = scene.FindObject("object_1")->caches.base;
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Width(), int(t.width));
    work.SetPoster(nullptr);
}

}  // namespace

namespace {

// A picture asked for again with nothing below the selection changed (a tool
// picked, a paint session opened on the selected object, a redraw that moved
// the change counter) keeps the picture below and draws only the live one;
// any change below it (a move, a hidden object or mask, an edit's new
// revision) draws both again. Either way the live picture is the one a fresh cache
// composes, and a job that kept a picture below changed meanwhile never lands.
TEST(BackgroundCompose, ThePictureBelowIsKeptOnlyWhileNothingBelowChanged) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    CanvasDocument scene;
    scene.width = 64;
    scene.height = 48;
    scene.layers[1].objects = {MakeSolidObject("top", "Top", 20, 10, 30, 30, 0x8040C020),
                               MakeSolidObject("below", "Below", 4, 4, 30, 20, 0xFFC03020)};
    scene.layers[1].objects[0].z = 1;
    scene.SelectObject("top");
    const JobKey key{JobKind::Compose, nullptr, "keep"};
    CanvasCompositeCache cache;
    auto compose = [&](CanvasCompositeCache& c, uint64_t counter) {
        c.ComposeInBackground(scene, counter, "", key, [] {});
        work.Wait(key);
        box.Pump();
    };
    // Both pictures, as a cache that never composed before makes them.
    auto bytes = [](const CompositeSurface& s) {
        return std::vector<uint8_t>(s.pixels, s.pixels + size_t(64) * 48 * 4);
    };
    auto fresh = [&](uint64_t counter) {
        CanvasCompositeCache c;
        compose(c, counter);
        return std::pair{bytes(c.cache), bytes(c.live)};
    };
    auto pictures = [&] { return std::pair{bytes(cache.cache), bytes(cache.live)}; };
    compose(cache, 1);
    ASSERT_TRUE(cache.Current(scene, 1));
    const uint8_t* below = cache.cache.pixels;

    struct Step {
        const char* what;
        std::function<void()> change;
        uint64_t counter;
        bool kept;
    };
    CanvasObject& low = *scene.FindObject("below");
    for (const Step& k : {Step{"nothing changed", [] {}, 1, true},
                          Step{"the top object moved", [&] { scene.FindObject("top")->x += 3; }, 1, true},
                          Step{"an object below moved", [&] { low.x += 5; }, 1, false},
                          Step{"nothing changed again", [] {}, 1, true},
                          Step{"an object below edited", [&] { low.Touch(); }, 1, false},
                          Step{"its mask turned on", [&] {
                                   low.maskPixels.assign(30 * 20, 60);
                                   low.maskWidth = 30, low.maskHeight = 20, low.maskEnabled = true;
                               }, 1, false},
                          Step{"an object below hidden", [&] { low.visible = false; }, 1, false},
                          Step{"only the change counter moved", [] {}, 2, true}}) {
        SCOPED_TRACE(k.what);
        k.change();
        const int kept = cache.keptBelowCount, rebuilt = cache.rebuildCount;
        cache.OnUpdate(0);
        compose(cache, k.counter);
        ASSERT_TRUE(cache.Current(scene, k.counter));
        EXPECT_EQ(cache.keptBelowCount - kept, k.kept ? 1 : 0);
        EXPECT_EQ(cache.rebuildCount - rebuilt, k.kept ? 0 : 1);
        if (k.kept) {
            EXPECT_EQ(cache.cache.pixels, below);
        }
        below = cache.cache.pixels;
        EXPECT_EQ(pictures(), fresh(k.counter));
    }

    // The picture below let go while the job that kept it composes.
    cache.OnUpdate(0);
    cache.ComposeInBackground(scene, 2, "", key, [] {});
    cache.Release();
    work.Wait(key);
    box.Pump();
    EXPECT_FALSE(cache.Current(scene, 2));
    compose(cache, 2);
    EXPECT_TRUE(cache.Current(scene, 2));
    EXPECT_EQ(pictures(), fresh(2));
    work.SetPoster(nullptr);
}

}  // namespace
