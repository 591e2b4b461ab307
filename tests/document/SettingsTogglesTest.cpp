/*
 * Checks the settings toggles through the command table and SettingToggleCommands. Each toggle's
 * check mark follows a DWORD in the profile's Settings section, where any nonzero value reads as
 * on. Flipping a toggle changes neither the document's modified flag nor its undo stack. The
 * second test checks the follow-up each toggle triggers in the host.
 */
#include "CommandFixture.h"

#include "document/SettingsToggles.h"

TEST(SettingsToggles, DefaultsFlipsAndOutsideValues) {
    struct Case {
        uint32_t id;
        const char* name;
        bool defaultOn;
    };
    // The name is both the profile value the toggle is stored under and the message shown when a
    // check fails.
    const Case cases[] = {
        {kCmdHideTopLayersOnBitmap, "HideTopLayersOnBitmap", true},
        {kCmdLayerListCompact, "LayerListCompact", false},
        {kCmdHighlightObjectUnderMouse, "HighlightObjectUnderMouse", true},
        {kCmdSelectionOverlay, "SelectionOverlay", false},
        {kCmdBrushIsolation, "BrushIsolation", false},
    };
    for (const Case& c : cases) {
        // A fresh environment for each row, so the profile value starts unset and the toggle shows
        // its default.
        CommandEnv env;
        MemoryProfile& profile = env.host.profile;
        EXPECT_EQ(env.table.QueryState(c.id).checked, c.defaultOn) << c.name;

        // The first use writes the opposite of the default.
        EXPECT_TRUE(env.table.Execute(c.id));
        // A toggle whose default is true writes 0 on first use; one whose default is false writes
        // 1.
        EXPECT_EQ(profile.ReadDword(AppProfileSection("Settings"), c.name), c.defaultOn ? 0u : 1u) << c.name;
        EXPECT_EQ(env.table.QueryState(c.id).checked, !c.defaultOn) << c.name;

        // A value set by an outside tool counts as on, and turns off.
        profile.WriteDword(AppProfileSection("Settings"), c.name, 7);
        EXPECT_EQ(env.table.QueryState(c.id).checked, true) << c.name;
        env.table.Execute(c.id);
        // Turning a nonzero value off writes exactly 0 rather than an inverted number.
        EXPECT_EQ(profile.ReadDword(AppProfileSection("Settings"), c.name), 0u) << c.name;

        EXPECT_FALSE(env.doc.IsModified()) << c.name;
        EXPECT_TRUE(env.doc.mainUndo.undo.empty()) << c.name;
    }
}

TEST(SettingsToggles, EachTogglesFollowUp) {
    CommandEnv env;
    PaintingSession session;
    // The session lives on the test's stack; the document only points at it for this test.
    env.doc.paintSession = &session;

    SettingToggleCommands(env.doc).OnSettingToggle(kCmdBrushIsolation);
    EXPECT_TRUE(session.isolated);  // the open session follows at once
    SettingToggleCommands(env.doc).OnSettingToggle(kCmdBrushIsolation);
    EXPECT_FALSE(session.isolated);

    // The counters are taken here so that only the toggles below are measured.
    const int updates = env.host.updates, repaints = env.host.invalidates;
    SettingToggleCommands(env.doc).OnSettingToggle(kCmdHideTopLayersOnBitmap);  // waits for the next paint session
    EXPECT_EQ(env.host.updates, updates);
    EXPECT_EQ(env.host.invalidates, repaints);
    SettingToggleCommands(env.doc).OnSettingToggle(kCmdLayerListCompact);  // the layer list lays out again
    EXPECT_EQ(env.host.updates, updates + 1);
    SettingToggleCommands(env.doc).OnSettingToggle(kCmdSelectionOverlay);
    EXPECT_EQ(env.host.invalidates, repaints + 1);
}
