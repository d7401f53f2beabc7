// Windowed targets (vertical enlargement): output rows summed whole from the ring,
// a fused group at a time where its taps fit the ring, else a row group of jobs.
// Compiled with -ffp-contract=off.

#include <algorithm>
#include <cassert>

#include "resample/stream_target.h"

namespace icon_converter {

using namespace streaming;

// Every output row whose last tap has arrived, summed whole from the ring, at most
// one row group at a time, so a target never holds more than one group of rows.
void StreamResampler::window_rows(Target& t, uint32_t batch_end) {
  std::vector<float> w;
  while (t.next_y < t.size.height) {
    if (t.done.empty()) {
      const Fused fused = fused_group(t, batch_end);
      if (fused == Fused::Made) continue;
      if (fused == Fused::Later) return;
      assert(!raw_ring_);  // the rows below read the ring as f32
    }
    clear_jobs();
    std::vector<size_t> bufs;
    while (t.next_y < t.size.height && t.done.size() + bufs.size() < GROUP) {
      uint32_t first = 0;
      uint32_t end = 0;
      t.vpass.taps(t.next_y, first, end);
      if (end > batch_end) break;
      // Its taps are all in the ring: it ends past the previous batch, and has at
      // most WINDOW_TAPS of them.
      assert(end - first <= WINDOW_TAPS && end > batch_start_ && first + ring_.size() >= batch_end);
      t.vpass.weights(t.next_y, w);
      Job job{rows_[bufs.emplace_back(take_row())], jobs_.tap_w.size(), end - first, true};
      for (uint32_t i = first; i < end; ++i) {
        const size_t slot = i % ring_.size();
        jobs_.tap_rows.push_back(ring_[slot]);
        jobs_.tap_slot.push_back(slot);
        jobs_.tap_w.push_back(w[i - first]);
      }
      jobs_.list.push_back(job);
      ++t.next_y;
    }
    if (bufs.empty()) return;
    run_jobs();
    for (size_t b : bufs) {
      t.done.push_back(b);
      if (t.done.size() == GROUP || t.group_y + t.done.size() == t.size.height) horizontal_group(t);
    }
  }
}

// The next row group of t made whole at once when the taps of all its rows are in
// the ring, a stretch of source columns at a time: the vertical pass writes the
// stretch straight into the interleaved form, and every output column whose taps meet
// it carries its sums on over those taps, in source order as ever, while the stretch
// is in the caches. No intermediate row is written out, turned around and read back
// (a band a few rows high and half a million pixels wide is nothing but such groups).
// A group whose last taps are still to come waits for them, as long as its first
// ones will still be in the ring then; one that never fits is made row by row.
StreamResampler::Fused StreamResampler::fused_group(Target& t, uint32_t batch_end) {
  const uint32_t y0 = t.next_y;
  const auto count = static_cast<uint32_t>(std::min<size_t>(GROUP, t.size.height - y0));
  uint32_t lo = 0;
  uint32_t end = 0;
  uint32_t first = 0;
  uint32_t hi = 0;
  t.vpass.taps(y0, lo, end);
  t.vpass.taps(y0 + count - 1, first, hi);
  if (hi - lo > simd::MAX_WINDOW_ROWS) return Fused::Never;
  if (hi > batch_end) {
    // Batches end at whole multiples of the batch or at the last row.
    const uint64_t then = std::min<uint64_t>(src_h_, (uint64_t{hi} + batch_rows_ - 1) / batch_rows_ * batch_rows_);
    return lo + ring_.size() >= then ? Fused::Later : Fused::Never;
  }
  if (lo + ring_.size() < batch_end) return Fused::Never;
  const size_t nrows = hi - lo;
  fused_.w.assign(nrows * GROUP, 0.0f);
  uint32_t lane_lo[GROUP] = {};
  uint32_t lane_hi[GROUP] = {};
  for (uint32_t r = 0; r < count; ++r) {
    const uint32_t from = t.vpass.weights(y0 + r, fused_.scratch) - lo;
    lane_lo[r] = from;
    lane_hi[r] = from + static_cast<uint32_t>(fused_.scratch.size());
    for (size_t j = 0; j < fused_.scratch.size(); ++j) fused_.w[(from + j) * GROUP + r] = fused_.scratch[j];
  }
  const float* src[simd::MAX_WINDOW_ROWS];
  for (size_t s = 0; s < nrows; ++s) src[s] = ring_[(lo + s) % ring_.size()];

  constexpr size_t PIXELS = simd::Kernels::HORIZONTAL_PIXELS;
  const size_t channels = channel_count(layout_);
  const size_t sample_bytes = bytes_per_channel(layout_);
  const size_t column_floats = channels * GROUP;
  fused_.sums.resize(size_t{t.size.width} * column_floats);
  uint32_t done = 0;     // columns finished and stored
  uint32_t started = 0;  // columns whose sums have begun
  for (uint32_t p0 = 0; p0 < src_w_;) {
    const uint32_t p1 = src_w_ - p0 > FUSED_PIXELS ? p0 + FUSED_PIXELS : src_w_;
    const size_t n = size_t{p1 - p0} * channels;
    if (raw_ring_) {
      // The stretch of each row in f32 first, into a scratch that stays in the caches.
      const float* widened[simd::MAX_WINDOW_ROWS];
      for (size_t s = 0; s < nrows; ++s) {
        float* dst = fused_.rows + s * size_t{FUSED_PIXELS} * channels;
        widen(reinterpret_cast<const uint8_t*>(src[s]) + size_t{p0} * channels * sample_bytes, dst, n);
        widened[s] = dst;
      }
      k_.window_group(widened, nrows, fused_.w.data(), lane_lo, lane_hi, 0, n, fused_.chunk);
    } else {
      k_.window_group(src, nrows, fused_.w.data(), lane_lo, lane_hi, size_t{p0} * channels, n, fused_.chunk);
    }
    for (; started < t.size.width; ++started) {
      t.hpass.taps(started, first, end);
      if (first >= p1) break;
      std::fill_n(fused_.sums.data() + size_t{started} * column_floats, column_floats, 0.0f);
    }
    // Columns [done, started) meet this stretch; tabled ones go to the kernel a few at a time.
    const size_t step = t.h.tabled() ? PIXELS : 1;
    uint32_t x_first[PIXELS];
    const float* w[PIXELS];
    size_t taps[PIXELS];
    uint32_t finished = done;
    for (uint32_t x = done; x < started;) {
      const size_t n = std::min<size_t>(step, started - x);
      for (size_t j = 0; j < n; ++j) {
        size_t all = 0;
        const float* list = t.h.weights(x + static_cast<uint32_t>(j), first, all);
        const uint32_t from = std::max(first, p0);
        const uint32_t to = std::min(static_cast<uint32_t>(first + all), p1);
        x_first[j] = from - p0;
        w[j] = list + (from - first);
        taps[j] = to > from ? to - from : 0;
        if (first + all <= p1 && finished == x + j) ++finished;
      }
      k_.horizontal(fused_.chunk, channels, n, x_first, w, taps, fused_.sums.data() + size_t{x} * column_floats);
      x += static_cast<uint32_t>(n);
    }
    if (finished > done) {
      put_columns(t, done, finished - done, count, fused_.sums.data() + size_t{done} * column_floats);
      done = finished;
    }
    p0 = p1;
  }
  assert(done == t.size.width);
  t.next_y += count;
  t.group_y += count;
  return Fused::Made;
}

}  // namespace icon_converter
