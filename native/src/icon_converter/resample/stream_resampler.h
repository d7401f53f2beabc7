#pragma once

// Resampling fed row by row. A decoder hands over source rows top to bottom, which is
// exactly the order in which every output sample of the vertical pass takes its
// taps; so any number of target sizes can be made in one sweep over the source,
// without the whole source ever being held, and with results bit for bit those of
// the scalar reference.
//
// The words the resampler's code and comments use:
//   source row     a row as the decoder hands it over (row(), rows()).
//   target         one output size (TargetSize), made in two passes: vertical first,
//                  into f32 rows of the source width, then horizontal.
//   tap            a source row (vertical pass) or column (horizontal pass) that an
//                  output sample weighs; taps [first, end) of each output sample.
//   output row     a row of the vertical pass (Target::Active while its taps arrive).
//   batch          the source rows taken in together (batch_rows_); every output
//                  row in progress adds all its taps in a batch in one sweep.
//   ring           the latest source rows, in f32 or, for a band, as decoded.
//   job            one output row's taps of a batch: the general path.
//   chain          one output row's taps of a batch in a narrow source, one vector
//                  lane each (narrow_chains.cc).
//   row group      GROUP finished output rows, interleaved for the horizontal pass.
//   fused group    a row group made through both passes at once from the ring, a
//                  stretch of columns at a time (fused_groups.cc).
//   windowed       a target that enlarges vertically: each output row is summed
//                  whole once its last tap is in the ring.
//   tap key        what decides an output row's or column's weights to the bit: the
//                  exact offset of its first tap from its centre, its tap count and
//                  tap_rounding(). Rows with one tap key share their weight list.
//   weight list    an output row's normalised vertical weights (weight_lists.h).
//   weight memo    kernel values of a long pass kept by tap offset (weight_memo.h).
//   horizontal table  every output column's weights (horizontal_weights.h).
//   narrow source  at most NARROW_SAMPLES samples per row; very tall, a "line".
//   band           a source only a few rows high and at least BATCH_SAMPLES
//                  samples wide, which every target enlarges vertically.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "block_arena.h"
#include "resample/weight_lists.h"
#include "icon_converter/image.h"
#include "resample/resample_simd.h"
#include "row_sink.h"

namespace icon_converter {
namespace kernel {
struct Pass;
}

struct TargetSize {
  uint32_t width;
  uint32_t height;
};

// Makes every target from one pass over the source rows. Memory: a batch of source
// rows in f32, and per target a few f32 rows of source width (the output rows whose
// taps are in progress plus one group of finished ones awaiting the horizontal pass)
// and the finished target image.
class StreamResampler final : public RowSink {
 public:
  // Weights of the horizontal pass are tabled unless a table would pass
  // max_table_floats floats (only absurdly wide sources); then they are computed
  // afresh for each row group, with the same values. The vertical weights of an
  // output row are kept while it is in progress, as long as all rows in progress keep
  // at most max_stored_weights of them together (only extremely tall sources need
  // more); the others compute each weight again as its source row arrives.
  explicit StreamResampler(std::span<const TargetSize> targets, const simd::Kernels& kernels = simd::best(),
                        size_t max_table_floats = DEFAULT_MAX_TABLE_FLOATS,
                        size_t max_stored_weights = DEFAULT_MAX_STORED_WEIGHTS);
  ~StreamResampler() override;
  StreamResampler(const StreamResampler&) = delete;
  StreamResampler& operator=(const StreamResampler&) = delete;

  // This resampler makes its targets while parts - 1 others make the rest of one
  // conversion's at the same time: the weights it keeps are its part of what the
  // working-memory bound counts for them, and its kernel tables wait for
  // grant_memos() over all the parts. Call before begin().
  void share_memory(size_t parts);
  // Grants the kernel tables of resamplers that share one conversion, after each one's
  // begin() and before its first row: one budget for all, the smallest tables first.
  static void grant_memos(std::span<StreamResampler* const> parts);

  void begin(uint32_t width, uint32_t height, Layout layout) override;
  void row(std::span<const uint8_t> pixels) override;
  void rows(std::span<const uint8_t> pixels, size_t count) override;

  // The targets in the order given. Call after the last row (or after begin() for a
  // source without rows); a source with zero width or height gives all-zero images.
  std::vector<Image> finish();

  // Bytes of working memory that the resampler has handed out to itself (f32 rows
  // and weight tables), for tests that hold it to its bound.
  size_t working_bytes() const;

  static constexpr size_t DEFAULT_MAX_TABLE_FLOATS = size_t{16} << 20;
  static constexpr size_t DEFAULT_MAX_STORED_WEIGHTS = size_t{4} << 20;
  // Weight memos of long passes: the working-memory bound counts this much
  // for them; a picture that leaves the cap room gets more, up to the most given here.
  static constexpr size_t MEMO_SHARE_BYTES = size_t{48} << 20;
  static constexpr size_t MAX_MEMO_BYTES = size_t{384} << 20;

 private:
  struct Target;
  struct Job;
  void fill_h_tables();
  void widen(const uint8_t* src, float* dst, size_t n) const;
  void run_batch();
  // vertical_rows.cc: the weights of the output rows in progress.
  void sum_rows(Target& t);
  void start_rows(Target& t, uint32_t batch_end);
  // batch_jobs.cc: the general path.
  void batch_jobs(Target& t, uint32_t batch_end);
  void clear_jobs();
  void run_jobs();
  // narrow_chains.cc
  // One output row's taps of a batch, for sources a few samples wide.
  struct Chain {
    float* acc;
    const float* w;  // the weight of tap lo
    uint32_t lo;
    uint32_t hi;
    int32_t step;    // from one tap's weight to the next's
    float by;        // what every weight is divided by
  };
  void narrow_taps(Target& t, uint32_t batch_end, size_t& own_lists);
  void run_chains();
  size_t take_row();
  // fused_groups.cc: windowed targets.
  void window_rows(Target& t, uint32_t batch_end);
  enum class Fused { Made, Later, Never };
  Fused fused_group(Target& t, uint32_t batch_end);
  // horizontal_pass.cc
  void horizontal_group(Target& t);
  void horizontal_columns(Target& t, uint32_t x0, uint32_t x1, size_t count);
  void put_columns(Target& t, uint32_t x, size_t n, size_t count, const float* lanes);
  template <class T>
  void put_columns_typed(Target& t, uint32_t x, size_t n, size_t count, const float* lanes);

  std::vector<TargetSize> sizes_;
  const simd::Kernels& k_;
  size_t max_table_floats_;
  uint32_t src_w_ = 0;
  uint32_t src_h_ = 0;
  Layout layout_ = Layout::RGBA8;
  size_t samples_ = 0;  // f32 samples per source row
  uint32_t next_row_ = 0;
  bool begun_ = false;
  bool h_filled_ = false;  // horizontal tables filled (on the first rows)
  size_t parts_ = 1;

  BlockArena arena_;  // every f32 row below lives here
  std::vector<std::unique_ptr<Target>> targets_;
  std::vector<float*> rows_;        // output rows of the vertical pass, of every target
  std::vector<size_t> free_rows_;   // those not in use
  // The general path's batch: every job's taps in a row (source row, weight and ring
  // slot of each), and the taps of one job and column block that are not all zero there.
  struct Jobs {
    std::vector<Job> list;
    std::vector<const float*> tap_rows;
    std::vector<float> tap_w;
    std::vector<size_t> tap_slot;
    std::vector<const float*> kept_rows;
    std::vector<float> kept_w;
  } jobs_;
  // The narrow path's batch: one batch's weights of each output row in progress not
  // keeping them, of every target; the chains; where rows start or end in the batch.
  struct Chains {
    std::vector<std::vector<float>> own_w;
    std::vector<Chain> list;
    std::vector<uint32_t> cuts;
  } chains_;
  // A fused row group's weights, per source row and lane, and one row's; its stretch of
  // columns interleaved; a stretch of each of its rows in f32, from a raw ring; and the
  // sums of every output column in progress.
  struct Fusion {
    std::vector<float> w;
    std::vector<float> scratch;
    float* chunk = nullptr;
    float* rows = nullptr;
    std::vector<float> sums;
  } fused_;
  size_t batch_rows_ = 0;       // source rows per batch
  WeightListBudget lists_;      // vertical weights of the rows in progress
  std::vector<float*> ring_;   // the latest source rows in f32; row i sits in slot i % ring size
  bool raw_ring_ = false;      // the ring holds the rows as the decoder gave them instead
  std::vector<uint8_t> zero_;  // per ring slot and column block: 1 when every sample there is zero
  size_t blocks_ = 0;          // column blocks per row
  bool zero_flags_ = false;    // whether anything reads zero_
  float* group_ = nullptr;     // one row group, interleaved for the horizontal kernel
  uint32_t batch_start_ = 0;
  size_t batch_count_ = 0;
  size_t ring_next_ = 0;   // the slot of the next source row
  bool any_copy_ = false;  // some target is the source's own size
};

namespace detail {
// Where float(i) rounds along the taps [first, end): output rows with the same offset of
// their first tap from the centre, the same tap count and the same value here have the
// same weights to the bit.
uint64_t tap_rounding(uint32_t first, uint32_t end);
}  // namespace detail

}  // namespace icon_converter
