#pragma once
// Newtonian Shadow: the silhouette cast onto an imagined floor, from the
// object's bottom edge (base) receding upwards to a far edge (tip), leaning
// by the tilt and widening by the spread, blurring and fading towards the tip;
// the image grows left, right and upwards, never below the object.
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>

struct EffectParams;

// 0 Linear, 1 Smooth, 2 Sharp; any other value acts as Linear.
enum NewtonianFalloff : uint8_t { kFalloffLinear = 0, kFalloffSmooth = 1, kFalloffSharp = 2 };

// The filter uses every field clamped to the range in its comment.
struct NewtonianShadowParams {
    float length = 0.7f;    // [0, 5], fraction of the image height
    float tilt = 65;        // [-89, 89] degrees
    float spread = 0.7f;    // [0.05, 4], width of the tip edge as a multiple of the image width
    float softness = 40;    // [0, 200] pixels, blur radius at the tip
    float tipOpacity = 0.2f;  // [0, 1]
    int32_t contact = 8;    // [0, 100] pixels of darkened band above the base; 0 turns it off
    uint8_t falloff = kFalloffLinear;
    uint32_t baseColour = 0xFF000000;  // alpha bytes not used
    uint32_t tipColour = 0xFF000000;
    float opacity = 0.7f;   // [0, 1]
    bool operator==(const NewtonianShadowParams&) const = default;
};

// The fields in their stored order: what each is used clamped to and the
// control that edits it (filters/EffectParamTable.h).
inline constexpr ParamDesc kNewtonianShadowParams[] = {
    {"Length", ParamKind::Float, kParamField<&NewtonianShadowParams::length>, {0, 5},
     NumericControl(1001, "", 0, 5, 0.01f, 1, 0.01f, 2).Label(80, true)},
    {"Tilt", ParamKind::Float, kParamField<&NewtonianShadowParams::tilt>, {-89, 89},
     NumericControl(1002, "", -89, 89, 1, 1, 0.5f, 0).Label(80, true)},
    {"Spread", ParamKind::Float, kParamField<&NewtonianShadowParams::spread>, {0.05f, 4},
     NumericControl(1003, "", 0.05f, 4, 0.01f, 1, 0.01f, 2).Label(80, true)},
    {"Softness", ParamKind::Float, kParamField<&NewtonianShadowParams::softness>, {0, 200},
     NumericControl(1004, "", 0, 200, 1, 1, 1, 0).Label(80, true)},
    {"Tip Opacity", ParamKind::Float, kParamField<&NewtonianShadowParams::tipOpacity>, {0, 1},
     NumericControl(1005, "", 0, 1, 0.01f, 1, 0.01f, 2).Label(80, true)},
    // A whole number of pixels: the view gives it an edit of its own.
    {"Contact", ParamKind::Int, kParamField<&NewtonianShadowParams::contact>, {0, 100},
     OwnControl(NumericControl(1007, "", 0, 100, 1, 1, 1, 0).Label(80, true))},
    {"Falloff", ParamKind::Choice, kParamField<&NewtonianShadowParams::falloff>, kUnclamped, {}, 3},
    {"Base", ParamKind::Colour, kParamField<&NewtonianShadowParams::baseColour>},
    {"Tip", ParamKind::Colour, kParamField<&NewtonianShadowParams::tipColour>},
    {"Opacity", ParamKind::Float, kParamField<&NewtonianShadowParams::opacity>, {0, 1},
     NumericControl(1008, "", 0, 1, 0.01f, 1, 0.01f, 2).Label(80, true)},
};
static_assert(ParamTableValid(kNewtonianShadowParams));

// Writes the defaults above and selects the record.
void InitNewtonianShadowParams(EffectParams& p);
// Rescale on object resize; nothing unless the record is its own.
// Softness times f without a clamp; contact to trunc(f x contact + 0.5),
// saturated to the int32 range.
void ScaleNewtonianShadowParams(EffectParams& p, float f);
// The sharp coverage plane of the shadow: every pixel of the box [x0, x1] x
// [y0, y1] (inclusive) of a plane `planeWidth` bytes wide gets the source's
// alpha mapped into the four-sided outline with corners base-left, base-right,
// tip-left and tip-right (output coordinates); the source's top row lands on
// the tip edge, its bottom row on the base. Rows run in parallel.
void RasterizeShadowQuad(const Bitmap& source, float blX, float blY, float brX, float brY, float tlX, float tlY,
                         float trX, float trY, int planeWidth, int x0, int x1, int y0, int y1, uint8_t* sharp,
                         const FilterJob& job);
// The output reaches left, right and up to hold the shadow and its blur; its
// bottom row is the object's bottom row. Offset (-ox, -oy); an exact copy for
// a near-zero length or opacity. Null for another record or an empty source.
BitmapPtr ApplyNewtonianShadow(const Bitmap& source, const EffectParams& params, float& offsetX,
                               float& offsetY, const FilterJob& job);
