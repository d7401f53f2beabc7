#pragma once

// The targets of one conversion made from the rows a decoder hands over, on threads
// beside the decoder's. A source a few samples wide and very tall (a line), or a few
// rows high and very wide (a band), costs next to nothing to decode and far more to
// resample, so there the targets are split between two resamplers that take every row
// at the same time; the results are the same to the bit either way.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "icon_converter/image.h"
#include "resample/row_pipeline.h"
#include "resample/stream_resampler.h"
#include "row_sink.h"

namespace icon_converter {

class ParallelResampler final : public RowSink {
 public:
  explicit ParallelResampler(std::span<const TargetSize> targets);

  void begin(uint32_t width, uint32_t height, Layout layout) override;
  // May throw what a resampler threw (std::bad_alloc when memory runs out).
  void row(std::span<const uint8_t> pixels) override;
  void rows(std::span<const uint8_t> pixels, size_t count) override;
  // After the last row (or after begin() for a source without rows): the targets in
  // the order given. Rethrows what a resampler threw.
  std::vector<Image> finish();

  // How many resamplers share the work of a source of this size: the targets of
  // each part, as indices into `targets`, at most `most_parts` parts.
  static std::vector<std::vector<size_t>> parts(std::span<const TargetSize> targets, uint32_t width, uint32_t height,
                                                Layout layout, size_t most_parts = 2);

  // Sources this many samples wide or narrower and at least this tall are split; so
  // are those this many rows high or lower (every size enlarges them) and at least this
  // many samples wide. A band's parts each keep its rows in a ring of their own, fewer
  // than the one row group that its fused groups no longer need.
  static constexpr size_t SPLIT_MAX_SAMPLES = 16;
  static constexpr uint32_t SPLIT_MIN_ROWS = uint32_t{1} << 16;
  static constexpr uint32_t SPLIT_MAX_BAND_ROWS = 16;
  static constexpr size_t SPLIT_MIN_BAND_SAMPLES = size_t{1} << 16;

 private:
  std::vector<TargetSize> targets_;
  std::vector<std::vector<size_t>> parts_;
  std::vector<std::unique_ptr<StreamResampler>> resamplers_;
  std::unique_ptr<RowPipeline> pipeline_;
};

}  // namespace icon_converter
