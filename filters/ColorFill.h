#pragma once
// Color Fill: every pixel's colour blended towards one solid colour; alpha
// and size kept.
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>

struct EffectParams;

struct ColorFillParams {
    uint32_t colour = 0xFFC85050;  // 0xAARRGGBB; the alpha byte is not used
    float opacity = 1.0f;          // weight of the fill colour; used clamped to [0, 1]
    bool operator==(const ColorFillParams&) const = default;
};

// The fields in their stored order: what each is used clamped to and the
// control that edits it (filters/EffectParamTable.h).
inline constexpr ParamDesc kColorFillParams[] = {
    {"Color Fill", ParamKind::Colour, kParamField<&ColorFillParams::colour>, kUnclamped,
     ColourWellControl(1002).At(0, 3, 1, 1, 1)},
    {"Opacity", ParamKind::Float, kParamField<&ColorFillParams::opacity>, {0, 1},
     NumericControl(1001, "%", 0, 100, 1, 2, 1, 0, 100).At(0, 0, 0)},
};
static_assert(ParamTableValid(kColorFillParams));

// Writes the defaults above and selects the record.
void InitColorFillParams(EffectParams& p);
// Each colour byte c becomes (c (256 - a) + a fill + 128) >> 8 with
// a = trunc(opacity x 256 + 0.5); same size, offset (0, 0); null for another
// record or an empty source.
BitmapPtr ApplyColorFill(const Bitmap& source, const EffectParams& params, float& offsetX,
                         float& offsetY, const FilterJob& job);
