/*
 * Tests the selection property tabs. ApplySelectionTabControl writes a control's value into the
 * process-wide selection tool settings and, when given a document, also re-applies the edge
 * options to the live shape. SelectionTabActsOn and RefineTabActsOn decide which slider or click
 * notifications act. ApplyRefineTabControl previews a refine from the selection present on entry
 * to the refine tool. TabEnv draws one ellipse per case and restores the settings when it is
 * destroyed.
 */
#include "properties/SelectionTabs.h"

#include "document/CQuillfenEditorDoc.h"
#include "scene/SelectionMask.h"
#include "selection/MaskRefine.h"
#include "document/SelectionToolController.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A 64 x 48 main scene with an ellipse drawn by the controller, and the tool
// settings put back afterwards (they are process-wide).
struct TabEnv {
    CQuillfenEditorDoc doc;
    // saved is initialised before the constructor body resets the settings, so the destructor puts
    // back what was there before the test.
    SelectionToolSettings saved = GetSelectionToolSettings();
    TabEnv() {
        GetSelectionToolSettings() = SelectionToolSettings{};
        doc.mainScene.width = 64;
        doc.mainScene.height = 48;
        // The mask has to exist before the drag, which writes the ellipse into it.
        doc.mainScene.EnsureSelectionMask();
        SelectionToolController& c = doc.SelectionTool(doc.mainScene);
        // The edge options are copied from the freshly reset settings; the check for partial
        // pixels below relies on these giving an antialiased edge.
        c.edgeOptions = SelectionEdgeOptionsFromSettings(GetSelectionToolSettings());
        c.kind = kSelectionToolEllipse;
        c.BeginDrag(10, 10, 0);
        c.EndDrag(40, 30);
    }
    ~TabEnv() { GetSelectionToolSettings() = saved; }
    std::vector<uint8_t> Mask() {
        std::vector<uint8_t> m(64 * 48);
        doc.mainScene.selectionMask->ReadRect(0, 0, 64, 48, m.data());
        return m;
    }
};

int CountPartial(const std::vector<uint8_t>& m) {
    int n = 0;
    // Counts the coverage values strictly between 0 and 255, which only a soft edge produces.
    for (uint8_t v : m) n += v != 0 && v != 255;
    return n;
}

}  // namespace

TEST(SelectionTabs, ControlsDriveTheSettingsAndTheLiveShape) {
    struct Case {
        int id;
        float value;
        bool (*settingHolds)(const SelectionToolSettings&);
        bool maskChanges;
    };
    // 9.6 is expected to be stored as tolerance 10. The combine op and tolerance cases expect the
    // drawn ellipse to stay as it is.
    const Case cases[] = {
        {kSelectionTabCombineOp, 2, [](const SelectionToolSettings& s) { return s.combineOp == 2; }, false},
        {kSelectionTabAntialias, 0, [](const SelectionToolSettings& s) { return !s.antialias; }, true},
        {kSelectionTabFeather, 3, [](const SelectionToolSettings& s) { return s.feather == 3.0f; }, true},
        {kSelectionTabTolerance, 9.6f, [](const SelectionToolSettings& s) { return s.tolerance == 10; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A new environment per case, so every control starts from the same ellipse and the
        // default settings.
        TabEnv env;
        const std::vector<uint8_t> before = env.Mask();
        ASSERT_GT(CountPartial(before), 0);  // antialiased edge
        ApplySelectionTabControl(&env.doc, c.id, c.value);
        EXPECT_TRUE(c.settingHolds(GetSelectionToolSettings()));
        const std::vector<uint8_t> after = env.Mask();
        EXPECT_EQ(after != before, c.maskChanges);
        if (c.id == kSelectionTabAntialias) {
            EXPECT_EQ(CountPartial(after), 0);  // hard edge now
        } else if (c.id == kSelectionTabFeather) {
            EXPECT_GT(CountPartial(after), CountPartial(before));
        } else if (c.id == kSelectionTabTolerance) {
            // The tolerance reaches the document's controller too, not only the shared settings.
            EXPECT_EQ(env.doc.SelectionTool(env.doc.mainScene).tolerance, 10);
        }
    }
}

// With no document open the settings still take every value, for the next
// document's shapes.
TEST(SelectionTabs, ControlsWriteTheSettingsWithoutADocument) {
    SelectionToolSettings& s = GetSelectionToolSettings();
    const SelectionToolSettings saved = s;
    s.antialias = true;
    s.feather = 0;
    s.tolerance = 32;
    ApplySelectionTabControl(nullptr, kSelectionTabAntialias, 0);
    ApplySelectionTabControl(nullptr, kSelectionTabFeather, 4.5f);
    // 300 is expected to be stored as 255, the top of the tolerance range.
    ApplySelectionTabControl(nullptr, kSelectionTabTolerance, 300);
    ApplySelectionTabControl(nullptr, kSelectionTabCombineOp, 3);
    EXPECT_FALSE(s.antialias);
    EXPECT_FLOAT_EQ(s.feather, 4.5f);
    EXPECT_EQ(s.tolerance, 255);
    EXPECT_EQ(s.combineOp, 3);
    // Restored by hand because no TabEnv is used here.
    s = saved;
}

TEST(SelectionTabs, WhichNotificationsAct) {
    EXPECT_TRUE(SelectionTabActsOn(kSelectionTabAntialias, kPropNotifyClick, 0));
    EXPECT_TRUE(SelectionTabActsOn(kSelectionTabCombineOp, kPropNotifyClick, 0));
    EXPECT_FALSE(SelectionTabActsOn(kSelectionTabFeather, kPropNotifyChange, 0));
    EXPECT_TRUE(SelectionTabActsOn(kSelectionTabFeather, kPropNotifyEnd, 0));
    // Tolerance re-fills at every step without a feather, only at the release with one.
    EXPECT_TRUE(SelectionTabActsOn(kSelectionTabTolerance, kPropNotifyChange, 0));
    EXPECT_FALSE(SelectionTabActsOn(kSelectionTabTolerance, kPropNotifyEnd, 0));
    // The last argument is the feather. With feather 2, tolerance acts only at the release
    // (kPropNotifyEnd), not at each step.
    EXPECT_FALSE(SelectionTabActsOn(kSelectionTabTolerance, kPropNotifyChange, 2));
    EXPECT_TRUE(SelectionTabActsOn(kSelectionTabTolerance, kPropNotifyEnd, 2));
    EXPECT_FALSE(RefineTabActsOn(kRefineTabPixels, kPropNotifyChange));
    EXPECT_TRUE(RefineTabActsOn(kRefineTabPixels, kPropNotifyEnd));
    EXPECT_TRUE(RefineTabActsOn(kRefineTabOperation, kPropNotifyClick));
}

TEST(SelectionTabs, RefinePreviewsFromTheEntrySelectionAsOneUndoStep) {
    TabEnv env;
    const std::vector<uint8_t> entry = env.Mask();
    const size_t undo = env.doc.mainScene.selectionUndo.size();
    env.doc.SetActiveTool(kToolRefine);
    RefineTabState state;
    ApplyRefineTabControl(env.doc, state, kRefineTabPixels, 10);  // Expand 10
    // Switching the operation recomputes from the entry selection. The expected mask is therefore
    // the entry eroded by 10, not the expanded mask eroded.
    ApplyRefineTabControl(env.doc, state, kRefineTabOperation, 1);  // Contract 10: of the entry selection
    std::vector<uint8_t> expected = entry;
    MaskErode(expected.data(), 64, 48, 10);
    EXPECT_EQ(env.Mask(), expected);
    // Zero pixels gives back the entry selection byte for byte.
    ApplyRefineTabControl(env.doc, state, kRefineTabPixels, 0);
    EXPECT_EQ(env.Mask(), entry);
    ApplyRefineTabControl(env.doc, state, kRefineTabOperation, 0);
    ApplyRefineTabControl(env.doc, state, kRefineTabPixels, 4);
    EXPECT_NE(env.Mask(), entry);
    env.doc.SetActiveTool(kToolMove);  // the refine is committed as it stands
    // Every preview since entering the tool adds up to a single undo step when the tool changes.
    EXPECT_EQ(env.doc.mainScene.selectionUndo.size(), undo + 1);
}
