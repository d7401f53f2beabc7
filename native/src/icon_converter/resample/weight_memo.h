#pragma once

// Kernel values of one long pass kept in tables by the offset of the tap from the
// output sample's centre (kernel::Pass::memo).

#if !defined(VELLUMET_FP_CONTRACT_OFF)
#error "weight_memo.h: link the target with vellumet::exact_float (-ffp-contract=off)"
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "block_arena.h"
#include "resample/lanczos.h"
#include "resample/resample_simd.h"

namespace icon_converter::kernel {

// Raw weights of one pass kept by the offset d = float(i) - (centre - 0.5) of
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
// the complementary one, so a table serves every sample whose centre has that class, and
// only the tables of classes that several sides share are kept; each fills page by
// page as offsets arrive, so only the pages of offsets that occur are touched.
class WeightMemo {
 public:
  // The pass's m output samples, centred at (k + 0.5) * ratio.
  WeightMemo(uint32_t m, float ratio, float scale, float support);

  // Bytes of every table worth keeping, and how many of them may be filled.
  size_t demand() const { return slabs_.size() * slab_bytes(); }
  void grant(size_t bytes) { granted_ = std::min(slabs_.size(), bytes / slab_bytes()); }
  size_t granted_bytes() const { return granted_ * slab_bytes(); }

  // The same value as lanczos3(d / scale), for every d.
  float raw(float d) {
    float v;
    return kept_value(d, v) ? v : lanczos3(d / scale_);
  }

  // lanczos3(d / scale) into v when a table holds it.
  bool kept_value(float d, float& v) {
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
  void raws(float c, uint32_t lo, uint32_t hi, float* out);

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

  // Classes told apart: beyond this many the centres hardly ever share one.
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

  Slab* find(uint32_t cls);

  void fill(Slab& s, size_t chunk);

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

}  // namespace icon_converter::kernel
