/*
 * Finds the primary selected object's layer and position by scanning the main scene's layers, and
 * drives the stacking commands from it: index 0 is the top of the layer, so raising lowers the
 * index. Each move asks the document to move the object within its own layer.
 */
#include "canvas_view/StackingLookup.h"

#include "document/CQuillfenEditorDoc.h"
#include "scene/CanvasDocument.h"

SelectedObjectInLayer FindSelectedObjectInLayer(const CanvasDocument* scene) {
    SelectedObjectInLayer r;
    if (!scene || scene->primarySelectedId.empty()) return r;
    for (const Layer& layer : scene->layers)
        for (size_t i = 0; i < layer.objects.size(); ++i)
            if (layer.objects[i].id == scene->primarySelectedId) {
                r.layerId = layer.id;
                r.index = int(i);
                r.count = int(layer.objects.size());
                r.found = true;
                return r;
            }
    return r;
}

void MoveSelectedInLayer(CQuillfenEditorDoc* doc, StackingMove move) {
    if (!doc) return;
    const SelectedObjectInLayer f = FindSelectedObjectInLayer(&doc->mainScene);
    if (!f.found) return;
    int i = -1;
    switch (move) {
    case StackingMove::Raise: i = f.index > 0 ? f.index - 1 : -1; break;
    // E.g. index 1 of 4: Raise asks for 0, Lower for 3, SendToBottom for 4.
    case StackingMove::Lower: i = f.index < f.count - 1 ? f.index + 2 : -1; break;
    case StackingMove::BringToTop: i = f.index != 0 ? 0 : -1; break;
    case StackingMove::SendToBottom: i = f.count != f.index + 1 ? f.count : -1; break;
    }
    // -1 means the object is already at that end, so nothing is moved.
    if (i < 0) return;
    doc->MoveObjectToLayer(doc->mainScene.primarySelectedId, f.layerId, i);
}

bool CanMoveSelectedInLayer(const CQuillfenEditorDoc* doc, bool up, bool painting) {
    if (!doc || painting) return false;
    const SelectedObjectInLayer f = FindSelectedObjectInLayer(&doc->mainScene);
    // Disabled while painting; up needs an object above it, down one below it.
    return f.found && (up ? f.index >= 1 : f.index < f.count - 1);
}
