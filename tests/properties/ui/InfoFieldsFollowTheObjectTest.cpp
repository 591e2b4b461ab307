// The Info tab's number fields in the running editor while one of them has
// the keyboard focus: they show the object chosen now whenever the selection
// or the object changes (an import landing, undo, redo), and what they commit
// goes only to the object it was typed for.
#include "app/ui/CMainFrame.h"
#include "app/ui/CWorkspaceArea.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/CommandIds.h"
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "platform/Prompts.h"
#include "platform/qt/CView.h"
#include "platform/qt/CommandUi.h"
#include "properties/ui/CPropNumericEdit.h"
#include "properties/ui/CPropTabs.h"
#include "properties/ui/CPropertiesPane.h"
#include "tests/app/ui/TestEditorApp.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A 1280 x 800 canvas with a picture and, on top, a light cone at x 420, the
// light chosen with the Move tool and the Info tab's X field in the focus as
// Tab puts it there (its text selected). A 1200 x 800 photo waits to be
// imported: it lands at x 40.
struct InfoEditor : TestEditorApp {
    QTemporaryDir dir;
    ScriptedPrompts* prompts = nullptr;
    CPropTabObject* tab = nullptr;
    std::string photoPath;
    bool focused = false;

    InfoEditor() {
        prompts = dynamic_cast<ScriptedPrompts*>(app.GetPrompts());
        ShowFrame();
        CanvasDocument& scene = doc->mainScene;
        scene.width = 1280, scene.height = 800;
        CanvasObject picture;
        picture.id = "object_1";
        picture.x = 100, picture.y = 100, picture.width = 300, picture.height = 200;
        CanvasObject light;
        light.id = "object_2";
        light.kind = kObjectLightCone;
        light.x = 420, light.y = 300, light.width = 520, light.height = 460;
        scene.layers.back().objects = {light, picture};
        Choose("object_2");

        BitmapPtr photo = Bitmap::Create(1200, 800);
        photo->Clear(0xFF3060A0);
        std::vector<uint8_t> png;
        EncodePng(*photo, png);
        photoPath = dir.filePath("photo.png").toStdString();
        WriteFileAtomic(photoPath, png);

        tab = dynamic_cast<CPropTabObject*>(frame->Workspace()->PropertiesPane()->FindTab(PropTabKind::Object));
        if (!tab) return;
        QApplication::setActiveWindow(frame);
        X()->setFocus(Qt::TabFocusReason);
        focused = X()->hasFocus();
    }
    QLineEdit* X() const { return tab->x->Edit(); }
    CanvasObject& Object(const std::string& id) { return *doc->mainScene.FindObject(id); }
    void Settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        frame->CommandUiBinding().UpdateNow();
    }
    // A choice made without the field losing the focus.
    void Choose(const std::string& id) {
        doc->mainScene.selectedIds = {id};
        doc->mainScene.primarySelectedId = id;
        doc->UpdateAllViews();
        Settle();
    }
    void Run(uint32_t command) {
        Settle();
        frame->ActionFor(command)->trigger();
        Settle();
    }
    // File > Import Image of the photo; the new object's id.
    std::string Import() {
        prompts->QueueOpenFiles({photoPath});
        Run(kCmdFileImportImage);
        return doc->mainScene.primarySelectedId;
    }
    // The focus goes elsewhere, as a click on the canvas takes it.
    void LeaveField() {
        frame->GetWorkspaceView()->setFocus(Qt::MouseFocusReason);
        Settle();
    }
};

}  // namespace

// Delete and Ctrl+Z give the field its own text back; a number typed and
// not committed stays in it. Either way the import that lands meanwhile is
// shown in the fields, and leaving the field afterwards moves nothing: the
// typed number was for the light, which it never reaches once the fields
// have moved on (the user sees it replaced).
TEST(InfoFields, AnImportLandingWhileTheFieldHasTheFocusIsShownAndNeverMoved) {
    struct Case {
        const char* name;
        std::vector<int> keys;  // keys pressed in the field, Ctrl+Z as -Qt::Key_Z
        const char* text;       // what the field reads before the import
    };
    const Case cases[] = {
        {"delete then undo", {Qt::Key_Delete, -Qt::Key_Z}, "420"},
        {"a number typed", {Qt::Key_5, Qt::Key_0, Qt::Key_0}, "500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InfoEditor e;
        ASSERT_NE(e.tab, nullptr);
        if (!e.focused) GTEST_SKIP() << "no keyboard focus on this platform";
        for (int key : c.keys) {
            if (key < 0) QTest::keyClick(e.X(), Qt::Key(-key), Qt::ControlModifier);
            else QTest::keyClick(e.X(), Qt::Key(key));
        }
        ASSERT_EQ(e.X()->text(), c.text);

        const std::string photo = e.Import();
        ASSERT_NE(photo, "object_2");
        ASSERT_TRUE(e.X()->hasFocus());
        const size_t steps = e.doc->mainUndo.undo.size();
        EXPECT_EQ(e.tab->ObjectId(), photo);
        EXPECT_FLOAT_EQ(e.Object(photo).x, 40);
        EXPECT_EQ(e.X()->text(), "40");
        EXPECT_EQ(e.tab->y->Edit()->text(), "0");

        e.LeaveField();
        EXPECT_FLOAT_EQ(e.Object(photo).x, 40);
        EXPECT_FLOAT_EQ(e.Object("object_2").x, 420);
        EXPECT_EQ(e.doc->mainUndo.undo.size(), steps);
        EXPECT_EQ(e.X()->text(), "40");
    }
}

// Undo and redo change the object under a field that keeps the focus: the
// field follows, and leaving it neither records a step nor loses the redo.
// Tabbing through a field whose number is shown rounded leaves the object
// as it is.
TEST(InfoFields, UndoAndRedoUnderTheFocusedFieldAreShownAndLeavingItChangesNothing) {
    InfoEditor e;
    ASSERT_NE(e.tab, nullptr);
    if (!e.focused) GTEST_SKIP() << "no keyboard focus on this platform";
    QTest::keyClicks(e.X(), "500");
    QTest::keyClick(e.X(), Qt::Key_Return);
    ASSERT_FLOAT_EQ(e.Object("object_2").x, 500);
    ASSERT_EQ(e.doc->mainUndo.undo.size(), 1u);

    e.Run(kCmdEditUndo);
    ASSERT_TRUE(e.X()->hasFocus());
    EXPECT_FLOAT_EQ(e.Object("object_2").x, 420);
    EXPECT_EQ(e.X()->text(), "420");
    e.LeaveField();
    EXPECT_FLOAT_EQ(e.Object("object_2").x, 420);
    EXPECT_TRUE(e.doc->mainUndo.undo.empty());
    ASSERT_EQ(e.doc->mainUndo.redo.size(), 1u);

    e.X()->setFocus(Qt::TabFocusReason);
    e.Run(kCmdEditRedo);
    EXPECT_FLOAT_EQ(e.Object("object_2").x, 500);
    EXPECT_EQ(e.X()->text(), "500");

    // A turn of 12.4 degrees reads "12"; passing through the field keeps 12.4.
    e.Object("object_2").rotation = 12.4f;
    e.doc->UpdateAllViews();
    QLineEdit* r = e.tab->r->Edit();
    r->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(r->text(), "12");
    e.LeaveField();
    EXPECT_FLOAT_EQ(e.Object("object_2").rotation, 12.4f);
    EXPECT_EQ(e.doc->mainUndo.undo.size(), 1u);
}

// A drag on the X label that is under way when the selection moves keeps
// moving the object it began on, and is one step of that object; the fields
// then show the object chosen since.
TEST(InfoFields, ADragUnderWayWhenTheSelectionMovesStaysOnItsObject) {
    InfoEditor e;
    ASSERT_NE(e.tab, nullptr);
    CPropNumericEdit& x = *e.tab->x;
    const QPoint press(2, x.height() / 2);
    x.OnLButtonDown(MK_LBUTTON, press);
    x.OnMouseMove(MK_LBUTTON, press + QPoint(20, 0));  // +10
    ASSERT_FLOAT_EQ(e.Object("object_2").x, 430);
    e.Choose("object_1");
    x.OnMouseMove(MK_LBUTTON, press + QPoint(40, 0));  // +20 from the start
    x.OnLButtonUp(0, press + QPoint(40, 0));
    e.Settle();

    EXPECT_FLOAT_EQ(e.Object("object_2").x, 440);
    EXPECT_FLOAT_EQ(e.Object("object_1").x, 100);
    ASSERT_EQ(e.doc->mainUndo.undo.size(), 1u);
    EXPECT_EQ(e.tab->ObjectId(), "object_1");
    EXPECT_FLOAT_EQ(x.value, 100);
    EXPECT_EQ(x.Edit()->text(), "100");
    e.Run(kCmdEditUndo);
    EXPECT_FLOAT_EQ(e.Object("object_2").x, 420);
    EXPECT_FLOAT_EQ(e.Object("object_1").x, 100);
}
