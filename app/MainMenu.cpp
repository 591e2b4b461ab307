/*
 * Builds the menu bar's tree and the accelerator table once, as function-local statics returned by
 * reference, and derives the rows of the shortcut help from both. KeyboardShortcutRows joins every
 * key of a command from MainAccelerators, walks the menu depth first for each command's path, and
 * gives a fixed name to commands that only keys reach. MenuTextWithoutMnemonic and AcceleratorText
 * turn the raw entry and key strings into the words those rows show.
 */
#include "app/MainMenu.h"

#include "document/CommandIds.h"

#include <map>

namespace {
// Helpers fill the aggregate in member order (kind, text, id, children). A separator and a popup
// carry id 0, and only a popup has children.
MenuEntry Cmd(const char* text, int id) { return {MenuEntry::kCommand, text, id, {}}; }
MenuEntry Bar() { return {MenuEntry::kSeparator, "", 0, {}}; }
MenuEntry Popup(const char* text, std::vector<MenuEntry> items) {
    return {MenuEntry::kPopup, text, 0, std::move(items)};
}
}  // namespace

const std::vector<MenuEntry>& MainMenuEntries() {
    // Built on the first call and kept for the program's life, so callers may hold the reference.
    // The text after each tab is only what the menu shows as the shortcut; the keys themselves
    // come from MainAccelerators, so changing a key means editing both.
    static const std::vector<MenuEntry> menu{
        Popup("&File", {Cmd("&New\tCtrl+N", kCmdFileNew), Cmd("&Open...\tCtrl+O", kCmdFileOpen),
                        Cmd("&Save\tCtrl+S", kCmdFileSave), Cmd("Save &As...", kCmdFileSaveAs),
                        Cmd("Import Image", kCmdFileImportImage), Cmd("Export as PNG...", kCmdFileExportPng), Bar(),
                        Cmd("&Print...\tCtrl+P", kCmdFilePrint), Cmd("Print Pre&view", kCmdFilePrintPreview),
                        Cmd("P&rint Setup...", kCmdFilePrintSetup), Bar(), Cmd("Recent File", kCmdFileRecentFile1),
                        Bar(), Cmd("E&xit\tCtrl+Q", kCmdAppExit)}),
        Popup("&Edit", {Cmd("&Undo\tCtrl+Z", kCmdEditUndo), Cmd("Redo\tCtrl+Y", kCmdEditRedo), Bar(),
                        Cmd("Cu&t\tCtrl+X", kCmdEditCut), Cmd("&Copy\tCtrl+C", kCmdEditCopy),
                        Cmd("&Paste\tCtrl+V", kCmdEditPaste), Bar(), Cmd("Delete", kCmdEditDelete)}),
        Popup("&View", {Popup("&Toolbars and Docking Windows", {Cmd("<placeholder>", kCmdViewToolbar)}),
                        Cmd("&Status Bar", kCmdViewStatusBar),
                        Cmd("Highlight Object under Mouse", kCmdHighlightObjectUnderMouse), Bar(),
                        Cmd("Zoom &In\tCtrl++", kCmdViewZoomIn), Cmd("Zoom &Out\tCtrl+-", kCmdViewZoomOut),
                        Cmd("&Actual Size\tCtrl+1", kCmdViewZoomActual),
                        Cmd("&Fit to View\tCtrl+0", kCmdViewZoomFit)}),
        Popup("Modify", {Cmd("Set Canvas Size and Color", kCmdSetCanvasSize), Bar(), Cmd("Add Layer", kCmdAddLayer),
                         Cmd("Delete Layer", kCmdDeleteLayer), Bar(), Cmd("Convert to Bitmap", kCmdConvertToBitmap),
                         Cmd("Add to Kitbash", kCmdAddToKitbash), Bar(),
                         Popup("Transform", {Cmd("Skew", kCmdToolSkew), Cmd("Distort", kCmdToolDistort), Bar(),
                                             Cmd("Reset Warp", kCmdResetWarp)}),
                         Popup("Insert", {Cmd("Light Cone", kCmdInsertLightCone)})}),
        Popup("Image", {Cmd("Add Mask", kCmdAddMask), Cmd("Inpaint (Smart Fill)...", kCmdInpaint), Bar(),
                        Cmd("Invert", kCmdInvert)}),
        Popup("Selection", {Cmd("Select &All\tCtrl+A", kCmdSelectAll), Cmd("Deselect\tCtrl+D", kCmdDeselect), Cmd("Reselect\tCtrl+Shift+D", kCmdReselect),
                            Cmd("Inverse\tCtrl+I", kCmdInverse), Cmd("Split Bitmap", kCmdSplitBitmap), Bar(),
                            Cmd("Refine", kCmdToolRefine), Cmd("Object Selection ...", kCmdObjectSelection)}),
        Cmd("FIlters", kCmdFilters),
        Popup("Posable Editor",
              {Cmd("Create Multi-Object", kCmdCreateMultiObject), Cmd("Go to Bone Editor", kCmdGoToBoneEditor),
               Cmd("Finish", kCmdFinishBoneEditor), Bar(),
               Popup("Bone",
                     {Cmd("Stretchable", kCmdBoneStretchable), Cmd("Round Endpoint", kCmdBoneRoundEndpoint), Bar(),
                      Cmd("Remove Bone", kCmdBoneRemove), Cmd("Copy from Parent", kCmdBoneCopyFromParent)}),
               Cmd("Break Link", kCmdBreakLink), Cmd("Test Bones", kCmdTestBones),
               Cmd("Use Partial IK", kCmdUsePartialIK)}),
        Popup("Settings", {Cmd("Hide Top Layers when Painting", kCmdHideTopLayersOnBitmap),
                           Cmd("Paint in Isolation Mode", kCmdBrushIsolation)}),
        Popup("&Help", {Cmd("&Keyboard Shortcuts", kCmdHelpShortcuts), Cmd("&About Plindrow", kCmdAppAbout)}),
    };
    return menu;
}

const std::vector<Accelerator>& MainAccelerators() {
    // Each entry reads ctrl, shift, key, command. A command may have several keys: Copy is on
    // Ctrl+C and Ctrl+Insert, Paste on Ctrl+V and Shift+Insert, and Cut on Ctrl+X and
    // Shift+Delete. This order is the order in which KeyboardShortcutRows lists a command's keys.
    static const std::vector<Accelerator> table{
        {true, false, "C", kCmdEditCopy},     {true, false, "Insert", kCmdEditCopy},
        {false, true, "Delete", kCmdEditCut}, {true, false, "X", kCmdEditCut},
        {true, false, "V", kCmdEditPaste},    {false, true, "Insert", kCmdEditPaste},
        {true, false, "Y", kCmdEditRedo},     {true, false, "Z", kCmdEditUndo},
        {true, false, "N", kCmdFileNew},      {true, false, "O", kCmdFileOpen},
        {true, false, "P", kCmdFilePrint},    {true, false, "S", kCmdFileSave},
        {false, false, "F6", kCmdNextPane},   {false, true, "F6", kCmdPrevPane},
        {true, false, "D", kCmdDeselect},     {true, false, "I", kCmdInverse},
        {true, true, "D", kCmdReselect},      {true, false, "Q", kCmdAppExit},
        // The keys Linux image editors share, beside the table above: Redo on
        // Ctrl+Shift+Z, Select All, zoom by Ctrl and the digits, plus and
        // minus (alone too: the keypad's keys reach a window as these), and
        // the brush size on the brackets.
        {true, true, "Z", kCmdEditRedo},      {true, false, "A", kCmdSelectAll},
        {true, false, "+", kCmdViewZoomIn},   {true, false, "=", kCmdViewZoomIn},
        {false, false, "+", kCmdViewZoomIn},  {true, false, "-", kCmdViewZoomOut},
        {false, false, "-", kCmdViewZoomOut}, {true, false, "1", kCmdViewZoomActual},
        {true, false, "0", kCmdViewZoomFit},  {false, false, "[", kCmdBrushSizeDown},
        {false, false, "]", kCmdBrushSizeUp},
    };
    return table;
}

// Copies the text up to the first tab and drops each single '&': "Save &As..." gives "Save As...",
// "&Undo\tCtrl+Z" gives "Undo", "A&&B" gives "A&B", and a lone trailing '&' vanishes.
std::string MenuTextWithoutMnemonic(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\t') break;
        if (c == '&') {
            // A doubled '&' keeps one and skips its partner, so the partner is not read as a
            // mnemonic.
            if (i + 1 < text.size() && text[i + 1] == '&') { out += '&'; ++i; }
            continue;
        }
        out += c;
    }
    return out;
}

std::string AcceleratorText(const Accelerator& a) {
    std::string text;
    if (a.ctrl) text += "Ctrl+";
    if (a.shift) text += "Shift+";
    // Only a bare plus or minus gets the keypad note; with a modifier the key is appended as it
    // is, so Ctrl with "+" reads "Ctrl++".
    if (text.empty() && (a.key == "+" || a.key == "-")) return a.key + " (also on the keypad)";
    return text + a.key;
}

namespace {
// The menu path of every command item, "Edit > Copy", in menu order.
void CollectMenuPaths(const std::vector<MenuEntry>& entries, const std::string& prefix,
                      std::vector<std::pair<int, std::string>>& out) {
    // Depth first: a popup's items follow it with its name and " > " as their prefix, so Skew
    // reads "Modify > Transform > Skew". Separators add nothing.
    for (const MenuEntry& e : entries) {
        const std::string name = prefix + MenuTextWithoutMnemonic(e.text);
        if (e.kind == MenuEntry::kPopup) CollectMenuPaths(e.children, name + " > ", out);
        else if (e.kind == MenuEntry::kCommand) out.emplace_back(e.id, name);
    }
}

// Commands that only keys run.
std::string KeyOnlyCommandName(int id) {
    // Names for the table's commands that no menu item carries; any other id without a menu item
    // shows as "Command" and its number.
    switch (id) {
    case kCmdNextPane: return "Next pane";
    case kCmdPrevPane: return "Previous pane";
    case kCmdBrushSizeDown: return "Brush size down (painting tools)";
    case kCmdBrushSizeUp: return "Brush size up (painting tools)";
    default: return "Command " + std::to_string(id);
    }
}
}  // namespace

// Gathers the keys per command, then emits one row per command in menu order, and lastly the
// key-only commands in the order they first appear in the table.
std::vector<ShortcutRow> KeyboardShortcutRows() {
    std::map<int, std::string> keys;
    std::vector<int> keyOrder;
    for (const Accelerator& a : MainAccelerators()) {
        // operator[] creates an empty string on a command's first key, which is how a first
        // sighting is recognised and recorded in keyOrder. Later keys are joined with ", ", so
        // zoom in gives "Ctrl++, Ctrl+=, + (also on the keypad)".
        std::string& k = keys[a.command];
        if (k.empty()) keyOrder.push_back(a.command);
        k += (k.empty() ? "" : ", ") + AcceleratorText(a);
    }
    std::vector<std::pair<int, std::string>> paths;
    CollectMenuPaths(MainMenuEntries(), "", paths);
    std::vector<ShortcutRow> rows;
    for (const auto& [id, path] : paths) {
        auto it = keys.find(id);
        // Menu commands without a key get no row.
        if (it == keys.end()) continue;
        rows.push_back({path, it->second});
        // Erasing makes a command that sits under two menu items appear once, at its first path,
        // and leaves in the map only the commands no menu item has. keyOrder holds every command
        // of the table, so the count check below skips the ones that already got a menu row.
        keys.erase(it);
    }
    for (int id : keyOrder)
        if (keys.count(id)) rows.push_back({KeyOnlyCommandName(id), keys[id]});
    return rows;
}
