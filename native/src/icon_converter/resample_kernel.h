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
#include "resample_simd.h"
#include "rounding.h"
#include "sine_parts.h"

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

// Raw weights of one pass remembered by the offset d = float(i) - (centre - 0.5) of
// the tap, on which alone they depend: L(d / scale). A long line (a picture a million
// rows tall) shrinks with tens of thousands of taps per output sample, and a few
// thousand output samples of six sizes would otherwise take two sines per tap, for
// every source sample of a line that is only one pixel wide.
//
// Every offset is a multiple of the finest unit among the centres (or of 1): float(i)
// is a whole number and the difference is rounded to a float, which keeps it on that
// unit. The kernel is even to the last bit (the sine is correctly rounded, so odd, and
// every other step keeps the sign out of the rounding), so |d| is the key: its whole
// part indexes a table, one per fractional part ("class"). The taps of one output
// sample below the centre all have the fractional part of the centre and those above
// the complementary one, so a table serves every sample whose centre lies alike, and
// only the tables of classes that several sides share are kept; each fills page by
// page as offsets arrive, so only the pages of offsets that occur are touched.
class WeightMemo {
 public:
  // The pass's m output samples, centred at (k + 0.5) * ratio.
  WeightMemo(uint32_t m, float ratio, float scale, float support) : scale_(scale) {
    // The finest unit of any centre, at most 1 and at least 2^-MAX_GRID_SHIFT.
    int shift = 0;
    for (uint32_t k = 0; k < m && shift < MAX_GRID_SHIFT; ++k) {
      const double c = static_cast<double>((static_cast<float>(k) + 0.5f) * ratio - 0.5f);
      while (shift < MAX_GRID_SHIFT && std::ldexp(c, shift) != std::trunc(std::ldexp(c, shift))) ++shift;
    }
    shift_ = shift;
    mask_ = (uint64_t{1} << shift) - 1;
    grid_ = static_cast<float>(uint64_t{1} << shift);
    entries_ = static_cast<size_t>(std::ceil(static_cast<double>(support))) + 3;
    limit_ = static_cast<float>(static_cast<double>(entries_) * static_cast<double>(grid_));
    // Sides that use each class: below the centre the fractional part of c, above
    // its complement.
    std::vector<std::pair<uint32_t, uint32_t>> uses;  // (class, sides)
    auto count = [&](uint32_t cls) {
      for (auto& u : uses) {
        if (u.first == cls) {
          ++u.second;
          return;
        }
      }
      uses.emplace_back(cls, 1);
    };
    for (uint32_t k = 0; k < m; ++k) {
      const double c = static_cast<double>((static_cast<float>(k) + 0.5f) * ratio - 0.5f);
      const double scaled = std::ldexp(c - std::floor(c), shift);
      if (scaled != std::trunc(scaled)) continue;  // finer than the grid: computed afresh
      const auto below = static_cast<uint32_t>(scaled);
      count(below);
      count(static_cast<uint32_t>((uint64_t{1} << shift) - below) & static_cast<uint32_t>(mask_));
      if (uses.size() > MAX_CLASSES) break;  // centres that seldom lie alike: nothing to share
    }
    std::stable_sort(uses.begin(), uses.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& u : uses) {
      if (u.second < 2 || slabs_.size() == MAX_CLASSES) break;
      slabs_.push_back(Slab{u.first, nullptr, {}});
    }
  }

  // Bytes of every table worth keeping, and how many of them may be filled.
  size_t demand() const { return slabs_.size() * slab_bytes(); }
  void grant(size_t bytes) { granted_ = std::min(slabs_.size(), bytes / slab_bytes()); }
  size_t granted_bytes() const { return granted_ * slab_bytes(); }

  // The same value as lanczos3(d / scale), for every d.
  float raw(float d) {
    float v;
    return remembered(d, v) ? v : lanczos3(d / scale_);
  }

  // lanczos3(d / scale) into v when a table holds it.
  bool remembered(float d, float& v) {
    const float a = std::fabs(d) * grid_;  // exact: a power of two
    if (a < limit_) {
      const auto t = static_cast<uint64_t>(a);
      if (static_cast<float>(t) == a) {
        const auto cls = static_cast<uint32_t>(t & mask_);
        Slab* s = cls == hot_class_ ? hot_ : find(cls);
        if (s != nullptr) {
          const size_t q = static_cast<size_t>(t >> shift_);
          if (!s->filled[q / CHUNK]) fill(*s, q / CHUNK);
          v = s->values[q];
          return true;
        }
      }
    }
    return false;
  }

  // raw(float(i) - c) for the taps lo <= i < hi, into out[i - lo]. On either side of
  // the centre the offsets of one output sample share a class and grow or shrink with
  // i, so a whole stretch reads one table: below 2^24 in steps of one (a copy), above
  // it in the steps of float(i). Offsets that the grid or a table does not hold are
  // looked up (or computed) one value at a time.
  void raws(float c, uint32_t lo, uint32_t hi, float* out) {
    const double reach = exact_reach(c);
    const double cd = c;
    uint32_t i = lo;
    while (i < hi) {
      uint32_t stop = hi;
      const double e0 = static_cast<double>(static_cast<float>(i)) - cd;
      if (e0 < 0.0) {
        const double up = std::ceil(cd);  // the first tap at or above the centre
        if (up < static_cast<double>(stop)) stop = static_cast<uint32_t>(up);
      }
      const double e1 = static_cast<double>(static_cast<float>(stop - 1)) - cd;
      Slab* s = nullptr;
      size_t q0 = 0;
      size_t q1 = 0;
      // Offsets rounded to floats of 2^23 and more are whole numbers: one table (of
      // whole offsets) holds them all, and |d| truncated is still the entry.
      const bool exact = std::fabs(e0) < reach && std::fabs(e1) < reach;
      const bool whole = std::fabs(static_cast<float>(e0)) >= 0x1p23f && std::fabs(static_cast<float>(e1)) >= 0x1p23f;
      if (stop - i >= 2 && (exact || whole) &&
          (s = span(static_cast<float>(e0), static_cast<float>(e1), q0, q1)) != nullptr) {
        const float* v = s->values;
        const size_t n = stop - i;
        float* o = out + (i - lo);
        if (exact && stop <= EXACT_TAPS && q1 >= q0 && q1 - q0 + 1 == n) {
          std::copy_n(v + q0, n, o);
        } else if (exact && stop <= EXACT_TAPS && q0 > q1 && q0 - q1 + 1 == n) {
          if (reversed_ != nullptr) {
            reversed_(v + q1, n, o);
          } else {
            for (size_t j = 0; j < n; ++j) o[j] = v[q0 - j];
          }
        } else if (steps_ != nullptr && stop <= (uint32_t{1} << 31)) {
          steps_(v, c, i, n, o);  // exact or whole offsets: |d| truncated is the entry
        } else {
          for (size_t j = 0; j < n; ++j) {
            o[j] = v[static_cast<size_t>(std::fabs(static_cast<float>(i + static_cast<uint32_t>(j)) - c))];
          }
        }
        i = stop;
        continue;
      }
      if (stop <= EXACT_TAPS && stop - i >= 2 && s == nullptr && std::fabs(e0) < reach && std::fabs(e1) < reach &&
          locate(static_cast<float>(e0), s, q0) && s == nullptr) {
        // A class without a table (a centre that no other lies alike with): the
        // kernel itself, a vector at a time, on the exact offsets.
        float* o = out + (i - lo);
        for (uint32_t j = i; j < stop; ++j) o[j - i] = static_cast<float>(j) - c;
        values(o, stop - i, o);
        i = stop;
        continue;
      }
      // Offset by offset (rounded, where float(i) - c is not exact), each from its table
      // or else by the vector kernel, the misses of a stretch together: the row of a
      // centre that lies like no other's has hundreds of thousands of them.
      constexpr size_t MISSES = 256;
      float d[MISSES];
      size_t at[MISSES];
      size_t misses = 0;
      while (i < stop) {
        const float fi = static_cast<float>(i);
        if (!remembered(fi - c, out[i - lo])) {
          d[misses] = fi - c;
          at[misses++] = i - lo;
        }
        ++i;
        if (misses == MISSES || i == stop) {
          values(d, misses, d);
          for (size_t j = 0; j < misses; ++j) out[at[j]] = d[j];
          misses = 0;
        }
      }
    }
  }

  // Where the taps lo <= i < hi of the output sample centred at c find their raw
  // weights in one table, entry after entry: `at` is tap lo's entry and `step` (+1 or
  // -1) leads from one tap's entry to the next's. Only below 2^24, where every
  // float(i) - c is exact, and for taps on one side of the centre; false unless a kept
  // table holds them all.
  bool run(float c, uint32_t lo, uint32_t hi, const float*& at, int32_t& step) {
    if (lo >= hi || hi > EXACT_TAPS) return false;
    const double reach = exact_reach(c);
    const double e0 = static_cast<double>(static_cast<float>(lo)) - static_cast<double>(c);
    const double e1 = static_cast<double>(static_cast<float>(hi - 1)) - static_cast<double>(c);
    if ((e0 < 0.0) != (e1 < 0.0) || !(std::fabs(e0) < reach && std::fabs(e1) < reach)) return false;
    size_t q0 = 0;
    size_t q1 = 0;
    const Slab* s = span(static_cast<float>(e0), static_cast<float>(e1), q0, q1);
    if (s == nullptr || (q1 >= q0 ? q1 - q0 : q0 - q1) + 1 != size_t{hi - lo}) return false;
    at = s->values + q0;
    step = q1 >= q0 ? 1 : -1;
    return true;
  }

  // The vector forms of a kernel set (table_steps, kernel_values, reversed).
  void use(const simd::Kernels& k) {
    steps_ = k.table_steps;
    values_ = k.kernel_values;
    reversed_ = k.reversed;
  }
  // Tables from the owner's arena (which must outlive the memo, and serve only the
  // thread that uses the memo): the small tables of several passes then share blocks.
  void use_arena(BlockArena* arena) { arena_ = arena; }

  // Classes told apart: beyond this many the centres hardly ever lie alike.
  static constexpr size_t MAX_CLASSES = 64;
  static constexpr int MAX_GRID_SHIFT = 24;

 private:
  static constexpr size_t CHUNK = 1024;  // entries filled at once: one 4 KiB page
  struct Slab {
    uint32_t cls;
    float* values;
    std::vector<uint8_t> filled;  // per chunk
  };

  size_t slab_bytes() const { return entries_ * sizeof(float) + (entries_ + CHUNK - 1) / CHUNK; }

  // lanczos3(d[j] / scale) for j < n, with the vector kernel when there is one.
  void values(const float* d, size_t n, float* out) const {
    if (values_ != nullptr) {
      values_(d, scale_, n, out, [](float x, float scale) { return lanczos3(x / scale); });
      return;
    }
    for (size_t j = 0; j < n; ++j) out[j] = lanczos3(d[j] / scale_);
  }

  // Whether a - c, rounded to d, is the exact difference.
  static bool exact(float a, float c, float d) {
    return static_cast<double>(d) == static_cast<double>(a) - static_cast<double>(c);
  }

  // The table and entry of offset d; false when d is off the grid or out of range,
  // s null when its class has no table.
  bool locate(float d, Slab*& s, size_t& q) {
    const float a = std::fabs(d) * grid_;
    if (!(a < limit_)) return false;
    const auto t = static_cast<uint64_t>(a);
    if (static_cast<float>(t) != a) return false;
    const auto cls = static_cast<uint32_t>(t & mask_);
    s = cls == hot_class_ ? hot_ : find(cls);
    q = static_cast<size_t>(t >> shift_);
    return true;
  }

  // Every float(i) - c is a multiple of c's lowest bit (or of 1), so below 2^24 of
  // that unit it is exact, and the ends of a stretch on one side of c bound all
  // offsets between them.
  static double exact_reach(float c) {
    uint32_t bits;
    __builtin_memcpy(&bits, &c, sizeof bits);
    const int low = static_cast<int>((bits >> 23) & 0xffu) - 150 + std::countr_zero((bits & 0x7fffffu) | 0x800000u);
    return std::ldexp(1.0, 24 + std::min(low, 0));
  }

  // The table that holds both ends of a stretch of offsets, e0 and e1, with their
  // entries and every chunk between them filled; null when no one table does.
  Slab* span(float e0, float e1, size_t& q0, size_t& q1) {
    Slab* s = nullptr;
    Slab* s1 = nullptr;
    if (!locate(e0, s, q0) || s == nullptr || !locate(e1, s1, q1) || s1 != s) return nullptr;
    for (size_t chunk = std::min(q0, q1) / CHUNK; chunk <= std::max(q0, q1) / CHUNK; ++chunk) {
      if (!s->filled[chunk]) fill(*s, chunk);
    }
    return s;
  }

  Slab* find(uint32_t cls) {
    Slab* found = nullptr;
    for (size_t i = 0; i < granted_; ++i) {
      if (slabs_[i].cls == cls) {
        found = &slabs_[i];
        if (found->values == nullptr) {
          // Every granted table is carved from one stretch, left uninitialised: only the
          // pages of offsets that occur are touched, and tables that do occur lie next
          // to each other instead of each starting a block of its own.
          // The vector reading of steps may read a little past a table's end.
          if (region_ == nullptr) {
            region_ = (arena_ != nullptr ? *arena_ : own_arena_).floats(granted_ * entries_ + simd::TABLE_SLACK);
          }
          found->values = region_ + carved_++ * entries_;
          found->filled.assign((entries_ + CHUNK - 1) / CHUNK, 0);
        }
        break;
      }
    }
    hot_class_ = cls;
    hot_ = found;
    return found;
  }

  void fill(Slab& s, size_t chunk) {
    const size_t from = chunk * CHUNK;
    const size_t to = std::min(entries_, from + CHUNK);
    const double part = std::ldexp(static_cast<double>(s.cls), -shift_);
    float d[CHUNK];
    // Offsets of this class that are not floats never occur; their entries stay unused.
    for (size_t q = from; q < to; ++q) d[q - from] = static_cast<float>(static_cast<double>(q) + part);
    values(d, to - from, s.values + from);
    s.filled[chunk] = 1;
  }

  float scale_;
  int shift_ = 0;
  uint64_t mask_ = 0;
  float grid_ = 1.0f;
  float limit_ = 0.0f;
  size_t entries_ = 0;
  std::vector<Slab> slabs_;  // classes worth a table, most used first
  size_t granted_ = 0;       // the first this many may be filled
  void (*steps_)(const float* table, float c, uint32_t first, size_t n, float* out) = nullptr;
  void (*values_)(const float* d, float scale, size_t n, float* out, float (*scalar)(float, float)) = nullptr;
  void (*reversed_)(const float* src, size_t n, float* out) = nullptr;
  uint32_t hot_class_ = UINT32_MAX;
  Slab* hot_ = nullptr;
  BlockArena own_arena_;
  BlockArena* arena_ = nullptr;  // the owner's, when it lends one
  float* region_ = nullptr;      // room for every granted table
  size_t carved_ = 0;            // tables handed out of it
};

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
