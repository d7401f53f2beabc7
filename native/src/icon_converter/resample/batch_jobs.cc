// The general path of the vertical pass: every output row in progress adds its taps
// of a batch as one job, a column block at a time, skipping all-zero blocks of its
// source rows. Compiled with -ffp-contract=off.

#include <algorithm>
#include <cassert>

#include "resample/stream_target.h"

namespace icon_converter {

using namespace streaming;

// The batch's taps of every output row in progress of t, as one job each: its source
// rows, weights and ring slots go to the tap lists, which run_jobs() reads.
void StreamResampler::batch_jobs(Target& t, uint32_t batch_end) {
  for (auto& a : t.active) {
    const uint32_t lo = std::max(a.first, batch_start_);
    const uint32_t hi = std::min(a.end, batch_end);
    assert(lo < hi);  // started rows reach past the previous batch, or they were retired
    Job job{rows_[a.buf], tap_w_.size(), hi - lo, !a.started};
    if (a.w) {
      tap_w_.insert(tap_w_.end(), a.w->data() + (lo - a.first), a.w->data() + (hi - a.first));
    } else {
      tap_w_.resize(tap_w_.size() + (hi - lo));
      t.vpass.raw_weights(a.y, lo, hi, tap_w_.data() + job.tap);
      k_.divide(tap_w_.data() + job.tap, hi - lo, a.sum);
    }
    for (uint32_t i = lo; i < hi; ++i) {
      const size_t slot = i % ring_.size();
      tap_rows_.push_back(ring_[slot]);
      tap_slot_.push_back(slot);
    }
    a.started = true;
    jobs_.push_back(job);
  }
}

void StreamResampler::clear_jobs() {
  jobs_.clear();
  tap_rows_.clear();
  tap_w_.clear();
  tap_slot_.clear();
}

void StreamResampler::run_jobs() {
  size_t most_taps = 0;
  for (const Job& job : jobs_) most_taps = std::max(most_taps, job.taps);
  if (kept_rows_.size() < most_taps) {
    kept_rows_.resize(most_taps);
    kept_w_.resize(most_taps);
  }
  const float** rows = kept_rows_.data();
  float* w = kept_w_.data();
  for (size_t b = 0; b < blocks_; ++b) {
    const size_t b0 = b * COLUMN_BLOCK;
    const size_t n = std::min(COLUMN_BLOCK, samples_ - b0);
    for (const Job& job : jobs_) {
      // A zero sample's product is +0 or -0, and adding either leaves a sum unchanged
      // (a sum that starts at +0 never becomes -0), so zero stretches are left out.
      size_t taps = 0;
      for (size_t j = job.tap; j < job.tap + job.taps; ++j) {
        if (zero_[tap_slot_[j] * blocks_ + b]) continue;
        rows[taps] = tap_rows_[j];
        w[taps] = tap_w_[j];
        ++taps;
      }
      if (taps > 0) {
        k_.accumulate(job.acc + b0, rows, b0, w, taps, n, job.init);
      } else if (job.init) {
        std::fill(job.acc + b0, job.acc + b0 + n, 0.0f);
      }
    }
  }
}

}  // namespace icon_converter
