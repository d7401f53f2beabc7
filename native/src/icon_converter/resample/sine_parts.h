#pragma once

// The steps of the kernel's f32 sine that its scalar form (resample_kernel.h) and its
// vector form (resample_simd-inl.h) share, for T = double or a vector of doubles:
// each form must run exactly these operations, or a pixel's last bit would depend on
// the instruction set. No standard-library template: the vector kernels include this.

#include <cstdint>

namespace icon_converter::kernel::sine {

// pi/2 in three parts, the first two of 33 bits: k * part is exact for the |k| <= 11
// that occur, and so is the first subtraction (multiples of 2^-35 below 2^5).
inline constexpr double P1 = 0x1.921fb544p+0;
inline constexpr double P2 = 0x1.0b4611a6p-34;
inline constexpr double P3 = 0x1.3198a2e037073p-69;
inline constexpr double TWO_OVER_PI = 0x1.45f306dc9c883p-1;

// x reduced by k quarter turns.
template <class T>
[[gnu::always_inline]] inline T reduce(T x, T kd) {
  return ((x - kd * P1) - kd * P2) - kd * P3;
}

// r - r^3/3! + ... + r^17/17!, with z = r * r.
template <class T>
[[gnu::always_inline]] inline T odd_series(T r, T z) {
  const T p =
      -0x1.5555555555555p-3 +
      z * (0x1.1111111111111p-7 +
           z * (-0x1.a01a01a01a01ap-13 +
                z * (0x1.71de3a556c734p-19 +
                     z * (-0x1.ae64567f544e4p-26 +
                          z * (0x1.6124613a86d09p-33 + z * (-0x1.ae7f3e733b81fp-41 + z * 0x1.952c77030ad4ap-49))))));
  return r + r * (z * p);
}

// 1 - r^2/2! + ... + r^16/16!, with z = r * r.
template <class T>
[[gnu::always_inline]] inline T even_series(T z) {
  const T p =
      -0.5 +
      z * (0x1.5555555555555p-5 +
           z * (-0x1.6c16c16c16c17p-10 +
                z * (0x1.a01a01a01a01ap-16 +
                     z * (-0x1.27e4fb7789f5cp-22 +
                          z * (0x1.1eed8eff8d898p-29 + z * (-0x1.93974a8c07c9dp-37 + z * 0x1.ae7f3e733b81fp-45))))));
  return 1.0 + z * p;
}

// Bits 0..28 of the double are those dropped by the rounding to f32: 2^28 there is a
// halfway point. Within 2^10 units of it (2^-42 of the value) the library decides.
inline constexpr uint64_t DROPPED_MASK = (uint64_t{1} << 29) - 1;
inline constexpr uint64_t HALFWAY = uint64_t{1} << 28;
inline constexpr uint64_t NEAR_TIE = uint64_t{1} << 10;

}  // namespace icon_converter::kernel::sine
