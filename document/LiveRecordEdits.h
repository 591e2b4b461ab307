#pragma once
// The one path by which an object's live records are changed in place: a
// filter's parameters and the filter stack, and the bone list of a Pose
// Editor part. Panels, tools and the document's own edits write them only
// through these functions, and every write that changed something marks the
// object changed here (a new revision, and its filter result is made again),
// so that what is drawn and what the undo history holds never depend on a
// caller remembering to do so. These work on the object in hand; finding it
// in the document and recording the undo step of an interaction are the
// document's side (EffectStackEdits.h, BoneListEdit.h).
#include "filters/EffectInstance.h"
#include "scene/CanvasDocument.h"

#include <functional>
#include <vector>

// Runs change on the object's filter stack; when it returns true (it changed
// the stack) the object is marked changed. Returns what change returned.
bool ChangeEffects(CanvasObject& object, const std::function<bool(std::vector<EffectInstance>&)>& change);
// Runs change, which writes the part's bone list (it gets the whole part for
// its placement) and returns true when it changed it; the part is then
// marked changed. Returns what change returned.
bool ChangeBones(CanvasObject& part, const std::function<bool(CanvasObject&)>& change);

// Writes a value of a panel's interaction into the parameters of the
// instance at index of the object's stack without marking the object
// changed: the drawing follows when the edit is shown (MarkEffectParamsShown).
// False (write not called) when the instance is not there.
bool WriteEffectParams(CanvasObject& object, int index, const std::function<void(EffectParams&)>& write);
// Marks the object changed once the parameters written are to be drawn.
void MarkEffectParamsShown(CanvasObject& object);
