#include "resample/parallel_resampler.h"

#include <algorithm>
#include <cassert>
#include <numeric>

#include "resample/resample_kernel.h"

namespace icon_converter {

ParallelResampler::ParallelResampler(std::span<const TargetSize> targets) : targets_(targets.begin(), targets.end()) {}

// A line's cost is its vertical pass: six or seven taps per source row and target,
// each a multiply and an add in the order of the rows, and a weight for each. A target
// whose height divides the source's has one list of weights for rows with one tap key (or reads
// them straight from its weight memo, in order); any other needs weights of its own
// at nearly every tap of every row (no two rows share a tap key), several times as
// much (docs/resampler.md has the figures). Past 2^24 rows, where float(i) coarsens,
// a row longer than the lists a resampler keeps reads its weight memo tap by tap as
// well, and then 32, 64, 128 and 16 cost nearly what 48 does.
// A band's cost is both passes over rows as wide as the source, as many as the
// target is tall: there the height is the weight.
std::vector<std::vector<size_t>> ParallelResampler::parts(std::span<const TargetSize> targets, uint32_t width, uint32_t height,
                                                Layout layout, size_t most_parts) {
  std::vector<size_t> order(targets.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const size_t samples = size_t{width} * channel_count(layout);
  const bool line = height >= SPLIT_MIN_ROWS && width > 0 && samples <= SPLIT_MAX_SAMPLES;
  const bool band = height > 0 && height <= SPLIT_MAX_BAND_ROWS && samples >= SPLIT_MIN_BAND_SAMPLES;
  if (most_parts < 2 || targets.size() < 2 || !(line || band)) return {order};
  constexpr double SHARED_LIST_COST = 1;
  constexpr double TABLE_READ_COST = 5;
  constexpr double OWN_WEIGHTS_COST = 8;
  constexpr double EXACT_ROWS = kernel::EXACT_TAPS;
  auto cost = [&](size_t i) -> double {
    const uint32_t h = targets[i].height;
    if (h == 0 || (h == height && targets[i].width == width)) return 0;
    if (band) return h;
    if (h == height) return 0;
    if (height % h != 0) return OWN_WEIGHTS_COST;
    const double taps = 6.0 * height / h;  // three target rows' spacing each way
    if (height <= EXACT_ROWS || taps <= static_cast<double>(StreamResampler::DEFAULT_MAX_STORED_WEIGHTS)) {
      return SHARED_LIST_COST;
    }
    const double past = (height - EXACT_ROWS) / height;
    return SHARED_LIST_COST * (1.0 - past) + TABLE_READ_COST * past;
  };
  // The dearest first, each to the part with the least work so far.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost(a) > cost(b); });
  const size_t count = std::min(most_parts, targets.size());
  std::vector<std::vector<size_t>> out(count);
  std::vector<double> load(count, 0.0);
  for (size_t i : order) {
    const size_t p = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    out[p].push_back(i);
    load[p] += cost(i);
  }
  for (auto& part : out) std::sort(part.begin(), part.end());
  return out;
}

void ParallelResampler::begin(uint32_t width, uint32_t height, Layout layout) {
  assert(!pipeline_);
  parts_ = parts(targets_, width, height, layout);
  std::vector<RowSink*> sinks;
  for (const auto& part : parts_) {
    std::vector<TargetSize> sizes;
    for (size_t i : part) sizes.push_back(targets_[i]);
    auto resampler = std::make_unique<StreamResampler>(sizes);
    resampler->share_memory(parts_.size());
    sinks.push_back(resampler.get());
    resamplers_.push_back(std::move(resampler));
  }
  pipeline_ = std::make_unique<RowPipeline>(sinks);
  pipeline_->begin(width, height, layout);
  // No row has reached the resamplers' threads yet.
  if (resamplers_.size() > 1) {
    std::vector<StreamResampler*> all;
    for (auto& r : resamplers_) all.push_back(r.get());
    StreamResampler::grant_memos(all);
  }
}

void ParallelResampler::row(std::span<const uint8_t> pixels) { pipeline_->rows(pixels, 1); }

void ParallelResampler::rows(std::span<const uint8_t> pixels, size_t count) { pipeline_->rows(pixels, count); }

std::vector<Image> ParallelResampler::finish() {
  assert(pipeline_);
  pipeline_->finish();
  std::vector<Image> out(targets_.size());
  for (size_t p = 0; p < parts_.size(); ++p) {
    std::vector<Image> made = resamplers_[p]->finish();
    for (size_t j = 0; j < made.size(); ++j) out[parts_[p][j]] = std::move(made[j]);
  }
  return out;
}

}  // namespace icon_converter
