/*
 * Turns a scene's selection, canvas size and primary object's position into the status bar's two
 * strings, and formats the label of long-running work with a percentage.
 */
#include "app/StatusText.h"

#include "scene/CanvasDocument.h"
#include "scene/ObjectRender.h"

#include <algorithm>
#include <cstdio>

namespace {
// The word for the object kind in the left text; kinds without a case read "Object".
const char* KindWord(uint8_t kind) {
    switch (kind) {
    case kObjectBitmap: return "Bitmap";
    case kObjectPosable: return "Posable";
    case kObjectLightCone: return "Light";
    default: return "Object";
    }
}

// Searches every layer's objects in order and returns the first object with the id, plus its layer
// when layerOut is given; returns null when none matches.
const CanvasObject* FindById(const CanvasDocument& scene, const std::string& id, const Layer** layerOut) {
    for (const Layer& layer : scene.layers)
        for (const CanvasObject& o : layer.objects)
            if (o.id == id) {
                if (layerOut) *layerOut = &layer;
                return &o;
            }
    return nullptr;
}
}  // namespace

StatusTexts ComposeStatusTexts(const CanvasDocument* scene, const std::string& hint) {
    StatusTexts t;
    if (!scene) return t;
    char buf[512];
    const size_t n = scene->selectedIds.size();
    const Layer* layer = nullptr;
    // The object is looked up only for a single selection. If the primary id is not found, primary
    // stays null and, with n equal to 1, the left text stays empty.
    const CanvasObject* primary = n == 1 ? FindById(*scene, scene->primarySelectedId, &layer) : nullptr;
    // A filter that cannot be drawn is said until it is mended; a tool's
    // hint goes first while it is set.
    const std::string skipped = hint.empty() ? SkippedFilterWarning(*scene) : std::string();
    if (!hint.empty()) {
        t.left = hint;
    } else if (!skipped.empty()) {
        t.left = skipped;
    } else if (primary) {
        if (!layer->name.empty()) t.left = std::string("1 ") + KindWord(primary->kind) + " on " + layer->name;
        else t.left = std::string("1 ") + KindWord(primary->kind);
    } else if (n > 1) {
        std::snprintf(buf, sizeof buf, "%d objects", int(n));
        t.left = buf;
    }
    if (scene->width > 0 && scene->height > 0) {
        // Sizes are rounded to whole pixels, as in "Canvas: 1920 x 1080". The position is appended
        // with three leading spaces, so without a positive canvas size the right text starts with
        // them.
        std::snprintf(buf, sizeof buf, "Canvas: %.0f x %.0f", double(scene->width), double(scene->height));
        t.right = buf;
    }
    if (primary) {
        std::snprintf(buf, sizeof buf, "   Pos: %.0f, %.0f", double(primary->x), double(primary->y));
        t.right += buf;
    }
    return t;
}

std::string BusyStatusText(const std::string& label, double progress) {
    // The negated test also returns the bare label for NaN. A progress of 1.0 would give 100 and
    // is held at 99; 0.4 gives "40 %".
    if (label.empty() || !(progress >= 0)) return label;
    // Rounded down: 100 % is never said while the work still runs.
    const int percent = std::min(int(progress * 100), 99);
    return label + " " + std::to_string(percent) + " %";
}
