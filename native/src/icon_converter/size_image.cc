// One icon size: resample, convert to 8-bit RGBA, encode as PNG.

#include "icon_converter/png_encode.h"
#include "icon_converter/resample.h"
#include "icon_converter/rgba8.h"
#include "icon_converter/size_image.h"

namespace icon_converter {

Result<std::vector<uint8_t>> make_size_png(const Image& src, uint32_t size) {
  const Image resized = resample(src, size, size);
  const std::vector<uint8_t> rgba = to_rgba8(resized);
  return encode_png_rgba8(rgba, size, size);
}

}  // namespace icon_converter
