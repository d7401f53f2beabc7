// Lanczos (a = 3) resampling in two separable passes, vertical then horizontal.
//
// Two implementations of one arithmetic live here: resample_reference(), a plain
// transcription that stays as the yardstick, and resample(), the fast path used by
// the engine. They share the kernel and the weight computation; they differ in loop
// order, buffering and what the compiler can vectorise, never in the sequence of f32
// operations that produces any one sample. This file is compiled with
// -ffp-contract=off: a fused multiply-add would change the last bit of a pixel.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>
#include <type_traits>
#include <vector>

#include "icon_converter/limits.h"
#include "icon_converter/size_image.h"

namespace icon_converter {
namespace {

constexpr float PI_F = std::numbers::pi_v<float>;
constexpr float LANCZOS_A = 3.0f;

// sinc(x) = sin(pi x) / (pi x), sinc(0) = 1, all in f32: the product pi x is rounded
// to f32 once and that same value is both the sine's argument and the divisor.
float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * PI_F;
  return std::sin(a) / a;
}

float lanczos3(float x) {
  if (std::fabs(x) < LANCZOS_A) return sinc(x) * sinc(x / LANCZOS_A);
  return 0.0f;
}

// Geometry of one pass over lines of n source samples giving m output samples.
struct Pass {
  uint32_t n = 0;
  uint32_t m = 0;
  float ratio = 0.0f;
  float scale = 0.0f;
  float support = 0.0f;

  Pass(uint32_t n_in, uint32_t m_out) : n(n_in), m(m_out) {
    assert(n > 0 && m > 0);
    // Each count is converted to f32 on its own and then divided once in f32, so
    // for counts below 2^24 (exact in f32) ratio is the correctly rounded quotient
    // n / m. Dividing in double and narrowing afterwards would round twice and can
    // differ in the last bit; larger counts are first rounded to the nearest f32.
    ratio = static_cast<float>(n) / static_cast<float>(m);
    scale = ratio < 1.0f ? 1.0f : ratio;
    support = LANCZOS_A * scale;
  }

  // Tap range [first, end) of output sample k.
  void taps(uint32_t k, uint32_t& first, uint32_t& end) const {
    const float centre = (static_cast<float>(k) + 0.5f) * ratio;
    const auto lo = static_cast<int64_t>(std::floor(centre - support));
    const auto hi = static_cast<int64_t>(std::ceil(centre + support));
    const int64_t f = std::clamp<int64_t>(lo, 0, int64_t{n} - 1);
    const int64_t e = std::clamp<int64_t>(hi, f + 1, int64_t{n});
    first = static_cast<uint32_t>(f);
    end = static_cast<uint32_t>(e);
  }

  // Normalised weights of output sample k into `out` (resized to the tap count).
  // The sum starts at zero and runs in increasing source order, and each weight is
  // divided by it: multiplying by a reciprocal would round differently.
  uint32_t weights(uint32_t k, std::vector<float>& out) const {
    uint32_t first = 0;
    uint32_t end = 0;
    taps(k, first, end);
    const float centre = (static_cast<float>(k) + 0.5f) * ratio;
    const float c = centre - 0.5f;
    out.resize(end - first);
    float sum = 0.0f;
    for (uint32_t i = first; i < end; ++i) {
      const float w = lanczos3((static_cast<float>(i) - c) / scale);
      out[i - first] = w;
      sum = sum + w;
    }
    for (float& w : out) w = w / sum;
    return first;
  }
};

// Typed access to the byte buffer through memcpy: the vector holds bytes, not
// uint16_t or float objects, so a pointer cast would break aliasing rules.
template <class T>
float load(const uint8_t* base, size_t index) {
  T v;
  std::memcpy(&v, base + index * sizeof(T), sizeof(T));
  return static_cast<float>(v);
}

// Final clamp to the channel's range; integer channels round half away from zero.
// Written so that a NaN is not clamped by the comparisons; it then becomes 0 for
// integer channels (it can only come from NaN in a float source, which never
// reaches an integer output, so this only keeps the conversion defined).
template <class T>
T finish(float v) {
  if constexpr (std::is_same_v<T, float>) {
    if (v < 0.0f) return 0.0f;
    if (v > 1.0f) return 1.0f;
    return v;
  } else {
    constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
    if (v < 0.0f) v = 0.0f;
    if (v > hi) v = hi;
    if (std::isnan(v)) return 0;
    return static_cast<T>(std::round(v));
  }
}

template <class T>
void store(uint8_t* base, size_t index, T v) {
  std::memcpy(base + index * sizeof(T), &v, sizeof(T));
}

Image blank_image(uint32_t width, uint32_t height, Layout layout) {
  Image out;
  out.width = width;
  out.height = height;
  out.layout = layout;
  const auto bytes = mul_size(out.row_bytes(), height);
  // The caller asks for icon sizes; an unrepresentable size is a bug, not input.
  assert(bytes && *bytes <= SIZE_MAX);
  out.pixels.assign(static_cast<size_t>(*bytes), 0);
  return out;
}

// Cases that need no filtering: target without area, empty source, same size.
bool trivial_case(const Image& src, uint32_t width, uint32_t height, Image& out) {
  if (width == 0 || height == 0 || src.width == 0 || src.height == 0) {
    out = blank_image(width, height, src.layout);
    return true;
  }
  if (src.width == width && src.height == height) {
    out = src;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------
// Reference: the whole intermediate image in f32, each sample accumulated on its own.

template <class T>
Image reference_impl(const Image& src, uint32_t width, uint32_t height) {
  const size_t channels = channel_count(src.layout);
  const size_t src_w = src.width;
  const size_t src_row = src_w * channels;  // samples per source row

  // Vertical pass: source width x target height, channel scale kept, no rounding.
  std::vector<float> mid(src_w * height * channels);
  const Pass vp(src.height, height);
  std::vector<float> w;
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t first = vp.weights(y, w);
    for (size_t x = 0; x < src_w; ++x) {
      for (size_t ch = 0; ch < channels; ++ch) {
        float t = 0.0f;
        for (size_t j = 0; j < w.size(); ++j) {
          const float v = load<T>(src.pixels.data(), (first + j) * src_row + x * channels + ch);
          t = t + v * w[j];
        }
        mid[(y * src_w + x) * channels + ch] = t;
      }
    }
  }

  // Horizontal pass: target width x target height, clamped and rounded at the end.
  Image out = blank_image(width, height, src.layout);
  const Pass hp(src.width, width);
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t first = hp.weights(x, w);
    for (size_t y = 0; y < height; ++y) {
      for (size_t ch = 0; ch < channels; ++ch) {
        float t = 0.0f;
        for (size_t j = 0; j < w.size(); ++j) {
          t = t + mid[(y * src_w + first + j) * channels + ch] * w[j];
        }
        store<T>(out.pixels.data(), (y * width + x) * channels + ch, finish<T>(t));
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------
// Fast path: one output row at a time (vertical pass into a one-row f32 buffer, then
// the horizontal pass from it), with the weights of each pass computed once.

// Weights of every output sample of one pass, in one flat table. When the table
// would pass `max_floats` (only for absurdly long lines: its size is about six
// times the source line length when shrinking), nothing is stored and each request
// computes the weights afresh; the values are the same either way.
class PassWeights {
 public:
  PassWeights(const Pass& pass, size_t max_floats) : pass_(pass) {
    size_t total = 0;
    for (uint32_t k = 0; k < pass.m; ++k) {
      uint32_t first = 0;
      uint32_t end = 0;
      pass.taps(k, first, end);
      total += end - first;  // at most m * n, far below SIZE_MAX on 64-bit
      if (total > max_floats) return;
    }
    tabled_ = true;
    first_.resize(pass.m);
    offset_.resize(size_t{pass.m} + 1);
    table_.reserve(total);
    std::vector<float> w;
    for (uint32_t k = 0; k < pass.m; ++k) {
      first_[k] = pass.weights(k, w);
      offset_[k] = table_.size();
      table_.insert(table_.end(), w.begin(), w.end());
    }
    offset_[pass.m] = table_.size();
  }

  // The weights of output k; `first` receives its first tap. The span stays valid
  // until the next call on this object.
  std::span<const float> get(uint32_t k, uint32_t& first) {
    if (tabled_) {
      first = first_[k];
      return {table_.data() + offset_[k], offset_[k + 1] - offset_[k]};
    }
    first = pass_.weights(k, scratch_);
    return scratch_;
  }

 private:
  Pass pass_;
  bool tabled_ = false;
  std::vector<uint32_t> first_;
  std::vector<size_t> offset_;
  std::vector<float> table_;
  std::vector<float> scratch_;
};

// Columns per block of the vertical pass: the accumulator block (8 KiB) stays in L1
// while every tap row adds into it.
constexpr size_t VERTICAL_BLOCK = 2048;
// Output rows per group of the vertical pass, and the most f32 samples a group's
// rows may hold together (4 MiB): very wide sources get smaller groups.
constexpr size_t MAX_GROUP_ROWS = 8;
constexpr size_t GROUP_FLOATS = size_t{1} << 20;

// Adds four taps into `len` accumulators: per sample four multiply-then-add steps
// in tap order, the same operations as four single-tap sweeps without the stores
// between them. `First` starts the sum from +0 instead of the accumulator, which
// spares a sweep that would only write zeros.
template <class T, bool First>
void add_four_taps(const uint8_t* r0, size_t row_bytes, const float* w, float* a, size_t len) {
  const uint8_t* r1 = r0 + row_bytes;
  const uint8_t* r2 = r1 + row_bytes;
  const uint8_t* r3 = r2 + row_bytes;
  const float w0 = w[0];
  const float w1 = w[1];
  const float w2 = w[2];
  const float w3 = w[3];
  for (size_t e = 0; e < len; ++e) {
    float t = First ? 0.0f : a[e];
    t = t + load<T>(r0, e) * w0;
    t = t + load<T>(r1, e) * w1;
    t = t + load<T>(r2, e) * w2;
    t = t + load<T>(r3, e) * w3;
    a[e] = t;
  }
}

// One block of `len` samples (starting at sample b0 of each row) of one output row
// of the vertical pass. Every sample starts at +0 and gets one multiply and one add
// per tap in increasing source order, exactly as the reference does. The loops over
// samples carry no dependency, so the compiler vectorises them; the accumulator
// block stays in L1.
template <class T>
void vertical_block(const uint8_t* src, size_t src_row_bytes, uint32_t first, std::span<const float> w, size_t b0,
                    size_t len, float* a) {
  const size_t taps = w.size();
  const uint8_t* base = src + size_t{first} * src_row_bytes + b0 * sizeof(T);
  size_t j = 0;
  if (taps >= 4) {
    add_four_taps<T, true>(base, src_row_bytes, w.data(), a, len);
    j = 4;
  } else {
    std::fill(a, a + len, 0.0f);
  }
  for (; j + 4 <= taps; j += 4) add_four_taps<T, false>(base + j * src_row_bytes, src_row_bytes, &w[j], a, len);
  for (; j < taps; ++j) {
    const uint8_t* r = base + j * src_row_bytes;
    const float wj = w[j];
    for (size_t e = 0; e < len; ++e) a[e] = a[e] + load<T>(r, e) * wj;
  }
}

// One output row of the horizontal pass; the C channels of a pixel are independent
// chains that the compiler may run side by side. (Running the eight rows of a group
// side by side as well, through an interleaved copy, measured slower: the copy
// costs more than the shorter dependency chains save.)
template <class T, size_t C>
void horizontal_row(const float* mid, PassWeights& hw, uint32_t width, uint8_t* out_row) {
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t first = 0;
    const std::span<const float> w = hw.get(x, first);
    const float* p = mid + size_t{first} * C;
    float t[C] = {};
    for (size_t j = 0; j < w.size(); ++j) {
      const float wj = w[j];
      for (size_t ch = 0; ch < C; ++ch) t[ch] = t[ch] + p[j * C + ch] * wj;
    }
    for (size_t ch = 0; ch < C; ++ch) store<T>(out_row, size_t{x} * C + ch, finish<T>(t[ch]));
  }
}

// Output rows go in groups, block by block across the source width: the source rows
// under one group's taps (a few hundred KiB per block) stay in cache while every row
// of the group reads them, instead of streaming from memory once per output row.
// The f32 rows of a group then go through the horizontal pass one by one.
template <class T, size_t C>
Image fast_impl(const Image& src, uint32_t width, uint32_t height, size_t max_table_floats) {
  Image out = blank_image(width, height, src.layout);
  const size_t row_floats = size_t{src.width} * C;
  const size_t src_row_bytes = src.row_bytes();
  const size_t out_row_bytes = out.row_bytes();
  PassWeights vw(Pass(src.height, height), max_table_floats);
  PassWeights hw(Pass(src.width, width), max_table_floats);
  const size_t group = std::clamp<size_t>(GROUP_FLOATS / row_floats, 1, MAX_GROUP_ROWS);
  std::vector<float> mid(group * row_floats);
  for (uint32_t y0 = 0; y0 < height; y0 += static_cast<uint32_t>(group)) {
    const size_t rows = std::min<size_t>(group, height - y0);
    for (size_t b0 = 0; b0 < row_floats; b0 += VERTICAL_BLOCK) {
      const size_t len = std::min(VERTICAL_BLOCK, row_floats - b0);
      for (size_t r = 0; r < rows; ++r) {
        uint32_t first = 0;
        const std::span<const float> w = vw.get(y0 + static_cast<uint32_t>(r), first);
        vertical_block<T>(src.pixels.data(), src_row_bytes, first, w, b0, len, mid.data() + r * row_floats + b0);
      }
    }
    for (size_t r = 0; r < rows; ++r) {
      horizontal_row<T, C>(mid.data() + r * row_floats, hw, width, out.pixels.data() + (y0 + r) * out_row_bytes);
    }
  }
  return out;
}

Image fast_dispatch(const Image& src, uint32_t width, uint32_t height, size_t max_table_floats) {
  switch (src.layout) {
    case Layout::L8: return fast_impl<uint8_t, 1>(src, width, height, max_table_floats);
    case Layout::LA8: return fast_impl<uint8_t, 2>(src, width, height, max_table_floats);
    case Layout::RGB8: return fast_impl<uint8_t, 3>(src, width, height, max_table_floats);
    case Layout::RGBA8: return fast_impl<uint8_t, 4>(src, width, height, max_table_floats);
    case Layout::L16: return fast_impl<uint16_t, 1>(src, width, height, max_table_floats);
    case Layout::LA16: return fast_impl<uint16_t, 2>(src, width, height, max_table_floats);
    case Layout::RGB16: return fast_impl<uint16_t, 3>(src, width, height, max_table_floats);
    case Layout::RGBA16: return fast_impl<uint16_t, 4>(src, width, height, max_table_floats);
    case Layout::RGB32F: return fast_impl<float, 3>(src, width, height, max_table_floats);
    case Layout::RGBA32F: return fast_impl<float, 4>(src, width, height, max_table_floats);
  }
  assert(false && "unknown layout");
  return {};
}

// 16 Mi floats (64 MiB) per pass: sources up to about 2.7 million pixels on a side
// get a table for every icon size.
constexpr size_t DEFAULT_MAX_TABLE_FLOATS = size_t{16} << 20;

}  // namespace

Image resample_reference(const Image& src, uint32_t width, uint32_t height) {
  Image out;
  if (trivial_case(src, width, height, out)) return out;
  switch (bytes_per_channel(src.layout)) {
    case 1: return reference_impl<uint8_t>(src, width, height);
    case 2: return reference_impl<uint16_t>(src, width, height);
    default: return reference_impl<float>(src, width, height);
  }
}

Image resample(const Image& src, uint32_t width, uint32_t height) {
  return detail::resample_with_table_cap(src, width, height, DEFAULT_MAX_TABLE_FLOATS);
}

namespace detail {
Image resample_with_table_cap(const Image& src, uint32_t width, uint32_t height, size_t max_table_floats) {
  assert(src.pixels.size() == src.row_bytes() * src.height);
  Image out;
  if (trivial_case(src, width, height, out)) return out;
  return fast_dispatch(src, width, height, max_table_floats);
}
}  // namespace detail

}  // namespace icon_converter
