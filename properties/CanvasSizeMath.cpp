/*
 * Turns the text typed for a canvas size into numbers and converts sides between pixels and
 * percentages of the old side. Parsing gives an empty optional on bad text, each side that comes
 * out is clamped to 1..32767 pixels, and rounding goes half away from zero.
 */
#include "properties/CanvasSizeMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Rounds half away from zero (2.5 gives 3, -2.5 gives -3); NaN gives 0 and values past the int32
// range saturate at its ends.
int32_t RoundHalfAway(double v) {
    if (std::isnan(v)) return 0;
    v = std::round(v);
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// NaN becomes 1; the fraction is cut off after clamping, so 0.4 gives 1 and 1.9 gives 1.
int32_t ClampCanvasSide(double v) {
    if (std::isnan(v)) return 1;
    return int32_t(std::clamp(v, 1.0, 32767.0));
}

namespace {
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}
}  // namespace

// Plain digits, no sign: ten digits at most keep the 64-bit sum from overflowing, and anything
// above 4294967295 is refused.
std::optional<uint32_t> ParseCanvasSizeNumber(const std::string& text) {
    const std::string t = Trim(text);
    if (t.empty() || t.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return uint32_t(v);
}

// One leading sign is allowed; a lone sign or more than ten digits gives no value.
std::optional<int32_t> ParseCanvasSizeInteger(const std::string& text) {
    std::string t = Trim(text);
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.erase(0, 1);
    }
    if (t.empty() || t.size() > 10) return std::nullopt;
    int64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return std::nullopt;
    return int32_t(v);
}

// A percentage of a side in pixels, rounded: the percentage is first made a
// fraction (x 0.01), so 29 % of 50 is 14.499999... and gives 14, as the
// dialog has always computed it.
namespace {
int32_t PercentOfSide(double percent, int32_t oldSide) { return RoundHalfAway(percent * 0.01 * oldSide); }
}  // namespace

int32_t CanvasSidePreview(std::optional<uint32_t> number, int32_t oldSide, int unit) {
    if (!number) return ClampCanvasSide(oldSide);
    if (unit == kCanvasUnitPercent) return ClampCanvasSide(PercentOfSide(double(*number), oldSide));
    return ClampCanvasSide(double(*number));
}

// The old side is kept at least 1 for the division. To percent, 50 px of 200 gives 25, unclamped;
// to pixels, a missing number counts as 100 %, giving back the old side.
int64_t CanvasSideConverted(std::optional<uint32_t> number, int32_t oldSide, int toUnit) {
    oldSide = std::max(oldSide, 1);
    if (toUnit == kCanvasUnitPercent) {
        const double px = number ? double(*number) : double(oldSide);
        return int64_t(std::llround(px * 100.0 / oldSide));
    }
    const double pct = number ? double(*number) : 100.0;
    return ClampCanvasSide(PercentOfSide(pct, oldSide));
}

// Keeps the aspect ratio: with old sides 200 and 100, typing 300 for the first gives 150 for the
// other; percentages pass through unchanged.
uint32_t CanvasLinkedSide(uint32_t typed, int32_t oldTyped, int32_t oldOther, int unit) {
    if (unit == kCanvasUnitPercent) return typed;
    return uint32_t(ClampCanvasSide(RoundHalfAway(double(oldOther) * typed / std::max(oldTyped, 1))));
}

int32_t CanvasSideResult(int32_t value, int32_t oldSide, int unit) {
    if (unit == kCanvasUnitPercent) return ClampCanvasSide(PercentOfSide(double(value), oldSide));
    return ClampCanvasSide(value);
}
