#pragma once
// A plain object (no image) added to the scene's first layer for the canvas
// tools to pick, move and select.
#include "scene/CanvasDocument.h"

#include <string>

inline std::string AddPlainObject(CanvasDocument& scene, float x, float y, float w, float h) {
    CanvasObject o;
    o.id = scene.MakeObjectId();
    o.name = o.id;
    o.x = x, o.y = y, o.width = w, o.height = h;
    scene.AddObjectToLayer(*scene.FindLayer("layer_1"), o);
    return o.id;
}
