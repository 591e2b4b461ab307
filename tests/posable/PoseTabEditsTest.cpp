/*
 * Checks the edits behind the pose tab: typed transform fields with the aspect link, the Pose
 * Editor's part lookup and rename, Reset Pose, the partial-IK switch, and how a CanvasPoseSession
 * keeps or rebuilds its rig as the document changes. Two fixtures build the documents:
 * PoseEditorDoc for the Pose Editor workspace, and CanvasPosableDoc for a posable object on the
 * canvas. CanvasPosableDoc's MovedLeftPart gets its poses by unfolding the stored scene into a
 * runtime rig and dragging one bone. Several tests commit a pose, then reset, undo or redo, and
 * check the object's box, its pose flag and which undo stack took the step.
 */
#include "posable/PoseTabEdits.h"

#include "PosableFixtures.h"
#include "canvas_view/CanvasPoseSession.h"
#include "document/CQuillfenEditorDoc.h"
#include "posable/PosedPreview.h"
#include "posable/RuntimeScene.h"

#include <gtest/gtest.h>

#include <cmath>

#include <functional>

using namespace posable_test;

namespace {

// A document with the Pose Editor open on two parts; the backdrop layer comes
// first and is empty, so the tab's part is "object_2", the first object of
// the next layer.
struct PoseEditorDoc {
    CQuillfenEditorDoc doc;
    PoseEditorDoc() {
        doc.workspaceMode = kWorkspacePoseEditor;
        doc.poseEditorObjectId = "object_1";
        // FindLayer's result is used without a check, so the reset pose scene must hold a layer
        // named layer_1.
        doc.poseScene.Reset();
        Layer* layer = doc.poseScene.FindLayer("layer_1");
        // Only object_2 gets a name that differs from its id, so a rename that strays onto
        // object_3 would show up as object_3 losing its id-like name.
        CanvasObject torso = SolidObject("object_2", 10, 20, 4, 4, 0xFF00FF00);
        torso.name = "Torso";
        layer->objects = {torso, SolidObject("object_3", 0, 0, 4, 4, 0xFFFF0000)};
    }
    CanvasObject& Part() { return *doc.poseScene.FindObject("object_2"); }
};

// A posable object of two boned parts, selected on the canvas.
struct CanvasPosableDoc {
    CQuillfenEditorDoc doc;
    CanvasPosableDoc() {
        PosableScene s;
        s.width = s.height = 3000;
        s.parts.push_back(BonedPart("left", 100, 100, 50, 50, 0xFFFF0000));
        s.parts.push_back(BonedPart("right", 200, 100, 50, 50, 0xFF0000FF));
        CanvasObject o;
        o.id = "object_1";
        o.name = "Figure";
        o.x = 400;
        o.y = 300;
        // Left spans x 100..150 and right spans x 200..250, both on y 100..150. The union is
        // therefore 150 x 50 from (100, 100), and at scale 1 the object takes that size.
        EXPECT_TRUE(ApplyPosableScene(o, s, 1, 1));  // 150 x 50 at rest
        doc.mainScene.FindLayer("layer_1")->objects.push_back(o);
        doc.mainScene.SelectObject("object_1");
    }
    CanvasObject& Object() { return *doc.mainScene.FindObject("object_1"); }
    // The left part moved 100 left and 40 up: the picture grows to 250 x 90.
    std::vector<PartPose> MovedLeftPart() {
        // Unfolds the stored scene into canvas objects and joint links, then builds the runtime
        // rig, whose bone objects the test finds by names such as left__bone_1.
        CanvasDocument unfolded, runtime;
        std::vector<JointLink> links, runtimeLinks;
        CanvasDocument::LoadFromScene(Object().posableScene, unfolded, links);
        BuildRuntimeDocument(unfolded, links, runtime, runtimeLinks);
        // Left moves to x 0..50, y 60..110 while right stays at 200..250 by 100..150. The union
        // becomes 0..250 by 60..150.
        runtime.FindObject("left__bone_1")->x -= 100;
        runtime.FindObject("left__bone_1")->y -= 40;
        return CanvasDocument::BuildPartPoses(runtime);
    }
};

}  // namespace

TEST(PoseTabEdits, FieldEditsAndTheAspectLinkFollowTheSnapshot) {
    // The fields are x, y, width, height, rotation and opacity. The snapshot's 2:1 ratio is what a
    // linked edit must keep.
    const ObjectTransform snapshot{0, 0, 200, 100, 15, 0.5f};
    const ObjectTransform midDrag{5, 6, 250, 130, 15, 0.5f};  // a step whose H no longer matches
    const ObjectTransform flat{0, 0, 200, 0, 0, 1};
    // Every case edits midDrag, so fields that are not edited must come back as midDrag's values.
    // A linked side must follow the snapshot's ratio, not midDrag's 250:130.
    struct Case {
        const char* name;
        PoseObjectField field;
        float value;
        bool linked;
        const ObjectTransform* snapshot;
        ObjectTransform expected;
        bool otherSide;
    } cases[] = {
        {"x", PoseObjectField::X, -7, true, &snapshot, {-7, 6, 250, 130, 15, 0.5f}, false},
        {"y", PoseObjectField::Y, 9, true, &snapshot, {5, 9, 250, 130, 15, 0.5f}, false},
        {"w linked", PoseObjectField::Width, 300, true, &snapshot, {5, 6, 300, 150, 15, 0.5f}, true},
        {"h linked", PoseObjectField::Height, 50, true, &snapshot, {5, 6, 100, 50, 15, 0.5f}, true},
        {"w unlinked", PoseObjectField::Width, 300, false, &snapshot, {5, 6, 300, 130, 15, 0.5f}, false},
        {"h unlinked", PoseObjectField::Height, 50, false, &snapshot, {5, 6, 250, 50, 15, 0.5f}, false},
        {"no interaction", PoseObjectField::Width, 300, true, nullptr, {5, 6, 300, 130, 15, 0.5f}, false},
        {"flat snapshot", PoseObjectField::Width, 300, true, &flat, {5, 6, 300, 130, 15, 0.5f}, false},
    };
    // For w linked, 300 × 100/200 gives a height of 150; for h linked, 50 × 200/100 gives a width
    // of 100. With no snapshot, or with a snapshot of height 0 that has no ratio, the link is off
    // and otherSideChanged stays false.
    for (const Case& c : cases) {
        const PoseObjectFieldResult r = EditPoseObjectField(midDrag, c.field, c.value, c.linked, c.snapshot);
        EXPECT_EQ(r.transform.x, c.expected.x) << c.name;
        EXPECT_EQ(r.transform.y, c.expected.y) << c.name;
        EXPECT_FLOAT_EQ(r.transform.width, c.expected.width) << c.name;
        EXPECT_FLOAT_EQ(r.transform.height, c.expected.height) << c.name;
        EXPECT_EQ(r.transform.rotation, c.expected.rotation) << c.name;
        EXPECT_EQ(r.transform.opacity, c.expected.opacity) << c.name;
        EXPECT_EQ(r.otherSideChanged, c.otherSide) << c.name;
    }
}

TEST(PoseTabEdits, ThePartIsTheFirstObjectOfThePoseEditorScene) {
    PoseEditorDoc d;
    // The part found is object_2 although poseEditorObjectId holds object_1. The lookup also needs
    // the Pose Editor workspace and a non-empty id, as the next steps show.
    ASSERT_NE(FindPoseEditorPart(d.doc), nullptr);
    EXPECT_EQ(FindPoseEditorPart(d.doc)->id, "object_2");
    d.doc.workspaceMode = kWorkspaceCanvas;
    EXPECT_EQ(FindPoseEditorPart(d.doc), nullptr);
    d.doc.workspaceMode = kWorkspacePoseEditor;
    d.doc.poseEditorObjectId.clear();
    EXPECT_EQ(FindPoseEditorPart(d.doc), nullptr);
}

TEST(PoseTabEdits, TypedNamesAreTrimmedAndBlankOnesRestored) {
    struct Case {
        const char* typed;
        PartNameCommit result;
        const char* name;
    } cases[] = {
        {"   ", PartNameCommit::Restored, "Torso"},
        {"", PartNameCommit::Restored, "Torso"},
        {" Torso\t", PartNameCommit::Unchanged, "Torso"},
        {"  Upper arm \n", PartNameCommit::Renamed, "Upper arm"},
    };
    // Each case uses a fresh document, so the undo stacks and the modified flag start empty.
    for (const Case& c : cases) {
        PoseEditorDoc d;
        // shown starts stale to prove that the call writes back the name to display in each case:
        // renamed, restored or kept.
        std::string shown = "stale";
        EXPECT_EQ(CommitPoseEditorPartName(d.doc, c.typed, shown), c.result) << c.typed;
        EXPECT_EQ(d.Part().name, c.name);
        EXPECT_EQ(shown, c.name);
        const bool renamed = c.result == PartNameCommit::Renamed;
        // A rename goes on the Pose Editor's own undo stack and never on the canvas one. Restores
        // and unchanged commits record nothing and leave the document unmodified.
        EXPECT_EQ(d.doc.poseUndo.undo.size(), renamed ? 1u : 0u);
        EXPECT_TRUE(d.doc.mainUndo.undo.empty());
        EXPECT_EQ(d.doc.IsModified(), renamed);
        // SolidObject names object_3 after its id, so an unchanged name here shows the rename
        // touched only the tab's part.
        EXPECT_EQ(d.doc.poseScene.FindObject("object_3")->name, "object_3");
        if (!renamed) continue;
        // mainUndo is empty, so the document's undo and redo must be replaying the poseUndo step
        // here.
        d.doc.OnEditUndo();
        EXPECT_EQ(d.Part().name, "Torso");
        d.doc.OnEditRedo();
        EXPECT_EQ(d.Part().name, "Upper arm");
    }
    PoseEditorDoc closed;
    closed.doc.poseEditorObjectId.clear();
    std::string shown;
    // With the editor closed there is no part, even though object_2 is still in the pose scene,
    // and its name stays Torso.
    EXPECT_EQ(CommitPoseEditorPartName(closed.doc, "Leg", shown), PartNameCommit::NoPart);
    EXPECT_EQ(closed.Part().name, "Torso");
}

TEST(PoseTabEdits, ResetPoseKeepsTheDisplayedSizeAsOneUndoStep) {
    CanvasPosableDoc d;
    // The last four arguments are the object's scale over its preview and the origin of the rest
    // render, which is (100, 100) for this scene.
    ASSERT_TRUE(CommitPose(d.doc, "object_1", d.MovedLeftPart(), 1, 1, 100, 100));
    ASSERT_EQ(d.Object().width, 250);
    // Resized on the canvas to twice its size.
    d.Object().width = 500;
    // 180 is 90 doubled, so both axes are now at scale 2.
    d.Object().height = 180;
    const CanvasObject posed = d.Object();
    // Cleared so that the check after the reset proves the reset itself marks the document.
    d.doc.SetModifiedFlag(false);

    ASSERT_TRUE(ResetPosableObjectPose(d.doc));
    EXPECT_FALSE(d.Object().hasPose);
    EXPECT_TRUE(d.Object().partPoses.empty());
    // The rest box is 150 x 50, and the canvas scale of 500/250 = 2 carries over, giving 300 x 100
    // rather than the rest size at scale 1.
    EXPECT_EQ(d.Object().width, 300);
    EXPECT_EQ(d.Object().height, 100);
    EXPECT_TRUE(d.doc.IsModified());
    // The whole object is recorded as one step, so a single undo brings back the pose and the
    // enlarged box together.
    ASSERT_EQ(d.doc.mainUndo.undo.size(), 1u);
    EXPECT_EQ(d.doc.mainUndo.undo[0].kind, kUndoWholeObject);

    d.doc.OnEditUndo();
    EXPECT_TRUE(d.Object().hasPose);
    EXPECT_EQ(d.Object().partPoses.size(), posed.partPoses.size());
    EXPECT_EQ(d.Object().width, 500);
    EXPECT_EQ(d.Object().height, 180);
    d.doc.OnEditRedo();
    EXPECT_FALSE(d.Object().hasPose);
    EXPECT_EQ(d.Object().width, 300);
}

// Posing moves the object's box around the posed parts; Reset Pose puts
// the very box back, also at a scale and turn that make fractions.
TEST(PoseTabEdits, PoseThenResetGivesBackTheRestBox) {
    // A scale of 1.37 makes the sizes fractional, and rotation 20 makes the box's shift depend on
    // the turn, so rounding or ignoring rotation would show up as drift.
    for (const float scale : {1.0f, 1.37f}) {
        CanvasPosableDoc d;
        d.Object().width *= scale;
        d.Object().height *= scale;
        d.Object().rotation = 20;
        const CanvasObject rest = d.Object();
        // Scale is passed as the object's size over its 150 x 50 preview, matching the enlarged
        // width and height set above.
        ASSERT_TRUE(CommitPose(d.doc, "object_1", d.MovedLeftPart(), scale, scale, 100, 100));
        EXPECT_NEAR(d.Object().width, 250 * scale, 1e-3) << scale;
        // The picture grows 100 units left and 40 up, so the box must move. This makes the later
        // return to rest.x a real check.
        EXPECT_GT(std::abs(d.Object().x - rest.x), 10) << scale;
        ASSERT_TRUE(ResetPosableObjectPose(d.doc));
        EXPECT_NEAR(d.Object().x, rest.x, 1e-3) << scale;
        EXPECT_NEAR(d.Object().y, rest.y, 1e-3) << scale;
        EXPECT_NEAR(d.Object().width, rest.width, 1e-3) << scale;
        EXPECT_NEAR(d.Object().height, rest.height, 1e-3) << scale;
        EXPECT_FLOAT_EQ(d.Object().rotation, 20) << scale;
    }
}

TEST(PoseTabEdits, ResetPoseStoresALivePoseForUndo) {
    CanvasPosableDoc d;
    // LivePose carries the on-screen poses with the same scale and rest-origin arguments that
    // CommitPose takes. The object itself still stores only its rest pose.
    const LivePose live{d.MovedLeftPart(), 1, 1, 100, 100};
    ASSERT_TRUE(ResetPosableObjectPose(d.doc, &live));
    EXPECT_FALSE(d.Object().hasPose);
    // The object was already at rest, so its size stays 150. The step exists so that undo can
    // bring back the live pose.
    EXPECT_EQ(d.Object().width, 150);
    ASSERT_EQ(d.doc.mainUndo.undo.size(), 1u);
    d.doc.OnEditUndo();
    EXPECT_TRUE(d.Object().hasPose);  // the pose that was on screen, not the rest the object stored
    EXPECT_EQ(d.Object().width, 250);
    EXPECT_EQ(d.Object().height, 90);
}

TEST(PoseTabEdits, APoseSessionFollowsResetAndUndoButKeepsItsOwnDrags) {
    CanvasPosableDoc d;
    d.doc.activeTool = kToolPose;
    ASSERT_TRUE(CommitPose(d.doc, "object_1", d.MovedLeftPart(), 1, 1, 100, 100));
    CanvasPoseSession session;
    // The session opens over the committed pose, so its bounds start at the moved left part.
    ASSERT_TRUE(session.Open(d.doc, "object_1"));
    EXPECT_EQ(session.bounds.x, 0);  // the moved part's left edge

    // A drag in the session leaves the object alone: the session stays.
    session.runtime.FindObject("right__bone_1")->y += 7;
    // Reopening over an unchanged object keeps the existing rig, which is why the unstored move
    // from 100 to 107 survives.
    ASSERT_TRUE(session.Open(d.doc, "object_1"));
    EXPECT_EQ(session.runtime.FindObject("right__bone_1")->y, 107);

    ASSERT_TRUE(ResetPosableObjectPose(d.doc));
    ASSERT_TRUE(session.Open(d.doc, "object_1"));
    // Reset Pose changed the object, so the session rebuilds from the rest pose, where left starts
    // at x 100.
    EXPECT_EQ(session.bounds.x, 100);
    // Undo brings back the committed pose. The rebuild also drops the earlier unstored drag, so
    // right returns to y 100.
    d.doc.OnEditUndo();
    ASSERT_TRUE(session.Open(d.doc, "object_1"));
    EXPECT_EQ(session.bounds.x, 0);
    EXPECT_EQ(session.runtime.FindObject("right__bone_1")->y, 100);
    // Closing writes back what the object now shows, not a stale rest pose.
    session.EndPoseSession(&d.doc, true);
    EXPECT_TRUE(d.Object().hasPose);
    EXPECT_EQ(d.Object().width, 250);
}

TEST(PoseTabEdits, APoseSessionNoticesAnEditOfAPartsPictureThatKeepsItsSize) {
    CanvasPosableDoc d;
    d.doc.activeTool = kToolPose;
    CanvasPoseSession session;
    ASSERT_TRUE(session.Open(d.doc, "object_1"));
    session.runtime.FindObject("right__bone_1")->y += 7;  // a drag not stored yet

    // A move of the object leaves its rig alone: the session and its drag stay.
    d.doc.CommitObjectTransform("object_1", {400, 300, 150, 50, 0, 1}, {420, 300, 150, 50, 0, 1});
    ASSERT_TRUE(session.Open(d.doc, "object_1"));
    EXPECT_EQ(session.runtime.FindObject("right__bone_1")->y, 107);

    // One pixel of the right part's picture changes: the same size, the same
    // bones. The rig is made again from the new picture.
    PosableScene edited = d.Object().posableScene;
    // A 50 x 50 picture in the part's own fill colour 0xFF0000FF, with one pixel at (3, 4) in
    // 0xFF00FF00. Size and bones match, and only the pixel data differs.
    edited.parts[1].parts[0].encoded = PngOf(50, 50, [](int x, int y) { return x == 3 && y == 4 ? 0xFF00FF00u : 0xFF0000FFu; });
    // Recorded as a whole-object undo step that holds the object before and after the edit,
    // flagged as a change to the main scene.
    d.doc.RecordEdit(
        kUndoWholeObject,
        [&](UndoStep& step) {
            step.objectId = "object_1";
            step.objectA = d.Object();
            d.Object().posableScene = edited;
            step.objectB = d.Object();
        },
        {.mainScene = true});
    ASSERT_TRUE(session.Open(d.doc, "object_1"));
    // The rebuild drops the pending drag, and the rebuilt bone's bitmap carries the new pixel.
    EXPECT_EQ(session.runtime.FindObject("right__bone_1")->y, 100);
    BitmapPtr part = session.runtime.FindObject("right__bone_1")->ComposeBitmap();
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->Pixel(3, 4), 0xFF00FF00u);
}

TEST(PoseTabEdits, ResetPoseNeedsOneSelectedPosableObjectOnTheCanvas) {
    // Each entry breaks one requirement on a fresh fixture: the canvas workspace, a selection, the
    // posable kind, a stored scene, or something visible.
    const std::function<void(CanvasPosableDoc&)> spoil[] = {
        [](CanvasPosableDoc& d) { d.doc.workspaceMode = kWorkspacePoseEditor; },
        [](CanvasPosableDoc& d) { d.doc.mainScene.ClearSelection(); },
        [](CanvasPosableDoc& d) { d.Object().kind = kObjectBitmap; },
        [](CanvasPosableDoc& d) { d.Object().hasPosableScene = false; },
        // Nothing of the scene is visible: the rest pose cannot be rendered.
        [](CanvasPosableDoc& d) {
            for (PosablePart& p : d.Object().posableScene.parts) p.visible = false;
        },
    };
    for (size_t i = 0; i < std::size(spoil); ++i) {
        CanvasPosableDoc d;
        const LivePose live{d.MovedLeftPart(), 1, 1, 100, 100};
        spoil[i](d);
        const CanvasObject before = d.Object();
        // A live pose is passed so that an on-screen pose cannot make the reset go ahead. A
        // refusal must leave the document unmodified, with no undo step and the object as it was.
        EXPECT_FALSE(ResetPosableObjectPose(d.doc, &live)) << i;
        EXPECT_FALSE(d.doc.IsModified()) << i;
        EXPECT_TRUE(d.doc.mainUndo.undo.empty()) << i;
        EXPECT_EQ(d.Object().hasPose, before.hasPose) << i;
        EXPECT_EQ(d.Object().width, before.width) << i;
    }
}

TEST(PoseTabEdits, PartialIKSwitchesOnlyPosableObjects) {
    CanvasPosableDoc d;
    // The flag lives on the object's stored scene, and each switch marks the document modified.
    EXPECT_TRUE(SetPosablePartialIK(d.doc, "object_1", true));
    EXPECT_TRUE(d.Object().posableScene.usePartialIK);
    EXPECT_TRUE(d.doc.IsModified());
    EXPECT_TRUE(SetPosablePartialIK(d.doc, "object_1", false));
    EXPECT_FALSE(d.Object().posableScene.usePartialIK);
    // An unknown id and a non-posable object are both refused, and a refused switch leaves the
    // flag as it was.
    EXPECT_FALSE(SetPosablePartialIK(d.doc, "missing", true));
    d.Object().kind = kObjectBitmap;
    EXPECT_FALSE(SetPosablePartialIK(d.doc, "object_1", true));
    EXPECT_FALSE(d.Object().posableScene.usePartialIK);
}
