// The horizontal pass of a row group, and the clamp and rounding of finished output
// samples into the target. Compiled with -ffp-contract=off.

#include <algorithm>
#include <cstring>

#include "resample/stream_target.h"

namespace icon_converter {
namespace {

template <class T>
void store(uint8_t* base, size_t index, T v) {
  std::memcpy(base + index * sizeof(T), &v, sizeof(T));
}

}  // namespace

using namespace streaming;

void StreamResampler::horizontal_group(Target& t) {
  const size_t count = t.done.size();
  const float* rows[GROUP] = {};
  for (size_t r = 0; r < count; ++r) rows[r] = rows_[t.done[r]];
  // Only when some group is not fused: a band a few rows high never needs it.
  if (group_ == nullptr) group_ = arena_.floats(samples_ * GROUP);
  k_.transpose(rows, count, samples_, group_);
  horizontal_columns(t, 0, t.size.width, count);
  for (size_t b : t.done) free_rows_.push_back(b);
  t.done.clear();
  t.group_y += static_cast<uint32_t>(count);
}

// Output columns [x0, x1) of the `count` rows from t.group_y on, from the interleaved
// group; columns go to the kernel several at a time when their weights are tabled
// (an untabled column's weights live in the one scratch list).
void StreamResampler::horizontal_columns(Target& t, uint32_t x0, uint32_t x1, size_t count) {
  constexpr size_t PIXELS = simd::Kernels::HORIZONTAL_PIXELS;
  const size_t channels = channel_count(layout_);
  const size_t step = t.h.tabled() ? PIXELS : 1;
  float lanes[4 * GROUP * PIXELS];
  uint32_t first[PIXELS];
  const float* w[PIXELS];
  size_t taps[PIXELS];
  for (uint32_t x = x0; x < x1;) {
    const size_t n = std::min<size_t>(step, x1 - x);
    for (size_t j = 0; j < n; ++j) w[j] = t.h.weights(x + static_cast<uint32_t>(j), first[j], taps[j]);
    std::fill(lanes, lanes + n * channels * GROUP, 0.0f);
    k_.horizontal(group_, channels, n, first, w, taps, lanes);
    put_columns(t, x, n, count, lanes);
    x += static_cast<uint32_t>(n);
  }
}

// The finished sums of n output columns from x on, laid out as the horizontal
// kernel leaves them, clamped and rounded into the `count` rows from t.group_y on.
void StreamResampler::put_columns(Target& t, uint32_t x, size_t n, size_t count, const float* lanes) {
  switch (layout_) {
    case Layout::L8:
    case Layout::LA8:
    case Layout::RGB8:
    case Layout::RGBA8: put_columns_typed<uint8_t>(t, x, n, count, lanes); break;
    case Layout::L16:
    case Layout::LA16:
    case Layout::RGB16:
    case Layout::RGBA16: put_columns_typed<uint16_t>(t, x, n, count, lanes); break;
    case Layout::RGB32F:
    case Layout::RGBA32F: put_columns_typed<float>(t, x, n, count, lanes); break;
  }
}

template <class T>
void StreamResampler::put_columns_typed(Target& t, uint32_t x, size_t n, size_t count, const float* lanes) {
  const size_t channels = channel_count(layout_);
  const size_t out_row_samples = size_t{t.size.width} * channels;
  for (size_t r = 0; r < count; ++r) {
    uint8_t* out_row = t.out.pixels.data() + (t.group_y + r) * out_row_samples * sizeof(T);
    for (size_t j = 0; j < n; ++j) {
      for (size_t ch = 0; ch < channels; ++ch) {
        store<T>(out_row, (x + j) * channels + ch, kernel::finish<T>(lanes[(j * channels + ch) * GROUP + r]));
      }
    }
  }
}

}  // namespace icon_converter
