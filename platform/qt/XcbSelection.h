#pragma once
// Another X client's clipboard content read off the interface thread: a
// connection of the reader's own (never the toolkit's, whose event thread
// reads its connection) and an unmapped input-only window whose property the
// owner fills, driven by ReadSelection.
#include "platform/CancelFlag.h"
#include "platform/SelectionTransfer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;

class XcbSelectionReader {
public:
    // Which selection is read: the clipboard, or the text last selected
    // anywhere (what a middle click pastes).
    enum class Selection { Clipboard, Primary };

    // Connects to the display named by DISPLAY; null when that fails.
    static std::shared_ptr<XcbSelectionReader> Connect(Selection selection = Selection::Clipboard);
    ~XcbSelectionReader();
    XcbSelectionReader(const XcbSelectionReader&) = delete;
    XcbSelectionReader& operator=(const XcbSelectionReader&) = delete;

    // The selection converted to `target` (a type name such as
    // "image/png"); any thread, one read at a time.
    SelectionResult Read(const std::string& target, const SelectionLimits& limits, const CancelFlag* cancel,
                         std::vector<uint8_t>& out);
    // The names of the types the selection's owner offers (its
    // answer to TARGETS), in its order; the same rules.
    SelectionResult ReadTargets(const SelectionLimits& limits, const CancelFlag* cancel,
                                std::vector<std::string>& names);

private:
    // Runs transfer over a wire converting the selection to `target`.
    SelectionResult Converted(const std::string& target,
                              const std::function<SelectionResult(SelectionWire&)>& transfer);
    XcbSelectionReader(xcb_connection_t* connection, int screen, Selection selection)
        : connection_(connection), screen_(screen), selection_(selection) {}
    xcb_connection_t* connection_;
    int screen_;
    Selection selection_;
};

// True when a client owns the named selection (such as CLIPBOARD_MANAGER,
// which a clipboard keeper holds) on the display named by DISPLAY; false too
// when that display cannot be reached.
bool XcbSelectionOwned(const char* selection);
