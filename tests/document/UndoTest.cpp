/*
 * Exercises the document's undo and redo. Every undo kind is produced once, through its public
 * command where one exists and through ByHand otherwise, and must return the scene's Signature
 * exactly on undo and reach it again on redo. Further tests cover the rules around that loop:
 * selection restoring, steps whose objects vanished, the applyingUndo guard during replay, a
 * painting session taking Undo and Redo before the stacks, the separate Pose Editor stack,
 * RecordEdit as the recording path, and the byte budget that trims the oldest steps. As the tests
 * show, the fixture scene has a bottom layer backdrop and an active layer_1 holding object_1 and
 * object_2, with object_1 selected.
 */
#include "document/ImageCommands.h"
#include "BitmapObjects.h"
#include "DocumentFixture.h"

#include "document/DialogProvider.h"
#include "document/DocumentCommands.h"
#include "filters/EffectRegistry.h"
#include "platform/CommandTable.h"
#include "scene/SelectionMask.h"
#include "document/CanvasCommands.h"

namespace {

// Field order is x, y, width, height, rotation, opacity, the order the braced transforms below
// use; for example {40, 60, 80, 90, 30, 0.5f} means x 40, y 60, width 80, height 90, rotation 30,
// opacity 0.5.
ObjectTransform TransformOf(const CanvasObject& o) { return {o.x, o.y, o.width, o.height, o.rotation, o.opacity}; }

// Steps whose recording operations come with other commands (delete, paste,
// multi-object, merge, pixel edits): the change is made on the main scene the
// way those operations make it and the step is pushed as they push it.
void ByHand(CQuillfenEditorDoc& doc, UndoStep step, const std::function<void(CanvasDocument&, UndoStep&)>& change) {
    CanvasDocument& s = doc.mainScene;
    // The selection is stored on both sides of the change, so a change that selects objects itself
    // still gets its new selection recorded.
    StoreSelectionBefore(s, step);
    change(s, step);
    StoreSelectionAfter(s, step);
    // The step reaches the stack only after both selections are stored, so it is complete when
    // pushed.
    doc.PushUndo(step);
}

// The object is taken by value, so the caller's object changes only when it assigns the returned
// copy. The new bone has only its id set.
CanvasObject WithBone(CanvasObject o, const std::string& boneId) {
    Bone b;
    b.id = boneId;
    o.bones.push_back(b);
    return o;
}

// act must leave exactly one step of this kind on the main stack and change the Signature.
struct UndoCase {
    int kind;
    std::function<void(CQuillfenEditorDoc&)> act;
};

// The test only compares the count with kUndoKindCount, so a new kind without a case here fails
// that assertion.
std::vector<UndoCase> UndoCases() {
    return {
        {kUndoLayerAdded, [](CQuillfenEditorDoc& d) { d.AddLayer(); }},
        {kUndoLayerDeleted,
         [](CQuillfenEditorDoc& d) {
             UndoStep st;
             st.kind = kUndoLayerDeleted;
             ByHand(d, st, [](CanvasDocument& s, UndoStep& step) {
                 // The layer is copied before it is removed, because FindLayer finds nothing
                 // afterwards; the bottom layer becomes active in place of the deleted one.
                 step.layerId = "layer_1";
                 step.layerCopy = *s.FindLayer("layer_1");
                 RemoveLayerById(s, "layer_1");
                 s.ClearSelection();
                 s.activeLayerId = "backdrop";
             });
         }},
        {kUndoObjectAdded, [](CQuillfenEditorDoc& d) { ASSERT_TRUE(d.InsertObject(MakeObject("object_9"))); }},
        {kUndoObjectsAdded,
         [](CQuillfenEditorDoc& d) {
             UndoStep st;
             st.kind = kUndoObjectsAdded;
             ByHand(d, st, [](CanvasDocument& s, UndoStep& step) {
                 for (const char* id : {"object_7", "object_8"}) {
                     AddTo(s, "layer_1", MakeObject(id));
                     // Each entry copies the object after insertion, so it holds the object as it
                     // now stands in layer_1.
                     step.objectEntries.push_back({"layer_1", *s.FindObject(id)});
                 }
                 s.SelectObject("object_7");
                 s.AddToSelection("object_8");
             });
         }},
        {kUndoObjectTransform,
         [](CQuillfenEditorDoc& d) {
             // The transform is read before and after the move, so the step holds both ends of a
             // change already made on the scene.
             const ObjectTransform before = TransformOf(*d.mainScene.FindObject("object_1"));
             d.mainScene.SetObjectTransform("object_1", {40, 60, 80, 90, 30, 0.5f});
             d.CommitObjectTransform("object_1", before, TransformOf(*d.mainScene.FindObject("object_1")));
         }},
        {kUndoObjectTransforms,
         [](CQuillfenEditorDoc& d) {
             std::vector<UndoTransformEntry> entries;
             for (const char* id : {"object_1", "object_2"}) {
                 // after stays empty until SetObjectTransform has run, since the scene may adjust
                 // what it is given, as the placement-area test shows.
                 UndoTransformEntry e{id, TransformOf(*d.mainScene.FindObject(id)), {}};
                 d.mainScene.SetObjectTransform(id, {e.before.x + 5, e.before.y, 70, 70, 0, 1});
                 e.after = TransformOf(*d.mainScene.FindObject(id));
                 entries.push_back(e);
             }
             d.CommitObjectTransforms(entries);
         }},
        {kUndoBones,
         [](CQuillfenEditorDoc& d) {
             CanvasObject& o = *d.mainScene.FindObject("object_1");
             // The bone list is copied before the object is edited in place; tailX is set so the
             // new bone differs from a default one.
             const std::vector<Bone> before = o.bones;
             o = WithBone(o, "bone_1");
             o.bones[0].tailX = 0.5f;
             d.SetBoneDefinitions("object_1", before, o.bones);
         }},
        {kUndoJointLinks,
         [](CQuillfenEditorDoc& d) {
             // Links are edited directly on poseLinkGroups after a copy is taken. Their ends name
             // bone_1 on object_1 and object_2, which the loop below adds to the pose scene.
             const std::vector<JointLink> before = d.poseLinkGroups;
             JointLink link;
             link.id = "lj_1";
             link.ends = {{"object_1", "bone_1", 0}, {"object_2", "bone_1", 1}};
             d.poseLinkGroups.push_back(link);
             d.CommitLinks(before, d.poseLinkGroups);
         }},
        {kUndoLayerVisible, [](CQuillfenEditorDoc& d) { d.SetLayerVisible("layer_1", false); }},
        {kUndoLayerLocked, [](CQuillfenEditorDoc& d) { d.SetLayerLocked("layer_1", true); }},
        {kUndoObjectVisible, [](CQuillfenEditorDoc& d) { d.SetObjectVisible("object_2", false); }},
        {kUndoObjectLocked, [](CQuillfenEditorDoc& d) { d.SetObjectLocked("object_1", true); }},
        {kUndoObjectDeleted,
         [](CQuillfenEditorDoc& d) {
             UndoStep st;
             st.kind = kUndoObjectDeleted;
             ByHand(d, st, [](CanvasDocument& s, UndoStep& step) {
                 step.layerId = "layer_1";
                 step.objectId = "object_1";
                 // objectA keeps the whole deleted object together with its layer.
                 step.objectA = *s.FindObject("object_1");
                 s.DeleteObject("object_1");
             });
         }},
        {kUndoObjectsDeleted,
         [](CQuillfenEditorDoc& d) {
             UndoStep st;
             st.kind = kUndoObjectsDeleted;
             ByHand(d, st, [](CanvasDocument& s, UndoStep& step) {
                 // Each entry is stored before its object is deleted, while FindObject can still
                 // find it.
                 for (const char* id : {"object_2", "object_1"}) {
                     step.objectEntries.push_back({"layer_1", *s.FindObject(id)});
                     s.DeleteObject(id);
                 }
             });
         }},
        {kUndoObjectMoved, [](CQuillfenEditorDoc& d) { ASSERT_TRUE(d.MoveObjectToLayer("object_1", "layer_1", 0)); }},
        {kUndoCanvasColour, [](CQuillfenEditorDoc& d) { d.SetCanvasColor(0xFF112233); }},
        {kUndoObjectsToPosable,
         [](CQuillfenEditorDoc& d) {
             UndoStep st;
             st.kind = kUndoObjectsToPosable;
             ByHand(d, st, [](CanvasDocument& s, UndoStep& step) {
                 // The step holds both sides: the source objects as entries and the posable object
                 // that replaces them as objectA.
                 for (const char* id : {"object_1", "object_2"}) step.objectEntries.push_back({"layer_1", *s.FindObject(id)});
                 for (const UndoObjectEntry& e : step.objectEntries) s.DeleteObject(e.object.id);
                 CanvasObject posable = MakeObject("object_3", "Posable");
                 posable.kind = kObjectPosable;
                 AddTo(s, "layer_1", posable);
                 step.layerId = "layer_1";
                 step.objectId = "object_3";
                 step.objectA = *s.FindObject("object_3");
                 s.SelectObject("object_3");
             });
         }},
        {kUndoBlendMode, [](CQuillfenEditorDoc& d) { d.SetObjectBlendMode("object_1", 5); }},
        {kUndoClipToBelow, [](CQuillfenEditorDoc& d) { d.SetObjectClipToBelow("object_1", true); }},
        {kUndoPhotoBash,
         [](CQuillfenEditorDoc& d) {
             CanvasObject& o = *d.mainScene.FindObject("object_1");
             const PhotoBashParams before = o.photoBash;
             // The parameters are changed in place on the scene's object and committed with the
             // copy taken first; the light cone case follows the same pattern.
             o.photoBash.mix = 0.25f;
             d.CommitPhotoBashParams("object_1", before, o.photoBash);
         }},
        {kUndoLightCone,
         [](CQuillfenEditorDoc& d) {
             CanvasObject& o = *d.mainScene.FindObject("object_1");
             const LightConeParams before = o.lightCone;
             o.lightCone.lightX = 0.3f;
             o.lightCone.tint = 0xFF00FF00;
             d.CommitLightConeParams("object_1", before, o.lightCone);
         }},
        {kUndoWholeObject,
         [](CQuillfenEditorDoc& d) {
             UndoStep st;
             st.kind = kUndoWholeObject;
             ByHand(d, st, [](CanvasDocument& s, UndoStep& step) {
                 // o refers into the scene, so the scene changes. objectA is copied before the
                 // edits and objectB after them; the 2 x 2 mask is 4 bytes.
                 CanvasObject& o = *s.FindObject("object_1");
                 step.objectId = o.id;
                 step.objectA = o;
                 o.maskPixels.assign(4, 255);
                 o.maskWidth = o.maskHeight = 2;
                 o.name = "Masked";
                 step.objectB = o;
             });
         }},
        {kUndoObjectCreated,
         [](CQuillfenEditorDoc& d) {
             UndoStep st;
             st.kind = kUndoObjectCreated;
             ByHand(d, st, [](CanvasDocument& s, UndoStep& step) {
                 // Only objectB is filled, since nothing existed before the creation.
                 AddTo(s, "layer_1", MakeObject("object_5", "Painted"));
                 step.layerId = "layer_1";
                 step.objectId = "object_5";
                 step.objectB = *s.FindObject("object_5");
                 s.SelectObject("object_5");
             });
         }},
        {kUndoObjectsMerged,
         [](CQuillfenEditorDoc& d) {
             UndoStep st;
             st.kind = kUndoObjectsMerged;
             ByHand(d, st, [](CanvasDocument& s, UndoStep& step) {
                 // A merge stores its sources as entries, like a multi-delete, plus the single
                 // merged object as objectA.
                 for (const char* id : {"object_2", "object_1"}) {
                     step.objectEntries.push_back({"layer_1", *s.FindObject(id)});
                     s.DeleteObject(id);
                 }
                 AddTo(s, "layer_1", MakeObject("object_3", "Merged"));
                 step.layerId = "layer_1";
                 step.objectId = "object_3";
                 step.objectA = *s.FindObject("object_3");
                 s.SelectObject("object_3");
             });
         }},
        {kUndoEffectStack,
         [](CQuillfenEditorDoc& d) {
             UndoStep st;
             st.kind = kUndoEffectStack;
             ByHand(d, st, [](CanvasDocument& s, UndoStep& step) {
                 CanvasObject& o = *s.FindObject("object_1");
                 // The step keeps the two effect lists, not copies of the whole object.
                 step.objectId = o.id;
                 step.effectsBefore = o.effects;
                 o.effects.push_back(MakeEffectInstance(kEffectGlow));
                 o.BumpGeneration();
                 step.effectsAfter = o.effects;
             });
         }},
        {kUndoCanvasSize,
         [](CQuillfenEditorDoc& d) {
             // Grown at the bottom-right anchor, transparent: every object moves.
             struct : DialogProvider {
                 // Accepts the canvas-size dialog at once, 100 wider and 50 taller.
                 bool RunCanvasSizeDialog(CanvasSizeDialogValues& v) override {
                     v.width += 100;
                     v.height += 50;
                     v.anchor = 8;
                     v.colorChoice = 1;
                     return true;
                 }
             } dialogs;
             d.SetDialogProvider(&dialogs);
             CanvasCommands(d).OnModifySetCanvasSize();
             // The provider lives on this lambda's stack, so the document must not keep pointing
             // at it once the lambda returns.
             d.SetDialogProvider(nullptr);
         }},
        {kUndoObjectWarp,
         [](CQuillfenEditorDoc& d) {
             CanvasObject& o = *d.mainScene.FindObject("object_1");
             // Both the warp quad and the transform are stored, because this edit also moves the
             // object by 7.
             const Quad warp = o.warp;
             const ObjectTransform before = TransformOf(o);
             o.warp.x1 = 1.5f;
             o.x += 7;
             d.CommitObjectWarp("object_1", warp, before, o.warp, TransformOf(o));
         }},
    };
}

}  // namespace

TEST(Undo, EveryKindUndoesAndRedoes) {
    const std::vector<UndoCase> cases = UndoCases();
    ASSERT_EQ(int(cases.size()), kUndoKindCount);
    for (const UndoCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        // Each kind gets a fresh environment, so no step or selection carries over from the
        // previous kind.
        DocumentEnv env;
        CQuillfenEditorDoc& doc = env.doc;
        // Link steps are repaired against the Pose Editor scene: give it the boned objects.
        AddTo(doc.poseScene, "layer_1", WithBone(MakeObject("object_1"), "bone_1"));
        AddTo(doc.poseScene, "layer_1", WithBone(MakeObject("object_2"), "bone_1"));
        if (c.kind == kUndoJointLinks) {
            // Link steps hold no selection: undo leaves the bottom layer active
            // and nothing selected, so start from there.
            doc.mainScene.ClearSelection();
            doc.mainScene.activeLayerId = "backdrop";
        }
        // Link groups are part of the Signature, so link steps show up in it.
        const std::string before = Signature(doc.mainScene, &doc.poseLinkGroups);
        c.act(doc);
        const std::string after = Signature(doc.mainScene, &doc.poseLinkGroups);
        ASSERT_EQ(doc.mainUndo.undo.size(), 1u);
        EXPECT_EQ(doc.mainUndo.undo.back().kind, c.kind);
        EXPECT_NE(before, after);
        // The flag is cleared so that the check after undo proves undo sets it again.
        doc.SetModifiedFlag(false);

        doc.OnEditUndo();
        EXPECT_EQ(Signature(doc.mainScene, &doc.poseLinkGroups), before);
        EXPECT_TRUE(doc.IsModified());
        EXPECT_EQ(doc.mainUndo.redo.size(), 1u);
        doc.OnEditRedo();
        EXPECT_EQ(Signature(doc.mainScene, &doc.poseLinkGroups), after);
        EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
        EXPECT_TRUE(doc.mainUndo.redo.empty());
        // The guard must be off after each replay; otherwise later edits would run without being
        // recorded, as the RecordEdit test shows.
        EXPECT_FALSE(doc.applyingUndo);
    }
}

// The view keeps a dragged object inside the area it shows round the
// canvas; an object placed beyond that area (by a file, or by a larger
// window) and then moved comes back exactly where it was on undo, and redo
// puts it where the move left it, one object or several.
TEST(Undo, AMoveFromBeyondTheViewsAreaUndoesToTheExactPlace) {
    DocumentEnv env;
    CQuillfenEditorDoc& doc = env.doc;
    CanvasDocument& scene = doc.mainScene;
    CanvasObject& o = *scene.FindObject("object_1");
    // The placement area spans x -200 to 700 and y -200 to 500, so (1160, 870) lies beyond it.
    o.x = 1160, o.y = 870;
    scene.hasPlacementArea = true;
    scene.placementX = -200, scene.placementY = -200, scene.placementWidth = 900, scene.placementHeight = 700;
    const ObjectTransform before = TransformOf(o);
    // Asking for (1000, 900) is pulled back inside the area, so after.x falls below 700.
    scene.SetObjectTransform("object_1", {1000, 900, o.width, o.height, o.rotation, o.opacity});
    const ObjectTransform after = TransformOf(o);
    ASSERT_LT(after.x, 700.0f);  // kept inside the area
    // before holds the spot outside the area, and undo must restore it as stored, without keeping
    // it inside the area.
    doc.CommitObjectTransform("object_1", before, after);
    doc.OnEditUndo();
    EXPECT_EQ(scene.FindObject("object_1")->x, 1160.0f);
    EXPECT_EQ(scene.FindObject("object_1")->y, 870.0f);
    doc.OnEditRedo();
    EXPECT_EQ(scene.FindObject("object_1")->x, after.x);
    EXPECT_EQ(scene.FindObject("object_1")->y, after.y);

    // The multi-object path: the object is first put at x 1500, outside the area, then moved to
    // 1400, which is again pulled inside.
    UndoTransformEntry e{"object_1", TransformOf(*scene.FindObject("object_1")), {}};
    e.before.x = 1500;  // as a larger window left it
    scene.FindObject("object_1")->x = 1500;
    scene.SetObjectTransform("object_1", {1400, e.before.y, e.before.width, e.before.height, 0, 1});
    e.after = TransformOf(*scene.FindObject("object_1"));
    doc.CommitObjectTransforms({e});
    doc.OnEditUndo();
    EXPECT_EQ(scene.FindObject("object_1")->x, 1500.0f);
}

TEST(Undo, StepsOfVanishedObjectsAreSkippedButSelectionIsRestored) {
    DocumentEnv env;
    CQuillfenEditorDoc& doc = env.doc;
    // The blend step names object_2, which is then deleted straight on the scene, leaving no step
    // for the deletion.
    doc.SetObjectBlendMode("object_2", 3);
    doc.mainScene.DeleteObject("object_2");
    doc.mainScene.SelectObject("object_1");
    doc.OnEditUndo();
    EXPECT_EQ(doc.mainScene.FindObject("object_2"), nullptr);
    EXPECT_EQ(doc.mainScene.primarySelectedId, "object_1");  // the stored primary, still there

    // A kind outside 0..23 changes nothing but the selection.
    UndoStep odd;
    // Called directly backward with empty selection lists and an active layer that does not exist.
    odd.kind = 99;
    odd.activeLayerBefore = "nowhere";
    doc.ApplyUndoStep(odd, kUndoBackward);
    EXPECT_EQ(doc.mainScene.activeLayerId, "backdrop");  // unknown layer: the bottom one
    EXPECT_TRUE(doc.mainScene.selectedIds.empty());
}

TEST(Undo, RestoreSelectionPutsThePrimaryLast) {
    DocumentEnv env;
    CanvasDocument& s = env.doc.mainScene;
    // "gone" is dropped because no such object exists, and the primary is moved to the end of the
    // list.
    RestoreSelection(s, "layer_1", {"object_1", "gone", "object_2"}, "object_1");
    EXPECT_EQ(s.selectedIds, (std::vector<std::string>{"object_2", "object_1"}));
    EXPECT_EQ(s.primarySelectedId, "object_1");
    // With an empty list, the primary alone ends up selected.
    RestoreSelection(s, "layer_1", {}, "object_2");
    EXPECT_EQ(s.selectedIds, std::vector<std::string>{"object_2"});
    RestoreSelection(s, "layer_1", {"object_1"}, "object_2");  // primary not in the list: last added wins
    EXPECT_EQ(s.primarySelectedId, "object_1");
}

TEST(Undo, LayerCopyComesBackOnlyWhenAbsent) {
    DocumentEnv env;
    CanvasDocument& s = env.doc.mainScene;
    Layer copy = *s.FindLayer("layer_1");
    // The layer is still there, so nothing is added; removing it twice succeeds only once.
    EXPECT_FALSE(AddLayerIfAbsent(s, copy));
    EXPECT_TRUE(RemoveLayerById(s, "layer_1"));
    EXPECT_FALSE(RemoveLayerById(s, "layer_1"));
    EXPECT_TRUE(AddLayerIfAbsent(s, copy));
    // The copy is put back at the end of the layer list with both of its objects.
    EXPECT_EQ(s.layers.back().objects.size(), 2u);
    EXPECT_FALSE(InsertObjectEntries(s, {}));
}

TEST(Undo, EmptyStacksAndNewEditsAfterUndo) {
    DocumentEnv env;
    CQuillfenEditorDoc& doc = env.doc;
    // Undo and redo on empty stacks change nothing: no modified flag and no view update.
    doc.OnEditUndo();
    doc.OnEditRedo();
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(env.host.updates, 0);

    doc.SetCanvasColor(0xFF000001);
    doc.OnEditUndo();
    // A new edit after an undo empties the redo stack.
    doc.SetCanvasColor(0xFF000002);
    EXPECT_TRUE(doc.mainUndo.redo.empty());
    EXPECT_FALSE(doc.CanRedo());
    EXPECT_TRUE(doc.CanUndo());
}

TEST(Undo, NothingIsRecordedWhileAStepIsApplied) {
    DocumentEnv env;
    CQuillfenEditorDoc& doc = env.doc;
    const ObjectTransform before = TransformOf(*doc.mainScene.FindObject("object_1"));
    doc.mainScene.SetObjectTransform("object_1", {200, 200, 100, 50, 0, 1});
    doc.CommitObjectTransform("object_1", before, TransformOf(*doc.mainScene.FindObject("object_1")));

    // A pane that commits whatever it is shown, as a careless tab might while
    // the step moves the object back.
    int attempts = 0;
    // The hook runs while undo refreshes the panes, so each of these edits is attempted while
    // applyingUndo is set.
    env.host.onPaneRefresh = [&] {
        ++attempts;
        doc.CommitObjectTransform("object_1", {1, 2, 3, 4, 5, 1}, {6, 7, 8, 9, 10, 1});
        doc.SetCanvasColor(0xFF445566);
        doc.AddLayer();
    };
    doc.OnEditUndo();
    EXPECT_GT(attempts, 0);
    // None of the three attempts was recorded: the one step moved to redo and nothing else was
    // pushed.
    EXPECT_TRUE(doc.mainUndo.undo.empty());
    EXPECT_EQ(doc.mainUndo.redo.size(), 1u);
}

TEST(Undo, PaintingViewTakesUndoAndRedo) {
    DocumentEnv env;
    CQuillfenEditorDoc& doc = env.doc;
    doc.SetCanvasColor(0xFF000001);

    // Strokes of the open session come first, both ways; while some remain
    // to undo, Redo does not jump over them to the document's steps.
    FakeSession painting;
    // The session is both the document's paint session and the host's painting view.
    doc.paintSession = env.host.paintingView = &painting;
    painting.undoable = 1;
    EXPECT_TRUE(doc.CanUndo());
    doc.OnEditUndo();
    EXPECT_EQ(painting.strokeUndos, 1);
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
    // The stroke just undone is redoable, so Redo goes to the session before the document's redo
    // stack.
    EXPECT_TRUE(doc.CanRedo());
    doc.OnEditRedo();
    EXPECT_EQ(painting.strokeRedos, 1);
    // The session has nothing left to redo and the document's redo stack is empty.
    EXPECT_FALSE(doc.CanRedo());

    // A session with no strokes of its own (as one a command has just
    // reopened) leaves Undo to the document: it closes, then the step undoes.
    FakeSession fresh;
    doc.paintSession = env.host.paintingView = &fresh;
    EXPECT_TRUE(doc.CanUndo());
    doc.OnEditUndo();
    EXPECT_EQ(fresh.commits, 1);
    EXPECT_EQ(fresh.strokeUndos, 0);
    // The fresh session was committed, and then the canvas colour step was undone back to white.
    EXPECT_EQ(doc.mainScene.canvasColour, 0xFFFFFFFFu);
    EXPECT_EQ(doc.mainUndo.redo.size(), 1u);

    // A session whose commit fails keeps the document's step where it is.
    FakeSession stuck;
    stuck.failCommit = true;
    doc.paintSession = env.host.paintingView = &stuck;
    // The commit fails, so redo stops: the session stays open and the colour step is not redone.
    doc.OnEditRedo();
    EXPECT_TRUE(stuck.IsActive());
    EXPECT_EQ(doc.mainScene.canvasColour, 0xFFFFFFFFu);

    env.host.paintingView = nullptr;
    doc.paintSession = nullptr;
    // With no session, redo reaches the document's step.
    doc.OnEditRedo();
    EXPECT_EQ(doc.mainScene.canvasColour, 0xFF000001u);
}

TEST(Undo, PoseEditorStepsStayWithThePoseEditorScene) {
    DocumentEnv env;
    CQuillfenEditorDoc& doc = env.doc;
    AddTo(doc.poseScene, "layer_1", MakeObject("object_1", "Part"));
    doc.workspaceMode = kWorkspacePoseEditor;
    // The Pose Editor scene is used only when the workspace is the Pose Editor and
    // poseEditorObjectId is set.
    EXPECT_EQ(&doc.SceneInUse(), &doc.mainScene);  // mode 1 without an object: main scene
    doc.poseEditorObjectId = "object_1";
    ASSERT_EQ(&doc.SceneInUse(), &doc.poseScene);

    const ObjectTransform before = TransformOf(*doc.poseScene.FindObject("object_1"));
    doc.poseScene.SetObjectTransform("object_1", {500, 500, 10, 10, 0, 1});
    doc.CommitObjectTransform("object_1", before, TransformOf(*doc.poseScene.FindObject("object_1")));
    // An edit that names the main scene, made while the Pose Editor is open.
    doc.SetLayerVisible("layer_1", false);
    EXPECT_EQ(doc.poseUndo.undo.size(), 1u);
    ASSERT_EQ(doc.mainUndo.undo.size(), 1u);

    doc.OnEditUndo();  // the Pose Editor's step, on its scene
    EXPECT_EQ(doc.poseScene.FindObject("object_1")->x, before.x);
    // The main scene's object_1 keeps the fixture's x of 10.
    EXPECT_EQ(doc.mainScene.FindObject("object_1")->x, 10);
    EXPECT_FALSE(doc.mainScene.FindLayer("layer_1")->visible);
    doc.OnEditUndo();  // nothing more in the Pose Editor pair
    EXPECT_FALSE(doc.mainScene.FindLayer("layer_1")->visible);

    doc.workspaceMode = kWorkspaceCanvas;
    doc.poseEditorObjectId.clear();
    doc.OnEditUndo();  // the main-scene step is replayed on the main scene
    EXPECT_TRUE(doc.mainScene.FindLayer("layer_1")->visible);
    // The main-scene step changed only the main scene; the pose scene's layer_1 was never hidden.
    EXPECT_TRUE(doc.poseScene.FindLayer("layer_1")->visible);
}

// The one recording path of the commands: selection around the edit, one
// step, modified flag and view update, and nothing at all for an edit that
// changed nothing.
TEST(Undo, RecordEditStoresTheSelectionAroundOneStep) {
    DocumentEnv env;
    CQuillfenEditorDoc& doc = env.doc;
    doc.mainScene.AddToSelection("object_2");
    const int updates = env.host.updates;

    // A change that returns false counts as no change: no step, no modified flag, no view update.
    EXPECT_FALSE(doc.RecordEdit(kUndoWholeObject, [](UndoStep&) { return false; }));
    EXPECT_TRUE(doc.mainUndo.undo.empty());
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(env.host.updates, updates);

    EXPECT_TRUE(doc.RecordEdit(kUndoObjectDeleted, [&](UndoStep& step) {
        step.layerId = "layer_1";
        step.objectId = "object_2";
        step.objectA = *doc.mainScene.FindObject("object_2");
        doc.mainScene.DeleteObject("object_2");
    }));
    ASSERT_EQ(doc.mainUndo.undo.size(), 1u);
    const UndoStep& step = doc.mainUndo.undo.back();
    // The selection before the edit was object_1 plus the added object_2; after the deletion only
    // object_1 is left.
    EXPECT_EQ(step.selectionBefore, (std::vector<std::string>{"object_1", "object_2"}));
    EXPECT_EQ(step.selectionAfter, std::vector<std::string>{"object_1"});
    EXPECT_EQ(step.activeLayerBefore, "layer_1");
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(env.host.updates, updates + 1);
    doc.OnEditUndo();
    ASSERT_NE(doc.mainScene.FindObject("object_2"), nullptr);
    EXPECT_EQ(doc.mainScene.selectedIds, (std::vector<std::string>{"object_1", "object_2"}));

    // Record-only, active layer and primary only.
    doc.SetModifiedFlag(false);
    const int before = env.host.updates;
    // ActiveAndPrimary stores only the active layer and the primary, not the selection lists;
    // recordOnly skips the modified flag and the view update.
    doc.RecordEdit(kUndoCanvasColour, [&](UndoStep& s) { s.colourAfter = 1; },
                   {.selection = StoredSelection::ActiveAndPrimary, .recordOnly = true});
    ASSERT_EQ(doc.mainUndo.undo.size(), 1u);
    EXPECT_TRUE(doc.mainUndo.undo.back().selectionBefore.empty());
    EXPECT_EQ(doc.mainUndo.undo.back().primaryAfter, doc.mainScene.primarySelectedId);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(env.host.updates, before);

    // While a step is applied the change happens but is not recorded.
    doc.applyingUndo = true;
    bool ran = false;
    doc.RecordEdit(kUndoCanvasColour, [&](UndoStep&) { ran = true; });
    doc.applyingUndo = false;
    EXPECT_TRUE(ran);
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
}

TEST(Undo, CommandTableFollowsTheStacks) {
    DocumentEnv env;
    CommandTable table;
    RegisterDocumentCommands(env.doc, table);
    // On an empty stack, Undo is disabled and Execute returns false.
    EXPECT_FALSE(table.QueryState(kCmdEditUndo).enabled);
    EXPECT_FALSE(table.Execute(kCmdEditUndo));
    env.doc.SetCanvasColor(0xFF000001);
    EXPECT_TRUE(table.QueryState(kCmdEditUndo).enabled);
    EXPECT_TRUE(table.Execute(kCmdEditUndo));
    EXPECT_EQ(env.doc.mainScene.canvasColour, 0xFFFFFFFFu);
    EXPECT_TRUE(table.QueryState(kCmdEditRedo).enabled);
    EXPECT_FALSE(table.QueryState(kCmdEditUndo).enabled);
}

// Stored image bytes of a whole-object step: what the history's size is made of.
TEST(UndoHistory, ReportsItsBytesAndDropsItsOldestStepsToKeepWithinItsBudget) {
    DocumentEnv env;
    CQuillfenEditorDoc& doc = env.doc;
    // 1 MiB: each replaced picture weighs this much in the history.
    constexpr size_t kImage = 1 << 20;
    // Each recording replaces object_1's 1 MiB picture: a step holds two copies.
    auto replacePicture = [&](uint8_t fill) {
        return doc.RecordEdit(kUndoWholeObject, [&](UndoStep& step) {
            CanvasObject& o = *doc.mainScene.FindObject("object_1");
            step.objectId = o.id;
            step.objectA = o;
            o.parts.assign(1, ImagePart{});
            o.parts[0].encoded = std::vector<uint8_t>(kImage, fill);
            step.objectB = o;
        });
    };
    EXPECT_EQ(doc.HistoryBytes(), 0u);
    ASSERT_TRUE(replacePicture(1));
    const size_t first = doc.HistoryBytes();
    // object_1 has no picture yet, so the first step holds only the new one: between 1 MiB and 1
    // MiB plus 64 KiB.
    EXPECT_GE(first, kImage);
    EXPECT_LT(first, kImage + 64 * 1024);
    ASSERT_TRUE(replacePicture(2));  // before and after pictures
    const size_t second = doc.HistoryBytes() - first;
    EXPECT_GE(second, 2 * kImage);
    EXPECT_LT(second, 2 * kImage + 64 * 1024);

    // Room for two full steps: each new one pushes out the oldest, never itself.
    doc.historyBudget = 2 * second + second / 2;
    for (uint8_t fill = 3; fill <= 6; ++fill) {
        ASSERT_TRUE(replacePicture(fill));
        EXPECT_LE(doc.HistoryBytes(), doc.historyBudget);
        EXPECT_EQ(doc.mainUndo.undo.back().objectB.parts[0].encoded.Bytes()[0], fill);
    }
    EXPECT_EQ(doc.mainUndo.undo.size(), 2u);
    EXPECT_EQ(doc.mainUndo.undo.front().objectB.parts[0].encoded.Bytes()[0], 5);
    // The oldest goes first also when it is a Pose Editor step.
    doc.poseUndo.undo.push_back(doc.mainUndo.undo.front());
    // serial 0 makes this copy older than every main step, so the next recording drops it first.
    doc.poseUndo.undo.back().serial = 0;
    ASSERT_TRUE(replacePicture(7));
    EXPECT_TRUE(doc.poseUndo.undo.empty());
    EXPECT_EQ(doc.mainUndo.undo.size(), 2u);

    // A step larger than the whole budget is refused: nothing changes and
    // the user is told why.
    doc.historyBudget = kImage;
    const std::string before = Signature(doc.mainScene);
    const uint8_t shown = doc.mainScene.FindObject("object_1")->parts[0].encoded.Bytes()[0];
    doc.SetModifiedFlag(false);
    EXPECT_FALSE(replacePicture(8));
    EXPECT_EQ(Signature(doc.mainScene), before);
    // The picture the lambda replaced is back: a refused recording puts the scene back as it was.
    EXPECT_EQ(doc.mainScene.FindObject("object_1")->parts[0].encoded.Bytes()[0], shown);
    EXPECT_EQ(doc.mainUndo.undo.size(), 2u);
    EXPECT_FALSE(doc.IsModified());
    ASSERT_EQ(env.host.prompts.MessageTexts().size(), 1u);
    EXPECT_NE(env.host.prompts.MessageTexts()[0].find("undo history"), std::string::npos);
}

TEST(UndoHistory, DefaultBudgetIsAtMostTwoGiB) {
    // 2 << 30 is 2 GiB.
    const size_t budget = DefaultHistoryBudget();
    EXPECT_GT(budget, 0u);
    EXPECT_LE(budget, size_t(2) << 30);
}

TEST(UndoHistory, StoredStepsHoldNoRenderCaches) {
    DocumentEnv env;
    CQuillfenEditorDoc& doc = env.doc;
    CanvasObject& o = *doc.mainScene.FindObject("object_1");
    o.parts.assign(1, ImagePart{});
    o.parts[0].decoded = Bitmap::Create(2, 2);
    o.parts[0].decodeTried = true;
    o.caches.effect = Bitmap::Create(2, 2);
    // source changes, so the parts are stored in the step, which lets the test check that their
    // caches were dropped.
    ASSERT_TRUE(doc.RecordEdit(kUndoWholeObject, [&](UndoStep& step) {
        step.objectId = o.id;
        step.objectA = o;
        o.name = "Renamed";
        o.parts[0].source = "renamed.png";  // the pictures are stored only when they change
        step.objectB = o;
    }));
    const UndoStep& step = doc.mainUndo.undo.back();
    EXPECT_EQ(step.objectA.parts[0].decoded, nullptr);
    EXPECT_FALSE(step.objectA.parts[0].decodeTried);
    EXPECT_EQ(step.objectB.caches.effect, nullptr);
    EXPECT_NE(o.parts[0].decoded, nullptr);  // the live object keeps its own
}

// A step holds what its edit changed, and the history counts all of it: Add
// Mask holds the mask, not the picture twice; a rename holds no picture; the
// selection copies of 40 drags over a 4096 x 4096 canvas take their
// outlines' worth of bytes, not 40 masks.
TEST(UndoHistory, StepsCostWhatTheyChange) {
    DocumentEnv env;
    CQuillfenEditorDoc& doc = env.doc;
    uint32_t seed = 1;
    // A linear congruential sequence fills the pixels with noise, so the PNG cannot shrink below
    // 512 KiB.
    std::vector<uint8_t> png = PngOf(512, 512, [&](int, int) {
        seed = seed * 1664525u + 1013904223u;
        return 0xFF000000u | (seed >> 8);
    });
    const size_t pictureBytes = png.size();
    ASSERT_GT(pictureBytes, 512u * 1024u);
    AddTo(doc.mainScene, "layer_1", MakeBitmapObject("photo", "Photo", 0, 0, 512, 512, std::move(png)));
    doc.mainScene.SelectObject("photo");

    ImageCommands(doc).OnImageAddMask();
    ASSERT_EQ(doc.mainUndo.undo.size(), 1u);
    const size_t maskStep = UndoStepBytes(doc.mainUndo.undo.back());
    // About one byte per pixel of the 512 x 512 mask and less than 16 KiB more, not the picture.
    EXPECT_GE(maskStep, 512u * 512u);
    EXPECT_LT(maskStep, 512u * 512u + 16 * 1024);

    doc.RecordEdit(kUndoWholeObject, [&](UndoStep& step) {
        CanvasObject& o = *doc.mainScene.FindObject("photo");
        step.objectId = o.id;
        step.objectA = o;
        o.name = "Renamed";
        step.objectB = o;
    });
    ASSERT_EQ(doc.mainUndo.undo.size(), 2u);
    // A rename holds no picture: under 4 KiB.
    EXPECT_LT(UndoStepBytes(doc.mainUndo.undo.back()), 4096u);
    // Undo and redo keep the picture and the mask the step left out.
    doc.OnEditUndo();
    doc.OnEditUndo();
    EXPECT_EQ(doc.mainScene.FindObject("photo")->parts.front().encoded.WaitSize(), pictureBytes);
    EXPECT_TRUE(doc.mainScene.FindObject("photo")->maskPixels.empty());
    doc.OnEditRedo();
    doc.OnEditRedo();
    EXPECT_EQ(doc.mainScene.FindObject("photo")->name, "Renamed");
    EXPECT_EQ(doc.mainScene.FindObject("photo")->parts.front().encoded.WaitSize(), pictureBytes);
    EXPECT_EQ(doc.mainScene.FindObject("photo")->maskPixels.size(), 512u * 512u);

    const size_t before = doc.HistoryBytes();
    doc.mainScene.width = doc.mainScene.height = 4096;
    doc.mainScene.EnsureSelectionMask();
    std::vector<uint8_t> block(3000 * 20, 255);
    for (int drag = 0; drag < 40; ++drag) {
        // Each drag stores a selection copy, then writes 150 strips of 3000 x 20, shifted one
        // pixel further than the last drag.
        doc.mainScene.PushSelectionUndo();
        for (int y = 500; y < 3500; y += 20) doc.mainScene.selectionMask->WriteRect(300 + drag, y, 3000, 20, block.data());
    }
    ASSERT_EQ(doc.mainScene.selectionUndo.size(), 40u);
    EXPECT_GT(doc.HistoryBytes(), before);
    // Forty copies take under 4 MiB, far less than forty full 4096 x 4096 masks.
    EXPECT_LT(doc.HistoryBytes() - before, size_t(4) << 20);
    // Over the budget the selection copies go first.
    doc.historyBudget = before + 64 * 1024;
    // Once the budget is exceeded, the canvas colour edit trims selection copies first, and all
    // three main steps stay.
    doc.SetCanvasColor(0xFF102030);
    EXPECT_LT(doc.mainScene.selectionUndo.size(), 40u);
    EXPECT_LE(doc.HistoryBytes(), doc.historyBudget);
    EXPECT_EQ(doc.mainUndo.undo.size(), 3u);
}
