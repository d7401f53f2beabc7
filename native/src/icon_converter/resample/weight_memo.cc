#include "resample/weight_memo.h"

#include <utility>

namespace icon_converter::kernel {

WeightMemo::WeightMemo(uint32_t m, float ratio, float scale, float support) : scale_(scale) {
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
    if (uses.size() > MAX_CLASSES) break;  // centres that seldom share a class: nothing to share
  }
  std::stable_sort(uses.begin(), uses.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& u : uses) {
    if (u.second < 2 || slabs_.size() == MAX_CLASSES) break;
    slabs_.push_back(Slab{u.first, nullptr, {}});
  }
}

void WeightMemo::raws(float c, uint32_t lo, uint32_t hi, float* out) {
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
      // A class without a table (a centre whose class no other shares): the
      // kernel itself, a vector at a time, on the exact offsets.
      float* o = out + (i - lo);
      for (uint32_t j = i; j < stop; ++j) o[j - i] = static_cast<float>(j) - c;
      values(o, stop - i, o);
      i = stop;
      continue;
    }
    // Offset by offset (rounded, where float(i) - c is not exact), each from its table
    // or else by the vector kernel, the misses of a stretch together: the row of a
    // centre whose class no other shares has hundreds of thousands of them.
    constexpr size_t MISSES = 256;
    float d[MISSES];
    size_t at[MISSES];
    size_t misses = 0;
    while (i < stop) {
      const float fi = static_cast<float>(i);
      if (!kept_value(fi - c, out[i - lo])) {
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

WeightMemo::Slab* WeightMemo::find(uint32_t cls) {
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

void WeightMemo::fill(Slab& s, size_t chunk) {
  const size_t from = chunk * CHUNK;
  const size_t to = std::min(entries_, from + CHUNK);
  const double part = std::ldexp(static_cast<double>(s.cls), -shift_);
  float d[CHUNK];
  // Offsets of this class that are not floats never occur; their entries stay unused.
  for (size_t q = from; q < to; ++q) d[q - from] = static_cast<float>(static_cast<double>(q) + part);
  values(d, to - from, s.values + from);
  s.filled[chunk] = 1;
}

}  // namespace icon_converter::kernel
