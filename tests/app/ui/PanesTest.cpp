// The shell's panes offscreen: the layer list editing the document with
// undo, the icon toolbar and the tool strip following the command table, and
// a colour-wheel drag on a light cone as one undo step.
#include "tests/app/ui/TestEditorApp.h"
#include "tests/platform/PostBox.h"

#include "app/LayerListLayout.h"
#include "app/ui/CLayerListWnd.h"
#include "app/ui/CMainFrame.h"
#include "app/ui/CQuillfenEditorApp.h"
#include "app/ui/CRightPane.h"
#include "app/ui/CVerticalToolStripWnd.h"
#include "app/ui/CWorkspaceArea.h"
#include "app/ShellMetrics.h"
#include "brushes/BrushLibraryEdits.h"
#include "brushes/BrushSettings.h"
#include "brushes/StencilOverlay.h"
#include "brushes/ui/CPropStencilLibrary.h"
#include "brushes/ui/CPropTabBrush.h"
#include "brushes/ui/CPropTabStencil.h"
#include "document/CommandIds.h"
#include "document/PaintSessionProvider.h"
#include "document/CQuillfenEditorDoc.h"
#include "platform/Clipboard.h"
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "platform/Prompts.h"
#include "platform/qt/CToolbarHostWnd.h"
#include "platform/qt/CView.h"
#include "platform/qt/CommandUi.h"
#include "properties/ui/CColorWheelWnd.h"
#include "properties/ui/CPropButtons.h"
#include "properties/ui/CPropSliderWnd.h"
#include "properties/ui/CPropDialogs.h"
#include "properties/ui/CPropertiesPane.h"
#include "filters/ui/CEffectStackListWnd.h"
#include "filters/ui/CPropTabEffect.h"
#include "document/CanvasCommands.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace {
struct Editor : TestEditorApp {
    Editor() { ShowFrame(); }
    CLayerListWnd* List() const { return frame->Workspace()->RightPane()->LayerList(); }
};

CanvasObject Box(const std::string& id, int z) {
    CanvasObject o;
    o.id = id;
    o.name = id;
    o.width = o.height = 40;
    o.z = z;
    return o;
}

QPoint CentreOf(const CLayerListWnd* list, LayerListBox::Kind kind, const std::string& id) {
    for (const LayerListBox& b : LayoutLayerList(list->View())) {
        const bool match = kind == LayerListBox::Header ? b.layer && b.layer->id == id : b.object && b.object->id == id;
        if (b.kind == kind && match) return QPoint((b.box.left + b.box.right) / 2, (b.box.top + b.box.bottom) / 2);
    }
    ADD_FAILURE() << "no row for " << id;
    return {};
}
}  // namespace

TEST(LayerList, HiddenMaskThumbnailsAreBrightenedGrey) {
    EnsureQtApp();
    QImage mask(4, 2, QImage::Format_ARGB32);
    const int greys[4] = {0, 100, 170, 255};
    for (int x = 0; x < 4; ++x) mask.setPixel(x, 0, qRgb(greys[x], greys[x], greys[x]));
    for (int x = 0; x < 4; ++x) mask.setPixel(x, 1, qRgba(40, 80, 120, 200));
    const QImage hidden = HiddenMaskImage(mask, mask.size());
    const int expected[4] = {0, 150, 255, 255};  // 1.5 x grey, at most white
    for (int x = 0; x < 4; ++x) EXPECT_EQ(hidden.pixel(x, 0), qRgb(expected[x], expected[x], expected[x])) << x;
    EXPECT_EQ(hidden.pixel(0, 1), qRgba(120, 120, 120, 200));  // half the sum; alpha kept
}

// A paint session that has painted into the mask buffer of one object.
struct MaskPaintingSession : DocumentEditSession {
    std::string objectId;
    bool painted = false;
    std::vector<uint8_t> mask;
    int width = 0, height = 0;
    bool IsActive() const override { return true; }
    void Commit(CQuillfenEditorDoc&) override {}
    void Cancel(CQuillfenEditorDoc&) override {}
    bool CanUndoStroke() const override { return false; }
    bool CanRedoStroke() const override { return false; }
    bool UndoStroke() override { return false; }
    bool RedoStroke() override { return false; }
    std::string PaintedObjectId() const override { return objectId; }
    bool PaintedMask() const override { return painted; }
    bool GetMaskBuffer(MaskBuffer& out) const override {
        out = {mask.data(), width, height};
        return true;
    }
};

// While a session paints an object's mask, the object has its "Mask" row
// from the first mask stroke on, and the row's thumbnail shows the mask
// being painted.
TEST(LayerList, AMaskBeingPaintedShowsItsRowAndThumbnail) {
    Editor e;
    e.doc->mainScene.width = 100, e.doc->mainScene.height = 80;
    CanvasObject box = Box("object_9", 5);
    box.x = 10, box.y = 10, box.width = 40, box.height = 20;
    e.doc->mainScene.AddObjectToLayer(e.doc->mainScene.layers.back(), box);
    MaskPaintingSession session;
    session.objectId = "object_9";
    session.width = 100, session.height = 80;
    session.mask.assign(100 * 80, 255);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 30; ++x) session.mask[size_t(y * 100 + x)] = 0;  // the object's left half masked
    e.doc->paintSession = &session;
    const auto maskRows = [&] {
        int n = 0;
        for (const LayerListBox& b : LayoutLayerList(e.List()->View()))
            n += b.kind == LayerListBox::Mask && b.object && b.object->id == "object_9";
        return n;
    };
    EXPECT_EQ(maskRows(), 0);
    session.painted = true;
    EXPECT_EQ(maskRows(), 1);

    const QImage img = SessionMaskImage(session, *e.doc->mainScene.FindObject("object_9"), 48);
    ASSERT_EQ(img.size(), QSize(48, 24));
    EXPECT_EQ(img.pixel(5, 12), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(40, 12), qRgb(255, 255, 255));
    e.doc->paintSession = nullptr;
}

// A session that edits the mask as a grey picture, holding only its reduced
// picture of the object (its canvas-sized surface held back): the mask
// thumbnail is read from that picture, with white off the canvas.
TEST(LayerList, AMaskEditedAsAGreyPictureShowsFromTheReducedPicture) {
    struct GreySession : MaskPaintingSession {
        BitmapPtr reduced;
        bool EditsMask() const override { return true; }
        BitmapPtr ShownObjectPicture() const override { return reduced; }
        bool GetShownSurface(WorkingSurface&) const override {
            ADD_FAILURE() << "the canvas-sized surface was asked for";
            return false;
        }
    };
    CanvasObject box = Box("object_9", 5);
    box.x = -20, box.y = 10, box.width = 80, box.height = 40;  // its left quarter off the canvas
    GreySession session;
    session.objectId = "object_9";
    // The object's box reduced by 4: black on its left half, white on its right.
    session.reduced = Bitmap::Create(20, 10);
    ASSERT_TRUE(session.reduced);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) session.reduced->SetPixel(x, y, x < 10 ? 0xFF000000u : 0xFFFFFFFFu);
    const QImage img = SessionMaskImage(session, box, 48, 100, 80);
    ASSERT_EQ(img.size(), QSize(48, 24));
    EXPECT_EQ(img.pixel(2, 12), qRgb(255, 255, 255));  // off the canvas
    EXPECT_EQ(img.pixel(20, 12), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(40, 12), qRgb(255, 255, 255));
}

// An undo or an edit drops an object's thumbnails, and the new ones are made
// on a worker: until they land, the row shows the last ones it showed, not
// an empty square.
TEST(LayerList, ARowKeepsItsLastThumbnailUntilTheNewOneLands) {
    Editor e;
    BitmapPtr picture = Bitmap::Create(40, 40), red = Bitmap::Create(90, 90);
    ASSERT_TRUE(picture && red);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) picture->SetPixel(x, y, 0xFF2080C0);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 90; ++x) red->SetPixel(x, y, 0xFFFF0000);
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(*picture, png));
    CanvasObject o = Box("object_9", 5);
    ImagePart part;
    part.id = "image_1";
    part.encoded = std::move(png);
    part.pixelWidth = part.displayWidth = part.pixelHeight = part.displayHeight = 40;
    o.parts.push_back(std::move(part));
    ASSERT_TRUE(e.doc->mainScene.AddObjectToLayer(e.doc->mainScene.layers.back(), o));
    CanvasObject& added = *e.doc->mainScene.FindObject("object_9");
    added.caches.thumb = added.caches.thumbDimmed = red;
    added.caches.thumbsValid = true;

    // Workers on, and what they post kept: the new thumbnails do not land.
    PostBox posted;
    BackgroundWork::Get().SetPoster(posted.Poster());
    CLayerListWnd* list = e.List();
    QPoint centre;
    for (const LayerListBox& b : LayoutLayerList(list->View()))
        if (b.kind == LayerListBox::Object && b.object && b.object->id == "object_9")
            centre = QPoint(b.box.left + 50 + 45, b.box.top + 8 + 45);
    ASSERT_NE(centre, QPoint());
    EXPECT_EQ(list->grab().toImage().pixel(centre), qRgb(255, 0, 0));
    added.caches.thumb.reset();
    added.caches.thumbDimmed.reset();
    added.caches.thumbsValid = false;
    EXPECT_EQ(list->grab().toImage().pixel(centre), qRgb(255, 0, 0));

    BackgroundWork::Get().SetPoster(nullptr);
    BackgroundWork::Get().WaitAll();
    posted.Pump();
}

TEST(LayerList, DragReordersOntoAnotherLayerAndUndoes) {
    Editor e;
    CanvasDocument& scene = e.doc->mainScene;
    Layer& top = scene.AddLayer();  // layer_2, on top
    ASSERT_TRUE(scene.AddObjectToLayer(top, Box("object_1", 0)));
    ASSERT_TRUE(scene.AddObjectToLayer(*scene.FindLayer("layer_1"), Box("object_2", 0)));
    scene.ClearSelection();
    CLayerListWnd* list = e.List();
    ASSERT_GT(list->height(), 300);

    // A press that moves 3 right and 3 down (18 > 16) drags: nothing is selected.
    const QPoint from = CentreOf(list, LayerListBox::Object, "object_1");
    const QPoint onto = CentreOf(list, LayerListBox::Header, "layer_1");
    list->OnLButtonDown(MK_LBUTTON, from);
    list->OnMouseMove(MK_LBUTTON, from + QPoint(3, 3));
    EXPECT_TRUE(list->RowDragging());
    list->OnMouseMove(MK_LBUTTON, onto);
    list->grab();  // paints the drag feedback
    EXPECT_TRUE(scene.selectedIds.empty());
    list->OnLButtonUp(0, onto);
    ASSERT_EQ(scene.FindLayerOfObject("object_1")->id, "layer_1");
    EXPECT_EQ(scene.FindLayer("layer_1")->IndexOfObject("object_1"), 0);  // dropped on the header: topmost

    e.doc->OnEditUndo();
    EXPECT_EQ(scene.FindLayerOfObject("object_1")->id, "layer_2");

    // A press released within 4 pixels selects.
    const QPoint row = CentreOf(list, LayerListBox::Object, "object_2");
    list->OnLButtonDown(MK_LBUTTON, row);
    list->OnMouseMove(MK_LBUTTON, row + QPoint(2, 2));
    list->OnLButtonUp(0, row + QPoint(2, 2));
    EXPECT_EQ(scene.selectedIds, std::vector<std::string>{"object_2"});

    // Ctrl is taken from the click itself: it adds, then takes away again.
    const QPoint other = CentreOf(list, LayerListBox::Object, "object_1");
    for (const auto& expected : {std::vector<std::string>{"object_2", "object_1"}, std::vector<std::string>{"object_2"}}) {
        list->OnLButtonDown(MK_LBUTTON | MK_CONTROL, other);
        list->OnLButtonUp(MK_CONTROL, other);
        EXPECT_EQ(scene.selectedIds, expected);
    }
}

TEST(LayerList, DoubleClickOnTheCanvasEditsItsColourInTheProgramsDialog) {
    Editor e;
    e.doc->mainScene.canvasColour = 0xFF336699;
    CLayerListWnd* list = e.List();
    QPoint canvasRow;
    for (const LayerListBox& b : LayoutLayerList(list->View()))
        if (b.kind == LayerListBox::Canvas) canvasRow = QPoint((b.box.left + b.box.right) / 2, (b.box.top + b.box.bottom) / 2);
    ASSERT_FALSE(canvasRow.isNull());

    bool ours = false;
    uint32_t shown = 0, previous = 0;
    QTimer::singleShot(0, [&] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(modal, nullptr);
        auto* dlg = qobject_cast<CMyColorSelectDlg*>(modal);
        ours = dlg != nullptr;
        if (!dlg || !dlg->Wheel()) {
            modal->reject();
            return;
        }
        shown = dlg->color;
        previous = dlg->Wheel()->showPrevious ? dlg->previousColor : 0;
        dlg->Wheel()->SetHsl(120, 1, 0.5f);
        dlg->Wheel()->SendCommandToParent(kColorWheelChanged);
        dlg->accept();
    });
    list->OnLButtonDblClk(0, canvasRow);
    ASSERT_TRUE(ours) << "another colour dialog opened";
    EXPECT_EQ(shown, 0x996633u);  // a COLORREF: red in the low byte
    EXPECT_EQ(previous, 0x996633u);
    EXPECT_EQ(e.doc->mainScene.canvasColour, 0xFF00FF00u);
}

TEST(LayerList, DotsToggleVisibilityAndLockWithUndo) {
    Editor e;
    CanvasDocument& scene = e.doc->mainScene;
    ASSERT_TRUE(scene.AddObjectToLayer(*scene.FindLayer("layer_1"), Box("object_1", 0)));
    CLayerListWnd* list = e.List();
    const QPoint header = CentreOf(list, LayerListBox::Header, "layer_1");
    const QPoint object = CentreOf(list, LayerListBox::Object, "object_1");
    struct Case {
        QPoint at;
        std::function<bool()> flag;
    } cases[] = {
        {QPoint(18, header.y()), [&] { return scene.FindLayer("layer_1")->visible; }},
        {QPoint(36, header.y()), [&] { return scene.FindLayer("layer_1")->locked; }},
        {QPoint(18, object.y()), [&] { return scene.FindObject("object_1")->visible; }},
        {QPoint(36, object.y()), [&] { return scene.FindObject("object_1")->locked; }},
    };
    for (const Case& c : cases) {
        const bool before = c.flag();
        const size_t steps = e.doc->mainUndo.undo.size();
        list->OnLButtonDown(MK_LBUTTON, c.at);
        list->OnLButtonUp(0, c.at);
        EXPECT_NE(c.flag(), before) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(e.doc->mainUndo.undo.size(), steps + 1);
        e.doc->OnEditUndo();
        EXPECT_EQ(c.flag(), before);
    }
    // A half-notch wheel step scrolls nothing; two of them one notch.
    list->SetScrollOffset(0);
    for (int i = 0; i < 30; ++i) scene.AddObjectToLayer(*scene.FindLayer("layer_1"), Box("x" + std::to_string(i), i + 1));
    list->OnMouseWheel(0, -60, {});
    EXPECT_EQ(list->ScrollOffset(), 0);
    list->OnMouseWheel(0, -60, {});
    EXPECT_EQ(list->ScrollOffset(), 54);
}

// The list's tick follows changes made elsewhere without painting a list
// whose rows show what they showed: an idle editor paints nothing.
TEST(LayerList, TheTickPaintsOnlyWhatChanged) {
    Editor e;
    CanvasDocument& scene = e.doc->mainScene;
    ASSERT_TRUE(scene.AddObjectToLayer(*scene.FindLayer("layer_1"), Box("object_1", 0)));
    CLayerListWnd* list = e.List();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* ev) override {
            paints += ev->type() == QEvent::Paint;
            return false;
        }
    } counter;
    list->installEventFilter(&counter);
    const auto tick = [&] {
        counter.paints = 0;
        list->OnTimer(CLayerListWnd::kRepaintTimer);
        QCoreApplication::processEvents();
        return counter.paints;
    };
    QCoreApplication::processEvents();
    list->repaint();
    EXPECT_EQ(tick(), 0);
    EXPECT_EQ(tick(), 0);
    const std::function<void()> changes[] = {
        [&] { scene.FindObject("object_1")->name = "renamed"; },
        [&] { scene.FindObject("object_1")->visible = false; },
        [&] { scene.FindLayer("layer_1")->locked = true; },
        [&] { scene.SelectObject("object_1"); },
        [&] { scene.FindObject("object_1")->caches.thumbsValid = false; },
        [&] { scene.AddObjectToLayer(*scene.FindLayer("layer_1"), Box("object_2", 1)); },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        changes[i]();
        EXPECT_EQ(tick(), 1) << i;
        EXPECT_EQ(tick(), 0) << i;
    }
    list->removeEventFilter(&counter);
}

TEST(IconToolbar, FollowsTheCommandTableAndSendsClicks) {
    EnsureQtApp();
    CommandTable table;
    CommandUi ui(table);
    int sent = 0;
    table.Add(CommandTarget::Document, 10, [&] { ++sent; }, [](CommandUpdate& u) { u.Enable(false); });
    table.Add(CommandTarget::Document, 11, [&] { ++sent; }, [](CommandUpdate& u) { u.SetCheck(true); });
    table.Add(CommandTarget::Document, 12, [&] { ++sent; });  // no update rule: stays enabled
    CToolbarHostWnd bar;
    bar.SetDarkTheme();
    bar.SetIconSize(10);
    EXPECT_EQ(bar.IconSize(), 24);
    bar.resize(400, 36);
    bar.SetCommandUi(&ui);
    bar.SetButtons({CToolbarButtonDesc::Command(10, "a"), CToolbarButtonDesc::Command(11, "b"),
                    CToolbarButtonDesc::Command(12, "c"), CToolbarButtonDesc::Command(13, "d")});
    const auto& en = bar.Entries();
    EXPECT_FALSE(en[0].enabled);
    EXPECT_TRUE(en[1].checked && en[1].enabled);
    EXPECT_TRUE(en[2].enabled && !en[2].checked);
    EXPECT_TRUE(en[3].enabled);  // a button no one handles stays enabled

    // Rules change: the next idle update follows them.
    table.SetUpdateRule(CommandTarget::Document, 10, [](CommandUpdate& u) { u.Enable(true); });
    ui.UpdateNow();
    EXPECT_TRUE(bar.Entries()[0].enabled);

    auto click = [&bar](int i) {
        const RectI& r = bar.Entries()[size_t(i)].rect;
        const QPoint p((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        bar.OnLButtonDown(MK_LBUTTON, p);
        bar.OnLButtonUp(0, p);
    };
    click(2);
    EXPECT_EQ(sent, 1);
    table.SetUpdateRule(CommandTarget::Document, 12, [](CommandUpdate& u) { u.Enable(false); });
    ui.UpdateNow();
    click(2);  // disabled: no press, nothing sent
    EXPECT_EQ(sent, 1);
    bar.grab();

    // A separator is a light bar on the dark toolbar too.
    bar.SetButtons({CToolbarButtonDesc::Command(10, "a"), CToolbarButtonDesc::MakeSeparator(8),
                    CToolbarButtonDesc::Command(11, "b")});
    const RectI& sep = bar.Entries()[1].rect;
    ASSERT_GT(sep.Width(), 0);
    const QImage shot = bar.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(sep.left + sep.Width() / 2, (sep.top + sep.bottom) / 2)), QColor(196, 196, 196));
}

TEST(ToolStrip, HoldOpensTheFlyoutAndAPickBecomesTheFace) {
    EnsureQtApp();
    CommandTable table;
    CommandUi ui(table);
    std::vector<uint32_t> sent;
    for (uint32_t id : {32818u, 32819u, 32820u, 32857u})
        table.Add(CommandTarget::Document, id, [&sent, id] { sent.push_back(id); });
    CVerticalToolStripWnd strip;
    strip.SetCommandUi(&ui);
    strip.resize(78, 900);
    strip.show();
    strip.SetMode(0, 32);
    int mixer = -1;
    for (size_t i = 0; i < strip.Buttons().size(); ++i)
        if (strip.Buttons()[i].item.commandId == 32818) mixer = int(i);
    ASSERT_GE(mixer, 0);
    const RectI& r = strip.Buttons()[size_t(mixer)].rect;
    const QPoint p((r.left + r.right) / 2, (r.top + r.bottom) / 2);

    // A short click sends the face's command.
    strip.OnLButtonDown(MK_LBUTTON, p);
    EXPECT_TRUE(strip.HoldTimerRunning());
    strip.OnLButtonUp(0, p);
    EXPECT_EQ(sent, std::vector<uint32_t>{32818});
    EXPECT_EQ(strip.Flyout(), nullptr);

    // Holding 400 ms opens the list and sends nothing. The hold is the
    // strip's numbered timer, fired here rather than waited for, so a
    // loaded machine cannot make it early or late.
    const auto holdFires = [&strip] {
        ASSERT_TRUE(strip.HasTimer(CVerticalToolStripWnd::kHoldTimer));
        EXPECT_TRUE(ArmedFor(&strip, 400));
        EXPECT_EQ(strip.Flyout(), nullptr);
        strip.OnTimer(CVerticalToolStripWnd::kHoldTimer);
        EXPECT_FALSE(strip.HasTimer(CVerticalToolStripWnd::kHoldTimer));
    };
    strip.OnLButtonDown(MK_LBUTTON, p);
    holdFires();
    ASSERT_NE(strip.Flyout(), nullptr);
    EXPECT_EQ(sent.size(), 1u);
    strip.Flyout()->grab();
    strip.Flyout()->Close(2);  // Smudge Brush
    EXPECT_EQ(sent.back(), 32820u);
    EXPECT_EQ(strip.Buttons()[size_t(mixer)].item.commandId, 32820u);

    // While the list is open its button is not drawn pressed; the hover row
    // follows the pointer and is none off the list, so Enter then picks the
    // current tool rather than the last row passed.
    strip.OnLButtonDown(MK_LBUTTON, p);
    holdFires();
    CVerticalToolFlyoutWnd* flyout = strip.Flyout();
    ASSERT_NE(flyout, nullptr);
    EXPECT_NE(QColor(strip.grab().toImage().pixel(r.left + 2, r.top + 2)), QColor(59, 67, 78));
    flyout->OnMouseMove(0, QPoint(20, 1 + 32 + 16));
    EXPECT_EQ(flyout->HoverRow(), 1);
    flyout->OnMouseMove(0, QPoint(20, flyout->height() + 40));
    EXPECT_EQ(flyout->HoverRow(), -1);
    QTest::keyClick(flyout, Qt::Key_Return);
    EXPECT_EQ(sent.back(), 32820u);
    EXPECT_EQ(strip.Buttons()[size_t(mixer)].item.commandId, 32820u);

    // Moving off the pressed button before 400 ms cancels the hold.
    strip.OnLButtonDown(MK_LBUTTON, p);
    strip.OnMouseMove(MK_LBUTTON, QPoint(p.x(), 890));
    EXPECT_FALSE(strip.HoldTimerRunning());
    EXPECT_FALSE(strip.HasTimer(CVerticalToolStripWnd::kHoldTimer));
    strip.OnLButtonUp(0, QPoint(p.x(), 890));
    // A tick already on its way when the hold ended opens nothing.
    strip.OnTimer(CVerticalToolStripWnd::kHoldTimer);
    EXPECT_EQ(strip.Flyout(), nullptr);

    // A mode change forgets the picked face.
    strip.SetMode(1, 32);
    strip.SetMode(0, 32);
    EXPECT_EQ(strip.Buttons()[size_t(mixer)].item.commandId, 32818u);
}

// At scale 2 a 1920 x 1080 screen gives the window 960 x 540 pixels, too
// short for the strip's groups in one column: they flow into a second one,
// taken from the canvas's width, and every tool lies inside the window
// without scrolling. A tall window gets the strip's own single column back.
TEST(ToolStrip, EveryToolLiesInsideTheWindowAtScale2On1920x1080) {
    Editor e;
    CVerticalToolsPane* tools = e.frame->ToolsStrip();
    const auto layOut = [&](int width, int height) {
        e.frame->resize(width, height);
        e.frame->LayoutNow();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    EXPECT_EQ(tools->Columns(), 1);
    EXPECT_EQ(e.frame->ToolsPane()->width(), 82);
    layOut(960, 540);
    EXPECT_EQ(tools->Columns(), 2);
    EXPECT_EQ(e.frame->ToolsPane()->width(), 82 + tools->ColumnWidth());
    EXPECT_FALSE(tools->ScrollBar()->isVisible());
    const auto everyToolShown = [&] {
        const QRect shown(tools->mapTo(e.frame, QPoint(0, 0)), tools->size());
        int buttons = 0;
        for (const CVerticalToolStripWnd::Button& b : tools->Strip()->Buttons()) {
            if (b.kind != 0) continue;
            ++buttons;
            const QRect r(tools->Strip()->mapTo(e.frame, QPoint(b.rect.left, b.rect.top)),
                          QSize(b.rect.Width(), b.rect.Height()));
            EXPECT_TRUE(shown.contains(r)) << b.item.name;
            EXPECT_TRUE(e.frame->rect().contains(r)) << b.item.name;
        }
        return buttons;
    };
    EXPECT_EQ(everyToolShown(), 20);
    // The Pose Editor's tools too.
    tools->SetMode(1);
    e.frame->LayoutNow();
    EXPECT_EQ(everyToolShown(), 13);
    EXPECT_FALSE(tools->ScrollBar()->isVisible());
    tools->SetMode(0);
    e.frame->LayoutNow();
    // The canvas keeps a usable width and the right pane its two columns.
    CWorkspaceArea* workspace = e.frame->Workspace();
    EXPECT_GE(workspace->View()->width(), kMinViewWidth);
    EXPECT_EQ(workspace->RightPane()->width(), 440);
    layOut(1400, 900);
    EXPECT_EQ(tools->Columns(), 1);
    EXPECT_EQ(e.frame->ToolsPane()->width(), 82);
}

TEST(ColorWheel, ADragOnALightConeIsOneUndoStepAlsoWhenTheCaptureIsLost) {
    Editor e;
    ASSERT_TRUE(CanvasCommands(*e.doc).InsertLightCone());
    CanvasDocument& scene = e.doc->mainScene;
    ASSERT_EQ(scene.selectedIds.size(), 1u);
    CanvasObject* light = scene.FindObject(scene.primarySelectedId);
    ASSERT_EQ(light->kind, kObjectLightCone);
    const uint32_t before = light->lightCone.tint;
    const size_t steps = e.doc->mainUndo.undo.size();

    CColorWheelWnd* wheel = e.frame->Workspace()->RightPane()->ColorWheel();
    // The properties pane showed the selected light's white tint in the
    // wheel; a saturated colour makes the drag below change it.
    wheel->SetHsl(200, 1.0f, 0.5f);
    const ColorWheelLayout l = ComputeColorWheelLayout(wheel->width(), wheel->height(), wheel->Hue());
    const float mid = (l.innerRadius + l.outerRadius) / 2;
    wheel->OnLButtonDown(MK_LBUTTON, QPoint(int(l.centreX + mid), int(l.centreY)));
    for (int i = 1; i <= 5; ++i)
        wheel->OnMouseMove(MK_LBUTTON, QPoint(int(l.centreX), int(l.centreY + mid * i / 5)));
    EXPECT_NE(light->lightCone.tint, before);  // live while dragging
    EXPECT_EQ(e.doc->mainUndo.undo.size(), steps);
    wheel->OnCaptureChanged();  // ends as a release does
    EXPECT_FALSE(wheel->Dragging());
    EXPECT_EQ(e.doc->mainUndo.undo.size(), steps + 1);
    EXPECT_EQ(light->lightCone.tint, 0xFF000000u | (wheel->Argb() & 0xFFFFFF));
    e.doc->OnEditUndo();
    EXPECT_EQ(scene.FindObject(light->id)->lightCone.tint, before);

    // A typed value outside a drag is a step of its own.
    wheel->SetHsl(10, 0.5f, 0.5f);
    e.frame->DeliverPickedColor(0xFF00FF00);
    EXPECT_EQ(scene.FindObject(light->id)->lightCone.tint, 0xFF00FF00u);
    EXPECT_EQ(e.doc->mainUndo.undo.size(), steps + 1);
}

namespace {
// A press on the hue ring, `moves` moves around it, a release; no moves: a click.
void UseWheel(CColorWheelWnd* wheel, int moves) {
    const ColorWheelLayout l = ComputeColorWheelLayout(wheel->width(), wheel->height(), wheel->Hue());
    const float mid = (l.innerRadius + l.outerRadius) / 2;
    wheel->OnLButtonDown(MK_LBUTTON, QPoint(int(l.centreX + mid), int(l.centreY)));
    for (int i = 1; i <= moves; ++i)
        wheel->OnMouseMove(MK_LBUTTON, QPoint(int(l.centreX), int(l.centreY + mid * i / moves)));
    wheel->OnLButtonUp(0, {});
}
}  // namespace

// Each wheel interaction is one undo step, whatever the colour goes to: the
// Info tab (a light's tint through the frame), the Light tab, every filter
// colour well; a filter's step holds its list, not the 40 MiB picture; an
// interaction that ends on the colour it began with records nothing.
TEST(ColorWheel, EachInteractionIsOneUndoStepForEveryTarget) {
    constexpr int kNoFilter = -1;
    struct Case {
        const char* what;
        int tool;
        PropTabKind tab;
        int filter;
        int moves;
    };
    const Case cases[] = {
        {"Info tab, light tint", kToolMove, PropTabKind::Object, kNoFilter, 6},
        {"Light tab drag", kToolLight, PropTabKind::LightCone, kNoFilter, 6},
        {"Light tab click", kToolLight, PropTabKind::LightCone, kNoFilter, 0},
        {"Drop Shadow", kToolMove, PropTabKind::Effect, kEffectDropShadow, 6},
        {"Glow", kToolMove, PropTabKind::Effect, kEffectGlow, 6},
        {"Color Fill", kToolMove, PropTabKind::Effect, kEffectColorFill, 6},
        {"Outer Bevel", kToolMove, PropTabKind::Effect, kEffectOuterBevel, 6},
        {"Newtonian Shadow", kToolMove, PropTabKind::Effect, kEffectNewtonianShadow, 6},
        {"Drop Shadow click", kToolMove, PropTabKind::Effect, kEffectDropShadow, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editor e;
        CanvasDocument& scene = e.doc->mainScene;
        std::string id;
        if (c.filter == kNoFilter) {
            ASSERT_TRUE(CanvasCommands(*e.doc).InsertLightCone());
            id = scene.primarySelectedId;
        } else {
            CanvasObject o = Box("object_9", 0);
            o.parts.assign(1, ImagePart{});
            o.parts[0].encoded = std::vector<uint8_t>(size_t(40) << 20, 0x5A);  // never drawn: the canvas is not shown here
            o.visible = false;
            ASSERT_TRUE(scene.AddObjectToLayer(*scene.FindLayer("layer_1"), o));
            id = "object_9";
            scene.SelectObject(id);
        }
        e.doc->SetActiveTool(c.tool);
        CPropertiesPane* pane = e.frame->Workspace()->PropertiesPane();
        pane->UpdateForContext();
        IPropertyTab* tab = pane->FindTab(c.tab);
        const auto& visible = pane->VisibleTabs();
        const auto at = std::find(visible.begin(), visible.end(), tab);
        ASSERT_NE(at, visible.end());
        pane->SelectVisible(int(at - visible.begin()));
        if (c.filter != kNoFilter) static_cast<CPropTabEffect*>(tab)->AddEffect(uint8_t(c.filter));
        EXPECT_EQ(pane->ColorSink() != nullptr, c.tab != PropTabKind::Object);
        auto colour = [&]() -> uint32_t {
            if (c.filter == kNoFilter) return scene.FindObject(id)->lightCone.tint;
            return pane->ColorSink()->GetColor();
        };

        CColorWheelWnd* wheel = e.frame->Workspace()->RightPane()->ColorWheel();
        wheel->SetHsl(200, 1.0f, 0.5f);  // saturated, so the ring changes the colour
        const uint32_t before = colour();
        const size_t steps = e.doc->mainUndo.undo.size(), bytes = e.doc->HistoryBytes();
        UseWheel(wheel, c.moves);
        const uint32_t after = colour();
        EXPECT_NE(after, before);
        EXPECT_EQ(e.doc->mainUndo.undo.size(), steps + 1);
        EXPECT_LT(e.doc->HistoryBytes() - bytes, size_t(64) << 10);

        // The same click again ends on the colour it began with: no step, and
        // the modified flag stays as it was.
        wheel->SetHsl(0, 1.0f, 0.5f);
        UseWheel(wheel, 0);
        const uint32_t settled = colour();
        const size_t settledSteps = e.doc->mainUndo.undo.size();
        e.doc->SetModifiedFlag(false);
        UseWheel(wheel, 0);
        EXPECT_EQ(colour(), settled);
        EXPECT_EQ(e.doc->mainUndo.undo.size(), settledSteps);
        EXPECT_FALSE(e.doc->IsModified());

        // One Ctrl+Z per interaction.
        EXPECT_LE(e.doc->mainUndo.undo.size() - steps, 2u);
        while (e.doc->mainUndo.undo.size() > steps) e.doc->OnEditUndo();
        EXPECT_EQ(colour(), before);
        // The wheel follows its target through undo and redo (its HSL
        // position may round a channel by one).
        auto near = [](uint32_t a, uint32_t b) {
            for (int shift : {0, 8, 16})
                if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1) return false;
            return true;
        };
        EXPECT_PRED2(near, wheel->Argb(), before);
        e.doc->OnEditRedo();
        EXPECT_NE(colour(), before);
        EXPECT_PRED2(near, wheel->Argb(), colour());
    }
}

TEST(RightPane, PagesPerModeAndLayout) {
    EnsureQtApp();
    CRightPane pane;
    pane.resize(220, 800);
    pane.show();
    EXPECT_EQ(CRightPane::WheelHeight(220), 347);
    EXPECT_EQ(CRightPane::WheelHeight(330), 448);
    EXPECT_EQ(pane.Page(0)->geometry(), QRect(0, 347, 220, 800 - 347));
    EXPECT_EQ(pane.CanvasPage()->Toolbar()->height(), 40);
    // A short pane keeps a toolbar and three 106-pixel object rows under
    // the wheel, as far as the wheel's smallest layout (280) allows; a tall
    // one has the wheel's own height.
    EXPECT_EQ(CRightPane::SmallestWheelHeight(), 280);
    EXPECT_EQ(pane.OneColumnHeightNeeded(), 280 + 40 + 8 + 3 * 106);
    const struct {
        int paneHeight, wheel;
    } heights[] = {{713, 347}, {680, 314}, {646, 280}, {400, 280}, {200, 280}};
    for (const auto& c : heights) {
        pane.resize(220, c.paneHeight);
        pane.RecalcLayout();
        EXPECT_EQ(pane.ColorWheel()->height(), c.wheel) << c.paneHeight;
        EXPECT_EQ(pane.Page(0)->geometry(), QRect(0, c.wheel, 220, std::max(0, c.paneHeight - c.wheel))) << c.paneHeight;
    }
    // Shorter still, the workspace gives it two columns: the wheel at its
    // own height on the left, each page the whole height on the right (the
    // inpaint buttons on the left too).
    pane.resize(440, 430);
    pane.SetColumns(2);
    EXPECT_EQ(pane.ColorWheel()->geometry(), QRect(0, 0, 220, 347));
    EXPECT_EQ(pane.Page(0)->geometry(), QRect(220, 0, 220, 430));
    pane.SetMode(2);
    EXPECT_EQ(pane.ApplyButton()->geometry(), QRect(10, 10, 200, 32));
    EXPECT_EQ(pane.Page(2)->geometry(), QRect(220, 0, 220, 430));
    pane.SetMode(0);
    pane.SetColumns(1);
    pane.resize(220, 800);
    pane.RecalcLayout();
    pane.SetMode(2);
    EXPECT_FALSE(pane.ColorWheel()->isVisible());
    EXPECT_EQ(pane.ApplyButton()->geometry(), QRect(10, 10, 200, 32));
    EXPECT_EQ(pane.CancelButton()->geometry(), QRect(10, 48, 200, 32));
    // The buttons are the pane's own text buttons and end the smart fill.
    EXPECT_EQ(pane.ApplyButton()->text, "Apply");
    EXPECT_EQ(pane.CancelButton()->GetDlgCtrlID(), 1102);
    int clickedApply = 0, clickedCancel = 0;
    pane.applyInpaint = [&] { ++clickedApply; };
    pane.cancelInpaint = [&] { ++clickedCancel; };
    for (CPropTextButton* b : {pane.ApplyButton(), pane.CancelButton()}) {
        b->OnLButtonDown(MK_LBUTTON, QPoint(5, 5));
        b->OnLButtonUp(0, QPoint(5, 5));
    }
    EXPECT_EQ(clickedApply, 1);
    EXPECT_EQ(clickedCancel, 1);
    EXPECT_EQ(pane.Page(2)->geometry().top(), 90);
    EXPECT_TRUE(pane.Page(2)->isVisible());
    EXPECT_FALSE(pane.Page(0)->isVisible());
    // A later page replaces the placeholder of its mode.
    auto* page = new QWidget;
    pane.SetPage(2, page);
    EXPECT_EQ(pane.Page(2), page);
    EXPECT_TRUE(page->isVisible());
    int applied = 0;
    pane.applyInpaint = [&] { ++applied; };
    pane.OnCommand(CRightPane::kApplyId, 0, nullptr);
    EXPECT_EQ(applied, 1);
    // A notification from another wheel is ignored.
    CColorWheelWnd other;
    int picked = 0;
    pane.colorPicked = [&](uint32_t) { ++picked; };
    pane.OnCommand(CRightPane::kWheelId, kColorWheelChanged, &other);
    EXPECT_EQ(picked, 0);
}

// Entering the Stencil Kitbash tool brings the "Kitbash" tab forward while
// no stencil is placed, so the user first sees where to pick one; with a
// stencil the first tab, "Brush", comes forward as for the other brushes.
TEST(PropertiesPane, KitbashComesForwardOnlyWithoutAStencil) {
    Editor e;
    StencilOverlay* overlay = GetCurrentStencilOverlay();
    ASSERT_TRUE(overlay);
    ASSERT_FALSE(overlay->HasStencil());
    CPropertiesPane* pane = e.frame->Workspace()->PropertiesPane();
    const auto choose = [&](uint32_t command) {
        e.frame->CommandUiBinding().Execute(command, CommandUiKind::ToolbarButton);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    choose(kCmdToolStencilKitbash);
    ASSERT_TRUE(pane->ActiveTab());
    EXPECT_EQ(pane->ActiveTab()->GetTitle(), "Kitbash");
    EXPECT_EQ(pane->VisibleTabs().front()->GetTitle(), "Brush");
    choose(kCmdToolMove);
    overlay->activeIndex = 0;  // as a pick leaves it
    choose(kCmdToolStencilKitbash);
    EXPECT_EQ(pane->ActiveTab()->GetTitle(), "Brush");
    overlay->activeIndex = -1;
}

// At scale 2 a 1920 x 1080 screen gives the window 960 x 540 pixels. Every
// list of the properties pane still shows three whole rows: the pane takes
// them from the canvas, by what they lack and only while they are shown, and
// the canvas keeps a usable height.
TEST(PropertiesPane, EachListShowsThreeRowsAtScale2On1920x1080) {
    Editor e;
    e.frame->resize(960, 540);
    e.frame->LayoutNow();
    CWorkspaceArea* workspace = e.frame->Workspace();
    CPropertiesPane* pane = workspace->PropertiesPane();
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    const auto choose = [&](uint32_t command) {
        e.frame->CommandUiBinding().Execute(command, CommandUiKind::ToolbarButton);
        settle();
    };
    const auto show = [&](PropTabKind kind) -> IPropertyTab* {
        IPropertyTab* tab = pane->FindTab(kind);
        const auto& tabs = pane->VisibleTabs();
        const auto it = std::find(tabs.begin(), tabs.end(), tab);
        EXPECT_NE(it, tabs.end()) << "tab " << int(kind) << " is not shown";
        if (it == tabs.end()) return nullptr;
        pane->SelectVisible(int(it - tabs.begin()));
        settle();
        return tab;
    };
    const auto rows = [](const QWidget* list, int rowHeight, int above = 0) {
        return list ? (list->height() - above) / rowHeight : 0;
    };
    const auto viewKeepsItsHeight = [&] {
        EXPECT_GE(workspace->View()->height(), kMinViewHeight);
        EXPECT_GE(pane->height(), 140);
    };

    choose(kCmdToolMove);
    EXPECT_EQ(pane->height(), 140);

    choose(kCmdToolPaintBrush);
    auto* brush = dynamic_cast<CPropTabBrush*>(show(PropTabKind::Brush));
    ASSERT_TRUE(brush);
    EXPECT_GE(rows(brush->Control(398), LibraryListGeometry::kRowHeight), 3);
    // Three presets exactly: the pane grows by no more than they lack.
    EXPECT_EQ(brush->Control(399)->height(), 3 * PresetListGeometry::kRowHeight);
    viewKeepsItsHeight();
    // Flipping to the tool's other tab does not move the canvas.
    const int brushPane = pane->height();
    show(PropTabKind::BrushAdvanced);
    EXPECT_EQ(pane->height(), brushPane);

    choose(kCmdToolStencilKitbash);
    auto* kitbash = dynamic_cast<CPropTabStencil*>(show(PropTabKind::Stencil));
    ASSERT_TRUE(kitbash);
    EXPECT_GE(rows(kitbash->List(), CPropStencilLibraryList::kRow), 3);
    EXPECT_GE(rows(kitbash->Grid(), CPropStencilLibrary::kPitchY), 3);
    // A whole column of stencils, the page scrolling when the pane is narrower.
    EXPECT_GE(kitbash->Grid()->width(),
              CPropStencilLibrary::kStrip + CPropStencilLibrary::kMargin + CPropStencilLibrary::kPitchX);
    // The column of its slider and buttons narrows to their texts, so here
    // the page fits the pane and no text is cut by its edge.
    EXPECT_LE(kitbash->PageWidthNeeded(), pane->width());
    EXPECT_FALSE(pane->PageScrollBar()->isVisible());
    viewKeepsItsHeight();
    const int kitbashPane = pane->height();
    auto* stencilBrush = dynamic_cast<CPropTabBrush*>(show(PropTabKind::StencilBrush));
    ASSERT_TRUE(stencilBrush);
    EXPECT_EQ(pane->height(), kitbashPane);
    EXPECT_GE(rows(stencilBrush->Control(399), PresetListGeometry::kRowHeight), 3);
    EXPECT_GT(kitbashPane, brushPane);

    // The effect list fits in the pane's own height.
    QTemporaryDir dir;
    BitmapPtr grey = Bitmap::Create(60, 40);
    grey->Clear(0xFF808080);
    std::vector<uint8_t> png;
    EncodePng(*grey, png);
    const std::string path = dir.filePath("grey.png").toStdString();
    ASSERT_TRUE(WriteFileAtomic(path, png));
    std::string error;
    ASSERT_TRUE(e.doc->ImportImageFiles(path, -1, -1, error));
    const std::string id = e.doc->mainScene.layers.back().objects.back().id;
    e.doc->mainScene.primarySelectedId = id;
    e.doc->mainScene.selectedIds = {id};
    choose(kCmdToolMove);
    pane->UpdateForContext();
    auto* effect = dynamic_cast<CPropTabEffect*>(show(PropTabKind::Effect));
    ASSERT_TRUE(effect);
    EXPECT_GE(rows(effect->List(), CEffectStackListWnd::kRowHeight, CEffectStackListWnd::kHeaderHeight), 3);
    EXPECT_EQ(pane->height(), 140);
    // The hint beside the list is cut with an ellipsis inside its box.
    effect->AddEffect(kEffectDropShadow);
    effect->List()->SetSelection(-1);
    effect->List()->onSelect(-1);
    ASSERT_EQ(effect->HintText(), "Select a filter on the left to edit its parameters.");
    const QString hint = effect->HintShown();
    EXPECT_TRUE(hint.endsWith(QChar(0x2026))) << hint.toStdString();
    EXPECT_LE(QFontMetrics(CreateUiFont(12)).horizontalAdvance(hint), effect->width() - 208 - 16 - 32);
    // A filter's controls beside the list are wider than the pane: the page
    // takes their width and scrolls; without them it fits again.
    EXPECT_FALSE(pane->PageScroll().HasBar());
    effect->List()->SetSelection(0);
    effect->List()->onSelect(0);
    ASSERT_TRUE(effect->View());
    EXPECT_GT(effect->PageWidthNeeded(), pane->width());
    EXPECT_TRUE(pane->PageScroll().HasBar());
    EXPECT_EQ(effect->width(), effect->PageWidthNeeded());
    effect->List()->SetSelection(-1);
    effect->List()->onSelect(-1);
    EXPECT_FALSE(pane->PageScroll().HasBar());
    EXPECT_EQ(effect->width(), pane->width());
}

// At 960 x 540 the properties pane is narrower than the Brush tab's panels:
// the page scrolls sideways, so that each slider can be shown whole and
// dragged; a pane wide enough keeps the page as it was, without a bar.
TEST(PropertiesPane, BrushSlidersCanBeReachedOnANarrowPane) {
    // The drag below changes the brush settings every later test of this
    // process would start from: put them back.
    auto& slot = GetToolBrushSettings(kToolPaintBrush)->ActiveSlot();
    const auto kept = slot.settings;
    struct Restore {
        decltype(slot)& s;
        const decltype(kept)& k;
        ~Restore() { s.settings = k; }
    } restore{slot, kept};
    Editor e;
    CPropertiesPane* pane = e.frame->Workspace()->PropertiesPane();
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    e.frame->CommandUiBinding().Execute(kCmdToolPaintBrush, CommandUiKind::ToolbarButton);
    settle();
    auto* brush = dynamic_cast<CPropTabBrush*>(pane->ActiveTab());
    ASSERT_TRUE(brush);
    const QRect page(0, 24, pane->width(), pane->height() - 24);
    EXPECT_EQ(brush->geometry(), page);
    EXPECT_FALSE(pane->PageScroll().HasBar());
    EXPECT_FALSE(pane->PageScrollBar()->isVisible());

    e.frame->resize(960, 540);
    e.frame->LayoutNow();
    settle();
    ASSERT_TRUE(pane->PageScroll().HasBar());
    EXPECT_TRUE(pane->PageScrollBar()->isVisible());
    EXPECT_EQ(brush->width(), PropPanelsWidth(4));
    const auto shown = [&](int id) {
        const QWidget* w = brush->Control(id);
        return w && pane->rect().contains(QRect(w->mapTo(pane, QPoint(0, 0)), w->size()));
    };
    EXPECT_FALSE(shown(403));  // Flow lies off to the right
    for (int id : {401, 404, 402, 403}) {  // Size, Hardness, Opacity, Flow
        pane->ScrollPageTo(0);
        for (int notch = 0; notch < 20 && !shown(id); ++notch) pane->OnMouseWheel(0, -120, QPoint());
        EXPECT_TRUE(shown(id)) << id;
    }
    EXPECT_EQ(pane->PageScroll().offset, PropPanelsWidth(4) - pane->width());
    // A slider shown by scrolling still takes a drag.
    auto* size = static_cast<CPropSliderWnd*>(brush->Control(401));
    const float before = size->value;
    size->OnLButtonDown(MK_LBUTTON, QPoint(size->width() / 3, size->height() / 2));
    size->OnMouseMove(MK_LBUTTON, QPoint(size->width() / 2, size->height() / 2));
    size->OnLButtonUp(0, QPoint(size->width() / 2, size->height() / 2));
    EXPECT_NE(size->value, before);
    EXPECT_EQ(GetToolBrushSettings(kToolPaintBrush)->ActiveSlot().settings.size, size->value);
    // Another tab comes forward at its left edge.
    pane->SelectVisible(1);
    EXPECT_EQ(pane->PageScroll().offset, 0);
}

// The main toolbar's Raise, Lower, Bring to Top and Send to Bottom follow
// the selection on the canvas and are disabled in the Pose Editor.
TEST(MainFrame, StackingCommandsAreDisabledInThePoseEditor) {
    Editor e;
    QTemporaryDir dir;
    BitmapPtr grey = Bitmap::Create(60, 40);
    grey->Clear(0xFF808080);
    std::vector<uint8_t> png;
    EncodePng(*grey, png);
    const std::string path = dir.filePath("grey.png").toStdString();
    ASSERT_TRUE(WriteFileAtomic(path, png));
    std::string error;
    ASSERT_TRUE(e.doc->ImportImageFiles(path, -1, -1, error));
    ASSERT_TRUE(e.doc->ImportImageFiles(path, -1, -1, error));
    const Layer& layer = e.doc->mainScene.layers.back();
    ASSERT_EQ(layer.objects.size(), 2u);
    const std::string top = std::max_element(layer.objects.begin(), layer.objects.end(), [](const auto& a, const auto& b) {
                                return a.z < b.z;
                            })->id;
    e.doc->mainScene.primarySelectedId = top;
    e.doc->mainScene.selectedIds = {top};
    e.doc->UpdateAllViews();
    const auto settle = [&] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        e.frame->CommandUiBinding().UpdateNow();
    };
    const auto toolbarEnabled = [&](uint32_t id) {
        for (const auto& entry : e.frame->MainToolbar()->Entries())
            if (entry.IsButton() && uint32_t(entry.CommandId()) == id) return entry.enabled;
        ADD_FAILURE() << "no toolbar button " << id;
        return false;
    };
    settle();
    EXPECT_TRUE(toolbarEnabled(kCmdObjectLower));
    e.frame->ActionFor(kCmdGoToBoneEditor)->trigger();
    settle();
    ASSERT_TRUE(e.doc->IsPoseEditorOpen());
    for (uint32_t id : {kCmdObjectRaise, kCmdObjectLower, kCmdObjectBringToTop, kCmdObjectSendToBottom}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(toolbarEnabled(id));
    }
    e.frame->ActionFor(kCmdFinishBoneEditor)->trigger();
    settle();
    EXPECT_TRUE(toolbarEnabled(kCmdObjectLower));
}

// File > Print Setup opens the page setup, and what is chosen there is what
// the next one starts from.
TEST(MainFrame, PrintSetupOpensThePageSetupAndKeepsItsChoice) {
    Editor e;
    e.frame->CommandUiBinding().UpdateNow();
    QAction* setup = e.frame->ActionFor(kCmdFilePrintSetup);
    ASSERT_TRUE(setup);
    EXPECT_TRUE(setup->isEnabled());
    QPrinter* seen = nullptr;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QPageSetupDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dlg);
        seen = dlg->printer();
        auto* landscape = dlg->findChild<QRadioButton*>("landscape");
        ASSERT_TRUE(landscape);
        landscape->click();
        dlg->accept();
    });
    setup->trigger();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen, e.app.PageSetupPrinter());
    QPageLayout::Orientation next = QPageLayout::Portrait;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QPageSetupDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dlg);
        next = dlg->printer()->pageLayout().orientation();
        dlg->reject();
    });
    setup->trigger();
    EXPECT_EQ(next, QPageLayout::Landscape);
}

TEST(MainFrame, ViewMenuTogglesTheDockingPanes) {
    Editor e;
    QAction* toolbar = nullptr;
    QAction* tools = nullptr;
    QMenu* panes = nullptr;
    for (QAction* top : e.frame->menuBar()->actions())
        if (top->text() == "&View" && top->menu())
            for (QAction* a : top->menu()->actions())
                if (a->menu() && a->text() == "&Toolbars and Docking Windows") panes = a->menu();
    ASSERT_NE(panes, nullptr);
    for (QAction* a : panes->actions()) {
        if (a->text() == "Toolbar") toolbar = a;
        if (a->text() == "Tools") tools = a;
        if (a->isVisible()) {
            EXPECT_NE(a->text(), "<placeholder>");
        }
    }
    ASSERT_NE(toolbar, nullptr);
    ASSERT_NE(tools, nullptr);
    EXPECT_TRUE(tools->isChecked());
    tools->trigger();
    EXPECT_TRUE(e.frame->ToolsPane()->isHidden());
    tools->trigger();
    EXPECT_FALSE(e.frame->ToolsPane()->isHidden());
    // The workspace mode reaches the tool strip and the right pane.
    ASSERT_TRUE(e.frame->SetWorkspaceModeTo(0));
    EXPECT_EQ(e.frame->ToolsStrip()->Mode(), 0);
    EXPECT_EQ(e.frame->Workspace()->RightPane()->Mode(), 0);
}

// The menu bar asks for a layout whenever the window is resized; left for
// later, that layout repaints the docks' separators right behind the whole
// window's repaint, which then waits for the display server. The resize
// itself lays the window out.
TEST(MainFrame, AResizeLeavesNoLayoutForLater) {
    TestEditorApp t;
    t.ShowFrame();
    for (const QSize size : {QSize(2000, 1300), QSize(1500, 950)}) {
        t.frame->resize(size);  // delivered at once, before any posted event
        ASSERT_EQ(t.frame->size(), size);
        EXPECT_FALSE(t.frame->layout()->activate()) << size.width() << " x " << size.height();
    }
}
