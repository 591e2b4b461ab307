#include "tests/platform/ui/QtTestApp.h"
// The canvas view's tools driven through its mouse and key handlers,
// offscreen: a brush stroke that commits as one undo step, Escape that
// removes an object made only for painting, Move-tool drags with one undo
// step each, the marquee, and dropped image files.
#include "brushes/BitmapPaintSession.h"
#include "brushes/BrushSettings.h"
#include "canvas_view/DropImport.h"
#include "canvas_view/WarpDrag.h"
#include "canvas_view/ui/CCanvasLayoutView.h"
#include "tests/canvas_view/PlainObject.h"
#include "tests/canvas_view/ui/CanvasViewFixture.h"
#include "document/CommandIds.h"
#include "document/DocumentCommands.h"
#include "platform/CommandTable.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/ProjectFile.h"
#include "tests/document/DocumentFixture.h"
#include "tests/document/OpenProject.h"
#include "posable/PosedPreview.h"
#include "posable/RuntimeRig.h"
#include "scene/ObjectRender.h"
#include "document/SelectionToolController.h"
#include "platform/BackgroundWork.h"
#include "tests/platform/PostBox.h"
#include "tests/scene/RenderTestScenes.h"

#include "../../posable/PosableFixtures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {
struct ToolsFixture : CanvasViewFixture {
    QPoint Client(float x, float y) {
        const RectF r = view.GetCanvasScreenRect();
        return QPoint(int(std::lround(r.x + x * view.Zoom())), int(std::lround(r.y + y * view.Zoom())));
    }
    // A grabbed view holds device pixels: the colour at the centre of a client pixel.
    static QRgb Shown(const QImage& shot, QPoint client) {
        const qreal r = shot.devicePixelRatio();
        return shot.pixel(int((client.x() + 0.5) * r), int((client.y() + 0.5) * r));
    }
    // How far a canvas result of whole client pixels may lie from the exact
    // distance: nothing where a client pixel is a whole number of canvas
    // pixels, else the one client pixel the rounded placement may take.
    float Slack() const {
        const float step = 1.0f / view.Zoom();
        return std::fabs(step - std::round(step)) < 1e-4f ? 1e-3f : step;
    }
    std::string AddObject(float x, float y, float w, float h) { return AddPlainObject(doc.mainScene, x, y, w, h); }
    // A drag through `via`, its press a plain one or the second of a double click.
    void Drag(QPoint from, QPoint via, QPoint to, bool pressAsDoubleClick = false) {
        if (pressAsDoubleClick) view.OnLButtonDblClk(MK_LBUTTON, from);
        else view.OnLButtonDown(MK_LBUTTON, from);
        view.OnMouseMove(MK_LBUTTON, via);
        view.OnMouseMove(MK_LBUTTON, to);
        view.OnLButtonUp(0, to);
    }
    // The object's corner moved from (x, y) by the drag's distance in canvas units.
    void ExpectMovedBy(const std::string& id, float x, float y, QPoint from, QPoint to) {
        EXPECT_NEAR(doc.mainScene.FindObject(id)->x, x + (to.x() - from.x()) / view.Zoom(), Slack());
        EXPECT_NEAR(doc.mainScene.FindObject(id)->y, y + (to.y() - from.y()) / view.Zoom(), Slack());
    }
    void SetTool(int tool) {
        doc.activeTool = tool;
        view.OnUpdate(nullptr, 0);
    }
};
}  // namespace

TEST_F(ToolsFixture, BrushStrokeThroughTheMouseCommitsAsOneUndoStep) {
    SetTool(9);  // Paint Brush with nothing selected: nothing changes until the first press
    EXPECT_FALSE(view.PaintSession().IsActive());
    EXPECT_TRUE(doc.mainScene.primarySelectedId.empty());
    EXPECT_FALSE(doc.IsModified());

    view.OnLButtonDown(MK_LBUTTON, Client(100, 100));
    EXPECT_TRUE(view.StrokeActive());
    ASSERT_TRUE(view.PaintSession().IsActive());
    const std::string id = doc.mainScene.primarySelectedId;
    ASSERT_EQ(doc.mainScene.FindObject(id)->name, "Untitled");
    EXPECT_EQ(doc.paintSession, &view.PaintSession());
    for (int i = 1; i <= 10; ++i) view.OnMouseMove(MK_LBUTTON, Client(100 + 10 * i, 100 + 5 * i));
    view.OnLButtonUp(0, Client(200, 150));
    EXPECT_FALSE(view.StrokeActive());
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.mainUndo.undo.size(), 0u);  // strokes live in the session until it ends

    // The view draws the session's pixels in place of the object.
    view.RenderToBackBuffer();
    QImage shot = view.grab().toImage();
    const QColor c = QColor::fromRgba(Shown(shot, Client(150, 125)));
    EXPECT_LT(c.red(), 200) << "stroke not shown";

    SetTool(0);  // Move commits
    EXPECT_FALSE(view.PaintSession().IsActive());
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
    ASSERT_NE(doc.mainScene.FindObject(id), nullptr);
    EXPECT_FALSE(doc.mainScene.FindObject(id)->parts.empty());
}

TEST_F(ToolsFixture, BrushPressOnACanvasTooLargeToPaintSaysWhyAndChangesNothing) {
    FakeHost host;
    doc.SetHost(&host);
    doc.mainScene.width = 20000;  // 300 million pixels: over the bitmap cap
    doc.mainScene.height = 15000;
    const std::string id = AddObject(10, 10, 200, 150);
    doc.mainScene.primarySelectedId = id;
    for (const bool selected : {true, false}) {
        if (!selected) doc.mainScene.primarySelectedId.clear();
        SetTool(9);
        view.OnLButtonDown(MK_LBUTTON, Client(100, 100));
        view.OnMouseMove(MK_LBUTTON, Client(140, 120));
        view.OnLButtonUp(0, Client(140, 120));
        EXPECT_FALSE(view.PaintSession().IsActive()) << selected;
        EXPECT_NE(host.statusHint.find("too large to paint"), std::string::npos) << selected;
        EXPECT_EQ(doc.mainScene.FindLayer("layer_1")->objects.size(), 1u) << "no object made for painting";
        EXPECT_EQ(doc.mainUndo.undo.size(), 0u);
        SetTool(0);
    }
    // On a canvas that fits, the next press paints and the words go.
    doc.mainScene.width = 400;
    doc.mainScene.height = 300;
    doc.mainScene.primarySelectedId = id;
    SetTool(9);
    view.OnLButtonDown(MK_LBUTTON, Client(100, 100));
    EXPECT_TRUE(view.PaintSession().IsActive());
    EXPECT_TRUE(host.statusHint.empty());
    view.OnLButtonUp(0, Client(100, 100));
    SetTool(0);
    doc.SetHost(nullptr);
}

TEST_F(ToolsFixture, FramesOnlyTheBrushCursorAsksForKeepThePicture) {
    SetTool(9);
    view.OnLButtonDown(MK_LBUTTON, Client(100, 100));
    for (int i = 1; i <= 5; ++i) view.OnMouseMove(MK_LBUTTON, Client(100 + 10 * i, 100 + 5 * i));
    view.OnLButtonUp(0, Client(150, 125));
    view.grab();  // a whole frame: the picture is kept

    // The cursor moves over the stroke: the frame it asks for shows what a
    // whole frame shows there, cursor included, without drawing the canvas.
    auto hoverAndGrab = [&](QPoint p) {
        view.OnMouseMove(0, p);
        const QRect area(p - QPoint(3, 3), QSize(7, 7));
        return std::make_pair(area, view.grab(area).toImage());
    };
    const int frames = view.CursorOnlyFrames();
    const auto [area, part] = hoverAndGrab(Client(130, 115));
    EXPECT_EQ(view.CursorOnlyFrames(), frames + 1);
    const QImage whole = view.grab().toImage();
    const qreal r = whole.devicePixelRatio();
    const QImage cut = whole.copy(QRect(area.topLeft() * r, area.size() * r));
    ASSERT_EQ(part.size(), cut.size());
    EXPECT_EQ(part.convertToFormat(QImage::Format_ARGB32), cut.convertToFormat(QImage::Format_ARGB32));

    // After the picture changed the canvas is drawn again.
    doc.RefreshAllViews();
    hoverAndGrab(Client(120, 110));
    EXPECT_EQ(view.CursorOnlyFrames(), frames + 1);
}

TEST_F(ToolsFixture, EscapeEndsOnlyWhatIsInProgressAndKeepsTheStrokes) {
    SetTool(9);
    auto stroke = [&](float y, bool release) {
        view.OnLButtonDown(MK_LBUTTON, Client(50, y));
        for (int i = 1; i <= 5; ++i) view.OnMouseMove(MK_LBUTTON, Client(50 + 20 * i, y + 4 * i));
        if (release) view.OnLButtonUp(0, Client(150, y + 20));
    };
    // Escape in the middle of a stroke ends that stroke; it stays painted.
    stroke(50, false);
    const std::string id = doc.mainScene.primarySelectedId;
    EXPECT_TRUE(view.OnKeyDown(Qt::Key_Escape));
    EXPECT_FALSE(view.StrokeActive());
    ASSERT_TRUE(view.PaintSession().IsActive());
    EXPECT_EQ(view.PaintSession().UndoCount(), 1u);
    stroke(120, true);
    stroke(190, true);
    // Escape with nothing in progress keeps the session and every stroke.
    EXPECT_FALSE(view.OnKeyDown(Qt::Key_Escape));
    ASSERT_TRUE(view.PaintSession().IsActive());
    EXPECT_EQ(view.PaintSession().UndoCount(), 3u);
    // A polygon being drawn is what Escape ends, not the painting.
    doc.mainScene.EnsureSelectionMask();
    SetTool(21);
    view.OnLButtonDown(MK_LBUTTON, Client(20, 20));
    view.OnLButtonUp(0, Client(20, 20));
    view.OnLButtonDown(MK_LBUTTON, Client(200, 20));
    view.OnLButtonUp(0, Client(200, 20));
    ASSERT_TRUE(doc.SelectionTool(doc.mainScene).polygonOpen);
    EXPECT_TRUE(view.OnKeyDown(Qt::Key_Escape));
    EXPECT_FALSE(doc.SelectionTool(doc.mainScene).polygonOpen);
    ASSERT_TRUE(view.PaintSession().IsActive());
    EXPECT_EQ(view.PaintSession().UndoCount(), 3u);
    // The strokes are undone one by one.
    struct ViewSessions : PaintSessionProvider {
        CCanvasLayoutView* v;
        explicit ViewSessions(CCanvasLayoutView* view) : v(view) {}
        DocumentEditSession* FindPaintingView() override { return v->ActivePaintSession(); }
    } sessions(&view);
    doc.SetPaintSessionProvider(&sessions);
    doc.OnEditUndo();
    doc.SetPaintSessionProvider(nullptr);
    EXPECT_EQ(view.PaintSession().UndoCount(), 2u);
    SetTool(0);
    ASSERT_NE(doc.mainScene.FindObject(id), nullptr);
    EXPECT_FALSE(doc.mainScene.FindObject(id)->parts.empty());
    EXPECT_GE(doc.mainScene.FindObject(id)->height, 80);  // the first two strokes, 70 px apart
    EXPECT_TRUE(doc.IsModified());
}

TEST_F(ToolsFixture, EscapeRemovesAnObjectMadeForPaintingWithNothingOnIt) {
    // The Clone Brush's first press only sets its source: the object made for
    // it holds nothing, and Escape takes it away without marking anything.
    SetTool(13);
    view.OnLButtonDown(MK_LBUTTON, Client(50, 50));
    view.OnLButtonUp(0, Client(50, 50));
    ASSERT_TRUE(view.PaintSession().IsActive());
    const std::string id = doc.mainScene.primarySelectedId;
    ASSERT_NE(doc.mainScene.FindObject(id), nullptr);
    EXPECT_TRUE(view.OnKeyDown(Qt::Key_Escape));
    EXPECT_FALSE(view.PaintSession().IsActive());
    EXPECT_EQ(doc.mainScene.FindObject(id), nullptr);
    EXPECT_TRUE(doc.mainUndo.undo.empty());
    EXPECT_FALSE(doc.IsModified());
}

TEST_F(ToolsFixture, BrushPressOnAPosableObjectDoesNothing) {
    const std::string id = AddObject(10, 10, 100, 100);
    doc.mainScene.FindObject(id)->kind = kObjectPosable;
    doc.mainScene.SelectObject(id);
    doc.activeTool = 9;
    view.OnLButtonDown(MK_LBUTTON, Client(50, 50));
    EXPECT_FALSE(view.StrokeActive());
    EXPECT_EQ(doc.mainScene.primarySelectedId, id);
}

TEST_F(ToolsFixture, ClickSelectsWithoutMovingThenDragMovesAsOneStep) {
    const std::string a = AddObject(50, 50, 100, 80);
    SetTool(0);
    // A click with a 3-pixel wobble selects and moves nothing.
    view.OnLButtonDown(MK_LBUTTON, Client(100, 90));
    view.OnMouseMove(MK_LBUTTON, Client(103, 92));
    view.OnLButtonUp(0, Client(103, 92));
    EXPECT_EQ(doc.mainScene.primarySelectedId, a);
    EXPECT_FLOAT_EQ(doc.mainScene.FindObject(a)->x, 50);
    EXPECT_TRUE(doc.mainUndo.undo.empty());

    // A drag of the selected object moves it at once; one undo step.
    // (Client points are whole client pixels: the move is their distance in
    // canvas units, 30 x 10 at a whole device pixel ratio.)
    const QPoint from = Client(100, 90), to = Client(130, 100);
    Drag(from, Client(110, 90), to);
    ExpectMovedBy(a, 50, 50, from, to);
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
}

// A click then at once a drag: the drag's press comes as a double click,
// which means nothing on a photo, so it is a press and the drag moves the
// photo as one step. On a posable object a double click still opens the
// Pose tool, and there it leads back to Move.
TEST_F(ToolsFixture, AQuickClickThenDragMovesThePhotoButADoubleClickKeepsItsMeaning) {
    const std::string a = AddObject(50, 50, 100, 80);
    SetTool(0);
    view.OnLButtonDown(MK_LBUTTON, Client(100, 90));
    view.OnLButtonUp(0, Client(100, 90));
    ASSERT_EQ(doc.mainScene.primarySelectedId, a);
    const QPoint from = Client(100, 90), to = Client(130, 100);
    Drag(from, Client(110, 90), to, true);
    ExpectMovedBy(a, 50, 50, from, to);
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);

    doc.mainScene.FindObject(a)->kind = kObjectPosable;
    view.OnLButtonDblClk(MK_LBUTTON, to);
    view.OnLButtonUp(0, to);
    EXPECT_EQ(doc.activeTool, 2);
    view.OnLButtonDblClk(MK_LBUTTON, to);
    view.OnLButtonUp(0, to);
    EXPECT_EQ(doc.activeTool, 0);
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
}

TEST_F(ToolsFixture, ResizeDragEndsWhenTheCaptureIsLost) {
    const std::string a = AddObject(50, 50, 100, 80);
    doc.mainScene.SelectObject(a);
    SetTool(0);
    // The bottom-right corner handle lies 14 client pixels outside the object.
    const QPoint corner = Client(150, 130) + QPoint(14, 14);
    view.OnLButtonDown(MK_LBUTTON, corner);
    ASSERT_TRUE(view.DragArmed());
    EXPECT_TRUE(doc.mainScene.scaleDragActive);
    const QPoint to = corner + Client(100, 90) - Client(50, 50);  // 50 x 40 canvas units, in whole client pixels
    view.OnMouseMove(MK_LBUTTON, to);
    view.OnCaptureChanged();
    EXPECT_FALSE(view.DragArmed());
    EXPECT_FALSE(doc.mainScene.scaleDragActive);
    EXPECT_FALSE(doc.mainScene.deferInvalidation);
    EXPECT_NEAR(doc.mainScene.FindObject(a)->width, 100 + (to.x() - corner.x()) / view.Zoom(), Slack());
    EXPECT_NEAR(doc.mainScene.FindObject(a)->height, 80 + (to.y() - corner.y()) / view.Zoom(), Slack());
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
}

TEST_F(ToolsFixture, MarqueeSelectsByOverlapAndEmptyClickClears) {
    const std::string a = AddObject(20, 20, 60, 60);
    const std::string b = AddObject(200, 150, 60, 60);
    SetTool(0);
    view.OnLButtonDown(MK_LBUTTON, Client(5, 5));
    view.OnMouseMove(MK_LBUTTON, Client(40, 40));
    EXPECT_TRUE(view.MarqueeActive());
    view.OnLButtonUp(0, Client(40, 40));
    ASSERT_EQ(doc.mainScene.selectedIds.size(), 1u);
    EXPECT_EQ(doc.mainScene.selectedIds[0], a);

    // Ctrl-click adds the second; a plain click on empty canvas clears.
    view.OnLButtonDown(MK_LBUTTON | MK_CONTROL, Client(230, 180));
    EXPECT_EQ(doc.mainScene.selectedIds.size(), 2u);
    view.OnLButtonDown(MK_LBUTTON, Client(350, 280));
    view.OnLButtonUp(0, Client(350, 280));
    EXPECT_TRUE(doc.mainScene.selectedIds.empty());
    (void)b;
}

TEST_F(ToolsFixture, DroppedFilesLandAtTheDropPointAndStepBy24) {
    QTemporaryDir dir;
    QImage img(40, 20, QImage::Format_ARGB32);
    img.fill(Qt::red);
    const std::string good1 = QDir(dir.path()).filePath("A.PNG").toStdString();
    const std::string good2 = QDir(dir.path()).filePath("c.jpeg").toStdString();
    ASSERT_TRUE(img.save(QString::fromStdString(good1), "PNG"));
    ASSERT_TRUE(img.save(QString::fromStdString(good2), "JPG"));
    const std::string text = QDir(dir.path()).filePath("b.txt").toStdString();
    const std::string broken = QDir(dir.path()).filePath("broken.png").toStdString();
    {
        QFile f(QString::fromStdString(broken));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not an image");
    }
    std::string errors;
    const int n = ImportDroppedFiles(doc, {good1, text, broken, good2}, 200, 100, errors);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(errors.rfind(broken + ": ", 0), 0u);
    EXPECT_EQ(errors.find("b.txt"), std::string::npos);
    const CanvasObject* second = doc.mainScene.FindObject(doc.mainScene.primarySelectedId);
    ASSERT_NE(second, nullptr);
    // The failed file did not advance the offset: the second lands 24 further.
    EXPECT_FLOAT_EQ(second->x + second->width / 2, 224);
    EXPECT_FLOAT_EQ(second->y + second->height / 2, 124);

    // A drop on a view reads the files on a worker: nothing lands until the
    // job is completed on the interface thread, then the same two objects
    // land the same way, each its own undo step.
    auto posted = std::make_shared<PostBox>();
    BackgroundWork::Get().SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    const size_t steps = doc.mainUndo.undo.size();
    int landed = -1;
    EXPECT_EQ(ImportDroppedFilesAndReport(doc, {good1, text, broken, good2}, 300, 100, [&](int n) { landed = n; }), 3);
    EXPECT_EQ(doc.mainUndo.undo.size(), steps);
    EXPECT_EQ(landed, -1);
    BackgroundWork::Get().WaitKind(JobKind::Import);
    BackgroundWork::Get().SetPoster(nullptr);
    posted->Pump();
    EXPECT_EQ(landed, 2);
    EXPECT_EQ(doc.mainUndo.undo.size(), steps + 2);
    const CanvasObject* last = doc.mainScene.FindObject(doc.mainScene.primarySelectedId);
    ASSERT_NE(last, nullptr);
    EXPECT_FLOAT_EQ(last->x + last->width / 2, 324);
    EXPECT_FLOAT_EQ(last->y + last->height / 2, 124);
    EXPECT_TRUE(IsSupportedImageFile("x.BMP"));
    EXPECT_FALSE(IsSupportedImageFile(".pn"));
}

TEST_F(ToolsFixture, LightDragAimsTheConeWithOneUndoStepAndMissesFallBackToMove) {
    const std::string light = AddObject(100, 50, 200, 100);
    CanvasObject* o = doc.mainScene.FindObject(light);
    o->kind = kObjectLightCone;
    o->lightCone.lightX = -0.25f, o->lightCone.targetX = 0.25f;
    doc.mainScene.SelectObject(light);
    SetTool(8);
    // The target handle at canvas (250, 100).
    view.OnLButtonDown(MK_LBUTTON, Client(250, 100));
    ASSERT_TRUE(view.LightDragActive());
    view.OnMouseMove(MK_LBUTTON, Client(250, 130));
    view.OnLButtonUp(0, Client(250, 130));
    EXPECT_FALSE(view.LightDragActive());
    EXPECT_NEAR(doc.mainScene.FindObject(light)->lightCone.targetY, 0.3f, 0.02f);
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);

    // A press on a bitmap object becomes a Move-tool press, finished by its release.
    const std::string bitmap = AddObject(20, 200, 50, 50);
    view.OnLButtonDown(MK_LBUTTON, Client(40, 220));
    EXPECT_TRUE(view.DragArmed());
    EXPECT_EQ(doc.mainScene.primarySelectedId, bitmap);
    view.OnLButtonUp(0, Client(40, 220));
    EXPECT_FALSE(view.DragArmed());
}

TEST_F(ToolsFixture, PoseToolDragsAJointAndLeavingTheObjectKeepsThePose) {
    CanvasObject o;
    o.id = "object_9";
    o.name = "Posable";
    o.x = 50, o.y = 50;
    PosableScene scene;
    scene.width = scene.height = 3000;
    scene.parts.push_back(posable_test::BonedPart("left", 100, 100, 50, 50, 0xFFFF0000));
    scene.parts.push_back(posable_test::BonedPart("right", 200, 100, 50, 50, 0xFF0000FF));
    ASSERT_TRUE(ApplyPosableScene(o, scene, 1, 1));
    doc.mainScene.FindLayer("layer_1")->objects.push_back(o);
    const std::string other = AddObject(300, 200, 40, 40);
    doc.mainScene.SelectObject("object_9");
    SetTool(2);
    ASSERT_TRUE(view.PoseSession().open);

    // The left part's tail lies at canvas (100, 75); drag it down.
    view.OnLButtonDown(MK_LBUTTON, Client(100, 75));
    ASSERT_TRUE(view.PoseSession().dragActive);
    view.OnMouseMove(MK_LBUTTON, Client(100, 110));
    view.OnLButtonUp(0, Client(100, 110));
    EXPECT_FALSE(view.PoseSession().dragActive);
    view.RenderToBackBuffer();

    // Selecting another object ends the session and keeps the pose as one step.
    doc.mainScene.SelectObject(other);
    view.OnUpdate(nullptr, 0);
    EXPECT_FALSE(view.PoseSession().open);
    EXPECT_TRUE(doc.mainScene.FindObject("object_9")->hasPose);
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
}

TEST_F(ToolsFixture, EyedropperPicksTheDisplayedColour) {
    doc.mainScene.canvasColour = 0xFF336699;
    SetTool(1);
    view.RenderToBackBuffer();
    view.OnLButtonDown(MK_LBUTTON, Client(200, 150));
    view.OnMouseMove(MK_LBUTTON, Client(210, 150));
    view.OnLButtonUp(0, Client(210, 150));
    EXPECT_EQ(view.PickedColour(), 0xFF336699u);
    EXPECT_FALSE(view.HasCapture());
}

namespace {
// A posable object of two 50 x 50 boned parts side by side, rendered at one
// pixel per scene unit.
std::string AddPosable(CQuillfenEditorDoc& doc, float x, float y) {
    CanvasObject o;
    o.id = "object_9";
    o.name = "Posable";
    o.x = x, o.y = y;
    PosableScene scene;
    scene.width = scene.height = 3000;
    scene.parts.push_back(posable_test::BonedPart("left", 100, 100, 50, 50, 0xFFFF0000));
    scene.parts.push_back(posable_test::BonedPart("right", 200, 100, 50, 50, 0xFF0000FF));
    EXPECT_TRUE(ApplyPosableScene(o, scene, 1, 1));
    doc.mainScene.FindLayer("layer_1")->objects.push_back(o);
    return o.id;
}
}  // namespace

TEST_F(ToolsFixture, EnlargingAPosableObjectRendersItAgainAtItsNewSize) {
    const std::string id = AddPosable(doc, 20, 20);
    CanvasObject* o = doc.mainScene.FindObject(id);
    ASSERT_FALSE(o->parts.empty());
    const float startW = o->width, startH = o->height, startPixels = o->parts[0].pixelWidth;
    ASSERT_EQ(startPixels, startW);
    doc.mainScene.SelectObject(id);
    SetTool(0);
    // Drag the bottom-right handle (14 px outside) to double the size.
    const float right = 20 + startW, bottom = 20 + startH;
    view.OnLButtonDown(MK_LBUTTON, Client(right + 14, bottom + 14));
    ASSERT_TRUE(view.DragArmed());
    view.OnMouseMove(MK_LBUTTON, Client(right + startW + 14, bottom + startH + 14));
    view.OnLButtonUp(0, Client(right + startW + 14, bottom + startH + 14));
    o = doc.mainScene.FindObject(id);
    ASSERT_NEAR(o->width, 2 * startW, 1);
    EXPECT_GE(o->parts[0].pixelWidth, o->width) << "preview left stretched";
    EXPECT_GE(o->parts[0].pixelHeight, o->height);

    // A plain move keeps the preview it has.
    const float pixels = o->parts[0].pixelWidth;
    view.OnLButtonDown(MK_LBUTTON, Client(40, 40));
    view.OnMouseMove(MK_LBUTTON, Client(60, 50));
    view.OnLButtonUp(0, Client(60, 50));
    EXPECT_EQ(doc.mainScene.FindObject(id)->parts[0].pixelWidth, pixels);
}

TEST_F(ToolsFixture, EachPoseDragIsOneUndoStepStoredAtItsRelease) {
    const std::string id = AddPosable(doc, 50, 50);
    doc.mainScene.SelectObject(id);
    // Visiting the tool without moving a joint records nothing.
    SetTool(2);
    ASSERT_TRUE(view.PoseSession().open);
    SetTool(0);
    EXPECT_TRUE(doc.mainUndo.undo.empty());
    EXPECT_FALSE(doc.IsModified());
    EXPECT_FALSE(doc.mainScene.FindObject(id)->hasPose);

    SetTool(2);
    view.OnLButtonDown(MK_LBUTTON, Client(100, 75));  // the left part's tail
    ASSERT_TRUE(view.PoseSession().dragActive);
    view.OnMouseMove(MK_LBUTTON, Client(100, 110));
    view.OnLButtonUp(0, Client(100, 110));
    // The release stored the pose with the tool still chosen.
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
    EXPECT_TRUE(doc.IsModified());
    ASSERT_TRUE(doc.mainScene.FindObject(id)->hasPose);
    EXPECT_TRUE(view.PoseSession().open);
    const std::vector<PartPose> posed = doc.mainScene.FindObject(id)->partPoses;

    // Saved as it stands, the file holds the pose.
    QTemporaryDir dir;
    const std::string path = QDir(dir.path()).filePath("posed.qvk").toStdString();
    ASSERT_TRUE(doc.OnSaveDocument(path));
    CanvasDocument reopened;
    ASSERT_EQ(LoadProjectFile(path, reopened, nullptr), ProjectLoadResult::kLoaded);
    ASSERT_NE(reopened.FindObject(id), nullptr);
    EXPECT_TRUE(reopened.FindObject(id)->hasPose);
    EXPECT_EQ(reopened.FindObject(id)->partPoses.size(), posed.size());

    // A second drag is a second step; Undo takes back one at a time, and the
    // session follows the object (rebuilt from the posed object, as every
    // document change does).
    view.OnUpdate(nullptr, 0);
    const CanvasPoseSession& pose = view.PoseSession();
    const CanvasObject* left = nullptr;  // the part posed first, now the one further down
    for (const Layer& layer : pose.runtime.layers)
        for (const CanvasObject& part : layer.objects)
            if (part.bones.size() == 1 && (!left || part.y > left->y)) left = &part;
    ASSERT_NE(left, nullptr);
    PointF tail;
    ASSERT_TRUE(pose.RuntimeToCanvas(doc.mainScene,
                                     NormalizedToCanvas(*left, left->bones[0].tailX, left->bones[0].tailY), tail));
    view.OnLButtonDown(MK_LBUTTON, Client(tail.x, tail.y));
    ASSERT_TRUE(view.PoseSession().dragActive);
    view.OnMouseMove(MK_LBUTTON, Client(tail.x + 30, tail.y - 30));
    view.OnLButtonUp(0, Client(tail.x + 30, tail.y - 30));
    EXPECT_EQ(doc.mainUndo.undo.size(), 2u);
    doc.OnEditUndo();
    EXPECT_EQ(doc.mainScene.FindObject(id)->partPoses.size(), posed.size());
    EXPECT_EQ(doc.mainScene.FindObject(id)->partPoses[0].tailY, posed[0].tailY);
    doc.OnEditUndo();
    EXPECT_FALSE(doc.mainScene.FindObject(id)->hasPose);
    EXPECT_TRUE(view.PoseSession().open);
    // Leaving the tool afterwards records nothing more.
    SetTool(0);
    EXPECT_EQ(doc.mainUndo.undo.size(), 0u);
    EXPECT_EQ(doc.mainUndo.redo.size(), 2u);
}

TEST_F(ToolsFixture, PoseToolShowsTheHandOverAJointAndNoResizeArrows) {
    const std::string id = AddPosable(doc, 50, 50);
    doc.mainScene.SelectObject(id);
    const CanvasObject* o = doc.mainScene.FindObject(id);
    // Under the Move tool the frame's corner handle shows a resize arrow.
    SetTool(0);
    const QPoint corner = Client(50 + o->width + 14, 50 + o->height + 14);
    view.OnMouseMove(0, corner);
    ASSERT_EQ(view.cursor().shape(), Qt::SizeFDiagCursor);

    SetTool(2);
    ASSERT_TRUE(view.PoseSession().open);
    view.OnMouseMove(0, corner);
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    view.OnMouseMove(0, Client(100, 75));  // the left part's tail
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    view.OnMouseMove(0, Client(100 + 30, 75 + 30));
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ToolsFixture, PicksReadThePictureNotTheOverlaysOverIt) {
    // The canvas fills the view, so the statistics line lies over it.
    doc.mainScene.canvasColour = 0xFF336699;
    view.OnZoomPresetPicked(300);
    const QPoint underStats(view.width() - 40, 14);
    view.RenderToBackBuffer();
    {
        const QImage shown = view.grab().toImage();
        ASSERT_NE(Shown(shown, underStats) | 0xFF000000u, 0xFF336699u) << "the statistics line is not there";
    }
    SetTool(1);
    view.OnLButtonDown(MK_LBUTTON, underStats);
    view.OnLButtonUp(0, underStats);
    EXPECT_EQ(view.PickedColour(), 0xFF336699u);

    // Alt-click with the Paint Brush: the painted object's red frame lies under the point.
    // The frame lies 14 client pixels outside the object, over the canvas at
    // any device pixel ratio since the object sits 60 canvas pixels in.
    const std::string id = AddObject(60, 60, 100, 80);
    doc.mainScene.SelectObject(id);
    SetTool(9);
    view.OnZoomPresetPicked(100);
    view.RenderToBackBuffer();
    // The object has no pixels: whatever differs from the canvas left of its edge is the frame.
    const QImage shown = view.grab().toImage();
    // The frame may be thinner than a client pixel: search the device pixels
    // and press at the client pixel that holds the one found.
    const qreal ratio = shown.devicePixelRatio();
    const QPoint edge = Client(60, 80);
    QPoint onFrame(-1, -1);
    for (int y = int(edge.y() * ratio); y <= int(Client(0, 120).y() * ratio) && onFrame.x() < 0; ++y)
        for (int x = int((edge.x() - 20) * ratio); x < int(edge.x() * ratio) && onFrame.x() < 0; ++x)
            if ((shown.pixel(x, y) | 0xFF000000u) != 0xFF336699u) onFrame = QPoint(int(x / ratio), int(y / ratio));
    ASSERT_GE(onFrame.x(), 0) << "no frame drawn";
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::keyPress(view.windowHandle(), Qt::Key_Alt, Qt::AltModifier);
    ASSERT_TRUE(CWndBase::IsKeyDown(VK_MENU));
    view.OnLButtonDown(MK_LBUTTON, onFrame);
    QTest::keyRelease(view.windowHandle(), Qt::Key_Alt);
    EXPECT_FALSE(view.StrokeActive());
    EXPECT_EQ(view.PickedColour(), 0xFF336699u);
}

// The Pose tool's rig follows the object it was made from: when the object
// is replaced under it (Ctrl+Z of a Finish, or opening a file whose posable
// object has the same id), a drag poses the object as it is now, exactly as
// the same drag on a fresh session does: its own parts, its own size.
TEST_F(ToolsFixture, PoseToolDragAfterTheObjectIsReplacedPosesTheObjectAsItIs) {
    enum Way { kFresh, kUndo, kOpen };
    CanvasObject reference;
    for (Way way : {kFresh, kUndo, kOpen}) {
        SCOPED_TRACE(way == kFresh ? "fresh" : way == kUndo ? "undo" : "open");
        doc.OnNewDocument();
        doc.mainScene.width = 400;
        doc.mainScene.height = 300;
        const std::string id = AddPosable(doc, 50, 50);
        QTemporaryDir dir;
        const std::string path = QDir(dir.path()).filePath("original.qvk").toStdString();
        ASSERT_TRUE(doc.OnSaveDocument(path));
        doc.mainScene.SelectObject(id);
        if (way != kFresh) {
            // What a Finish makes of it: other parts (other ids), a wider object.
            PosableScene finished;
            finished.width = finished.height = 3000;
            finished.parts.push_back(posable_test::BonedPart("left_b", 100, 100, 50, 50, 0xFFFF0000));
            finished.parts.push_back(posable_test::BonedPart("right_b", 200, 100, 50, 50, 0xFF0000FF));
            finished.parts.push_back(posable_test::BonedPart("far_b", 400, 100, 50, 50, 0xFF00FF00));
            doc.RecordEdit(kUndoWholeObject, [&](UndoStep& step) {
                CanvasObject* o = doc.mainScene.FindObject(id);
                step.objectId = id;
                step.objectA = *o;
                ASSERT_TRUE(ApplyPosableScene(*o, finished, 1, 1));
                step.objectB = *o;
            });
            SetTool(2);
            ASSERT_TRUE(view.PoseSession().open);
            if (way == kUndo) {
                doc.OnEditUndo();
            } else {
                ASSERT_TRUE(OpenProject(doc, path));
                doc.activeTool = 2;
                doc.mainScene.SelectObject(id);
            }
        }
        SetTool(2);  // as every document change updates the view
        ASSERT_EQ(doc.mainScene.FindObject(id)->posableScene.parts.size(), 2u);
        const size_t steps = doc.mainUndo.undo.size();

        view.OnLButtonDown(MK_LBUTTON, Client(100, 75));  // the left part's tail
        ASSERT_TRUE(view.PoseSession().dragActive);
        view.OnMouseMove(MK_LBUTTON, Client(100, 110));
        view.OnLButtonUp(0, Client(100, 110));
        const CanvasObject& posed = *doc.mainScene.FindObject(id);
        ASSERT_TRUE(posed.hasPose);
        EXPECT_EQ(doc.mainUndo.undo.size(), steps + 1);
        for (const PartPose& p : posed.partPoses)
            EXPECT_TRUE(p.objectId.rfind("left__", 0) == 0 || p.objectId.rfind("right__", 0) == 0) << p.objectId;
        if (way == kFresh) {
            reference = posed;
        } else {
            EXPECT_EQ(posed.width, reference.width);
            EXPECT_EQ(posed.height, reference.height);
            ASSERT_EQ(posed.partPoses.size(), reference.partPoses.size());
            for (size_t i = 0; i < posed.partPoses.size(); ++i) {
                EXPECT_EQ(posed.partPoses[i].objectId, reference.partPoses[i].objectId);
                EXPECT_FLOAT_EQ(posed.partPoses[i].tailY, reference.partPoses[i].tailY);
            }
        }
        SetTool(0);
    }
}

// A Skew or Distort drag draws previews at the view's resolution (from a
// reduced copy at this zoom); once released, the full picture is composed on
// a worker and, when it lands, the view shows exactly what it shows with the
// Select tool picked, without anything else asking for a repaint.
TEST_F(ToolsFixture, AWarpDragEndsOnTheFullPictureOnceItLands) {
    auto posted = std::make_shared<PostBox>();
    BackgroundWork& work = BackgroundWork::Get();
    work.SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Jobs finished, their deliveries and the repaints they ask for run.
    const auto settle = [&] {
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            work.WaitAll();
            posted->Pump();
        }
    };
    // Fine grain: a reduced copy and the full picture drawn smaller differ everywhere.
    const auto grain = [](int c, int r) {
        uint32_t h = uint32_t(c) * 73856093u ^ uint32_t(r) * 19349663u;
        h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
        return 0xFF000000u | (h & 0x00FFFFFFu);
    };
    // The frame's canvas pixels well inside the object, clear of every overlay.
    const auto inside = [&] {
        const CompositeSurface& b = view.BackBuffer();
        const float ratio = view.Geometry().ratio;
        const QPoint a = Client(300, 300), z = Client(900, 700);
        std::vector<uint32_t> px;
        for (int y = int(a.y() * ratio); y < int(z.y() * ratio); ++y)
            for (int x = int(a.x() * ratio); x < int(z.x() * ratio); ++x)
                px.push_back(reinterpret_cast<const uint32_t*>(b.Row(y))[x]);
        return px;
    };
    for (const int tool : {6, 7}) {
        SCOPED_TRACE(tool == 6 ? "skew" : "distort");
        render_test::OneLayerScene(doc.mainScene, 1600, 1200,
                                   {render_test::PixelObject("o", 0, 0, 1600, 1200, grain)});
        doc.mainScene.SelectObject("o");
        SetTool(tool);
        view.OnZoomPresetPicked(25);
        settle();
        const QPoint corner = Client(1600, 1200);
        view.OnLButtonDown(MK_LBUTTON, corner);
        ASSERT_EQ(view.WarpHandle(), 2);
        for (int i = 1; i <= 8; ++i) {
            view.OnMouseMove(MK_LBUTTON, corner - QPoint(5 * i, tool == 6 ? 0 : 5 * i));
            QApplication::processEvents();
        }
        const std::vector<uint32_t> dragged = inside();
        view.OnLButtonUp(0, corner - QPoint(40, tool == 6 ? 0 : 40));
        ASSERT_FALSE(doc.mainScene.FindObject("o")->warp.IsIdentity());
        settle();
        const std::vector<uint32_t> released = inside();
        SetTool(0);
        settle();
        const std::vector<uint32_t> select = inside();
        ASSERT_FALSE(select.empty());
        EXPECT_NE(dragged, select) << "the drag drew no preview";
        EXPECT_TRUE(released == select) << "the preview stayed after the drag";
    }
    view.hide();
    work.SetPoster(nullptr);
    posted->Pump();
}

// Picking a brush opens a painting session and picking the Select tool
// closes it: each time the picture is made again on a worker, looking as it
// did. The view shows the canvas it kept for that picture meanwhile and gets
// the canvas for the new one from a worker: none is drawn on this thread.
// A stroke's picture looks otherwise, and is drawn afresh.
TEST_F(ToolsFixture, PickingAToolThatOpensOrClosesAPaintingSessionDrawsNoCanvasHere) {
    auto posted = std::make_shared<PostBox>();
    BackgroundWork& work = BackgroundWork::Get();
    work.SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto settle = [&] {
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            work.WaitAll();
            posted->Pump();
        }
    };
    const auto middle = [&] {
        const CompositeSurface& b = view.BackBuffer();
        const QPoint c = Client(800, 600);
        const float ratio = view.Geometry().ratio;
        return reinterpret_cast<const uint32_t*>(b.Row(int(c.y() * ratio)))[int(c.x() * ratio)];
    };
    render_test::OneLayerScene(doc.mainScene, 1600, 1200,
                               {render_test::SolidObject("o", 0, 0, 1600, 1200, 0xFF205080)});
    doc.mainScene.SelectObject("o");
    SetTool(0);
    view.OnZoomPresetPicked(25);
    for (int i = 0; i < 3; ++i) {
        view.RenderToBackBuffer();
        settle();
    }
    const CCanvasLayoutView::BaseDraws before = view.CanvasBaseDraws();
    const uint64_t look = view.Caches().lookVersion, version = view.Caches().liveVersion;
    for (const int tool : {9, 0}) {
        // Until the picture made again has landed (the session's display
        // is filled on its stroke thread first).
        const uint64_t was = view.Caches().liveVersion;
        SetTool(tool);
        for (int i = 0; i < 400 && view.Caches().liveVersion == was; ++i) {
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_NE(view.Caches().liveVersion, was);
        settle();
    }
    EXPECT_GT(view.Caches().liveVersion, version);
    EXPECT_EQ(view.Caches().lookVersion, look);
    EXPECT_EQ(view.CanvasBaseDraws().here, before.here);
    EXPECT_GT(view.CanvasBaseDraws().onWorkers, before.onWorkers);
    EXPECT_EQ(middle(), 0xFF205080u);

    view.OnLButtonDown(MK_LBUTTON, Client(700, 500));
    view.OnMouseMove(MK_LBUTTON, Client(900, 700));
    view.OnLButtonUp(0, Client(900, 700));
    SetTool(0);
    settle();
    EXPECT_NE(view.Caches().lookVersion, look);
    view.hide();
    work.SetPoster(nullptr);
    posted->Pump();
}

TEST_F(ToolsFixture, ModifierKeysDoNotWaitForASelectionJobButEditingKeysDo) {
    auto posted = std::make_shared<PostBox>();
    BackgroundWork& work = BackgroundWork::Get();
    work.SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    // A wand fill stand-in that runs until the test lets it go, or gives up
    // after the fault bound so a key that waits fails instead of hanging.
    std::atomic<bool> open{false}, forced{false};
    bool landed = false;
    work.Submit(
        JobKey{JobKind::SelectionFill, nullptr, "test"},
        [&](const CancelFlag&) {
            forced = !WaitUntil([&] { return open.load(); });
        },
        [&](JobOutcome) { landed = true; });
    for (int key : {Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Control}) EXPECT_FALSE(view.OnKeyDown(key));
    EXPECT_FALSE(landed);
    open = true;
    view.OnKeyDown(Qt::Key_Escape);  // acts on the selection the job makes
    EXPECT_TRUE(landed);
    EXPECT_FALSE(forced);
    work.SetPoster(nullptr);
    posted->Pump();
}

// After a Distort drag on a turned object, its undo and its redo, the view
// draws what a view made afresh on the same document draws: at once, after
// the selection moves to another object, and with each kind of frame (the
// Move tool's handles, a selection tool's and a brush's plain frame, the
// warp quad). Nothing of an earlier frame stays on the canvas. Under a
// brush or a selection tool the object may be drawn from the paint
// session's display, which can round a level apart from the object drawn
// itself; a frame left over differs by far more.
TEST_F(ToolsFixture, AfterADistortItsUndoAndRedoTheViewDrawsAsAFreshView) {
    const auto stripes = [](int c, int r) { return ((c + r) / 6) % 2 ? 0xFF3050A0u : 0xFFE0C040u; };
    render_test::OneLayerScene(doc.mainScene, 400, 300,
                               {render_test::PixelObject("turned", 60, 50, 160, 110, stripes),
                                render_test::SolidObject("other", 250, 180, 100, 70, 0xFF40A060)});
    doc.mainScene.FindObject("turned")->rotation = 20;
    doc.mainScene.SelectObject("turned");
    auto posted = std::make_shared<PostBox>();
    BackgroundWork& work = BackgroundWork::Get();
    work.SetPoster([posted](std::function<void()> f) { posted->Poster()(std::move(f)); });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto settle = [&] {
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            work.WaitAll();
            posted->Pump();
        }
    };
    // The shown pixels below the cache statistics box, which counts this
    // view's own rebuilds.
    const auto shown = [&](CCanvasLayoutView& v) {
        settle();
        const QImage shot = v.grab().toImage();
        const int top = int(48 * shot.devicePixelRatio());
        return shot.copy(0, top, shot.width(), shot.height() - top);
    };
    // The largest difference of a channel between two shots of one size.
    const auto mostApart = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return 256;
        int most = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                for (const int shift : {0, 8, 16, 24})
                    most = std::max(most, std::abs(int((a.pixel(x, y) >> shift) & 255) -
                                                   int((b.pixel(x, y) >> shift) & 255)));
        return most;
    };
    // Made at the view's first height and then given its height, as the
    // view was: a change of height alone leaves the canvas where it was.
    const auto fresh = [&] {
        CCanvasLayoutView other;
        other.SetDocument(&doc);
        other.resize(520, 420);
        other.OnInitialUpdate();
        other.OnZoomPresetPicked(100);
        other.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&other));
        other.resize(view.size());
        return shown(other);
    };
    // Every tool that frames the object draws once, so each keeps what it
    // drew; the view is as tall as each tool's pane leaves it.
    const int tools[] = {kToolMove, kToolRectangleMarquee, kToolPaintBrush, kToolDistort};
    const auto slack = [](int tool) { return tool == kToolPaintBrush || tool == kToolRectangleMarquee ? 1 : 0; };
    const auto pick = [&](int tool) {
        SetTool(tool);
        view.resize(520, tool == kToolPaintBrush ? 380 : tool == kToolRectangleMarquee ? 400 : 420);
    };
    for (const int tool : tools) {
        pick(tool);
        shown(view);
    }
    // A drag of the bottom-right corner outwards, past the canvas' corner,
    // so the object sticks out of the canvas and gets an outline there.
    const QuadHandles h = GetQuadHandles(*doc.mainScene.FindObject("turned"), view.Zoom(),
                                             view.Geometry().OriginX(), view.Geometry().OriginY());
    const QPoint corner(int(std::lround(h.cx[2])), int(std::lround(h.cy[2])));
    view.OnLButtonDown(MK_LBUTTON, corner);
    ASSERT_EQ(view.WarpHandle(), 2);
    for (int i = 1; i <= 6; ++i) {
        view.OnMouseMove(MK_LBUTTON, corner + QPoint(40 * i, 25 * i));
        shown(view);
    }
    view.OnLButtonUp(0, corner + QPoint(240, 150));
    ASSERT_FALSE(doc.mainScene.FindObject("turned")->warp.IsIdentity());
    shown(view);
    doc.OnEditUndo();
    ASSERT_TRUE(doc.mainScene.FindObject("turned")->warp.IsIdentity());
    shown(view);
    doc.OnEditRedo();
    ASSERT_FALSE(doc.mainScene.FindObject("turned")->warp.IsIdentity());
    for (const int tool : tools) {
        SCOPED_TRACE(tool);
        pick(tool);
        EXPECT_LE(mostApart(shown(view), fresh()), slack(tool)) << "after the redo";
    }
    doc.mainScene.SelectObject("other");
    view.OnUpdate(nullptr, 0);
    // Outside the canvas only the parts of the distorted object that stick
    // out are outlined: every pixel there that differs from a view without
    // it lies on an edge of its distorted outline (a frame rectangle around
    // the distortion, turned about another point, runs far from them).
    CanvasObject& turned = *doc.mainScene.FindObject("turned");
    const auto strayOutsideTheCanvas = [&] {
        const QImage with = shown(view);
        // Hidden and shown again as an edit does, so no picture of either
        // state stands for the other.
        const auto show = [&](bool visible) {
            turned.visible = visible;
            ++doc.changeCounter;
            view.OnUpdate(nullptr, 0);
        };
        show(false);
        const QImage without = shown(view);
        show(true);
        if (with.size() != without.size()) return -1;
        const CanvasViewGeometry& geo = view.Geometry();
        const QuadHandles q = GetQuadHandles(turned, view.Zoom(), geo.OriginX(), geo.OriginY());
        const RectF c = geo.CanvasScreenRect();
        const qreal ratio = with.devicePixelRatio();
        int strays = 0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x) {
                if (with.pixel(x, y) == without.pixel(x, y)) continue;
                const double px = (x + 0.5) / ratio, py = (y + 0.5) / ratio + 48;
                if (px > c.x - 2 && px < c.x + c.width + 2 && py > c.y - 2 && py < c.y + c.height + 2) continue;
                double nearest = 1e9;
                for (int k = 0; k < 4; ++k) {
                    const double ax = q.cx[k], ay = q.cy[k], bx = q.cx[(k + 1) % 4], by = q.cy[(k + 1) % 4];
                    const double t = std::clamp(((px - ax) * (bx - ax) + (py - ay) * (by - ay)) /
                                                    std::max(1e-9, (bx - ax) * (bx - ax) + (by - ay) * (by - ay)),
                                                0.0, 1.0);
                    nearest = std::min(nearest, std::hypot(px - ax - t * (bx - ax), py - ay - t * (by - ay)));
                }
                if (nearest > 2) ++strays;
            }
        return strays;
    };
    for (const int tool : tools) {
        SCOPED_TRACE(tool);
        pick(tool);
        EXPECT_LE(mostApart(shown(view), fresh()), slack(tool)) << "with the other object selected";
    }
    for (const int tool : tools) {
        SCOPED_TRACE(tool);
        pick(tool);
        EXPECT_EQ(strayOutsideTheCanvas(), 0);
    }
    // With both chosen under the Move tool each is outlined in red dashes
    // around the frame it shows alone: the rectangle round its distortion
    // turned about the object's centre, as the object itself turns.
    doc.mainScene.AddToSelection("turned");
    view.OnUpdate(nullptr, 0);
    pick(kToolMove);
    {
        const QImage shot = shown(view);
        const CanvasViewGeometry& geo = view.Geometry();
        struct Outline {
            FrameRect r;
            double px, py, angle;
        };
        std::vector<Outline> outlines;
        for (const char* id : {"turned", "other"}) {
            const CanvasObject& o = *doc.mainScene.FindObject(id);
            float px, py;
            geo.CanvasToClient(o.x + std::max(o.width, 1.0f) / 2, o.y + std::max(o.height, 1.0f) / 2, px, py);
            outlines.push_back({view.GetObjectScreenRect(o), px, py, o.rotation * 3.14159265358979 / 180});
        }
        const qreal ratio = shot.devicePixelRatio();
        int strays = 0, red = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb c = shot.pixel(x, y);
                if (qRed(c) - std::max(qGreen(c), qBlue(c)) < 80) continue;
                ++red;
                const double cx = (x + 0.5) / ratio, cy = (y + 0.5) / ratio + 48;
                double nearest = 1e9;
                for (const Outline& o : outlines) {
                    // The point in the outline's unturned frame.
                    const double dx = cx - o.px, dy = cy - o.py;
                    const double ux = o.px + dx * std::cos(o.angle) + dy * std::sin(o.angle);
                    const double uy = o.py - dx * std::sin(o.angle) + dy * std::cos(o.angle);
                    const double l = o.r.x, t = o.r.y, r = o.r.x + o.r.width, b = o.r.y + o.r.height;
                    const double outX = std::max({l - ux, 0.0, ux - r}), outY = std::max({t - uy, 0.0, uy - b});
                    const double edge = outX > 0 || outY > 0
                                            ? std::hypot(outX, outY)
                                            : std::min({ux - l, r - ux, uy - t, b - uy});
                    nearest = std::min(nearest, edge);
                }
                if (nearest > 2.5) ++strays;
            }
        EXPECT_GT(red, 50);
        EXPECT_EQ(strays, 0) << "of " << red << " red pixels";
    }
    view.hide();
    work.SetPoster(nullptr);
    posted->Pump();
}

// Space held with a left drag, and a middle-button drag, scroll the view in
// every tool, with the hand while Space is held: no tool sees the press, so
// nothing moves, paints or is made; Space alone changes nothing.
TEST_F(ToolsFixture, SpaceDragAndMiddleDragScrollTheViewInEveryTool) {
    const std::string a = AddObject(50, 50, 100, 80);
    doc.mainScene.selectedIds = {a};
    doc.mainScene.primarySelectedId = a;
    view.show();
    view.setFocus();
    view.OnZoomPresetPicked(int(std::lround(400 * view.Geometry().ratio)));  // the canvas overflows the view
    view.OnVScroll(SB_THUMBPOSITION, 300, nullptr);
    view.OnHScroll(SB_THUMBPOSITION, 300, nullptr);
    const std::vector<uint8_t> scene = WriteProjectBytes(doc.mainScene);
    for (int tool : {kToolMove, kToolPaintBrush, kToolRectangleMarquee, kToolSkew, kToolEyedropper}) {
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton}) {
            SCOPED_TRACE(testing::Message() << "tool " << tool << ", button " << int(button));
            SetTool(tool);
            const int x0 = view.Geometry().scrollX, y0 = view.Geometry().scrollY;
            const QPoint from = Client(100, 90);
            const bool space = button == Qt::LeftButton;
            if (space) {
                QTest::keyPress(&view, Qt::Key_Space);
                EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);
                QTest::mouseMove(&view, from + QPoint(5, 5));  // hovering under the hand does nothing
            }
            QTest::mousePress(&view, button, {}, from);
            EXPECT_EQ(view.cursor().shape(), Qt::ClosedHandCursor);
            QTest::mouseMove(&view, from + QPoint(-40, -30));
            QTest::mouseMove(&view, from + QPoint(-60, -40));
            QTest::mouseRelease(&view, button, {}, from + QPoint(-60, -40));
            if (space) {
                EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);
                QTest::keyRelease(&view, Qt::Key_Space);
            }
            EXPECT_NE(view.cursor().shape(), Qt::OpenHandCursor);
            EXPECT_EQ(view.Geometry().scrollX, x0 + 60);
            EXPECT_EQ(view.Geometry().scrollY, y0 + 40);
            EXPECT_FALSE(view.StrokeActive());
            EXPECT_FALSE(view.DragArmed());
            EXPECT_EQ(WriteProjectBytes(doc.mainScene), scene);
            EXPECT_TRUE(doc.mainUndo.undo.empty());
            view.OnVScroll(SB_THUMBPOSITION, 300, nullptr);
            view.OnHScroll(SB_THUMBPOSITION, 300, nullptr);
        }
    }
    SetTool(kToolMove);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(view.Geometry().scrollX, 300);
    EXPECT_EQ(WriteProjectBytes(doc.mainScene), scene);
    EXPECT_FALSE(doc.IsModified());
    // Without Space the same left drag moves the object, as before.
    QTest::mousePress(&view, Qt::LeftButton, {}, Client(100, 90));
    QTest::mouseMove(&view, Client(100, 90) + QPoint(-60, -40));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, Client(100, 90) + QPoint(-60, -40));
    EXPECT_LT(doc.mainScene.FindObject(a)->x, 50);
    EXPECT_EQ(view.Geometry().scrollX, 300);
}

// Picking a tool whose properties make the pane below the view taller
// leaves the canvas where it was on screen, and picking the arrow again too.
TEST_F(ToolsFixture, TheCanvasStaysPutWhenTheViewGetsShorterOrTaller) {
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.OnZoomPresetPicked(int(std::lround(50 * view.Geometry().ratio)));  // centred, smaller than the view
    const RectF before = view.GetCanvasScreenRect();
    view.resize(view.width(), view.height() - 48);
    EXPECT_FLOAT_EQ(view.GetCanvasScreenRect().y, before.y);
    view.resize(view.width(), view.height() + 48);
    EXPECT_FLOAT_EQ(view.GetCanvasScreenRect().y, before.y);
    EXPECT_FLOAT_EQ(view.GetCanvasScreenRect().x, before.x);
}

// Select All selects the whole canvas as a rectangle marquee dragged past
// its edges does, in one undo step of the selection; the bracket keys step
// the painting tool's brush size.
TEST_F(ToolsFixture, SelectAllAndTheBrushSizeKeysGoThroughTheCommandTable) {
    CommandTable table;
    RegisterDocumentCommands(doc, table);
    view.RegisterCommands(table);
    const std::string a = AddObject(50, 50, 100, 80);
    EXPECT_FALSE(table.QueryState(kCmdSelectAll).enabled);  // no paint session: nothing to select in
    doc.mainScene.selectedIds = {a};
    doc.mainScene.primarySelectedId = a;
    SetTool(kToolRectangleMarquee);
    ASSERT_TRUE(view.PaintSession().IsActive());
    ASSERT_TRUE(table.QueryState(kCmdSelectAll).enabled);
    CanvasDocument& scene = doc.mainScene;
    const int w = 400, h = 300;
    auto selection = [&] {
        std::vector<uint8_t> bytes(size_t(w) * h);
        scene.selectionMask->ReadRect(0, 0, w, h, bytes.data());
        return bytes;
    };
    for (float feather : {0.0f, 6.0f}) {
        SCOPED_TRACE(feather);
        GetSelectionToolSettings().feather = feather;
        view.OnLButtonDown(MK_LBUTTON, Client(-20, -20));
        view.OnMouseMove(MK_LBUTTON, Client(w + 20, h + 20));
        view.OnLButtonUp(0, Client(w + 20, h + 20));
        const std::vector<uint8_t> marquee = selection();
        table.Execute(kCmdDeselect);
        const size_t steps = scene.selectionUndo.size();
        ASSERT_TRUE(table.Execute(kCmdSelectAll));
        EXPECT_EQ(selection(), marquee);
        EXPECT_EQ(scene.selectionUndo.size(), steps + 1);
    }
    GetSelectionToolSettings().feather = 0;

    SetTool(kToolPaintBrush);
    ToolBrushSettings& brush = *GetToolBrushSettings(kToolPaintBrush);
    const float size = 30;
    brush.ActiveSlot().settings.size = size;
    ASSERT_TRUE(table.Execute(kCmdBrushSizeUp));
    EXPECT_GT(brush.ActiveSlot().settings.size, size);
    ASSERT_TRUE(table.Execute(kCmdBrushSizeDown));
    EXPECT_FLOAT_EQ(brush.ActiveSlot().settings.size, size);
    SetTool(kToolMove);
    EXPECT_FALSE(table.QueryState(kCmdBrushSizeUp).enabled);
}
