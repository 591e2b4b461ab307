#pragma once
// Modify > Convert to Bitmap as a command: its update rule and its handler,
// which asks before converting one object or merging several (the document's
// ConvertObjectForEffect and MergeObjectsToBitmap do the work). Holds only
// the document; registered with the command table.
class CQuillfenEditorDoc;

class ConvertMergeCommands {
public:
    explicit ConvertMergeCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    bool CanConvertToBitmap() const;
    void OnModifyConvertToBitmap();

private:
    CQuillfenEditorDoc& doc_;
};
