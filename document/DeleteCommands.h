#pragma once
// Deleting: the Delete key, Edit > Delete and Modify > Delete Layer, with
// their update rules. One undo step each; erased pixels are a stroke of the
// paint session instead. Holds only the document; registered with the
// command table.
class CQuillfenEditorDoc;

class DeleteCommands {
public:
    explicit DeleteCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    // The Delete key: selected pixels of an open paint session, else the
    // selected mask, else the selected objects.
    bool DeleteSelected();
    bool DeleteSelectedMask();
    // The selected objects of the scene in use may be deleted (update rule of
    // Cut and Delete).
    bool GetSelectionState() const;
    bool DeleteSelectedObjects();
    bool CanDeleteActiveLayer() const;
    // Asks before deleting a layer that holds objects.
    bool DeleteActiveLayer();
    void OnEditDelete();
    void OnModifyDeleteLayer();

private:
    CQuillfenEditorDoc& doc_;
};
