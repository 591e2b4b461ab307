// The Move tool's drag without a window: the press, the threshold a press
// that picks an object waits for, the marquee, a group turn as one undo step,
// and what the drag asks of its view (the mouse held from press to release).
#include "canvas_view/MoveDrag.h"
#include "document/CQuillfenEditorDoc.h"
#include "tests/canvas_view/PlainObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {
struct Site final : CanvasToolSite {
    bool captured = false;
    int repaints = 0;
    void CaptureMouse() override { captured = true; }
    void ReleaseMouse() override { captured = false; }
    void Repaint() override { ++repaints; }
};

struct MoveDragFixture : ::testing::Test {
    CQuillfenEditorDoc doc;
    CanvasViewGeometry geo;
    const TransformHandleStyle style{};
    Site site;
    MoveToolDrag drag;

    void SetUp() override {
        doc.mainScene.Reset();
        doc.mainScene.width = 400;
        doc.mainScene.height = 300;
        geo.client = {0, 0, 520, 420};
        geo.canvasW = 400;
        geo.canvasH = 300;
    }
    std::string AddObject(float x, float y, float w, float h) { return AddPlainObject(doc.mainScene, x, y, w, h); }
    // The whole client pixel nearest a canvas point, and the canvas point under it.
    ToolPointer At(float x, float y) const {
        float cx, cy;
        geo.CanvasToClient(x, y, cx, cy);
        ToolPointer p{int(std::lround(cx)), int(std::lround(cy))};
        geo.ClientToCanvas(float(p.x), float(p.y), p.canvasX, p.canvasY);
        return p;
    }
};
}  // namespace

TEST_F(MoveDragFixture, APressThatPicksWaitsForTheThresholdThenMovesAsOneStep) {
    const std::string a = AddObject(50, 50, 100, 80);
    drag.OnMoveToolDown(site, doc, geo, style, At(100, 90), false);
    EXPECT_EQ(doc.mainScene.primarySelectedId, a);
    EXPECT_TRUE(site.captured);
    EXPECT_TRUE(drag.armed && drag.awaitingThreshold);
    EXPECT_FALSE(drag.Dragging());
    drag.OnMoveToolMove(site, doc, At(103, 92), true);  // within the threshold
    EXPECT_FLOAT_EQ(doc.mainScene.FindObject(a)->x, 50);
    drag.OnMoveToolMove(site, doc, At(130, 100), true);
    EXPECT_TRUE(drag.Dragging());
    EXPECT_FLOAT_EQ(doc.mainScene.FindObject(a)->x, 80);
    EXPECT_FLOAT_EQ(doc.mainScene.FindObject(a)->y, 60);
    drag.Release(site, doc, geo);
    EXPECT_FALSE(site.captured);
    EXPECT_FALSE(drag.armed);
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
}

TEST_F(MoveDragFixture, AMarqueeSelectsWhatItTouchesAndAGroupTurnIsOneStep) {
    const std::string a = AddObject(20, 20, 60, 60);
    const std::string b = AddObject(200, 150, 60, 60);
    AddObject(330, 20, 40, 40);  // outside the marquee
    drag.OnMoveToolDown(site, doc, geo, style, At(5, 5), false);
    EXPECT_TRUE(drag.marqueeArmed);
    drag.OnMoveToolMove(site, doc, At(230, 180), true);
    EXPECT_TRUE(drag.marqueeDragging);
    drag.Release(site, doc, geo);
    EXPECT_EQ(doc.mainScene.selectedIds.size(), 2u);
    EXPECT_TRUE(doc.mainScene.IsSelected(a) && doc.mainScene.IsSelected(b));
    EXPECT_FALSE(drag.MarqueeActive());

    // The group's rotate handle sits above the middle of its box (20..260 x 20..210).
    FrameRect box;
    ASSERT_TRUE(SelectionScreenBounds(doc.mainScene, geo, box));
    ToolPointer handle{int(std::lround(box.CentreX())), int(std::lround(box.y - style.margin - style.rotationStem))};
    geo.ClientToCanvas(float(handle.x), float(handle.y), handle.canvasX, handle.canvasY);
    ASSERT_EQ(HitTestSelectionHandles(doc.mainScene, geo, style, float(handle.x), float(handle.y)), kHandleRotate);
    drag.OnMoveToolDown(site, doc, geo, style, handle, false);
    drag.OnMoveToolMove(site, doc, At(400, 115), true);  // a quarter turn about the box's centre
    EXPECT_NEAR(drag.groupAngle, 90, 1);
    EXPECT_NEAR(doc.mainScene.FindObject(a)->rotation, drag.groupAngle, 1e-3);
    EXPECT_NEAR(doc.mainScene.FindObject(b)->rotation, drag.groupAngle, 1e-3);
    drag.Release(site, doc, geo);
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
    EXPECT_EQ(drag.groupAngle, 0);
}
