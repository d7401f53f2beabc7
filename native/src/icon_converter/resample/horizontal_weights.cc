/*
 * Planning groups output columns whose tap count and distance from first tap to centre agree, and
 * gives each distinct list a range in one table, unless the lists together pass the cap. Filling
 * then computes each distinct list once, in arena memory. The pass must outlive both steps, as
 * only its address is kept.
 */
#include "resample/horizontal_weights.h"

#include <algorithm>

namespace icon_converter {
namespace {

// pass.weights(k, ...) into w, with the kernel a vector at a time.
void vector_weights(const kernel::Pass& pass, const simd::Kernels& k_, uint32_t k, float* w) {
  uint32_t first = 0;
  uint32_t end = 0;
  pass.taps(k, first, end);
  const float c = pass.centre(k) - 0.5f;
  const size_t n = end - first;
  // w holds the distances from the centre first, then is overwritten in place by their kernel
  // values.
  for (uint32_t i = first; i < end; ++i) w[i - first] = static_cast<float>(i) - c;
  k_.kernel_values(w, pass.scale, n, w, [](float d, float scale) { return kernel::lanczos3(d / scale); });
  // Added in tap order: another order could change the last bit of the sum.
  float sum = 0.0f;
  for (size_t j = 0; j < n; ++j) sum = sum + w[j];
  k_.divide(w, n, sum);
}

}  // namespace

void HorizontalWeights::plan(kernel::Pass& pass, size_t max_table_floats) {
  pass_ = &pass;
  const uint32_t width = pass.m;
  first_.resize(width);
  taps_.resize(width);
  std::vector<uint32_t> like(width);  // the column whose list x takes: x or one before
  struct Layout {
    double offset;
    uint32_t taps;
    uint32_t x;
  };
  std::vector<Layout> layouts;
  size_t total = 0;
  bool fits = true;
  for (uint32_t x = 0; x < width && fits; ++x) {
    uint32_t first = 0;
    uint32_t end = 0;
    pass.taps(x, first, end);
    const double offset = static_cast<double>(pass.centre(x) - 0.5f) - first;
    like[x] = x;
    // Past this bound float(i) rounds, so equal offsets no longer promise equal weights.
    if (end <= kernel::EXACT_TAPS) {
      for (const Layout& l : layouts) {
        if (l.offset == offset && l.taps == end - first) {
          like[x] = l.x;
          break;
        }
      }
      if (like[x] == x) layouts.push_back({offset, end - first, x});
    }
    first_[x] = first;
    taps_[x] = end - first;
    if (like[x] == x) total += end - first;  // at most width * source width, far below SIZE_MAX
    fits = total <= max_table_floats;
  }
  // tabled_ stays false here, so fill() does nothing and weights() computes each column on demand.
  if (!fits) {
    first_.clear();
    taps_.clear();
    return;
  }
  tabled_ = true;
  offset_.resize(width);
  total_ = total;
  size_t filled = 0;
  pass.memo.reset();
  // Lists of 6, 6 (shared) and 4 taps get offsets 0, 0 and 6; a shared column's source comes
  // earlier, so its offset is already set.
  for (uint32_t x = 0; x < width; ++x) {
    if (like[x] != x) {
      offset_[x] = offset_[like[x]];
      continue;
    }
    offset_[x] = filled;
    own_.push_back(x);
    filled += taps_[x];
  }
}

void HorizontalWeights::fill(BlockArena& arena, const simd::Kernels& k) {
  if (!tabled_) return;
  table_ = arena.floats(std::max<size_t>(total_, 1));
  for (const uint32_t x : own_) vector_weights(*pass_, k, x, table_ + offset_[x]);
  own_ = {};
}

// Counts capacities, since vectors cleared by an over-cap plan still hold their memory.
size_t HorizontalWeights::bytes() const {
  return first_.capacity() * sizeof(uint32_t) + offset_.capacity() * sizeof(size_t) +
         taps_.capacity() * sizeof(uint32_t) + scratch_.capacity() * sizeof(float);
}

}  // namespace icon_converter
