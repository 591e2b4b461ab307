#pragma once
// The one path by which an object's live records are changed in place: a
// filter's parameters and the filter stack, and the bone list of a Pose
// Editor part. Panels, tools and the document's own edits write them only
// through these functions, and every write that changed something marks the
// object changed here (a new revision, and its filter result is made again),
// so that what is drawn and what the undo history holds never depend on a
// caller remembering to do so. The undo steps of these interactions are
// recorded here too (the filter stack's by EffectParamsEditRecorder).
#include "filters/EffectInstance.h"
#include "scene/CanvasDocument.h"

#include <functional>
#include <string>
#include <vector>

class CQuillfenEditorDoc;

// --- An object in hand ---

// Runs change on the object's filter stack; when it returns true (it changed
// the stack) the object is marked changed. Returns what change returned.
bool ChangeEffects(CanvasObject& object, const std::function<bool(std::vector<EffectInstance>&)>& change);
// Runs change, which writes the part's bone list (it gets the whole part for
// its placement) and returns true when it changed it; the part is then
// marked changed. Returns what change returned.
bool ChangeBones(CanvasObject& part, const std::function<bool(CanvasObject&)>& change);

// --- A filter's parameters, edited in the Effect panel ---

// Writes a value of the panel's interaction into the parameters of the
// instance at index of the main-scene object's stack, found now. The drawing
// follows when the panel shows the edit (ShowEffectParams): during a drag at
// most every so often, for a stack with a slow filter only on release. False
// (write not called) when the object or the instance is gone.
bool WriteEffectParams(CQuillfenEditorDoc& doc, const std::string& objectId, int index,
                       const std::function<void(EffectParams&)>& write);
// Shows what was written: the object is marked changed, the document
// modified and every view repainted. False when the object is gone.
bool ShowEffectParams(CQuillfenEditorDoc& doc, const std::string& objectId);

// --- The bone list of a Pose Editor part ---

// One change of the bone list of a part of the Pose Editor scene as one undo
// step: Begin keeps the list as it was, Write changes the live list (any
// number of times: the moves of a drag are drawn as they happen) and Commit
// records the list before and now as one step (none when they are equal).
// The part is named by id and found again at every call, so a part deleted
// or replaced meanwhile is never written through a stale pointer.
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
