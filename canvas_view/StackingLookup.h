#pragma once
// Where the primary selected object sits in its layer, and the stacking
// commands on it (Bring to Top, Raise, Lower, Send to Bottom).
#include <string>

class CanvasDocument;
class CQuillfenEditorDoc;

struct SelectedObjectInLayer {
    std::string layerId;
    int index = -1;  // in the layer's object list, 0 the topmost
    int count = 0;   // objects in that layer
    bool found = false;
};

// Searches the layers and their objects in stored order for the primary
// selected id; not found without a scene or a primary selection.
SelectedObjectInLayer FindSelectedObjectInLayer(const CanvasDocument* mainScene);

// The stacking commands move the primary selected object within its layer
// (one undo step); nothing without a document or a selection, or at the end
// the command moves towards.
enum class StackingMove { Raise, Lower, BringToTop, SendToBottom };
void MoveSelectedInLayer(CQuillfenEditorDoc* doc, StackingMove move);
// Whether Raise and Bring to Top (up), or Lower and Send to Bottom, can move
// it: not while a paint session is open.
bool CanMoveSelectedInLayer(const CQuillfenEditorDoc* doc, bool up, bool painting);
