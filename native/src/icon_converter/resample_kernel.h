#pragma once

// The arithmetic every resampling path shares: the Lanczos (a = 3) kernel, the tap
// range and weights of one output sample, and the final clamp and rounding. Files
// that include this are compiled with -ffp-contract=off, so each multiply and add
// rounds on its own, as written; the build hands that flag over together with the
// definition checked below, so a file compiled without it does not build at all.

#if !defined(VELLUMET_FP_CONTRACT_OFF)
#error "resample_kernel.h needs -ffp-contract=off: link the target with vellumet::exact_float"
#endif

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <type_traits>

#include "icon_converter/image.h"
#include "icon_converter/limits.h"
#include "rounding.h"

namespace icon_converter::kernel {

inline constexpr float PI_F = std::numbers::pi_v<float>;
inline constexpr float LANCZOS_A = 3.0f;

// The correctly rounded f32 sine: the double sine is far more precise than f32
// needs, so rounding it once gives the nearest float on every float the kernel
// passes (|a| <= 3 pi; a test checks each one). The C library's own f32 sine is not
// correctly rounded and differs between libraries and even between CPUs, which
// would let the last bit of a pixel depend on where the icon was made.
inline float sin_f32(float a) { return static_cast<float>(std::sin(static_cast<double>(a))); }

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

// Geometry of one pass over lines of n source samples giving m output samples.
struct Pass {
  uint32_t n = 0;
  uint32_t m = 0;
  float ratio = 0.0f;
  float scale = 0.0f;
  float support = 0.0f;

  Pass(uint32_t n_in, uint32_t m_out) : n(n_in), m(m_out) {
    assert(n > 0 && m > 0);
    // Each count is converted to f32 on its own and then divided once in f32, so
    // for counts below 2^24 (exact in f32) ratio is the correctly rounded quotient
    // n / m. Dividing in double and narrowing afterwards would round twice and can
    // differ in the last bit; larger counts are first rounded to the nearest f32.
    ratio = static_cast<float>(n) / static_cast<float>(m);
    scale = ratio < 1.0f ? 1.0f : ratio;
    support = LANCZOS_A * scale;
  }

  float centre(uint32_t k) const { return (static_cast<float>(k) + 0.5f) * ratio; }

  // Tap range [first, end) of output sample k.
  void taps(uint32_t k, uint32_t& first, uint32_t& end) const {
    const float c = centre(k);
    const auto lo = static_cast<int64_t>(std::floor(c - support));
    const auto hi = static_cast<int64_t>(std::ceil(c + support));
    const int64_t f = std::clamp<int64_t>(lo, 0, int64_t{n} - 1);
    const int64_t e = std::clamp<int64_t>(hi, f + 1, int64_t{n});
    first = static_cast<uint32_t>(f);
    end = static_cast<uint32_t>(e);
  }

  // Unnormalised weight of source sample i for output k: L((i - (centre - 0.5)) / scale).
  float raw_weight(uint32_t k, uint32_t i) const {
    const float c = centre(k) - 0.5f;
    return lanczos3((static_cast<float>(i) - c) / scale);
  }

  // Sum of the unnormalised weights of output k, from zero in increasing source
  // order; each normalised weight is raw_weight / sum (a division: multiplying by
  // a reciprocal would round differently).
  float weight_sum(uint32_t k) const {
    uint32_t first = 0;
    uint32_t end = 0;
    taps(k, first, end);
    float sum = 0.0f;
    for (uint32_t i = first; i < end; ++i) sum = sum + raw_weight(k, i);
    return sum;
  }

  // All normalised weights of output k into `out` (resized to the tap count), each
  // raw weight computed once; answers the first tap. Same values as
  // raw_weight(k, i) / weight_sum(k).
  template <class Vector>
  uint32_t weights(uint32_t k, Vector& out) const {
    uint32_t first = 0;
    uint32_t end = 0;
    taps(k, first, end);
    out.resize(end - first);
    float sum = 0.0f;
    for (uint32_t i = first; i < end; ++i) {
      const float w = raw_weight(k, i);
      out[i - first] = w;
      sum = sum + w;
    }
    for (auto& w : out) w = w / sum;
    return first;
  }
};

// Final clamp to the channel's range; integer channels round half away from zero.
// A NaN (only a float source can hold one) stays NaN in float channels and becomes 0
// in integer ones, which only keeps the conversion defined.
template <class T>
T finish(float v) {
  if constexpr (std::is_same_v<T, float>) {
    // Which NaN an add hands on when both operands are NaN depends on operand order,
    // which compilers may swap; one NaN for all keeps every path's bytes equal.
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    if (v < 0.0f) return 0.0f;
    if (v > 1.0f) return 1.0f;
    return v;
  } else {
    constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
    if (v < 0.0f) v = 0.0f;
    if (v > hi) v = hi;
    if (std::isnan(v)) return 0;
    return static_cast<T>(round_half_away(v));
  }
}

// A zeroed image: what resizing yields for an empty source, and where results start.
inline Image blank_image(uint32_t width, uint32_t height, Layout layout) {
  Image out;
  out.width = width;
  out.height = height;
  out.layout = layout;
  const auto bytes = mul_size(out.row_bytes(), height);
  // Targets are icon sizes or come from tests; an unrepresentable size is a bug, not input.
  assert(bytes && *bytes <= SIZE_MAX);
  out.pixels.assign(static_cast<size_t>(*bytes), 0);
  return out;
}

}  // namespace icon_converter::kernel
