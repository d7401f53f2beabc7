#pragma once

// What the files of the streaming resampler share beside its header: the sizes that
// pick its paths, and its per-target state. Only they include this.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "resample/horizontal_weights.h"
#include "resample/resample_kernel.h"
#include "resample/resample_simd.h"
#include "resample/stream_resampler.h"
#include "resample/weight_lists.h"

namespace icon_converter {
namespace streaming {

// Source rows per batch: every output row whose taps meet the batch adds all of its
// taps in the batch in one sweep, so its accumulator is loaded and stored once per
// batch instead of once per source row. Narrow sources take more rows per batch, up
// to BATCH_SAMPLES samples: the bookkeeping of a batch (a job per output row in
// progress, for all six sizes) would otherwise cost far more than the arithmetic of
// a row a few pixels wide.
inline constexpr size_t BATCH_ROWS = 8;
inline constexpr size_t BATCH_SAMPLES = 8192;
inline constexpr size_t MAX_BATCH_ROWS = 2048;

// A target that enlarges vertically has at most 7 taps per output row. Its output
// rows are not accumulated across batches: each is summed in one go once its last
// tap has arrived, from source rows kept in a ring. Otherwise a short source (a few
// rows) would start every output row at once, each a whole f32 row of the source
// width, for all six sizes.
inline constexpr uint32_t WINDOW_TAPS = 8;

// Samples per column block: the batch's slice (8 rows x 4 KiB) stays in the first
// cache levels while every output row in progress adds into its own slice.
inline constexpr size_t COLUMN_BLOCK = 1024;

inline constexpr size_t GROUP = simd::GROUP_ROWS;
// Source pixels a fused row group takes through both passes at a time.
inline constexpr uint32_t FUSED_PIXELS = 1024;

// Narrow sources, at most this many samples wide, add their taps as chains, without jobs.
inline constexpr size_t NARROW_SAMPLES = 16;

}  // namespace streaming

// One output row's share of a batch; its taps' rows, weights and ring slots sit at
// [tap, tap + taps) of the resampler's tap lists.
struct StreamResampler::Job {
  float* acc;
  size_t tap;
  size_t taps;
  bool init;
};

struct StreamResampler::Target {
  enum class Mode { Blank, Copy, Filter };

  // An output row of the vertical pass whose taps are in progress.
  struct Active {
    uint32_t y;
    uint32_t first;
    uint32_t end;
    float sum;
    size_t buf;
    bool started;
    // Normalised weights of all taps, unless there are too many; rows with one tap
    // key share one list.
    std::shared_ptr<const WeightList> w;
  };

  // An output row's tap key (the glossary in stream_resampler.h). Rows with one tap
  // key share one weight list, and a row whose list is not kept takes the sum of
  // another row with its tap key.
  struct TapKey {
    double offset;
    uint32_t taps;
    uint64_t rounding;
    bool operator==(const TapKey&) const = default;
  };
  struct Seen {
    TapKey key;
    float sum;
    std::weak_ptr<const WeightList> w;  // while some row in progress holds it
  };
  static constexpr size_t SEEN = 8;

  TapKey key(uint32_t y, uint32_t first, uint32_t end) const {
    return {static_cast<double>(vpass.centre(y) - 0.5f) - first, end - first, detail::tap_rounding(first, end)};
  }

  TargetSize size{};
  Mode mode = Mode::Blank;
  Image out;

  kernel::Pass vpass{1, 1};
  kernel::Pass hpass{1, 1};
  bool windowed = false;        // vertical enlargement: rows summed whole from the ring
  uint32_t next_y = 0;          // next output row to start
  std::vector<Active> active;   // in output order
  std::vector<float> sums;      // every output row's weight sum, when summed up front
  // Tap keys met last, oldest overwritten first.
  Seen seen[SEEN] = {};
  size_t seen_count = 0;
  size_t seen_next = 0;
  std::vector<size_t> done;     // finished rows from group_y on, in output order
  uint32_t group_y = 0;

  // Notes a tap key in the slot of the oldest.
  Seen* note(const TapKey& key) {
    Seen* s = &seen[seen_next];
    seen_next = (seen_next + 1) % SEEN;
    seen_count = std::max(seen_count, seen_next == 0 ? SEEN : seen_next);
    s->key = key;
    return s;
  }

  // The horizontal pass's weights.
  HorizontalWeights h;
};

}  // namespace icon_converter
