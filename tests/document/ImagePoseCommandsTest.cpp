/*
 * Drives the image commands (mask, invert, conversion prompt, inpaint) and the Pose Editor bone
 * and link commands through a document built by two fixtures, then checks the scene, the undo
 * stacks and the prompts shown. ImageEnv gives one selected 4×2 bitmap object in the main scene.
 * PoseEnv fills the pose scene with three objects whose bones share an id, joined by two link
 * groups. Most tests run a command, check its effect, then walk undo and redo to confirm each step
 * restores exactly what it changed.
 */
#include "document/PoseCommands.h"
#include "CommandFixture.h"

#include "document/ImageCommands.h"
#include "scene/PixelOps.h"
#include "document/CanvasCommands.h"

namespace {

// A w×h picture cleared to one ARGB colour, encoded as PNG, so every decoded pixel is that colour.
std::vector<uint8_t> Png(int w, int h, uint32_t argb) {
    BitmapPtr b = Bitmap::Create(w, h);
    b->Clear(argb);
    std::vector<uint8_t> out;
    EncodeBitmapToPng(*b, out);
    return out;
}

// One object, "Tree", whose only part is a solid 4×2 picture of 0xFF102030 with pixel size equal
// to the object size. It is selected so the image commands act on it without further setup.
struct ImageEnv : CommandEnv {
    ImageEnv() {
        CanvasObject o = MakeObject("object_1", "Tree", 0, 0);
        o.width = 4;
        o.height = 2;
        ImagePart part;
        part.id = "image_1";
        part.encoded = Png(4, 2, 0xFF102030);
        part.pixelWidth = 4;
        part.pixelHeight = 2;
        o.parts.push_back(part);
        AddTo(doc.mainScene, "layer_1", o);
        doc.mainScene.SelectObject("object_1");
    }
    CanvasObject& Obj() { return *doc.mainScene.FindObject("object_1"); }
};

}  // namespace

TEST(ImageCommands, AddMaskRoundsThePartSizeAndIsUndone) {
    ImageEnv env;
    // Fractional part sizes round to the nearest whole pixel: 300.5 gives 301 and 200.4 gives 200.
    // The last mask index is then 301*200-1 = 60199, and it is 255 like the rest.
    env.Obj().parts[0].pixelWidth = 300.5f;
    env.Obj().parts[0].pixelHeight = 200.4f;
    EXPECT_TRUE(env.table.Execute(kCmdAddMask));
    EXPECT_EQ(env.Obj().maskWidth, 301);
    EXPECT_EQ(env.Obj().maskHeight, 200);
    EXPECT_TRUE(env.Obj().HasUsableMask());
    EXPECT_EQ(env.Obj().maskPixels[301 * 200 - 1], 255);
    EXPECT_FALSE(env.table.QueryState(kCmdAddMask).enabled);
    env.doc.OnEditUndo();
    EXPECT_FALSE(env.Obj().HasUsableMask());
    env.doc.OnEditRedo();
    ASSERT_TRUE(env.Obj().HasUsableMask());
    EXPECT_EQ(env.Obj().maskPixels.Get(), std::vector<uint8_t>(301 * 200, 255));
    // Undone once more so the refusal check below starts with no mask.
    env.doc.OnEditUndo();

    // A size from a file beyond the caps is refused, not allocated.
    env.Obj().parts[0].pixelWidth = 1e9f;
    ImageCommands(env.doc).OnImageAddMask();
    EXPECT_FALSE(env.Obj().HasUsableMask());
}

TEST(ImageCommands, InvertColoursTwiceRestoresThemAndAMaskRowInvertsTheMask) {
    ImageEnv env;
    const std::vector<uint8_t> original = env.Obj().parts[0].encoded.Bytes();
    ImageCommands(env.doc).OnImageInvert();
    BitmapPtr inverted = DecodePngToBitmap(env.Obj().parts[0].encoded.Bytes());
    ASSERT_TRUE(inverted);
    // Each colour channel becomes 255 minus itself and alpha stays: 0x10→0xEF, 0x20→0xDF,
    // 0x30→0xCF.
    EXPECT_EQ(inverted->Pixel(0, 0), 0xFFEFDFCFu);
    // The bytes are those of inverting the stored image, and the part draws
    // the inverted picture it was made from without decoding them.
    std::vector<uint8_t> expected;
    ASSERT_TRUE(ApplyPixelOpToObject(original, InvertPixelsMasked, expected, &env.Obj(), nullptr));
    EXPECT_EQ(env.Obj().parts[0].encoded.Bytes(), expected);
    ASSERT_TRUE(env.Obj().parts[0].decoded);
    EXPECT_EQ(env.Obj().parts[0].decoded->Pixel(0, 0), 0xFFEFDFCFu);
    // The second invert restores the original colour at the far corner (3,1), and each invert is
    // its own undo step.
    ImageCommands(env.doc).OnImageInvert();
    EXPECT_EQ(DecodePngToBitmap(env.Obj().parts[0].encoded.Bytes())->Pixel(3, 1), 0xFF102030u);
    EXPECT_EQ(env.doc.mainUndo.undo.size(), 2u);

    // The mask row: only the selected part of a canvas-aligned mask changes.
    env.Obj().maskPixels = {0, 10, 200, 255, 0, 10, 200, 255};
    env.Obj().maskWidth = 4;
    env.Obj().maskHeight = 2;
    env.Obj().maskEnabled = true;
    env.doc.mainScene.width = 4;
    env.doc.mainScene.height = 2;
    env.doc.mainScene.selectedMaskObjectId = "object_1";
    SelectRect(env.doc.mainScene, 1, 0, 2, 1);
    ImageCommands(env.doc).OnImageInvert();
    EXPECT_EQ(env.Obj().maskPixels, (std::vector<uint8_t>{0, 245, 55, 255, 0, 10, 200, 255}));
    EXPECT_EQ(DecodePngToBitmap(env.Obj().parts[0].encoded.Bytes())->Pixel(0, 0), 0xFF102030u);
}

TEST(ImageCommands, ConversionIsOfferedAndNoChangesNothing) {
    ImageEnv env;
    // A posable object must be converted before a pixel filter applies, so each command asks
    // first.
    env.Obj().kind = kObjectPosable;
    const std::string before = Signature(env.doc.mainScene);
    env.host.prompts.QueueAnswer(PromptAnswer::No);
    ImageCommands(env.doc).OnImageInvert();
    ImageCommands(env.doc).OnAdjustBrightness();  // unanswered: No is the default
    const std::vector<std::string> texts = env.host.prompts.MessageTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], ConvertForEffectQuestion("Tree", "Invert"));
    // rfind from position 0 returns 0 only when the text starts with this prefix.
    EXPECT_EQ(texts[1].rfind("Convert \"Tree\" to Bitmap to apply Brightness?\n\n", 0), 0u);
    EXPECT_EQ(env.host.prompts.Records()[0].message.defaultAnswer, PromptAnswer::No);
    EXPECT_EQ(Signature(env.doc.mainScene), before);
    EXPECT_TRUE(env.doc.mainUndo.undo.empty());
    EXPECT_EQ(env.host.brightnessRuns, 0);

    // As a bitmap the object needs no conversion, so brightness runs at once without a prompt.
    env.Obj().kind = kObjectBitmap;
    ImageCommands(env.doc).OnAdjustBrightness();
    EXPECT_EQ(env.host.brightnessRuns, 1);
}

// While a painting session holds the object, invert is handed to the session as one pixel
// operation. The stored bytes stay unchanged and no undo step is recorded.
TEST(ImageCommands, InvertWhilePaintingGoesToTheSession) {
    ImageEnv env;
    PaintingSession session;
    session.objectId = "object_1";
    env.doc.paintSession = &session;
    const std::vector<uint8_t> original = env.Obj().parts[0].encoded.Bytes();
    ImageCommands(env.doc).OnImageInvert();
    EXPECT_EQ(session.pixelOps, 1);
    EXPECT_TRUE(env.Obj().parts[0].encoded.WaitEqual(original));
    EXPECT_TRUE(env.doc.mainUndo.undo.empty());
}

TEST(ImageCommands, InpaintReportsWhatIsMissingAndStartsTheWorkspace) {
    ImageEnv env;
    FakeInpaint inpaint;
    env.doc.SetSmartFillProvider(&inpaint);
    // Each failing call adds one message, in order: no painting session, then no selection, then a
    // begin that fails.
    ImageCommands(env.doc).OnImageInpaint();
    PaintingSession session;
    session.objectId = "object_1";
    env.doc.paintSession = &session;
    ImageCommands(env.doc).OnImageInpaint();
    EXPECT_EQ(env.doc.inpaintSession, nullptr);
    SelectRect(env.doc.mainScene, 0, 0, 2, 2);
    inpaint.beginSucceeds = false;
    ImageCommands(env.doc).OnImageInpaint();
    EXPECT_EQ(env.doc.inpaintSession, nullptr);  // a failed begin leaves no session
    EXPECT_EQ(session.commits, 0);
    EXPECT_EQ(env.host.prompts.MessageTexts(),
              (std::vector<std::string>{kInpaintNeedsPaintSession, kInpaintNeedsSelection, kInpaintCannotStart}));

    inpaint.beginSucceeds = true;
    // On success the painting session is committed once, released, and the workspace switches to
    // Inpaint.
    ImageCommands(env.doc).OnImageInpaint();
    ASSERT_NE(env.doc.inpaintSession, nullptr);
    EXPECT_EQ(session.commits, 1);  // after the session began
    EXPECT_EQ(env.doc.paintSession, nullptr);
    EXPECT_EQ(env.host.modes, (std::vector<int>{kWorkspaceInpaint}));

    // The source tools on the begun record: hole {0,255,0 / 0,0,0}, alpha {255,255,0 / 255,255,255}.
    env.doc.workspaceMode = kWorkspaceInpaint;
    // Select All marks as source each pixel outside the hole with nonzero alpha: hole
    // {0,255,0,0,0,0} and alpha {255,255,0,255,255,255} give {255,0,0,255,255,255}.
    ImageCommands(env.doc).OnInpaintSelectAllSource();
    EXPECT_EQ(inpaint.last->source, (std::vector<uint8_t>{255, 0, 0, 255, 255, 255}));
    ImageCommands(env.doc).OnInpaintClearSource();
    EXPECT_EQ(inpaint.last->source, std::vector<uint8_t>(6, 0));
}

// --- Pose Editor bones and links ---

namespace {

// Arm (object_1) has root bone_1 with a distinctive shape and child bone_2. Hand and Leg each
// carry a bone also named bone_1, so link ends are told apart only by object id. lj_1 joins Arm
// bone_2 to Hand bone_1, and lj_2 joins bone_1 of all three objects. The Arm's bone_2 is selected.
struct PoseEnv : CommandEnv {
    PoseEnv() {
        doc.workspaceMode = kWorkspacePoseEditor;
        // The id that the partial-IK test gives to its main-scene figure.
        doc.poseEditorObjectId = "object_9";
        Bone root, child, other;
        root.id = "bone_1";
        root.width = 0.5f;
        root.feather = 0.2f;
        root.headShift = 0.3f;
        root.roundHeadCap = 0;
        child.id = "bone_2";
        child.hasParent = true;
        child.parentId = "bone_1";
        child.roundHeadCap = 2;
        CanvasObject arm = MakeObject("object_1", "Arm");
        arm.bones = {root, child};
        AddTo(doc.poseScene, "layer_1", arm);
        other.id = "bone_1";
        CanvasObject hand = MakeObject("object_2", "Hand");
        hand.bones = {other};
        AddTo(doc.poseScene, "layer_1", hand);
        CanvasObject leg = MakeObject("object_3", "Leg");
        leg.bones = {other};
        AddTo(doc.poseScene, "layer_1", leg);
        doc.poseScene.SelectObject("object_1");
        doc.boneSelection = {"object_1", "bone_2", true, 0};
        doc.poseLinkGroups = {
            JointLink{"lj_1", "", {{"object_1", "bone_2", 1}, {"object_2", "bone_1", 0}}},
            JointLink{"lj_2", "", {{"object_1", "bone_1", 0}, {"object_2", "bone_1", 1}, {"object_3", "bone_1", 0}}},
        };
    }
    CanvasObject& Arm() { return *doc.poseScene.FindObject("object_1"); }
    // The signature also covers the link groups, so changes to links are seen too.
    std::string Pose() { return Signature(doc.poseScene, &doc.poseLinkGroups); }
};

}  // namespace

TEST(PoseCommands, RemoveBoneDropsLinkEndsInTwoUndoSteps) {
    PoseEnv env;
    const std::string before = env.Pose();
    // The whole bone list of the Arm goes. lj_1 is left with Hand's end alone and is dropped; lj_2
    // loses the Arm's end and keeps Hand and Leg.
    BoneCommands(env.doc).OnBoneRemove();
    EXPECT_TRUE(env.Arm().bones.empty());
    ASSERT_EQ(env.doc.poseLinkGroups.size(), 1u);  // lj_1 kept one end and went
    EXPECT_EQ(env.doc.poseLinkGroups[0].id, "lj_2");
    EXPECT_EQ(env.doc.poseLinkGroups[0].ends.size(), 2u);
    // Links first, so that Undo restores the bones before the links naming them.
    ASSERT_EQ(env.doc.poseUndo.undo.size(), 2u);
    EXPECT_EQ(env.doc.poseUndo.undo[0].kind, kUndoJointLinks);
    EXPECT_EQ(env.doc.poseUndo.undo[1].kind, kUndoBones);
    EXPECT_TRUE(env.doc.boneSelection.boneId.empty());
    env.doc.OnEditUndo();
    env.doc.OnEditUndo();
    // A link step carries no selection; everything else is as it was.
    env.doc.poseScene.activeLayerId = "layer_1";
    env.doc.poseScene.SelectObject("object_1");
    EXPECT_EQ(env.Pose(), before);
    env.doc.OnEditRedo();
    env.doc.OnEditRedo();
    EXPECT_TRUE(env.Arm().bones.empty());
    EXPECT_EQ(env.doc.poseLinkGroups.size(), 1u);
}

TEST(PoseCommands, DeleteBoneOnlyWithoutChildrenAndKeepsTheObjectSelected) {
    PoseEnv env;
    env.doc.boneSelection.boneId = "bone_1";  // bone_2 hangs from it
    const std::string before = env.Pose();
    // bone_1 has bone_2 as a child, so nothing changes.
    BoneCommands(env.doc).OnDeleteBone();
    EXPECT_EQ(env.Pose(), before);

    env.doc.boneSelection.boneId = "bone_2";
    // Only bone_2 goes. lj_1 loses its Arm end, falls to one end and is dropped, while lj_2 is
    // untouched.
    BoneCommands(env.doc).OnDeleteBone();
    ASSERT_EQ(env.Arm().bones.size(), 1u);
    EXPECT_EQ(env.doc.poseLinkGroups.size(), 1u);
    EXPECT_EQ(env.doc.poseScene.primarySelectedId, "object_1");
    EXPECT_EQ(env.doc.poseScene.selectedIds, std::vector<std::string>{"object_1"});
    env.doc.OnEditUndo();  // the bone first
    EXPECT_EQ(env.Arm().bones.size(), 2u);
    EXPECT_EQ(env.doc.poseLinkGroups.size(), 1u);
    env.doc.OnEditUndo();
    EXPECT_EQ(env.doc.poseLinkGroups.size(), 2u);
}

// Remove Bone, Delete Bone and their undo and redo change the part's bone
// list through the one writer of live records: each gives the part a new
// revision, so nothing drawn from the old list is kept.
TEST(PoseCommands, BoneListChangesGiveThePartANewRevision) {
    struct Case {
        const char* name;
        std::function<void(CQuillfenEditorDoc&)> change;
    };
    const Case cases[] = {
        {"Remove Bone", [](CQuillfenEditorDoc& doc) { BoneCommands(doc).OnBoneRemove(); }},
        {"Delete Bone", [](CQuillfenEditorDoc& doc) { BoneCommands(doc).OnDeleteBone(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PoseEnv env;
        uint64_t revision = env.Arm().revision;
        // True when the revision changed since the last call, and records the current one so each
        // call checks a single change.
        const auto renewed = [&] {
            const bool fresh = env.Arm().revision != revision;
            revision = env.Arm().revision;
            return fresh;
        };
        c.change(env.doc);
        EXPECT_TRUE(renewed());
        // The bone step is the last one recorded; its undo and redo write the list.
        env.doc.OnEditUndo();
        EXPECT_TRUE(renewed());
        env.doc.OnEditRedo();
        EXPECT_TRUE(renewed());
    }
}

TEST(PoseCommands, CopyFromParentTakesTheShapeOnly) {
    PoseEnv env;
    // bone_2 takes width, feather and headShift from its parent bone_1, but keeps its own round
    // cap value of 2.
    BoneCommands(env.doc).OnBoneCopyFromParent();
    const Bone& b = env.Arm().bones[1];
    EXPECT_FLOAT_EQ(b.width, 0.5f);
    EXPECT_FLOAT_EQ(b.feather, 0.2f);
    EXPECT_FLOAT_EQ(b.headShift, 0.3f);
    EXPECT_EQ(b.roundHeadCap, 2);  // round caps stay
    EXPECT_EQ(env.doc.poseUndo.undo.size(), 1u);
    // A root bone has no parent to copy from, so the pose stays the same.
    env.doc.boneSelection.boneId = "bone_1";  // no parent
    const std::string now = env.Pose();
    BoneCommands(env.doc).OnBoneCopyFromParent();
    EXPECT_EQ(env.Pose(), now);
}

TEST(PoseCommands, ToggleRoundEndpointAndStretchable) {
    PoseEnv env;
    BoneCommands(env.doc).OnBoneRoundEndpoint();
    // Only 1 counts as round, so a cap of 2 toggles to 1 and then to 0.
    EXPECT_EQ(env.Arm().bones[1].roundHeadCap, 1);  // 2 counts as not round
    BoneCommands(env.doc).OnBoneRoundEndpoint();
    EXPECT_EQ(env.Arm().bones[1].roundHeadCap, 0);
    // Handle 1 makes the toggle act on the tail cap rather than the head cap.
    env.doc.boneSelection.handleIndex = 1;
    BoneCommands(env.doc).OnBoneRoundEndpoint();
    EXPECT_EQ(env.Arm().bones[1].roundTailCap, 0);
    BoneCommands(env.doc).OnBoneStretchable();
    EXPECT_TRUE(env.Arm().bones[1].stretchable);
    EXPECT_EQ(env.doc.poseUndo.undo.size(), 4u);
    // On a locked object the toggle is refused: the flag stays set and no undo step is added.
    env.Arm().locked = true;
    BoneCommands(env.doc).OnBoneStretchable();
    EXPECT_TRUE(env.Arm().bones[1].stretchable);
}

TEST(PoseCommands, BreakLinkRemovesTheObjectsEnds) {
    PoseEnv env;
    env.doc.poseScene.SelectObject("object_2");
    // Every end on object_2 goes. lj_1, down to one end, is dropped, and lj_2 keeps Arm and Leg in
    // their order.
    BoneCommands(env.doc).OnBreakLink();
    // lj_1 had two ends and goes; lj_2 keeps the other two.
    ASSERT_EQ(env.doc.poseLinkGroups.size(), 1u);
    EXPECT_EQ(env.doc.poseLinkGroups[0].ends.size(), 2u);
    EXPECT_EQ(env.doc.poseLinkGroups[0].ends[1].objectId, "object_3");
    EXPECT_EQ(env.doc.poseUndo.undo.size(), 1u);
    // Hand is in no link now, so this call records no step.
    BoneCommands(env.doc).OnBreakLink();  // in no link any more
    EXPECT_EQ(env.doc.poseUndo.undo.size(), 1u);
}

TEST(PoseCommands, MoveJointSelectsTheFirstBoneAndTestBonesCommitsPainting) {
    PoseEnv env;
    CanvasCommands(env.doc).OnToolSelectMoveJoint();
    EXPECT_EQ(env.doc.activeTool, kToolSelectMoveJoint);
    EXPECT_EQ(env.doc.boneSelection.boneId, "bone_1");
    EXPECT_EQ(env.doc.boneSelection.handleIndex, 0);
    // With no bones on the object, choosing the tool clears the bone selection.
    env.Arm().bones.clear();
    CanvasCommands(env.doc).OnToolSelectMoveJoint();
    EXPECT_TRUE(env.doc.boneSelection.boneId.empty());

    FakeSession session;
    env.doc.paintSession = &session;
    // A painting session in progress is committed before the bone test runs.
    BoneCommands(env.doc).OnPosableTestBones();
    EXPECT_EQ(session.commits, 1);
    EXPECT_EQ(env.host.testBonesRuns, 1);
}

TEST(PoseCommands, UsePartialIKFlipsTheMainSceneObjectWithoutUndo) {
    PoseEnv env;
    CanvasObject figure = MakeObject("object_9", "Figure");
    figure.kind = kObjectPosable;
    AddTo(env.doc.mainScene, "layer_1", figure);
    env.doc.mainScene.SelectObject("object_9");
    // The flag is changed on the main-scene object named by poseEditorObjectId. It marks the
    // document modified but records no step on either undo stack.
    BoneCommands(env.doc).OnUsePartialIK();  // from the Pose Editor too
    EXPECT_TRUE(env.doc.mainScene.FindObject("object_9")->posableScene.usePartialIK);
    EXPECT_TRUE(env.doc.IsModified());
    EXPECT_TRUE(env.doc.mainUndo.undo.empty() && env.doc.poseUndo.undo.empty());
}
