#pragma once

// The resampler's yardstick for tests, and a whole image through the real path.
//
// resample_reference() is a plain transcription of the arithmetic: the whole
// intermediate image in f32, every sample accumulated on its own. Every path of the
// engine must match it bit for bit; it shares the kernel and the weights
// (resample_kernel.h) and differs from them in loop order, buffering and vector width,
// never in the sequence of f32 operations that produces any one sample. Compiled with
// -ffp-contract=off like the engine (resample_kernel.h refuses to build otherwise).

#include <cassert>
#include <cstring>
#include <vector>

#include "icon_converter/image.h"
#include "resample/resample_kernel.h"
#include "resample/stream_resampler.h"

namespace icon_converter {
namespace reference {

using kernel::blank_image;
using kernel::finish;
using kernel::Pass;

// Typed access to the byte buffer through memcpy: the vector holds bytes, not
// uint16_t or float objects, so a pointer cast would break aliasing rules.
template <class T>
inline float load(const uint8_t* base, size_t index) {
  T v;
  std::memcpy(&v, base + index * sizeof(T), sizeof(T));
  return static_cast<float>(v);
}

template <class T>
inline void store(uint8_t* base, size_t index, T v) {
  std::memcpy(base + index * sizeof(T), &v, sizeof(T));
}

// Cases that need no filtering: target without area, empty source, same size.
inline bool trivial_case(const Image& src, uint32_t width, uint32_t height, Image& out) {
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

}  // namespace reference

// Resamples `src` to exactly width x height with the Lanczos (a = 3) filter, keeping its
// layout; a source already of that size is copied, an empty one gives an all-zero image.
inline Image resample_reference(const Image& src, uint32_t width, uint32_t height) {
  Image out;
  if (reference::trivial_case(src, width, height, out)) return out;
  switch (bytes_per_channel(src.layout)) {
    case 1: return reference::reference_impl<uint8_t>(src, width, height);
    case 2: return reference::reference_impl<uint16_t>(src, width, height);
    default: return reference::reference_impl<float>(src, width, height);
  }
}

// The same through the StreamResampler a conversion uses, with the kernels and the
// horizontal table cap chosen by the caller (0: every column's weights computed afresh).
inline Image resample_streamed(const Image& src, uint32_t width, uint32_t height,
                               const simd::Kernels& kernels = simd::best(),
                               size_t max_table_floats = StreamResampler::DEFAULT_MAX_TABLE_FLOATS) {
  assert(src.pixels.size() == src.row_bytes() * src.height);
  const TargetSize target[] = {{width, height}};
  StreamResampler resampler(target, kernels, max_table_floats);
  const size_t row_bytes = src.row_bytes();
  resampler.begin(src.width, src.height, src.layout);
  for (uint32_t y = 0; y < src.height; ++y) resampler.row({src.pixels.data() + y * row_bytes, row_bytes});
  return std::move(resampler.finish().front());
}

}  // namespace icon_converter
