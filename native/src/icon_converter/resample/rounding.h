#pragma once

// Rounding to the nearest integer, halves away from zero, in our own code: the C
// libraries' roundf differ (one returns 1 for 0.49999997f), and floor(v + 0.5f)
// rounds that same value up as well, because the sum is rounded before the floor.

#include <cmath>
#include <cstdint>

namespace icon_converter {

// NaN and infinities come back unchanged. Floats of 2^23 and more are whole
// already; below that, the integer conversion truncates exactly, and the fraction
// v - whole is exact in f32, so the comparison with one half is exact too.
inline float round_half_away(float v) {
  if (!(std::fabs(v) < 8388608.0f)) return v;
  const float whole = std::copysign(static_cast<float>(static_cast<int32_t>(v)), v);  // -0.25 gives -0
  const float fraction = v - whole;
  if (fraction >= 0.5f) return whole + 1.0f;
  if (fraction <= -0.5f) return whole - 1.0f;
  return whole;
}

}  // namespace icon_converter
