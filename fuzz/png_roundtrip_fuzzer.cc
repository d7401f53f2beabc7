// Our PNG encoder against an independent decoder: random RGBA8 pixels go through
// encode_png_rgba8() and must come back from libpng byte for byte.
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "icon_converter/png_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the size (1..256 a side, as icons are); the rest are
  // the pixels, repeated to fill the picture.
  const uint32_t width = uint32_t{data[0]} + 1, height = uint32_t{data[1]} + 1;
  const std::span<const uint8_t> source(data + 2, size - 2);
  std::vector<uint8_t> rgba(size_t{width} * height * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = source.empty() ? 0 : source[i % source.size()];

  auto png = icon_converter::encode_png_rgba8(rgba, width, height);
  if (!png) std::abort();

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png->data(), png->size())) std::abort();
  image.format = PNG_FORMAT_RGBA;
  if (image.width != width || image.height != height) std::abort();
  std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) std::abort();
  if (decoded != rgba) std::abort();
  return 0;
}
