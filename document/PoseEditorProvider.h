#pragma once
// The Pose Editor's document operations, provided by the posable subsystem
// and installed with CQuillfenEditorDoc::SetPoseEditorProvider. Without one
// (null) the Pose Editor cannot be entered or finished.
#include <functional>
#include <string>

class CQuillfenEditorDoc;

class PoseEditorProvider {
public:
    virtual ~PoseEditorProvider() = default;
    // Writes the Pose Editor scene back into its main-scene object as one
    // undo step and leaves the Pose Editor; false when nothing was open or
    // the write-back failed, and then the Pose Editor stays open as it was.
    // why receives the reason the user has not been told yet (empty when
    // nothing was open or when the failing part has said so itself).
    virtual bool FinishBoneEditor(CQuillfenEditorDoc& doc, std::string& why) = 0;
    // The same for the user's Finish: the object's new picture may be made on
    // a worker, the Pose Editor staying open until it lands and the edit is
    // recorded then (a failure then said by the provider itself). True when
    // finished or under way.
    virtual bool StartFinishBoneEditor(CQuillfenEditorDoc& doc, std::string& why) {
        return FinishBoneEditor(doc, why);
    }
    // The same for a writer that goes on once the Pose Editor is finished
    // (Save): false, with why, when it fails at once; otherwise landed runs
    // on the interface thread once it is done (at once when it was done on
    // the spot) with whether it finished and the reason the user has not
    // been told yet. The provider tells the user nothing itself.
    using FinishLanded = std::function<void(bool finished, const std::string& why)>;
    virtual bool FinishBoneEditorThen(CQuillfenEditorDoc& doc, std::string& why, FinishLanded landed) {
        const bool finished = FinishBoneEditor(doc, why);
        if (finished && landed) landed(true, std::string());
        return finished;
    }

    // --- Entering the Pose Editor and building multi-part objects ---
    // Opens the main scene's primary object in the Pose Editor (mode 1);
    // false outside the canvas or without a primary object.
    virtual bool EnterBoneEditor(CQuillfenEditorDoc& doc) {
        (void)doc;
        return false;
    }
    virtual bool CanCreateMultiObject(const CQuillfenEditorDoc& doc) const {
        (void)doc;
        return false;
    }
    virtual void CreateMultiObject(CQuillfenEditorDoc& doc) { (void)doc; }
    // --- end Pose Editor entry ---
};
