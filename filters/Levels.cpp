/*
 * Applies a levels adjustment by building one 256-entry table per curve, filling an identity curve
 * with i instead of computing it. It then composes each channel's table with the RGB curve into
 * one table per colour and hands the three to MapColourBytes. When all four curves are identity
 * the source is copied unchanged.
 */
#include "filters/Levels.h"

#include "filters/EffectInstance.h"
#include "filters/FilterPixels.h"

void InitLevelsParams(EffectParams& p) { p.Set(LevelsParams{}); }

bool LevelsCurveIsIdentity(const LevelsChannel& c) {
    return c.inputLow == 0 && c.inputHigh == 255 && c.outputLow == 0 && c.outputHigh == 255 &&
           std::fabs(c.gamma - 1.0f) < 1e-4f;
}

// lo is held to [0, 254] and hi to at least lo + 1, so the divisor hi - lo is never 0.
void BuildLevelsLut(const LevelsChannel& curve, uint8_t table[256]) {
    const int lo = ClampedIntParam<kLevelsChannelParams, &LevelsChannel::inputLow>(curve.inputLow);
    const int hi = std::clamp(curve.inputHigh, lo + 1, 255);
    const float e = 1.0f / ClampedParam<kLevelsChannelParams, &LevelsChannel::gamma>(curve.gamma);
    const int olo = ClampedIntParam<kLevelsChannelParams, &LevelsChannel::outputLow>(curve.outputLow),
              ohi = ClampedIntParam<kLevelsChannelParams, &LevelsChannel::outputHigh>(curve.outputHigh);
    for (int i = 0; i < 256; ++i) {
        const float t = ClampParam(float(i - lo) / float(hi - lo), 0, 1);
        // The + 0.5 before truncation rounds. With lo 0, hi 255, gamma 2 and full output, i = 64
        // gives t ≈ 0.251, t^0.5 ≈ 0.501 and v ≈ 128.25, so the byte is 128.
        const float v = std::pow(t, e) * float(ohi - olo) + float(olo) + 0.5f;
        table[i] = TruncToByte(v);
    }
}

BitmapPtr ApplyLevels(const Bitmap& source, const EffectParams& params, float& offsetX,
                      float& offsetY, const FilterJob& job) {
    offsetX = offsetY = 0;
    const auto* r = params.Get<LevelsParams>();
    if (!r || source.Width() < 1 || source.Height() < 1) return nullptr;
    const LevelsChannel* curves[4] = {&r->rgb, &r->red, &r->green, &r->blue};
    uint8_t t[4][256];
    bool identity = true;
    for (int k = 0; k < 4; ++k) {
        if (LevelsCurveIsIdentity(*curves[k])) {
            for (int i = 0; i < 256; ++i) t[k][i] = uint8_t(i);
        } else {
            identity = false;
            BuildLevelsLut(*curves[k], t[k]);
        }
    }
    if (identity) return CopyFilterSource(source);
    uint8_t red[256], green[256], blue[256];
    for (int i = 0; i < 256; ++i) {
        // The channel's own curve comes first and the RGB curve second, so red[i] = rgb(red(i)).
        red[i] = t[0][t[1][i]];
        green[i] = t[0][t[2][i]];
        blue[i] = t[0][t[3][i]];
    }
    return MapColourBytes(source, blue, green, red, job);
}
