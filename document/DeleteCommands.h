#pragma once
// Edit > Delete and Modify > Delete Layer as commands; the document's
// DeleteSelectedObjects and DeleteActiveLayer do the work and give the update
// rules (GetSelectionState, CanDeleteActiveLayer). Holds only the document;
// registered with the command table.
class CQuillfenEditorDoc;

class DeleteCommands {
public:
    explicit DeleteCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    void OnEditDelete();
    void OnModifyDeleteLayer();

private:
    CQuillfenEditorDoc& doc_;
};
