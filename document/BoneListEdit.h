#pragma once
// One change of the bone list of a part of the Pose Editor scene as one undo
// step: Begin keeps the list as it was, Write changes the live list (any
// number of times: the moves of a drag are drawn as they happen) and Commit
// records the list before and now as one step (none when they are equal).
// The part is named by id and found again at every call, so a part deleted
// or replaced meanwhile is never written through a stale pointer. The list
// is written through document/LiveRecordEdits.h.
#include "scene/CanvasDocument.h"

#include <functional>
#include <string>
#include <vector>

class CQuillfenEditorDoc;

class BoneListEdit {
public:
    // Takes the part's list as it is now; an edit still open is dropped
    // unrecorded. False (nothing open) when the part is missing.
    bool Begin(CQuillfenEditorDoc& doc, const std::string& partId);
    bool Open() const { return open_; }
    const std::string& PartId() const { return partId_; }
    // The list as Begin took it.
    const std::vector<Bone>& Before() const { return before_; }
    // Runs change on the part as ChangeBones does. False when nothing is
    // open, the part is gone or change changed nothing.
    bool Write(CQuillfenEditorDoc& doc, const std::function<bool(CanvasObject&)>& change);
    // Ends the edit and records its step; the modified flag and the views are
    // the caller's. False when nothing was open or the part is gone.
    bool Commit(CQuillfenEditorDoc& doc);
    // Ends the edit without a step.
    void Drop();

private:
    bool open_ = false;
    std::string partId_;
    std::vector<Bone> before_;
};
