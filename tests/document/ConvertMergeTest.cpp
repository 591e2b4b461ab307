/*
 * Tests turning selected objects into one bitmap through ConvertMergeCommands. CanConvertToBitmap
 * decides whether the command is offered, OnModifyConvertToBitmap asks through queued prompt
 * answers, and MergeObjectsToBitmap merges directly. Each result is checked against the scene text
 * from Main(), the merged picture's pixels and the undo stack, and an undo must give back the
 * earlier scene exactly. Merges of masked objects may run as a job under
 * DocumentJobs::MergeJobKey, which changes nothing until it lands through a poster.
 */
#include "document/ConvertMerge.h"
#include "BitmapObjects.h"
#include "DocumentFixture.h"
#include "document/ClipboardFormats.h"
#include "document/DocumentJobs.h"
#include "platform/BackgroundWork.h"
#include "document/SelectionToolController.h"
#include "tests/platform/PostBox.h"

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Shared ending of both confirmation messages, appended after the single-object or merge question.
const char* kConvertTail = "Type-specific data (bones, light parameters, posable skeleton) will be discarded.";

}  // namespace

// The command is off for one plain bitmap, on for a merge of two, and on for a single object of
// another kind unless it is locked.
TEST_F(DocumentFixture, ConvertUpdateRule) {
    EXPECT_FALSE(ConvertMergeCommands(doc).CanConvertToBitmap());  // one bitmap object
    doc.mainScene.AddToSelection("object_2");
    EXPECT_TRUE(ConvertMergeCommands(doc).CanConvertToBitmap());  // two: merged
    // With object_2 hidden, only one visible bitmap remains in the selection, and the command is
    // off again as for a lone bitmap.
    Obj("object_2").visible = false;
    EXPECT_FALSE(ConvertMergeCommands(doc).CanConvertToBitmap());
    doc.mainScene.SelectObject("object_1");
    Obj("object_1").kind = kObjectLightCone;
    EXPECT_TRUE(ConvertMergeCommands(doc).CanConvertToBitmap());
    // Locking turns the command off even for a kind that can be converted.
    Obj("object_1").locked = true;
    EXPECT_FALSE(ConvertMergeCommands(doc).CanConvertToBitmap());
}

TEST_F(DocumentFixture, ConvertRotatedLightConeToAnUnrotatedBitmap) {
    CanvasObject& light = Obj("object_1");
    light.kind = kObjectLightCone;
    // A fractional width: the baked bitmap comes out 20 pixels wide, as checked below.
    light.width = 20.4f;
    light.height = 10;
    light.rotation = 30;
    light.lightCone.tint = 0xFF00FF00;
    // Rendered before the conversion, so the baked pixels can be compared with what the cone drew.
    BitmapPtr rendered = light.GetLightConeBitmap();
    ASSERT_NE(rendered, nullptr);
    const std::string before = Main();

    // Answering No must leave the scene untouched, but the question is still shown exactly once.
    host.prompts.QueueAnswer(PromptAnswer::No);
    ConvertMergeCommands(doc).OnModifyConvertToBitmap();
    EXPECT_EQ(Main(), before);
    ASSERT_EQ(host.prompts.MessageTexts().size(), 1u);
    // The message quotes the object's name, here the fixture's "Tree".
    EXPECT_EQ(host.prompts.MessageTexts()[0], std::string("Convert \"Tree\" to Bitmap?\n\n") + kConvertTail);

    host.prompts.QueueAnswer(PromptAnswer::Yes);
    ConvertMergeCommands(doc).OnModifyConvertToBitmap();
    const CanvasObject& o = Obj("object_1");
    EXPECT_EQ(o.kind, kObjectBitmap);
    // The rotation is dropped and the pixels equal the cone's own render, so the bitmap holds the
    // cone unrotated.
    EXPECT_EQ(o.rotation, 0);
    EXPECT_EQ(o.width, 20);
    // The tint goes back to white once the colour is baked into the pixels.
    EXPECT_EQ(o.lightCone.tint, 0xFFFFFFFFu);
    BitmapPtr baked = PictureOf(o);
    ASSERT_NE(baked, nullptr);
    ASSERT_EQ(baked->Width(), 20);
    ASSERT_EQ(baked->Height(), 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(baked->Pixel(x, y), rendered->Pixel(x, y)) << x << "," << y;
    // The conversion is one whole-object undo step, and undoing it restores the scene text
    // exactly.
    EXPECT_EQ(doc.mainUndo.undo.back().kind, kUndoWholeObject);
    doc.OnEditUndo();
    EXPECT_EQ(Main(), before);
    // An object that is already a bitmap counts as converted without recording any undo step.
    EXPECT_TRUE(ConvertMergeCommands(doc).ConvertObjectForEffect("object_2"));  // already a bitmap: nothing to do
    EXPECT_EQ(doc.mainUndo.undo.size(), 0u);
}

// Red object_1 and locked object_2 lie on layer_1, together with a 4 x 4 cone at the origin. Blue
// object_4 sits on a new upper layer beside an unselected object_3. Four objects are selected, so
// the message counts 4 even though one of them is locked.
TEST_F(DocumentFixture, MergeDrawsTheObjectsIntoTheUpperLayer) {
    Obj("object_1") = MakeSolidObject("object_1", "Red", 0, 0, 2, 2, 0xFFFF0000);
    Obj("object_2") = MakeSolidObject("object_2", "Locked", 0, 0, 2, 2, 0xFF00FF00);
    Obj("object_2").locked = true;
    const std::string upper = doc.mainScene.AddLayer().id;
    AddTo(doc.mainScene, upper, MakeSolidObject("object_3", "Under", 50, 50, 2, 2, 0xFFFFFFFF));
    AddTo(doc.mainScene, upper, MakeSolidObject("object_4", "Blue", 2, 1, 2, 2, 0xFF0000FF));
    CanvasObject cone;
    cone.id = "object_5";
    cone.kind = kObjectLightCone;
    cone.x = cone.y = 0;
    cone.width = cone.height = 4;
    AddTo(doc.mainScene, "layer_1", cone);
    doc.mainScene.SelectObject("object_1");
    for (const char* id : {"object_2", "object_4", "object_5"}) doc.mainScene.AddToSelection(id);

    host.prompts.QueueAnswer(PromptAnswer::Yes);
    ConvertMergeCommands(doc).OnModifyConvertToBitmap();
    EXPECT_EQ(host.prompts.MessageTexts().at(0),
              std::string("Merge 4 selected objects into a single Bitmap?\n\nThe originals will be removed. ") +
                  kConvertTail);
    // The merged object becomes the only selection.
    const std::string id = doc.mainScene.primarySelectedId;
    EXPECT_EQ(doc.mainScene.selectedIds, std::vector<std::string>{id});
    const Layer* layer = doc.mainScene.FindLayer(upper);
    ASSERT_EQ(layer->objects.size(), 2u);
    // The merged object goes onto the upper layer, where a selected object lay, ahead of the
    // layer's unselected object.
    EXPECT_EQ(layer->objects.front().id, id);  // above the layer's other object
    EXPECT_NE(doc.mainScene.FindObject("object_2"), nullptr);  // locked: stays
    EXPECT_EQ(doc.mainScene.FindObject("object_5"), nullptr);  // the cone is gone
    const CanvasObject& merged = *doc.mainScene.FindObject(id);
    EXPECT_EQ(merged.name, "Blue");  // the last object merged
    // Bounds: red 0..2, blue 2..4 by 1..3, cone 0..4, so the union is 4 x 4 at the origin. The
    // cone widens the bounds but draws nothing.
    EXPECT_EQ(merged.x, 0);
    EXPECT_EQ(merged.width, 4);
    EXPECT_EQ(merged.height, 4);
    BitmapPtr p = PictureOf(merged);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(p->Pixel(3, 2), 0xFF0000FFu);
    EXPECT_EQ(p->Pixel(3, 0), 0u);  // the cone left no pixels
    EXPECT_EQ(p->Pixel(0, 3), 0u);

    // The merge is one step: undo removes the merged object and brings back the originals and the
    // four-object selection.
    EXPECT_EQ(doc.mainUndo.undo.back().kind, kUndoObjectsMerged);
    doc.OnEditUndo();
    EXPECT_EQ(doc.mainScene.FindObject(id), nullptr);
    for (const char* back : {"object_1", "object_4", "object_5"}) EXPECT_NE(doc.mainScene.FindObject(back), nullptr);
    EXPECT_EQ(doc.mainScene.selectedIds.size(), 4u);
}

TEST_F(DocumentFixture, MergeOfARotatedObjectUsesItsRotatedBounds) {
    // A 4 x 2 bar centred at (12, 11). Turned 90 degrees it covers x 11..13 and y 9..13.
    Obj("object_1") = MakeSolidObject("object_1", "Bar", 10, 10, 4, 2, 0xFFFF0000);
    Obj("object_1").rotation = 90;  // stands upright over x 11..13, y 9..13
    // The dot covers x 11..13 and y 13..14. The union is x 11..13 and y 9..14, so the result is 2
    // wide and 5 high at (11, 9).
    Obj("object_2") = MakeSolidObject("object_2", "Dot", 11, 13, 2, 1, 0xFF0000FF);
    doc.mainScene.AddToSelection("object_2");
    ASSERT_TRUE(ConvertMergeCommands(doc).MergeObjectsToBitmap(doc.mainScene.selectedIds));
    const CanvasObject& merged = *doc.mainScene.FindObject(doc.mainScene.primarySelectedId);
    EXPECT_EQ(merged.x, 11);
    EXPECT_EQ(merged.y, 9);
    EXPECT_EQ(merged.width, 2);
    EXPECT_EQ(merged.height, 5);
    EXPECT_EQ(merged.rotation, 0);
    BitmapPtr p = PictureOf(merged);
    EXPECT_EQ(p->Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(p->Pixel(1, 4), 0xFF0000FFu);

    // A single id is not a merge and is refused.
    EXPECT_FALSE(ConvertMergeCommands(doc).MergeObjectsToBitmap({doc.mainScene.primarySelectedId}));  // one id
}

TEST_F(DocumentFixture, MergeOfTallPicturesMatchesOneDrawOverTheWholeCanvas) {
    // Pictures taller than the bands the merge draws at once, at whole and
    // fractional places, half opaque and overlapping, with one rotated or
    // scaled case that is drawn in one pass: each merge equals the objects
    // drawn in order over one canvas.
    auto pattern = [](uint32_t seed) {
        return [seed](int x, int y) {
            // Roughly one pixel in five is fully transparent and the rest have alpha 128..255, so
            // blending of partly opaque pixels is exercised.
            const uint32_t a = (x * 7 + y * 3 + seed) % 5 == 0 ? 0 : 128 + (x + y + seed) % 128;
            return a << 24 | ((x * 13 + seed) & 255) << 16 | ((y * 5) & 255) << 8 | ((x ^ y) & 255);
        };
    };
    struct Case {
        float x2, y2, opacity2, rotation2, width2;
    };
    // Cases: a whole-pixel place; a fractional place at half opacity; a negative x reaching far
    // down; a 30-degree rotation; a width narrowed from 90 to 61, so b is scaled.
    const Case cases[] = {
        {40, 70, 1.0f, 0, 90},  {40.5f, 70.25f, 0.5f, 0, 90}, {-3.75f, 130.5f, 1.0f, 0, 90},
        {40, 70, 1.0f, 30, 90}, {40, 70, 0.8f, 0, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x2 << "," << c.y2 << " rotation " << c.rotation2);
        CanvasObject a = MakeBitmapObject("object_1", "A", 0.5f, 0, 150, 200, PngOf(150, 200, pattern(1)));
        CanvasObject b = MakeBitmapObject("object_2", "B", c.x2, c.y2, 90, 170, PngOf(90, 170, pattern(4)));
        // a lies under b, so b is drawn last in the reference.
        a.z = 1;
        b.z = 2;
        b.opacity = c.opacity2;
        b.rotation = c.rotation2;
        b.width = c.width2;
        Obj("object_1") = a;
        Obj("object_2") = b;
        doc.mainScene.SelectObject("object_1");
        doc.mainScene.AddToSelection("object_2");
        ASSERT_TRUE(ConvertMergeCommands(doc).MergeObjectsToBitmap(doc.mainScene.selectedIds));
        const CanvasObject& merged = *doc.mainScene.FindObject(doc.mainScene.primarySelectedId);
        BitmapPtr got = PictureOf(merged);
        ASSERT_TRUE(got);
        // Reference: both originals drawn bicubic onto one canvas, shifted by the union's top-left
        // corner. The merge must match it pixel for pixel.
        BitmapPtr expected = Bitmap::Create(got->Width(), got->Height());
        const RasterTarget target = RasterTarget::Of(*expected);
        float minX = 1e9f, minY = 1e9f;
        for (const CanvasObject* o : {&a, &b}) {
            const SceneRect r = GetRotatedBounds(*o);
            minX = std::min(minX, r.x);
            minY = std::min(minY, r.y);
        }
        for (CanvasObject* o : {&a, &b}) DrawImageTransformed(target, *o, -minX, -minY, Interpolation::Bicubic);
        for (int y = 0; y < got->Height(); ++y)
            for (int x = 0; x < got->Width(); ++x) ASSERT_EQ(got->Pixel(x, y), expected->Pixel(x, y)) << x << "," << y;
        // Undo restores both objects before the next case overwrites them.
        doc.OnEditUndo();
    }
}

// At 40000 one side exceeds 32767. At 20000 each side is about 20002, within the side limit, but
// the area is over the pixel cap.
TEST_F(DocumentFixture, MergeThatCannotMakeTheBitmapSaysSoAndChangesNothing) {
    // Spans beyond a side of 32767, and beyond the pixel cap with both sides allowed.
    for (float far : {40000.0f, 20000.0f}) {
        Obj("object_1") = MakeSolidObject("object_1", "Near", 0, 0, 2, 2, 0xFFFF0000);
        Obj("object_2") = MakeSolidObject("object_2", "Far", far, far, 2, 2, 0xFF0000FF);
        doc.mainScene.SelectObject("object_1");
        doc.mainScene.AddToSelection("object_2");
        const std::string before = Main();
        host.prompts.QueueAnswer(PromptAnswer::Yes);
        ConvertMergeCommands(doc).OnModifyConvertToBitmap();
        EXPECT_EQ(Main(), before) << far;
        // Even after a Yes, the error message takes the merge's place and no undo step is
        // recorded.
        EXPECT_EQ(host.prompts.MessageTexts().back(), "The merged bitmap would be too large.") << far;
        EXPECT_EQ(host.prompts.Records().back().message.icon, PromptIcon::Error);
        EXPECT_TRUE(doc.mainUndo.undo.empty());
    }
}

namespace {

// Two masked pictures, one at a fractional place and half opaque, the other
// rotated (drawn in one pass), as object_1 and object_2, both selected.
void PutMaskedPair(CQuillfenEditorDoc& doc) {
    auto pattern = [](uint32_t seed) {
        return [seed](int x, int y) {
            // Alpha stays within 96..255, so every pixel is partly visible before the mask
            // applies.
            return uint32_t(96 + (x * 3 + y + seed) % 160) << 24 | ((x * 13 + seed) & 255) << 16 |
                   ((y * 5) & 255) << 8 | ((x ^ y) & 255);
        };
    };
    CanvasObject a = MakeBitmapObject("object_1", "A", 0.5f, 0, 120, 150, PngOf(120, 150, pattern(1)));
    CanvasObject b = MakeBitmapObject("object_2", "B", 40.25f, 30, 90, 140, PngOf(90, 140, pattern(4)));
    a.z = 0;
    b.z = 1;
    a.opacity = 0.5f;
    b.rotation = 30;
    for (CanvasObject* o : {&a, &b}) {
        // A 60 x 70 mask of varied coverage values, smaller than either picture, is shared by both
        // objects.
        std::vector<uint8_t> mask(size_t(60) * 70);
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(i * 37 % 256);
        o->maskPixels = std::move(mask);
        o->maskWidth = 60;
        o->maskHeight = 70;
        o->maskEnabled = true;
    }
    *doc.mainScene.FindObject("object_1") = a;
    *doc.mainScene.FindObject("object_2") = b;
    doc.mainScene.SelectObject("object_1");
    doc.mainScene.AddToSelection("object_2");
}

}  // namespace

// On a worker the merge of masked (and rotated) objects changes nothing until
// its picture lands; what completes the jobs before a command, a key press or
// Save lands it, with the inline result: the same object, the same PNG bytes,
// and one undo step that brings both originals back.
TEST_F(DocumentFixture, MergeOnAWorkerLandsWithTheInlineResultForMaskedObjects) {
    // What one run leaves: the scene text after the merge, the merged picture's PNG bytes and the
    // number of undo steps added.
    struct Result {
        std::string scene;
        std::vector<uint8_t> png;
        size_t steps = 0;
    };
    auto run = [&](bool onWorker) {
        PutMaskedPair(doc);
        const std::string before = Main();
        const size_t stepsBefore = doc.mainUndo.undo.size();
        auto posted = std::make_shared<PostBox>();
        // With the poster installed, the merge is handed to a worker instead of finishing inside
        // the call.
        if (onWorker)
            BackgroundWork::Get().SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
        EXPECT_TRUE(ConvertMergeCommands(doc).MergeObjectsToBitmap(doc.mainScene.selectedIds));
        if (onWorker) {
            // Until the job lands, the scene is exactly as before.
            EXPECT_EQ(Main(), before);
            EXPECT_TRUE(BackgroundWork::Get().Pending(DocumentJobs::MergeJobKey()));
            // Completes the pending merge the way a command, a key press or Save would before
            // acting.
            CompleteJobsBeforeInput();
            EXPECT_FALSE(BackgroundWork::Get().Pending(DocumentJobs::MergeJobKey()));
        }
        // Removes the poster, then runs whatever was already posted so nothing from this run is
        // left for the next.
        BackgroundWork::Get().SetPoster(nullptr);
        posted->Pump();
        Result r;
        r.scene = Main();
        r.steps = doc.mainUndo.undo.size() - stepsBefore;
        if (const CanvasObject* merged = doc.mainScene.FindObject(doc.mainScene.primarySelectedId);
            merged && !merged->parts.empty())
            r.png = merged->parts.front().encoded.Bytes();
        doc.OnEditUndo();
        EXPECT_EQ(Main(), before);
        return r;
    };
    const Result here = run(false);
    const Result worker = run(true);
    // The merged object takes id object_3 and the last merged object's name, "B".
    EXPECT_NE(here.scene.find("object_3 'B' 1,0 159x184"), std::string::npos) << here.scene;
    EXPECT_FALSE(here.png.empty());
    EXPECT_EQ(here.steps, 1u);
    EXPECT_EQ(worker.scene, here.scene);
    EXPECT_EQ(worker.steps, here.steps);
    // The worker must produce the same encoded bytes as the inline merge, not merely the same
    // scene.
    EXPECT_TRUE(worker.png == here.png);
}

// A picture that lands after one of its objects was changed no longer shows
// them: it is dropped and the scene stays as it is.
TEST_F(DocumentFixture, MergeThatLandsAfterItsObjectsChangedIsDropped) {
    PutMaskedPair(doc);
    auto posted = std::make_shared<PostBox>();
    BackgroundWork::Get().SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    const size_t steps = doc.mainUndo.undo.size();
    ASSERT_TRUE(ConvertMergeCommands(doc).MergeObjectsToBitmap(doc.mainScene.selectedIds));
    // Moving object_2 and touching it after the merge started means the picture being made no
    // longer matches the objects.
    Obj("object_2").x += 5;
    Obj("object_2").Touch();
    const std::string changed = Main();
    // Keeps running posted work until the merge job is no longer pending.
    WaitUntil([] { return !BackgroundWork::Get().Pending(DocumentJobs::MergeJobKey()); },
              [&] { posted->Pump(); });
    BackgroundWork::Get().SetPoster(nullptr);
    posted->Pump();
    EXPECT_FALSE(BackgroundWork::Get().Pending(DocumentJobs::MergeJobKey()));
    // The stale picture is dropped: the moved object stays as it is and no undo step is added.
    EXPECT_EQ(Main(), changed);
    EXPECT_EQ(doc.mainUndo.undo.size(), steps);
}
