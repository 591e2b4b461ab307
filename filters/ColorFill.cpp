/*
 * Color Fill builds one table per colour channel, mixing each byte with the fill colour's byte in
 * fixed point, then maps the source through those tables.
 */
#include "filters/ColorFill.h"

#include "filters/EffectInstance.h"
#include "filters/FilterPixels.h"

void InitColorFillParams(EffectParams& p) { p.Set(ColorFillParams{}); }

BitmapPtr ApplyColorFill(const Bitmap& source, const EffectParams& params, float& offsetX,
                         float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* r = params.Get<ColorFillParams>();
    if (!r || source.Width() < 1 || source.Height() < 1) return nullptr;
    // The weight is out of 256: opacity 1 gives 256 and reproduces the fill exactly; opacity 0.5
    // gives 128, so c = 0 with fill 200 becomes (25600 + 128) >> 8 = 100.
    const int a = int(ClampedParam<kColorFillParams, &ColorFillParams::opacity>(r->opacity) * 256.0f + 0.5f);
    const ColourBytes fill(r->colour);
    uint8_t tb[256], tg[256], tr[256];
    for (int c = 0; c < 256; ++c) {
        tb[c] = uint8_t((c * (256 - a) + a * fill.b + 128) >> 8);
        tg[c] = uint8_t((c * (256 - a) + a * fill.g + 128) >> 8);
        tr[c] = uint8_t((c * (256 - a) + a * fill.r + 128) >> 8);
    }
    return MapColourBytes(source, tb, tg, tr, job);
}
