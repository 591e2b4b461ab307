#pragma once
// Edits of a main-scene object's filter stack, each one undo step, and the
// live writes of a parameter view, whose interaction EffectParamsEditRecorder
// records as one step. Callers name the object by id and the instance by
// index; both are looked up at every call, so nothing here (or in a caller)
// keeps a pointer into a stack that undo, paste or delete may reallocate.
#include "filters/EffectInstance.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CQuillfenEditorDoc;
struct CanvasObject;

// The stack of the main-scene object with that id, or null. To read: the
// stack and its parameters are written through the functions here, which
// write through document/LiveRecordEdits.h.
const std::vector<EffectInstance>* FindEffectStack(CQuillfenEditorDoc& doc, const std::string& objectId);
// The instance at index of that object's stack, or null.
const EffectInstance* FindEffectInstance(CQuillfenEditorDoc& doc, const std::string& objectId, int index);

// Appends a new instance of the type with its defaults; false when the object
// is missing.
bool AddObjectEffect(CQuillfenEditorDoc& doc, const std::string& objectId, uint8_t type);
// Removes the instance at index; false (nothing recorded) when it is not there.
bool RemoveObjectEffect(CQuillfenEditorDoc& doc, const std::string& objectId, int index);
// Moves the instance at from to to (later ones shift); false for indexes
// outside the stack or from == to.
bool MoveObjectEffect(CQuillfenEditorDoc& doc, const std::string& objectId, int from, int to);
// Switches one instance on or off; false when the index is outside the stack
// or the flag already has that value.
bool SetObjectEffectEnabled(CQuillfenEditorDoc& doc, const std::string& objectId, int index, bool enabled);
// Switches every instance; false when no flag changed.
bool SetAllObjectEffectsEnabled(CQuillfenEditorDoc& doc, const std::string& objectId, bool enabled);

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

// One interaction with a parameter view (a drag, a typed value, a picked
// colour) as one undo step: Begin keeps the object as it was, the view
// writes its parameters into the live instance meanwhile (WriteEffectParams)
// and End records the step when the stack differs from the kept one. A
// second Begin without End ends the first interaction first.
class EffectParamsEditRecorder {
public:
    void Begin(CQuillfenEditorDoc& doc, const std::string& objectId);
    // True when a step was recorded.
    bool End(CQuillfenEditorDoc& doc);
    bool IsOpen() const { return before_.has_value(); }
    void Drop() { before_.reset(); }

private:
    std::string objectId_;
    std::optional<std::vector<EffectInstance>> before_;
};
