#include "document/LiveRecordEdits.h"

namespace {

// The drawing of the object is made again from its records: a new revision,
// and the filter result is remade even where its input picture is the same.
void MarkChanged(CanvasObject& object) { object.BumpGeneration(); }

}  // namespace

bool ChangeEffects(CanvasObject& object, const std::function<bool(std::vector<EffectInstance>&)>& change) {
    if (!change(object.effects)) return false;
    MarkChanged(object);
    return true;
}

bool ChangeBones(CanvasObject& part, const std::function<bool(CanvasObject&)>& change) {
    if (!change(part)) return false;
    MarkChanged(part);
    return true;
}

bool WriteEffectParams(CanvasObject& object, int index, const std::function<void(EffectParams&)>& write) {
    if (index < 0 || size_t(index) >= object.effects.size()) return false;
    write(object.effects[size_t(index)].params);
    return true;
}

void MarkEffectParamsShown(CanvasObject& object) { MarkChanged(object); }
