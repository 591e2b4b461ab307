#include "canvas_view/SelectionPress.h"
#include "document/CommandIds.h"
#include "platform/BackgroundWork.h"
#include "tests/platform/PostBox.h"
#include "scene/CanvasDocument.h"
#include "scene/CanvasWriteViews.h"
#include "scene/SelectionMask.h"
#include "selection/SelectionRasterizers.h"
#include "document/SelectionToolController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <chrono>
#include <atomic>
#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <initializer_list>
#include <vector>

namespace {

constexpr int kW = 64, kH = 48;

std::vector<uint8_t> ReadAll(const SelectionMask& m) {
    std::vector<uint8_t> out(size_t(m.Width()) * m.Height());
    m.ReadRect(0, 0, m.Width(), m.Height(), out.data());
    return out;
}

// A dense picture of a mask built from coverage rectangles, for expectations.
std::vector<uint8_t> Apply(std::vector<uint8_t> base, int32_t op, const SelectionCoverage& c) {
    SelectionMask m(kW, kH);
    m.WriteRect(0, 0, kW, kH, base.data());
    m.Combine(op, c.x, c.y, c.width, c.height, c.bytes.data());
    return ReadAll(m);
}

std::vector<uint8_t> Empty() { return std::vector<uint8_t>(size_t(kW) * kH, 0); }

const SelectionEdgeOptions kHard{kSelectionEdgeHard, 0.0f};

// A small scene whose controller draws hard-edged shapes, as the views set it
// up at a press.
struct SceneFixture : ::testing::Test {
    CanvasDocument scene;
    SelectionToolController controller;  // the document's, in the editor
    SelectionToolController* ctl = &controller;

    void SetUp() override {
        scene.width = kW;
        scene.height = kH;
        ctl->SyncWith(scene);
        ctl->edgeOptions = kHard;
    }
    SelectionMask& Mask() { return *scene.selectionMask; }

    void Drag(int32_t kind, int x0, int y0, int x1, int y1, int32_t op) {
        ctl->kind = kind;
        ctl->BeginDrag(x0, y0, op);
        ctl->DragTo((x0 + x1) / 2, (y0 + y1) / 2);
        ctl->DragTo(x1, y1);
        ctl->EndDrag(x1, y1);
    }
    void Polygon(int32_t kind, const std::vector<SelectionPoint>& pts, int32_t op) {
        ctl->kind = kind;
        for (auto p : pts) ctl->Click(int32_t(p.x), int32_t(p.y), op);
        ctl->FinishPolygon();  // the double-click or Enter
    }
};

TEST_F(SceneFixture, NewControllerDefaults) {
    SelectionToolController fresh;
    EXPECT_EQ(fresh.edgeOptions.edgeMode, kSelectionEdgeAntialias);
    EXPECT_FLOAT_EQ(fresh.edgeOptions.featherRadius, 2.0f);
    EXPECT_EQ(fresh.tolerance, 32);
    EXPECT_EQ(fresh.pending.tolerance, 32);
    EXPECT_EQ(fresh.pending.kind, kSelectionShapeNone);
    EXPECT_EQ(fresh.LiveMask(), nullptr);
    // Without a live mask the gestures change nothing and do not crash.
    fresh.BeginDrag(1, 1, 0);
    fresh.EndDrag(9, 9);
    fresh.kind = kSelectionToolPolygon;
    fresh.Click(1, 1, 0);
    fresh.FinishPolygon();
    fresh.Commit();
    EXPECT_FALSE(fresh.dragging);
    EXPECT_FALSE(fresh.polygonOpen);
    EXPECT_EQ(ctl->LiveMask(), scene.selectionMask.get());
}

TEST_F(SceneFixture, DragBoxesIncludeBothEndPixels) {
    Drag(kSelectionToolRectangle, 14, 13, 10, 10, kSelectionReplace);
    int x, y, w, h;
    ASSERT_TRUE(Mask().GetBounds(x, y, w, h));
    EXPECT_EQ(std::tie(x, y, w, h), std::make_tuple(10, 10, 5, 4));
    EXPECT_EQ(ctl->pending.kind, kSelectionShapeRectangle);
    EXPECT_EQ(ReadAll(Mask()), Apply(Empty(), 0, RasterizeRectSelection(10, 10, 5, 4, kHard, kW, kH)));

    Drag(kSelectionToolEllipseFromCenter, 30, 20, 34, 23, kSelectionReplace);
    EXPECT_EQ(ctl->pending.kind, kSelectionShapeEllipse);
    EXPECT_EQ(ReadAll(Mask()), Apply(Empty(), 0, RasterizeEllipseSelection(26, 17, 9, 7, kHard, kW, kH)));
}

TEST_F(SceneFixture, ClicksAndThinBoxesRestoreThePreviousSelection) {
    Drag(kSelectionToolRectangle, 10, 10, 20, 20, kSelectionReplace);
    const auto before = ReadAll(Mask());
    struct Case {
        int32_t kind;
        int dx, dy;
        int32_t op;
    };
    const Case cases[] = {
        {kSelectionToolRectangle, 0, 0, kSelectionReplace},
        {kSelectionToolRectangle, 0, 0, kSelectionIntersect},
        {kSelectionToolEllipse, 5, 0, kSelectionReplace},
        {kSelectionToolEllipseFromCenter, 3, 0, kSelectionSubtract},  // 7 x 1: thin
        {kSelectionToolFreehand, 1, 1, kSelectionReplace},            // one point only
    };
    for (const auto& c : cases) {
        Drag(c.kind, 40, 30, 40 + c.dx, 30 + c.dy, c.op);
        EXPECT_EQ(ReadAll(Mask()), before) << "kind " << c.kind << " op " << c.op;
        EXPECT_FALSE(ctl->dragging);
    }
    EXPECT_EQ(ctl->pending.kind, kSelectionShapeNone);
    // One pixel right and down is a 2 x 2 box and commits.
    Drag(kSelectionToolRectangle, 40, 30, 41, 31, kSelectionAdd);
    EXPECT_EQ(ReadAll(Mask()), Apply(before, 1, RasterizeRectSelection(40, 30, 2, 2, kHard, kW, kH)));
}

TEST_F(SceneFixture, EachCombineOp) {
    const auto a = RasterizeRectSelection(10, 10, 10, 10, kHard, kW, kH);
    const auto b = RasterizeEllipseSelection(15, 12, 12, 12, kHard, kW, kH);
    for (int32_t op = 0; op < 4; ++op) {
        Drag(kSelectionToolRectangle, 10, 10, 19, 19, kSelectionReplace);
        Drag(kSelectionToolEllipse, 15, 12, 26, 23, op);
        EXPECT_EQ(ReadAll(Mask()), Apply(Apply(Empty(), 0, a), op, b)) << "op " << op;
        EXPECT_EQ(ctl->pending.op, op);
    }
    EXPECT_EQ(SelectionCombineOpForModifiers(true, true, SelectionToolSettings{true, 0, 2, 32}), 3);
    EXPECT_EQ(SelectionCombineOpForModifiers(true, false, SelectionToolSettings{}), 1);
    EXPECT_EQ(SelectionCombineOpForModifiers(false, true, SelectionToolSettings{}), 2);
    EXPECT_EQ(SelectionCombineOpForModifiers(false, false, SelectionToolSettings{true, 0, 3, 32}), 3);
}

TEST_F(SceneFixture, RecommitReplacesTheShapeInsteadOfPilingUp) {
    Drag(kSelectionToolRectangle, 5, 5, 14, 14, kSelectionReplace);
    const auto base = ReadAll(Mask());
    Drag(kSelectionToolRectangle, 20, 20, 39, 29, kSelectionAdd);
    GetSelectionToolSettings() = SelectionToolSettings{true, 3.0f, 0, 32};
    ApplySelectionEdgeOptions(*ctl, scene);
    GetSelectionToolSettings() = SelectionToolSettings{};
    EXPECT_EQ(ctl->edgeOptions.edgeMode, kSelectionEdgeFeather);
    const auto feathered = RasterizeRectSelection(20, 20, 20, 10, ctl->edgeOptions, kW, kH);
    EXPECT_EQ(ReadAll(Mask()), Apply(base, 1, feathered));
    // Committing again gives the same mask.
    ctl->Commit();
    EXPECT_EQ(ReadAll(Mask()), Apply(base, 1, feathered));
    EXPECT_EQ(SelectionEdgeOptionsFromSettings({false, 0, 0, 32}).edgeMode, kSelectionEdgeHard);
    EXPECT_EQ(SelectionEdgeOptionsFromSettings({true, 0, 0, 32}).edgeMode, kSelectionEdgeAntialias);
}

TEST_F(SceneFixture, PolygonAndCurveLasso) {
    const std::vector<SelectionPoint> tri = {{10, 10}, {40, 12}, {20, 40}};
    Polygon(kSelectionToolPolygon, tri, kSelectionReplace);
    EXPECT_FALSE(ctl->polygonOpen);
    const auto triangle = Apply(Empty(), 0, RasterizePolygonSelection(tri, kHard, kW, kH));
    EXPECT_EQ(ReadAll(Mask()), triangle);

    // A curve lasso of three vertices is the straight triangle.
    Polygon(kSelectionToolCurveLasso, tri, kSelectionReplace);
    EXPECT_EQ(ReadAll(Mask()), triangle);

    // Four vertices: a closed 64-point curve through all of them.
    const std::vector<SelectionPoint> quad = {{10, 10}, {50, 8}, {52, 40}, {12, 38}};
    const auto curve = CatmullRomClosedCurve(quad);
    ASSERT_EQ(curve.size(), 64u);
    for (size_t i = 0; i < quad.size(); ++i) {
        EXPECT_FLOAT_EQ(curve[i * 16].x, quad[i].x);
        EXPECT_FLOAT_EQ(curve[i * 16].y, quad[i].y);
    }
    Polygon(kSelectionToolCurveLasso, quad, kSelectionAdd);
    EXPECT_EQ(ctl->pending.points.size(), 64u);
    EXPECT_EQ(ReadAll(Mask()), Apply(triangle, 1, RasterizePolygonSelection(curve, kHard, kW, kH)));

    // Two vertices are not a shape: the selection stays as before the first.
    const auto before = ReadAll(Mask());
    Polygon(kSelectionToolPolygon, {{1, 1}, {30, 30}}, kSelectionReplace);
    EXPECT_EQ(ReadAll(Mask()), before);
}

TEST_F(SceneFixture, FreehandDragCommitsItsPath) {
    ctl->kind = kSelectionToolFreehand;
    ctl->BeginDrag(10, 10, kSelectionReplace);
    ctl->DragTo(11, 10);  // closer than 2 pixels: skipped
    ctl->DragTo(30, 10);
    ctl->DragTo(30, 30);
    ctl->DragTo(10, 30);
    EXPECT_EQ(ctl->freehandPoints.size(), 4u);
    ctl->EndDrag(10, 30);
    EXPECT_TRUE(ctl->freehandPoints.empty());
    const std::vector<SelectionPoint> path = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    EXPECT_EQ(ReadAll(Mask()), Apply(Empty(), 0, RasterizePolygonSelection(path, kHard, kW, kH)));
}

TEST_F(SceneFixture, EscapeAbandonsOnlyAGestureInProgress) {
    Drag(kSelectionToolRectangle, 10, 10, 20, 20, kSelectionReplace);
    const auto before = ReadAll(Mask());
    const uint64_t rev = Mask().Revision();

    ctl->Cancel();  // nothing in progress
    EXPECT_EQ(Mask().Revision(), rev);
    EXPECT_EQ(ctl->pending.kind, kSelectionShapeRectangle);

    ctl->BeginDrag(30, 30, kSelectionReplace);  // replace empties at once...
    EXPECT_FALSE(Mask().HasSelection());
    ctl->Cancel();  // ...and Escape brings it back
    EXPECT_EQ(ReadAll(Mask()), before);
    EXPECT_FALSE(ctl->dragging);

    ctl->kind = kSelectionToolPolygon;
    ctl->Click(5, 5, kSelectionReplace);
    ctl->Click(40, 5, kSelectionReplace);
    ctl->Click(40, 40, kSelectionReplace);
    ctl->Cancel();
    EXPECT_FALSE(ctl->polygonOpen);
    EXPECT_TRUE(ctl->polygonPoints.empty());
    EXPECT_EQ(ReadAll(Mask()), before);
}

TEST_F(SceneFixture, ReplacedOrReleasedMaskDropsShapeAndSnapshot) {
    Drag(kSelectionToolRectangle, 10, 10, 20, 20, kSelectionReplace);
    ASSERT_EQ(ctl->pending.kind, kSelectionShapeRectangle);
    ctl->kind = kSelectionToolPolygon;
    ctl->Click(1, 1, kSelectionAdd);

    // Canvas resize: a new, empty mask. Nothing of the old canvas re-applies.
    scene.width = 100;
    scene.EnsureSelectionMask();
    EXPECT_EQ(ctl->LiveMask(), scene.selectionMask.get());
    EXPECT_EQ(ctl->pending.kind, kSelectionShapeNone);
    EXPECT_FALSE(ctl->SnapshotValid());
    EXPECT_FALSE(ctl->polygonOpen);
    ctl->Commit();
    ctl->Cancel();
    EXPECT_FALSE(Mask().HasSelection());

    // A new operation on the new mask works at its size.
    Drag(kSelectionToolRectangle, 80, 10, 90, 20, kSelectionReplace);
    int x, y, w, h;
    ASSERT_TRUE(Mask().GetBounds(x, y, w, h));
    EXPECT_EQ(x, 80);

    // New / Open: the selection goes, the controller stays, detached.
    scene.Reset();
    ctl->Commit();  // must not touch the freed mask
    EXPECT_EQ(ctl->LiveMask(), nullptr);
    EXPECT_EQ(ctl->pending.kind, kSelectionShapeNone);
}

// The scene keeps only the mask: whatever else writes it (refine, undo of a
// selection, deselect) is seen through its revision, and the edge options
// then find no shape to re-apply over the new selection.
TEST_F(SceneFixture, OutsideChangesOfTheMaskDropThePendingShape) {
    Drag(kSelectionToolRectangle, 10, 10, 20, 20, kSelectionAdd);
    ASSERT_EQ(ctl->pending.kind, kSelectionShapeRectangle);
    ctl->Commit();  // its own writes are not outside changes
    ASSERT_EQ(ctl->pending.kind, kSelectionShapeRectangle);
    ASSERT_TRUE(ctl->SnapshotValid());

    scene.refineBase = std::make_unique<SelectionMask>(kW, kH);
    scene.refineBase->Assign(Mask());
    scene.RefineSelection(0, 3);
    const auto refined = ReadAll(Mask());
    ApplySelectionEdgeOptions(*ctl, scene);
    EXPECT_EQ(ctl->pending.kind, kSelectionShapeNone);
    EXPECT_FALSE(ctl->SnapshotValid());
    EXPECT_EQ(ReadAll(Mask()), refined);

    // A cleared mask (Deselect) stays clear: Commit finds no shape to re-apply.
    Drag(kSelectionToolRectangle, 30, 30, 40, 40, kSelectionReplace);
    Mask().Clear();
    ctl->Commit();
    EXPECT_FALSE(Mask().HasSelection());
}

// Pixels for the magic wand: a grey ground with coloured blocks.
class PixelGrid : public ICanvasWriteView {
public:
    PixelGrid() : px_(size_t(kW) * kH, 0xFF808080u) {}
    void Fill(int x0, int y0, int x1, int y1, uint32_t c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) px_[size_t(y) * kW + x] = c;
    }
    int Width() const override { return kW; }
    int Height() const override { return kH; }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const int sx = x + i, sy = y + j;
                out[size_t(j) * w + i] = (sx >= 0 && sy >= 0 && sx < kW && sy < kH) ? px_[size_t(sy) * kW + sx] : 0;
            }
    }
    void WriteRect(int, int, int, int, const uint32_t*) override {}

private:
    std::vector<uint32_t> px_;
};

std::vector<uint8_t> Blocks(std::initializer_list<std::array<int, 4>> blocks) {
    auto m = Empty();
    for (const auto& b : blocks)
        for (int y = b[1]; y < b[3]; ++y)
            for (int x = b[0]; x < b[2]; ++x) m[size_t(y) * kW + x] = 255;
    return m;
}

TEST_F(SceneFixture, MagicWandClickAndToleranceRecommit) {
    PixelGrid grid;
    grid.Fill(10, 10, 20, 20, 0xFF101010u);
    grid.Fill(20, 10, 30, 20, 0xFF404040u);  // beside the first block
    grid.Fill(20, 20, 25, 25, 0xFF101010u);  // touches the first only at a corner
    ctl->kind = kSelectionToolMagicWand;

    // Without a wand source a replace click only empties the selection.
    Drag(kSelectionToolRectangle, 1, 1, 5, 5, kSelectionReplace);
    ctl->kind = kSelectionToolMagicWand;
    ctl->Click(12, 12, kSelectionReplace);
    EXPECT_FALSE(Mask().HasSelection());
    EXPECT_EQ(ctl->pending.kind, kSelectionShapeNone);

    ctl->wandSource = &grid;
    ctl->tolerance = 0;
    ctl->Click(12, 12, kSelectionReplace);
    EXPECT_EQ(ctl->pending.kind, kSelectionShapeMagicWand);
    EXPECT_EQ(ReadAll(Mask()), Blocks({{10, 10, 20, 20}}));

    // A wider tolerance re-applied to the live shape reaches the second block
    // and, through it, the corner block.
    ctl->pending.tolerance = 0x30;
    ctl->Commit();
    EXPECT_EQ(ReadAll(Mask()), Blocks({{10, 10, 30, 20}, {20, 20, 25, 25}}));

    // Subtracting the grey ground from everything leaves the blocks.
    Mask().Clear();
    Mask().Invert();
    ctl->tolerance = 0;
    ctl->Click(0, 0, kSelectionSubtract);
    EXPECT_EQ(ReadAll(Mask()), Blocks({{10, 10, 30, 20}, {20, 20, 25, 25}}));
}

// A picture whose reads wait for the test to open the gate, so a fill is
// surely still running while the test looks at the mask.
class GatedGrid : public PixelGrid {
public:
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return open_; });
        lock.unlock();
        PixelGrid::ReadRect(x, y, w, h, out);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST_F(SceneFixture, MagicWandFillLandsOffTheInterfaceThreadAsReadersNeedIt) {
    // Finishes that would be posted to the interface thread are only kept;
    // the waits below land the fills, as commands and Save do.
    auto posted = std::make_shared<PostBox>();
    BackgroundWork::Get().SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    SelectionToolSettings& settings = GetSelectionToolSettings();
    const SelectionToolSettings saved = settings;
    settings = SelectionToolSettings{};
    settings.antialias = false;
    settings.tolerance = 0;
    GatedGrid grid;
    grid.Fill(10, 10, 20, 20, 0xFF101010u);
    grid.Fill(20, 20, 25, 25, 0xFF101010u);  // touches the first only at a corner
    ctl->wandSource = &grid;
    int landed = 0;
    ctl->onFillLanded = [&landed] { ++landed; };
    auto press = [&](int x, int y, bool shift) {
        return PressSelectionTool(scene, *ctl, kToolMagicWand, x, y, shift, false);
    };

    // Nothing lands before the fill is done; a second replace click
    // supersedes the first, and a reader gets the second's mask.
    const size_t undoSteps = scene.selectionUndo.size();
    EXPECT_EQ(press(40, 40, false), SelectionPressKind::Click);
    EXPECT_EQ(press(12, 12, false), SelectionPressKind::Click);
    EXPECT_TRUE(ctl->FillPending());
    EXPECT_EQ(scene.selectionUndo.size(), undoSteps + 1);  // one step for what was seen
    EXPECT_EQ(landed, 0);
    grid.Open();
    CompleteJobsBeforeInput();
    EXPECT_FALSE(ctl->FillPending());
    EXPECT_EQ(landed, 1);
    EXPECT_EQ(ReadAll(Mask()), Blocks({{10, 10, 20, 20}}));

    // An adding click builds on the last fill, so it lands that one first;
    // pointing the wand elsewhere (the session ending) lands the new one.
    press(22, 22, true);
    ctl->wandSource = nullptr;
    EXPECT_FALSE(ctl->FillPending());
    EXPECT_EQ(ReadAll(Mask()), Blocks({{10, 10, 20, 20}, {20, 20, 25, 25}}));

    // The same clicks run inline give the same mask.
    BackgroundWork::Get().SetPoster(nullptr);
    posted->Pump();  // find their jobs done already
    ctl->wandSource = &grid;
    press(12, 12, false);
    press(22, 22, true);
    EXPECT_EQ(ReadAll(Mask()), Blocks({{10, 10, 20, 20}, {20, 20, 25, 25}}));
    settings = saved;
}

// A fill lands only on the mask it was made for, as the controller last left
// it: what another party wrote or put in its place while the fill ran stays,
// and the wand's shape is dropped with it. A controller that goes after its
// scene, its fill still running, reads nothing of the scene.
TEST(MagicWandLanding, IsDroppedWhenTheMaskChangedWhileTheFillRan) {
    const struct {
        const char* name;
        std::function<void(CanvasDocument&)> change;
        bool lands;
    } cases[] = {
        {"left alone", [](CanvasDocument&) {}, true},
        {"written by another party",
         [](CanvasDocument& s) {
             const std::vector<uint8_t> on(size_t(5) * 5, 255);
             s.selectionMask->WriteRect(40, 30, 5, 5, on.data());
         },
         false},
        {"replaced",
         [](CanvasDocument& s) {
             s.width = kW + 8;
             s.EnsureSelectionMask();
         },
         false},
    };
    auto posted = std::make_shared<PostBox>();
    BackgroundWork::Get().SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasDocument scene;
        scene.width = kW;
        scene.height = kH;
        GatedGrid grid;
        grid.Fill(10, 10, 20, 20, 0xFF101010u);
        SelectionToolController ctl;
        ctl.SyncWith(scene);
        ctl.edgeOptions = kHard;
        ctl.kind = kSelectionToolMagicWand;
        ctl.tolerance = 0;
        ctl.wandSource = &grid;
        int landed = 0;
        ctl.onFillLanded = [&landed] { ++landed; };
        ctl.Click(12, 12, kSelectionReplace);
        ASSERT_TRUE(ctl.FillPending());
        c.change(scene);
        const std::vector<uint8_t> changed = ReadAll(*scene.selectionMask);
        grid.Open();
        ctl.WaitForFill();
        EXPECT_EQ(landed, c.lands ? 1 : 0);
        EXPECT_EQ(ReadAll(*scene.selectionMask), c.lands ? Blocks({{10, 10, 20, 20}}) : changed);
        EXPECT_EQ(ctl.pending.kind, c.lands ? kSelectionShapeMagicWand : kSelectionShapeNone);
    }
    {
        auto scene = std::make_unique<CanvasDocument>();
        scene->width = kW;
        scene->height = kH;
        GatedGrid grid;
        SelectionToolController ctl;
        ctl.SyncWith(*scene);
        ctl.kind = kSelectionToolMagicWand;
        ctl.wandSource = &grid;
        ctl.Click(12, 12, kSelectionReplace);
        ASSERT_TRUE(ctl.FillPending());
        scene.reset();
        grid.Open();
    }
    BackgroundWork::Get().SetPoster(nullptr);
    posted->Pump();
}

// A noisy grey ramp over several tiles: wand clicks select bands with
// ragged edges, as on a photo.
class NoisyRamp : public ICanvasWriteView {
public:
    static constexpr int kRampW = 700, kRampH = 300;
    NoisyRamp() : px_(size_t(kRampW) * kRampH) {
        uint32_t state = 12345;
        for (size_t i = 0; i < px_.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 27) - 16;  // -16 .. 15
            const int v = std::clamp(int(i % kRampW) * 255 / kRampW + noise, 0, 255);
            px_[i] = 0xFF000000u | uint32_t(v) * 0x010101u;
        }
    }
    int Width() const override { return kRampW; }
    int Height() const override { return kRampH; }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const int sx = x + i, sy = y + j;
                out[size_t(j) * w + i] =
                    (sx >= 0 && sy >= 0 && sx < kRampW && sy < kRampH) ? px_[size_t(sy) * kRampW + sx] : 0;
            }
    }
    void WriteRect(int, int, int, int, const uint32_t*) override {}

private:
    std::vector<uint32_t> px_;
};

// A wand click whose fill, combine and outline land from a worker leaves the
// mask, its outline and the undo copy exactly as the same click done on the
// spot, for every combine op over a ragged selection.
TEST(MagicWandLanding, EqualsTheClickDoneOnTheSpot) {
    SelectionToolSettings& settings = GetSelectionToolSettings();
    const SelectionToolSettings saved = settings;
    settings = SelectionToolSettings{};
    NoisyRamp ramp;
    struct Result {
        std::vector<uint8_t> before, after, undone;
        std::vector<std::vector<OutlinePoint>> outline;
        bool outlineLanded = false;
    };
    auto run = [&](bool shift, bool alt, bool worker) {
        CanvasDocument scene;
        scene.width = NoisyRamp::kRampW;
        scene.height = NoisyRamp::kRampH;
        SelectionToolController c;
        c.SyncWith(scene);
        c.wandSource = &ramp;
        PressSelectionTool(scene, c, kToolMagicWand, 250, 150, false, false);  // inline
        Result r;
        r.before = ReadAll(*scene.selectionMask);
        auto box = std::make_shared<PostBox>();
        if (worker) BackgroundWork::Get().SetPoster([box](std::function<void()> f) { box->Poster()(std::move(f)); });
        PressSelectionTool(scene, c, kToolMagicWand, 330, 150, shift, alt);
        if (worker) {
            BackgroundWork::Get().WaitAll();
            box->Pump();
            BackgroundWork::Get().SetPoster(nullptr);
            box->Pump();
        }
        SelectionMask& mask = *scene.selectionMask;
        r.after = ReadAll(mask);
        r.outlineLanded = mask.OutlineValid();
        if (!mask.OutlineValid()) SelectionOutline::Build(mask);
        r.outline = mask.Outline().polylines;
        scene.SettleSelectionHistory();
        SelectionMask undone(mask.Width(), mask.Height(), mask.TileSize());
        if (!scene.selectionUndo.empty() && UnpackSelection(scene.selectionUndo.back(), undone))
            r.undone = ReadAll(undone);
        return r;
    };
    const struct {
        bool shift, alt;
    } ops[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& op : ops) {
        SCOPED_TRACE(testing::Message() << "shift " << op.shift << " alt " << op.alt);
        const Result spot = run(op.shift, op.alt, false), landed = run(op.shift, op.alt, true);
        EXPECT_TRUE(landed.outlineLanded);  // traced on the worker
        EXPECT_EQ(landed.after, spot.after);
        EXPECT_EQ(landed.outline, spot.outline);
        EXPECT_FALSE(spot.outline.empty());
        EXPECT_EQ(landed.undone, landed.before);  // undo finds the selection the click found
        EXPECT_EQ(spot.undone, spot.before);
    }
    settings = saved;
}

// The working layer of a paint session, counting the wand's reads.
class CountingLayer : public LayerBitmapView {
public:
    explicit CountingLayer(TiledBitmap* bitmap) : LayerBitmapView(bitmap) {}
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override {
        ++reads;
        LayerBitmapView::ReadRect(x, y, w, h, out);
    }
    int reads = 0;
};

// The same pixels through a view that keeps no stamp: every re-commit of a
// wand shape fills again, the reference for what a click must leave.
class UnstampedView : public ICanvasWriteView {
public:
    explicit UnstampedView(ICanvasWriteView* inner) : inner_(inner) {}
    int Width() const override { return inner_->Width(); }
    int Height() const override { return inner_->Height(); }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override { inner_->ReadRect(x, y, w, h, out); }
    void WriteRect(int x, int y, int w, int h, const uint32_t* in) override { inner_->WriteRect(x, y, w, h, in); }

private:
    ICanvasWriteView* inner_;
};

void FillLayer(ICanvasWriteView& view, int x0, int y0, int x1, int y1, uint32_t colour) {
    const std::vector<uint32_t> px(size_t(x1 - x0) * size_t(y1 - y0), colour);
    view.WriteRect(x0, y0, x1 - x0, y1 - y0, px.data());
}

// An adding or subtracting click over the last wand shape fills that shape
// again only when something it was made from changed since it landed; the
// selection, its undo copy and its outline are those of always filling again.
TEST(MagicWandModifierClick, FillsTheLastShapeAgainOnlyWhenItsPictureOrOptionsChanged) {
    SelectionToolSettings& settings = GetSelectionToolSettings();
    const SelectionToolSettings saved = settings;
    enum Between { kNothing, kStroke, kTolerance, kAntialias, kOtherLayer };
    struct Result {
        std::vector<uint8_t> after, undone;
        std::vector<std::vector<OutlinePoint>> outline;
        int secondClickReads = 0;
    };
    auto run = [&](Between between, bool alt, bool stamped, bool worker = false) {
        settings = SelectionToolSettings{};
        settings.antialias = false;
        settings.tolerance = 0;
        TiledBitmap bitmap(kW, kH, 16), otherBitmap(kW, kH, 16);
        CountingLayer layer(&bitmap), other(&otherBitmap);
        for (CountingLayer* v : {&layer, &other}) {
            FillLayer(*v, 0, 0, kW, kH, 0xFF808080u);
            FillLayer(*v, 10, 10, 20, 20, 0xFF101010u);
            FillLayer(*v, 30, 10, 50, 30, 0xFF303030u);
        }
        // The other layer's first block reaches further.
        FillLayer(other, 20, 10, 26, 20, 0xFF101010u);
        UnstampedView plainLayer(&layer), plainOther(&other);
        CanvasDocument scene;
        scene.width = kW;
        scene.height = kH;
        SelectionToolController c;
        c.SyncWith(scene);
        c.wandSource = stamped ? static_cast<ICanvasWriteView*>(&layer) : &plainLayer;
        // On workers each fill lands through the posted finish, as in the editor.
        auto box = std::make_shared<PostBox>();
        if (worker) BackgroundWork::Get().SetPoster([box](std::function<void()> f) { box->Poster()(std::move(f)); });
        auto land = [&] {
            BackgroundWork::Get().WaitAll();
            box->Pump();
        };
        PressSelectionTool(scene, c, kToolMagicWand, 12, 12, false, false);
        land();
        switch (between) {
        case kNothing: break;
        case kStroke: FillLayer(layer, 10, 20, 20, 28, 0xFF101010u); break;  // grows the first block
        case kTolerance: settings.tolerance = 0x80; break;                     // reaches the second
        case kAntialias: settings.antialias = true; break;
        case kOtherLayer: c.wandSource = stamped ? static_cast<ICanvasWriteView*>(&other) : &plainOther; break;
        }
        const int readsBefore = layer.reads + other.reads;
        PressSelectionTool(scene, c, kToolMagicWand, alt ? 15 : 40, 15, !alt, alt);
        land();
        if (worker) {
            BackgroundWork::Get().SetPoster(nullptr);
            box->Pump();
        }
        Result r;
        r.secondClickReads = layer.reads + other.reads - readsBefore;
        SelectionMask& mask = *scene.selectionMask;
        r.after = ReadAll(mask);
        if (!mask.OutlineValid()) SelectionOutline::Build(mask);
        r.outline = mask.Outline().polylines;
        scene.SettleSelectionHistory(true);
        SelectionMask undone(mask.Width(), mask.Height(), mask.TileSize());
        EXPECT_EQ(scene.selectionUndo.size(), 2u);
        if (!scene.selectionUndo.empty() && UnpackSelection(scene.selectionUndo.back(), undone))
            r.undone = ReadAll(undone);
        return r;
    };
    const struct {
        Between between;
        const char* name;
    } cases[] = {{kNothing, "nothing"},
                 {kStroke, "a stroke"},
                 {kTolerance, "a new tolerance"},
                 {kAntialias, "antialias on"},
                 {kOtherLayer, "another layer"}};
    for (const auto& k : cases)
        for (bool alt : {false, true}) {
            SCOPED_TRACE(testing::Message() << k.name << " between the clicks, alt " << alt);
            const Result reference = run(k.between, alt, false);
            for (bool worker : {false, true}) {
                SCOPED_TRACE(worker ? "landed from workers" : "inline");
                const Result fast = run(k.between, alt, true, worker);
                EXPECT_EQ(fast.after, reference.after);
                EXPECT_EQ(fast.outline, reference.outline);
                EXPECT_EQ(fast.undone, reference.undone);
                // Only the new click's fill reads the picture when nothing changed.
                if (k.between == kNothing) {
                    EXPECT_LT(fast.secondClickReads, reference.secondClickReads);
                }
            }
        }
    // The painted pixels are what the last shape is filled from again: undo
    // finds the grown block, and the click adds the second one to it.
    const Result painted = run(kStroke, false, true);
    EXPECT_EQ(painted.undone, Blocks({{10, 10, 20, 28}}));
    EXPECT_EQ(painted.after, Blocks({{10, 10, 20, 28}, {30, 10, 50, 30}}));
    settings = saved;
}

// The session's layer whose reads wait for the test to open the gate, so a
// fill is surely still running while the test presses again; a watchdog
// opens it after a few seconds, so a press that waits fails instead of
// hanging.
class GatedLayer : public LayerBitmapView {
public:
    explicit GatedLayer(TiledBitmap* bitmap) : LayerBitmapView(bitmap) {}
    ~GatedLayer() override {
        Open(false);
        if (watchdog_.joinable()) watchdog_.join();
    }
    void Close() {
        open_ = false;
        watchdog_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, std::chrono::seconds(5), [this] { return open_; })) {
                forced = true;
                open_ = true;
                cv_.notify_all();
            }
        });
    }
    void Open(bool join = true) {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
            cv_.notify_all();
        }
        if (join && watchdog_.joinable()) watchdog_.join();
    }
    void ReadRect(int x, int y, int w, int h, uint32_t* out) override {
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return open_; });
        }
        LayerBitmapView::ReadRect(x, y, w, h, out);
    }
    std::atomic<bool> forced{false};

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
    std::thread watchdog_;
};

// A Shift-click while the last click's fill is still running returns at
// once and carries on when that fill lands: the selection, its outline and
// the undo copy are those of the same clicks done one after the other, also
// when the edge options change before the fill lands.
TEST(MagicWandModifierClick, WaitsBehindARunningFillNotOnTheInterfaceThread) {
    SelectionToolSettings& settings = GetSelectionToolSettings();
    const SelectionToolSettings saved = settings;
    struct Result {
        std::vector<uint8_t> after, undone;
        std::vector<std::vector<OutlinePoint>> outline;
    };
    auto run = [&](bool worker, bool optionsChange) {
        settings = SelectionToolSettings{};
        settings.antialias = false;
        settings.tolerance = 0;
        TiledBitmap bitmap(kW, kH, 16);
        GatedLayer layer(&bitmap);
        FillLayer(layer, 0, 0, kW, kH, 0xFF808080u);
        FillLayer(layer, 10, 10, 20, 20, 0xFF101010u);
        FillLayer(layer, 30, 10, 50, 30, 0xFF303030u);
        CanvasDocument scene;
        scene.width = kW;
        scene.height = kH;
        SelectionToolController c;
        c.SyncWith(scene);
        c.wandSource = &layer;
        auto box = std::make_shared<PostBox>();
        if (worker) {
            BackgroundWork::Get().SetPoster([box](std::function<void()> f) { box->Poster()(std::move(f)); });
            layer.Close();
        }
        PressSelectionTool(scene, c, kToolMagicWand, 12, 12, false, false);
        PressSelectionTool(scene, c, kToolMagicWand, 40, 15, true, false);
        if (worker) {
            EXPECT_FALSE(layer.forced);    // the press did not wait for the gate
            EXPECT_TRUE(c.FillPending());  // the first fill still reads the layer
            layer.Open();
        }
        // New options land the queued click first, then apply to its shape.
        if (optionsChange) {
            settings.antialias = true;
            ApplySelectionEdgeOptions(c, scene);
        }
        if (worker) {
            CompleteJobsBeforeInput();
            EXPECT_FALSE(c.FillPending());
            BackgroundWork::Get().SetPoster(nullptr);
            box->Pump();
        }
        Result r;
        SelectionMask& mask = *scene.selectionMask;
        r.after = ReadAll(mask);
        if (!mask.OutlineValid()) SelectionOutline::Build(mask);
        r.outline = mask.Outline().polylines;
        scene.SettleSelectionHistory(true);
        EXPECT_EQ(scene.selectionUndo.size(), 2u);
        SelectionMask undone(mask.Width(), mask.Height(), mask.TileSize());
        if (!scene.selectionUndo.empty() && UnpackSelection(scene.selectionUndo.back(), undone))
            r.undone = ReadAll(undone);
        return r;
    };
    for (bool optionsChange : {false, true}) {
        SCOPED_TRACE(optionsChange ? "edge options changed before the fill landed" : "nothing else");
        const Result queued = run(true, optionsChange), atOnce = run(false, optionsChange);
        EXPECT_EQ(queued.after, atOnce.after);
        EXPECT_EQ(queued.outline, atOnce.outline);
        EXPECT_EQ(queued.undone, atOnce.undone);
        EXPECT_EQ(queued.undone, Blocks({{10, 10, 20, 20}}));
    }
    settings = saved;
}

}  // namespace
