/*
 * Checks the main menu and accelerator tables against fixed expectations and against each other:
 * top-level order, command ids and texts, key-to-command bindings, the rows shown by Help >
 * Keyboard Shortcuts, and mnemonic stripping. The helper Collect flattens the menu tree into an
 * id-to-text map. Both the menu test and the accelerator test use it, so any key shown after a tab
 * in a menu text must map to that item's id.
 */
#include "app/MainMenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {
// Walks the tree depth first, recording only command entries but descending into every entry's
// children, so commands in submenus are included; a repeated id keeps the text of the last one
// visited.
void Collect(const std::vector<MenuEntry>& entries, std::map<int, std::string>& ids) {
    for (const MenuEntry& e : entries) {
        if (e.kind == MenuEntry::kCommand) ids[e.id] = e.text;
        Collect(e.children, ids);
    }
}
}  // namespace

TEST(MainMenu, TopLevelOrderAndSampleItems) {
    const auto& menu = MainMenuEntries();
    std::vector<std::string> top;
    for (const MenuEntry& e : menu) top.push_back(e.text);
    EXPECT_EQ(top, (std::vector<std::string>{"&File", "&Edit", "&View", "Modify", "Image", "Selection", "FIlters",
                                             "Posable Editor", "Settings", "&Help"}));
    // The seventh top-level entry is a command itself rather than a popup.
    EXPECT_EQ(menu[6].kind, MenuEntry::kCommand);
    EXPECT_EQ(menu[6].id, 32859);

    std::map<int, std::string> ids;
    Collect(menu, ids);
    // Counts distinct ids, so two items sharing an id would lower this number.
    EXPECT_EQ(ids.size(), 58u);
    EXPECT_EQ(ids[57600], "&New\tCtrl+N");
    EXPECT_EQ(ids[32830], "Inverse\tCtrl+I");
    EXPECT_EQ(ids[32812], "Reset Warp");
    EXPECT_EQ(ids[59392], "<placeholder>");
    EXPECT_EQ(ids[57664], "&About Plindrow");
    // The zoom commands, Select All and the list of shortcuts have items too.
    EXPECT_EQ(ids[32778], "&Fit to View\tCtrl+0");
    EXPECT_EQ(ids[32880], "Select &All\tCtrl+A");
    EXPECT_EQ(ids[32883], "&Keyboard Shortcuts");
    // File: 14 entries with three separators.
    EXPECT_EQ(menu[0].children.size(), 14u);
}

TEST(MainMenu, Accelerators) {
    std::map<std::string, int> keys;
    for (const Accelerator& a : MainAccelerators())
        keys[std::string(a.ctrl ? "Ctrl+" : "") + (a.shift ? "Shift+" : "") + a.key] = a.command;
    EXPECT_EQ(keys.size(), 29u);
    // The desktop's quit key, and Redo's key shown in its menu.
    EXPECT_EQ(keys["Ctrl+Q"], 57665);
    EXPECT_EQ(keys["Ctrl+Y"], 57644);
    EXPECT_EQ(keys["Ctrl+I"], 32830);
    EXPECT_EQ(keys.count("Ctrl+Shift+I"), 0u);
    EXPECT_EQ(keys["Ctrl+Shift+D"], 32829);
    EXPECT_EQ(keys["Ctrl+Insert"], 57634);
    EXPECT_EQ(keys["Shift+Insert"], 57637);
    EXPECT_EQ(keys["Shift+Delete"], 57635);
    EXPECT_EQ(keys["Shift+F6"], 57681);
    // Keys Linux image editors share, added beside those.
    const std::map<std::string, int> added{
        {"Ctrl+Shift+Z", 57644}, {"Ctrl+A", 32880}, {"Ctrl++", 32775}, {"Ctrl+=", 32775}, {"+", 32775},
        {"Ctrl+-", 32776},       {"-", 32776},      {"Ctrl+1", 32777}, {"Ctrl+0", 32778}, {"[", 32881},
        {"]", 32882}};
    for (const auto& [key, id] : added) EXPECT_EQ(keys[key], id) << key;

    // Every key a menu item shows runs that item's command.
    std::map<int, std::string> ids;
    Collect(MainMenuEntries(), ids);
    for (const auto& [id, text] : ids) {
        const size_t tab = text.find('\t');
        // Items with no tab show no key and need no binding.
        if (tab == std::string::npos) continue;
        const std::string shown = text.substr(tab + 1);
        ASSERT_EQ(keys.count(shown), 1u) << text;
        EXPECT_EQ(keys[shown], id) << text;
    }
}

// Help > Keyboard Shortcuts lists every key of the table once, with its
// command's menu path, or a name for the commands only keys run.
TEST(MainMenu, ShortcutListComesFromTheTable) {
    const std::vector<ShortcutRow> rows = KeyboardShortcutRows();
    std::map<std::string, std::string> byCommand;
    for (const ShortcutRow& r : rows) {
        EXPECT_FALSE(r.command.empty());
        EXPECT_EQ(r.command.find("Command "), std::string::npos) << r.command;
        // emplace fails when a second row names the same command, so each command must have
        // exactly one row.
        EXPECT_TRUE(byCommand.emplace(r.command, r.keys).second) << r.command;
    }
    size_t listed = 0;
    // A row's keys are comma separated, so "Ctrl+Y, Ctrl+Shift+Z" counts as 2; the total matching
    // the table size means each key is listed once.
    for (const ShortcutRow& r : rows) listed += size_t(std::count(r.keys.begin(), r.keys.end(), ',')) + 1;
    EXPECT_EQ(listed, MainAccelerators().size());
    EXPECT_EQ(byCommand["Edit > Redo"], "Ctrl+Y, Ctrl+Shift+Z");
    EXPECT_EQ(byCommand["Edit > Copy"], "Ctrl+C, Ctrl+Insert");
    EXPECT_EQ(byCommand["View > Zoom Out"], "Ctrl+-, - (also on the keypad)");
    EXPECT_EQ(byCommand["Selection > Select All"], "Ctrl+A");
    EXPECT_EQ(byCommand["Brush size up (painting tools)"], "]");
    EXPECT_EQ(byCommand["Previous pane"], "Shift+F6");
    EXPECT_EQ(rows.front().command, "File > New");  // menu order
}

TEST(MainMenu, TextWithoutMnemonic) {
    EXPECT_EQ(MenuTextWithoutMnemonic("&Open...\tCtrl+O"), "Open...");
    EXPECT_EQ(MenuTextWithoutMnemonic("Save &As..."), "Save As...");
    // A doubled ampersand stands for a literal one.
    EXPECT_EQ(MenuTextWithoutMnemonic("A && B"), "A & B");
}
