#pragma once
// Edit > Copy, Cut and Paste: what Copy puts on the clipboard (the selected
// pixels of one bitmap object as an object of its own, or the selected
// objects), and Paste with fresh ids, copy names and places in the scene in
// use, with their update rules. Holds only the document; registered with the
// command table.
#include <vector>

class CQuillfenEditorDoc;
class SelectionMask;
struct CanvasObject;

class ClipboardCommands {
public:
    explicit ClipboardCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    // Copy: the selected pixels of one bitmap object, else the selected
    // objects.
    bool CopySelectionToClipboard();
    // A bitmap object holding the selected, non-transparent pixels of source
    // (its paint session's surface, or its image when it lies unscaled at the
    // canvas origin), cropped to them, straight alpha. Its id stays empty.
    bool RenderSelectionPng(const CanvasObject& source, const SelectionMask& mask, CanvasObject& out);
    // The active layer of the scene in use is unlocked and the clipboard
    // offers something pasteable.
    bool CanPasteFromClipboard() const;
    bool PasteTargetOpen() const;
    // Objects, an object set or a picture, with fresh ids and names, onto the
    // active layer of the scene in use as one undo step; with moveTool, Move
    // becomes the active tool once something was pasted. Content another
    // program offered is fetched here and parsed or decoded on a worker: the
    // paste then lands as a job under DocumentJobs::PasteJobKey(), and true
    // means only that it was asked for (what it gives is known at once
    // without workers).
    bool PasteFromClipboard(bool moveTool = false);
    // Pastes objects read from the clipboard (several as a set) into the
    // active layer of the scene in use, as one undo step.
    bool PasteObjects(std::vector<CanvasObject> objects, bool asSet);
    bool CanCopySelection() const;
    void OnEditCopy();
    void OnEditCut();    // deletes only after a successful copy
    void OnEditPaste();  // a successful paste makes Move the active tool

private:
    CQuillfenEditorDoc& doc_;
};
