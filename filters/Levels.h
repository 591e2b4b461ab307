#pragma once
// Levels: each colour channel through its own levels curve, then through the
// composite RGB curve; alpha and size kept.
#include "filters/EffectParamTable.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"

#include <cstdint>

struct EffectParams;

// 0 RGB, 1 Red, 2 Green, 3 Blue.
enum LevelsChannelIndex : uint8_t { kLevelsRgb = 0, kLevelsRed = 1, kLevelsGreen = 2, kLevelsBlue = 3 };

// One curve: [inputLow, inputHigh] stretched to full scale, bent by gamma
// (above 1 brightens), squeezed into [outputLow, outputHigh] (which may be
// reversed, inverting).
struct LevelsChannel {
    int32_t inputLow = 0;
    int32_t inputHigh = 255;
    float gamma = 1.0f;
    int32_t outputLow = 0;
    int32_t outputHigh = 255;
    bool operator==(const LevelsChannel&) const = default;
};

// The fields of one curve in their stored order and the range each is used in.
inline constexpr ParamDesc kLevelsChannelParams[] = {
    {"Input Low", ParamKind::Int, kParamField<&LevelsChannel::inputLow>, {0, 254}},
    // Held to [inputLow + 1, 255] where the curve is built.
    {"Input High", ParamKind::Int, kParamField<&LevelsChannel::inputHigh>, {1, 255}},
    {"Gamma", ParamKind::Float, kParamField<&LevelsChannel::gamma>, {0.01f, 9.99f}},
    {"Output Low", ParamKind::Int, kParamField<&LevelsChannel::outputLow>, {0, 255}},
    {"Output High", ParamKind::Int, kParamField<&LevelsChannel::outputHigh>, {0, 255}},
};
static_assert(ParamTableValid(kLevelsChannelParams));

struct LevelsParams {
    uint8_t channel = kLevelsRgb;  // the curve the view shows; the filter does not read it
    LevelsChannel rgb, red, green, blue;
    bool operator==(const LevelsParams&) const = default;
};

// The fields in their stored order: what each is used clamped to and the
// control that edits it (filters/EffectParamTable.h).
inline constexpr ParamDesc kLevelsParams[] = {
    {"Channel", ParamKind::Choice, kParamField<&LevelsParams::channel>, kUnclamped, {}, 4},
    {"RGB", ParamKind::Record, kParamField<&LevelsParams::rgb>, kUnclamped,
     {}, 0, kLevelsChannelParams, std::size(kLevelsChannelParams)},
    {"Red", ParamKind::Record, kParamField<&LevelsParams::red>, kUnclamped,
     {}, 0, kLevelsChannelParams, std::size(kLevelsChannelParams)},
    {"Green", ParamKind::Record, kParamField<&LevelsParams::green>, kUnclamped,
     {}, 0, kLevelsChannelParams, std::size(kLevelsChannelParams)},
    {"Blue", ParamKind::Record, kParamField<&LevelsParams::blue>, kUnclamped,
     {}, 0, kLevelsChannelParams, std::size(kLevelsChannelParams)},
};
static_assert(ParamTableValid(kLevelsParams));

// Writes the defaults above and selects the record.
void InitLevelsParams(EffectParams& p);
// The 256-entry table of one curve: t = (i - lo) / (hi - lo) in [0, 1],
// v = t^(1 / gamma) stretched onto [outputLow, outputHigh], with lo in
// [0, 254], hi in [lo + 1, 255], gamma in [0.01, 9.99] and the outputs in
// [0, 255] (the record itself is not changed).
void BuildLevelsLut(const LevelsChannel& curve, uint8_t table[256]);
// True when the stored curve changes nothing.
bool LevelsCurveIsIdentity(const LevelsChannel& curve);
// Each channel through its own curve, then through the RGB curve; same size,
// offset (0, 0); null for another record or an empty source.
BitmapPtr ApplyLevels(const Bitmap& source, const EffectParams& params, float& offsetX,
                      float& offsetY, const FilterJob& job);
