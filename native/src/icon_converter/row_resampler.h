#pragma once

// Resampling fed row by row. A decoder hands over source rows top to bottom, which is
// exactly the order in which every output sample of the vertical pass takes its
// taps; so any number of target sizes can be made in one sweep over the source,
// without the whole source ever being held, and with results bit for bit those of
// resample_reference().

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "block_arena.h"
#include "icon_converter/image.h"
#include "resample_simd.h"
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
class RowResampler final : public RowSink {
 public:
  // Weights of the horizontal pass are tabled unless a table would pass
  // max_table_floats floats (only absurdly wide sources); then they are computed
  // afresh for each row group, with the same values. The vertical weights of an
  // output row are kept while it is in progress, as long as all rows in progress keep
  // at most max_stored_weights of them together (only extremely tall sources need
  // more); the others compute each weight again as its source row arrives.
  explicit RowResampler(std::span<const TargetSize> targets, const simd::Kernels& kernels = simd::best(),
                        size_t max_table_floats = DEFAULT_MAX_TABLE_FLOATS,
                        size_t max_stored_weights = DEFAULT_MAX_STORED_WEIGHTS);
  ~RowResampler() override;
  RowResampler(const RowResampler&) = delete;
  RowResampler& operator=(const RowResampler&) = delete;

  // This resampler makes its targets while parts - 1 others make the rest of one
  // conversion's at the same time: the weights it keeps are its part of what the
  // working-memory bound counts for them, and its kernel tables wait for
  // grant_memos() over all the parts. Call before begin().
  void share_memory(size_t parts);
  // Grants the kernel tables of resamplers that share one conversion, after each one's
  // begin() and before its first row: one budget for all, the smallest tables first.
  static void grant_memos(std::span<RowResampler* const> parts);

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
  // Remembered kernel values of long passes: the working-memory bound counts this much
  // for them; a picture that leaves the cap room gets more, up to the most given here.
  static constexpr size_t MEMO_SHARE_BYTES = size_t{48} << 20;
  static constexpr size_t MAX_MEMO_BYTES = size_t{384} << 20;

 private:
  struct Target;
  struct Job;
  // The weights of an output row, left uninitialised when made: every one is written
  // before it is read, and a tall line's lists hold up to millions. Lists of a
  // megabyte or more come in whole blocks from the system, advised for huge pages:
  // written once each, they would otherwise cost a page fault per 4 KiB.
  class WeightList {
   public:
    void resize(size_t n);
    float* data() { return values_.get(); }
    const float* data() const { return values_.get(); }
    size_t size() const { return count_; }
    size_t capacity() const { return room_; }
    // The capacity a list made for n weights has.
    static size_t room_for(size_t n);

   private:
    struct Free {
      size_t mapped;  // bytes of system blocks, or 0 for new[] (value-initialised: 0)
      void operator()(float* p) const;
    };
    std::unique_ptr<float[], Free> values_;
    size_t count_ = 0;
    size_t room_ = 0;
  };
  void make_h_tables();
  void vector_weights(const kernel::Pass& pass, uint32_t k, float* w) const;
  void widen(const uint8_t* src, float* dst, size_t n) const;
  void run_batch();
  void sum_rows(Target& t);
  void start_rows(Target& t, uint32_t batch_end);
  void release_weights(std::shared_ptr<const WeightList>& w);
  std::shared_ptr<WeightList> take_list(size_t n);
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
  void clear_jobs();
  size_t take_row();
  void run_jobs();
  void window_rows(Target& t, uint32_t batch_end);
  void horizontal_group(Target& t);
  enum class Fused { Made, Later, Never };
  Fused fused_group(Target& t, uint32_t batch_end);
  void horizontal_columns(Target& t, uint32_t x0, uint32_t x1, size_t count);
  void put_columns(Target& t, uint32_t x, size_t n, size_t count, const float* lanes);
  template <class T>
  void put_columns_typed(Target& t, uint32_t x, size_t n, size_t count, const float* lanes);

  std::vector<TargetSize> sizes_;
  const simd::Kernels& k_;
  size_t max_table_floats_;
  size_t max_stored_weights_;
  uint32_t src_w_ = 0;
  uint32_t src_h_ = 0;
  Layout layout_ = Layout::RGBA8;
  size_t samples_ = 0;  // f32 samples per source row
  uint32_t next_row_ = 0;
  bool begun_ = false;
  bool h_made_ = false;  // horizontal weight lists made (on the first rows)
  size_t parts_ = 1;

  BlockArena arena_;  // every f32 row below lives here
  std::vector<std::unique_ptr<Target>> targets_;
  std::vector<Job> jobs_;
  std::vector<float*> rows_;        // output rows of the vertical pass, of every target
  std::vector<size_t> free_rows_;   // those not in use
  // Every job's taps in a row: source row, weight and ring slot of each.
  std::vector<const float*> tap_rows_;
  std::vector<float> tap_w_;
  std::vector<size_t> tap_slot_;
  // The taps of one job and column block that are not all zero there.
  std::vector<const float*> kept_rows_;
  std::vector<float> kept_w_;
  // One batch's weights of each output row in progress not keeping them, of every target.
  std::vector<std::vector<float>> narrow_w_;
  std::vector<Chain> chains_;
  std::vector<uint32_t> chain_cuts_;  // where rows start or end in a batch
  size_t batch_rows_ = 0;       // source rows per batch
  size_t stored_weights_ = 0;   // vertical weights kept by the rows in progress (room for)
  // Weight lists no row holds any more, for the next ones, and room for how many.
  std::vector<WeightList> spare_lists_;
  size_t spare_floats_ = 0;
  std::vector<float*> ring_;   // the latest source rows in f32; row i sits in slot i % ring size
  bool raw_ring_ = false;      // the ring holds the rows as the decoder gave them instead
  std::vector<uint8_t> zero_;  // per ring slot and column block: 1 when every sample there is zero
  size_t blocks_ = 0;          // column blocks per row
  bool zero_flags_ = false;    // whether anything reads zero_
  float* group_ = nullptr;     // one row group, interleaved for the horizontal kernel
  // A fused row group's weights, per source row and lane, and one row's; its stretch of
  // columns interleaved, and the sums of every output column in progress.
  std::vector<float> window_w_;
  std::vector<float> window_scratch_;
  float* fused_chunk_ = nullptr;
  float* fused_rows_ = nullptr;  // a stretch of each of its rows in f32, from a raw ring
  std::vector<float> fused_sums_;
  uint32_t batch_start_ = 0;
  size_t batch_count_ = 0;
  size_t ring_next_ = 0;   // the slot of the next source row
  bool any_copy_ = false;  // some target is the source's own size
};

namespace detail {
// resample() with the kernels and the weight-table cap chosen by the caller, so tests
// can hold every instruction set and the untabled branch against the reference.
Image resample_with(const Image& src, uint32_t width, uint32_t height, const simd::Kernels& kernels,
                    size_t max_table_floats);
// Where float(i) rounds along the taps [first, end): output rows with the same offset of
// their first tap from the centre, the same tap count and the same value here have the
// same weights to the bit.
uint64_t tap_rounding(uint32_t first, uint32_t end);
}  // namespace detail

}  // namespace icon_converter
