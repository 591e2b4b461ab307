#pragma once
// The main menu and the accelerator table: the structure, texts and command
// ids (document/CommandIds.h) the frame builds its menu bar and shortcuts from.
#include <string>
#include <vector>

struct MenuEntry {
    enum Kind { kCommand, kSeparator, kPopup };
    Kind kind = kCommand;
    std::string text;  // with '&' mnemonics and a tab before the shortcut text
    int id = 0;
    std::vector<MenuEntry> children;  // items of a popup
};

// Top-level entries of the menu bar in order; "FIlters" is a command item on
// the bar itself.
const std::vector<MenuEntry>& MainMenuEntries();

struct Accelerator {
    bool ctrl = false, shift = false;
    std::string key;  // "C", "Insert", "Delete", "F6", ...
    int command = 0;
};
const std::vector<Accelerator>& MainAccelerators();

// How an accelerator's keys read: "Ctrl+Shift+Z", "[", "+ (also on the keypad)".
std::string AcceleratorText(const Accelerator& a);

// One line of Help > Keyboard Shortcuts: a command and every key that runs it.
struct ShortcutRow {
    std::string command;  // its menu path ("Edit > Copy"), or its name when no menu item has it
    std::string keys;     // "Ctrl+C, Ctrl+Insert"
};
// Every command of the accelerator table with all its keys, in the order of
// the menu (commands no menu item has come last), made from the table
// itself so that the list cannot drift from the keys.
std::vector<ShortcutRow> KeyboardShortcutRows();

// Strips '&' mnemonics (a doubled "&&" stays one '&') and the shortcut text.
std::string MenuTextWithoutMnemonic(const std::string& text);
