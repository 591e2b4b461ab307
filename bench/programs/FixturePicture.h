#pragma once
// The one bitmap object of a fixture's project: a picture stored as its
// file's own bytes, covering a width x height canvas at (0, 0).
#include "scene/CanvasDocument.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline CanvasObject FixturePicture(const std::string& name, const std::string& source, std::vector<uint8_t> bytes,
                                   int width, int height) {
    CanvasObject o;
    o.id = "object_1";
    o.name = name;
    o.x = 0, o.y = 0, o.width = float(width), o.height = float(height);
    o.kind = kObjectBitmap;
    ImagePart part;
    part.id = "image_1";
    part.name = name;
    part.source = source;
    part.encoded = std::move(bytes);
    part.pixelWidth = part.displayWidth = float(width);
    part.pixelHeight = part.displayHeight = float(height);
    o.parts.push_back(std::move(part));
    return o;
}
