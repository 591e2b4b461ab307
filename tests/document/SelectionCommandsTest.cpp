/*
 * Tests the selection commands (Deselect, Reselect, Inverse) and Split Bitmap, down to the pixel
 * helpers that Split Bitmap is built from. SelectionEnv and SplitEnv each build a scene with one
 * selected object and a painting session attached to the document. Tests drive commands through
 * SelectionCommands or the command table, then check mask coverage, undo entry counts and object
 * signatures. Split tests undo twice and expect the starting signature, and one test runs the
 * split on a worker and compares its result with the inline one. The last tests check that the
 * bounds search and the cropped extraction agree with a full extraction.
 */
#include "CommandFixture.h"

#include "document/SelectionCommands.h"
#include "scene/PixelOps.h"
#include "document/DocumentJobs.h"
#include "platform/BackgroundWork.h"
#include "tests/platform/PostBox.h"
#include "document/SelectionToolController.h"

#include <cstring>
#include <memory>

namespace {

// Reads one pixel's selection coverage through a 1 x 1 ReadRect into a single byte.
uint8_t CoverageAt(const CanvasDocument& scene, int x, int y) {
    uint8_t b = 0;
    scene.selectionMask->ReadRect(x, y, 1, 1, &b);
    return b;
}

// A 300 x 300 scene with object_1 selected and a painting session on it; tests that need no
// session set doc.paintSession back to null.
struct SelectionEnv : CommandEnv {
    PaintingSession session;
    SelectionEnv() {
        doc.mainScene.width = 300;
        doc.mainScene.height = 300;
        AddTo(doc.mainScene, "layer_1", MakeObject("object_1"));
        doc.mainScene.SelectObject("object_1");
        session.objectId = "object_1";
        // The document points at the env's own session, so it is valid only while the env lives.
        doc.paintSession = &session;
    }
};

}  // namespace

TEST(SelectionCommands, DeselectKeepsACopyThatReselectBringsBack) {
    SelectionEnv env;
    CanvasDocument& scene = env.doc.mainScene;
    SelectRect(scene, 10, 10, 5, 5);
    // Set so the test can check that Deselect resets the pending shape to none.
    env.doc.SelectionTool(scene).pending.kind = kSelectionShapeRectangle;

    SelectionCommands(env.doc).OnSelectionDeselect();
    EXPECT_FALSE(scene.selectionMask->HasSelection());
    ASSERT_NE(scene.deselectedMask, nullptr);
    // One undo entry per Deselect that actually cleared something.
    EXPECT_EQ(scene.selectionUndo.size(), 1u);
    EXPECT_EQ(env.doc.SelectionTool(scene).pending.kind, kSelectionShapeNone);

    // A second Deselect finds nothing to clear and keeps the first copy.
    SelectionCommands(env.doc).OnSelectionDeselect();
    EXPECT_EQ(scene.selectionUndo.size(), 1u);
    ASSERT_NE(scene.deselectedMask, nullptr);
    EXPECT_TRUE(scene.deselectedMask->HasSelection());

    // Reselecting twice brings back the same rectangle each time, so the kept copy survives a
    // Reselect.
    for (int i = 0; i < 2; ++i) {
        SelectionCommands(env.doc).OnSelectionReselect();
        EXPECT_EQ(CoverageAt(scene, 12, 12), 255);
        EXPECT_EQ(CoverageAt(scene, 20, 12), 0);
        int x, y, w, h;
        ASSERT_TRUE(scene.selectionMask->GetBounds(x, y, w, h));
        // Packs the bounds into one number: 10, 10, 5, 5 gives 11055.
        EXPECT_EQ(x * 1000 + y * 100 + w * 10 + h, 10 * 1000 + 10 * 100 + 5 * 10 + 5);
    }
    // The second Deselect found nothing to clear and added no entry.
    EXPECT_EQ(scene.selectionUndo.size(), 3u);  // Deselect and two Reselects
}

TEST(SelectionCommands, WithoutAPaintSessionTheCanvasSelectionStays) {
    SelectionEnv env;
    // With no session, Deselect and Inverse leave the canvas selection alone: coverage stays 255,
    // nothing is recorded and no copy is kept.
    env.doc.paintSession = nullptr;
    SelectRect(env.doc.mainScene, 0, 0, 4, 4);
    SelectionCommands(env.doc).OnSelectionDeselect();
    SelectionCommands(env.doc).OnSelectionInverse();
    EXPECT_EQ(CoverageAt(env.doc.mainScene, 1, 1), 255);
    EXPECT_TRUE(env.doc.mainScene.selectionUndo.empty());
    EXPECT_EQ(env.doc.mainScene.deselectedMask, nullptr);

    // The Pose Editor's scene takes them without a session.
    env.doc.workspaceMode = kWorkspacePoseEditor;
    // In Pose Editor mode the commands act on poseScene; the main scene's selection is unchanged.
    env.doc.poseEditorObjectId = "object_1";
    SelectRect(env.doc.poseScene, 0, 0, 4, 4);
    SelectionCommands(env.doc).OnSelectionDeselect();
    EXPECT_FALSE(env.doc.poseScene.selectionMask->HasSelection());
    EXPECT_EQ(CoverageAt(env.doc.mainScene, 1, 1), 255);
}

TEST(SelectionCommands, InverseFlipsStoredBytesAndMissingTiles) {
    SelectionEnv env;
    CanvasDocument& scene = env.doc.mainScene;
    // Coverages 0, 255 and 128 invert as 255 minus each: 255, 0 and 127.
    SelectRect(scene, 0, 0, 1, 1, 0);
    SelectRect(scene, 1, 0, 1, 1, 255);
    SelectRect(scene, 2, 0, 1, 1, 128);
    SelectionCommands(env.doc).OnSelectionInverse();
    EXPECT_EQ(CoverageAt(scene, 0, 0), 255);
    EXPECT_EQ(CoverageAt(scene, 1, 0), 0);
    EXPECT_EQ(CoverageAt(scene, 2, 0), 127);
    // A pixel in an unwritten tile counts as coverage 0, so it inverts to 255.
    EXPECT_EQ(CoverageAt(scene, 299, 299), 255);  // a tile never written
    EXPECT_EQ(scene.selectionUndo.size(), 1u);

    // Everything selected without tiles inverts to nothing.
    scene.selectionMask->Clear();
    // Clear then Invert gives a mask with no tiles that still selects everything.
    scene.selectionMask->Invert();
    ASSERT_EQ(scene.selectionMask->TileCount(), 0u);
    SelectionCommands(env.doc).OnSelectionInverse();
    EXPECT_FALSE(scene.selectionMask->HasSelection());
}

// --- Split Bitmap ---

namespace {

// A 4 x 2 canvas painted in one bitmap object: the left column opaque red,
// the next one opaque green, the rest transparent except an opaque blue pixel
// at (3, 1).
struct SplitEnv : CommandEnv {
    // The object's stored PNG comes from a freshly created 4 x 2 bitmap, while the painted pixels
    // live only in session.pixels, so the split has to take them from the session.
    PaintingSession session;
    SplitEnv() {
        doc.mainScene.width = 4;
        doc.mainScene.height = 2;
        CanvasObject o = MakeObject("object_1", "Tree", 0, 0);
        o.width = 4;
        o.height = 2;
        // A blend mode and opacity that the cut object must copy.
        o.blendMode = 3;
        o.opacity = 0.5f;
        BitmapPtr b = Bitmap::Create(4, 2);
        ImagePart part;
        part.id = "image_1";
        std::vector<uint8_t> pngBytes;
        EncodeBitmapToPng(*b, pngBytes);
        part.encoded = std::move(pngBytes);
        part.pixelWidth = 4;
        part.pixelHeight = 2;
        o.parts.push_back(part);
        AddTo(doc.mainScene, "layer_1", o);
        doc.mainScene.SelectObject("object_1");
        session.objectId = "object_1";
        session.width = 4;
        session.height = 2;
        session.pixels.assign(4 * 2 * 4, 0);
        // Stores ARGB as bytes B, G, R, A at ((y * 4 + x) * 4); for example, (3, 1) starts at byte
        // 28.
        auto put = [&](int x, int y, uint32_t argb) {
            uint8_t* p = &session.pixels[size_t(y * 4 + x) * 4];
            p[0] = argb & 0xFF, p[1] = (argb >> 8) & 0xFF, p[2] = (argb >> 16) & 0xFF, p[3] = argb >> 24;
        };
        for (int y = 0; y < 2; ++y) {
            put(0, y, 0xFFFF0000);
            put(1, y, 0xFF00FF00);
        }
        put(3, 1, 0xFF0000FF);
        doc.paintSession = &session;
        doc.activeTool = kToolPaintBrush;
    }
};

// Decodes the first part's PNG bytes.
BitmapPtr PartPixels(const CanvasObject& o) { return DecodePngToBitmap(o.parts.at(0).encoded.Bytes()); }

}  // namespace

TEST(SplitBitmap, SelectedPixelsStayAndTheRestBecomeACutObject) {
    SplitEnv env;
    CanvasDocument& scene = env.doc.mainScene;
    SelectRect(scene, 0, 0, 1, 2);       // the red column
    // Coverage 128 on the green column splits each of its pixels between the two objects.
    SelectRect(scene, 1, 0, 1, 2, 128);  // half of the green one
    const std::string before = Signature(scene);

    EXPECT_TRUE(env.table.Execute(kCmdSplitBitmap));
    // The split ends the stroke once, restores hidden state once and switches to the Move tool.
    EXPECT_EQ(env.session.strokeEnds, 1);
    EXPECT_EQ(env.session.hiddenRestored, 1);
    EXPECT_EQ(env.doc.activeTool, kToolMove);

    const CanvasObject* kept = scene.FindObject("object_1");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->x, 0);
    // The kept object is cropped to its opaque pixels, columns 0 and 1, so its width is 2.
    EXPECT_EQ(kept->width, 2);
    EXPECT_EQ(kept->height, 2);
    EXPECT_EQ(kept->name, "Tree");
    BitmapPtr inside = PartPixels(*kept);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(inside->Pixel(1, 1), 0x8000FF00u);  // coverage 128 of alpha 255

    const CanvasObject* cut = scene.FindObject(scene.primarySelectedId);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->name, "Tree (cut)");
    // The cut holds green at alpha 127 (255 minus 128) in column 1, transparent column 2 and blue
    // at (3, 1), so it spans x 1 to 3 with width 3.
    EXPECT_EQ(cut->x, 1);
    EXPECT_EQ(cut->y, 0);
    EXPECT_EQ(cut->width, 3);
    EXPECT_EQ(cut->blendMode, 3);
    EXPECT_FLOAT_EQ(cut->opacity, 0.5f);
    BitmapPtr outside = PartPixels(*cut);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->Pixel(0, 0), 0x7F00FF00u);
    // Cut pixel (2, 1) is canvas pixel (3, 1).
    EXPECT_EQ(outside->Pixel(2, 1), 0xFF0000FFu);
    EXPECT_EQ(outside->Pixel(1, 0), 0u);

    // Two steps: the replacement, then the insertion.
    env.doc.paintSession = nullptr;
    // Undoes the replacement of the object first, then the insertion of the cut.
    env.doc.OnEditUndo();
    env.doc.OnEditUndo();
    EXPECT_EQ(Signature(scene), before);
}

// On a worker the split changes nothing until its pictures land; the next
// command waits for them, and the result is the inline one, in the same steps.
TEST(SplitBitmap, RunOnAWorkerItLandsBeforeTheNextCommandWithTheInlineResult) {
    // Runs one split either inline or with BackgroundWork's poster routed into a PostBox, then
    // returns the resulting signature and the cut's PNG bytes.
    auto run = [](bool onWorker) {
        SplitEnv env;
        CanvasDocument& scene = env.doc.mainScene;
        SelectRect(scene, 0, 0, 1, 2);
        SelectRect(scene, 1, 0, 1, 2, 128);
        const std::string before = Signature(scene);
        auto posted = std::make_shared<PostBox>();
        if (onWorker)
            BackgroundWork::Get().SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
        EXPECT_TRUE(env.table.Execute(kCmdSplitBitmap));
        if (onWorker) {
            // Before the worker result lands, the scene is unchanged and the job is pending under
            // its key.
            EXPECT_EQ(Signature(scene), before);
            EXPECT_TRUE(BackgroundWork::Get().Pending(DocumentJobs::SplitBitmapJobKey()));
        }
        // Any command first completes the split (even one that is not there).
        EXPECT_FALSE(env.table.Execute(0));
        EXPECT_FALSE(BackgroundWork::Get().Pending(DocumentJobs::SplitBitmapJobKey()));
        // The poster is reset before pumping, so the posted jobs run late and find the work
        // already done.
        BackgroundWork::Get().SetPoster(nullptr);
        posted->Pump();  // find their jobs finished already
        std::string after = Signature(scene);
        const CanvasObject* cut = scene.FindObject(scene.primarySelectedId);
        EXPECT_NE(cut, nullptr);
        // Falls back to empty bytes if the cut is missing, so the comparison below still runs.
        const std::vector<uint8_t> cutBytes = cut ? cut->parts.at(0).encoded.Bytes() : std::vector<uint8_t>{};
        env.doc.paintSession = nullptr;
        env.doc.OnEditUndo();
        env.doc.OnEditUndo();
        EXPECT_EQ(Signature(scene), before);
        return std::make_pair(after, cutBytes);
    };
    const auto inline_ = run(false);
    const auto worker = run(true);
    EXPECT_EQ(worker.first, inline_.first);
    EXPECT_EQ(worker.second, inline_.second);
}

TEST(SplitBitmap, ASelectionOverTransparentPixelsMovesEverythingAndUndoBringsTheObjectBack) {
    SplitEnv env;
    CanvasDocument& scene = env.doc.mainScene;
    // Column 2 is transparent in both rows, so nothing opaque is inside the selection; the whole
    // object moves to the cut, which keeps width 4.
    SelectRect(scene, 2, 0, 1, 2);
    const std::string before = Signature(scene);
    SelectionCommands(env.doc).OnSelectionSplitBitmap();
    // The painted object is gone; its freed id goes to the new one.
    ASSERT_EQ(scene.FindLayer("layer_1")->objects.size(), 1u);
    const CanvasObject* cut = scene.FindObject(scene.primarySelectedId);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->name, "Tree (cut)");
    EXPECT_EQ(cut->width, 4);

    env.doc.paintSession = nullptr;
    env.doc.OnEditUndo();
    env.doc.OnEditUndo();
    EXPECT_EQ(Signature(scene), before);
    EXPECT_EQ(scene.FindObject("object_1")->name, "Tree");
}

TEST(SplitBitmap, NothingHappensWithoutASelectionOrOnAnotherKind) {
    SplitEnv env;
    const std::string before = Signature(env.doc.mainScene);
    SelectionCommands(env.doc).OnSelectionSplitBitmap();  // no selection
    EXPECT_EQ(Signature(env.doc.mainScene), before);
    SelectRect(env.doc.mainScene, 0, 0, 1, 1);
    // Split acts only on a bitmap kind; on a light cone it records nothing and ends no stroke.
    env.doc.mainScene.FindObject("object_1")->kind = kObjectLightCone;
    const std::string cone = Signature(env.doc.mainScene);
    SelectionCommands(env.doc).OnSelectionSplitBitmap();
    EXPECT_EQ(Signature(env.doc.mainScene), cone);
    EXPECT_EQ(env.session.strokeEnds, 0);
    EXPECT_TRUE(env.doc.mainUndo.undo.empty());
}

TEST(SplitBitmap, ExtractRoundsWeightedAlphaAndDividesPremultipliedColour) {
    // Premultiplied (B, G, R, A): half-transparent grey-blue, and a pixel that fades out.
    const uint8_t pixels[] = {40, 60, 100, 128, 200, 200, 200, 255};
    const uint8_t coverage[] = {255, 1};
    BitmapPtr in = ExtractSelectionBitmap(2, 1, pixels, 8, coverage, true);
    ASSERT_TRUE(in);
    const uint8_t* p = in->Row(0);
    EXPECT_EQ(p[0], (40 * 255 + 64) / 128);
    EXPECT_EQ(p[2], (100 * 255 + 64) / 128);
    EXPECT_EQ(p[3], 128);
    // Weighted alpha is (255 * 1 + 127) / 255 = 1, and colour 200 divided back stays 200 (0xC8).
    EXPECT_EQ(in->Pixel(1, 0), 0x01C8C8C8u);  // 1 * 255 + 127 reaches 255: alpha 1
    const uint8_t faint[] = {2, 2, 2, 2};
    const uint8_t half[] = {63};  // 63 * 2 + 127 < 255
    BitmapPtr gone = ExtractSelectionBitmap(1, 1, faint, 4, half, true);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->Pixel(0, 0), 0u);  // weighted alpha rounds to 0
}

TEST(SplitBitmap, OpaqueBoundsFindTheExtremesInALargeBitmap) {
    // Large enough to be scanned across the cores; each case sets a few
    // faint pixels on a transparent field and expects their bounding box.
    struct Case {
        // Each listed point gets alpha 1, and the expected box is inclusive; for example, points
        // at x 5 and 390 and y 7 and 250 give w 386 and h 244.
        std::vector<std::pair<int, int>> opaque;
        bool found;
        int x, y, w, h;
    };
    const Case cases[] = {
        {{}, false, 0, 0, 0, 0},
        {{{0, 0}}, true, 0, 0, 1, 1},
        {{{399, 299}}, true, 399, 299, 1, 1},
        {{{5, 200}, {390, 7}, {100, 250}}, true, 5, 7, 386, 244},
        {{{0, 150}, {399, 150}}, true, 0, 150, 400, 1},
    };
    for (const Case& c : cases) {
        BitmapPtr b = Bitmap::Create(400, 300);
        ASSERT_TRUE(b);
        // Writes only the alpha byte of each listed pixel.
        for (auto [px, py] : c.opaque) b->Row(py)[size_t(px) * 4 + 3] = 1;
        int x = -1, y = -1, w = -1, h = -1;
        EXPECT_EQ(GetOpaqueBounds(*b, x, y, w, h), c.found);
        if (!c.found) continue;
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST(SplitBitmap, BoundsAndRectMatchTheWholePictureCropped) {
    // Sparse faint pixels under a graded selection with long runs of 0 and
    // 255 and single values between: the split's bounds and the pictures cut
    // to them equal the whole extraction cropped to its opaque bounds, inside
    // and outside, premultiplied or not.
    const int W = 320, H = 260;
    std::vector<uint8_t> pixels(size_t(W) * H * 4, 0), coverage(size_t(W) * H, 0);
    uint32_t seed = 12345;
    // A linear congruential step; each call returns bits 16 to 23 of the new seed.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 255u; };
    for (int y = 20; y < 230; ++y)
        for (int x = 13; x < 301; ++x) {
            uint8_t* p = &pixels[(size_t(y) * W + x) * 4];
            // Skips about 200 in 256 of the pixels.
            if (next() < 200) continue;  // mostly transparent
            // An odd alpha is never 0, and scaling the colour by alpha keeps each channel at or
            // below it, as premultiplied data needs.
            p[3] = uint8_t(next() | 1);
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(next() * p[3] / 255);
        }
    // Coverage is 0 above row 40 and right of column 250, 255 in the block 100 < x < 200, y > 50,
    // and x % 7 (0 to 6) elsewhere.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) coverage[size_t(y) * W + x] =
                uint8_t(y < 40 || x > 250 ? 0 : x > 100 && x < 200 && y > 50 ? 255 : x % 7);
    // Computed once for both sides and reused by all four variants.
    const SelectionSplitBounds b = FindSelectionSplitBounds(W, H, pixels.data(), W * 4, coverage.data());
    for (bool premultiplied : {true, false})
        for (bool inside : {true, false}) {
            SCOPED_TRACE(std::string(inside ? "inside" : "outside") + (premultiplied ? " premultiplied" : ""));
            BitmapPtr whole = ExtractSelectionBitmap(W, H, pixels.data(), W * 4, coverage.data(), inside, premultiplied);
            ASSERT_TRUE(whole);
            int x = 0, y = 0, w = 0, h = 0;
            // Both sides hold opaque pixels with this data, so the box is always found.
            ASSERT_TRUE(GetOpaqueBounds(*whole, x, y, w, h));
            EXPECT_TRUE(inside ? b.foundInside : b.foundOutside);
            EXPECT_EQ(x, inside ? b.ix : b.ox);
            EXPECT_EQ(y, inside ? b.iy : b.oy);
            EXPECT_EQ(w, inside ? b.iw : b.ow);
            EXPECT_EQ(h, inside ? b.ih : b.oh);
            BitmapPtr expected = CropBitmap(whole, x, y, w, h);
            // Extracts only the found rectangle; it must equal the full extraction cropped to the
            // same box, row by row.
            BitmapPtr cut = ExtractSelectionRect(W, H, pixels.data(), W * 4, coverage.data(), inside, premultiplied,
                                                 x, y, w, h);
            ASSERT_TRUE(expected && cut);
            for (int row = 0; row < h; ++row)
                ASSERT_EQ(std::memcmp(expected->Row(row), cut->Row(row), size_t(w) * 4), 0) << "row " << row;
        }
    // Nothing kept on either side.
    std::vector<uint8_t> clear(size_t(W) * H * 4, 0);
    // With fully transparent pixels neither side has anything to keep, whatever the coverage.
    const SelectionSplitBounds none = FindSelectionSplitBounds(W, H, clear.data(), W * 4, coverage.data());
    EXPECT_FALSE(none.foundInside || none.foundOutside);
}
