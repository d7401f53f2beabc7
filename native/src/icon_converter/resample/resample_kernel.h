#pragma once

// The arithmetic every resampling path shares: the tap range and weights of one
// output sample (kernel in lanczos.h, kept values in weight_memo.h), and the final
// clamp and rounding. Files that include this are compiled with -ffp-contract=off,
// so each multiply and add rounds on its own, as written; the build hands that flag
// over together with the definition checked below, so a file compiled without it
// does not build at all.

#if !defined(VELLUMET_FP_CONTRACT_OFF)
#error "resample_kernel.h needs -ffp-contract=off: link the target with vellumet::exact_float"
#endif

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <type_traits>
#include <vector>

#include "block_arena.h"
#include "icon_converter/image.h"
#include "icon_converter/limits.h"
#include "resample/resample_simd.h"
#include "resample/rounding.h"
#include "resample/weight_memo.h"

namespace icon_converter::kernel {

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
    // Only long lines shrunk a lot: there centres lie on a coarse grid and many taps
    // share an offset. Elsewhere a table would cost more than it saves.
    if (n >= MEMO_MIN_LENGTH && scale >= MEMO_MIN_SCALE) {
      memo = std::make_shared<WeightMemo>(m, ratio, scale, support);
      memo->grant(DEFAULT_MEMO_BYTES);
    }
  }

  // Tables the memo may fill unless its owner grants it more (or less).
  static constexpr size_t DEFAULT_MEMO_BYTES = size_t{8} << 20;

  static constexpr uint32_t MEMO_MIN_LENGTH = 1 << 16;
  static constexpr float MEMO_MIN_SCALE = 16.0f;
  std::shared_ptr<WeightMemo> memo;  // shared by copies of the pass; may be empty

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
    return raw_at(static_cast<float>(i) - c);
  }

  // The kernel at offset d of a tap from the centre: L(d / scale).
  float raw_at(float d) const { return memo ? memo->raw(d) : lanczos3(d / scale); }

  // Sum of the unnormalised weights of output k, from zero in increasing source
  // order; each normalised weight is raw_weight / sum (a division: multiplying by
  // a reciprocal would round differently).
  float weight_sum(uint32_t k) const {
    uint32_t first = 0;
    uint32_t end = 0;
    taps(k, first, end);
    float sum = 0.0f;
    float part[1024];
    for (uint32_t lo = first; lo < end;) {
      const uint32_t hi = end - lo > 1024 ? lo + 1024 : end;
      raw_weights(k, lo, hi, part);
      for (uint32_t j = 0; j < hi - lo; ++j) sum = sum + part[j];
      lo = hi;
    }
    return sum;
  }

  // raw_weight(k, i) for the taps lo <= i < hi of output k, into out[i - lo].
  void raw_weights(uint32_t k, uint32_t lo, uint32_t hi, float* out) const {
    const float c = centre(k) - 0.5f;
    if (memo) {
      memo->raws(c, lo, hi, out);
      return;
    }
    for (uint32_t i = lo; i < hi; ++i) out[i - lo] = lanczos3((static_cast<float>(i) - c) / scale);
  }

  // All normalised weights of output k into `out` (resized to the tap count), each
  // raw weight computed once; answers the first tap. Same values as
  // raw_weight(k, i) / weight_sum(k).
  // `sum_out`, when given, receives weight_sum(k).
  template <class Vector>
  uint32_t weights(uint32_t k, Vector& out, float* sum_out = nullptr) const {
    uint32_t first = 0;
    uint32_t end = 0;
    taps(k, first, end);
    out.resize(end - first);
    float* w = out.data();
    const uint32_t count = end - first;
    raw_weights(k, first, end, w);
    float sum = 0.0f;
    for (uint32_t j = 0; j < count; ++j) sum = sum + w[j];
    for (size_t j = 0; j < size_t{count}; ++j) w[j] = w[j] / sum;
    if (sum_out != nullptr) *sum_out = sum;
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
