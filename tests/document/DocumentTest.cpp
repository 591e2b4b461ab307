/*
 * Drives the editor document through its public calls with the recording host from the fixture.
 * Each test sets up the document's scenes, tool, mode or paint session, calls one document
 * operation, and checks the scene signature, the main and pose undo histories, the host's counters
 * and prompt texts, and the modified flag. The fake paint session shows whether an operation
 * commits or cancels open painting. Open and save tests write real files under the temporary
 * directory and remove them afterwards. The refused-save test injects write faults through the
 * atomic write hook and resets the hook to null before checking anything.
 */
#include "DocumentFixture.h"
#include "OpenProject.h"

#include "document/DocumentJobs.h"
#include "document/ProjectFile.h"
#include "platform/AtomicStream.h"
#include "platform/Bitmap.h"
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "scene/SelectionMask.h"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

namespace {

// Packs the six placement values in the order ObjectTransform takes them, so a commit can be given
// an object's current state as both its before and after.
ObjectTransform TransformOf(const CanvasObject& o) { return {o.x, o.y, o.width, o.height, o.rotation, o.opacity}; }

// Encodes a blank w by h bitmap as PNG and writes it under the temporary directory; failures are
// reported as expectations, not aborts, so the caller still gets the path.
std::string WritePng(const std::string& name, int w, int h) {
    BitmapPtr b = Bitmap::Create(w, h);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(EncodePng(*b, bytes));
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    EXPECT_TRUE(WriteFileAtomic(path, bytes));
    return path;
}

}  // namespace

// --- Lifecycle and editor state ---

TEST_F(DocumentFixture, NewResetsScenesAndUndoButKeepsTheTool) {
    // Fills every piece of state a new document must reset, plus the tool it must keep, so the
    // checks below can tell the two apart.
    doc.activeTool = kToolEyedropper;
    doc.workspaceMode = kWorkspacePoseEditor;
    doc.poseEditorObjectId = "object_1";
    AddTo(doc.poseScene, "layer_1", MakeObject("object_1"));
    doc.SetCanvasColor(0xFF000000);
    doc.PushUndo(UndoStep{});
    doc.SetBoneSelection("object_1", "bone_1", 0);
    doc.poseLinkGroups.push_back(JointLink{});
    FakeSession session;
    doc.paintSession = &session;
    // Drops earlier switches so only the ones made by OnNewDocument are compared.
    host.modeSwitches.clear();

    EXPECT_TRUE(doc.OnNewDocument());
    EXPECT_EQ(session.cancels, 1);  // its work belonged to the old scene
    EXPECT_EQ(session.commits, 0);
    EXPECT_EQ(doc.paintSession, nullptr);
    EXPECT_EQ(doc.workspaceMode, kWorkspaceCanvas);
    // The frame hosts the canvas view again, and nothing of the Pose Editor's
    // selection points into the old scenes.
    EXPECT_EQ(host.modeSwitches, std::vector<int>{kWorkspaceCanvas});
    EXPECT_FALSE(doc.boneSelection.selected);
    EXPECT_TRUE(doc.boneSelection.objectId.empty() && doc.boneSelection.boneId.empty());
    // A cleared bone selection has handle index 1, not the 0 that SetBoneSelection was given
    // above.
    EXPECT_EQ(doc.boneSelection.handleIndex, 1);
    EXPECT_TRUE(doc.poseLinkGroups.empty());
    EXPECT_EQ(doc.activeTool, kToolEyedropper);
    EXPECT_TRUE(doc.poseEditorObjectId.empty());
    // The reset scene has two layers, and the object layer at index 1 is empty in both scenes; the
    // canvas colour is back to opaque white.
    EXPECT_EQ(doc.mainScene.layers.size(), 2u);
    EXPECT_TRUE(doc.mainScene.layers[1].objects.empty());
    EXPECT_TRUE(doc.poseScene.layers[1].objects.empty());
    EXPECT_EQ(doc.mainScene.canvasColour, 0xFFFFFFFFu);
    EXPECT_TRUE(doc.mainUndo.undo.empty() && doc.poseUndo.undo.empty());
    EXPECT_FALSE(doc.IsModified());

    // The scenes still report to the document after being reset.
    const int refreshes = host.paneRefreshes;
    // The object is added and moved through the scene, not the document, so the host only hears of
    // it if the new scene was wired back to the document.
    AddTo(doc.mainScene, "layer_1", MakeObject("object_1"));
    doc.mainScene.SetObjectTransform("object_1", {1, 1, 5, 5, 0, 1});
    EXPECT_EQ(host.paneRefreshes, refreshes + 1);
    EXPECT_GT(host.statusUpdates, 0);
}

// Without a host, each view and pane call must return quietly; the change counter still advances
// once per refresh, so two refreshes give 2.
TEST(Document, RefreshAllViewsCountsWithoutAHost) {
    CQuillfenEditorDoc doc;
    doc.RefreshAllViews();
    doc.RefreshAllViews();
    EXPECT_EQ(doc.changeCounter, 2u);
    doc.UpdateAllViews();
    doc.RefreshPropertiesPane();
    // With no host there is no Pose Editor to finish, so the call reports failure.
    EXPECT_FALSE(doc.FinishBoneEditor());
}

TEST_F(DocumentFixture, ModeChangesCommitTheSessionToolChangesLeaveIt) {
    FakeSession session;
    doc.paintSession = &session;
    // Asking for the mode already in use neither commits the open session nor repaints.
    doc.SetEditorMode(kWorkspaceCanvas);  // the current mode: untouched
    EXPECT_EQ(session.commits, 0);
    EXPECT_EQ(host.updates, 0);

    // A tool change keeps the session open and notifies once: one view update and one pane
    // refresh.
    doc.SetActiveTool(kToolPaintBrush);
    EXPECT_EQ(doc.paintSession, &session);
    EXPECT_EQ(host.updates, 1);
    EXPECT_EQ(host.paneRefreshes, 1);
    doc.SetActiveTool(kToolPaintBrush);  // again: nothing at all
    EXPECT_EQ(host.updates, 1);
    EXPECT_EQ(host.paneRefreshes, 1);

    // Leaving the canvas for the Pose Editor commits the session, and the fake's commit clears the
    // document's pointer.
    doc.SetEditorMode(kWorkspacePoseEditor);
    EXPECT_EQ(session.commits, 1);
    EXPECT_EQ(doc.paintSession, nullptr);
    EXPECT_EQ(doc.workspaceMode, kWorkspacePoseEditor);
}

TEST_F(DocumentFixture, EndPaintModeLeavesOnlyPaintingTools) {
    struct Case {
        int tool;
        int expected;
    };
    // Each case pairs a starting tool with the tool expected after EndPaintMode: the four painting
    // tools fall back to Move, while the stencil and selection tools stay.
    for (Case c : {Case{kToolEraser, kToolMove}, Case{kToolPaintBrush, kToolMove}, Case{kToolRecolorBrush, kToolMove},
                   Case{kToolEraseMask, kToolMove}, Case{kToolStencilKitbash, kToolStencilKitbash},
                   Case{kToolMagicWand, kToolMagicWand}, Case{kToolRefine, kToolRefine}}) {
        doc.activeTool = c.tool;
        doc.EndPaintMode();
        EXPECT_EQ(doc.activeTool, c.expected) << c.tool;
    }
    EXPECT_EQ(host.paneRefreshes, 0);  // set directly, without the tool notifications

    // An open session is committed, never cancelled; one whose painting
    // cannot be stored stays open and keeps its tool.
    FakeSession session;
    doc.paintSession = &session;
    // An inactive session has nothing to store, so EndPaintMode succeeds without committing it.
    session.active = false;
    EXPECT_TRUE(doc.EndPaintMode());
    EXPECT_EQ(session.commits, 0);
    doc.paintSession = &session;
    session.active = true;
    // failCommit leaves the session open and the pointer set, as a commit that cannot store the
    // painting does; the tool must stay too.
    session.failCommit = true;
    doc.activeTool = kToolPaintBrush;
    EXPECT_FALSE(doc.EndPaintMode());
    EXPECT_TRUE(session.active);
    EXPECT_EQ(doc.activeTool, kToolPaintBrush);
    session.failCommit = false;
    // Once the failure is cleared the same session commits; its two commits are the failed try and
    // this one.
    EXPECT_TRUE(doc.EndPaintMode());
    EXPECT_EQ(session.commits, 2);
    EXPECT_EQ(session.cancels, 0);
    EXPECT_EQ(doc.activeTool, kToolMove);
}

TEST_F(DocumentFixture, BoneSelection) {
    // Setting a selection repaints once; clearing it resets the bone id and handle index without
    // repainting, yet both calls refresh the pane, giving two refreshes.
    doc.SetBoneSelection("object_1", "bone_2", 0);
    EXPECT_TRUE(doc.boneSelection.selected);
    EXPECT_EQ(doc.boneSelection.handleIndex, 0);
    EXPECT_EQ(host.updates, 1);
    doc.ClearBoneSelection();
    EXPECT_FALSE(doc.boneSelection.selected);
    EXPECT_TRUE(doc.boneSelection.boneId.empty());
    EXPECT_EQ(doc.boneSelection.handleIndex, 1);
    EXPECT_EQ(host.updates, 1);  // clearing repaints nothing
    EXPECT_EQ(host.paneRefreshes, 2);
}

// --- Edit operations ---

TEST_F(DocumentFixture, UnchangedValuesRecordNothing) {
    const ObjectTransform t = TransformOf(Obj("object_1"));
    // Each entry calls an edit whose value already holds, that names a missing object or layer, or
    // that is given nothing to do. None may record a step, change the scene, set the modified flag
    // or update a view; the index printed on failure names the entry.
    const std::vector<std::function<void()>> unchanged = {
        [&] { doc.SetLayerVisible("layer_1", true); },
        [&] { doc.SetLayerLocked("backdrop", true); },
        [&] { doc.SetLayerVisible("no_layer", false); },
        [&] { doc.SetObjectVisible("object_1", true); },
        [&] { doc.SetObjectLocked("object_1", false); },
        [&] { doc.SetObjectLocked("missing", true); },
        [&] { doc.SetObjectBlendMode("object_1", 0); },
        [&] { doc.SetObjectClipToBelow("object_1", false); },
        [&] { doc.SetCanvasColor(0xFFFFFFFF); },
        [&] { doc.CommitObjectTransform("object_1", t, t); },
        [&] { doc.CommitObjectTransform("", t, {0, 0, 1, 1, 0, 1}); },
        [&] { doc.CommitObjectTransforms({{"object_1", t, t}, {"", t, {0, 0, 1, 1, 0, 1}}}); },
        [&] { doc.CommitObjectTransforms({}); },
        [&] { doc.SetBoneDefinitions("object_1", {Bone{}}, {Bone{}}); },
        [&] { doc.CommitPhotoBashParams("object_1", {}, {}); },
        [&] { doc.CommitLightConeParams("object_1", {}, {}); },
        [&] { EXPECT_FALSE(doc.MoveObjectToLayer("object_1", "layer_1", 1)); },  // where it already is
        [&] { EXPECT_FALSE(doc.MoveObjectToLayer("missing", "layer_1", 0)); },
        [&] { EXPECT_FALSE(doc.RemoveBoneFromLinks("object_1", "bone_1")); },
    };
    const std::string scene = Main();
    for (size_t i = 0; i < unchanged.size(); ++i) {
        unchanged[i]();
        EXPECT_TRUE(doc.mainUndo.undo.empty()) << i;
    }
    EXPECT_EQ(Main(), scene);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(host.updates, 0);
}

TEST_F(DocumentFixture, ChangedValuesRecordAndNaNCountsAsChanged) {
    // NaN compares unequal to itself, so a transform whose rotation is NaN differs from the very
    // same transform and records a step; with the opacity change that makes two.
    ObjectTransform t = TransformOf(Obj("object_1"));
    ObjectTransform opacityOnly = t;
    opacityOnly.opacity = 0.5f;
    doc.CommitObjectTransform("object_1", t, opacityOnly);
    ObjectTransform nan = t;
    nan.rotation = std::nanf("");
    doc.CommitObjectTransform("object_1", nan, nan);
    ASSERT_EQ(doc.mainUndo.undo.size(), 2u);
    EXPECT_FALSE(doc.IsModified());  // record-only commits
    EXPECT_EQ(host.updates, 0);

    // Of a batch, only entries that change are kept: object_1 gets its own transform as both ends
    // and is dropped, leaving the single object_2 entry.
    doc.CommitObjectTransforms({{"object_1", t, t}, {"object_2", t, opacityOnly}});
    ASSERT_EQ(doc.mainUndo.undo.size(), 3u);
    EXPECT_EQ(doc.mainUndo.undo.back().transformEntries.size(), 1u);
    EXPECT_EQ(doc.mainUndo.undo.back().transformEntries[0].objectId, "object_2");
}

TEST_F(DocumentFixture, LockingClearsTheSelectionAndUndoSelectsThePrimaryAlone) {
    // After this call object_2 is primary and object_1 is still selected.
    doc.mainScene.AddToSelection("object_2");  // object_2 primary, object_1 too
    doc.SetObjectLocked("object_1", true);  // selected but not primary: selection stays
    EXPECT_EQ(doc.mainScene.selectedIds.size(), 2u);

    // Locking the layer that holds the selection clears it; undoing unlocks the layer and
    // reselects only the primary, object_2.
    doc.SetLayerLocked("layer_1", true);
    EXPECT_TRUE(doc.mainScene.selectedIds.empty());
    EXPECT_TRUE(doc.IsModified());
    doc.OnEditUndo();
    EXPECT_FALSE(doc.mainScene.FindLayer("layer_1")->locked);
    EXPECT_EQ(doc.mainScene.selectedIds, std::vector<std::string>{"object_2"});

    doc.SetObjectLocked("object_2", true);  // the primary: selection cleared
    EXPECT_TRUE(doc.mainScene.primarySelectedId.empty());
}

TEST_F(DocumentFixture, ObjectVisibilityUndoDropsCachesLockUndoDoesNot) {
    // Marks an object's base cache as valid with a one-pixel bitmap, so a later undo shows whether
    // it was dropped.
    auto cached = [&](const char* id) {
        CanvasObject& o = Obj(id);
        o.caches.base = Bitmap::Create(1, 1);
        o.caches.baseValid = true;
    };
    doc.SetObjectVisible("object_1", false);
    doc.SetObjectLocked("object_2", true);
    // The caches are filled after both edits, so only the undos can clear them; the steps come
    // back newest first, the lock of object_2 before the hiding of object_1.
    cached("object_1");
    cached("object_2");
    doc.OnEditUndo();  // unlock object_2
    EXPECT_TRUE(Obj("object_2").caches.baseValid);
    doc.OnEditUndo();  // show object_1
    EXPECT_FALSE(Obj("object_1").caches.baseValid);
    EXPECT_TRUE(Obj("object_1").visible);
}

TEST_F(DocumentFixture, AddLayerRecordsOnlyOnTheCanvas) {
    // On the canvas the new layer becomes active, and its step keeps a copy of the layer, named
    // Layer 2, and the id of the layer active before.
    doc.AddLayer();
    EXPECT_EQ(doc.mainScene.activeLayerId, "layer_2");
    ASSERT_EQ(doc.mainUndo.undo.size(), 1u);
    EXPECT_EQ(doc.mainUndo.undo[0].layerCopy.name, "Layer 2");
    EXPECT_EQ(doc.mainUndo.undo[0].activeLayerBefore, "layer_1");

    // In the Pose Editor the layer goes to the pose scene, which reaches three layers, while the
    // main scene keeps its three and neither history gains a step.
    doc.workspaceMode = kWorkspacePoseEditor;
    doc.AddLayer();
    EXPECT_EQ(doc.poseScene.layers.size(), 3u);
    EXPECT_EQ(doc.mainScene.layers.size(), 3u);
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
    EXPECT_TRUE(doc.poseUndo.undo.empty());
}

TEST_F(DocumentFixture, ImportCentresOnTheDropPoint) {
    const std::string path = WritePng("document_import_test.png", 80, 60);
    std::string error;
    // With -1, -1 the 80 by 60 picture is fitted and centred on the canvas: (1024 - 80) / 2 = 472.
    // Dropped at 0, 0 it is centred on that point instead, giving x = 0 - 80 / 2 = -40 and y = 0 -
    // 60 / 2 = -30.
    ASSERT_TRUE(doc.ImportImageFiles(path, -1, -1, error)) << error;
    const std::string fitted = doc.mainScene.primarySelectedId;
    EXPECT_EQ(Obj(fitted).x, 472);  // fitted and centred: (1024 - 80) / 2
    ASSERT_TRUE(doc.ImportImageFiles(path, 0, 0, error));
    const std::string dropped = doc.mainScene.primarySelectedId;
    EXPECT_EQ(Obj(dropped).x, -40);  // centred on the origin, half outside
    EXPECT_EQ(Obj(dropped).y, -30);
    ASSERT_EQ(doc.mainUndo.undo.size(), 2u);
    EXPECT_EQ(doc.mainUndo.undo.back().objectA.x, -40);  // redo restores the dropped placement

    // Undoing the second import removes it and selects the first import again; redo puts it back
    // at the dropped place with its single image part.
    doc.OnEditUndo();
    EXPECT_EQ(doc.mainScene.FindObject(dropped), nullptr);
    EXPECT_EQ(doc.mainScene.primarySelectedId, fitted);
    doc.OnEditRedo();
    EXPECT_EQ(Obj(dropped).x, -40);
    EXPECT_EQ(Obj(dropped).parts.size(), 1u);

    // A file that cannot be read fails with an error text and records no step.
    EXPECT_FALSE(doc.ImportImageFiles(path + ".missing", 5, 5, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(doc.mainUndo.undo.size(), 2u);
    std::filesystem::remove(path);
}

TEST_F(DocumentFixture, RemoveBoneFromLinks) {
    auto link = [](const char* id, std::vector<JointLinkEnd> ends) {
        JointLink l;
        l.id = id;
        l.ends = std::move(ends);
        return l;
    };
    // bone_1 of object a is an end in both lj_1 and lj_2; lj_3 does not involve it.
    doc.poseLinkGroups = {link("lj_1", {{"a", "bone_1", 0}, {"b", "bone_1", 1}}),
                          link("lj_2", {{"a", "bone_1", 1}, {"b", "bone_2", 0}, {"c", "bone_1", 0}}),
                          link("lj_3", {{"b", "bone_3", 0}, {"c", "bone_3", 1}})};
    // A bone that no link uses, or an empty object id, changes nothing and reports false.
    EXPECT_FALSE(doc.RemoveBoneFromLinks("a", "bone_9"));
    EXPECT_FALSE(doc.RemoveBoneFromLinks("", "bone_1"));
    // Removing a's bone_1 leaves lj_1 with one end and lj_2 with two of its three; a group left
    // with fewer than two ends is dropped. The single undo step keeps all three groups as they
    // were.
    EXPECT_TRUE(doc.RemoveBoneFromLinks("a", "bone_1"));
    ASSERT_EQ(doc.poseLinkGroups.size(), 2u);  // lj_1 fell below two ends
    EXPECT_EQ(doc.poseLinkGroups[0].id, "lj_2");
    EXPECT_EQ(doc.poseLinkGroups[0].ends.size(), 2u);
    ASSERT_EQ(doc.mainUndo.undo.size(), 1u);
    EXPECT_EQ(doc.mainUndo.undo[0].kind, kUndoJointLinks);
    EXPECT_EQ(doc.mainUndo.undo[0].linksBefore.size(), 3u);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(host.updates, 0);
}

TEST_F(DocumentFixture, FilterStackEditsAreNotRecorded) {
    // Each effect is appended enabled; an unknown type still adds an entry, with empty parameters.
    EXPECT_TRUE(doc.AddEffect("object_1", kEffectBlur));
    EXPECT_TRUE(doc.AddEffect("object_1", kEffectGlow));
    EXPECT_TRUE(doc.AddEffect("object_1", kEffectInvert));
    EXPECT_TRUE(doc.AddEffect("object_1", 200));  // no row: empty parameters
    ASSERT_EQ(Obj("object_1").effects.size(), 4u);
    EXPECT_TRUE(Obj("object_1").effects[0].enabled);
    // The generation is read before the move so the check below can see that the reorder raised
    // it.
    const uint64_t generation = Obj("object_1").generation;
    EXPECT_TRUE(doc.MoveEffect("object_1", 0, 2));  // A B C D -> B C A D
    EXPECT_GT(Obj("object_1").generation, generation);
    EXPECT_EQ(Obj("object_1").effects[0].type, kEffectGlow);
    EXPECT_EQ(Obj("object_1").effects[2].type, kEffectBlur);
    EXPECT_TRUE(doc.MoveEffect("object_1", 2, 0));
    EXPECT_EQ(Obj("object_1").effects[0].type, kEffectBlur);
    // Rejected moves: onto the same slot, to index 4 of a four-entry stack, and from or to a
    // negative index.
    for (auto [from, to] : {std::pair{1, 1}, {0, 4}, {-1, 0}, {0, -1}})
        EXPECT_FALSE(doc.MoveEffect("object_1", from, to)) << from << "->" << to;
    // An object in the pose scene is not found by AddEffect, and none of these edits records an
    // undo step.
    AddTo(doc.poseScene, "layer_1", MakeObject("object_7"));
    EXPECT_FALSE(doc.AddEffect("object_7", kEffectBlur));  // the main scene only
    EXPECT_TRUE(doc.mainUndo.undo.empty());
}

// --- Identifiers, copy names and insertion ---

TEST_F(DocumentFixture, IdsAndCopyNames) {
    // With object_1 deleted, the lowest free number is 1 even though object_3 exists; once
    // object_1 is taken again, 1 to 3 are used and 4 comes next.
    doc.mainScene.DeleteObject("object_1");
    AddTo(doc.mainScene, "layer_1", MakeObject("object_3", "Tree copy"));
    EXPECT_EQ(doc.MakeUniqueObjectId(), "object_1");
    AddTo(doc.mainScene, "layer_1", MakeObject("object_1", "Tree copy 3"));
    EXPECT_EQ(doc.MakeUniqueObjectId(), "object_4");

    // Tree copy is taken but Tree copy 2 is free, so the gap is filled even though Tree copy 3
    // exists; an empty name is treated as Object.
    EXPECT_EQ(doc.MakeCopyName("Tree"), "Tree copy 2");
    EXPECT_EQ(doc.MakeCopyName("tree"), "tree copy");  // case-sensitive
    EXPECT_EQ(doc.MakeCopyName(""), "Object copy");
    AddTo(doc.mainScene, "layer_1", MakeObject("object_9", "Object copy"));
    EXPECT_EQ(doc.MakeCopyName(""), "Object copy 2");

    // Only the scene in use counts.
    doc.workspaceMode = kWorkspacePoseEditor;
    // In the Pose Editor only the pose scene, which holds no objects here, is searched, so both
    // the id and the copy name start over.
    doc.poseEditorObjectId = "object_2";
    EXPECT_EQ(doc.MakeUniqueObjectId(), "object_1");
    EXPECT_EQ(doc.MakeCopyName("Tree"), "Tree copy");
}

TEST_F(DocumentFixture, InsertObjectStacksSelectsAndRecords) {
    // The new layer is empty and active, so the first insert there gets z 0 and becomes the only
    // selection.
    doc.mainScene.AddLayer();  // empty layer_2, active
    ASSERT_TRUE(doc.InsertObject(MakeObject("object_5")));
    EXPECT_EQ(Obj("object_5").z, 0);
    EXPECT_EQ(doc.mainScene.selectedIds, std::vector<std::string>{"object_5"});
    doc.mainScene.SetActiveLayer("layer_1");
    // object_2 is raised to z 7 before the second insert; the test then expects the new object
    // first in layer_1's list.
    Obj("object_2").z = 7;
    ASSERT_TRUE(doc.InsertObject(MakeObject("object_6")));
    EXPECT_EQ(doc.mainScene.FindLayer("layer_1")->objects.front().id, "object_6");

    // A taken id, a locked active layer, an active layer id that names no layer and an empty one
    // all fail, so only the two good inserts recorded steps.
    EXPECT_FALSE(doc.InsertObject(MakeObject("object_6")));  // id taken
    doc.mainScene.FindLayer("layer_1")->locked = true;
    EXPECT_FALSE(doc.InsertObject(MakeObject("object_8")));
    doc.mainScene.activeLayerId = "gone";
    EXPECT_FALSE(doc.InsertObject(MakeObject("object_8")));
    doc.mainScene.activeLayerId.clear();
    EXPECT_FALSE(doc.InsertObject(MakeObject("object_8")));
    EXPECT_EQ(doc.mainUndo.undo.size(), 2u);
}

TEST_F(DocumentFixture, InsertFlattenedBitmapPlacesUndoesAndRedoesWithItsPicture) {
    const std::vector<uint8_t> png = {1, 2, 3};
    // An empty picture, a zero width and a NaN height are each refused.
    EXPECT_FALSE(doc.InsertFlattenedBitmap({}, 10, 10, "x"));
    EXPECT_FALSE(doc.InsertFlattenedBitmap(png, 0, 10, "x"));
    EXPECT_FALSE(doc.InsertFlattenedBitmap(png, 10, std::nanf(""), "x"));

    // The size is rounded to whole pixels, 10.6 to 11 and 3.2 to 3. The object takes the next free
    // id, object_3, and one image part holding the given bytes, and the test expects its name to
    // gain copy.
    ASSERT_TRUE(doc.InsertFlattenedBitmap(png, 10.6f, 3.2f, "Clipboard Image"));
    const CanvasObject& o = Obj("object_3");
    EXPECT_EQ(o.name, "Clipboard Image copy");
    EXPECT_EQ(o.x, 507);
    EXPECT_EQ(o.y, 510);
    EXPECT_EQ(o.width, 11);
    EXPECT_EQ(o.height, 3);
    ASSERT_EQ(o.parts.size(), 1u);
    EXPECT_EQ(o.parts[0].id, "image_1");
    EXPECT_TRUE(o.parts[0].encoded.WaitEqual(png));

    // Undo removes the object and reselects object_1, the selection before the insert; redo
    // restores the object with its part and selects it.
    doc.OnEditUndo();
    EXPECT_EQ(doc.mainScene.FindObject("object_3"), nullptr);
    EXPECT_EQ(doc.mainScene.primarySelectedId, "object_1");
    doc.OnEditRedo();
    ASSERT_NE(doc.mainScene.FindObject("object_3"), nullptr);
    EXPECT_EQ(Obj("object_3").parts.size(), 1u);
    EXPECT_EQ(doc.mainScene.primarySelectedId, "object_3");
}

// A pasted picture's step holds the picture and is counted against the
// history's budget: older steps make room for it, and one larger than the
// whole history is refused with a word, leaving no object, no step and the
// history as it was.
TEST_F(DocumentFixture, APastedPictureIsCountedWholeInTheHistory) {
    // Two colour steps and one undo leave one step in each list before the budget is cut to 16
    // KiB.
    doc.SetCanvasColor(0xFF000001);
    doc.SetCanvasColor(0xFF000002);
    doc.OnEditUndo();  // one step done, one waiting to be redone
    doc.historyBudget = 16 * 1024;
    // A 20 KiB picture is larger than the whole 16 KiB budget, so it is refused with one message
    // naming the undo history, and both lists keep their one step.
    EXPECT_FALSE(doc.InsertFlattenedBitmap(std::vector<uint8_t>(20 * 1024, 7), 5, 5, "x"));
    EXPECT_EQ(doc.mainScene.FindObject("object_3"), nullptr);
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
    EXPECT_EQ(doc.mainUndo.redo.size(), 1u);
    ASSERT_EQ(host.prompts.MessageTexts().size(), 1u);
    EXPECT_NE(host.prompts.MessageTexts()[0].find("undo history"), std::string::npos);

    // A 12 KiB picture fits once the older colour step is dropped, so the undo list again holds
    // one step, now the insert, of at least 12 KiB, and the total stays within budget.
    ASSERT_TRUE(doc.InsertFlattenedBitmap(std::vector<uint8_t>(12 * 1024, 7), 5, 5, "x"));
    EXPECT_LE(doc.HistoryBytes(), doc.historyBudget);
    ASSERT_EQ(doc.mainUndo.undo.size(), 1u);  // the colour step made room
    EXPECT_GE(UndoStepBytes(doc.mainUndo.undo.back()), 12u * 1024u);
    const std::string id = doc.mainScene.primarySelectedId;
    // Undo and redo must bring the whole 12 KiB picture back from the step.
    doc.OnEditUndo();
    EXPECT_EQ(doc.mainScene.FindObject(id), nullptr);
    doc.OnEditRedo();
    ASSERT_NE(doc.mainScene.FindObject(id), nullptr);
    EXPECT_EQ(Obj(id).parts.at(0).encoded.WaitSize(), 12u * 1024u);
}

TEST_F(DocumentFixture, RefineKeepsABaseMaskOnlyWithASelection) {
    CanvasDocument& s = doc.mainScene;
    // With no selection mask at all, choosing Refine keeps no base.
    doc.SetActiveTool(kToolRefine);  // no mask at all
    EXPECT_EQ(s.refineBase, nullptr);
    doc.SetActiveTool(kToolMove);

    // An empty mask counts as no selection either: no base and no undo copy.
    s.EnsureSelectionMask();
    doc.SetActiveTool(kToolRefine);  // an empty mask
    EXPECT_EQ(s.refineBase, nullptr);
    EXPECT_TRUE(s.selectionUndo.empty());
    doc.SetActiveTool(kToolMove);

    // Inverting an empty mask selects everything without a tile, and HasSelection must still see
    // it.
    s.selectionMask->Invert();  // everything selected, without a tile
    ASSERT_TRUE(s.selectionMask->HasSelection());
    doc.SetActiveTool(kToolRefine);
    ASSERT_NE(s.refineBase, nullptr);
    EXPECT_TRUE(s.refineBase->HasSelection());
    // A visit keeps no undo copy; the first refinement that changes the
    // selection keeps one, and later ones of the same visit add none.
    EXPECT_TRUE(s.selectionUndo.empty());
    // The test expects (1, 0) to keep no copy, (1, 4) to keep one, and (2, 6) to add none within
    // the same visit.
    s.RefineSelection(1, 0);
    EXPECT_TRUE(s.selectionUndo.empty());
    s.RefineSelection(1, 4);
    EXPECT_EQ(s.selectionUndo.size(), 1u);
    s.RefineSelection(2, 6);
    EXPECT_EQ(s.selectionUndo.size(), 1u);
    doc.SetActiveTool(kToolMagicWand);  // another selection tool still drops it
    EXPECT_EQ(s.refineBase, nullptr);
    // Coming back to Refine takes a fresh base; the copy kept earlier stays.
    doc.SetActiveTool(kToolRefine);  // a new visit: a new base, nothing kept
    EXPECT_EQ(s.selectionUndo.size(), 1u);
}

// --- Open and save ---

TEST_F(DocumentFixture, SaveAndOpenReplaceTheSceneAndHistory) {
    // The saved file is opened into a second document filled with every piece of state an open
    // must reset, as in the new-document test.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "document_open_save_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "a.qvk").string();
    doc.SetCanvasColor(0xFF102030);
    // A successful save clears the modified flag and takes the path as the document's.
    ASSERT_TRUE(doc.OnSaveDocument(path));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.GetPathName(), path);

    DocumentEnv other;
    CQuillfenEditorDoc& o = other.doc;
    o.SetCanvasColor(0xFF000000);
    o.workspaceMode = kWorkspacePoseEditor;
    o.poseEditorObjectId = "object_1";
    AddTo(o.poseScene, "layer_1", MakeObject("object_1"));
    o.PushUndo(UndoStep{});
    o.SetBoneSelection("object_1", "bone_1", 0);
    o.poseLinkGroups.push_back(JointLink{});
    FakeSession session;
    o.paintSession = &session;
    other.host.modeSwitches.clear();
    ASSERT_TRUE(OpenProject(o, path));
    // Opening cancels the second document's session rather than committing it, and switches the
    // frame back to the canvas exactly once.
    EXPECT_EQ(session.cancels, 1);
    EXPECT_EQ(other.host.modeSwitches, std::vector<int>{kWorkspaceCanvas});
    EXPECT_EQ(o.workspaceMode, kWorkspaceCanvas);
    EXPECT_FALSE(o.boneSelection.selected);
    EXPECT_TRUE(o.poseLinkGroups.empty());
    EXPECT_EQ(o.paintSession, nullptr);
    EXPECT_EQ(o.mainScene.canvasColour, 0xFF102030u);
    EXPECT_NE(o.mainScene.FindObject("object_2"), nullptr);
    EXPECT_TRUE(o.mainUndo.undo.empty() && o.poseUndo.undo.empty());
    EXPECT_TRUE(o.poseEditorObjectId.empty());
    EXPECT_TRUE(o.poseScene.layers[1].objects.empty());
    EXPECT_FALSE(o.IsModified());
    // The loaded scene reports to its document.
    const int refreshes = other.host.paneRefreshes;
    o.mainScene.SetObjectTransform("object_2", {0, 0, 10, 10, 0, 1});
    EXPECT_EQ(other.host.paneRefreshes, refreshes + 1);
    std::filesystem::remove_all(dir);
}

namespace {
// A read-only file system refuses to let the file be written; a full disk
// refuses the writes themselves.
int ReadOnlyFileSystem(AtomicWriteStep step) { return step == AtomicWriteStep::kCheckTarget ? EROFS : 0; }
// Fails only the write step, with ENOSPC, whose standard text is No space left on device, and lets
// every other step pass.
int FullDisk(AtomicWriteStep step) { return step == AtomicWriteStep::kWrite ? ENOSPC : 0; }
}  // namespace

// A save the file system refuses says what happened and names the file, by
// either way a save is made; the old file and the modified flag stay.
TEST_F(DocumentFixture, ASaveOntoAReadOnlyOrFullDiskSaysSoAndNamesTheFile) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "document_refused_save_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "job.qvk").string();
    // The first save gives a file whose bytes every refused save must leave untouched; the colour
    // change makes the document modified again.
    ASSERT_TRUE(doc.OnSaveDocument(path));
    std::vector<uint8_t> before;
    ASSERT_TRUE(ReadWholeFile(path, before));
    doc.SetCanvasColor(0xFF000001);
    struct Case {
        const char* name;
        AtomicWriteFault fault;
        std::string said;
    } cases[] = {
        {"read-only file system", ReadOnlyFileSystem, path + " is on a read-only file system; it was not replaced."},
        {"full disk", FullDisk, path + " could not be written: No space left on device; it was not replaced."},
    };
    // Each fault is tried through the direct save and through the background job, and both must
    // give the same single message.
    for (const Case& c : cases)
        for (const bool inBackground : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inBackground ? ", in the background" : ""));
            host.prompts.ClearRecords();
            SetAtomicWriteFault(c.fault);
            // Starts at -1 so a callback that never runs fails the check against 0.
            int saved = -1;
            if (inBackground) {
                DocumentJobs::Of(doc).SaveInBackground(path, [&](bool ok) { saved = ok; });
                DocumentJobs::Of(doc).WaitForSave();
            } else {
                saved = doc.OnSaveDocument(path);
            }
            // The fault is cleared before any check, so a failing expectation cannot leave it set
            // for the next case.
            SetAtomicWriteFault(nullptr);
            EXPECT_EQ(saved, 0);
            EXPECT_EQ(host.prompts.MessageTexts(), std::vector<std::string>{"Failed to save document.\n\n" + c.said});
            EXPECT_TRUE(doc.IsModified());
            std::vector<uint8_t> after;
            ASSERT_TRUE(ReadWholeFile(path, after));
            EXPECT_EQ(after, before);
        }
    std::filesystem::remove_all(dir);
}

TEST_F(DocumentFixture, AFileThatCannotBeOpenedLeavesTheModifiedDocumentAsItWas) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "document_bad_open_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The document is modified, has an open session and a stored path; every failed open below
    // must leave these, the scene and the one undo step as they were.
    doc.SetCanvasColor(0xFF000001);
    ASSERT_TRUE(doc.IsModified());
    FakeSession session;
    doc.paintSession = &session;
    doc.SetPathName("/somewhere/kept.qvk");
    const std::string scene = Main();

    // Files that are no project, each after the user chose not to save.
    std::vector<uint8_t> project = WriteProjectBytes(doc.mainScene);
    auto withVersion = [&](uint8_t v) {
        std::vector<uint8_t> b = project;
        b[4] = v;
        return b;
    };
    const std::string text = "just some notes\nnot a picture\n";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty.qvk", {}},
        {"x.qvk", std::vector<uint8_t>(text.begin(), text.end())},
        {"truncated.qvk", std::vector<uint8_t>(project.begin(), project.end() - 1)},
        {"header_only.qvk", {'Q', 'V', 'K', '1', 14, 0, 0, 0, 1}},
        {"magic.qvk", [&] { auto b = project; b[3] = '2'; return b; }()},
        {"version12.qvk", withVersion(12)},
        {"version15.qvk", withVersion(15)},
    };
    // Each case is written to its own file and opened; it must give exactly one unexpected-format
    // message naming the path, and neither commit nor cancel the session.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        ASSERT_TRUE(WriteFileAtomic(path, c.bytes.data(), c.bytes.size()));
        host.prompts.ClearRecords();
        EXPECT_FALSE(OpenProject(doc, path));
        EXPECT_EQ(host.prompts.MessageTexts(),
                  std::vector<std::string>{"Failed to open document.\n\n" + path + "\nUnexpected file format."});
        EXPECT_EQ(Main(), scene);
        EXPECT_TRUE(doc.IsModified());
        EXPECT_EQ(doc.GetPathName(), "/somewhere/kept.qvk");
        EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
        EXPECT_EQ(doc.paintSession, &session);
        EXPECT_EQ(session.cancels + session.commits, 0);
    }

    // Nor does anything that cannot be opened as a file: a missing file, a
    // folder, a named pipe (refused at once, never waited on).
    const std::string pipe = (dir / "pipe.qvk").string();
    // Opening a named pipe for reading normally blocks until a writer appears, so this case only
    // passes if the open refuses it first.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {(dir / "missing.qvk").string(), dir.string(), pipe}) {
        EXPECT_FALSE(OpenProject(doc, path)) << path;
        EXPECT_EQ(Main(), scene) << path;
        EXPECT_TRUE(doc.IsModified());
        EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
        EXPECT_EQ(session.cancels, 0);
        EXPECT_EQ(doc.GetPathName(), "/somewhere/kept.qvk");
        ASSERT_FALSE(host.prompts.MessageTexts().empty());
        // rfind from position 0 checks that the message starts with the open failure prefix.
        EXPECT_EQ(host.prompts.MessageTexts().back().rfind("Failed to open document.\n\n", 0), 0u);
        EXPECT_NE(host.prompts.MessageTexts().back().find(path), std::string::npos);
    }
    // After the loop the last message is the pipe's, which must call it not a regular file.
    EXPECT_NE(host.prompts.MessageTexts().back().find("not a regular file"), std::string::npos);
    doc.paintSession = nullptr;
    doc.SetCanvasColor(0xFF000001);

    // A save that cannot be written reports it and keeps the modified flag.
    EXPECT_FALSE(doc.OnSaveDocument((dir / "no_such_folder" / "x.qvk").string()));
    // The target folder does not exist, so the save fails and its message starts with the save
    // failure prefix.
    EXPECT_EQ(host.prompts.MessageTexts().back().rfind("Failed to save document.\n\n", 0), 0u);
    EXPECT_TRUE(doc.IsModified());

    // With an object open in the Pose Editor and no Pose Editor to finish it,
    // nothing is written, and the message says why.
    doc.poseEditorObjectId = "object_1";
    // With poseEditorObjectId set and no Pose Editor to finish it, the save stops before writing,
    // so no file appears at the target.
    const std::string target = (dir / "pose.qvk").string();
    host.prompts.ClearRecords();
    EXPECT_FALSE(doc.OnSaveDocument(target));
    EXPECT_FALSE(FileExists(target));
    EXPECT_EQ(host.prompts.MessageTexts(),
              std::vector<std::string>{"Failed to save document.\n\nThe object open in the Pose Editor cannot be "
                                       "written back: no Pose Editor is available."});
    std::filesystem::remove_all(dir);
}
