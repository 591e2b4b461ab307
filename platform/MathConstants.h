#pragma once
// π, once, in the two precisions the program computes in (each the value
// nearest to π in its type).
#include <numbers>

inline constexpr double kPi = std::numbers::pi;
inline constexpr float kPiF = std::numbers::pi_v<float>;
