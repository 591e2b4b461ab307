#pragma once
// What the canvas view's input files share.
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"
#include "platform/MathConstants.h"
#include "platform/Profile.h"
#include "scene/SelectionMask.h"

#include <cmath>

namespace {
constexpr int kAntsTimer = 37633;

inline bool MaskSelectsAnything(const CanvasDocument& scene) {
    return scene.selectionMask && scene.selectionMask->HasSelection();
}
}  // namespace
