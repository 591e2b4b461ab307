/*
 * Brightness/Contrast builds one 256-entry table from the record's clamped values and maps the
 * blue, green and red bytes through it with MapColourBytes.
 */
#include "filters/BrightnessContrast.h"

#include "filters/EffectInstance.h"
#include "filters/FilterPixels.h"

void InitBrightnessContrastParams(EffectParams& p) { p.Set(BrightnessContrastParams{}); }

void BuildBrightnessContrastTable(float brightness, float contrast, uint8_t table[256]) {
    const float b = ClampedParam<kBrightnessContrastParams, &BrightnessContrastParams::brightness>(brightness),
                c = ClampedParam<kBrightnessContrastParams, &BrightnessContrastParams::contrast>(contrast);
    for (int i = 0; i < 256; ++i) {
        // Adding 0.5 before truncation rounds to nearest: with b = 0 and c = 0 each i maps to
        // itself, and b = 0.1 sends 100 to 126.
        const float v = ((float(i) - 127.5f) * (c + 1.0f) + 127.5f) + 255.0f * b + 0.5f;
        table[i] = TruncToByte(v);
    }
}

BitmapPtr ApplyBrightnessContrast(const Bitmap& source, const EffectParams& params, float& offsetX,
                                  float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* r = params.Get<BrightnessContrastParams>();
    if (!r || source.Width() < 1 || source.Height() < 1) return nullptr;
    uint8_t table[256];
    BuildBrightnessContrastTable(r->brightness, r->contrast, table);
    return MapColourBytes(source, table, table, table, job);
}
