#pragma once
// The inpaint workspace's overlay as the screen shows it: the hole in red and
// the source region in green, sampled at the view's resolution for one area
// of device pixels. Its cost follows the area repainted, never the crop's
// size, so a camera-size crop costs no more to show than a small one.
#include "platform/RectI.h"

#include <cstdint>

// The overlay's straight colours, 0xAARRGGBB: hole pixels (hole mask not 0),
// else source pixels (source mask not 0); every other pixel is clear.
inline constexpr uint32_t kInpaintHoleColour = 0xB4F01E1Eu;
inline constexpr uint32_t kInpaintSourceColour = 0x9628DC28u;

// The crop's masks, one byte per pixel; a null mask is all zero.
struct InpaintOverlayMasks {
    const uint8_t* hole = nullptr;
    int64_t holeStride = 0;
    const uint8_t* source = nullptr;
    int64_t sourceStride = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Renders the device pixels of `area` (its top-left word at `out`, rows
// `outStride` words apart) as premultiplied 0xAARRGGBB, the crop being drawn
// scaled into the device rectangle `image`; pixels outside `image` are clear.
// Smooth: each pixel mixes the four overlay pixels around its centre
// (bilinear, edges clamped), as a smoothly scaled draw does; otherwise it
// takes the overlay pixel under its centre.
void InpaintRenderOverlay(const InpaintOverlayMasks& masks, const RectI& image, const RectI& area, bool smooth,
                          uint32_t* out, int64_t outStride);
