// Conversion of any decoded layout to 8-bit RGBA, the pixel form the PNG encoder takes.

#include <cmath>
#include <cstring>

#include "icon_converter/rgba8.h"
#include "resample/rounding.h"

namespace icon_converter {
namespace {

uint8_t to8(uint8_t v) { return v; }

// round(v * 255 / 65535) is round(v / 257); v / 257 never lands on a half (that
// would need 2v = 257 * odd), so adding half the divisor and dividing is exact.
uint8_t to8(uint16_t v) { return static_cast<uint8_t>((uint32_t{v} + 128) / 257); }

uint8_t to8(float v) {
  if (std::isnan(v)) return 0;
  v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  return static_cast<uint8_t>(round_half_away(v * 255.0f));
}

template <class T, unsigned C>
void convert(const Image& image, std::vector<uint8_t>& out) {
  const size_t pixels = size_t{image.width} * image.height;
  const uint8_t* in = image.pixels.data();
  for (size_t p = 0; p < pixels; ++p) {
    T s[C];
    std::memcpy(s, in + p * sizeof(s), sizeof(s));  // typed view of the byte buffer
    uint8_t* o = out.data() + p * 4;
    if constexpr (C <= 2) {
      o[0] = o[1] = o[2] = to8(s[0]);
    } else {
      o[0] = to8(s[0]);
      o[1] = to8(s[1]);
      o[2] = to8(s[2]);
    }
    if constexpr (C == 2) o[3] = to8(s[1]);
    if constexpr (C == 4) o[3] = to8(s[3]);
    if constexpr (C == 1 || C == 3) o[3] = 255;
  }
}

}  // namespace

std::vector<uint8_t> to_rgba8(const Image& image) {
  std::vector<uint8_t> out(size_t{image.width} * image.height * 4);
  switch (image.layout) {
    case Layout::L8: convert<uint8_t, 1>(image, out); break;
    case Layout::LA8: convert<uint8_t, 2>(image, out); break;
    case Layout::RGB8: convert<uint8_t, 3>(image, out); break;
    case Layout::RGBA8: convert<uint8_t, 4>(image, out); break;
    case Layout::L16: convert<uint16_t, 1>(image, out); break;
    case Layout::LA16: convert<uint16_t, 2>(image, out); break;
    case Layout::RGB16: convert<uint16_t, 3>(image, out); break;
    case Layout::RGBA16: convert<uint16_t, 4>(image, out); break;
    case Layout::RGB32F: convert<float, 3>(image, out); break;
    case Layout::RGBA32F: convert<float, 4>(image, out); break;
  }
  return out;
}

}  // namespace icon_converter
