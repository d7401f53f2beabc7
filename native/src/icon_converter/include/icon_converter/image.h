/*
 * Describes a decoded picture and derives its sizes from the layout. Two switches give the channel
 * count and the sample width; pixel size and alpha follow from them, so width, height and layout
 * together fix the buffer length.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace icon_converter {

// Pixel layouts a decoder may deliver. Samples are stored in native byte order,
// tightly packed, rows top to bottom; 16-bit samples are uint16_t, float samples float.
enum class Layout : uint8_t { L8, LA8, RGB8, RGBA8, L16, LA16, RGB16, RGBA16, RGB32F, RGBA32F };

inline constexpr Layout ALL_LAYOUTS[] = {Layout::L8,    Layout::LA8,   Layout::RGB8,   Layout::RGBA8,
                                         Layout::L16,   Layout::LA16,  Layout::RGB16,  Layout::RGBA16,
                                         Layout::RGB32F, Layout::RGBA32F};

constexpr unsigned channel_count(Layout l) {
  switch (l) {
    case Layout::L8:
    case Layout::L16: return 1;
    case Layout::LA8:
    case Layout::LA16: return 2;
    case Layout::RGB8:
    case Layout::RGB16:
    case Layout::RGB32F: return 3;
    case Layout::RGBA8:
    case Layout::RGBA16:
    case Layout::RGBA32F: return 4;
  }
  // Reached only by a value outside the enumerators. A new layout needs a case in both switches,
  // or its pixel size comes out as 0.
  return 0;
}

constexpr unsigned bytes_per_channel(Layout l) {
  switch (l) {
    case Layout::L8:
    case Layout::LA8:
    case Layout::RGB8:
    case Layout::RGBA8: return 1;
    case Layout::L16:
    case Layout::LA16:
    case Layout::RGB16:
    case Layout::RGBA16: return 2;
    case Layout::RGB32F:
    case Layout::RGBA32F: return 4;
  }
  return 0;
}

constexpr unsigned bytes_per_pixel(Layout l) { return channel_count(l) * bytes_per_channel(l); }
constexpr bool has_alpha(Layout l) { return channel_count(l) == 2 || channel_count(l) == 4; }
constexpr bool is_float(Layout l) { return l == Layout::RGB32F || l == Layout::RGBA32F; }

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  Layout layout = Layout::RGBA8;
  std::vector<uint8_t> pixels;  // exactly height * row_bytes() bytes

  // Widening before the multiply keeps a wide row from wrapping at 32 bits: 2^29 RGBA32F pixels
  // take 2^33 bytes.
  size_t row_bytes() const { return size_t{width} * bytes_per_pixel(layout); }
};

}  // namespace icon_converter
