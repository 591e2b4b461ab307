#pragma once
// Floats to bytes, each rounding rule once. A rule runs in its argument's own
// type (float or double, as the caller computed the value), so the same value
// gives the same byte wherever it is converted. NaN gives 0 in every rule:
// converting NaN to an integer is undefined, and a damaged record or a
// division by zero upstream must not reach that.
#include <cmath>
#include <concepts>
#include <cstdint>

// A fraction of 0..1 to a byte: clamped to [0, 1], times 255, plus 0.5, truncated.
template <std::floating_point T> inline uint8_t UnitToByte(T v) {
    const T c = v > T(0) ? (v < T(1) ? v : T(1)) : T(0);
    return uint8_t(c * T(255) + T(0.5));
}

// A fraction of 0..1 to a byte without the half: clamped to [0, 1], times 255, truncated.
template <std::floating_point T> inline uint8_t UnitToByteTruncated(T v) {
    const T c = v > T(0) ? (v < T(1) ? v : T(1)) : T(0);
    return uint8_t(c * T(255));
}

// A value on the byte scale to a byte: plus 0.5, clamped to [0, 255], truncated.
template <std::floating_point T> inline uint8_t RoundToByte(T v) {
    v += T(0.5);
    return uint8_t(v > T(0) ? (v < T(255) ? v : T(255)) : T(0));
}

// A value on the byte scale to a byte without the half: clamped to [0, 255], truncated.
template <std::floating_point T> inline uint8_t TruncToByte(T v) {
    return uint8_t(v > T(0) ? (v < T(255) ? v : T(255)) : T(0));
}

// A value on the byte scale to the nearest byte, halves away from zero (std::lround).
template <std::floating_point T> inline uint8_t RoundHalfAwayToByte(T v) {
    return uint8_t(v > T(0) ? (v < T(255) ? std::lround(v) : 255L) : 0L);
}

// A value on the byte scale to the nearest byte, halves to even (std::nearbyint
// in the default rounding mode).
template <std::floating_point T> inline uint8_t RoundHalfEvenToByte(T v) {
    return uint8_t(v > T(0) ? (v < T(255) ? std::nearbyint(v) : T(255)) : T(0));
}
