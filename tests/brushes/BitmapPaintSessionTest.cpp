#include "brushes/BitmapPaintSession.h"
#include "brushes/BitmapPaintSessionCommit.h"
#include "brushes/PaintHistory.h"
#include "brushes/PlacedPaint.h"
#include "canvas_view/CanvasCompositeCache.h"
#include "canvas_view/CanvasObjectDraw.h"
#include "canvas_view/CanvasViewGeometry.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/SelectionCommands.h"
#include "document/DocumentCommands.h"
#include "document/SettingsToggles.h"
#include "document/ClipboardFormats.h"
#include "document/ProjectFile.h"
#include "scene/PixelOps.h"
#include "filters/EffectRegistry.h"
#include "filters/GaussianBlur.h"
#include "platform/MathConstants.h"
#include "scene/CanvasWriteViews.h"
#include "scene/SceneCompose.h"
#include "scene/SceneRender.h"
#include "scene/SelectionMask.h"
#include "platform/Raster.h"
#include "platform/Reduce.h"

#include "../document/BitmapObjects.h"
#include "../document/DocumentFixture.h"
#include "../platform/PostBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

namespace {

constexpr uint32_t kRed = 0xFF0000FF;  // colour word, R lowest

// A 200 x 100 canvas with a 40 x 20 opaque blue object at (50, 40).
struct SessionEnv {
    FakeHost host;
    CQuillfenEditorDoc doc;
    BitmapPaintSession session;
    SessionEnv() {
        doc.SetHost(&host);
        doc.mainScene.width = 200;
        doc.mainScene.height = 100;
        AddTo(doc.mainScene, "layer_1", MakeSolidObject("blue", "Blue", 50, 40, 40, 20, 0xFF0000FF));
        host.paintingView = &session;
        // Brushes of these tests: hard, opaque, 10 px.
        for (int tool : {int(kToolPaintBrush), int(kToolPaintMask)}) {
            BrushSettings& s = GetToolBrushSettings(tool)->ActiveSlot().settings;
            s = DefaultSlotBrushSettings();
            s.size = 10;
            s.hardness = 1.0f;
        }
    }
    CanvasObject& Obj(const std::string& id) { return *doc.mainScene.FindObject(id); }
    // A dab, drawn when this returns (on the stroke thread too).
    void Dab(float x, float y, uint32_t colour = kRed) {
        session.StrokeBegin(x, y, colour, 1.0f);
        session.StrokeEnd();
        session.FinishStrokeWork();
    }
    uint32_t LayerPixel(int x, int y) {
        uint32_t p = 0;
        session.LayerView()->ReadRect(x, y, 1, 1, &p);
        return p;
    }
};

// Ends the session, the commit reading the whole layer back first (the path
// it used to take) or not.
void CommitReadingWholeLayer(SessionEnv& env, bool whole) {
    env.session.UseReferencePaths({.commitReadsWholeLayer = whole});
    env.session.Commit(env.doc);
}

}  // namespace

TEST(BitmapPaintSession, BeginRefusals) {
    SessionEnv env;
    CanvasObject light = MakeObject("light", "Light");
    light.kind = kObjectLightCone;
    AddTo(env.doc.mainScene, "layer_1", light);
    EXPECT_FALSE(env.session.Begin(env.doc, "", false));
    EXPECT_FALSE(env.session.Begin(env.doc, "missing", false));
    EXPECT_FALSE(env.session.Begin(env.doc, "light", false));
    EXPECT_FALSE(env.session.IsActive());
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    EXPECT_FALSE(env.session.Begin(env.doc, "blue", false));
    EXPECT_EQ(env.doc.paintSession, &env.session);
    // The object's pixels are in the working layer at its placement.
    EXPECT_EQ(env.LayerPixel(60, 50), 0xFF0000FFu);
    EXPECT_EQ(env.LayerPixel(10, 10), 0u);
}

TEST(BitmapPaintSession, ClickOnAnObjectMadeForPaintingBecomesThatDab) {
    SessionEnv env;
    CanvasObject empty = MakeObject("new", "Untitled", 0, 0);
    empty.width = env.doc.mainScene.width;
    empty.height = env.doc.mainScene.height;
    AddTo(env.doc.mainScene, "layer_1", empty);
    ASSERT_TRUE(env.session.Begin(env.doc, "new", true));
    env.session.SetTool(kToolPaintBrush);
    env.Dab(150.0f, 20.0f);
    env.session.Commit(env.doc);
    EXPECT_FALSE(env.session.IsActive());
    const CanvasObject& o = env.Obj("new");
    EXPECT_EQ(o.x, 145.0f);
    EXPECT_EQ(o.y, 15.0f);
    EXPECT_EQ(o.width, 10.0f);
    EXPECT_EQ(o.height, 10.0f);
    ASSERT_EQ(o.parts.size(), 1u);
    EXPECT_EQ(PictureOf(o)->Pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(env.doc.mainUndo.undo.size(), 1u);
    EXPECT_EQ(env.doc.paintSession, nullptr);
}

// On a canvas of several tiles, the last ones partly outside it, the stored
// object is the painted rectangle wherever the dabs lie: in the last row and
// column of tiles, across four tiles, in tiles of different rows and columns.
TEST(BitmapPaintSession, AnObjectMadeForPaintingBecomesThePaintedRectangleOnAnyTiles) {
    struct Case {
        std::vector<std::pair<float, float>> dabs;
        float x, y, width, height;
    };
    const Case cases[] = {
        {{{595, 515}}, 590, 510, 10, 10},
        {{{20, 20}, {580, 500}}, 15, 15, 570, 490},
        {{{256, 256}}, 251, 251, 10, 10},
        {{{300, 20}, {20, 300}}, 15, 15, 290, 290},
    };
    for (bool threaded : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "first dab at " << c.dabs[0].first << ", " << c.dabs[0].second
                                              << (threaded ? ", on the stroke thread" : ""));
            SessionEnv env;
            env.doc.mainScene.width = 600;
            env.doc.mainScene.height = 520;
            CanvasObject empty = MakeObject("new", "Untitled", 0, 0);
            empty.width = 600, empty.height = 520;
            AddTo(env.doc.mainScene, "layer_1", empty);
            env.session.Strokes().SetThreaded(threaded);
            ASSERT_TRUE(env.session.Begin(env.doc, "new", true));
            env.session.SetTool(kToolPaintBrush);
            for (const auto& [x, y] : c.dabs) env.Dab(x, y);
            env.session.Commit(env.doc);
            ASSERT_FALSE(env.session.IsActive());
            ASSERT_TRUE(env.doc.mainScene.FindObject("new"));  // something was found painted
            const CanvasObject& o = env.Obj("new");
            EXPECT_EQ(std::tuple(o.x, o.y, o.width, o.height), std::tuple(c.x, c.y, c.width, c.height));
            const BitmapPtr picture = PictureOf(o);
            ASSERT_TRUE(picture);
            for (const auto& [x, y] : c.dabs) EXPECT_EQ(picture->Pixel(int(x - c.x), int(y - c.y)), 0xFFFF0000u);
        }
}

TEST(BitmapPaintSession, CommitWithoutPaintOrWithEverythingErased) {
    {  // Nothing painted: no undo step, the object unchanged.
        SessionEnv env;
        const std::string before = Signature(env.doc.mainScene);
        ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
        env.session.Commit(env.doc);
        EXPECT_EQ(Signature(env.doc.mainScene), before);
        EXPECT_TRUE(env.doc.mainUndo.undo.empty());
    }
    for (bool created : {false, true}) {
        // Erasing every pixel: an existing object keeps its pixels, one made
        // for painting goes away.
        SessionEnv env;
        const std::string before = Signature(env.doc.mainScene);
        ASSERT_TRUE(env.session.Begin(env.doc, "blue", created));
        env.session.SetTool(kToolEraser);
        GetToolBrushSettings(kToolEraser)->ActiveSlot().settings.size = 100;
        GetToolBrushSettings(kToolEraser)->ActiveSlot().settings.hardness = 1.0f;
        env.Dab(70, 50);
        env.session.Commit(env.doc);
        GetToolBrushSettings(kToolEraser)->ActiveSlot().settings = DefaultSlotBrushSettings();
        if (created) EXPECT_EQ(env.doc.mainScene.FindObject("blue"), nullptr);
        else EXPECT_EQ(Signature(env.doc.mainScene), before);
    }
}

// Whether anything is left on a layer whose base is drawn where it is read
// (a turned photo): the written tiles or the base's middle answer it, not a
// row of the base's empty corner tiles drawn one by one, and what cannot be
// found there is searched for whole.
TEST(BitmapPaintSession, WhetherAnythingIsLeftDrawsTheBaseOnlyWhereItMustLook) {
    constexpr int kSide = 2048, kMiddle = 1024;
    struct Case {
        const char* name;
        bool diamond;         // the base: a turned square round the middle, else the one dot
        int dotX, dotY;       // the base's only pixel when not a diamond (-1: none)
        uint32_t written;     // a 40 x 40 block written at the middle (0: none; 1: cleared)
        bool left;
        int mostTilesDrawn;
    };
    const Case cases[] = {
        {"painted", true, -1, -1, 0xFFFF0000u, true, 0},
        {"nothing painted", true, -1, -1, 0, true, 1},
        {"the middle erased", true, -1, -1, 1, true, 3},
        {"a dot in a corner", false, 150, 1900, 0, true, 200},
        {"all erased", false, -1, -1, 1, false, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiledBitmap layer(kSide, kSide);
        std::atomic<int> drawn{0};
        layer.SetBaseDraw(
            [&](int x, int y, int w, int h, uint32_t* out, size_t stride) {
                ++drawn;
                for (int r = 0; r < h; ++r)
                    for (int i = 0; i < w; ++i) {
                        const int px = x + i, py = y + r;
                        const bool on = c.diamond ? std::abs(px - kMiddle) + std::abs(py - kMiddle) < 700
                                                  : px == c.dotX && py == c.dotY;
                        if (on) out[size_t(r) * stride + size_t(i)] = 0xFF112233u;
                    }
                return true;
            },
            0, 0, kSide, kSide);
        LayerBitmapView view(&layer);
        if (c.written) {
            const std::vector<uint32_t> block(40 * 40, c.written == 1 ? 0u : c.written);
            view.WriteRect(kMiddle - 20, kMiddle - 20, 40, 40, block.data());
        }
        drawn = 0;
        int32_t left, top, right, bottom;
        LayerBounds(layer, view, kSide, kSide, left, top, right, bottom, true);
        EXPECT_EQ(right >= 0, c.left);
        EXPECT_LE(drawn.load(), c.mostTilesDrawn);
        if (right >= 0) {
            uint32_t pixel = 0;
            view.ReadRect(left, top, 1, 1, &pixel);
            EXPECT_NE(pixel >> 24, 0u) << left << ", " << top;
            if (!c.diamond) {
                EXPECT_EQ(std::pair(left, top), std::pair(c.dotX, c.dotY));
            }
        }
    }
}

// Paint past a turned object's edge grows it along its own axes: it keeps
// its turn and opacity, the dab lies in its picture, and its old pixels stay
// where they were drawn.
TEST(BitmapPaintSession, PaintingPastARotatedObjectGrowsItInItsOwnFrame) {
    SessionEnv env;
    env.Obj("blue").rotation = 30;
    env.Obj("blue").opacity = 0.5f;
    const ScenePoint oldCentre = env.Obj("blue").LocalToCanvas({20, 10});
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    env.session.SetTool(kToolPaintBrush);
    env.Dab(150, 80);
    env.session.Commit(env.doc);
    CanvasObject& o = env.Obj("blue");
    EXPECT_EQ(o.rotation, 30.0f);
    EXPECT_EQ(o.opacity, 0.5f);
    EXPECT_TRUE(o.ContainsPoint({150, 80}));
    EXPECT_TRUE(o.ContainsPoint(oldCentre));
    const BitmapPtr picture = o.parts.at(0).GetBitmap();
    ASSERT_TRUE(picture);
    // The picture stays a pixel to a unit.
    EXPECT_EQ(picture->Width(), int(std::lround(o.width)));
    EXPECT_EQ(picture->Height(), int(std::lround(o.height)));
    const auto at = [&](ScenePoint canvas) {
        const ScenePoint l = o.CanvasToLocal(canvas);
        return picture->Pixel(int(l.x * picture->Width() / o.width), int(l.y * picture->Height() / o.height));
    };
    EXPECT_EQ(at({150, 80}), 0xFFFF0000u) << "the dab";
    EXPECT_EQ(at(oldCentre), 0xFF0000FFu) << "the old pixels";
    EXPECT_EQ(env.doc.mainUndo.undo.size(), 1u);
}

TEST(BitmapPaintSession, MaskToolsAndMaskMode) {
    {  // Paint Mask at full strength in white keeps every byte 255: no mask.
        SessionEnv env;
        ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
        env.session.SetTool(kToolPaintMask);
        env.Dab(60, 50, 0xFFFFFFFF);
        env.session.Commit(env.doc);
        EXPECT_EQ(env.Obj("blue").maskWidth, 0);
    }
    {  // Erase Mask hides part of the object: a mask of the object's size.
        SessionEnv env;
        ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
        env.session.SetTool(kToolEraseMask);
        GetToolBrushSettings(kToolEraseMask)->ActiveSlot().settings.hardness = 1.0f;
        GetToolBrushSettings(kToolEraseMask)->ActiveSlot().settings.size = 10;
        EXPECT_FALSE(env.session.PaintedMask());
        env.Dab(60, 50);
        EXPECT_EQ(env.session.Mask()[50 * 200 + 60], 0);
        // Before the commit the session says it painted a mask and shows it.
        EXPECT_TRUE(env.session.PaintedMask());
        DocumentEditSession::MaskBuffer buffer;
        ASSERT_TRUE(env.session.GetMaskBuffer(buffer));
        EXPECT_EQ(buffer.bytes[50 * buffer.width + 60], 0);
        env.session.Commit(env.doc);
        EXPECT_FALSE(env.session.PaintedMask());
        const CanvasObject& o = env.Obj("blue");
        EXPECT_EQ(o.maskWidth, 40);
        EXPECT_EQ(o.maskHeight, 20);
        EXPECT_EQ(o.maskPixels[10 * 40 + 10], 0);
        EXPECT_EQ(o.maskPixels[0], 255);
    }
    {  // Mask mode: a red brush paints grey 76, which lands in the mask.
        SessionEnv env;
        env.doc.mainScene.selectedMaskObjectId = "blue";
        ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
        EXPECT_TRUE(env.session.maskMode());
        EXPECT_TRUE(env.session.EditsMask());
        EXPECT_EQ(env.LayerPixel(60, 50), 0xFFFFFFFFu);
        env.session.SetTool(kToolPaintBrush);
        env.Dab(60, 50, kRed);
        EXPECT_EQ(env.LayerPixel(60, 50), 0xFF4C4C4Cu);
        env.session.Commit(env.doc);
        const CanvasObject& o = env.Obj("blue");
        ASSERT_EQ(o.maskWidth, 40);
        EXPECT_EQ(o.maskPixels[10 * 40 + 10], 76);
        EXPECT_EQ(o.maskPixels[0], 255);
        EXPECT_EQ(o.x, 50.0f);  // the pixels are untouched
    }
    {  // Mask mode: Erase Mask and Paint Mask strokes reach the committed mask.
        SessionEnv env;
        env.doc.mainScene.selectedMaskObjectId = "blue";
        ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
        env.session.SetTool(kToolEraseMask);
        env.Dab(60, 50, kRed);
        env.session.SetTool(kToolPaintMask);
        env.Dab(80, 50, kRed);
        env.session.Commit(env.doc);
        const CanvasObject& o = env.Obj("blue");
        ASSERT_EQ(o.maskWidth, 40);
        EXPECT_EQ(o.maskPixels[10 * 40 + 10], 0);
        EXPECT_EQ(o.maskPixels[10 * 40 + 30], 255);
    }
}

// A mask too large to be stored: the commit keeps the session with its
// strokes and says why, so the command that asked for it stops visibly.
TEST(BitmapPaintSession, AMaskTooLargeToStoreStaysOpenAndSaysWhy) {
    SessionEnv env;
    env.doc.mainScene.selectedMaskObjectId = "blue";
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    env.session.SetTool(kToolEraseMask);
    env.Dab(60, 50);
    env.Obj("blue").maskWidth = kMaxBitmapSide;
    env.Obj("blue").maskHeight = kMaxBitmapSide;
    env.session.Commit(env.doc);
    EXPECT_TRUE(env.session.IsActive());
    EXPECT_EQ(env.session.EditCount(), 1);
    EXPECT_EQ(env.doc.paintSession, &env.session);
    const std::vector<std::string> texts = env.host.prompts.MessageTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("could not be stored"), std::string::npos);
    EXPECT_TRUE(env.Obj("blue").maskPixels.empty());
}

TEST(BitmapPaintSession, SessionUndoRedo) {
    SessionEnv env;
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    env.session.SetTool(kToolPaintBrush);
    env.Dab(10, 10);
    env.Dab(30, 10);
    env.Dab(50, 10);
    EXPECT_EQ(env.session.UndoCount(), 3u);
    EXPECT_NE(env.LayerPixel(50, 10), 0u);
    env.session.UndoStroke();
    EXPECT_EQ(env.LayerPixel(50, 10), 0u);
    EXPECT_NE(env.LayerPixel(30, 10), 0u);
    EXPECT_EQ(env.session.RedoCount(), 1u);
    env.session.RedoStroke();
    EXPECT_NE(env.LayerPixel(50, 10), 0u);
    env.session.UndoStroke();
    env.Dab(70, 10);  // a new stroke empties the redo list
    EXPECT_EQ(env.session.RedoCount(), 0u);

    // The budget keeps the newest steps only.
    env.session.SetSnapshotBudget(1);
    for (int i = 0; i < 4; ++i) env.Dab(10.0f + 20 * i, 80);
    EXPECT_EQ(env.session.UndoCount(), 1u);
    env.session.SetSnapshotBudget(PaintHistory::kDefaultBudget);
}

TEST(BitmapPaintSession, UndoStepsHoldOnlyTouchedBlocksAndStepExactly) {
    // Strokes of several tools, a mask stroke and pixel edits on a canvas
    // large enough that a whole-canvas copy would show: undoing every step
    // and redoing them all again gives back each state byte for byte, and
    // the history holds about what the strokes touched.
    SessionEnv env;
    env.doc.mainScene.width = 1500;
    env.doc.mainScene.height = 1000;
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    const int W = env.session.Width(), H = env.session.Height();
    auto state = [&] {
        std::vector<uint32_t> pixels(size_t(W) * H);
        env.session.LayerView()->ReadRect(0, 0, W, H, pixels.data());
        std::vector<uint8_t> bytes(pixels.size() * 4 + env.session.Mask().size());
        std::memcpy(bytes.data(), pixels.data(), pixels.size() * 4);
        std::memcpy(bytes.data() + pixels.size() * 4, env.session.Mask().data(), env.session.Mask().size());
        return bytes;
    };
    auto stroke = [&](int tool, float y, float size) {
        env.session.SetTool(tool);
        GetToolBrushSettings(tool)->ActiveSlot().settings.size = size;
        env.session.StrokeBegin(60, y, 0xFF20C040u, 1.0f);
        for (int i = 1; i <= 20; ++i) env.session.StrokeMove(60.0f + 15 * i, y + 3.0f * (i % 3), 0xFF20C040u, 1.0f);
        env.session.StrokeEnd();
    };
    std::vector<std::vector<uint8_t>> states{state()};
    stroke(kToolPaintBrush, 50, 30);
    states.push_back(state());
    stroke(kToolSmudgeBrush, 55, 24);
    states.push_back(state());
    stroke(kToolEraser, 45, 12);
    states.push_back(state());
    stroke(kToolPaintMask, 60, 20);
    states.push_back(state());
    std::vector<uint8_t> patch(32 * 16 * 4, 0x7F);
    ASSERT_TRUE(env.session.WritePixels(1400, 900, 32, 16, patch.data(), 32 * 4));
    states.push_back(state());
    env.session.ApplyPixelOp(env.doc, [](uint8_t* px, int w, int h, int stride, const uint8_t*, int, const void*) {
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w * 4; ++x) px[size_t(y) * stride + x] ^= 0x5A;
        (void)h;
    }, nullptr);
    states.push_back(state());
    ASSERT_EQ(env.session.UndoCount(), states.size() - 1);
    EXPECT_FALSE(env.session.Unchanged());
    // Far less than one whole-canvas copy (6 MB here) for all steps.
    EXPECT_LT(env.session.HistoryBytes(), size_t(W) * H * 5 / 4);

    for (size_t i = states.size() - 1; i > 0; --i) {
        env.session.UndoStroke();
        ASSERT_TRUE(state() == states[i - 1]) << "after undoing step " << i;
    }
    EXPECT_TRUE(env.session.Unchanged());
    for (size_t i = 1; i < states.size(); ++i) {
        env.session.RedoStroke();
        ASSERT_TRUE(state() == states[i]) << "after redoing step " << i;
    }
    // Back and forth in the middle, then a new stroke drops the redo steps.
    env.session.UndoStroke();
    env.session.UndoStroke();
    env.session.RedoStroke();
    EXPECT_TRUE(state() == states[states.size() - 2]);
    stroke(kToolPaintBrush, 80, 10);
    EXPECT_EQ(env.session.RedoCount(), 0u);
    env.session.UndoStroke();
    EXPECT_TRUE(state() == states[states.size() - 2]);

    // Past the budget: the oldest steps go, and whether the work still
    // differs from the start is told from a fingerprint of the start.
    env.session.SetSnapshotBudget(1);
    stroke(kToolPaintBrush, 90, 10);
    env.session.SetSnapshotBudget(PaintHistory::kDefaultBudget);
    EXPECT_EQ(env.session.UndoCount(), 1u);
    EXPECT_FALSE(env.session.Unchanged());
}

// The mask plane is made only when something writes it (an object without
// a mask holds none until a mask tool's stroke): a session that makes it
// after its oldest steps were dropped still tells that it is back where it
// began, and the plane is white until painted.
TEST(BitmapPaintSession, AMaskPlaneMadeByALaterStrokeKeepsTheStartFingerprint) {
    SessionEnv env;
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    DocumentEditSession::MaskBuffer buffer;
    EXPECT_FALSE(env.session.GetMaskBuffer(buffer));
    std::vector<uint8_t> before(8 * 8 * 4), red(8 * 8 * 4);
    env.session.LayerView()->ReadRect(56, 44, 8, 8, reinterpret_cast<uint32_t*>(before.data()));
    for (size_t i = 0; i < red.size(); i += 4) red[i + 2] = red[i + 3] = 255;
    env.session.SetSnapshotBudget(1);
    ASSERT_TRUE(env.session.WritePixels(56, 44, 8, 8, red.data(), 8 * 4));
    ASSERT_TRUE(env.session.WritePixels(56, 44, 8, 8, before.data(), 8 * 4));
    // White mask paint on an object without a mask: the plane is made, white.
    env.session.SetTool(kToolPaintMask);
    env.Dab(60, 50);
    env.session.SetSnapshotBudget(PaintHistory::kDefaultBudget);
    ASSERT_TRUE(env.session.GetMaskBuffer(buffer));
    const std::vector<uint8_t> mask = env.session.Mask();
    EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](uint8_t m) { return m == 255; }));
    EXPECT_TRUE(env.session.Unchanged());
    env.session.SetTool(kToolEraseMask);
    env.Dab(60, 50);
    EXPECT_FALSE(env.session.Unchanged());
}

TEST(BitmapPaintSession, PixelEdits) {
    SessionEnv env;
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    // WritePixels with a padded stride equals a tight write.
    std::vector<uint8_t> padded(3 * 16, 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) std::memcpy(&padded[r * 16 + c * 4], "\x01\x02\x03\xff", 4);
    EXPECT_TRUE(env.session.WritePixels(5, 5, 2, 3, padded.data(), 16));
    EXPECT_EQ(env.LayerPixel(6, 7), 0xFF030201u);
    EXPECT_EQ(env.LayerPixel(8, 7), 0u);
    EXPECT_FALSE(env.session.WritePixels(0, 0, 2, 2, padded.data(), 4));  // stride too small
    EXPECT_FALSE(env.session.WritePixels(0, 0, 0, 2, padded.data(), 16));

    // No selection: the operation sees the whole canvas and no coverage.
    static int seenW, seenH, seenStride;
    static const uint8_t* seenCoverage;
    env.session.ApplyPixelOp(env.doc, [](uint8_t*, int w, int h, int, const uint8_t* cov, int covStride, const void*) {
        seenW = w, seenH = h, seenCoverage = cov, seenStride = covStride;
    }, nullptr);
    EXPECT_EQ(seenW, 200);
    EXPECT_EQ(seenH, 100);
    EXPECT_EQ(seenCoverage, nullptr);
    EXPECT_EQ(seenStride, 0);

    // Erase with coverage 128 halves alpha; Undo brings it back.
    env.doc.mainScene.EnsureSelectionMask();
    const std::vector<uint8_t> half(40 * 20, 128);
    env.doc.mainScene.selectionMask->WriteRect(50, 40, 40, 20, half.data());
    env.session.EraseSelection(env.doc);
    EXPECT_EQ(env.LayerPixel(60, 50) >> 24, 127u);
    EXPECT_TRUE(env.doc.IsModified());
    env.session.UndoStroke();
    EXPECT_EQ(env.LayerPixel(60, 50), 0xFF0000FFu);
}

TEST(BitmapPaintSession, TopObjectsHiddenAtDrawTimeOnly) {
    SessionEnv env;
    AddTo(env.doc.mainScene, "layer_1", MakeSolidObject("top", "Top", 0, 0, 20, 20, 0xFF00FF00));
    CanvasObject hidden = MakeSolidObject("hidden", "Hidden", 0, 0, 20, 20, 0xFF00FF00);
    hidden.visible = false;
    AddTo(env.doc.mainScene, "layer_1", hidden);
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    EXPECT_TRUE(env.session.HidesObject("top"));
    EXPECT_FALSE(env.session.HidesObject("blue"));
    EXPECT_FALSE(env.session.HidesObject("hidden"));
    EXPECT_TRUE(env.Obj("top").visible);  // the model is never changed

    CompositeSurface surface;
    ASSERT_TRUE(surface.Create(200, 100));
    sceneRender(surface, env.doc.mainScene, env.session.ForScene());
    EXPECT_EQ(surface.Row(5)[5 * 4 + 1], 255);  // canvas white shows through "top"
    EXPECT_EQ(surface.Row(5)[5 * 4 + 0], 255);
    env.session.Cancel(env.doc);
    EXPECT_TRUE(env.Obj("top").visible);
    EXPECT_FALSE(env.Obj("hidden").visible);
}

// A quick picture at the view's zoom draws the object as itself (from its
// own reduced copies) only while the session still holds its pixels
// unchanged; a dab, or isolation, which shows the painting at full opacity,
// draws the working pixels.
TEST(BitmapPaintSession, APreviewDrawsTheObjectAsItselfOnlyWhileNothingIsPainted) {
    SessionEnv env;
    CanvasDocument& scene = env.doc.mainScene;
    env.Obj("blue").opacity = 0.5f;
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    ASSERT_TRUE(env.session.DisplayReady());
    const auto draw = [&](const CanvasObjectPainter& paint) {
        CompositeSurface s;
        EXPECT_TRUE(s.Create(100, 50));
        FillCanvasColour(s, 0xFFFFFFFF);
        WalkDrawOrder(scene, [&](CanvasObject& o) {
            paint(s, o, 0.5f, 0.0f, 0.0f, FilterJob());
            return true;
        });
        return std::vector<uint8_t>(s.pixels, s.pixels + 100 * 50 * 4);
    };
    bool isolation = false;
    const CanvasObjectPainter preview = MakeSessionPainter(
        MakeCanvasObjectPainter(scene, true), env.session.ForScene(), [&] { return isolation; }, true);
    const std::vector<uint8_t> asItself = draw(MakeCanvasObjectPainter(scene, true));
    EXPECT_EQ(draw(preview), asItself);

    isolation = true;
    EXPECT_NE(draw(preview), asItself) << "isolation shows the painting at full opacity";
    isolation = false;

    env.Dab(60, 50);
    const std::vector<uint8_t> painted = draw(preview);
    EXPECT_NE(painted, asItself) << "the dab is in the picture";
    EXPECT_EQ(painted, draw(MakeSessionPainter(MakeCanvasObjectPainter(scene), env.session.ForScene(),
                                                [] { return false; }, true)));
    env.session.Cancel(env.doc);
}

TEST(BitmapPaintSession, SaveAndCopyCommitTheSessionFirst) {
    SessionEnv env;
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    env.session.SetTool(kToolPaintBrush);
    env.Dab(150, 20);
    EXPECT_TRUE(env.doc.IsModified());
    const std::string path = (std::filesystem::temp_directory_path() / "paint_session_save.qvk").string();
    ASSERT_TRUE(env.doc.OnSaveDocument(path));
    std::filesystem::remove(path);
    EXPECT_FALSE(env.session.IsActive());
    EXPECT_GE(env.Obj("blue").x + env.Obj("blue").width, 155.0f);
}

TEST(BitmapPaintSession, CloneSourcePatchAndBackdrop) {
    SessionEnv env;
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    env.session.SetTool(kToolCloneBrush);
    std::vector<uint8_t> patch;
    int32_t size = 0;
    float origin[2];
    EXPECT_FALSE(env.session.GetCloneSourcePatch(0, 0, patch, size, origin));  // no source yet
    GetToolBrushSettings(kToolCloneBrush)->ActiveSlot().settings.size = 10;
    env.session.Engine()->SetCloneSource(0, 0);  // at the corner: cells off the canvas stay clear
    ASSERT_TRUE(env.session.GetCloneSourcePatch(100, 100, patch, size, origin));
    EXPECT_EQ(size, 10);
    EXPECT_EQ(origin[0], -5.0f);
    EXPECT_EQ(patch[3], 0);
    env.session.BuildCloneBackdrop();
    EXPECT_TRUE(env.session.BackdropValid());
    env.Dab(20, 20);
    EXPECT_FALSE(env.session.BackdropValid());
    GetToolBrushSettings(kToolCloneBrush)->ActiveSlot().settings = DefaultSlotBrushSettings();
}

TEST(BitmapPaintSession, AStrokeOverATwentiethOfACameraSizeCanvasKeepsAboutWhatItTouched) {
    // 6000 x 4000: a 500 px stroke over 2400 px covers about 5 % of it. Its
    // undo step holds the blocks it changed, a few MB instead of the 120 MB
    // of a copy of the canvas and mask, so fifty such strokes fit the
    // history budget.
    SessionEnv env;
    env.doc.mainScene.width = 6000;
    env.doc.mainScene.height = 4000;
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    env.session.SetTool(kToolPaintBrush);
    GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings.size = 500;
    env.session.StrokeBegin(1000, 2000, kRed, 1.0f);
    for (int x = 1010; x <= 3400; x += 10) env.session.StrokeMove(float(x), 2000, kRed, 1.0f);
    env.session.StrokeEnd();
    ASSERT_EQ(env.session.UndoCount(), 1u);
    const size_t bytes = env.session.HistoryBytes();
    EXPECT_GT(bytes, size_t(2400) * 500 * 4 * 9 / 10);  // at least most of what it painted
    RecordProperty("history_bytes", std::to_string(bytes));
    EXPECT_LE(bytes, size_t(15) << 20);
    EXPECT_LE(bytes * 50, PaintHistory::kDefaultBudget);
    env.session.UndoStroke();
    EXPECT_EQ(env.LayerPixel(2000, 2000), 0u);
    EXPECT_TRUE(env.session.Unchanged());
}

// A commit whose undo step the history refuses keeps the session and its
// strokes: Save As writes nothing and leaves the document modified, the user
// is told once, and a later commit with room stores the painting. Holds for
// an existing object, an object made for painting and the mask.
TEST(BitmapPaintSession, ACommitTheHistoryRefusesKeepsThePainting) {
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        SessionEnv env;
        std::string id = "blue";
        if (mode == 1) {
            id = "new";
            AddTo(env.doc.mainScene, "layer_1", MakeObject(id, "Untitled", 0, 0));
        }
        if (mode == 2) env.doc.mainScene.selectedMaskObjectId = "blue";
        ASSERT_TRUE(env.session.Begin(env.doc, id, mode == 1));
        env.session.SetTool(mode == 2 ? kToolEraseMask : kToolPaintBrush);
        env.Dab(60, 50);
        ASSERT_TRUE(env.doc.IsModified());
        const CanvasObject before = env.Obj(id);
        env.doc.historyBudget = 64;  // smaller than any step

        const std::string path = (std::filesystem::temp_directory_path() / "refused_commit.qvk").string();
        std::filesystem::remove(path);
        EXPECT_FALSE(env.doc.OnSaveDocument(path));
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(env.doc.IsModified());
        EXPECT_TRUE(env.session.IsActive());
        EXPECT_EQ(env.doc.paintSession, &env.session);
        EXPECT_EQ(env.session.EditCount(), 1);
        ASSERT_NE(env.doc.mainScene.FindObject(id), nullptr);  // a made-for-painting object stays too
        EXPECT_EQ(env.Obj(id).parts.size(), before.parts.size());
        EXPECT_EQ(env.Obj(id).maskPixels, before.maskPixels);
        EXPECT_TRUE(env.doc.mainUndo.undo.empty());
        const std::vector<std::string> texts = env.host.prompts.MessageTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find("stays open"), std::string::npos);

        env.doc.historyBudget = DefaultHistoryBudget();
        ASSERT_TRUE(env.doc.OnSaveDocument(path));
        std::filesystem::remove(path);
        EXPECT_FALSE(env.session.IsActive());
        EXPECT_EQ(env.doc.mainUndo.undo.size(), 1u);
        if (mode == 2)
            EXPECT_FALSE(env.Obj(id).maskPixels.empty());
        else
            EXPECT_FALSE(env.Obj(id).parts.empty());
    }
}

// Split Bitmap through a real session: the piece and the rest keep the
// object's filters, blend mode, opacity and layer, the rest directly under
// the piece, so the canvas shows the same picture as before the split, also
// when another layer is the active one and draws over the object.
TEST(BitmapPaintSession, SplitChangesNothingOnTheCanvas) {
    SessionEnv env;
    CanvasDocument& scene = env.doc.mainScene;
    CanvasObject& blue = env.Obj("blue");
    blue.opacity = 0.6f;
    blue.blendMode = 3;
    blue.effects.push_back(MakeEffectInstance(kEffectInvert));
    AddTo(scene, "layer_1", MakeSolidObject("under", "Under", 40, 30, 80, 50, 0xFFFFC020));
    Layer top;
    top.id = "layer_2";
    top.name = "Top";
    top.order = 5;
    scene.layers.push_back(top);
    AddTo(scene, "layer_2", MakeSolidObject("over", "Over", 80, 45, 30, 10, 0x8000FF00));
    scene.activeLayerId = "layer_2";
    // "blue" on top of its layer, over "under".
    scene.FindObject("blue")->z = 10;
    scene.FindLayer("layer_1")->NormalizeZ();
    scene.SelectObject("blue");

    auto render = [&] {
        std::vector<uint8_t> out(200 * 100 * 4);
        EXPECT_TRUE(RenderSceneImage(scene, ComposeOutput{out.data(), 200, 100, 800}));
        return out;
    };
    const std::vector<uint8_t> before = render();
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    scene.EnsureSelectionMask();
    const std::vector<uint8_t> full(20 * 20, 255);
    scene.selectionMask->WriteRect(50, 40, 20, 20, full.data());
    SelectionCommands(env.doc).OnSelectionSplitBitmap();
    ASSERT_FALSE(env.session.IsActive());

    const CanvasObject* cut = scene.FindObject(scene.primarySelectedId);
    ASSERT_NE(cut, nullptr);
    ASSERT_NE(cut->id, "blue");
    const Layer* home = scene.FindLayerOfObject(cut->id);
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->id, "layer_1");
    EXPECT_EQ(home->IndexOfObject(cut->id), home->IndexOfObject("blue") + 1);
    EXPECT_EQ(cut->effects.size(), 1u);
    EXPECT_EQ(cut->blendMode, 3);
    EXPECT_FLOAT_EQ(cut->opacity, 0.6f);
    EXPECT_FLOAT_EQ(env.Obj("blue").opacity, 0.6f);
    EXPECT_EQ(env.Obj("blue").effects.size(), 1u);

    const std::vector<uint8_t> after = render();
    int changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += std::abs(int(before[i]) - int(after[i])) > 2;
    EXPECT_EQ(changed, 0);
}

// A stroke inside an object with filters that reach past its pixels (Outer
// Bevel, Drop Shadow) keeps the drawn picture outside what was painted: the
// commit keeps the object's box, so the filters are not cut by a tighter one.
TEST(BitmapPaintSession, PaintingKeepsTheFilteredPictureOutsideThePaint) {
    SessionEnv env;
    CanvasDocument& scene = env.doc.mainScene;
    // A 60 x 50 picture with a 30 x 20 opaque block in its middle.
    CanvasObject star = MakeBitmapObject("star", "Star", 70, 25, 60, 50, PngOf(60, 50, [](int x, int y) {
        return x >= 15 && x < 45 && y >= 15 && y < 35 ? 0xFFFF8000u : 0u;
    }));
    star.effects.push_back(MakeEffectInstance(kEffectOuterBevel));
    star.effects.push_back(MakeEffectInstance(kEffectDropShadow));
    AddTo(scene, "layer_1", star);
    scene.SelectObject("star");
    auto render = [&] {
        std::vector<uint8_t> out(200 * 100 * 4);
        EXPECT_TRUE(RenderSceneImage(scene, ComposeOutput{out.data(), 200, 100, 800}));
        return out;
    };
    const std::vector<uint8_t> before = render();
    ASSERT_TRUE(env.session.Begin(env.doc, "star", false));
    env.session.SetTool(kToolPaintBrush);
    BrushSettings& s = GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings;
    s.size = 4;
    env.Dab(100, 50, 0xFF00FF00);
    env.session.Commit(env.doc);
    ASSERT_FALSE(env.session.IsActive());
    const std::vector<uint8_t> after = render();
    int changed = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            if (std::abs(x - 100) <= 12 && std::abs(y - 50) <= 12) continue;  // the dab and its filters' reach
            for (int c = 0; c < 4; ++c) {
                const size_t i = (size_t(y) * 200 + size_t(x)) * 4 + size_t(c);
                changed += std::abs(int(before[i]) - int(after[i])) > 2;
            }
        }
    EXPECT_EQ(changed, 0);
}


namespace {

// A stroke along a path with turns, as the canvas view hands it over.
void QueuePath(BitmapPaintSession& session, bool end) {
    session.StrokeBegin(40, 30, kRed, 1.0f);
    for (const auto& p : {std::pair{60.0f, 50.0f}, {90.0f, 45.0f}, {120.0f, 70.0f}, {150.0f, 60.0f}, {170.0f, 20.0f}})
        session.StrokeMove(p.first, p.second, 0xFF00FF00u, 1.0f);
    if (end) session.StrokeEnd();
}

std::vector<uint32_t> LayerBytes(BitmapPaintSession& session) {
    std::vector<uint32_t> out(size_t(session.Width()) * size_t(session.Height()));
    session.LayerView()->ReadRect(0, 0, session.Width(), session.Height(), out.data());
    return out;
}

std::vector<uint8_t> DisplayBytes(const BitmapPaintSession& session) {
    const CompositeSurface& d = session.Display();
    return std::vector<uint8_t>(d.pixels, d.pixels + size_t(d.width) * size_t(d.height) * 4);
}

// Opens a session on the blue object for a tool at a size; threaded runs
// the stroke work on the stroke thread.
void OpenFor(SessionEnv& env, int tool, float size, bool threaded, float opacity = 1.0f) {
    BrushSettings& s = GetToolBrushSettings(tool)->ActiveSlot().settings;
    s = DefaultSlotBrushSettings();
    s.size = size;
    s.opacity = opacity;
    env.session.Strokes().SetThreaded(threaded);
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    env.session.SetTool(tool);
    if (tool == kToolCloneBrush || tool == kToolHealingCloneBrush) env.session.SetCloneSource(70, 50);
}

// The two objects' stored pictures are the same, pixel for pixel.
void ExpectSamePicture(const CanvasObject& x, const CanvasObject& y) {
    const BitmapPtr a = PictureOf(x), b = PictureOf(y);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->Width(), b->Width());
    ASSERT_EQ(a->Height(), b->Height());
    for (int r = 0; r < a->Height(); ++r)
        ASSERT_EQ(std::memcmp(a->Row(r), b->Row(r), size_t(a->Width()) * 4), 0) << "row " << r;
}

}  // namespace

TEST(BitmapPaintSession, StrokesOnTheStrokeThreadWriteTheBytesOfInlineStrokes) {
    const int tools[] = {kToolPaintBrush,     kToolEraser,          kToolMixerBrush, kToolRecolorBrush,
                         kToolSmudgeBrush,    kToolHealingCloneBrush, kToolCloneBrush, kToolStencilKitbash,
                         kToolPaintMask,      kToolEraseMask};
    for (int tool : tools)
        for (const auto& [size, opacity] : {std::pair{3.0f, 1.0f}, {24.0f, 1.0f}, {90.0f, 1.0f}, {24.0f, 0.5f}}) {
            // A translucent brush paints through a scratch layer shown over the picture.
            SCOPED_TRACE(testing::Message() << "tool " << tool << " size " << size << " opacity " << opacity);
            SessionEnv inline_, threaded;
            OpenFor(inline_, tool, size, false, opacity);
            OpenFor(threaded, tool, size, true, opacity);
            // Two strokes, so the second starts from what the first left.
            for (int i = 0; i < 2; ++i) QueuePath(inline_.session, true);
            for (int i = 0; i < 2; ++i) QueuePath(threaded.session, true);
            EXPECT_EQ(LayerBytes(threaded.session), LayerBytes(inline_.session));
            EXPECT_EQ(DisplayBytes(threaded.session), DisplayBytes(inline_.session));
            EXPECT_EQ(threaded.session.Mask(), inline_.session.Mask());
            EXPECT_EQ(threaded.session.UndoCount(), 2u);
            EXPECT_EQ(threaded.session.EditCount(), inline_.session.EditCount());
            EXPECT_EQ(threaded.doc.IsModified(), inline_.doc.IsModified());
            GetToolBrushSettings(tool)->ActiveSlot().settings = DefaultSlotBrushSettings();
        }
}

// An upright picture over the whole canvas shows as itself until the first
// write (the display then gets pixels of its own): the display holds what the
// canvas draws for the object, painting never reaches the object's picture,
// the display follows the layer from the first stroke on, undoing every
// stroke gives the picture back, and the commit stores what was painted;
// for opaque and translucent pictures, one with colour under its transparent
// pixels in its file too.
TEST(BitmapPaintSession, APictureOverTheWholeCanvasShowsAsItselfUntilPainted) {
    struct Case {
        const char* name;
        uint32_t (*pixel)(int, int);
    };
    const Case cases[] = {
        {"opaque", [](int x, int y) { return 0xFF000000u | uint32_t(x) << 16 | uint32_t(y * 2) << 8 | uint32_t((x ^ y) & 255); }},
        {"translucent",
         [](int x, int y) {
             const uint32_t a = (x + y) % 4 == 0 ? 0u : 40u + uint32_t(x * 7 + y) % 200u;
             return a ? a << 24 | uint32_t(x) << 16 | 0x3080u : 0u;
         }},
        {"colour under transparent", [](int x, int y) { return ((x + y) % 5 == 0 ? 0u : 0xC0000000u) | 0x00A05020u; }},
    };
    for (const Case& c : cases)
        for (bool threaded : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (threaded ? ", threaded" : ", inline"));
            SessionEnv env;
            AddTo(env.doc.mainScene, "layer_1", MakeBitmapObject("photo", "Photo", 0, 0, 200, 100, PngOf(200, 100, c.pixel)));
            const BitmapPtr picture = env.Obj("photo").GetBaseBitmap();
            ASSERT_TRUE(picture);
            const std::vector<uint8_t> original(picture->Data(), picture->Data() + size_t(200) * 100 * 4);
            std::vector<uint8_t> drawn(size_t(200) * 100 * 4);
            ASSERT_TRUE(DrawImageAtPlacement(*picture, RectF{0, 0, 200, 100}, Affine::RotationAbout(0, 100, 50), 200,
                                             100, drawn.data()));
            BrushSettings& s = GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings;
            s = DefaultSlotBrushSettings();
            s.size = 12;
            env.session.Strokes().SetThreaded(threaded);
            ASSERT_TRUE(env.session.Begin(env.doc, "photo", false));
            env.session.SetTool(kToolPaintBrush);
            EXPECT_TRUE(DisplayBytes(env.session) == drawn);
            // A copy for the first compose, held while the stroke is drawn
            // (on the stroke thread it is asked for and lands meanwhile).
            const std::shared_ptr<ScenePaintSession> first = env.session.ShownPictureCopy();
            EXPECT_TRUE(first || threaded);
            QueuePath(env.session, true);
            const std::vector<uint32_t> layer = LayerBytes(env.session);
            const std::vector<uint8_t> shown = DisplayBytes(env.session);
            EXPECT_EQ(std::memcmp(shown.data(), layer.data(), shown.size()), 0);
            EXPECT_FALSE(shown == drawn);
            EXPECT_EQ(std::memcmp(picture->Data(), original.data(), original.size()), 0);
            env.session.UndoStroke();
            EXPECT_TRUE(DisplayBytes(env.session) == drawn);
            EXPECT_TRUE(env.session.Unchanged());
            env.session.RedoStroke();
            env.session.Commit(env.doc);
            EXPECT_EQ(std::memcmp(picture->Data(), original.data(), original.size()), 0);
            const CanvasObject& o = env.Obj("photo");
            const BitmapPtr stored = PictureOf(o);
            ASSERT_TRUE(stored);
            for (int y = 0; y < stored->Height(); ++y)
                for (int x = 0; x < stored->Width(); ++x) {
                    const uint32_t p = stored->Row32(y)[x], q = layer[size_t(y + int(o.y)) * 200 + size_t(x + int(o.x))];
                    ASSERT_EQ((p >> 24) ? p : 0u, (q >> 24) ? q : 0u) << x << ", " << y;
                }
        }
}


// An upright picture drawn pixel for pixel at a whole-pixel place starts the
// working layer as itself, at that place: the layer reads as the display
// shows the picture drawn there (translucent pixels too), partly off the
// canvas, with a mask laid over the display, on either thread.
TEST(BitmapPaintSession, AnUprightPictureAtAWholePixelPlaceStartsTheLayerAsItself) {
    struct Case {
        float x, y;
        bool masked, threaded;
    };
    const auto pixel = [](int x, int y) {
        const uint32_t a = (x + y) % 4 == 0 ? 0u : 40u + uint32_t(x * 7 + y) % 200u;
        return a ? a << 24 | uint32_t(x) << 16 | 0x3080u : 0u;
    };
    for (const Case c : {Case{3, -2, false, false}, Case{-7, 5, false, true}, Case{20, 10, true, true},
                         Case{-7, 5, true, false}}) {
        SCOPED_TRACE(testing::Message() << "at " << c.x << ", " << c.y << (c.masked ? ", masked" : "")
                                        << (c.threaded ? ", threaded" : ", inline"));
        SessionEnv env;
        CanvasObject o = MakeBitmapObject("photo", "Photo", c.x, c.y, 190, 96, PngOf(190, 96, pixel));
        if (c.masked) {
            o.maskWidth = 190, o.maskHeight = 96, o.maskEnabled = true;
            o.maskPixels.assign(190 * 96, 255);
            for (int i = 0; i < 190 * 30; ++i) o.maskPixels[size_t(i)] = 70;
        }
        AddTo(env.doc.mainScene, "layer_1", o);
        const BitmapPtr picture = env.Obj("photo").GetBaseBitmap();
        ASSERT_TRUE(picture);
        std::vector<uint8_t> drawn(size_t(200) * 100 * 4);
        ASSERT_TRUE(DrawImageAtPlacement(*picture, RectF{c.x, c.y, 190, 96}, Affine::RotationAbout(0, 0, 0), 200, 100,
                                         drawn.data()));
        env.session.Strokes().SetThreaded(c.threaded);
        ASSERT_TRUE(env.session.Begin(env.doc, "photo", false));
        env.session.SetTool(kToolPaintBrush);
        const std::vector<uint32_t> layer = LayerBytes(env.session);
        ASSERT_EQ(layer.size() * 4, drawn.size());
        EXPECT_EQ(std::memcmp(layer.data(), drawn.data(), drawn.size()), 0);
        if (!c.masked) {
            EXPECT_TRUE(DisplayBytes(env.session) == drawn);
        }
    }
}
TEST(BitmapPaintSession, UndoAndSaveWaitForTheStrokeInFlight) {
    GetToolBrushSettings(kToolSmudgeBrush)->ActiveSlot().settings.size = 40;
    SessionEnv reference;
    OpenFor(reference, kToolPaintBrush, 30, false);
    const std::vector<uint32_t> start = LayerBytes(reference.session);
    QueuePath(reference.session, true);
    const std::vector<uint32_t> painted = LayerBytes(reference.session);
    ASSERT_NE(painted, start);

    {  // Undo while the stroke is still queued: exactly the state before it; Redo: exactly the stroke.
        SessionEnv env;
        OpenFor(env, kToolPaintBrush, 30, true);
        QueuePath(env.session, false);
        EXPECT_TRUE(env.session.CanUndoStroke());
        env.session.StrokeEnd();
        env.session.UndoStroke();
        EXPECT_EQ(LayerBytes(env.session), start);
        EXPECT_TRUE(env.session.CanRedoStroke());
        env.session.RedoStroke();
        EXPECT_EQ(LayerBytes(env.session), painted);
    }
    {  // Save while the stroke is being drawn, its release not yet handed over: the file holds the whole stroke.
        SessionEnv env, ref;
        OpenFor(ref, kToolPaintBrush, 30, false);
        QueuePath(ref.session, true);
        ref.session.Commit(ref.doc);
        OpenFor(env, kToolPaintBrush, 30, true);
        QueuePath(env.session, false);
        const std::string path = (std::filesystem::temp_directory_path() / "paint_session_save_in_flight.qvk").string();
        ASSERT_TRUE(env.doc.OnSaveDocument(path));
        std::filesystem::remove(path);
        EXPECT_FALSE(env.session.IsActive());
        EXPECT_EQ(Signature(env.doc.mainScene), Signature(ref.doc.mainScene));
        ExpectSamePicture(env.Obj("blue"), ref.Obj("blue"));
    }
}

TEST(BitmapPaintSession, EndingBeforeTheSurfacesAreReadyLeavesTheObjectAndTheNextSessionPaintsRight) {
    // Picked and left at once, over and over, its tool set as the view sets
    // it (the preparation stops wherever it is, the settings queued behind
    // it notwithstanding): the object and the history stay as they were, and
    // a session opened after that paints what an inline one does. A canvas
    // of a few million pixels keeps the preparation going past the end.
    SessionEnv ref, env;
    for (SessionEnv* e : {&ref, &env}) e->doc.mainScene.width = 3000, e->doc.mainScene.height = 2000;
    const std::vector<uint8_t> bytes = env.Obj("blue").parts.front().encoded.Bytes();
    for (int round = 0; round < 20; ++round) {
        env.session.Strokes().SetThreaded(true);
        ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
        env.session.SetTool(kToolPaintBrush);
        if (round % 2) env.session.Cancel(env.doc);
        else env.session.Commit(env.doc);
        ASSERT_FALSE(env.session.IsActive());
    }
    EXPECT_GT(env.session.PreparationsStopped(), 0);
    EXPECT_TRUE(env.Obj("blue").parts.front().encoded.WaitEqual(bytes));
    EXPECT_FALSE(env.doc.CanUndo());
    EXPECT_FALSE(env.doc.IsModified());
    OpenFor(ref, kToolPaintBrush, 12, false);
    OpenFor(env, kToolPaintBrush, 12, true);
    QueuePath(ref.session, true);
    QueuePath(env.session, true);
    EXPECT_EQ(LayerBytes(env.session), LayerBytes(ref.session));
    EXPECT_EQ(DisplayBytes(env.session), DisplayBytes(ref.session));
    ref.session.Commit(ref.doc);
    env.session.Commit(env.doc);
    ExpectSamePicture(env.Obj("blue"), ref.Obj("blue"));
}

TEST(BitmapPaintSession, OpeningOnTheStrokeThreadDecodesThePictureThereAndHandsItToTheObject) {
    // The object's picture is not decoded yet (as after a save): the opening
    // session decodes it on the stroke thread, shows what an inline opening
    // shows, and the object keeps the decoded picture.
    SessionEnv ref, env;
    ASSERT_FALSE(env.Obj("blue").parts.front().decoded);
    OpenFor(ref, kToolPaintBrush, 12, false);
    OpenFor(env, kToolPaintBrush, 12, true);
    EXPECT_EQ(DisplayBytes(env.session), DisplayBytes(ref.session));
    EXPECT_EQ(LayerBytes(env.session), LayerBytes(ref.session));
    EXPECT_TRUE(env.Obj("blue").parts.front().decoded);
}

TEST(BitmapPaintSession, QueuedWriteLandsAsTheWriteOnTheSpot) {
    // A write queued behind an open stroke and the session's own opening,
    // padded rows, partly outside the canvas: the same layer, display,
    // history and stored object as the write made on the spot.
    std::vector<uint8_t> rows(40 * 128, 0);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 30; ++c) {
            const uint32_t p = 0xFF000000u | uint32_t(r * 6) << 8 | uint32_t(c * 8);
            std::memcpy(&rows[size_t(r) * 128 + size_t(c) * 4], &p, 4);
        }
    SessionEnv ref, env;
    OpenFor(ref, kToolPaintBrush, 12, false);
    QueuePath(ref.session, false);
    ASSERT_TRUE(ref.session.WritePixels(180, 70, 30, 40, rows.data(), 128));
    OpenFor(env, kToolPaintBrush, 12, true);
    QueuePath(env.session, false);
    ASSERT_TRUE(env.session.QueueWritePixels(180, 70, 30, 40, rows.data(), 128));
    EXPECT_TRUE(env.doc.IsModified());
    EXPECT_TRUE(env.session.CanUndoStroke());
    EXPECT_FALSE(env.session.QueueWritePixels(0, 0, 30, 40, rows.data(), 64));  // stride too small
    EXPECT_EQ(LayerBytes(env.session), LayerBytes(ref.session));
    EXPECT_EQ(DisplayBytes(env.session), DisplayBytes(ref.session));
    EXPECT_EQ(env.session.UndoCount(), ref.session.UndoCount());
    EXPECT_EQ(env.session.EditCount(), ref.session.EditCount());
    env.session.UndoStroke();
    ref.session.UndoStroke();
    EXPECT_EQ(LayerBytes(env.session), LayerBytes(ref.session));
    env.session.RedoStroke();
    ref.session.RedoStroke();
    EXPECT_EQ(DisplayBytes(env.session), DisplayBytes(ref.session));
    ref.session.Commit(ref.doc);
    env.session.Commit(env.doc);
    EXPECT_EQ(Signature(env.doc.mainScene), Signature(ref.doc.mainScene));
    ExpectSamePicture(env.Obj("blue"), ref.Obj("blue"));
}

// A photo over part of the canvas and past its corner, upright at a
// whole-pixel place: the display starts held back, nothing of it filled.
// What the view and the layer list show of it (the first picture, composed
// on a worker at half scale; the object's picture) and the full display
// once painted are the bytes of the session that fills its display at the
// pick; painting lands in the reduced copy the view reads, not in a
// canvas-sized buffer.
TEST(BitmapPaintSession, ADisplayOpenedBehindShowsWhatAFilledOneShows) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    struct Seen {
        std::vector<uint8_t> first, shown, display;
        int filled = 0;
    };
    const auto run = [&](bool fillsAtOpen) {
        Seen seen;
        SessionEnv env;
        CanvasDocument& scene = env.doc.mainScene;
        AddTo(scene, "layer_1", MakeSolidObject("below", "Below", 0, 0, 200, 100, 0xFF20A040));
        AddTo(scene, "layer_1", MakeBitmapObject("photo", "Photo", 70, 37, 150, 80, PngOf(150, 80, [](int x, int y) {
                                                     return 0xFF000000u | uint32_t(x * 7 % 256) << 16 |
                                                            uint32_t(y * 13 % 256) << 8 | uint32_t((x + y) % 256);
                                                 })));
        env.Obj("below").z = -1;
        env.Obj("photo").z = 2;
        scene.SelectObject("photo");
        env.session.UseReferencePaths({.fillsDisplayAtOpen = fillsAtOpen});
        const int filledBefore = SessionDisplay::BuffersFilled();
        EXPECT_TRUE(env.session.Begin(env.doc, "photo", false));
        WaitUntil([&] { return env.session.DisplayReady(); }, [&] { box.Pump(); });
        EXPECT_TRUE(env.session.DisplayReady());
        std::shared_ptr<ScenePaintSession> prepared = env.session.TakePreparedPicture();
        EXPECT_TRUE(prepared);
        const JobKey key{JobKind::Compose, nullptr, "test"};
        CanvasCompositeCache cache;
        cache.scale = 0.5f;
        cache.ComposeInBackground(scene, 7, "", key, [] {}, 0, prepared, env.session.isolation());
        work.Wait(key);
        box.Pump();
        EXPECT_TRUE(cache.Current(scene, 7));
        for (int y = 0; y < cache.live.height; ++y)
            seen.first.insert(seen.first.end(), cache.live.Row(y), cache.live.Row(y) + size_t(cache.live.width) * 4);
        if (BitmapPtr shown = env.session.ShownObjectPicture())
            seen.shown.assign(shown->Data(), shown->Data() + size_t(shown->Stride()) * size_t(shown->Height()));
        // A stroke after the first picture, as the view asks for its copy.
        env.Dab(150, 80);
        env.Dab(40, 20);
        box.Pump();
        seen.filled = SessionDisplay::BuffersFilled() - filledBefore;
        const CompositeSurface& display = env.session.Display();
        for (int y = 0; y < display.height; ++y)
            seen.display.insert(seen.display.end(), display.Row(y), display.Row(y) + size_t(display.width) * 4);
        env.session.RestoreHiddenLayers();
        return seen;
    };
    const Seen filled = run(true), behind = run(false);
    ASSERT_FALSE(filled.first.empty());
    ASSERT_FALSE(filled.shown.empty());
    EXPECT_TRUE(filled.first == behind.first) << "the first picture";
    EXPECT_TRUE(filled.shown == behind.shown) << "the object's picture";
    EXPECT_TRUE(filled.display == behind.display) << "the display, painted";
    // Neither the pick nor the painting filled a canvas-sized buffer: the
    // display is composed from the layer only once it is read whole.
    EXPECT_EQ(behind.filled, 0);
    work.SetPoster(nullptr);
}

TEST(BitmapPaintSession, TheCanvasRecomposedWhereStrokesLandedMatchesAWholeRecompose) {
    // The canvas view draws the painted object from the session over the
    // cached picture below it; after a stroke only its rectangle is composed
    // again, and that must give the bytes of composing everything again, at
    // the full scale and at the reduced ones of a view zoomed out, and in a
    // picture holding only the part of the canvas a view shows (the second
    // stroke partly outside it).
    SessionEnv env;
    AddTo(env.doc.mainScene, "layer_1", MakeSolidObject("below", "Below", 0, 0, 200, 100, 0xFF20A040));
    env.Obj("below").z = -1;
    env.doc.mainScene.primarySelectedId = "blue";
    env.doc.mainScene.selectedIds = {"blue"};
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    env.session.SetTool(kToolPaintBrush);
    GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings.hardness = 0.5f;
    GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings.opacity = 0.6f;
    CanvasDocument& scene = env.doc.mainScene;
    const CanvasObjectPainter plain = MakeCanvasObjectPainter(scene, false);
    const CanvasObjectPainter painter = [&](CompositeSurface& target, CanvasObject& o, float s, float ox, float oy,
                                            const FilterJob& job) {
        if (o.id != "blue") return plain(target, o, s, ox, oy, job);
        CompositeRenderer renderer(target);
        renderer.world = Affine{s, 0, 0, s, ox, oy};
        env.session.DrawLayer(renderer, target, o, 0, 0, float(env.session.Width()), float(env.session.Height()), false);
    };
    // Blended (4 Multiply, 10 Screen) as a plain draw is.
    for (const auto& [scale, opacity, windowed, mode] :
         {std::tuple{1.0f, 1.0f, false, 0}, std::tuple{1.0f, 0.5f, false, 0}, std::tuple{0.5f, 1.0f, false, 0},
          std::tuple{0.25f, 0.5f, false, 0}, std::tuple{1.0f, 0.5f, true, 0}, std::tuple{0.5f, 1.0f, true, 0},
          std::tuple{1.0f, 0.5f, false, 4}, std::tuple{0.5f, 1.0f, true, 4}, std::tuple{0.25f, 0.5f, false, 10}}) {
        env.Obj("blue").opacity = opacity;
        env.Obj("blue").blendMode = uint8_t(mode);
        CanvasCompositeCache partial, whole;
        partial.scale = whole.scale = scale;
        if (windowed) {
            const RectI shown{int(40 * scale), int(25 * scale), int(80 * scale), int(55 * scale)};
            partial.shown = whole.shown = shown;
            partial.windowLimit = whole.windowLimit = 1;
        }
        ASSERT_TRUE(partial.Prepare(scene, 0, painter));
        // Two strokes apart, each damaging its own rectangle: the two are
        // patched each on its own, not as their bounding box.
        env.session.StrokeBegin(45, 35, kRed, 1.0f);
        env.session.StrokeMove(60, 42, kRed, 1.0f);
        env.session.StrokeEnd();
        env.session.StrokeBegin(108, 66, kRed, 1.0f);
        env.session.StrokeMove(120, 74, kRed, 1.0f);
        env.session.StrokeEnd();
        partial.AddLiveDamage({36, 26, 70, 52});
        partial.AddLiveDamage({98, 56, 130, 84});
        ASSERT_TRUE(partial.Prepare(scene, 0, painter));
        ASSERT_TRUE(whole.Prepare(scene, 0, painter));
        if (windowed) {
            ASSERT_EQ(partial.livePart.window, PictureWindowFor(partial.shown, PictureSide(CanvasPixelSize(scene.width), scale),
                                                           PictureSide(CanvasPixelSize(scene.height), scale), 1));
            ASSERT_LT(partial.live.width, PictureSide(CanvasPixelSize(scene.width), scale));
        } else {
            ASSERT_EQ(partial.live.width, PictureSide(CanvasPixelSize(scene.width), scale));
        }
        ASSERT_EQ(partial.live.width, whole.live.width);
        for (int y = 0; y < whole.live.height; ++y)
            for (int x = 0; x < whole.live.width; ++x)
                ASSERT_EQ(std::memcmp(partial.live.Row(y) + x * 4, whole.live.Row(y) + x * 4, 4), 0)
                    << "scale " << scale << ", opacity " << opacity << ", mode " << mode << " at " << x << "," << y;
        EXPECT_EQ(partial.composeCount, 1);
        EXPECT_TRUE(partial.lastChangePatched);
    }
    GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings = DefaultSlotBrushSettings();
}
// Where jobs run on workers, the view composes a session's first picture
// off the interface thread from a copy of the display as it was prepared.
// That picture has the bytes of composing in place from the session, with a
// masked, half-opaque object between one below and one the session hides;
// the copy is handed out once, and not at all once anything may have written
// the display; a job in flight is dropped by the next update.
TEST(BitmapPaintSession, TheFirstPictureComposedOnAWorkerEqualsTheOneComposedInPlace) {
    BackgroundWork& work = BackgroundWork::Get();
    PostBox box;
    work.SetPoster(box.Poster());
    {
        SessionEnv env;
        CanvasDocument& scene = env.doc.mainScene;
        AddTo(scene, "layer_1", MakeSolidObject("below", "Below", 0, 0, 200, 100, 0xFF20A040));
        AddTo(scene, "layer_1", MakeSolidObject("above", "Above", 30, 30, 60, 30, 0xFFC02020));
        env.Obj("below").z = -1;
        env.Obj("above").z = 1;
        CanvasObject& blue = env.Obj("blue");
        blue.opacity = 0.5f;
        blue.maskWidth = 40, blue.maskHeight = 20, blue.maskEnabled = true;
        blue.maskPixels.assign(40 * 20, 255);
        for (int i = 0; i < 40 * 20; i += 3) blue.maskPixels[size_t(i)] = uint8_t(i % 251);
        scene.SelectObject("blue");
        if (!env.doc.ReadSettingToggle(kCmdHideTopLayersOnBitmap))
            SettingToggleCommands(env.doc).OnSettingToggle(kCmdHideTopLayersOnBitmap);
        const auto prepare = [&] {
            ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
            WaitUntil([&] { return env.session.DisplayReady(); }, [&] { box.Pump(); });
            ASSERT_TRUE(env.session.DisplayReady());
        };
        prepare();
        ASSERT_TRUE(env.session.HidesObject("above"));
        std::shared_ptr<ScenePaintSession> prepared = env.session.TakePreparedPicture();
        ASSERT_TRUE(prepared);
        EXPECT_FALSE(env.session.TakePreparedPicture());

        const JobKey key{JobKind::Compose, nullptr, "test"};
        int landed = 0;
        CanvasCompositeCache onWorker, inPlace;
        onWorker.ComposeInBackground(scene, 7, "", key, [&] { ++landed; }, 0, prepared, env.session.isolation());
        work.Wait(key);
        ASSERT_EQ(landed, 1);
        ASSERT_TRUE(onWorker.Current(scene, 7));
        ASSERT_TRUE(inPlace.Prepare(scene, 7,
                                    MakeSessionPainter(MakeCanvasObjectPainter(scene), env.session.ForScene(),
                                                       [&] { return env.session.isolation(); }, false)));
        ASSERT_EQ(onWorker.live.width, inPlace.live.width);
        ASSERT_EQ(onWorker.live.height, inPlace.live.height);
        for (int y = 0; y < inPlace.live.height; ++y)
            ASSERT_EQ(std::memcmp(onWorker.live.Row(y), inPlace.live.Row(y), size_t(inPlace.live.width) * 4), 0)
                << "row " << y;

        // An update while the job is in flight: what it made is not taken.
        onWorker.ComposeInBackground(scene, 8, "", key, [&] { ++landed; }, 0, prepared, env.session.isolation());
        onWorker.OnUpdate(1);
        work.Wait(key);
        EXPECT_EQ(landed, 1);
        EXPECT_FALSE(onWorker.Current(scene, 8));

        // A dab after the preparation: no copy is handed out.
        env.session.RestoreHiddenLayers();
        prepare();
        env.Dab(60, 50);
        EXPECT_FALSE(env.session.TakePreparedPicture());

        // With the copy gone, a new one is asked of the stroke thread, once,
        // instead of being made here: it lands after the dab queued before
        // it, takes the one queued after it as the display does, and draws
        // what composing in place from the session draws.
        const auto queuedDab = [&](float x, float y, uint32_t colour) {
            env.session.StrokeBegin(x, y, colour, 1.0f);
            env.session.StrokeEnd();
        };
        queuedDab(70, 45, 0xFF00FF00);
        EXPECT_FALSE(env.session.ShownPictureCopy());
        EXPECT_TRUE(env.session.ShownPictureCopyAsked());
        EXPECT_FALSE(env.session.ShownPictureCopy());
        queuedDab(80, 55, 0xFFFF00FF);
        WaitUntil([&] { return !env.session.ShownPictureCopyAsked() && !env.session.StrokeWorkPending(); },
                  [&] { box.Pump(); });
        ASSERT_FALSE(env.session.ShownPictureCopyAsked());
        ASSERT_FALSE(env.session.StrokeWorkPending());
        std::shared_ptr<ScenePaintSession> copied = env.session.ShownPictureCopy();
        ASSERT_TRUE(copied);
        CanvasCompositeCache fromCopy, here;
        fromCopy.ComposeInBackground(scene, 9, "", key, [&] { ++landed; }, 0, copied, env.session.isolation());
        work.Wait(key);
        ASSERT_TRUE(fromCopy.Current(scene, 9));
        ASSERT_TRUE(here.Prepare(scene, 9,
                                 MakeSessionPainter(MakeCanvasObjectPainter(scene), env.session.ForScene(),
                                                    [&] { return env.session.isolation(); }, false)));
        for (int y = 0; y < here.live.height; ++y)
            ASSERT_EQ(std::memcmp(fromCopy.live.Row(y), here.live.Row(y), size_t(here.live.width) * 4), 0)
                << "row " << y;
        EXPECT_NE(std::memcmp(here.live.Row(55) + 80 * 4, inPlace.live.Row(55) + 80 * 4, 4), 0)
            << "the last dab is in the picture";

        // Ended while a copy is on its way: nothing of it is left.
        EXPECT_FALSE(env.session.ShownPictureCopy());
        env.session.RestoreHiddenLayers();
        EXPECT_FALSE(env.session.ShownPictureCopyAsked());
        box.Pump();
    }
    work.SetPoster(nullptr);
}

// Painting a turned or warped object with a Glow keeps the drawn picture
// outside what was painted (and the filter's reach around it): erasing a small
// rectangle inside, and a dab past its edge that grows it. The object keeps
// its rotation and its warp.
TEST(BitmapPaintSession, PaintingATurnedOrWarpedFilteredObjectKeepsThePictureAround) {
    const Quad warp{0.05f, 0.1f, 0.9f, 0.0f, 1.0f, 0.85f, 0.1f, 1.0f};
    struct Case {
        float rotation;
        bool warped, masked, pastTheEdge, opaqueToItsEdges;
    };
    for (const Case k : {Case{27, true, false, false, false}, Case{-40, false, false, false, false},
                         Case{0, true, false, false, false}, Case{27, true, true, false, false},
                         Case{27, false, false, true, false}, Case{12, false, false, false, true}}) {
        SCOPED_TRACE(testing::Message() << "rotation " << k.rotation << " warped " << k.warped << " masked "
                                        << k.masked << " past the edge " << k.pastTheEdge << " opaque to its edges "
                                        << k.opaqueToItsEdges);
        SessionEnv env;
        CanvasDocument& scene = env.doc.mainScene;
        CanvasObject disc = MakeBitmapObject("disc", "Disc", 60.3f, 20, 80, 60, PngOf(80, 60, [&](int x, int y) {
            if (k.opaqueToItsEdges) return ((x / 8 + y / 8) & 1) ? 0xFF203060u : 0xFFF0E8D0u;
            const float dx = (x + 0.5f - 40) / 34, dy = (y + 0.5f - 30) / 24;
            return dx * dx + dy * dy <= 1 ? 0xFF20A0E0u : 0u;
        }));
        if (k.opaqueToItsEdges) {
            disc.x = 60;
            disc.effects.push_back(MakeEffectInstance(kEffectInnerBevel));
            disc.effects.push_back(MakeEffectInstance(kEffectDropShadow));
        }
        disc.rotation = k.rotation;
        if (k.warped) disc.warp = warp;
        if (k.masked) {
            disc.maskWidth = 40, disc.maskHeight = 30, disc.maskEnabled = true;
            disc.maskPixels.assign(40 * 30, 255);
            for (int i = 0; i < 40 * 15; ++i) disc.maskPixels[size_t(i)] = 90;
        }
        if (!k.opaqueToItsEdges) disc.effects.push_back(MakeEffectInstance(kEffectGlow));
        AddTo(scene, "layer_1", disc);
        scene.SelectObject("disc");
        auto render = [&] {
            std::vector<uint8_t> out(200 * 100 * 4);
            EXPECT_TRUE(RenderSceneImage(scene, ComposeOutput{out.data(), 200, 100, 800}));
            return out;
        };
        const std::vector<uint8_t> before = render();
        ASSERT_TRUE(env.session.Begin(env.doc, "disc", false));
        int cx = 100, cy = 49, reach = 12;  // the painted place and the Glow's reach around it
        if (k.pastTheEdge) {
            cx = 150, cy = 50, reach = 17;
            env.session.SetTool(kToolPaintBrush);
            env.Dab(float(cx), float(cy));
        } else {
            scene.EnsureSelectionMask();
            const std::vector<uint8_t> full(8 * 6, 255);
            scene.selectionMask->WriteRect(cx - 4, cy - 3, 8, 6, full.data());
            env.session.EraseSelection(env.doc);
        }
        env.session.Commit(env.doc);
        ASSERT_FALSE(env.session.IsActive());
        EXPECT_EQ(env.Obj("disc").rotation, k.rotation);
        EXPECT_EQ(env.Obj("disc").warp.IsIdentity(), !k.warped);
        EXPECT_EQ(env.Obj("disc").HasUsableMask(), k.masked);
        const std::vector<uint8_t> after = render();
        const size_t centre = (size_t(cy) * 200 + size_t(cx)) * 4;
        if (k.pastTheEdge) EXPECT_GT(after[centre + 2], 200) << "the red dab is drawn";
        else EXPECT_NE(after[centre], before[centre]) << "the rectangle is erased";
        int changed = 0, worst = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) {
                if (std::abs(x - cx) <= reach && std::abs(y - cy) <= reach) continue;
                for (int c = 0; c < 4; ++c) {
                    const size_t i = (size_t(y) * 200 + size_t(x)) * 4 + size_t(c);
                    const int d = std::abs(int(before[i]) - int(after[i]));
                    worst = std::max(worst, d);
                    changed += d > 1;
                }
            }
        EXPECT_EQ(changed, 0) << "largest difference " << worst;
    }
}


// The layer list's thumbnail follows the painting from a small picture the
// session keeps current from the rectangles that changed: after strokes on
// either thread, an undo and a redo, it must equal the object's rectangle of
// the display reduced whole, and a picture handed out earlier stays as it was.
TEST(BitmapPaintSession, TheShownObjectPictureFollowsThePaintingAsAWholeReduceWould) {
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "stroke thread" : "inline");
        SessionEnv env;
        CanvasDocument& scene = env.doc.mainScene;
        scene.width = 1000;
        scene.height = 400;
        // Wider than the picture's 360 pixels (reduced by 3), partly off the canvas at an odd offset.
        AddTo(scene, "layer_1", MakeSolidObject("wide", "Wide", -131, 17, 1200, 300, 0xFF3080C0));
        env.session.Strokes().SetThreaded(threaded);
        ASSERT_TRUE(env.session.Begin(env.doc, "wide", false));
        env.session.SetTool(kToolPaintBrush);
        GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings.size = 23;
        auto expected = [&] {
            DocumentEditSession::WorkingSurface s;
            EXPECT_TRUE(env.session.GetShownSurface(s));
            const int f = 3, left = 0, top = 17;
            BitmapPtr out = Bitmap::Create(400, 100);
            ClearTarget(RasterTarget::Of(*out), 0);
            BitmapPtr part = ReduceBitmap(s.pixels + top * s.stride + left * 4, 1000, 300, s.stride, f);
            for (int y = 0; y < part->Height(); ++y)
                std::memcpy(out->Row32(y) + (left + 131) / f, part->Row32(y), size_t(part->Width()) * 4);
            return out;
        };
        auto same = [](const BitmapPtr& a, const BitmapPtr& b) {
            if (!a || !b || a->Width() != b->Width() || a->Height() != b->Height()) return false;
            for (int y = 0; y < a->Height(); ++y)
                if (std::memcmp(a->Row(y), b->Row(y), size_t(a->Width()) * 4) != 0) return false;
            return true;
        };
        env.session.LayerView();  // the display is filled
        const BitmapPtr first = env.session.ShownObjectPicture();
        ASSERT_TRUE(first);
        EXPECT_TRUE(same(first, expected()));
        const BitmapPtr firstCopy = first->Clone();
        for (const auto& [x, y] : {std::pair{3.0f, 20.0f}, {500.0f, 200.0f}, {994.0f, 390.0f}}) {
            env.session.StrokeBegin(x, y, kRed, 1.0f);
            env.session.StrokeMove(x + 37, y - 11, 0xFF00FF00u, 1.0f);
            env.session.StrokeEnd();
            env.session.LayerView();
            EXPECT_TRUE(same(env.session.ShownObjectPicture(), expected())) << x;
        }
        EXPECT_TRUE(same(first, firstCopy));
        EXPECT_FALSE(same(first, env.session.ShownObjectPicture()));
        env.session.UndoStroke();
        EXPECT_TRUE(same(env.session.ShownObjectPicture(), expected()));
        env.session.RedoStroke();
        EXPECT_TRUE(same(env.session.ShownObjectPicture(), expected()));
        GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings = DefaultSlotBrushSettings();
    }
}

// The commit hands the display's own pixels to the object where the painting
// covers at least a quarter of the canvas (packing the rows in place when it
// is narrower), and copies a smaller rectangle. Every way stores the bytes of
// a plain copy of the rectangle; strokes undone in the session are kept as
// redo steps from a display of their own, and a commit the history refuses
// keeps a display that still shows the painting.
TEST(BitmapPaintSession, TheCommittedPictureIsTheDisplayedRectangleHoweverItIsTaken) {
    struct Case {
        const char* what;
        int x, y, w, h;
    };
    const Case cases[] = {{"whole canvas", 0, 0, 200, 100},
                          {"full rows", 0, 20, 200, 60},
                          {"packed in place", 50, 20, 120, 60},
                          {"copied", 50, 40, 40, 20}};
    for (const Case& c : cases)
        for (int ending = 0; ending < 3; ++ending) {  // plain, a stroke undone, refused once
            SCOPED_TRACE(testing::Message() << c.what << " ending " << ending);
            SessionEnv env;
            env.doc.mainScene.DeleteObject("blue");
            AddTo(env.doc.mainScene, "layer_1", MakeSolidObject("o", "O", float(c.x), float(c.y), c.w, c.h, 0x80336699));
            ASSERT_TRUE(env.session.Begin(env.doc, "o", false));
            env.session.SetTool(kToolPaintBrush);
            env.Dab(float(c.x + 6), float(c.y + 6));
            const std::vector<uint8_t> shown = DisplayBytes(env.session);
            if (ending == 1) {
                env.Dab(float(c.x + c.w - 6), float(c.y + c.h - 6), 0xFF00FF00u);
                env.session.UndoStroke();
            }
            if (ending == 2) {
                env.doc.historyBudget = 64;
                env.session.Commit(env.doc);
                ASSERT_TRUE(env.session.IsActive());
                EXPECT_EQ(DisplayBytes(env.session), shown);
                env.doc.historyBudget = DefaultHistoryBudget();
            }
            env.session.Commit(env.doc);
            ASSERT_FALSE(env.session.IsActive());
            const CanvasObject& o = env.Obj("o");
            ASSERT_EQ(o.x, float(c.x));
            ASSERT_EQ(o.y, float(c.y));
            ASSERT_EQ(o.width, float(c.w));
            ASSERT_EQ(o.height, float(c.h));
            BitmapPtr expected = Bitmap::Create(c.w, c.h);
            for (int y = 0; y < c.h; ++y)
                std::memcpy(expected->Row(y), shown.data() + (size_t(c.y + y) * 200 + size_t(c.x)) * 4, size_t(c.w) * 4);
            std::vector<uint8_t> png;
            ASSERT_TRUE(EncodeBitmapToPng(*expected, png));
            EXPECT_TRUE(o.parts.front().encoded.WaitEqual(png));
            if (ending == 1) {
                // The undone stroke is one redo step away, on its own pixels.
                ASSERT_EQ(env.doc.mainUndo.redo.size(), 1u);
                env.doc.OnEditRedo();
                BitmapPtr redone = PictureOf(env.Obj("o"));
                ASSERT_TRUE(redone);
                EXPECT_EQ(redone->Pixel(c.w - 6, c.h - 6), 0xFF00FF00u);
                EXPECT_EQ(redone->Pixel(6, 6), expected->Pixel(6, 6));
            }
        }
}

// The commit stores the working layer without the mask. Where the display
// holds those pixels already it is not read back from the layer: the stored
// picture must be the one reading it back gives, whatever the display shows
// besides (a stroke still open, an adjustment's preview left on it, a mask).
TEST(BitmapPaintSession, ACommitStoresTheLayerWhetherOrNotItReadsItBack) {
    struct Case {
        const char* what;
        bool threaded;
        float opacity;
        void (*edit)(SessionEnv&);
    };
    const Case cases[] = {
        {"a stroke", false, 1.0f, [](SessionEnv& env) { QueuePath(env.session, true); }},
        {"a stroke on the stroke thread", true, 0.5f, [](SessionEnv& env) { QueuePath(env.session, true); }},
        {"a translucent stroke still open", false, 0.5f, [](SessionEnv& env) { QueuePath(env.session, false); }},
        {"a stroke undone and redone", true, 1.0f,
         [](SessionEnv& env) {
             QueuePath(env.session, true);
             env.session.UndoStroke();
             env.session.RedoStroke();
         }},
        {"a preview left over the display", false, 1.0f,
         [](SessionEnv& env) {
             QueuePath(env.session, true);
             DocumentEditSession::PreviewSurface preview;
             ASSERT_TRUE(env.session.GetPreviewSurface(preview));
             for (int y = 30; y < 60; ++y) std::memset(preview.pixels + y * preview.stride + 40 * 4, 0x5A, 100 * 4);
         }},
        {"a mask plane", true, 1.0f,
         [](SessionEnv& env) {
             env.session.SetTool(kToolEraseMask);
             env.Dab(60, 45);
             env.session.SetTool(kToolPaintBrush);
             QueuePath(env.session, true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionEnv envs[2];
        for (int reads = 0; reads < 2; ++reads) {
            SessionEnv& env = envs[reads];
            OpenFor(env, kToolPaintBrush, 10, c.threaded, c.opacity);
            // The commit's path is chosen before the stroke: the stroke lane
            // may still be drawing when the commit is asked for.
            env.session.UseReferencePaths({.commitReadsWholeLayer = reads == 1});
            c.edit(env);
            env.session.Commit(env.doc);
            ASSERT_FALSE(env.session.IsActive());
        }
        ExpectSamePicture(envs[0].Obj("blue"), envs[1].Obj("blue"));
        EXPECT_EQ(envs[0].Obj("blue").maskPixels, envs[1].Obj("blue").maskPixels);
        EXPECT_EQ(envs[0].doc.mainUndo.undo.size(), envs[1].doc.mainUndo.undo.size());
    }
    GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings = DefaultSlotBrushSettings();
}

// Where the display does not hold the layer's pixels (a mask laid over
// them, a preview lent out), the commit stores the layer without reading it
// back: the picture's pixels are copied out of the layer by a job, inline or
// on a worker. Either way the object ends as reading the layer back leaves
// it: picture, bytes, placement, mask and undo step; a commit the history
// refuses leaves the session open with its layer. One keeping an undone
// stroke redoable copies that stroke's picture out of the same layer, the
// object's mask plane going with each step where nothing wrote it, or reads
// the layer back as before where the session wrote the mask (it differs
// from step to step).
TEST(BitmapPaintSession, ACommitFromTheLayerStoresWhatReadingItBackStores) {
    struct Case {
        const char* what;
        bool maskPlane, wholeCanvas, writeMask, lend, keepRedo, refuseOnce, filtered;
    };
    const Case cases[] = {
        {"masked, plane kept", true, false, false, false, false, false, false},
        {"masked, plane written", true, false, true, false, false, false, false},
        {"masked, whole canvas", true, true, true, false, false, false, false},
        {"masked, filtered", true, false, false, false, false, false, true},
        {"lent display", false, false, false, true, false, false, false},
        {"masked, refused once", true, false, true, false, false, true, false},
        {"masked, a stroke kept redoable", true, false, false, false, true, false, false},
        {"masked, plane written, a stroke kept redoable", true, false, true, false, true, false, false},
        {"lent display, a stroke kept redoable", false, false, false, true, true, false, false},
    };
    struct Seen {
        float x, y, width, height;
        int32_t maskWidth, maskHeight;
        std::vector<uint8_t> mask;
        size_t undo, redo;
        bool operator==(const Seen&) const = default;
    };
    const auto seenOf = [](SessionEnv& env, const CanvasObject& o) {
        return Seen{o.x, o.y, o.width, o.height, o.maskWidth, o.maskHeight,
                    std::vector<uint8_t>(o.maskPixels.data(), o.maskPixels.data() + o.maskPixels.size()),
                    env.doc.mainUndo.undo.size(), env.doc.mainUndo.redo.size()};
    };
    const std::vector<uint32_t> green(30 * 10, 0xFF00FF00u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reading the layer back; from the layer inline; on a worker.
        SessionEnv envs[3];
        for (int path = 0; path < 3; ++path) {
            SCOPED_TRACE(path);
            SessionEnv& env = envs[path];
            const std::string id = c.wholeCanvas ? "bg" : "blue";
            if (c.wholeCanvas) AddTo(env.doc.mainScene, "layer_1", MakeSolidObject("bg", "Backdrop", 0, 0, 200, 100, 0xFF336699));
            CanvasObject& o = env.Obj(id);
            if (c.maskPlane) {
                const int32_t mw = int32_t(o.width), mh = int32_t(o.height);
                std::vector<uint8_t> plane(size_t(mw) * size_t(mh));
                for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(100 + i % 131);
                o.maskPixels = plane;
                o.maskWidth = mw, o.maskHeight = mh, o.maskEnabled = true;
            }
            if (c.filtered) o.effects.push_back(MakeEffectInstance(kEffectInvert));
            ASSERT_TRUE(env.session.Begin(env.doc, id, false));
            if (c.writeMask) {
                env.session.SetTool(kToolEraseMask);
                env.Dab(60, 45);
            }
            env.session.SetTool(kToolPaintBrush);
            QueuePath(env.session, true);
            env.session.FinishStrokeWork();
            ASSERT_TRUE(env.session.WritePixels(80, 5, 30, 10, reinterpret_cast<const uint8_t*>(green.data()), 30 * 4));
            if (c.keepRedo) env.session.UndoStroke();
            if (c.lend) {
                DocumentEditSession::PreviewSurface preview;
                ASSERT_TRUE(env.session.GetPreviewSurface(preview));
                for (int y = 30; y < 60; ++y) std::memset(preview.pixels + y * preview.stride + 40 * 4, 0x5A, 100 * 4);
            }
            PostBox box;
            if (path == 2) BackgroundWork::Get().SetPoster(box.Poster());
            env.session.UseReferencePaths({.commitReadsWholeLayer = path == 0});
            if (c.refuseOnce) {
                const std::vector<uint8_t> mask = env.session.Mask();
                env.doc.historyBudget = 64;
                env.session.Commit(env.doc);
                env.doc.historyBudget = DefaultHistoryBudget();
                ASSERT_TRUE(env.session.IsActive());
                EXPECT_EQ(env.session.Mask(), mask);
                // The layer is the session's again: a dab paints into it.
                env.Dab(150, 80);
            }
            env.session.Commit(env.doc);
            if (path == 2) {
                BackgroundWork::Get().WaitAll();
                // The copy starts once the frame showing the commit is drawn
                // (the posted call): it would take the cores that frame waits for.
                const EncodedBytes& stored = env.Obj(id).parts.front().encoded;
                EXPECT_TRUE(stored.PixelsPending());
                box.Pump();
                BackgroundWork::Get().WaitAll();
                EXPECT_FALSE(stored.PixelsPending());
                BackgroundWork::Get().SetPoster(nullptr);
            }
            ASSERT_FALSE(env.session.IsActive());
        }
        const std::string id = c.wholeCanvas ? "bg" : "blue";
        const auto expectSame = [&](const char* stage) {
            SCOPED_TRACE(stage);
            for (int path = 1; path < 3; ++path) {
                SCOPED_TRACE(path);
                ExpectSamePicture(envs[0].Obj(id), envs[path].Obj(id));
                EXPECT_TRUE(envs[0].Obj(id).parts.front().encoded.WaitEqual(envs[path].Obj(id).parts.front().encoded));
                EXPECT_TRUE(seenOf(envs[0], envs[0].Obj(id)) == seenOf(envs[path], envs[path].Obj(id)));
            }
        };
        expectSame("committed");
        // The step brings back the object it replaced, and again the new one.
        for (SessionEnv& env : envs) env.doc.OnEditUndo();
        expectSame("undone");
        for (SessionEnv& env : envs) env.doc.OnEditRedo();
        expectSame("redone");
        if (c.keepRedo) {
            for (SessionEnv& env : envs) env.doc.OnEditRedo();
            expectSame("the kept stroke redone");
        }
    }
    GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings = DefaultSlotBrushSettings();
}

// "All Layers" cloning reads a flattened copy of the canvas. On the stroke
// thread it is made there, behind the strokes queued before it, from the
// working layer: the click that sets the source does not wait for it, and
// the strokes clone the same bytes as inline ones, also when a stroke is
// queued before the last one has landed. A mask on the painted object is
// applied to the working layer's pixels there (inline the display has it):
// its hidden, partly shown and shown pixels lie under the source.
TEST(BitmapPaintSession, TheCloneBackdropMadeOnTheStrokeThreadClonesTheBytesOfInlineStrokes) {
    for (int tool : {int(kToolCloneBrush), int(kToolHealingCloneBrush)})
        for (bool masked : {false, true}) {
            SCOPED_TRACE(testing::Message() << "tool " << tool << " masked " << masked);
            SessionEnv inline_, threaded;
            for (SessionEnv* env : {&inline_, &threaded}) {
                // Another object below the painted one and one above it, half
                // transparent, both under the clone source.
                AddTo(env->doc.mainScene, "layer_1", MakeSolidObject("under", "Under", 0, 0, 60, 60, 0xFF20C040));
                env->doc.mainScene.FindObject("under")->z = -1;
                AddTo(env->doc.mainScene, "layer_1", MakeSolidObject("over", "Over", 20, 30, 40, 40, 0x80C02020));
                if (masked) {
                    CanvasObject& blue = env->Obj("blue");
                    std::vector<uint8_t> plane(40 * 20);
                    for (int y = 0; y < 20; ++y)
                        for (int x = 0; x < 40; ++x)
                            plane[size_t(y) * 40 + x] = uint8_t(std::clamp(x * 9 - y * 4, 0, 255));
                    blue.maskWidth = 40;
                    blue.maskHeight = 20;
                    blue.maskEnabled = true;
                    blue.maskPixels = std::move(plane);
                }
                OpenFor(*env, tool, 16, env == &threaded);
                env->session.SetCloneSource(30, 40);
                env->session.BuildCloneBackdrop();  // as an Alt+click asks for it
                QueuePath(env->session, true);
                QueuePath(env->session, false);  // queued before the first has landed
                env->session.StrokeEnd();
            }
            EXPECT_EQ(LayerBytes(threaded.session), LayerBytes(inline_.session));
            EXPECT_EQ(DisplayBytes(threaded.session), DisplayBytes(inline_.session));
            GetToolBrushSettings(tool)->ActiveSlot().settings = DefaultSlotBrushSettings();
        }
}

namespace {

// An 80 x 60 bitmap object at (x, y), turned, with a planeW x planeH mask
// plane of varied bytes stretched over it.
CanvasObject ObjectWithPlane(const char* id, float x, float y, float rotation, int planeW, int planeH) {
    CanvasObject o = MakeBitmapObject(id, "O", x, y, 80, 60, SolidPng(80, 60, 0xFF336699u));
    o.rotation = rotation;
    o.maskWidth = planeW, o.maskHeight = planeH, o.maskEnabled = true;
    std::vector<uint8_t> plane(size_t(planeW) * planeH);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 37 % 251);
    o.maskPixels = std::move(plane);
    return o;
}

}  // namespace

// The session's mask is the object's plane under each canvas pixel the
// turned object covers, looked up as it always was: the plane stretched over
// the object, the local point scaled and truncated to a plane pixel, clamped
// at the plane's edges; 255 elsewhere. Editing the mask itself, the display
// shows that byte as grey. The rows are shared out over the threads.
TEST(BitmapPaintSession, TheSessionMaskIsThePlaneUnderEachCoveredPixel) {
    struct Case {
        float rotation;
        int planeW, planeH;
        bool maskMode, threaded;
    };
    for (const Case k : {Case{0, 80, 60, false, false}, Case{27, 40, 30, false, true}, Case{-90, 37, 61, false, false},
                         Case{27, 40, 30, true, true}, Case{-131, 80, 60, true, false}}) {
        SCOPED_TRACE(testing::Message() << "rotation " << k.rotation << " plane " << k.planeW << " x " << k.planeH
                                        << " mask mode " << k.maskMode << " threaded " << k.threaded);
        SessionEnv env;
        const CanvasObject o = ObjectWithPlane("o", 60.3f, 20.6f, k.rotation, k.planeW, k.planeH);
        const std::vector<uint8_t> plane(o.maskPixels.data(), o.maskPixels.data() + o.maskPixels.size());
        AddTo(env.doc.mainScene, "layer_1", o);
        if (k.maskMode) env.doc.mainScene.selectedMaskObjectId = "o";
        env.session.Strokes().SetThreaded(k.threaded);
        ASSERT_TRUE(env.session.Begin(env.doc, "o", false));
        const std::vector<uint8_t>& mask = env.session.Mask();
        const std::vector<uint8_t> shown = DisplayBytes(env.session);
        const float t = k.rotation * kPiF / 180.0f, ct = std::cos(t), st = std::sin(t);
        const float cx = 60.3f + 40.0f, cy = 20.6f + 30.0f;
        int covered = 0, wrong = 0;
        for (int py = 0; py < 100; ++py)
            for (int px = 0; px < 200; ++px) {
                const float dx = float(px) + 0.5f - cx, dy = float(py) + 0.5f - cy;
                const float u = dx * ct + dy * st, v = -dx * st + dy * ct;
                const bool inside = u >= -40.0f && u <= 40.0f && v >= -30.0f && v <= 30.0f;
                uint8_t expected = 255;
                if (inside) {
                    const int col = std::clamp(int((u + 40.0f) * (float(k.planeW) / 80.0f)), 0, k.planeW - 1);
                    const int row = std::clamp(int((v + 30.0f) * (float(k.planeH) / 60.0f)), 0, k.planeH - 1);
                    expected = plane[size_t(row) * k.planeW + col];
                    ++covered;
                }
                const size_t i = size_t(py) * 200 + px;
                if (k.maskMode) wrong += inside && (shown[i * 4] != expected || shown[i * 4 + 3] != 255);
                else wrong += mask[i] != expected;
            }
        EXPECT_GT(covered, 4000);
        EXPECT_EQ(wrong, 0);
        env.session.Cancel(env.doc);
    }
}

namespace {

// The session's picture drawn at 1:1 onto a clear canvas-sized surface.
std::vector<uint8_t> DrawnPicture(ScenePaintSession& session, CanvasObject& o) {
    CompositeSurface surface;
    EXPECT_TRUE(surface.Create(session.CanvasWidth(), session.CanvasHeight()));
    surface.Clear(0);
    CompositeRenderer renderer(surface);
    session.DrawLayer(renderer, surface, o, 0, 0, float(surface.width), float(surface.height), true);
    return std::vector<uint8_t>(surface.pixels, surface.pixels + size_t(surface.width) * surface.height * 4);
}

}  // namespace

// The mask hides paint in progress as it hides the paint a stroke leaves:
// with the stroke open and after it ends, the display of a masked object is
// that of the same object unmasked with the mask applied, for an opaque
// brush (straight into the layer) and a translucent one (through a scratch
// layer shown over it). On the stroke thread, a copy of the display asked
// for while the stroke is open draws as the display does.
TEST(BitmapPaintSession, TheMaskHidesTheStrokeInProgressAsItHidesTheEndedStroke) {
    // The blue object's columns 10 to 19 hidden, 20 to 24 half shown.
    std::vector<uint8_t> plane(40 * 20, 255);
    for (int y = 0; y < 20; ++y)
        for (int x = 10; x < 25; ++x) plane[size_t(y) * 40 + size_t(x)] = x < 20 ? 0 : 100;
    auto maskAt = [&](int x, int y) {
        return x >= 50 && x < 90 && y >= 40 && y < 60 ? plane[size_t(y - 40) * 40 + size_t(x - 50)] : uint8_t(255);
    };
    for (bool threaded : {false, true})
        for (float opacity : {1.0f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << (threaded ? "stroke thread" : "inline") << ", opacity " << opacity);
            SessionEnv masked, plain;
            CanvasObject& o = masked.Obj("blue");
            o.maskWidth = 40, o.maskHeight = 20, o.maskEnabled = true;
            o.maskPixels = plane;
            OpenFor(masked, kToolPaintBrush, 8, threaded, opacity);
            OpenFor(plain, kToolPaintBrush, 8, threaded, opacity);
            const std::vector<uint8_t> unpainted = DisplayBytes(plain.session);
            auto expectMaskedPlain = [&](const char* when) {
                SCOPED_TRACE(when);
                const std::vector<uint8_t> m = DisplayBytes(masked.session), p = DisplayBytes(plain.session);
                // The stroke crosses the hidden columns (canvas x 60 to 69).
                EXPECT_NE(std::memcmp(&p[(49 * 200 + 65) * 4], &unpainted[(49 * 200 + 65) * 4], 4), 0);
                EXPECT_EQ(m[(49 * 200 + 65) * 4 + 3], 0);
                int wrong = 0;
                for (int y = 0; y < 100; ++y)
                    for (int x = 0; x < 200; ++x) {
                        const size_t i = (size_t(y) * 200 + size_t(x)) * 4;
                        const int a = (maskAt(x, y) * p[i + 3] + 127) / 255;
                        wrong += m[i] != p[i] || m[i + 1] != p[i + 1] || m[i + 2] != p[i + 2] || m[i + 3] != a;
                    }
                EXPECT_EQ(wrong, 0);
            };
            QueuePath(masked.session, false);
            QueuePath(plain.session, false);
            if (threaded) {
                PostBox box;
                BackgroundWork::Get().SetPoster(box.Poster());
                masked.session.FinishStrokeWork();  // the display is ready, the dabs so far landed
                EXPECT_FALSE(masked.session.ShownPictureCopy());
                EXPECT_TRUE(masked.session.ShownPictureCopyAsked());
                WaitUntil([&] { return !masked.session.ShownPictureCopyAsked(); }, [&] { box.Pump(); });
                const std::shared_ptr<ScenePaintSession> copy = masked.session.ShownPictureCopy();
                BackgroundWork::Get().SetPoster(nullptr);
                ASSERT_TRUE(copy);
                EXPECT_TRUE(DrawnPicture(*copy, o) == DrawnPicture(*masked.session.ForScene(), o));
            }
            expectMaskedPlain("stroke open");
            masked.session.StrokeEnd();
            plain.session.StrokeEnd();
            expectMaskedPlain("stroke ended");
            GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings = DefaultSlotBrushSettings();
        }
}

namespace {

// An 8 x 8 green square written as one edit at (52, 42), as the inpaint
// workspace's Apply writes its fill into an open session.
bool WriteSquare(BitmapPaintSession& session) {
    std::vector<uint32_t> square(64, 0xFF00FF00u);
    return session.WritePixels(52, 42, 8, 8, reinterpret_cast<const uint8_t*>(square.data()), 8 * 4);
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Undo and Redo of an edit patch the display where the edit lies and tell
// the view that rectangle, so the canvas is not composed again as a whole;
// without a view to tell, the document redraws everything as before.
TEST(BitmapPaintSession, UndoAndRedoOfAnEditShowOnlyItsRectangle) {
    for (bool listening : {true, false}) {
        SCOPED_TRACE(listening);
        SessionEnv env;
        env.doc.SetPaintSessionProvider(&env.host);
        std::vector<PaintRect> told;
        if (listening) env.session.Strokes().SetLandedListener([&](const PaintRect& r) { told.push_back(r); });
        ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
        const std::vector<uint32_t> before = LayerBytes(env.session);
        const std::vector<uint8_t> shownBefore = DisplayBytes(env.session);
        ASSERT_TRUE(WriteSquare(env.session));
        const std::vector<uint32_t> after = LayerBytes(env.session);
        const std::vector<uint8_t> shownAfter = DisplayBytes(env.session);
        env.doc.SetModifiedFlag(false);
        const uint64_t counter = env.doc.changeCounter;
        env.doc.OnEditUndo();
        EXPECT_EQ(LayerBytes(env.session), before);
        EXPECT_EQ(DisplayBytes(env.session), shownBefore);
        EXPECT_TRUE(env.doc.IsModified());
        env.doc.SetModifiedFlag(false);
        env.doc.OnEditRedo();
        EXPECT_EQ(LayerBytes(env.session), after);
        EXPECT_EQ(DisplayBytes(env.session), shownAfter);
        EXPECT_TRUE(env.doc.IsModified());
        if (!listening) {
            EXPECT_EQ(env.doc.changeCounter, counter + 2);
            continue;
        }
        EXPECT_EQ(env.doc.changeCounter, counter);
        ASSERT_EQ(told.size(), 2u);
        for (const PaintRect& r : told) {
            EXPECT_TRUE(r.left <= 52 && r.top <= 42 && r.right >= 60 && r.bottom >= 50);
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 200 && r.bottom <= 100);
        }
    }
}

// A Save while the session is back where it began writes the object as it
// is and leaves the session open, the undone edit still redoable in it; the
// files are those of saving with the session ended. A session that made its
// object for itself is still ended (the empty object goes).
TEST(BitmapPaintSession, SaveWithEveryEditUndoneKeepsTheSessionAndItsRedo) {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string kept = (dir / "session_kept.qvk").string(), ended = (dir / "session_ended.qvk").string();
    SessionEnv env, ref;
    env.doc.SetPaintSessionProvider(&env.host);
    ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
    ASSERT_TRUE(WriteSquare(env.session));
    env.doc.OnEditUndo();
    ASSERT_TRUE(env.doc.OnSaveDocument(kept));
    EXPECT_TRUE(env.session.IsActive());
    EXPECT_FALSE(env.doc.IsModified());
    ASSERT_TRUE(ref.doc.OnSaveDocument(ended));
    EXPECT_EQ(FileBytes(kept), FileBytes(ended));

    ASSERT_TRUE(env.doc.CanRedo());
    env.doc.OnEditRedo();
    EXPECT_TRUE(env.doc.IsModified());
    ASSERT_TRUE(env.doc.OnSaveDocument(kept));
    EXPECT_FALSE(env.session.IsActive());
    ASSERT_TRUE(ref.session.Begin(ref.doc, "blue", false));
    ASSERT_TRUE(WriteSquare(ref.session));
    ASSERT_TRUE(ref.doc.OnSaveDocument(ended));
    EXPECT_EQ(FileBytes(kept), FileBytes(ended));

    SessionEnv made;
    CanvasObject empty = MakeObject("new", "Untitled", 0, 0);
    empty.width = 200;
    empty.height = 100;
    AddTo(made.doc.mainScene, "layer_1", empty);
    ASSERT_TRUE(made.session.Begin(made.doc, "new", true));
    ASSERT_TRUE(made.doc.OnSaveDocument(kept));
    EXPECT_FALSE(made.session.IsActive());
    EXPECT_EQ(made.doc.mainScene.FindObject("new"), nullptr);
    std::filesystem::remove(kept);
    std::filesystem::remove(ended);
}

// Undo and Redo given while a write is still on the stroke thread (a fill
// written as its workspace closed) are queued behind it and land in the
// order given: Redo is open behind a queued Undo, and the bytes are those of
// stepping once everything has landed.
TEST(BitmapPaintSession, StepsGivenWhileAWriteIsInFlightLandInOrder) {
    SessionEnv inline_, env;
    OpenFor(inline_, kToolPaintBrush, 10, false);
    const std::vector<uint32_t> start = LayerBytes(inline_.session);
    const std::vector<uint8_t> shownStart = DisplayBytes(inline_.session);
    ASSERT_TRUE(WriteSquare(inline_.session));
    const std::vector<uint32_t> written = LayerBytes(inline_.session);
    const std::vector<uint8_t> shownWritten = DisplayBytes(inline_.session);

    env.doc.SetPaintSessionProvider(&env.host);
    OpenFor(env, kToolPaintBrush, 10, true);
    std::vector<uint32_t> square(64, 0xFF00FF00u);
    ASSERT_TRUE(env.session.QueueWritePixels(52, 42, 8, 8, reinterpret_cast<const uint8_t*>(square.data()), 8 * 4));
    env.doc.OnEditUndo();
    EXPECT_TRUE(env.doc.CanRedo());
    env.doc.OnEditRedo();
    env.doc.OnEditUndo();
    EXPECT_EQ(LayerBytes(env.session), start);
    EXPECT_EQ(DisplayBytes(env.session), shownStart);
    EXPECT_EQ(env.session.UndoCount(), 0u);
    EXPECT_EQ(env.session.RedoCount(), 1u);
    env.doc.OnEditRedo();
    EXPECT_EQ(LayerBytes(env.session), written);
    EXPECT_EQ(DisplayBytes(env.session), shownWritten);
}

// Ending a session keeps the object's mask exactly as the old per-byte copy
// did: shared when nothing wrote it and the picture keeps its rectangle,
// copied from the session's mask otherwise. Undo and Redo of the commit bring
// back the plane of each side.
TEST(BitmapPaintSession, TheCommittedMaskIsTheSessionsMaskAndUndoBringsThePlaneBack) {
    struct Case {
        const char* what;
        bool eraseMask, undoErase, outside, threaded;
    };
    for (const Case k : {Case{"brush only", false, false, false, false}, Case{"brush only", false, false, false, true},
                         Case{"mask erased", true, false, false, false},
                         Case{"mask erased, then undone", true, true, false, false},
                         Case{"painted past the object", false, false, true, false}}) {
        SCOPED_TRACE(k.what);
        SessionEnv env;
        CanvasObject& blue = env.Obj("blue");
        std::vector<uint8_t> plane(40 * 20);
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 37 % 251);
        blue.maskPixels = plane;
        blue.maskWidth = 40, blue.maskHeight = 20, blue.maskEnabled = true;
        const SharedPlane before = blue.maskPixels;
        env.session.Strokes().SetThreaded(k.threaded);
        ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
        if (k.eraseMask) {
            env.session.SetTool(kToolEraseMask);
            env.Dab(60, 50);
            if (k.undoErase) env.session.UndoStroke();
        }
        env.session.SetTool(kToolPaintBrush);
        env.Dab(k.outside ? 20 : 70, 50);
        // What the session shows is what the object must keep.
        const std::vector<uint8_t> session = env.session.Mask();
        env.session.Commit(env.doc);
        ASSERT_FALSE(env.session.IsActive());
        const CanvasObject& after = env.Obj("blue");
        const int x0 = int(after.x), y0 = int(after.y), w = int(after.width), h = int(after.height);
        ASSERT_EQ(after.maskWidth, w);
        ASSERT_EQ(after.maskHeight, h);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                wrong += after.maskPixels[size_t(y) * w + x] != session[size_t(y0 + y) * 200 + size_t(x0 + x)];
        EXPECT_EQ(wrong, 0);
        const bool unchanged = !k.eraseMask || k.undoErase;
        EXPECT_EQ(after.maskPixels == plane, unchanged && !k.outside);
        EXPECT_EQ(after.maskPixels.SharesWith(before), unchanged && !k.outside && !k.undoErase);
        const SharedPlane committed = after.maskPixels;
        env.doc.OnEditUndo();
        EXPECT_EQ(env.Obj("blue").maskPixels, plane);
        EXPECT_EQ(env.Obj("blue").x, 50.0f);
        env.doc.OnEditRedo();
        EXPECT_EQ(env.Obj("blue").maskPixels, committed);
    }
}

// The redo steps a commit keeps hold the pictures that copying each step
// from the display gave: the same placement, pixels, bytes and mask at
// every redo, whether the pictures are made here or from the working layer
// after the commit, for edits inside the object, past its edge and clearing
// its left columns, over an upright, a turned, a filtered and a masked
// object.
TEST(BitmapPaintSession, RedoStepsKeptByACommitHoldTheSamePicturesOnEitherPath) {
    struct Case {
        const char* name;
        float rotation;
        bool filtered, masked = false;
    };
    struct Shown {
        float x, y, width, height;
        std::vector<uint8_t> pixels, bytes, mask;
        int32_t maskWidth, maskHeight;
        bool operator==(const Shown&) const = default;
    };
    const std::vector<uint32_t> green(8 * 8, 0xFF00FF00u), clear(15 * 40, 0u);
    const auto bytesOf = [](const std::vector<uint32_t>& v) { return reinterpret_cast<const uint8_t*>(v.data()); };
    for (const Case& c : {Case{"upright", 0, false}, Case{"turned", 30, false}, Case{"filtered", 0, true},
                          Case{"masked", 0, false, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<Shown> seen[2];
        for (const bool here : {true, false}) {
            SessionEnv env;
            env.Obj("blue").rotation = c.rotation;
            if (c.filtered) env.Obj("blue").effects.push_back(MakeEffectInstance(kEffectInvert));
            if (c.masked) {
                CanvasObject& o = env.Obj("blue");
                std::vector<uint8_t> plane(40 * 20);
                for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(90 + i % 151);
                o.maskPixels = plane;
                o.maskWidth = 40, o.maskHeight = 20, o.maskEnabled = true;
            }
            ASSERT_TRUE(env.session.Begin(env.doc, "blue", false));
            ASSERT_TRUE(env.session.WritePixels(52, 42, 8, 8, bytesOf(green), 8 * 4));
            ASSERT_TRUE(env.session.WritePixels(120, 70, 8, 8, bytesOf(green), 8 * 4));
            ASSERT_TRUE(env.session.WritePixels(45, 30, 15, 40, bytesOf(clear), 15 * 4));
            env.session.UndoStroke();
            env.session.UndoStroke();
            ASSERT_EQ(env.session.RedoCount(), 2u);
            env.session.UseReferencePaths({.redoPicturesHere = here});
            env.session.Commit(env.doc);
            ASSERT_FALSE(env.session.IsActive());
            // A redo step keeps its picture's bytes, which the history's
            // budget counts, not the picture: nothing holds it once they are
            // made (it is decoded again when redone).
            ASSERT_EQ(env.doc.mainUndo.redo.size(), 2u);
            for (const UndoStep& step : env.doc.mainUndo.redo) {
                ASSERT_EQ(step.objectB.parts.size(), 1u);
                EXPECT_FALSE(step.objectB.parts[0].encoded.ReadyPicture());
                EXPECT_FALSE(step.objectB.parts[0].encoded.empty());
            }
            for (int step = 0; step < 3; ++step) {
                if (step > 0) {
                    ASSERT_TRUE(env.doc.CanRedo());
                    env.doc.OnEditRedo();
                }
                CanvasObject& o = env.Obj("blue");
                ASSERT_EQ(o.parts.size(), 1u);
                const BitmapPtr picture = o.parts[0].GetBitmap();
                ASSERT_TRUE(picture);
                Shown shown{o.x,
                            o.y,
                            o.width,
                            o.height,
                            {},
                            o.parts[0].encoded.Bytes(),
                            std::vector<uint8_t>(o.maskPixels.data(), o.maskPixels.data() + o.maskPixels.size()),
                            o.maskWidth,
                            o.maskHeight};
                for (int y = 0; y < picture->Height(); ++y)
                    shown.pixels.insert(shown.pixels.end(), picture->Row(y), picture->Row(y) + picture->Width() * 4);
                seen[here].push_back(std::move(shown));
            }
            EXPECT_FALSE(env.doc.CanRedo());
        }
        ASSERT_EQ(seen[0].size(), 3u);
        // Each redo changed the object: past its edge, then its left columns
        // gone (a filtered object keeps its box).
        EXPECT_NE(seen[0][1].width, seen[0][0].width);
        EXPECT_NE(seen[0][2].pixels, seen[0][1].pixels);
        // Cleared columns stay in the picture, clear: the box stays.
        EXPECT_EQ(seen[0][2].x, seen[0][1].x);
        EXPECT_EQ(seen[0][2].width, seen[0][1].width);
        // The mask goes with every step.
        if (c.masked) {
            for (const Shown& shown : seen[1]) EXPECT_EQ(shown.mask.size(), size_t(shown.maskWidth) * shown.maskHeight);
            EXPECT_FALSE(seen[1][2].mask.empty());
        }
        for (size_t i = 0; i < seen[0].size(); ++i) EXPECT_TRUE(seen[0][i] == seen[1][i]) << i;
    }
}

// An object that fills the canvas takes the session's mask bytes themselves
// when nothing reads them after the commit. What it keeps is the session's
// mask on every path: a commit, a commit keeping an undone stroke redoable,
// and a commit the history refuses, which leaves the session open with its
// mask as it was.
TEST(BitmapPaintSession, AWholeCanvasMaskIsHandedOverOnEveryCommitPath) {
    enum Path { kCommit, kKeepRedo, kRefused };
    for (const Path path : {kCommit, kKeepRedo, kRefused}) {
        SCOPED_TRACE(int(path));
        SessionEnv env;
        CanvasObject whole = MakeSolidObject("bg", "Backdrop", 0, 0, 200, 100, 0xFF00FF00);
        std::vector<uint8_t> plane(200 * 100);
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(128 + i % 97);
        whole.maskPixels = plane;
        whole.maskWidth = 200, whole.maskHeight = 100, whole.maskEnabled = true;
        AddTo(env.doc.mainScene, "layer_1", whole);
        ASSERT_TRUE(env.session.Begin(env.doc, "bg", false));
        env.session.SetTool(kToolEraseMask);
        env.Dab(120, 30);
        const std::vector<uint8_t> erased = env.session.Mask();
        ASSERT_NE(erased, plane);
        if (path == kKeepRedo) {
            env.session.UndoStroke();
            ASSERT_EQ(env.session.Mask(), plane);
        }
        if (path == kRefused) env.doc.historyBudget = 64;
        env.session.Commit(env.doc);
        if (path == kRefused) {
            EXPECT_TRUE(env.session.IsActive());
            EXPECT_EQ(env.session.Mask(), erased);
            EXPECT_EQ(env.Obj("bg").maskPixels, plane);
            // Still painting into the same plane, then stored.
            env.doc.historyBudget = DefaultHistoryBudget();
            env.Dab(20, 70);
            const std::vector<uint8_t> twice = env.session.Mask();
            env.session.Commit(env.doc);
            ASSERT_FALSE(env.session.IsActive());
            EXPECT_EQ(env.Obj("bg").maskPixels, twice);
            continue;
        }
        ASSERT_FALSE(env.session.IsActive());
        if (path == kKeepRedo) {
            EXPECT_EQ(env.Obj("bg").maskPixels, plane);
            ASSERT_TRUE(env.doc.CanRedo());
            env.doc.OnEditRedo();
        }
        EXPECT_EQ(env.Obj("bg").maskPixels, erased);
        env.doc.OnEditUndo();
        EXPECT_EQ(env.Obj("bg").maskPixels, plane);
        env.doc.OnEditRedo();
        EXPECT_EQ(env.Obj("bg").maskPixels, erased);
    }
}

// Undoing a long diagonal stroke tells the view the band of blocks it
// changed, not the band's bounding box (most of the canvas), and every
// pixel the step changed lies in what it was told.
TEST(BitmapPaintSession, UndoOfADiagonalStrokeTellsTheViewItsBandOnly) {
    SessionEnv env;
    env.doc.mainScene.width = 1200;
    env.doc.mainScene.height = 800;
    AddTo(env.doc.mainScene, "layer_1", MakeSolidObject("wide", "Wide", 0, 0, 1200, 800, 0xFF2060A0));
    std::vector<PaintRect> told;
    env.session.Strokes().SetLandedListener([&](const PaintRect& r) { told.push_back(r); });
    ASSERT_TRUE(env.session.Begin(env.doc, "wide", false));
    env.session.SetTool(kToolPaintBrush);
    env.session.StrokeBegin(10, 10, kRed, 1.0f);
    for (int i = 1; i <= 20; ++i) env.session.StrokeMove(10.0f + 59.0f * i, 10.0f + 39.0f * i, kRed, 1.0f);
    env.session.StrokeEnd();
    env.session.FinishStrokeWork();
    const std::vector<uint8_t> painted = DisplayBytes(env.session);
    told.clear();
    ASSERT_TRUE(env.session.UndoStroke());
    const std::vector<uint8_t> undone = DisplayBytes(env.session);
    ASSERT_FALSE(told.empty());
    int64_t area = 0;
    for (const PaintRect& r : told) area += int64_t(r.right - r.left) * (r.bottom - r.top);
    EXPECT_LT(area * 4, int64_t(1200) * 800);
    int outside = 0, changed = 0;
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1200; ++x) {
            const size_t at = (size_t(y) * 1200 + size_t(x)) * 4;
            if (std::memcmp(&painted[at], &undone[at], 4) == 0) continue;
            ++changed;
            outside += std::none_of(told.begin(), told.end(), [&](const PaintRect& r) {
                return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            });
        }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(outside, 0);
}

// Where strokes run on the stroke thread, a view drawing the session at a
// reduced scale gets the display kept at that size, brought up to date from
// the lane's reduced patches: after strokes (an open one's preview too), an
// eraser taking alpha away, an undo and a redo, it holds exactly the bytes
// of shrinking the whole display, and the view's draw that reads it gives
// exactly the bytes of a draw that shrinks the display; at whole and
// fractional scales, with opaque and translucent brushes, on an object drawn
// into the display, on a picture over the whole canvas that the display
// shows as itself until painted, and on a turned object with a mask. A
// display lent to an adjustment's preview is drawn as it is.
TEST(BitmapPaintSession, TheDisplayKeptAtTheViewsScaleHoldsTheBytesOfShrinkingTheWholeDisplay) {
    // Draws the session's display whole at scale s, through the session or
    // from a copy of the display without any reduced copy.
    const auto draw = [](SessionEnv& env, const std::string& id, float s, bool fromCopy) {
        CompositeSurface target;
        EXPECT_TRUE(target.Create(int(std::lround(env.session.Width() * s)), int(std::lround(env.session.Height() * s))));
        CompositeRenderer renderer(target);
        renderer.world = Affine{s, 0, 0, s, 0, 0};
        CanvasObject& o = env.Obj(id);
        const float w = float(env.session.Width()), h = float(env.session.Height());
        if (fromCopy) {
            std::vector<uint8_t> display = DisplayBytes(env.session);
            BitmapPtr copy = Bitmap::Wrap(display.data(), env.session.Width(), env.session.Height(),
                                          env.session.Width() * 4);
            DrawBitmapWithOpacity(renderer, *copy, 0, 0, w, h, o.opacity);
        } else {
            env.session.DrawLayer(renderer, target, o, 0, 0, w, h, false);
        }
        return std::vector<uint8_t>(target.pixels, target.pixels + size_t(target.width) * target.height * 4);
    };
    const auto expectKeptIsShrunkDisplay = [](SessionEnv& env) {
        std::vector<uint8_t> display = DisplayBytes(env.session);
        const BitmapPtr kept = env.session.Level().Kept();
        ASSERT_TRUE(kept);
        BitmapPtr copy = Bitmap::Wrap(display.data(), env.session.Width(), env.session.Height(), env.session.Width() * 4);
        const BitmapPtr whole = ShrinkPremultipliedArea(*copy, 0, 0, copy->Width(), copy->Height(), kept->Width(),
                                                        kept->Height());
        ASSERT_TRUE(whole);
        for (int y = 0; y < kept->Height(); ++y)
            ASSERT_EQ(0, std::memcmp(kept->Row(y), whole->Row(y), size_t(kept->Width()) * 4)) << "row " << y;
    };
    // The painted object's id, made in the scene.
    using Setup = std::string (*)(SessionEnv&);
    const std::pair<const char*, Setup> objects[] = {
        {"drawn into the display", [](SessionEnv&) { return std::string("blue"); }},
        {"shown as itself",
         [](SessionEnv& env) {
             AddTo(env.doc.mainScene, "layer_1",
                   MakeBitmapObject("photo", "Photo", 0, 0, 200, 100, PngOf(200, 100, [](int x, int y) {
                                        return 0xFF000000u | uint32_t(x) << 16 | uint32_t(y * 2) << 8 | uint32_t((x ^ y) & 255);
                                    })));
             return std::string("photo");
         }},
        {"turned and masked",
         [](SessionEnv& env) {
             CanvasObject o = MakeBitmapObject("o", "O", 60.3f, 20.6f, 80, 60, SolidPng(80, 60, 0xFF336699u));
             o.rotation = 27;
             o.maskWidth = 40, o.maskHeight = 30, o.maskEnabled = true;
             std::vector<uint8_t> plane(size_t(40) * 30);
             for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 37 % 251);
             o.maskPixels = plane;
             AddTo(env.doc.mainScene, "layer_1", o);
             return std::string("o");
         }},
    };
    for (const auto& [name, setup] : objects)
        for (const float scale : {0.5f, 0.25f, 0.125f, 0.3f})
            for (const float opacity : {1.0f, 0.5f}) {
                SCOPED_TRACE(testing::Message() << name << ", scale " << scale << ", opacity " << opacity);
                // The same edits inline, where no copy is kept: the display
                // holds the same bytes.
                SessionEnv env, inline_;
                const std::string id = setup(env);
                setup(inline_);
                BrushSettings& brush = GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings;
                brush = DefaultSlotBrushSettings();
                brush.size = 14;
                brush.opacity = opacity;
                env.session.Strokes().SetThreaded(true);
                ASSERT_TRUE(env.session.Begin(env.doc, id, false));
                ASSERT_TRUE(inline_.session.Begin(inline_.doc, id, false));
                env.session.SetTool(kToolPaintBrush);
                inline_.session.SetTool(kToolPaintBrush);
                env.session.FinishStrokeWork();
                EXPECT_FALSE(env.session.Level().Kept());
                draw(env, id, scale, false);  // asks for the display at this scale
                env.session.FinishStrokeWork();
                const BitmapPtr kept = env.session.Level().Kept();
                ASSERT_TRUE(kept);
                EXPECT_EQ(kept->Width(), int(std::lround(env.session.Width() * scale)));
                expectKeptIsShrunkDisplay(env);
                for (SessionEnv* e : {&env, &inline_}) {
                    QueuePath(e->session, true);
                    QueuePath(e->session, false);  // left open: its preview is shown
                }
                env.session.FinishStrokeWork();
                EXPECT_EQ(DisplayBytes(env.session), DisplayBytes(inline_.session));
                expectKeptIsShrunkDisplay(env);
                EXPECT_EQ(draw(env, id, scale, false), draw(env, id, scale, true));
                for (SessionEnv* e : {&env, &inline_}) {
                    e->session.StrokeEnd();
                    e->session.SetTool(kToolEraser);
                    e->session.StrokeBegin(55, 45, kRed, 1.0f);
                    e->session.StrokeMove(95, 50, kRed, 1.0f);
                    e->session.StrokeEnd();
                }
                env.session.FinishStrokeWork();
                EXPECT_EQ(DisplayBytes(env.session), DisplayBytes(inline_.session));
                expectKeptIsShrunkDisplay(env);
                const std::vector<uint8_t> erased = DisplayBytes(env.session);
                env.session.UndoStroke();
                env.session.FinishStrokeWork();
                ASSERT_NE(DisplayBytes(env.session), erased);
                expectKeptIsShrunkDisplay(env);
                env.session.RedoStroke();
                env.session.FinishStrokeWork();
                ASSERT_EQ(DisplayBytes(env.session), erased);
                expectKeptIsShrunkDisplay(env);
                EXPECT_EQ(draw(env, id, scale, false), draw(env, id, scale, true));
                EXPECT_TRUE(env.session.Level().Kept());
                // An adjustment's live preview writes the display: the copy
                // does not follow it, and the draws show what it wrote.
                BitmapPaintSession::PreviewSurface preview;
                ASSERT_TRUE(env.session.GetPreviewSurface(preview));
                for (int y = 30; y < 70; ++y) std::memset(preview.pixels + y * preview.stride + 40 * 4, 0x80, 100 * 4);
                EXPECT_FALSE(env.session.Level().Kept());
                EXPECT_EQ(draw(env, id, scale, false), draw(env, id, scale, true));
                draw(env, id, scale, false);
                env.session.FinishStrokeWork();
                EXPECT_FALSE(env.session.Level().Kept());
                brush = DefaultSlotBrushSettings();
                GetToolBrushSettings(kToolEraser)->ActiveSlot().settings = DefaultSlotBrushSettings();
            }
}

// A blended object's session is drawn as the object is, at the view's scale
// and offset: through a layer of the draw's size on the view's surface (not
// a canvas-sized one laid at the surface's corner). Drawn reduced, it reads
// the copy the stroke lane keeps at that scale and lets go of its own
// display, as an unblended one does; what it shows after a stroke is what
// the object shows once committed.
TEST(BitmapPaintSession, ABlendedObjectsSessionIsDrawnAtTheViewsScaleAsTheObjectIs) {
    // The object alone at scale s from (ox, oy), blended over a translucent
    // white: through the session, or as stored.
    const auto draw = [](SessionEnv& env, float s, float ox, float oy, bool session) {
        CompositeSurface target;
        EXPECT_TRUE(target.Create(90, 60));
        std::fill(target.pixels, target.pixels + size_t(90) * 60 * 4, uint8_t(0x80));
        CompositeRenderer renderer(target);
        renderer.world = Affine{s, 0, 0, s, ox, oy};
        CanvasObject& o = env.Obj("photo");
        if (session)
            env.session.DrawLayer(renderer, target, o, 0, 0, float(env.session.Width()), float(env.session.Height()),
                                  false);
        else
            renderer.DrawObject(target, o, nullptr);
        EXPECT_FALSE(renderer.failed);
        return std::vector<uint8_t>(target.pixels, target.pixels + size_t(90) * 60 * 4);
    };
    struct View {
        float s, ox, oy;
    };
    for (const View v : {View{1, -37, -12}, View{0.5f, 5, 3}, View{0.25f, 20, 9}, View{0.3f, -4.5f, 2}}) {
        SCOPED_TRACE(testing::Message() << "scale " << v.s << " from " << v.ox << ", " << v.oy);
        SessionEnv env;
        CanvasObject photo = MakeBitmapObject("photo", "Photo", 0, 0, 200, 100, PngOf(200, 100, [](int x, int y) {
                                                  return 0xFF000000u | uint32_t(x) << 16 | uint32_t(y * 2) << 8 |
                                                         uint32_t((x ^ y) & 255);
                                              }));
        photo.blendMode = 4;  // Multiply
        photo.opacity = 0.8f;
        AddTo(env.doc.mainScene, "layer_1", photo);
        const std::vector<uint8_t> stored = draw(env, v.s, v.ox, v.oy, false);
        env.session.Strokes().SetThreaded(true);
        ASSERT_TRUE(env.session.Begin(env.doc, "photo", false));
        env.session.SetTool(kToolPaintBrush);
        env.session.FinishStrokeWork();
        EXPECT_EQ(draw(env, v.s, v.ox, v.oy, true), stored);
        env.session.StrokeBegin(30, 20, kRed, 1.0f);
        env.session.StrokeMove(120, 70, kRed, 1.0f);
        env.session.StrokeEnd();
        env.session.FinishStrokeWork();
        draw(env, v.s, v.ox, v.oy, true);  // asks for the display at this scale
        env.session.FinishStrokeWork();
        EXPECT_EQ(bool(env.session.Level().Kept()), v.s < 1);
        const std::vector<uint8_t> shown = draw(env, v.s, v.ox, v.oy, true);
        EXPECT_NE(shown, stored);
        env.session.Commit(env.doc);
        BackgroundWork::Get().WaitAll();
        ASSERT_FALSE(env.session.IsActive());
        EXPECT_EQ(draw(env, v.s, v.ox, v.oy, false), shown);
    }
    // An object off the canvas's corner is drawn into a display of the
    // session's own: drawn reduced, it is let go of.
    SessionEnv env;
    CanvasObject photo = MakeBitmapObject("photo", "Photo", 12.5f, 6, 160, 80, SolidPng(160, 80, 0xFF336699u));
    photo.blendMode = 4;
    AddTo(env.doc.mainScene, "layer_1", photo);
    env.session.Strokes().SetThreaded(true);
    ASSERT_TRUE(env.session.Begin(env.doc, "photo", false));
    env.session.SetTool(kToolPaintBrush);
    env.Dab(60, 40);
    const int letGo = SessionDisplay::BuffersLetGo();
    draw(env, 0.25f, 3, 2, true);
    env.session.FinishStrokeWork();
    EXPECT_EQ(SessionDisplay::BuffersLetGo(), letGo + 1);
    env.session.Cancel(env.doc);
}

namespace {

// The photo's session drawn whole at scale s.
std::vector<uint8_t> DrawPhotoAt(SessionEnv& env, float s) {
    CompositeSurface target;
    EXPECT_TRUE(target.Create(int(std::lround(env.session.Width() * s)), int(std::lround(env.session.Height() * s))));
    CompositeRenderer renderer(target);
    renderer.world = Affine{s, 0, 0, s, 0, 0};
    env.session.DrawLayer(renderer, target, env.Obj("photo"), 0, 0, float(env.session.Width()),
                          float(env.session.Height()), false);
    return std::vector<uint8_t>(target.pixels, target.pixels + size_t(target.width) * target.height * 4);
}

std::vector<uint8_t> BytesOf(const BitmapPtr& b) {
    std::vector<uint8_t> out;
    if (!b) return out;
    for (int y = 0; y < b->Height(); ++y) out.insert(out.end(), b->Row(y), b->Row(y) + size_t(b->Width()) * 4);
    return out;
}

std::vector<uint8_t> BytesOf(const uint8_t* pixels, int width, int height, int64_t stride) {
    std::vector<uint8_t> out;
    for (int y = 0; pixels && y < height; ++y)
        out.insert(out.end(), pixels + y * stride, pixels + y * stride + size_t(width) * 4);
    return out;
}

}  // namespace

// An object made for painting shows a zero picture: drawn reduced, blended
// or not, it tells the stroke lane the size it is drawn at, and the lane
// keeps the copy the view reads from then on.
TEST(BitmapPaintSession, AZeroPictureDrawnReducedAsksForTheCopyBlendedOrNot) {
    for (int mode : {0, 4}) {
        SCOPED_TRACE(mode);
        SessionEnv env;
        CanvasObject empty = MakeObject("photo", "Untitled", 0, 0);
        empty.width = env.doc.mainScene.width;
        empty.height = env.doc.mainScene.height;
        empty.blendMode = uint8_t(mode);
        AddTo(env.doc.mainScene, "layer_1", empty);
        env.session.Strokes().SetThreaded(true);
        ASSERT_TRUE(env.session.Begin(env.doc, "photo", true));
        env.session.SetTool(kToolPaintBrush);
        env.session.FinishStrokeWork();
        DrawPhotoAt(env, 0.25f);
        env.session.FinishStrokeWork();
        EXPECT_EQ(env.session.Level().AskedWidth(), 50);
        EXPECT_TRUE(env.session.Level().Kept());
        env.session.Cancel(env.doc);
    }
}

// A mask painted in mask mode on an upright object is sampled from the
// working layer: the stored plane is the one sampling the display read back
// from the layer gives, for a plane stretched over the object, an object
// partly off the canvas, and a session the view draws at a reduced scale. A
// turned object still samples the display.
TEST(BitmapPaintSession, AMaskPaintedInMaskModeStoresThePlaneTheDisplayGives) {
    struct Case {
        const char* what;
        float x, y, rotation;
        int planeW, planeH;
        bool reduced;
    };
    const Case cases[] = {
        {"upright, plane as the object", 60, 20, 0, 80, 60, false},
        {"upright, plane stretched, partly off the canvas", -20.4f, 60.3f, 0, 37, 61, false},
        {"upright, drawn at a reduced scale", 30.5f, 10.2f, 0, 80, 60, true},
        {"turned", 60.3f, 20.6f, 27, 40, 30, false},
        {"turned, drawn at a reduced scale", 60.3f, 20.6f, 27, 40, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> planes[2];
        for (int reads = 0; reads < 2; ++reads) {
            SessionEnv env;
            AddTo(env.doc.mainScene, "layer_1", ObjectWithPlane("photo", c.x, c.y, c.rotation, c.planeW, c.planeH));
            env.doc.mainScene.selectedMaskObjectId = "photo";
            env.session.Strokes().SetThreaded(true);
            ASSERT_TRUE(env.session.Begin(env.doc, "photo", false));
            env.session.FinishStrokeWork();
            if (c.reduced) {
                const int letGo = SessionDisplay::BuffersLetGo();
                ASSERT_TRUE(DrawPhotoAt(env, 0.25f).size());
                env.session.FinishStrokeWork();
                ASSERT_TRUE(env.session.Level().Kept());
                // Drawn reduced, the object's grey display is let go of.
                EXPECT_EQ(SessionDisplay::BuffersLetGo(), letGo + 1);
            }
            env.session.SetTool(kToolEraseMask);
            env.Dab(70, 40);
            env.session.SetTool(kToolPaintBrush);
            QueuePath(env.session, true);
            env.session.FinishStrokeWork();
            CommitReadingWholeLayer(env, reads == 1);
            ASSERT_FALSE(env.session.IsActive());
            const CanvasObject& stored = env.Obj("photo");
            EXPECT_EQ(stored.maskWidth, c.planeW);
            EXPECT_EQ(stored.maskHeight, c.planeH);
            planes[reads].assign(stored.maskPixels.data(), stored.maskPixels.data() + stored.maskPixels.size());
        }
        ASSERT_EQ(planes[0].size(), size_t(c.planeW) * c.planeH);
        EXPECT_EQ(planes[0], planes[1]);
    }
    GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings = DefaultSlotBrushSettings();
    GetToolBrushSettings(kToolEraseMask)->ActiveSlot().settings = DefaultSlotBrushSettings();
}

// A mask edited in mask mode keeps the plane's own bytes where nothing was
// painted over it: off the canvas, and outside the blocks the stroke wrote
// (read back through the canvas, a turned or stretched plane would come back
// resampled); under the dab it takes what was painted.
TEST(BitmapPaintSession, AMaskEditedInMaskModeKeepsItsPlaneWhereNothingWasPainted) {
    struct Case {
        const char* what;
        float x, y, rotation;
        int planeW, planeH;
        int dabX, dabY;
    };
    const Case cases[] = {
        {"upright, plane stretched, partly off the canvas", -20.4f, 10.3f, 0, 37, 61, 30, 40},
        {"turned", 60.3f, 20.6f, 27, 40, 30, 100, 50},
        {"turned, partly off the canvas", 150.3f, 50.6f, -33, 80, 60, 180, 75},
    };
    constexpr int kB = PaintJournal::kBlock;
    for (const Case& c : cases) {
        const int dabX = c.dabX, dabY = c.dabY;
        SCOPED_TRACE(c.what);
        SessionEnv env;
        const CanvasObject original = ObjectWithPlane("o", c.x, c.y, c.rotation, c.planeW, c.planeH);
        AddTo(env.doc.mainScene, "layer_1", original);
        env.doc.mainScene.selectedMaskObjectId = "o";
        ASSERT_TRUE(env.session.Begin(env.doc, "o", false));
        env.session.SetTool(kToolEraseMask);
        env.Dab(dabX, dabY);
        env.session.Commit(env.doc);
        ASSERT_FALSE(env.session.IsActive());
        const CanvasObject& stored = env.Obj("o");
        ASSERT_EQ(stored.maskPixels.size(), size_t(c.planeW) * c.planeH);
        // Where each plane pixel falls on the canvas, as the session looks it up.
        const float t = c.rotation * kPi / 180.0f, ct = std::cos(t), st = std::sin(t);
        const float cx = c.x + 40, cy = c.y + 30;
        int kept = 0, painted = 0, lost = 0, unpainted = 0;
        for (int j = 0; j < c.planeH; ++j)
            for (int i = 0; i < c.planeW; ++i) {
                const float u = (float(i) + 0.5f) * 80 / float(c.planeW) - 40;
                const float v = (float(j) + 0.5f) * 60 / float(c.planeH) - 30;
                const float fx = std::floor(u * ct - v * st + cx), fy = std::floor(u * st + v * ct + cy);
                const size_t at = size_t(j) * c.planeW + size_t(i);
                const bool written = fx >= (dabX - 5) / kB * kB && fx < ((dabX + 5) / kB + 1) * kB &&
                                     fy >= (dabY - 5) / kB * kB && fy < ((dabY + 5) / kB + 1) * kB && fx < 200 &&
                                     fy < 100;
                if (!written) {
                    ++kept;
                    lost += stored.maskPixels[at] != original.maskPixels[at];
                } else if (std::abs(fx + 0.5f - dabX) < 3 && std::abs(fy + 0.5f - dabY) < 3) {
                    ++painted;
                    unpainted += stored.maskPixels[at] != 0;
                }
            }
        EXPECT_GT(kept, 0);
        EXPECT_EQ(lost, 0) << "of " << kept << " plane pixels nothing was painted over";
        EXPECT_GT(painted, 0);
        EXPECT_EQ(unpainted, 0) << "of " << painted << " plane pixels under the dab";
    }
    GetToolBrushSettings(kToolEraseMask)->ActiveSlot().settings = DefaultSlotBrushSettings();
}

// A photo over the whole canvas, or an object made for painting (no
// picture), drawn by the view at a quarter of its size, with strokes, an
// eraser stroke and undo steps queued behind them: the session holds the
// canvas-sized display back (it fills none), the view draws and the layer
// list's picture stay current from the reduced copies, and each reader of
// full-size pixels gets the bytes it gets from a session that never held it
// back.
TEST(BitmapPaintSession, AHeldBackDisplayGivesEachFullSizeReaderTheBytesOfOneNeverHeldBack) {
    using Reader = std::vector<uint8_t> (*)(SessionEnv&);
    const std::pair<const char*, Reader> readers[] = {
        {"the display", [](SessionEnv& env) { return DisplayBytes(env.session); }},
        {"the shown surface",
         [](SessionEnv& env) {
             BitmapPaintSession::WorkingSurface s;
             EXPECT_TRUE(env.session.GetShownSurface(s));
             return BytesOf(s.pixels, s.width, s.height, s.stride);
         }},
        {"the working surface",
         [](SessionEnv& env) {
             BitmapPaintSession::WorkingSurface s;
             EXPECT_TRUE(env.session.GetWorkingSurface(s));
             return BytesOf(s.pixels, s.width, s.height, s.stride);
         }},
        {"an adjustment's preview surface",
         [](SessionEnv& env) {
             BitmapPaintSession::PreviewSurface p;
             EXPECT_TRUE(env.session.GetPreviewSurface(p));
             return BytesOf(p.pixels, p.width, p.height, p.stride);
         }},
        {"a copy of the shown picture for a compose",
         [](SessionEnv& env) {
             std::shared_ptr<ScenePaintSession> copy = env.session.ShownPictureCopy();
             env.session.Strokes().Finish();  // lands the copy the stroke thread made
             if (!copy) copy = env.session.ShownPictureCopy();
             EXPECT_TRUE(copy);
             if (!copy) return std::vector<uint8_t>{};
             CompositeSurface target;
             EXPECT_TRUE(target.Create(env.session.Width(), env.session.Height()));
             CompositeRenderer renderer(target);
             copy->DrawLayer(renderer, target, env.Obj("photo"), 0, 0, float(target.width), float(target.height),
                             true);
             return std::vector<uint8_t>(target.pixels, target.pixels + size_t(target.width) * target.height * 4);
         }},
        {"a rectangle composed again",
         [](SessionEnv& env) {
             env.session.UpdateSurfaceRect(20, 10, 120, 60);
             return DisplayBytes(env.session);
         }},
        {"an undo with nothing in flight",
         [](SessionEnv& env) {
             env.session.UndoStroke();
             return DisplayBytes(env.session);
         }},
        {"the clone cursor over all layers",
         [](SessionEnv& env) {
             env.session.SetTool(kToolCloneBrush);
             env.session.SetCloneSource(80, 50);
             env.session.BuildCloneBackdrop();
             env.session.FinishStrokeWork();
             std::vector<uint8_t> patch;
             int32_t size = 0;
             float origin[2] = {0, 0};
             EXPECT_TRUE(env.session.GetCloneSourcePatch(80, 50, patch, size, origin));
             return patch;
         }},
        {"a zoom to 100 %",
         [](SessionEnv& env) {
             DrawPhotoAt(env, 1.0f);  // shows the reduced copy scaled, asks for the full display
             env.session.FinishStrokeWork();
             return DrawPhotoAt(env, 1.0f);
         }},
        {"the commit",
         [](SessionEnv& env) {
             env.session.Commit(env.doc);
             EXPECT_FALSE(env.session.IsActive());
             const BitmapPtr picture = env.Obj("photo").GetBaseBitmap();
             std::vector<uint8_t> out = BytesOf(picture);
             if (picture) out.insert(out.end(), {uint8_t(picture->Width()), uint8_t(picture->Height())});
             return out;
         }},
        {"the commit with a stroke kept redoable",
         [](SessionEnv& env) {
             env.session.UndoStroke();
             env.session.Commit(env.doc);
             EXPECT_FALSE(env.session.IsActive());
             std::vector<uint8_t> out = BytesOf(env.Obj("photo").GetBaseBitmap());
             EXPECT_EQ(env.doc.mainUndo.redo.size(), 1u);
             env.doc.OnEditRedo();
             const std::vector<uint8_t> redone = BytesOf(env.Obj("photo").GetBaseBitmap());
             out.insert(out.end(), redone.begin(), redone.end());
             return out;
         }},
    };
    // The painted object is "photo" in each kind: a photo filling the canvas
    // (its display shows it as itself), an object made for painting, and
    // three whose display is a buffer of its own, filled at the start and let
    // go of once the view draws it reduced: a masked photo off the corner, a
    // turned one, and a turned one with a filter (which keeps its placement,
    // and is compared with the painting around what was painted).
    enum Kind { kPhoto, kCreated, kMaskedOffCorner, kTurned, kTurnedFiltered };
    const auto open = [](SessionEnv& env, bool holdBack, Kind kind) {
        const bool created = kind == kCreated;
        if (created) {
            CanvasObject empty = MakeObject("photo", "Untitled", 0, 0);
            empty.width = 200, empty.height = 100;
            AddTo(env.doc.mainScene, "layer_1", empty);
        } else {
            const int w = kind == kPhoto ? 200 : 190, h = kind == kPhoto ? 100 : 96;
            const float x = kind == kMaskedOffCorner ? -7 : kind == kTurned ? 6 : 0, y = kind == kMaskedOffCorner ? 5 : 2;
            CanvasObject o = MakeBitmapObject("photo", "Photo", x, kind == kPhoto ? 0 : y, w, h, PngOf(w, h, [](int x, int y) {
                                                  return 0xFF000000u | uint32_t(x) << 16 | uint32_t(y * 2) << 8 |
                                                         uint32_t((x ^ y) & 255);
                                              }));
            if (kind == kMaskedOffCorner) {
                o.maskWidth = w, o.maskHeight = h, o.maskEnabled = true;
                o.maskPixels.assign(size_t(w) * h, 255);
                for (int i = 0; i < w * 30; ++i) o.maskPixels[size_t(i)] = 70;
            }
            if (kind == kTurned || kind == kTurnedFiltered) o.rotation = 8;
            if (kind == kTurnedFiltered) o.effects.push_back(MakeEffectInstance(kEffectInvert));
            AddTo(env.doc.mainScene, "layer_1", o);
        }
        env.session.Strokes().SetThreaded(true);
        ASSERT_TRUE(env.session.Begin(env.doc, "photo", created));
        env.session.SetTool(kToolPaintBrush);
        env.session.FinishStrokeWork();
        env.session.UseReferencePaths({.displayNeverHeldBack = !holdBack});
        ASSERT_TRUE(DrawPhotoAt(env, 0.25f).size());  // asks for the display at this scale
        env.session.FinishStrokeWork();
        env.session.UseReferencePaths({});
        ASSERT_TRUE(env.session.Level().Kept());
        // Strokes, an eraser stroke and steps queued behind them.
        QueuePath(env.session, true);
        env.session.SetTool(kToolEraser);
        env.session.StrokeBegin(55, 45, kRed, 1.0f);
        env.session.StrokeMove(95, 50, kRed, 1.0f);
        env.session.StrokeEnd();
        EXPECT_TRUE(env.session.UndoStroke());
        EXPECT_TRUE(env.session.RedoStroke());
        env.session.SetTool(kToolPaintBrush);
        env.session.StrokeBegin(150, 20, 0xFF20C040u, 1.0f);
        env.session.StrokeMove(30, 80, 0xFF20C040u, 1.0f);
        env.session.StrokeEnd();
        EXPECT_TRUE(env.session.UndoStroke());
        env.session.FinishStrokeWork();
        // A step with nothing in flight.
        env.session.RedoStroke();
        env.session.FinishStrokeWork();
    };
    const char* const kindNames[] = {", a photo", ", an object made for painting", ", a masked photo off the corner",
                                     ", a turned photo", ", a turned photo with a filter"};
    for (Kind kind : {kPhoto, kCreated, kMaskedOffCorner, kTurned, kTurnedFiltered})
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(std::string(name) + kindNames[kind]);
        const bool created = kind == kCreated, ownBuffer = kind != kPhoto && kind != kCreated;
        SessionEnv held, never;
        const int start = SessionDisplay::BuffersFilled();
        const int letGo = SessionDisplay::BuffersLetGo();
        open(never, false, kind);
        // The display of an object made for painting is zero where nothing
        // was painted, as a fresh buffer is: it is handed over unfilled.
        // One filled as a buffer of its own at the start is never handed over.
        if (!created && !ownBuffer) {
            EXPECT_GT(SessionDisplay::BuffersFilled(), start);
        }
        EXPECT_EQ(SessionDisplay::BuffersLetGo(), letGo);
        const int filledBefore = SessionDisplay::BuffersFilled();
        open(held, true, kind);
        EXPECT_EQ(SessionDisplay::BuffersLetGo(), letGo + (ownBuffer ? 1 : 0));
        // Held back: no canvas-sized display is filled, and what the view and
        // the layer list draw from is current all the same.
        EXPECT_EQ(SessionDisplay::BuffersFilled(), filledBefore);
        EXPECT_EQ(DrawPhotoAt(held, 0.25f), DrawPhotoAt(never, 0.25f));
        EXPECT_EQ(BytesOf(held.session.ShownObjectPicture()), BytesOf(never.session.ShownObjectPicture()));
        EXPECT_EQ(SessionDisplay::BuffersFilled(), filledBefore);
        const std::vector<uint8_t> expected = read(never);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(read(held), expected);
        GetToolBrushSettings(kToolEraser)->ActiveSlot().settings = DefaultSlotBrushSettings();
    }
}

// A display of its own is let go of only while nothing else may hold its
// pixels: a surface handed out before (a job may still read it) keeps it,
// the same buffer, for the rest of the session.
namespace {
// A photo turned by 8 degrees, its session opened with the Paint Brush on
// the stroke thread and its surfaces made; false when it did not open.
bool OpenTurnedPhoto(SessionEnv& env) {
    CanvasObject o = MakeBitmapObject("photo", "Photo", 6, 2, 190, 96, PngOf(190, 96, [](int x, int y) {
                                          return 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8;
                                      }));
    o.rotation = 8;
    AddTo(env.doc.mainScene, "layer_1", o);
    env.session.Strokes().SetThreaded(true);
    if (!env.session.Begin(env.doc, "photo", false)) return false;
    env.session.SetTool(kToolPaintBrush);
    env.session.FinishStrokeWork();
    return true;
}
}  // namespace

TEST(BitmapPaintSession, ASurfaceHandedOutKeepsTheDisplayItPointsInto) {
    SessionEnv env;
    ASSERT_TRUE(OpenTurnedPhoto(env));
    BitmapPaintSession::WorkingSurface handedOut;
    ASSERT_TRUE(env.session.GetWorkingSurface(handedOut));
    const int letGo = SessionDisplay::BuffersLetGo();
    ASSERT_TRUE(DrawPhotoAt(env, 0.25f).size());
    env.session.FinishStrokeWork();
    EXPECT_EQ(SessionDisplay::BuffersLetGo(), letGo);
    BitmapPaintSession::WorkingSurface again;
    ASSERT_TRUE(env.session.GetWorkingSurface(again));
    EXPECT_EQ(again.pixels, handedOut.pixels);
    env.session.Cancel(env.doc);
}

// A turned object given a filter while its session is open keeps its
// placement at the commit, but the layer kept no first pixels to compare
// with: a display let go of is made whole for the commit, which then stores
// what a session that never let it go stores (not the object cleared where
// nothing was painted).
TEST(BitmapPaintSession, AFilterAddedDuringTheSessionStoresWhatTheWholeDisplayGives) {
    std::vector<uint8_t> stored[2];
    for (const bool holdBack : {false, true}) {
        SCOPED_TRACE(holdBack);
        SessionEnv env;
        ASSERT_TRUE(OpenTurnedPhoto(env));
        const int letGo = SessionDisplay::BuffersLetGo();
        env.session.UseReferencePaths({.displayNeverHeldBack = !holdBack});
        ASSERT_TRUE(DrawPhotoAt(env, 0.25f).size());
        env.session.FinishStrokeWork();
        env.session.UseReferencePaths({});
        EXPECT_EQ(SessionDisplay::BuffersLetGo(), letGo + (holdBack ? 1 : 0));
        env.session.StrokeBegin(60, 40, kRed, 1.0f);
        env.session.StrokeMove(90, 50, kRed, 1.0f);
        env.session.StrokeEnd();
        env.session.FinishStrokeWork();
        env.Obj("photo").effects.push_back(MakeEffectInstance(kEffectInvert));
        env.session.Commit(env.doc);
        BackgroundWork::Get().WaitAll();
        ASSERT_FALSE(env.session.IsActive());
        CanvasObject& after = env.Obj("photo");
        stored[holdBack] = BytesOf(after.GetBaseBitmap());
        for (float f : {after.x, after.y, after.width, after.height, after.rotation})
            stored[holdBack].push_back(uint8_t(std::lround(f)));
    }
    ASSERT_FALSE(stored[0].empty());
    EXPECT_TRUE(stored[0] == stored[1]);
}

// The commit of a turned or warped filtered object compares the painting with
// the object as drawn only where the layer was written, from the pixels the
// journal kept there, and the new image is filled by a job: the object
// stored is the one the whole canvas compared gives, to the byte, after
// strokes on either thread, an eraser, an undo and a redo, across the
// object's edge and with a mask; on workers the image is still being made
// until the frame showing the commit is drawn.
TEST(BitmapPaintSession, ATurnedFilteredObjectStoresFromTheWrittenBlocksWhatTheWholeCanvasGives) {
    const Quad warp{0.05f, 0.1f, 0.9f, 0.0f, 1.0f, 0.85f, 0.1f, 1.0f};
    struct Case {
        float rotation;
        bool warped, masked, threaded;
    };
    for (const Case k : {Case{27, true, false, false}, Case{-40, false, true, true}, Case{0, true, false, true},
                         Case{12, false, false, false}}) {
        SCOPED_TRACE(testing::Message() << "rotation " << k.rotation << " warped " << k.warped << " masked "
                                        << k.masked << " threaded " << k.threaded);
        // The written blocks inline; the whole canvas; the written blocks on workers.
        std::vector<uint8_t> stored[3];
        for (int path = 0; path < 3; ++path) {
            const bool whole = path == 1;
            SessionEnv env;
            env.doc.mainScene.width = 300;
            env.doc.mainScene.height = 200;
            CanvasObject disc = MakeBitmapObject("disc", "Disc", 60.3f, 20, 160, 120, PngOf(160, 120, [](int x, int y) {
                const float dx = (x + 0.5f - 80) / 70, dy = (y + 0.5f - 60) / 50;
                return dx * dx + dy * dy <= 1 ? (((x / 7 + y / 5) & 1) ? 0xFF20A0E0u : 0xE0F04020u) : 0u;
            }));
            disc.rotation = k.rotation;
            if (k.warped) disc.warp = warp;
            if (k.masked) {
                disc.maskWidth = 80, disc.maskHeight = 60, disc.maskEnabled = true;
                disc.maskPixels.assign(80 * 60, 255);
                for (int i = 0; i < 80 * 20; ++i) disc.maskPixels[size_t(i)] = 90;
            }
            disc.effects.push_back(MakeEffectInstance(kEffectGlow));
            AddTo(env.doc.mainScene, "layer_1", disc);
            env.session.Strokes().SetThreaded(k.threaded);
            ASSERT_TRUE(env.session.Begin(env.doc, "disc", false));
            env.session.SetTool(kToolPaintBrush);
            // Past the edge; a warped picture is painted within its outline
            // (past it, it cannot hold the paint and is flattened).
            env.session.StrokeBegin(90, 60, kRed, 1.0f);
            env.session.StrokeMove(k.warped ? 170.0f : 250.0f, k.warped ? 110.0f : 150.0f, kRed, 1.0f);
            env.session.StrokeEnd();
            env.Dab(140, k.warped ? 100.0f : 170.0f, 0xFF20C040u);
            env.session.UndoStroke();
            env.session.RedoStroke();
            env.session.SetTool(kToolEraser);
            env.Dab(120, 80);
            env.session.FinishStrokeWork();
            PostBox box;
            if (path == 2) BackgroundWork::Get().SetPoster(box.Poster());
            CommitReadingWholeLayer(env, whole);
            ASSERT_FALSE(env.session.IsActive());
            const CanvasObject& o = env.Obj("disc");
            if (path == 2) {
                BackgroundWork::Get().WaitAll();
                EXPECT_TRUE(o.parts.front().encoded.PixelsPending());
                box.Pump();
                BackgroundWork::Get().WaitAll();
                EXPECT_FALSE(o.parts.front().encoded.PixelsPending());
                BackgroundWork::Get().SetPoster(nullptr);
            }
            EXPECT_EQ(o.rotation, k.rotation);
            EXPECT_EQ(o.warp.IsIdentity(), !k.warped);
            stored[path] = BytesOf(PictureOf(o));
            for (float f : {o.x, o.y, o.width, o.height}) {
                const auto* b = reinterpret_cast<const uint8_t*>(&f);
                stored[path].insert(stored[path].end(), b, b + sizeof f);
            }
        }
        EXPECT_FALSE(stored[0].empty());
        EXPECT_EQ(stored[0], stored[1]);
        EXPECT_EQ(stored[2], stored[1]);
    }
}

// A turned filtered object whose mask plane is at its image's size keeps
// that very plane when painted inside its box (no 24 MB copy for a camera's
// photo); painted past its edge, the image grows and so does its plane.
TEST(BitmapPaintSession, ATurnedMaskedObjectKeepsItsPlaneWhereItsBoxDoesNotGrow) {
    for (const bool past : {false, true}) {
        SCOPED_TRACE(past ? "past the edge" : "inside");
        SessionEnv env;
        env.doc.mainScene.width = 300;
        env.doc.mainScene.height = 200;
        CanvasObject disc = MakeBitmapObject("disc", "Disc", 60.3f, 20, 160, 120, SolidPng(160, 120, 0xFF20A0E0u));
        disc.rotation = 12;
        disc.effects.push_back(MakeEffectInstance(kEffectGlow));
        disc.maskWidth = 160, disc.maskHeight = 120, disc.maskEnabled = true;
        std::vector<uint8_t> plane(size_t(160) * 120);
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(60 + i % 190);
        disc.maskPixels = plane;
        AddTo(env.doc.mainScene, "layer_1", disc);
        const SharedPlane before = env.Obj("disc").maskPixels;
        ASSERT_TRUE(env.session.Begin(env.doc, "disc", false));
        env.session.SetTool(kToolPaintBrush);
        env.session.StrokeBegin(120, 70, kRed, 1.0f);
        env.session.StrokeMove(past ? 260.0f : 160.0f, past ? 180.0f : 90.0f, kRed, 1.0f);
        env.session.StrokeEnd();
        env.session.FinishStrokeWork();
        env.session.Commit(env.doc);
        BackgroundWork::Get().WaitAll();
        ASSERT_FALSE(env.session.IsActive());
        const CanvasObject& o = env.Obj("disc");
        ASSERT_TRUE(o.HasUsableMask());
        EXPECT_EQ(o.maskPixels.SharesWith(before), !past);
        if (past) {
            EXPECT_GT(int64_t(o.maskWidth) * o.maskHeight, 160 * 120);
        } else {
            EXPECT_EQ(o.maskPixels.Get(), plane);
        }
    }
}

// A stroke undone on a turned filtered object and kept redoable at the
// commit: redone, the object is what a session that never undid it stores,
// to the byte (its step compares with the layer's first pixels, as the
// commit's own does, rather than drawing the object again over the canvas),
// on either thread. With the display let go of, the redo step is recorded
// without making the commit's picture first: its work waits for it.
TEST(BitmapPaintSession, AStrokeKeptRedoableOnATurnedFilteredObjectRedoesToWhatNeverUndoingStores) {
    struct Case {
        bool threaded, letGo;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "threaded " << c.threaded << " let go " << c.letGo);
        std::vector<uint8_t> stored[2];
        for (int undone = 0; undone < 2; ++undone) {
            SessionEnv env;
            env.doc.mainScene.width = 300;
            env.doc.mainScene.height = 200;
            CanvasObject disc = MakeBitmapObject("photo", "Disc", 60.3f, 20, 160, 120, PngOf(160, 120, [](int x, int y) {
                return ((x / 7 + y / 5) & 1) ? 0xFF20A0E0u : 0xE0F04020u;
            }));
            disc.rotation = 23;
            disc.effects.push_back(MakeEffectInstance(kEffectGlow));
            AddTo(env.doc.mainScene, "layer_1", disc);
            env.session.Strokes().SetThreaded(c.threaded);
            ASSERT_TRUE(env.session.Begin(env.doc, "photo", false));
            env.session.SetTool(kToolPaintBrush);
            if (c.letGo) {
                env.session.FinishStrokeWork();
                const int letGo = SessionDisplay::BuffersLetGo();
                ASSERT_TRUE(DrawPhotoAt(env, 0.25f).size());
                env.session.FinishStrokeWork();
                ASSERT_EQ(SessionDisplay::BuffersLetGo(), letGo + 1);
            }
            env.session.StrokeBegin(110, 60, kRed, 1.0f);
            env.session.StrokeMove(170, 90, kRed, 1.0f);
            env.session.StrokeEnd();
            env.Dab(150, 120, 0xFF20C040u);
            if (undone) env.session.UndoStroke();
            env.session.FinishStrokeWork();
            PostBox box;
            if (c.letGo) BackgroundWork::Get().SetPoster(box.Poster());
            env.session.Commit(env.doc);
            ASSERT_FALSE(env.session.IsActive());
            if (c.letGo) {
                BackgroundWork::Get().WaitAll();
                if (undone) {
                    EXPECT_TRUE(env.Obj("photo").parts.front().encoded.PixelsPending());
                }
                box.Pump();
                BackgroundWork::Get().WaitAll();
                BackgroundWork::Get().SetPoster(nullptr);
            }
            if (undone) {
                ASSERT_EQ(env.doc.mainUndo.redo.size(), 1u);
                env.doc.OnEditRedo();
            }
            const CanvasObject& o = env.Obj("photo");
            stored[undone] = BytesOf(PictureOf(o));
            for (float f : {o.x, o.y, o.width, o.height, o.rotation}) {
                const auto* b = reinterpret_cast<const uint8_t*>(&f);
                stored[undone].insert(stored[undone].end(), b, b + sizeof f);
            }
        }
        EXPECT_FALSE(stored[0].empty());
        EXPECT_EQ(stored[1], stored[0]);
    }
}

// Every edit a session makes is put back into the object's own frame: a
// picture drawn at a sixth of its pixels, one drawn three times larger, one
// turned, one warped, one with filters and one reaching past every edge of
// the canvas, each under a brush stroke, an eraser stroke, a mask stroke, a
// stroke past its edge, a fill's pixels and an Invert. The object keeps its
// box (grown only to hold paint past its edge), turn, warp and its
// picture's pixel size; every picture pixel drawn away from what changed
// keeps its bytes (those off the canvas too); the object then draws as the
// session showed it, within one resampling; an undo gives back the object
// exactly, and a save and reopen keep it. Paint past a warped picture's
// outline cannot be held in it: the object is flattened and the status bar
// says so.
TEST(BitmapPaintSession, EveryEditKeepsTheObjectInItsOwnFrame) {
    struct Shape {
        const char* name;
        int P, Q;
        float x, y, w, h, rotation;
        bool warped, filtered;
        bool notDecoded = false;  // its picture let go of, as a photo drawn small is
    };
    const Shape shapes[] = {
        {"drawn at a sixth", 360, 180, 40, 20, 60, 30, 0, false, false},
        {"drawn at a sixth, not held decoded", 360, 180, 40, 20, 60, 30, 0, false, false, true},
        {"drawn three times larger", 20, 10, 50, 30, 60, 30, 0, false, false},
        {"turned 24 degrees", 60, 40, 60, 30, 60, 40, 24, false, false},
        {"warped", 60, 40, 60, 30, 60, 40, 0, true, false},
        {"with filters", 60, 40, 60, 30, 60, 40, 0, false, true},
        {"past every edge of the canvas", 130, 70, -30, -20, 260, 140, 0, false, false},
    };
    enum Edit { kBrush, kEraser, kMaskStroke, kPastTheEdge, kFill, kInvert };
    const char* editNames[] = {"brush", "eraser", "mask stroke", "past the edge", "fill", "invert"};
    const Quad warp{0.05f, 0.1f, 0.9f, 0.0f, 1.0f, 0.85f, 0.1f, 1.0f};
    constexpr int W = 200, H = 100;
    const auto readLayer = [](BitmapPaintSession& s) {
        std::vector<uint32_t> out(size_t(W) * H);
        s.LayerView()->ReadRect(0, 0, W, H, out.data());
        return out;
    };
    for (const Shape& shape : shapes)
        for (const Edit edit : {kBrush, kEraser, kMaskStroke, kPastTheEdge, kFill, kInvert}) {
            SCOPED_TRACE(testing::Message() << shape.name << ", " << editNames[edit]);
            SessionEnv env;
            CanvasObject made = MakeBitmapObject("photo", "Photo", shape.x, shape.y, shape.P, shape.Q,
                                                 PngOf(shape.P, shape.Q, [](int x, int y) {
                return 0xFF000000u | uint32_t(x * 7 & 0xFF) << 16 | uint32_t(y * 5 & 0xFF) << 8 |
                       uint32_t((x + y) * 3 & 0xFF);
            }));
            made.width = shape.w, made.height = shape.h, made.rotation = shape.rotation;
            if (shape.warped) made.warp = warp;
            if (shape.filtered) made.effects.push_back(MakeEffectInstance(kEffectGlow));
            AddTo(env.doc.mainScene, "layer_1", made);
            const CanvasObject before = env.Obj("photo");
            const BitmapPtr picture0 = PictureOf(before);
            ASSERT_TRUE(env.session.Begin(env.doc, "photo", false));
            env.session.FinishStrokeWork();
            if (shape.notDecoded) env.Obj("photo").parts.front().InvalidateDecoded();
            const std::vector<uint32_t> layer0 = readLayer(env.session);
            // Inside the drawn object, and from there past its right edge.
            const ScenePoint from = made.LocalToCanvas({shape.w * 0.35f, shape.h * 0.45f});
            ScenePoint to = made.LocalToCanvas({shape.w * 0.6f, shape.h * 0.55f});
            if (edit == kPastTheEdge && shape.x >= 0) to = made.LocalToCanvas({shape.w + 12, shape.h * 0.5f});
            const auto stroke = [&](int tool) {
                env.session.SetTool(tool);
                env.session.StrokeBegin(from.x, from.y, kRed, 1.0f);
                env.session.StrokeMove(to.x, to.y, kRed, 1.0f);
                env.session.StrokeEnd();
            };
            switch (edit) {
            case kBrush:
            case kPastTheEdge: stroke(kToolPaintBrush); break;
            case kEraser: stroke(kToolEraser); break;
            case kMaskStroke: stroke(kToolEraseMask); break;
            case kFill: {
                std::vector<uint32_t> fill(12 * 8);
                for (uint32_t i = 0; i < fill.size(); ++i) fill[i] = 0xFF102030u | (i % 12 * 16) << 16 | (i / 12 * 24) << 8;
                ASSERT_TRUE(env.session.WritePixels(int32_t(from.x), int32_t(from.y), 12, 8,
                                                    reinterpret_cast<const uint8_t*>(fill.data()), 12 * 4));
                break;
            }
            case kInvert: env.session.ApplyPixelOp(env.doc, InvertPixelsMasked, nullptr); break;
            }
            env.session.FinishStrokeWork();
            const std::vector<uint32_t> layer1 = readLayer(env.session);
            const std::vector<uint8_t> mask1 = env.session.Mask();
            env.session.Commit(env.doc);
            ASSERT_FALSE(env.session.IsActive());
            CanvasObject& o = env.Obj("photo");
            const BitmapPtr picture = PictureOf(o);
            ASSERT_TRUE(picture);
            ASSERT_EQ(env.doc.mainUndo.undo.size(), 1u);

            // The frame.
            const bool flattened = shape.warped && edit == kPastTheEdge;
            const bool grows = edit == kPastTheEdge && shape.x >= 0 && !flattened;
            EXPECT_EQ(env.host.statusHint.empty(), !flattened) << env.host.statusHint;
            if (flattened) {
                EXPECT_TRUE(o.warp.IsIdentity());
                EXPECT_TRUE(o.ContainsPoint(to)) << "the paint past the outline is in the picture";
                continue;
            }
            EXPECT_EQ(o.rotation, shape.rotation);
            EXPECT_TRUE(o.warp.BitEquals(before.warp));
            EXPECT_EQ(o.opacity, before.opacity);
            EXPECT_EQ(o.effects.size(), before.effects.size());
            if (grows) {
                EXPECT_GT(picture->Width(), shape.P);
                EXPECT_EQ(picture->Height(), shape.Q);
                EXPECT_NEAR(o.width / picture->Width(), shape.w / shape.P, 1e-4) << "its own pixel scale";
                EXPECT_TRUE(o.ContainsPoint(to));
            } else {
                EXPECT_EQ(std::tuple(o.x, o.y, o.width, o.height), std::tuple(shape.x, shape.y, shape.w, shape.h));
                EXPECT_EQ(std::tuple(picture->Width(), picture->Height()), std::tuple(shape.P, shape.Q));
            }
            if (edit == kMaskStroke) {
                EXPECT_TRUE(o.parts.front().encoded.WaitEqual(before.parts.front().encoded)) << "the picture is untouched";
                ASSERT_TRUE(o.HasUsableMask());
                EXPECT_EQ(std::tuple(o.maskWidth, o.maskHeight), std::tuple(shape.P, shape.Q));
                // Each plane pixel holds the session's mask where its centre
                // lies on the canvas (white where nothing hid it), and stays
                // white off the canvas; a pixel whose centre falls on a
                // canvas pixel's edge may round either way.
                int hidden = 0, wrong = 0;
                for (int j = 0; j < shape.Q; ++j)
                    for (int i = 0; i < shape.P; ++i) {
                        const ScenePoint c = before.LocalToCanvas(
                            {(i + 0.5f) * shape.w / float(shape.P), (j + 0.5f) * shape.h / float(shape.Q)});
                        const int cx = int(std::floor(c.x)), cy = int(std::floor(c.y));
                        const bool on = cx >= 0 && cy >= 0 && cx < W && cy < H;
                        const uint8_t want = on ? mask1[size_t(cy) * W + size_t(cx)] : 255;
                        const uint8_t got = o.maskPixels[size_t(j) * size_t(shape.P) + size_t(i)];
                        wrong += got != want;
                        hidden += got < 255;
                    }
                EXPECT_GT(hidden, 0);
                EXPECT_LE(wrong, shape.P * shape.Q / 200) << "of " << hidden << " hidden";
            }

            // Every picture pixel drawn away from what changed keeps its bytes.
            std::vector<uint8_t> near(size_t(W) * H, 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t i = size_t(y) * W + size_t(x);
                    const bool changed = edit == kMaskStroke ? mask1.size() == near.size() && mask1[i] != 255
                                                             : VisiblePaintPixel(layer0[i]) != VisiblePaintPixel(layer1[i]);
                    if (!changed) continue;
                    for (int dy = -3; dy <= 3; ++dy)
                        for (int dx = -3; dx <= 3; ++dx)
                            if (x + dx >= 0 && y + dy >= 0 && x + dx < W && y + dy < H)
                                near[size_t(y + dy) * W + size_t(x + dx)] = 1;
                }
            const auto drawnAt = [&](const CanvasObject& ob, int P, int Q, int i, int j) {
                double lx = (i + 0.5) * ob.width / P, ly = (j + 0.5) * ob.height / Q;
                if (!ob.warp.IsIdentity()) {
                    const double u = (i + 0.5) / P, v = (j + 0.5) / Q;
                    const Quad& q = ob.warp;
                    const double bw = std::round(ob.width), bh = std::round(ob.height);
                    lx = bw * ((1 - u) * (1 - v) * q.x0 + u * (1 - v) * q.x1 + u * v * q.x2 + (1 - u) * v * q.x3);
                    ly = bh * ((1 - u) * (1 - v) * q.y0 + u * (1 - v) * q.y1 + u * v * q.y2 + (1 - u) * v * q.y3);
                }
                return ob.LocalToCanvas({float(lx), float(ly)});
            };
            int kept = 0, offCanvas = 0;
            for (int j = 0; j < shape.Q; ++j)
                for (int i = 0; i < shape.P; ++i) {
                    const ScenePoint c = drawnAt(before, shape.P, shape.Q, i, j);
                    const int cx = int(std::floor(c.x)), cy = int(std::floor(c.y));
                    const bool on = cx >= 0 && cy >= 0 && cx < W && cy < H;
                    if (on && near[size_t(cy) * W + size_t(cx)]) continue;
                    // The same place in the new picture.
                    const ScenePoint l = o.CanvasToLocal(c);
                    const int i2 = grows ? int(std::floor(l.x * picture->Width() / o.width)) : i;
                    const int j2 = grows ? int(std::floor(l.y * picture->Height() / o.height)) : j;
                    ASSERT_EQ(picture->Pixel(i2, j2), picture0->Pixel(i, j)) << i << "," << j;
                    ++kept;
                    offCanvas += !on;
                }
            if (edit != kInvert) {
                EXPECT_GT(kept, 0);
            }
            if (shape.x < 0) {
                EXPECT_GT(offCanvas, 0) << "pixels off the canvas are kept";
            }

            // Drawn as the session showed it, within one resampling: the
            // changed places' mean difference stays small.
            if (edit != kMaskStroke) {
                std::vector<uint8_t> drawn(size_t(W) * H * 4);
                ASSERT_TRUE(DrawObjectAtPlacement(o, o.GetBaseBitmap(), W, H, drawn.data()));
                // Colours weighted by their alpha, and the alpha: an erased
                // place is compared by how clear it is.
                double sum = 0;
                int count = 0;
                for (size_t i = 0; i < near.size(); ++i) {
                    if (!near[i]) continue;
                    const double da = drawn[i * 4 + 3], la = double(layer1[i] >> 24);
                    for (int ch = 0; ch < 3; ++ch)
                        sum += std::abs(double(drawn[i * 4 + ch]) * da - double((layer1[i] >> (8 * ch)) & 0xFF) * la) / 255;
                    sum += std::abs(da - la);
                    count += 4;
                }
                if (count > 0) {
                    EXPECT_LT(sum / count, 24.0) << "over " << count / 3 << " pixels";
                }
            }

            // An undo gives the object back exactly; the redone object is
            // saved and reopened as it is.
            const std::vector<uint8_t> after = WriteObjectPayload(o);
            env.doc.OnEditUndo();
            EXPECT_EQ(WriteObjectPayload(env.Obj("photo")), WriteObjectPayload(before));
            env.doc.OnEditRedo();
            EXPECT_EQ(WriteObjectPayload(env.Obj("photo")), after);
            CanvasDocument reopened;
            ASSERT_TRUE(ReadProjectBytes(WriteProjectBytes(env.doc.mainScene), reopened));
            const CanvasObject* back = reopened.FindObject("photo");
            ASSERT_TRUE(back);
            EXPECT_EQ(WriteObjectPayload(*back), after);
        }
}

// A picture not held decoded is decoded by the work that makes the new one.
// Where that decode fails after all (its bytes damaged meanwhile), the new
// picture is made from the picture as the object drew it, enlarged, not
// left clear where nothing was painted.
TEST(BitmapPaintSession, APictureThatNoLongerDecodesIsKeptAsItWasDrawn) {
    SessionEnv env;
    CanvasObject made = MakeBitmapObject("photo", "Photo", 40, 20, 360, 180, SolidPng(360, 180, 0xFF3366CCu));
    made.width = 60, made.height = 30;
    AddTo(env.doc.mainScene, "layer_1", made);
    ASSERT_TRUE(env.session.Begin(env.doc, "photo", false));
    env.session.FinishStrokeWork();
    ImagePart& part = env.Obj("photo").parts.front();
    std::vector<uint8_t> cut = part.encoded.Bytes();
    cut.resize(cut.size() / 2);
    part.InvalidateDecoded();
    part.encoded = std::move(cut);
    env.session.SetTool(kToolPaintBrush);
    env.Dab(50, 25);
    env.session.Commit(env.doc);
    ASSERT_FALSE(env.session.IsActive());
    CanvasObject& o = env.Obj("photo");
    ASSERT_EQ(o.parts.size(), 1u);
    const BitmapPtr picture = o.parts.front().GetBitmap();
    ASSERT_TRUE(picture);
    EXPECT_EQ(std::tuple(picture->Width(), picture->Height()), std::tuple(360, 180));
    EXPECT_EQ(picture->Pixel(300, 150), 0xFF3366CCu) << "away from the dab";
    EXPECT_EQ(picture->Pixel(60, 30), 0xFFFF0000u) << "the dab";
}

// A commit that keeps the object in its frame leaves the view's reduced
// copies of its picture (its levels and its preview copy) made again only
// around the paint: they hold what copies of the whole new picture would.
TEST(BitmapPaintSession, TheViewsReducedCopiesFollowACommitAsCopiesOfTheWholeNewPicture) {
    struct Shape {
        const char* name;
        int P, Q;
        float x, y, w, h, rotation;
    };
    const Shape shapes[] = {
        {"drawn as itself", 80, 40, 60, 30, 80, 40, 0},
        {"drawn at a sixth", 360, 180, 40, 20, 60, 30, 0},
        {"turned 24 degrees", 60, 40, 60, 30, 60, 40, 24},
        // Most of each copy lies away from the paint: it is the old copy's.
        {"large, drawn at a tenth", 2400, 1200, 20, 20, 240, 120, 0},
    };
    const auto same = [](const BitmapPtr& a, const BitmapPtr& b) {
        if (!a || !b || a->Width() != b->Width() || a->Height() != b->Height()) return false;
        for (int y = 0; y < a->Height(); ++y)
            if (!std::equal(a->Row32(y), a->Row32(y) + a->Width(), b->Row32(y))) return false;
        return true;
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        SessionEnv env;
        CanvasObject made = MakeBitmapObject("photo", "Photo", shape.x, shape.y, shape.P, shape.Q,
                                             PngOf(shape.P, shape.Q, [](int x, int y) {
            return 0xFF000000u | uint32_t((x * 37 + y * 11) & 0xFF) << 16 | uint32_t(x * y & 0xFF) << 8 |
                   uint32_t((x + 3 * y) * 13 & 0xFF);
        }));
        made.width = shape.w, made.height = shape.h, made.rotation = shape.rotation;
        AddTo(env.doc.mainScene, "layer_1", made);
        CanvasObject& o = env.Obj("photo");
        const BitmapPtr picture0 = o.parts.front().GetBitmap();
        ASSERT_TRUE(picture0);
        const int P = shape.P, Q = shape.Q;
        const std::pair<int, int> sizes[] = {{P / 2, Q / 2}, {P / 5 + 1, Q / 3}};
        for (const auto& [nw, nh] : sizes)
            o.caches.levels.Keep(picture0, ShrinkPremultipliedArea(*picture0, 0, 0, P, Q, nw, nh));
        o.caches.preview.Keep(picture0, ReduceBitmap(*picture0, 3), 3);
        // The layer thumbnail's copy, at a factor of its own.
        KeepThumbnailSource(picture0, ReduceBitmap(*picture0, 4), 4);

        ASSERT_TRUE(env.session.Begin(env.doc, "photo", false));
        env.session.SetTool(kToolPaintBrush);
        env.Dab(shape.x + shape.w / 2, shape.y + shape.h / 2);
        env.session.Commit(env.doc);
        ASSERT_FALSE(env.session.IsActive());

        CanvasObject& after = env.Obj("photo");
        const BitmapPtr picture = after.parts.front().GetBitmap();
        ASSERT_TRUE(picture);
        ASSERT_NE(picture, picture0);
        ASSERT_EQ(picture->Width(), P);
        const std::vector<BitmapPtr>* levels = after.caches.levels.For(picture);
        ASSERT_TRUE(levels);
        ASSERT_EQ(levels->size(), 2u);
        for (const BitmapPtr& level : *levels) {
            ASSERT_TRUE(level);
            EXPECT_TRUE(same(level, ShrinkPremultipliedArea(*picture, 0, 0, P, Q, level->Width(), level->Height())))
                << level->Width() << " x " << level->Height();
        }
        const BitmapPtr preview = after.caches.preview.CopyOf(picture);
        ASSERT_TRUE(preview);
        const BitmapPtr reduced = ReduceBitmap(*picture, 3);
        EXPECT_TRUE(same(preview, reduced));
        int f = 0;
        const BitmapPtr thumbSource = ThumbnailSourceOf(picture, f);
        EXPECT_EQ(f, 4);
        EXPECT_TRUE(same(thumbSource, ReduceBitmap(*picture, 4)));
        // The paint changed the picture, so the copies did change.
        EXPECT_FALSE(same(reduced, ReduceBitmap(*picture0, 3)));
        EXPECT_FALSE(same(thumbSource, ReduceBitmap(*picture0, 4)));
    }
}

// A turned photo with a Gaussian Blur whose filtered picture was drawn
// before the session opened keeps it through a stroke: the commit brings
// it up to date where the stroke reaches, on the work that makes the new
// picture, and it is then what filtering the new picture whole gives, byte
// for byte. Drawn only once the session is open, nothing was made to bring
// it up to date with, and the filters run whole at the next draw. A kept
// result whose pixels a view at rest put aside on disk is brought up to
// date the same.
TEST(BitmapPaintSession, ATurnedBlurredPhotoKeepsItsFilteredPictureUpToDate) {
    for (const int variant : {0, 1, 2}) {
        const bool whole = variant == 1, aside = variant == 2;
        SCOPED_TRACE(whole ? "filters run whole" : aside ? "kept result put aside" : "kept result brought up to date");
        // Put aside, the result needs a mapping of its own.
        const int W = aside ? 1100 : 190, H = aside ? 1000 : 96;
        SessionEnv env;
        // The large photo, turned, stays inside the canvas.
        if (aside) env.doc.mainScene.width = 1300, env.doc.mainScene.height = 1200;
        CanvasObject o = MakeBitmapObject("photo", "Photo", aside ? 100 : 6, aside ? 100 : 2, float(W), float(H), PngOf(W, H, [](int x, int y) {
                                              return 0xFF000000u | uint32_t(x & 255) << 16 |
                                                     uint32_t((y * 2) & 255) << 8 | uint32_t((x ^ y) & 255);
                                          }));
        o.rotation = 8;
        EffectInstance blur = MakeEffectInstance(kEffectGaussianBlur);
        blur.params.Get<GaussianBlurParams>()->radius = 0.3f;
        o.effects.push_back(blur);
        AddTo(env.doc.mainScene, "layer_1", o);
        const auto draw = [&] {
            CanvasObject& photo = env.Obj("photo");
            float ox = 0, oy = 0;
            return photo.GetEffectBitmap(photo.GetBaseBitmap(), ox, oy, FilterJob()) != nullptr;
        };
        // The view's reduced copies of the filtered picture and the layer
        // thumbnail's, to be carried over where the commit brings it up to date.
        const auto copiesOf = [](const BitmapPtr& image) {
            const int w = image->Width(), h = image->Height();
            return std::tuple{ShrinkPremultipliedArea(*image, 0, 0, w, h, w / 3, h / 3), ReduceBitmap(*image, 2),
                              ReduceBitmap(*image, 5)};
        };
        if (!whole) {
            ASSERT_TRUE(draw());
            ObjectRenderCaches& c = env.Obj("photo").caches;
            const auto [level, preview, thumbSource] = copiesOf(c.effect);
            c.levels.Keep(c.effect, level);
            c.preview.Keep(c.effect, preview, 2);
            KeepThumbnailSource(c.effect, thumbSource, 5);
            if (aside && !c.effect->PutPixelsAside(".")) GTEST_SKIP() << "no local disk for a scratch file here";
        }
        env.session.Strokes().SetThreaded(true);
        ASSERT_TRUE(env.session.Begin(env.doc, "photo", false));
        if (whole) {
            ASSERT_TRUE(draw());
        }
        env.session.SetTool(kToolPaintBrush);
        const float at = aside ? 400 : 0;
        env.session.StrokeBegin(at + 60, at + 40, kRed, 1.0f);
        env.session.StrokeMove(at + 110, at + 55, kRed, 1.0f);
        env.session.StrokeEnd();
        env.session.FinishStrokeWork();
        PostBox box;
        BackgroundWork::Get().SetPoster(box.Poster());
        env.session.Commit(env.doc);
        ASSERT_FALSE(env.session.IsActive());
        CanvasObject& after = env.Obj("photo");
        const BitmapPtr carried = after.caches.effectValid ? after.caches.effect : nullptr;
        EXPECT_EQ(carried != nullptr, !whole);
        box.Pump();
        BackgroundWork::Get().WaitAll();
        BackgroundWork::Get().SetPoster(nullptr);
        float ox = 0, oy = 0, wx = 0, wy = 0;
        const BitmapPtr base = after.GetBaseBitmap();
        ASSERT_TRUE(base);
        const BitmapPtr filtered = after.GetEffectBitmap(base, ox, oy, FilterJob());
        if (!whole) {
            EXPECT_EQ(filtered, carried);
            // Its copies were made again around the change: they are the
            // copies of the whole new filtered picture.
            const auto [level, preview, thumbSource] = copiesOf(filtered);
            const std::vector<BitmapPtr>* levels = after.caches.levels.For(filtered);
            ASSERT_TRUE(levels && levels->size() == 1);
            EXPECT_TRUE(BytesOf(levels->front()) == BytesOf(level));
            ASSERT_TRUE(after.caches.preview.CopyOf(filtered));
            EXPECT_TRUE(BytesOf(after.caches.preview.CopyOf(filtered)) == BytesOf(preview));
            int f = 0;
            const BitmapPtr kept = ThumbnailSourceOf(filtered, f);
            ASSERT_TRUE(kept);
            EXPECT_EQ(f, 5);
            EXPECT_TRUE(BytesOf(kept) == BytesOf(thumbSource));
        }
        const BitmapPtr fresh = ApplyEffectStack(base, after.effects, wx, wy, FilterJob());
        ASSERT_TRUE(filtered && fresh && filtered != base);
        EXPECT_EQ(ox, wx);
        EXPECT_EQ(oy, wy);
        EXPECT_TRUE(BytesOf(filtered) == BytesOf(fresh));
        // The stroke changed the picture, so the filtered picture too; far
        // from the stroke the picture is the old one (whose pixels the
        // commit may hand on to it rather than copy).
        const BitmapPtr painted = PictureOf(after), old = PictureOf(o);
        ASSERT_TRUE(painted && old);
        EXPECT_NE(BytesOf(painted), BytesOf(old));
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{W - 1, 0}, std::pair{0, H - 1}, std::pair{W - 1, H - 1}})
            EXPECT_EQ(painted->Pixel(x, y), old->Pixel(x, y)) << x << "," << y;
    }
}

// A turned picture drawn at its own size starts the working layer as its
// draw, made where it is read rather than copied into the layer: the layer
// reads as the picture drawn on the canvas, on the stroke thread or here,
// before and around a dab, and the commit keeps the picture outside it and
// stores what the layer copied whole stores.
// Dabs across the tiles of a turned photo's layer: the cells round them
// that lie in tiles never written are drawn from the photo (several tiles,
// side by side), and the stored picture is the one storing from the layer
// copied whole gives.
TEST(BitmapPaintSession, DabsAcrossATurnedPhotosTilesStoreWhatTheWholeLayerGives) {
    std::vector<uint8_t> stored[2];
    for (const bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "the layer copied whole" : "the cells round the dabs");
        SessionEnv env;
        env.doc.mainScene.width = 1100;
        env.doc.mainScene.height = 800;
        CanvasObject o = MakeBitmapObject("photo", "Photo", 150.3f, 120.6f, 700, 500, PngOf(700, 500, [](int x, int y) {
                                              return 0xFF000000u | uint32_t(x * 2654435761u ^ y * 40503u);
                                          }));
        o.rotation = 27;
        AddTo(env.doc.mainScene, "layer_1", o);
        env.session.UseReferencePaths({.copiesDrawnPicture = copied});
        ASSERT_TRUE(env.session.Begin(env.doc, "photo", false));
        env.session.SetTool(kToolPaintBrush);
        for (const auto& [x, y] : {std::pair{256.0f, 256.0f}, {506.6f, 300.0f}, {300.0f, 514.0f}, {770.0f, 520.0f}})
            env.Dab(x, y);
        env.session.Commit(env.doc);
        ASSERT_FALSE(env.session.IsActive());
        BackgroundWork::Get().WaitAll();
        const BitmapPtr after = PictureOf(env.Obj("photo"));
        ASSERT_TRUE(after);
        stored[copied] = BytesOf(after);
    }
    EXPECT_EQ(stored[0], stored[1]);
}

TEST(BitmapPaintSession, ATurnedPicturesLayerReadsAsItsDraw) {
    std::vector<uint8_t> stored[2][2];
    for (const bool threaded : {false, true})
        for (const bool copied : {false, true}) {
            SCOPED_TRACE(testing::Message() << (threaded ? "on the stroke thread" : "here")
                                            << (copied ? ", the layer copied whole" : ""));
            SessionEnv env;
            CanvasObject o = MakeBitmapObject("photo", "Photo", 50.3f, 20.6f, 90, 60, PngOf(90, 60, [](int x, int y) {
                                                  return 0xFF000000u | uint32_t(x * 2654435761u ^ y * 40503u);
                                              }));
            o.rotation = 27;
            AddTo(env.doc.mainScene, "layer_1", o);
            const BitmapPtr picture = PictureOf(o);
            ASSERT_TRUE(picture);
            std::vector<uint32_t> drawn(200 * 100, 0);
            ASSERT_TRUE(DrawImageAtPlacementOnClear(
                *picture, RectF{o.x, o.y, 90, 60},
                Affine::RotationAbout(o.rotation, double(o.x) + 45, double(o.y) + 30), 200, 100,
                reinterpret_cast<uint8_t*>(drawn.data())));
            env.session.UseReferencePaths({.copiesDrawnPicture = copied});
            env.session.Strokes().SetThreaded(threaded);
            ASSERT_TRUE(env.session.Begin(env.doc, "photo", false));
            env.session.FinishStrokeWork();
            const auto layer = [&] {
                std::vector<uint32_t> out(200 * 100);
                env.session.LayerView()->ReadRect(0, 0, 200, 100, out.data());
                return out;
            };
            EXPECT_EQ(layer(), drawn);
            env.session.SetTool(kToolPaintBrush);
            env.Dab(90, 50);
            env.Dab(121, 62);
            const std::vector<uint32_t> painted = layer();
            EXPECT_EQ(painted[50 * 200 + 90], 0xFFFF0000u) << "the red dab";
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 200; ++x)
                    if ((std::abs(x - 90) > 8 || std::abs(y - 50) > 8) &&
                        (std::abs(x - 121) > 8 || std::abs(y - 62) > 8)) {
                        ASSERT_EQ(painted[size_t(y) * 200 + size_t(x)], drawn[size_t(y) * 200 + size_t(x)])
                            << x << ", " << y;
                    }
            env.session.Commit(env.doc);
            ASSERT_FALSE(env.session.IsActive());
            BackgroundWork::Get().WaitAll();
            const BitmapPtr after = PictureOf(env.Obj("photo"));
            ASSERT_TRUE(after);
            ASSERT_EQ(after->Width(), 90);
            for (const auto& [x, y] : {std::pair{0, 0}, std::pair{89, 0}, std::pair{0, 59}, std::pair{89, 59}})
                EXPECT_EQ(after->Pixel(x, y), picture->Pixel(x, y)) << x << "," << y;
            stored[threaded][copied] = BytesOf(after);
            EXPECT_NE(stored[threaded][copied], BytesOf(picture));
        }
    EXPECT_EQ(stored[0][0], stored[0][1]);
    EXPECT_EQ(stored[1][0], stored[1][1]);
}
