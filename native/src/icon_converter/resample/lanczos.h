#pragma once

// The Lanczos (a = 3) kernel in f32, correctly rounded on every argument it is given,
// so that the last bit of a pixel never depends on the C library or the CPU.

#if !defined(VELLUMET_FP_CONTRACT_OFF)
#error "lanczos.h: link the target with vellumet::exact_float (-ffp-contract=off)"
#endif

#include <cmath>
#include <cstdint>
#include <numbers>

#include "resample/sine_parts.h"

namespace icon_converter::kernel {

inline constexpr float PI_F = std::numbers::pi_v<float>;
inline constexpr float LANCZOS_A = 3.0f;
// Every tap index below this is exact as a float; past it float(i) rounds, in steps of
// 2, 4, ... 256.
inline constexpr uint32_t EXACT_TAPS = uint32_t{1} << 24;

// The correctly rounded f32 sine: the double sine is far more precise than f32
// needs, so rounding it once gives the nearest float on every float the kernel
// passes (|a| <= 3 pi; a test checks each one). The C library's own f32 sine is not
// correctly rounded and differs between libraries and even between CPUs, which
// would let the last bit of a pixel depend on where the icon was made.
//
// The kernel takes two sines per weight, and a long line needs tens of millions of
// weights, so the usual case is computed here: a double sine accurate to far better
// than 2^-46 of its value (a three-part reduction by pi/2 and Taylor series to
// beyond double precision on |r| <= pi/4). Its rounding to f32 is that of the exact
// sine unless it lies within that error of a point halfway between two floats; those
// rare values (and the tiny and huge arguments) go to the library's sine. The
// exhaustive test holds every float of the kernel's range to the nearest one.
[[gnu::noinline, gnu::cold]] inline float sin_f32_slow(float a) {
  return static_cast<float>(std::sin(static_cast<double>(a)));
}

inline float sin_f32(float a) {
  const double x = a;
  const double ax = std::fabs(x);
  if (!(ax >= 0x1p-12) || ax > 16.0) return sin_f32_slow(a);
  const int k = static_cast<int>(x * sine::TWO_OVER_PI + (x < 0.0 ? -0.5 : 0.5));
  const double kd = k;
  const double r = sine::reduce(x, kd);
  const double z = r * r;
  double y = (k & 1) == 0 ? sine::odd_series(r, z) : sine::even_series(z);
  if (k & 2) y = -y;
  uint64_t bits;
  __builtin_memcpy(&bits, &y, sizeof bits);
  const uint64_t low = bits & sine::DROPPED_MASK;
  if ((low > sine::HALFWAY ? low - sine::HALFWAY : sine::HALFWAY - low) <= sine::NEAR_TIE) return sin_f32_slow(a);
  return static_cast<float>(y);
}

// sinc(x) = sin(pi x) / (pi x), sinc(0) = 1, all in f32: the product pi x is rounded
// to f32 once and that same value is both the sine's argument and the divisor.
inline float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * PI_F;
  return sin_f32(a) / a;
}

inline float lanczos3(float x) {
  if (std::fabs(x) < LANCZOS_A) return sinc(x) * sinc(x / LANCZOS_A);
  return 0.0f;
}

}  // namespace icon_converter::kernel
