// The vertical weights of the output rows in progress: a weight list per tap key
// while the pool has room, else each row's weight sum, summed up front for a long
// pass. Compiled with -ffp-contract=off.

#include <algorithm>
#include <bit>
#include <cassert>
#include <tuple>

#include "resample/stream_target.h"

namespace icon_converter {

using namespace streaming;

// A weight is the kernel at float(i) - c, rounded: a function of the exact difference.
// Below 2^24 every float(i) is exact, so rows with the same offset of their first tap from
// the centre and the same tap count (every row inside a line shrunk by a power of two) have the same weights to
// the bit. Above it float(i) steps by s = 2, 4, ... 256 within a binade, ties going
// to the even multiple of s, so its rounding repeats every 2s: shifted by a multiple
// of 2s inside one binade, those steps shift along unchanged, and rows whose taps
// stay in one binade round the same way at the same first tap modulo 2s. A row whose taps
// cross a binade boundary is told apart by its first tap.
uint64_t detail::tap_rounding(uint32_t first, uint32_t end) {
  const uint32_t last = end - 1;
  if (last < kernel::EXACT_TAPS) return 0;
  const uint32_t binade = first >= kernel::EXACT_TAPS ? std::bit_width(first) : 0u;
  if (binade != std::bit_width(last)) return (uint64_t{1} << 40) | first;
  const uint32_t period = uint32_t{1} << (binade - 23);  // 2s: float(i) steps by 2^(binade - 24)
  return ((uint64_t(binade) << 10) | (first & (period - 1))) + 1;
}

// Every output row's weight sum, for a long pass: there each sum is a chain of
// hundreds of thousands of dependent adds, in source order. Rows with one tap key are
// summed once, and up to chain_lanes rows go side by side, a vector lane each (the
// taps' weights times one: the same adds, in the same order).
void StreamResampler::sum_rows(Target& t) {
  const uint32_t m = t.size.height;
  struct Row {
    Target::TapKey key;
    uint32_t y;
    uint32_t first;
  };
  std::vector<Row> rows(m);
  for (uint32_t y = 0; y < m; ++y) {
    uint32_t first = 0;
    uint32_t end = 0;
    t.vpass.taps(y, first, end);
    rows[y] = {t.key(y, first, end), y, first};
  }
  // The longest first, so that lanes finish from the last one on.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(b.key.taps, a.key.offset, a.key.rounding, a.y) < std::tie(a.key.taps, b.key.offset, b.key.rounding, b.y);
  });
  std::vector<size_t> lead;  // the first row of each key
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r == 0 || !(rows[r].key == rows[r - 1].key)) lead.push_back(r);
  }
  constexpr size_t PART = 1024;
  const size_t lanes = k_.chain_lanes;
  std::vector<float> parts(lanes * PART);
  const float one = 1.0f;
  int32_t forward[64];
  float unit[64];
  std::fill(std::begin(forward), std::end(forward), 1);
  std::fill(std::begin(unit), std::end(unit), 1.0f);
  t.sums.assign(m, 0.0f);
  for (size_t g = 0; g < lead.size(); g += lanes) {
    size_t count = std::min(lanes, lead.size() - g);
    float sums[64] = {};
    const float* w[64];
    assert(lanes <= 64);
    for (uint32_t done = 0; count > 0;) {
      const Row& shortest = rows[lead[g + count - 1]];
      const uint32_t n = std::min<uint32_t>(PART, shortest.key.taps - done);
      for (size_t c = 0; c < count; ++c) {
        const Row& row = rows[lead[g + c]];
        t.vpass.raw_weights(row.y, row.first + done, row.first + done + n, parts.data() + c * PART);
        w[c] = parts.data() + c * PART;
      }
      k_.chain_sums(&one, 0, n, w, forward, unit, count, sums);
      done += n;
      while (count > 0 && rows[lead[g + count - 1]].key.taps == done) {
        --count;
        // Every row keyed like the finished one takes its sum.
        const size_t from = lead[g + count];
        const size_t to = g + count + 1 < lead.size() ? lead[g + count + 1] : rows.size();
        for (size_t r = from; r < to; ++r) t.sums[rows[r].y] = sums[count];
      }
    }
  }
}

// Starts every output row of t whose first tap is in the batch, with its weight list
// when the budget keeps one, else with the sum of its raw weights.
void StreamResampler::start_rows(Target& t, uint32_t batch_end) {
  if (t.vpass.memo && t.sums.empty()) sum_rows(t);
  // Tap ranges move forward with the output row, so rows start in order.
  while (t.next_y < t.size.height) {
    uint32_t first = 0;
    uint32_t end = 0;
    t.vpass.taps(t.next_y, first, end);
    if (first >= batch_end) break;
    Target::Active a{t.next_y, first, end, 0.0f, take_row(), false, {}};
    const Target::TapKey key = t.key(t.next_y, first, end);
    Target::Seen* seen = nullptr;
    for (size_t i = 0; i < t.seen_count; ++i) {
      if (t.seen[i].key == key) seen = &t.seen[i];
    }
    std::shared_ptr<const WeightList> shared = seen != nullptr ? seen->w.lock() : nullptr;
    // A narrow source's rows each add their taps in one sweep per batch, so a list
    // kept for one row alone saves little and costs fresh memory (a million weights
    // for a tall line): there a list is kept only for a layout met before, which rows
    // after it are likely to share too.
    // Nor where the row reads its raw weights straight from the weight memo.
    const bool worth_a_list =
        samples_ > NARROW_SAMPLES || (seen != nullptr && !(t.vpass.memo && end <= kernel::EXACT_TAPS));
    const bool known = !t.sums.empty() || seen != nullptr;
    const auto known_sum = [&] { return t.sums.empty() ? seen->sum : t.sums[t.next_y]; };
    if (shared) {
      a.w = std::move(shared);
    } else if (worth_a_list && lists_.has_room(end - first)) {
      auto w = std::make_shared<WeightList>();
      float sum = 0.0f;
      if (known) {
        sum = known_sum();
        w->resize(end - first);
        t.vpass.raw_weights(t.next_y, first, end, w->data());
        k_.divide(w->data(), end - first, sum);
      } else {
        t.vpass.weights(t.next_y, *w, &sum);
      }
      lists_.hold(*w);
      a.w = w;
      if (seen == nullptr) seen = t.note(key);
      seen->sum = sum;
      seen->w = std::move(w);
    } else {
      a.sum = known ? known_sum() : t.vpass.weight_sum(t.next_y);
      if (seen == nullptr) {
        seen = t.note(key);
        seen->sum = a.sum;
        seen->w.reset();
      }
    }
    t.active.push_back(std::move(a));
    ++t.next_y;
  }
}

}  // namespace icon_converter
