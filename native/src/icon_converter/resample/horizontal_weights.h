#pragma once

// The horizontal pass's weights of one target: a table of every output column's
// normalised weights, planned when the resampler begins and filled on its first rows,
// or, past the table cap, each column's weights computed afresh when its row group
// needs them (the same values either way).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "block_arena.h"
#include "resample/resample_kernel.h"
#include "resample/resample_simd.h"

namespace icon_converter {

class HorizontalWeights {
 public:
  // Plans the table of `pass` (whose output columns are its m) if it takes at most
  // max_table_floats floats. Columns with the same tap key share one list (the
  // vertical pass's tap_rounding() says why their weights are equal to the bit),
  // neighbours or not: shrunk by a ratio like 32768 / 3, every third column shares
  // one. Only lists of their own count against the cap. A tabled pass drops its
  // weight memo: the shared lists already spare what the memo would, and its table
  // would only touch megabytes of memory.
  void plan(kernel::Pass& pass, size_t max_table_floats);
  // Fills the planned table, in `arena`, with the kernel a vector at a time: a band
  // shrunk to a size that does not divide its width has tens of thousands of taps in
  // each of its columns, none sharing a tap key.
  void fill(BlockArena& arena, const simd::Kernels& k);

  bool tabled() const { return tabled_; }
  // Normalised weights of output column x; `first` receives its first tap.
  const float* weights(uint32_t x, uint32_t& first, size_t& taps) {
    if (tabled_) {
      first = first_[x];
      taps = taps_[x];
      return table_ + offset_[x];
    }
    first = pass_->weights(x, scratch_);
    taps = scratch_.size();
    return scratch_.data();
  }
  // Bytes held beside the arena's.
  size_t bytes() const;

 private:
  const kernel::Pass* pass_ = nullptr;
  bool tabled_ = false;
  std::vector<uint32_t> first_;
  std::vector<size_t> offset_;  // where column x's weights start in table_
  std::vector<uint32_t> taps_;
  float* table_ = nullptr;      // in the resampler's arena, once filled
  size_t total_ = 0;            // floats of table_
  std::vector<uint32_t> own_;   // columns whose list is their own, until filled
  std::vector<float> scratch_;  // one column's weights, untabled
};

}  // namespace icon_converter
