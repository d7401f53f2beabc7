// Lanczos (a = 3) resampling in two separable passes, vertical then horizontal.
//
// Two implementations of one arithmetic: resample_reference(), a plain transcription
// that stays as the yardstick, and resample(), the fast path, which feeds the
// source's rows to a StreamResampler (row_resampler.cc, with vector kernels per
// instruction set). They share the kernel and the weights (resample_kernel.h); they
// differ in loop order, buffering and vector width, never in the sequence of f32
// operations that produces any one sample. This file is compiled with
// -ffp-contract=off: a fused multiply-add would change the last bit of a pixel.

#include <cassert>
#include <cstring>
#include <vector>

#include "icon_converter/limits.h"
#include "icon_converter/resample.h"
#include "resample/resample_kernel.h"
#include "resample/stream_resampler.h"

namespace icon_converter {
namespace {

using kernel::finish;
using kernel::Pass;
using kernel::blank_image;

// Typed access to the byte buffer through memcpy: the vector holds bytes, not
// uint16_t or float objects, so a pointer cast would break aliasing rules.
template <class T>
float load(const uint8_t* base, size_t index) {
  T v;
  std::memcpy(&v, base + index * sizeof(T), sizeof(T));
  return static_cast<float>(v);
}

template <class T>
void store(uint8_t* base, size_t index, T v) {
  std::memcpy(base + index * sizeof(T), &v, sizeof(T));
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

// The whole intermediate image in f32, each sample accumulated on its own.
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
  return detail::resample_with(src, width, height, simd::best(), StreamResampler::DEFAULT_MAX_TABLE_FLOATS);
}

namespace detail {

Image resample_with(const Image& src, uint32_t width, uint32_t height, const simd::Kernels& kernels,
                    size_t max_table_floats) {
  assert(src.pixels.size() == src.row_bytes() * src.height);
  Image out;
  if (trivial_case(src, width, height, out)) return out;
  const TargetSize target[] = {{width, height}};
  StreamResampler resampler(target, kernels, max_table_floats);
  const size_t row_bytes = src.row_bytes();
  resampler.begin(src.width, src.height, src.layout);
  for (uint32_t y = 0; y < src.height; ++y) resampler.row({src.pixels.data() + y * row_bytes, row_bytes});
  return std::move(resampler.finish().front());
}

Image resample_with_table_cap(const Image& src, uint32_t width, uint32_t height, size_t max_table_floats) {
  return resample_with(src, width, height, simd::best(), max_table_floats);
}

}  // namespace detail

}  // namespace icon_converter
