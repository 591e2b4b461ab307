#include "app/StatusText.h"

#include "filters/EffectRegistry.h"
#include "platform/BackgroundWork.h"
#include "scene/CanvasDocument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {
CanvasObject Obj(const char* id, uint8_t kind, float x, float y) {
    CanvasObject o;
    o.id = id;
    o.kind = kind;
    o.x = x;
    o.y = y;
    o.width = o.height = 10;
    return o;
}

struct StatusScene : ::testing::Test {
    CanvasDocument scene;
    void SetUp() override {
        scene.width = 1024;
        scene.height = 768;
        scene.layers[1].objects.push_back(Obj("object_1", kObjectBitmap, 10.4f, 20.6f));
        Layer unnamed;
        unnamed.id = "layer_2";
        unnamed.objects.push_back(Obj("object_2", kObjectLightCone, 0, 0));
        unnamed.objects.push_back(Obj("object_3", kObjectPosable, 0, 0));
        scene.layers.push_back(unnamed);
    }
    void Select(std::vector<std::string> ids) {
        scene.selectedIds = ids;
        scene.primarySelectedId = ids.empty() ? "" : ids.front();
    }
};
}  // namespace

TEST_F(StatusScene, SelectionAndPlacement) {
    Select({"object_1"});
    StatusTexts t = ComposeStatusTexts(&scene, "");
    EXPECT_EQ(t.left, "1 Bitmap on Layer 1");
    EXPECT_EQ(t.right, "Canvas: 1024 x 768   Pos: 10, 21");

    Select({"object_2"});
    EXPECT_EQ(ComposeStatusTexts(&scene, "").left, "1 Light");

    Select({"object_1", "object_2", "object_3"});
    t = ComposeStatusTexts(&scene, "");
    EXPECT_EQ(t.left, "3 objects");
    EXPECT_EQ(t.right, "Canvas: 1024 x 768");

    Select({});
    EXPECT_EQ(ComposeStatusTexts(&scene, "").left, "");

    // A primary id naming no object: empty left text and no position.
    Select({"object_99"});
    t = ComposeStatusTexts(&scene, "");
    EXPECT_EQ(t.left, "");
    EXPECT_EQ(t.right, "Canvas: 1024 x 768");
}

TEST_F(StatusScene, HintReplacesSelectionText) {
    Select({"object_1"});
    StatusTexts t = ComposeStatusTexts(&scene, "Cap Width");
    EXPECT_EQ(t.left, "Cap Width");
    EXPECT_EQ(t.right, "Canvas: 1024 x 768   Pos: 10, 21");
    EXPECT_EQ(ComposeStatusTexts(nullptr, "x"), StatusTexts{});
}

// A filter whose picture would pass the bitmap caps is passed over when the
// object is drawn, and the status bar says so by the object's and the
// filter's names until the filter is mended; a tool's hint goes first.
TEST_F(StatusScene, AFilterThatCannotBeDrawnIsSaid) {
    CanvasObject& o = scene.layers[1].objects[0];
    o.name = "Disc";
    BitmapPtr image = Bitmap::Create(10, 10);
    image->Clear(0xFF336699);
    EffectInstance bevel = MakeEffectInstance(kEffectOuterBevel);
    bevel.params.Get<OuterBevelParams>()->width = 20000;
    o.effects = {bevel};
    float ox = 0, oy = 0;
    std::string skipped;
    EXPECT_EQ(o.GetEffectBitmap(image, ox, oy, FilterJob(), &skipped), image);
    EXPECT_EQ(skipped, "Outer Bevel");
    Select({"object_1"});
    const std::string left = ComposeStatusTexts(&scene, "").left;
    EXPECT_NE(left.find("\"Disc\""), std::string::npos) << left;
    EXPECT_NE(left.find("without its Outer Bevel filter"), std::string::npos) << left;
    EXPECT_EQ(ComposeStatusTexts(&scene, "Cap Width").left, "Cap Width");

    // Hidden, or with a width that fits, nothing is said.
    o.visible = false;
    EXPECT_EQ(ComposeStatusTexts(&scene, "").left, "1 Bitmap on Layer 1");
    o.visible = true;
    o.effects[0].params.Get<OuterBevelParams>()->width = 2;
    o.InvalidateEffectCache();
    EXPECT_NE(o.GetEffectBitmap(image, ox, oy, FilterJob(), &skipped), image);
    EXPECT_EQ(ComposeStatusTexts(&scene, "").left, "1 Bitmap on Layer 1");
}

// The share a job's task reports is what the status bar says beside its
// label, rounded down (never 100 % while it runs); a job reporting none, or
// none running, says its label alone.
TEST(BusyStatusText, SaysTheShareTheJobsTaskReported) {
    BackgroundWork work;
    std::mutex postedMutex;
    std::vector<std::function<void()>> posted;  // dropped: Wait finishes the job
    work.SetPoster([&](std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(postedMutex);
        posted.push_back(std::move(fn));
    });
    std::atomic<bool> reported{false}, release{false};
    const JobKey exportKey{JobKind::Export, nullptr, "a.png"};
    work.Submit(
        exportKey,
        [&](const CancelFlag& cancel) {
            cancel.SetProgress(0.4);
            reported = true;
            while (!release) std::this_thread::yield();
        },
        {}, "Exporting \"a.png\"\u2026");
    while (!reported) std::this_thread::yield();
    double seconds = 0, progress = 0;
    const std::string label = work.BusyLabel(&seconds, &progress);
    EXPECT_EQ(BusyStatusText(label, progress), "Exporting \"a.png\"\u2026 40 %");
    release = true;
    work.Wait(exportKey);
    EXPECT_EQ(work.BusyLabel(&seconds, &progress), "");
    EXPECT_LT(progress, 0);
    work.SetPoster(nullptr);

    const struct {
        double progress;
        const char* text;
    } cases[] = {{-1, "Saving\u2026"}, {0, "Saving\u2026 0 %"}, {0.999, "Saving\u2026 99 %"}, {1, "Saving\u2026 99 %"}};
    for (const auto& c : cases) EXPECT_EQ(BusyStatusText("Saving\u2026", c.progress), c.text) << c.progress;
}
