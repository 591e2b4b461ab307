#pragma once
// The colour wheel's hue ring and saturation/lightness triangle as pictures
// in device pixels: 0xAARRGGBB words (straight alpha) of a cleared picture
// the size of the wheel's client times ratio, positions measured in client
// pixels. The soft edges stay 3 and 1.2 device pixels wide whatever the ratio.
//
// The wheel draws them at start-up and the triangle again at every hue the
// user drags through, on the interface thread: only the rows' spans that the
// ring or the triangle can reach are visited, shared out over the cores, and
// each visited pixel is worked out as the pixel-by-pixel reference does.
#include "properties/ColorWheelModel.h"

#include <cstddef>
#include <cstdint>

struct ColorWheelPicture {
    uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    size_t stride = 0;  // words from one row to the next
};

// The ring of layout l, its hue the angle around the centre.
void RenderColorWheelRing(const ColorWheelPicture& picture, const ColorWheelLayout& l, float ratio);
// The triangle of layout l, its pure corner the colour of hue.
void RenderColorWheelTriangle(const ColorWheelPicture& picture, const ColorWheelLayout& l, float ratio, float hue);

// The same, every pixel of the picture (the triangle's, of its box) in turn.
void RenderColorWheelRingReference(const ColorWheelPicture& picture, const ColorWheelLayout& l, float ratio);
void RenderColorWheelTriangleReference(const ColorWheelPicture& picture, const ColorWheelLayout& l, float ratio,
                                       float hue);
