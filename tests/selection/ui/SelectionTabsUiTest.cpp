/*
 * Exercises the selection property tabs as live Qt widgets. The magic-wand tab shows its tolerance
 * field only for the wand tool, and a feather edit without a document leaves the settings
 * untouched mid-interaction. The inpaint brush tab takes its radius from the active document's
 * inpaint session. The first test restores the global selection settings it changes, and the last
 * registers a counting host, then unregisters it before the document goes out of scope.
 */
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"
#include "selection/InpaintSession.h"
#include "properties/ui/CPropNumericEdit.h"
#include "properties/ui/CPropSliderWnd.h"
#include "properties/ui/PropControls.h"
#include "properties/SelectionTabs.h"
#include "document/SelectionToolController.h"
#include "selection/ui/CPropTabSelection.h"
#include "tests/platform/ui/QtTestApp.h"

#include <gtest/gtest.h>

TEST(SelectionTabWindows, ToleranceForTheWandAndFeatherActsAtTheEnd) {
    EnsureQtApp();
    // A copy of the process-wide settings, restored at the end so later tests never see the
    // feather reset to zero.
    const SelectionToolSettings saved = GetSelectionToolSettings();
    CPropTabSelection tab(nullptr);
    tab.resize(600, 120);
    tab.show();
    TabContext ctx;
    ctx.tool = kToolMagicWand;
    tab.OnContext(ctx);
    EXPECT_TRUE(tab.findChild<CPropNumericEdit*>(QString(), Qt::FindDirectChildrenOnly) != nullptr);
    auto edits = tab.findChildren<CPropNumericEdit*>();
    // The tab holds exactly two numeric edits: feather at index 0 and tolerance at index 1.
    ASSERT_EQ(edits.size(), 2);
    EXPECT_TRUE(edits[1]->isVisibleTo(&tab));  // Tolerance for the wand
    ctx.tool = kToolEllipseMarquee;
    tab.OnContext(ctx);
    tab.resize(601, 120);
    EXPECT_FALSE(edits[1]->isVisibleTo(&tab));

    // Without a document only the settings change; a feather change acts at
    // the end of the interaction only.
    GetSelectionToolSettings().feather = 0;
    edits[0]->SetValue(3);
    tab.OnCommand(kSelectionTabFeather, kPropBegin, edits[0]);
    tab.OnCommand(kSelectionTabFeather, kPropChanged, edits[0]);
    EXPECT_EQ(GetSelectionToolSettings().feather, 0.0f);
    GetSelectionToolSettings() = saved;
}

TEST(SelectionTabWindows, InpaintBrushShowsTheDefaultRadiusWithoutASession) {
    EnsureQtApp();
    CPropTabInpaintBrush tab(nullptr);
    EXPECT_EQ(CPropTabInpaintBrush::SessionRadius(), 24);  // no document, no session
    EXPECT_EQ(tab.Slider()->value, 24.0f);
    TabContext ctx;
    ctx.mode = kWorkspaceInpaint;
    EXPECT_TRUE(tab.AppliesTo(ctx));
    ctx.mode = kWorkspaceCanvas;
    EXPECT_FALSE(tab.AppliesTo(ctx));
}

namespace {
// Counts InvalidateAllViews calls and leaves every other callback empty; GetActiveDocument returns
// doc, which is how the tab reaches the session.
struct RepaintHost : DocumentHost, PropertiesPaneHost {
    CQuillfenEditorDoc* doc = nullptr;
    int repaints = 0;
    void UpdateAllViews() override {}
    void InvalidateAllViews() override { ++repaints; }
    void RefreshPropertiesPane() override {}
    void UpdateStatusText() override {}
    void SetWorkspaceMode(int) override {}
    Prompts* GetPrompts() override { return nullptr; }
    Profile* GetProfile() override { return nullptr; }
    CQuillfenEditorDoc* GetActiveDocument() override { return doc; }
};
}  // namespace

TEST(SelectionTabWindows, InpaintBrushSizeRepaintsTheViewForItsHoverCircle) {
    EnsureQtApp();
    CQuillfenEditorDoc doc;
    RepaintHost host;
    host.doc = &doc;
    doc.SetHost(&host);
    SetPropertiesPaneHost(&host);
    doc.inpaintSession = std::make_shared<InpaintSession>();
    {
        // The tab sits in its own block, so it is destroyed while the host is still registered.
        CPropTabInpaintBrush tab(nullptr);
        // With 60.4, the session's radius is expected to become the integer 60.
        tab.Slider()->SetValue(60.4f);
        const int before = host.repaints;
        const uint64_t counter = doc.changeCounter;
        tab.OnCommand(803, kPropChanged, tab.Slider());
        EXPECT_EQ(doc.inpaintSession->brushRadius, 60);
        EXPECT_EQ(host.repaints, before + 1);
        EXPECT_EQ(doc.changeCounter, counter);  // nothing to re-render
    }
    // Clears the global host before doc and host leave scope, so no dangling pointer is left
    // behind.
    SetPropertiesPaneHost(nullptr);
    doc.SetHost(nullptr);
}
