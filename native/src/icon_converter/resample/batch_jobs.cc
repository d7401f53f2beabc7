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
    Job job{rows_[a.buf], jobs_.tap_w.size(), hi - lo, !a.started};
    if (a.w) {
      jobs_.tap_w.insert(jobs_.tap_w.end(), a.w->data() + (lo - a.first), a.w->data() + (hi - a.first));
    } else {
      jobs_.tap_w.resize(jobs_.tap_w.size() + (hi - lo));
      t.vpass.raw_weights(a.y, lo, hi, jobs_.tap_w.data() + job.tap);
      k_.divide(jobs_.tap_w.data() + job.tap, hi - lo, a.sum);
    }
    for (uint32_t i = lo; i < hi; ++i) {
      const size_t slot = i % ring_.size();
      jobs_.tap_rows.push_back(ring_[slot]);
      jobs_.tap_slot.push_back(slot);
    }
    a.started = true;
    jobs_.list.push_back(job);
  }
}

void StreamResampler::clear_jobs() {
  jobs_.list.clear();
  jobs_.tap_rows.clear();
  jobs_.tap_w.clear();
  jobs_.tap_slot.clear();
}

void StreamResampler::run_jobs() {
  size_t most_taps = 0;
  for (const Job& job : jobs_.list) most_taps = std::max(most_taps, job.taps);
  if (jobs_.kept_rows.size() < most_taps) {
    jobs_.kept_rows.resize(most_taps);
    jobs_.kept_w.resize(most_taps);
  }
  const float** rows = jobs_.kept_rows.data();
  float* w = jobs_.kept_w.data();
  for (size_t b = 0; b < blocks_; ++b) {
    const size_t b0 = b * COLUMN_BLOCK;
    const size_t n = std::min(COLUMN_BLOCK, samples_ - b0);
    for (const Job& job : jobs_.list) {
      // A zero sample's product is +0 or -0, and adding either leaves a sum unchanged
      // (a sum that starts at +0 never becomes -0), so zero stretches are left out.
      size_t taps = 0;
      for (size_t j = job.tap; j < job.tap + job.taps; ++j) {
        if (zero_[jobs_.tap_slot[j] * blocks_ + b]) continue;
        rows[taps] = jobs_.tap_rows[j];
        w[taps] = jobs_.tap_w[j];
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
