// The path of narrow sources (at most NARROW_SAMPLES samples per row): chains
// instead of jobs. Compiled with -ffp-contract=off.

#include <algorithm>
#include <cassert>
#include <cmath>

#include "resample/stream_target.h"

namespace icon_converter {

using namespace streaming;

// The batch's taps of every output row in progress of a source only a few samples
// wide, added straight from the ring: a job per row and batch, with its lists of rows
// and weights, costs more than these few multiplies and adds. Here each output row in
// progress becomes a chain (two, split at its centre, when it reads its raw weights
// straight from the weight memo), its weights else the kept list or
// `own_lists`' next scratch list of raw weights; a chain of raw weights divides each
// by the row's sum as it reads it. run_chains() adds them up.
void StreamResampler::narrow_taps(Target& t, uint32_t batch_end, size_t& own_lists) {
  for (Target::Active& a : t.active) {
    const uint32_t lo = std::max(a.first, batch_start_);
    const uint32_t hi = std::min(a.end, batch_end);
    assert(lo < hi);  // started rows reach past the previous batch, or they were retired
    float* acc = rows_[a.buf];
    if (!a.started) std::fill(acc, acc + samples_, 0.0f);
    a.started = true;
    if (a.w) {
      chains_.list.push_back(Chain{acc, a.w->data() + (lo - a.first), lo, hi, 1, 1.0f});
      continue;
    }
    if (t.vpass.memo) {
      // Taps below the centre read their table towards it, those above away from it.
      const float c = t.vpass.centre(a.y) - 0.5f;
      const auto mid = static_cast<uint32_t>(std::clamp<double>(std::ceil(static_cast<double>(c)), lo, hi));
      Chain below{acc, nullptr, lo, mid, 1, a.sum};
      Chain above{acc, nullptr, mid, hi, 1, a.sum};
      if ((lo == mid || t.vpass.memo->run(c, lo, mid, below.w, below.step)) &&
          (mid == hi || t.vpass.memo->run(c, mid, hi, above.w, above.step))) {
        if (lo < mid) chains_.list.push_back(below);
        if (mid < hi) chains_.list.push_back(above);
        continue;
      }
    }
    if (chains_.own_w.size() <= own_lists) chains_.own_w.resize(own_lists + 1);
    std::vector<float>& own = chains_.own_w[own_lists++];
    if (own.size() < hi - lo) own.resize(hi - lo);
    t.vpass.raw_weights(a.y, lo, hi, own.data());
    chains_.list.push_back(Chain{acc, own.data(), lo, hi, 1, a.sum});
  }
}

// Each output sample's sum is one long chain of dependent adds in source order, and a
// line has one sample per row: so the rows of every size go through side by side, a
// vector lane each (chain_sums), each lane still adding its taps in source order.
// Rows that start or end inside the batch split it into stretches; each stretch runs
// the rows that cover all of it. Zero samples are not skipped here; their products
// leave the sums as they are anyway.
void StreamResampler::run_chains() {
  const size_t lanes = k_.chain_lanes;
  const size_t ring = ring_.size();
  const float* base = ring_.empty() ? nullptr : ring_[0];  // one block: a narrow ring
  float sums[64];
  const float* w[64];
  int32_t step[64];
  float by[64];
  assert(lanes <= 64);
  std::vector<uint32_t>& cuts = chains_.cuts;
  for (size_t g = 0; g < chains_.list.size(); g += lanes) {
    const size_t count = std::min(lanes, chains_.list.size() - g);
    const Chain* group = chains_.list.data() + g;
    cuts.clear();
    for (size_t c = 0; c < count; ++c) {
      cuts.push_back(group[c].lo);
      cuts.push_back(group[c].hi);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      const uint32_t lo = cuts[k];
      const uint32_t hi = cuts[k + 1];
      size_t members[64];
      size_t m = 0;
      for (size_t c = 0; c < count; ++c) {
        if (group[c].lo <= lo && group[c].hi >= hi) members[m++] = c;
      }
      if (m == 0) continue;
      for (size_t j = 0; j < m; ++j) {
        step[j] = group[members[j]].step;
        by[j] = group[members[j]].by;
      }
      for (size_t s = 0; s < samples_; ++s) {
        for (size_t j = 0; j < m; ++j) sums[j] = group[members[j]].acc[s];
        // The stretch's rows sit in the ring in order, but may wrap around its end.
        for (uint32_t i = lo; i < hi;) {
          const size_t slot = i % ring;
          const uint32_t n = static_cast<uint32_t>(std::min<size_t>(hi - i, ring - slot));
          for (size_t j = 0; j < m; ++j) {
            const Chain& chain = group[members[j]];
            w[j] = chain.w + static_cast<ptrdiff_t>(i - chain.lo) * chain.step;
          }
          k_.chain_sums(base + slot * samples_ + s, samples_, n, w, step, by, m, sums);
          i += n;
        }
        for (size_t j = 0; j < m; ++j) group[members[j]].acc[s] = sums[j];
      }
    }
  }
}

}  // namespace icon_converter
