/*
 * Tests the Pose Editor session of the document: entering it on a selected canvas object,
 * finishing back to the canvas, and merging several selections into one new posable object. A fake
 * host records each workspace mode request and, unless told to refuse, applies it to the document,
 * so tests can check the request sequence and make entry fail. Finishing, saving and multi-object
 * creation are each run once inline and once with background work posted to a PostBox. The box
 * holds results until pumped, and each worker run must match the inline run's object bytes, undo
 * step count, mode and modified flag.
 */
#include "posable/PoseEditorSession.h"

#include "PosableFixtures.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentJobs.h"
#include "document/ClipboardFormats.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "platform/Prompts.h"
#include "posable/PosedPreview.h"
#include "document/SelectionToolController.h"
#include "tests/platform/PostBox.h"
#include "document/PoseCommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace posable_test;

namespace {

// A frame that switches views like the main frame does (telling the
// document), or refuses to.
struct SwitchingHost : DocumentHost {
    // When true, SetWorkspaceMode still records the request but leaves the document's mode alone,
    // the way a frame that declines the switch would.
    bool refuse = false;
    // Every mode passed to SetWorkspaceMode, in order, including refused ones.
    std::vector<int> requested;
    // Set by the fixture; while null, mode requests are only recorded.
    CQuillfenEditorDoc* doc = nullptr;
    ScriptedPrompts prompts;
    MemoryProfile profile;
    void UpdateAllViews() override {}
    void InvalidateAllViews() override {}
    void RefreshPropertiesPane() override {}
    void UpdateStatusText() override {}
    void SetWorkspaceMode(int mode) override {
        requested.push_back(mode);
        // Applying the mode through the document is what makes a later workspaceMode check see the
        // switch.
        if (!refuse && doc) doc->SetEditorMode(mode);
    }
    Prompts* GetPrompts() override { return &prompts; }
    Profile* GetProfile() override { return &profile; }
};

// Members are declared host, doc, provider, so the host is built before and destroyed after the
// document that holds a pointer to it.
class PoseEditorSessionTest : public ::testing::Test {
protected:
    // The host must know the document and the document its host and provider before any test calls
    // BoneCommands or FinishBoneEditor.
    PoseEditorSessionTest() {
        host.doc = &doc;
        doc.SetHost(&host);
        doc.SetPoseEditorProvider(&provider);
    }
    // Stacks each added object one above the layer's current highest z. A failed ASSERT here
    // returns only from Add, not from the calling test.
    void Add(const std::string& layerId, CanvasObject o) {
        Layer* layer = doc.mainScene.FindLayer(layerId);
        ASSERT_NE(layer, nullptr);
        o.z = layer->HighestZ() + 1;
        ASSERT_TRUE(doc.mainScene.AddObjectToLayer(*layer, o));
    }
    // Dereferences the lookup unchecked, so callers pass only ids present in the main scene.
    CanvasObject& Obj(const std::string& id) { return *doc.mainScene.FindObject(id); }

    SwitchingHost host;
    CQuillfenEditorDoc doc;
    PosableEditorProvider provider;
};

// A document with the Pose Editor open on one object: a plain picture or an
// object posable already.
struct FinishEnv {
    // Same member order as the fixture, for the same lifetime reason.
    SwitchingHost host;
    CQuillfenEditorDoc doc;
    PosableEditorProvider provider;
    // With posable false the object stays a plain green picture; with true it first becomes a
    // posable object with one boned part. Either way it is selected and opened in the Pose Editor,
    // and EXPECT is used because a constructor cannot ASSERT.
    explicit FinishEnv(bool posable) {
        host.doc = &doc;
        doc.SetHost(&host);
        doc.SetPoseEditorProvider(&provider);
        CanvasObject o = SolidObject("object_1", 50, 60, 40, 20, 0xFF00FF00);
        if (posable) {
            PosableScene scene;
            scene.width = scene.height = 3000;  // as the Pose Editor shows it
            scene.parts.push_back(BonedPart("a", 100, 100, 50, 50, 0xFFFF0000));
            EXPECT_TRUE(ApplyPosableScene(o, scene, 1, 1));
        }
        EXPECT_TRUE(doc.mainScene.AddObjectToLayer(*doc.mainScene.FindLayer("layer_1"), o));
        doc.mainScene.SelectObject("object_1");
        EXPECT_TRUE(BoneCommands(doc).EnterBoneEditor());
    }
    // Serialises the object so states before and after can be compared byte for byte.
    std::vector<uint8_t> Object() { return WriteObjectPayload(*doc.mainScene.FindObject("object_1")); }
};

}  // namespace

// Finish on a worker changes nothing until the object's picture lands; what
// comes next (a command, a press, Save: they wait for the selection's jobs)
// lands it first, and the result is the inline one, in one undo step. A
// posable object finished with nothing edited records nothing either way. An
// edit of the Pose Editor scene made meanwhile keeps the Pose Editor open.
TEST(PoseEditorFinishWork, OnAWorkerItLandsFirstWithTheInlineResult) {
    // Everything a worker run must reproduce from the inline run: the object's bytes, the undo
    // step count and the modified flag.
    struct Outcome {
        std::vector<uint8_t> object;
        size_t steps = 0;
        bool modified = false;
    };
    // kBoneAdded adds a bone before finishing; kUntouchedPosable finishes an already posable
    // object without edits; kEditedMeanwhile adds a bone and then moves the item while the finish
    // is still pending.
    enum Case { kBoneAdded, kUntouchedPosable, kEditedMeanwhile };
    // Each call builds a fresh FinishEnv, so the inline and worker runs start from identical
    // documents.
    auto run = [](Case c, bool onWorker) {
        FinishEnv e(c == kUntouchedPosable);
        if (c != kUntouchedPosable)
            e.doc.poseScene.FindObject("object_1_item")->bones.push_back(MakeBone("bone_1", 0.1f, 0.5f, 0.9f, 0.5f));
        const std::vector<uint8_t> before = e.Object();
        PostBox box;
        // With a poster set, finishing is posted to the box instead of completing inline.
        if (onWorker) BackgroundWork::Get().SetPoster(box.Poster());
        EXPECT_TRUE(e.doc.FinishBoneEditor());
        // While the result is pending, the editor stays open and the object is byte-identical to
        // before.
        if (onWorker) {
            EXPECT_EQ(e.doc.workspaceMode, kWorkspacePoseEditor);
            EXPECT_EQ(e.Object(), before);
            if (c == kEditedMeanwhile) e.doc.poseScene.FindObject("object_1_item")->x += 10;
            // Stands for what comes next (a command, a press, Save), which makes pending jobs land
            // before it runs.
            CompleteJobsBeforeInput();
        }
        // The poster is cleared before pumping, so the box delivers what was posted and nothing
        // further is routed to it.
        BackgroundWork::Get().SetPoster(nullptr);
        box.Pump();
        // The meanwhile edit kept the editor open with the object unchanged. Moving the item back
        // by 10 restores the scene the inline run finished, so a second finish must give the same
        // bytes.
        if (c == kEditedMeanwhile && onWorker) {
            EXPECT_EQ(e.doc.workspaceMode, kWorkspacePoseEditor);
            EXPECT_EQ(e.Object(), before);
            e.doc.poseScene.FindObject("object_1_item")->x -= 10;
            EXPECT_TRUE(e.doc.FinishBoneEditor());
        }
        EXPECT_EQ(e.doc.workspaceMode, kWorkspaceCanvas);
        EXPECT_TRUE(e.doc.poseEditorObjectId.empty());
        return Outcome{e.Object(), e.doc.mainUndo.undo.size(), e.doc.IsModified()};
    };
    for (const Case c : {kBoneAdded, kUntouchedPosable, kEditedMeanwhile}) {
        SCOPED_TRACE(int(c));
        const Outcome inline_ = run(c, false), worker = run(c, true);
        EXPECT_EQ(worker.object, inline_.object);
        // For example kBoneAdded gives one step and a modified document; kUntouchedPosable gives
        // zero steps and an unmodified one.
        EXPECT_EQ(worker.steps, c == kUntouchedPosable ? 0u : 1u);
        EXPECT_EQ(inline_.steps, worker.steps);
        EXPECT_EQ(worker.modified, c != kUntouchedPosable);
    }
}

// Save with the Pose Editor open after an edit: the object's new picture is
// made on a worker and the file is written once it landed, without the
// interface waiting; the file is the one a save on the spot writes.
TEST(PoseEditorFinishWork, SaveWritesTheFileOnceTheFinishLanded) {
    // Both files go to the system temp directory.
    const auto path = [](const char* name) { return (std::filesystem::temp_directory_path() / name).string(); };
    // ref saves on the spot; env saves through the background path. Both get the same bone edit
    // first.
    FinishEnv ref(false), env(false);
    for (FinishEnv* e : {&ref, &env})
        e->doc.poseScene.FindObject("object_1_item")->bones.push_back(MakeBone("bone_1", 0.1f, 0.5f, 0.9f, 0.5f));
    // A direct save with the Pose Editor still open, giving the reference bytes.
    ASSERT_TRUE(ref.doc.OnSaveDocument(path("pose_save_spot.qvk")));

    PostBox box;
    BackgroundWork::Get().SetPoster(box.Poster());
    // -1 means the callback has not run yet; true or false then become 1 or 0.
    int outcome = -1;
    const std::string saved = path("pose_save_worker.qvk");
    // Removes any earlier file so the read below can only see this run's write.
    std::filesystem::remove(saved);
    DocumentJobs::Of(env.doc).SaveInBackground(saved, [&](bool ok) { outcome = ok; });
    // SaveInBackground returns before writing: the callback has not run and the editor is still
    // open.
    EXPECT_EQ(outcome, -1);
    EXPECT_EQ(env.doc.workspaceMode, kWorkspacePoseEditor);
    // The finish lands, then the save's own job.
    EXPECT_TRUE(WaitUntil([&] { return outcome != -1; }, [&] { box.Pump(); }));
    BackgroundWork::Get().SetPoster(nullptr);
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(env.doc.workspaceMode, kWorkspaceCanvas);
    // After the save the document is no longer modified, though the finish made an edit.
    EXPECT_FALSE(env.doc.IsModified());
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(ReadWholeFile(path("pose_save_spot.qvk"), a));
    ASSERT_TRUE(ReadWholeFile(saved, b));
    // The background file must equal the on-the-spot file byte for byte.
    EXPECT_EQ(a, b);
    std::filesystem::remove(saved);
    std::filesystem::remove(path("pose_save_spot.qvk"));
}

// Create Multi-Object on a worker changes nothing until the new object's
// picture lands; what comes next (a command, a press, Save) lands it first,
// with the inline result: the same object, one undo step, the Pose Editor
// open on it. A selection changed meanwhile makes nothing.
TEST(MultiObjectWork, OnAWorkerItLandsFirstWithTheInlineResult) {
    // steps counts undo steps added by creation only, objects counts layer_1's objects, and object
    // holds the primary selection's bytes.
    struct Outcome {
        std::vector<uint8_t> object;
        size_t steps = 0, objects = 0;
        int workspace = 0;
    };
    auto run = [](bool onWorker, bool selectionChanged) {
        FinishEnv e(false);
        // Finishing the untouched plain object returns to the canvas, where multi-object creation
        // starts.
        EXPECT_TRUE(e.doc.FinishBoneEditor());
        CanvasObject second = SolidObject("object_2", 70, 30, 30, 50, 0xFF2040C0);
        second.rotation = 20;
        EXPECT_TRUE(e.doc.mainScene.AddObjectToLayer(*e.doc.mainScene.FindLayer("layer_1"), second));
        e.doc.mainScene.SelectObject("object_1");
        e.doc.mainScene.AddToSelection("object_2");
        // Baseline taken after setup, so only the steps added by creation are counted.
        const size_t steps = e.doc.mainUndo.undo.size();
        PostBox box;
        if (onWorker) BackgroundWork::Get().SetPoster(box.Poster());
        EXPECT_TRUE(e.provider.CreateMultiObjectChecked(e.doc));
        // While pending, the canvas stays active, object_2 still exists and no undo step is added.
        if (onWorker) {
            EXPECT_EQ(e.doc.workspaceMode, kWorkspaceCanvas);
            EXPECT_NE(e.doc.mainScene.FindObject("object_2"), nullptr);
            EXPECT_EQ(e.doc.mainUndo.undo.size(), steps);
            // Changing the selection before the job lands must cancel the merge.
            if (selectionChanged) e.doc.mainScene.SelectObject("object_2");
            CompleteJobsBeforeInput();
        }
        BackgroundWork::Get().SetPoster(nullptr);
        box.Pump();
        Outcome out;
        out.steps = e.doc.mainUndo.undo.size() - steps;
        out.objects = e.doc.mainScene.FindLayer("layer_1")->objects.size();
        out.workspace = e.doc.workspaceMode;
        // In a successful run this is the new object; in the changed-selection run it is object_2.
        if (const CanvasObject* made = e.doc.mainScene.FindObject(e.doc.mainScene.primarySelectedId))
            out.object = WriteObjectPayload(*made);
        return out;
    };
    // The inline run sets the expected bytes; the worker run must add one step, leave one object
    // and open the Pose Editor.
    const Outcome inline_ = run(false, false), worker = run(true, false);
    EXPECT_EQ(worker.object, inline_.object);
    EXPECT_EQ(worker.steps, 1u);
    EXPECT_EQ(inline_.steps, 1u);
    EXPECT_EQ(worker.objects, 1u);
    EXPECT_EQ(worker.workspace, kWorkspacePoseEditor);
    // With the selection changed nothing is made: no step, both objects remain, and the canvas
    // stays active.
    const Outcome changed = run(true, true);
    EXPECT_EQ(changed.steps, 0u);
    EXPECT_EQ(changed.objects, 2u);
    EXPECT_EQ(changed.workspace, kWorkspaceCanvas);
}

TEST_F(PoseEditorSessionTest, PlainObjectOpenedAndFinishedUntouchedStaysPlain) {
    // A 40 x 20 picture shown at twice its size.
    CanvasObject o = SolidObject("object_1", 50, 60, 40, 20, 0xFF00FF00);
    o.width = 80;
    o.height = 40;
    Add("layer_1", o);
    doc.mainScene.SelectObject("object_1");
    // Taken before entering so the finish can be checked against the untouched picture.
    const std::vector<uint8_t> picture = Obj("object_1").parts[0].encoded.Bytes();

    ASSERT_TRUE(BoneCommands(doc).EnterBoneEditor());
    EXPECT_EQ(doc.workspaceMode, kWorkspacePoseEditor);
    EXPECT_EQ(doc.poseEditorObjectId, "object_1");
    EXPECT_TRUE(doc.poseEditorFromPlain);
    // The 40 x 20 picture is shown at 80 x 40, so the scale is 80 / 40 = 2.
    EXPECT_FLOAT_EQ(doc.poseEditorScale.x, 2);
    const CanvasObject* item = doc.poseScene.FindObject("object_1_item");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->width, 40);  // at the image's own scale, centred in 2000 x 2000
    // Centring a 40-wide item in 2000 gives (2000 - 40) / 2 = 980.
    EXPECT_EQ(item->x, 980);
    EXPECT_EQ(doc.poseScene.width, 3000);

    ASSERT_TRUE(doc.FinishBoneEditor());
    EXPECT_EQ(doc.workspaceMode, kWorkspaceCanvas);
    EXPECT_TRUE(doc.poseEditorObjectId.empty());
    EXPECT_FLOAT_EQ(doc.poseEditorScale.x, 1);
    EXPECT_EQ(Obj("object_1").kind, kObjectBitmap);
    EXPECT_TRUE(Obj("object_1").parts[0].encoded.WaitEqual(picture));
    // One request on entering and one on finishing.
    EXPECT_EQ(host.requested, (std::vector<int>{1, 0}));
    EXPECT_FALSE(doc.FinishBoneEditor());  // nothing open any more
}

// The bone makes the object posable; its part keeps 40 image pixels while the canvas size stays 80
// x 40.
TEST_F(PoseEditorSessionTest, AddingABoneMakesThePlainObjectPosableAtItsCanvasScale) {
    CanvasObject o = SolidObject("object_1", 50, 60, 40, 20, 0xFF00FF00);
    o.width = 80;
    o.height = 40;
    Add("layer_1", o);
    doc.mainScene.SelectObject("object_1");
    ASSERT_TRUE(BoneCommands(doc).EnterBoneEditor());
    doc.poseScene.FindObject("object_1_item")->bones.push_back(MakeBone("bone_1", 0.1f, 0.5f, 0.9f, 0.5f));
    ASSERT_TRUE(doc.FinishBoneEditor());
    const CanvasObject& after = Obj("object_1");
    EXPECT_EQ(after.kind, kObjectPosable);
    EXPECT_EQ(after.posableScene.parts.size(), 1u);
    EXPECT_EQ(after.parts[0].pixelWidth, 40);
    EXPECT_EQ(after.width, 80);
    EXPECT_EQ(after.height, 40);
    EXPECT_TRUE(doc.IsModified());
}

// Two parts with two link groups; lj_2 names part "gone", which is not in the scene, so only lj_1
// loads into poseLinkGroups.
TEST_F(PoseEditorSessionTest, PosableObjectLoadsItsLinksAndFinishesAtRest) {
    CanvasObject o;
    o.id = "object_1";
    PosableScene scene;
    scene.width = scene.height = 2000;
    scene.parts.push_back(BonedPart("a", 100, 100, 50, 50, 0xFFFF0000));
    scene.parts.push_back(BonedPart("b", 150, 100, 50, 50, 0xFF0000FF));
    scene.links.push_back({"lj_1", "Link", {{"a", "bone_1", 1}, {"b", "bone_1", 0}}});
    scene.links.push_back({"lj_2", "Dangling", {{"a", "bone_1", 0}, {"gone", "bone_1", 0}}});
    scene.usePartialIK = true;
    ASSERT_TRUE(ApplyPosableScene(o, scene, 1, 1));
    Add("layer_1", o);
    doc.mainScene.SelectObject("object_1");
    // Posed on the canvas: part "a" moved 50 to the left.
    const std::vector<PartPose> poses{PartPose{"a__bone_1", 50, 100, 50, 50, 0, 1, 0, 0.5f, 1, 0.5f}};
    // Before the pose the parts span x 100 to 200 (width 100); with "a" moved to x 50 they span 50
    // to 200, hence 150.
    ASSERT_TRUE(CommitPose(doc, "object_1", poses, 1, 1, 100, 100));
    ASSERT_EQ(Obj("object_1").width, 150);

    ASSERT_TRUE(BoneCommands(doc).EnterBoneEditor());
    EXPECT_FALSE(doc.poseEditorFromPlain);
    ASSERT_EQ(doc.poseLinkGroups.size(), 1u);
    EXPECT_EQ(doc.poseLinkGroups[0].id, "lj_1");
    EXPECT_EQ(doc.poseScene.width, 3000);

    // Edits in the Pose Editor have their own undo, dropped on finishing.
    doc.poseUndo.undo.push_back(UndoStep{});
    ASSERT_TRUE(doc.FinishBoneEditor());
    EXPECT_TRUE(doc.poseUndo.undo.empty());
    const CanvasObject& after = Obj("object_1");
    EXPECT_FALSE(after.hasPose);
    EXPECT_TRUE(after.partPoses.empty());
    EXPECT_EQ(after.posableScene.width, 3000);  // exported at the size it was shown
    EXPECT_TRUE(after.posableScene.usePartialIK);
    // Finishing at rest drops the pose, so the width returns to 100.
    EXPECT_EQ(after.width, 100);
}

// Entry needs a selection, a host that accepts the switch, and the canvas workspace.
TEST_F(PoseEditorSessionTest, EnteringNeedsTheCanvasAnObjectAndTheFrame) {
    EXPECT_FALSE(BoneCommands(doc).EnterBoneEditor());  // nothing selected
    Add("layer_1", SolidObject("object_1", 0, 0, 10, 10, 0xFF000000));
    doc.mainScene.SelectObject("object_1");
    host.refuse = true;
    EXPECT_FALSE(BoneCommands(doc).EnterBoneEditor());
    EXPECT_TRUE(doc.poseEditorObjectId.empty());
    EXPECT_EQ(doc.workspaceMode, kWorkspaceCanvas);
    host.refuse = false;
    doc.workspaceMode = kWorkspaceInpaint;
    EXPECT_FALSE(BoneCommands(doc).EnterBoneEditor());
    // Only the refused attempt reached the host; neither the no-selection nor the inpaint attempt
    // asked it.
    EXPECT_TRUE(host.requested.size() == 1);
}

// Finishing with the edited object deleted fails and keeps the session open on its id.
TEST_F(PoseEditorSessionTest, FinishFailsWhileTheObjectIsGoneAndStaysOpen) {
    Add("layer_1", SolidObject("object_1", 0, 0, 10, 10, 0xFF000000));
    doc.mainScene.SelectObject("object_1");
    ASSERT_TRUE(BoneCommands(doc).EnterBoneEditor());
    doc.mainScene.DeleteObject("object_1");
    EXPECT_FALSE(doc.FinishBoneEditor());
    EXPECT_EQ(doc.workspaceMode, kWorkspacePoseEditor);
    EXPECT_EQ(doc.poseEditorObjectId, "object_1");
}

TEST_F(PoseEditorSessionTest, HigherResolutionObjectKeepsItsSizeThroughTheEditor) {
    CanvasObject o;
    o.id = "object_1";
    PosableScene scene;
    scene.parts.push_back(BonedPart("a", 100, 100, 50, 50, 0xFFFF0000));
    ASSERT_TRUE(ApplyPosableScene(o, scene, 1, 1));
    o.width = 150;
    o.height = 150;
    // Gives the 150 x 150 object a matching image resolution; the round trip through the editor
    // must keep that size.
    ASSERT_TRUE(UpdatePosableImageResolution(o));
    Add("layer_1", o);
    doc.mainScene.SelectObject("object_1");
    ASSERT_TRUE(BoneCommands(doc).EnterBoneEditor());
    ASSERT_TRUE(doc.FinishBoneEditor());
    EXPECT_EQ(Obj("object_1").width, 150);
    EXPECT_EQ(Obj("object_1").height, 150);
}

// A locked second selection disables the command, and invoking it anyway changes nothing and
// records no undo step.
TEST_F(PoseEditorSessionTest, MultiObjectNeedsTwoUnlockedSelections) {
    Add("layer_1", SolidObject("object_1", 0, 0, 10, 10, 0xFF000000));
    CanvasObject locked = SolidObject("object_2", 20, 0, 10, 10, 0xFF000000);
    locked.locked = true;
    Add("layer_1", locked);
    doc.mainScene.SelectObject("object_1");
    doc.mainScene.AddToSelection("object_2");
    EXPECT_FALSE(BoneCommands(doc).CanCreateMultiObject());
    BoneCommands(doc).OnCreateMultiObject();
    EXPECT_EQ(doc.mainScene.FindLayer("layer_1")->objects.size(), 2u);
    EXPECT_TRUE(doc.mainUndo.undo.empty());
}

TEST_F(PoseEditorSessionTest, MultiObjectMergesLayersWithOneUndoStepAndOpensIt) {
    Layer& second = doc.mainScene.AddLayer();
    const std::string secondId = second.id;
    Add("layer_1", SolidObject("object_1", 100, 100, 40, 20, 0xFFFF0000));
    Add(secondId, SolidObject("object_2", 3100, 200, 30, 30, 0xFF0000FF));
    Add(secondId, SolidObject("object_3", 0, 0, 5, 5, 0xFF00FF00));  // not selected
    doc.mainScene.SelectObject("object_1");
    doc.mainScene.AddToSelection("object_2");
    // Primary is object_2 on the second layer while the active layer is layer_1, so the new
    // object's layer must follow the primary.
    doc.mainScene.primarySelectedId = "object_2";
    doc.mainScene.SetActiveLayer("layer_1");
    ASSERT_TRUE(BoneCommands(doc).CanCreateMultiObject());
    ASSERT_TRUE(provider.CreateMultiObjectChecked(doc));

    EXPECT_EQ(doc.mainScene.FindObject("object_1"), nullptr);
    EXPECT_EQ(doc.mainScene.FindObject("object_2"), nullptr);
    const std::string id = doc.mainScene.primarySelectedId;
    const CanvasObject* made = doc.mainScene.FindObject(id);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(doc.mainScene.FindLayerOfObject(id)->id, secondId);  // the primary's layer
    EXPECT_EQ(doc.mainScene.activeLayerId, secondId);
    EXPECT_EQ(made->name, "Posable copy");
    EXPECT_EQ(made->kind, kObjectPosable);
    // Union of object_1 (100..140, 100..120) and object_2 (3100..3130, 200..230): x 100, y 100,
    // 3030 x 130.
    EXPECT_EQ(made->x, 100);
    EXPECT_EQ(made->y, 100);
    EXPECT_EQ(made->width, 3030);
    EXPECT_EQ(made->height, 130);
    // Far apart: the scene is the union plus 512 on that axis, 3000 on the other.
    EXPECT_EQ(made->posableScene.width, 3030 + 512);
    EXPECT_EQ(made->posableScene.height, 3000);
    ASSERT_EQ(made->posableScene.parts.size(), 2u);
    EXPECT_EQ(made->posableScene.parts[0].id, "object_1_item");
    // The union is centred in the scene: 512 / 2 = 256 across, (3000 - 130) / 2 = 1435 down.
    EXPECT_EQ(made->posableScene.parts[0].x, 256);
    EXPECT_EQ(made->posableScene.parts[0].y, 1435);
    ASSERT_EQ(doc.mainUndo.undo.size(), 1u);
    EXPECT_EQ(doc.mainUndo.undo[0].kind, kUndoObjectsToPosable);
    // The new object is open in the Pose Editor.
    EXPECT_EQ(doc.workspaceMode, kWorkspacePoseEditor);
    EXPECT_EQ(doc.poseEditorObjectId, id);
    EXPECT_NE(doc.poseScene.FindObject("object_2_item"), nullptr);

    // Finish, then undo brings both objects back to their own layers.
    ASSERT_TRUE(doc.FinishBoneEditor());
    // Undo of the single kUndoObjectsToPosable step removes the merged object, returns each source
    // object to its own layer and restores the primary selection.
    doc.OnEditUndo();
    EXPECT_EQ(doc.mainScene.FindObject(id), nullptr);
    EXPECT_EQ(doc.mainScene.FindLayerOfObject("object_1")->id, "layer_1");
    EXPECT_EQ(doc.mainScene.FindLayerOfObject("object_2")->id, secondId);
    EXPECT_EQ(doc.mainScene.primarySelectedId, "object_2");
    doc.OnEditRedo();
    EXPECT_NE(doc.mainScene.FindObject(id), nullptr);
    EXPECT_EQ(doc.mainScene.FindObject("object_1"), nullptr);
}

// "Posable copy" is already taken by object_9, so the merged object gets the next free name.
TEST_F(PoseEditorSessionTest, MultiObjectNamesTakeTheNextFreeCopyName) {
    CanvasObject taken = SolidObject("object_9", 500, 500, 5, 5, 0xFF000000);
    taken.name = "Posable copy";
    Add("layer_1", taken);
    Add("layer_1", SolidObject("object_1", 0, 0, 10, 10, 0xFF000000));
    Add("layer_1", SolidObject("object_2", 20, 0, 10, 10, 0xFF000000));
    doc.mainScene.SelectObject("object_1");
    doc.mainScene.AddToSelection("object_2");
    ASSERT_TRUE(provider.CreateMultiObjectChecked(doc));
    EXPECT_EQ(doc.mainScene.FindObject(doc.poseEditorObjectId)->name, "Posable copy 2");
}
