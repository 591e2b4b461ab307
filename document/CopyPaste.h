#pragma once
// Edit > Copy, Cut and Paste as commands: their handlers and Copy's update
// rule, around the document's CopySelectionToClipboard, PasteFromClipboard
// and DeleteSelectedObjects. Holds only the document; registered with the
// command table.
class CQuillfenEditorDoc;

class ClipboardCommands {
public:
    explicit ClipboardCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    bool CanCopySelection() const;
    void OnEditCopy();
    void OnEditCut();    // deletes only after a successful copy
    void OnEditPaste();  // a successful paste makes Move the active tool

private:
    CQuillfenEditorDoc& doc_;
};
