/*
 * Edits the filter list of a main-scene object, recording each edit as an undo step. Structural
 * edits (add, remove, move, enable) go through RecordStackChange, which stores the list before and
 * after in one kUndoEffectStack step and records nothing when the change reports no effect.
 * Parameter writes change the list live without a step; EffectParamsEditRecorder brackets such an
 * interaction, keeping the list at Begin and recording one step at End only if it then differs.
 */
#include "document/EffectStackEdits.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/LiveRecordEdits.h"
#include "filters/EffectRegistry.h"

#include <utility>

namespace {

// The main-scene object with that id, or null (also for an empty id).
CanvasObject* FindMainObject(CQuillfenEditorDoc& doc, const std::string& objectId) {
    return objectId.empty() ? nullptr : doc.mainScene.FindObject(objectId);
}

// Runs change on the object's filter list as one step of the main scene
// that holds the list before and after, not the object's pictures; change
// returns false when it changed nothing (nothing is recorded then).
template <class Change>
bool RecordStackChange(CQuillfenEditorDoc& doc, const std::string& objectId, Change&& change) {
    // The id goes to FindObject as given, with no empty check.
    CanvasObject* object = doc.mainScene.FindObject(objectId);
    if (!object) return false;
    return doc.RecordEdit(
        kUndoEffectStack,
        [&](UndoStep& step) {
            step.objectId = objectId;
            step.effectsBefore = object->effects;
            // A change returning false makes the step lambda return false, so no step is kept.
            if (!ChangeEffects(*object, change)) return false;
            step.effectsAfter = object->effects;
            return true;
        },
        {.mainScene = true});
}

bool ValidIndex(const std::vector<EffectInstance>& stack, int index) {
    return index >= 0 && size_t(index) < stack.size();
}

}  // namespace

const std::vector<EffectInstance>* FindEffectStack(CQuillfenEditorDoc& doc, const std::string& objectId) {
    CanvasObject* object = FindMainObject(doc, objectId);
    return object ? &object->effects : nullptr;
}

const EffectInstance* FindEffectInstance(CQuillfenEditorDoc& doc, const std::string& objectId, int index) {
    const std::vector<EffectInstance>* stack = FindEffectStack(doc, objectId);
    return stack && ValidIndex(*stack, index) ? &(*stack)[size_t(index)] : nullptr;
}

bool AddObjectEffect(CQuillfenEditorDoc& doc, const std::string& objectId, uint8_t type) {
    // Adding always counts as a change, so each call records a step.
    return RecordStackChange(doc, objectId, [&](std::vector<EffectInstance>& stack) {
        stack.push_back(MakeEffectInstance(type));
        return true;
    });
}

bool RemoveObjectEffect(CQuillfenEditorDoc& doc, const std::string& objectId, int index) {
    return RecordStackChange(doc, objectId, [&](std::vector<EffectInstance>& stack) {
        if (!ValidIndex(stack, index)) return false;
        stack.erase(stack.begin() + index);
        return true;
    });
}

// The filter is erased and then inserted at to in the shortened list, so it ends at index to:
// [A,B,C,D] moving 0 to 2 gives [B,C,D], then [B,C,A,D].
bool MoveObjectEffect(CQuillfenEditorDoc& doc, const std::string& objectId, int from, int to) {
    return RecordStackChange(doc, objectId, [&](std::vector<EffectInstance>& stack) {
        if (!ValidIndex(stack, from) || !ValidIndex(stack, to) || from == to) return false;
        EffectInstance moved = std::move(stack[size_t(from)]);
        stack.erase(stack.begin() + from);
        stack.insert(stack.begin() + to, std::move(moved));
        return true;
    });
}

bool SetObjectEffectEnabled(CQuillfenEditorDoc& doc, const std::string& objectId, int index, bool enabled) {
    return RecordStackChange(doc, objectId, [&](std::vector<EffectInstance>& stack) {
        if (!ValidIndex(stack, index) || stack[size_t(index)].enabled == enabled) return false;
        stack[size_t(index)].enabled = enabled;
        return true;
    });
}

// Records a step only if at least one filter changed; an empty list records nothing.
bool SetAllObjectEffectsEnabled(CQuillfenEditorDoc& doc, const std::string& objectId, bool enabled) {
    return RecordStackChange(doc, objectId, [&](std::vector<EffectInstance>& stack) {
        bool changed = false;
        for (EffectInstance& e : stack) {
            changed |= e.enabled != enabled;
            e.enabled = enabled;
        }
        return changed;
    });
}

// Writes live with no undo step; EffectParamsEditRecorder records the step.
bool WriteEffectParams(CQuillfenEditorDoc& doc, const std::string& objectId, int index,
                       const std::function<void(EffectParams&)>& write) {
    CanvasObject* object = FindMainObject(doc, objectId);
    return object && WriteEffectParams(*object, index, write);
}

// Marks the params shown and the document modified, without an undo step.
bool ShowEffectParams(CQuillfenEditorDoc& doc, const std::string& objectId) {
    CanvasObject* object = FindMainObject(doc, objectId);
    if (!object) return false;
    MarkEffectParamsShown(*object);
    doc.SetModifiedFlag(true);
    doc.RefreshAllViews();
    return true;
}

void EffectParamsEditRecorder::Begin(CQuillfenEditorDoc& doc, const std::string& objectId) {
    // A Begin while one is pending ends that one first, recording its step.
    if (before_) End(doc);
    const std::vector<EffectInstance>* stack = FindEffectStack(doc, objectId);
    if (!stack) return;
    objectId_ = objectId;
    before_ = *stack;
}

// before_ is cleared before any check, so a second End returns false; an unchanged list records
// nothing.
bool EffectParamsEditRecorder::End(CQuillfenEditorDoc& doc) {
    if (!before_) return false;
    std::vector<EffectInstance> before = std::move(*before_);
    before_.reset();
    CanvasObject* object = doc.mainScene.FindObject(objectId_);
    if (!object || object->effects == before) return false;
    // The live edit is already on screen: only the step is recorded, with
    // the object as it was when the interaction began.
    return doc.RecordEdit(
        kUndoEffectStack,
        [&](UndoStep& step) {
            step.objectId = objectId_;
            step.effectsBefore = std::move(before);
            step.effectsAfter = object->effects;
            doc.SetModifiedFlag(true);
        },
        {.mainScene = true, .recordOnly = true});
}
