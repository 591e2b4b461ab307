#pragma once
// Modify > Convert to Bitmap: its update rule and its handler, which asks
// before converting one posable object or light cone into a bitmap object in
// place (its base image baked into one image part) or merging several objects
// into one new bitmap object. One undo step each. Holds only the document;
// registered with the command table.
#include <string>
#include <vector>

class CQuillfenEditorDoc;

class ConvertMergeCommands {
public:
    explicit ConvertMergeCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    bool CanConvertToBitmap() const;
    void OnModifyConvertToBitmap();
    // One main-scene object converted in place; true when it is a bitmap
    // afterwards.
    bool ConvertObjectForEffect(const std::string& objectId);
    // The merged picture is drawn on a worker from copies of the objects and
    // the edit is recorded when it lands (under DocumentJobs::MergeJobKey,
    // which commands, key presses and Save complete first). True when the
    // merge was started; when jobs run inline (tests, the command-line tool),
    // true only when it was recorded.
    bool MergeObjectsToBitmap(const std::vector<std::string>& ids);

private:
    CQuillfenEditorDoc& doc_;
};
