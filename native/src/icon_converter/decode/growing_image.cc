#include "decode/growing_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace icon_converter::decode {

Result<Image> reserve_image(uint64_t width, uint64_t height, Layout layout, const Limits& limits) {
  auto bytes = checked_pixel_bytes(width, height, layout, limits);
  if (!bytes) return bytes.error();
  if (width > UINT32_MAX || height > UINT32_MAX) return too_large_error(width, height);
  Image image;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.layout = layout;
  image.pixels.reserve(*bytes);
  return image;
}

Result<Image> allocate_image(uint64_t width, uint64_t height, Layout layout, const Limits& limits) {
  auto image = reserve_image(width, height, layout, limits);
  if (image) grow_rows(*image, image->height);
  return image;
}

uint8_t* grow_rows(Image& image, size_t rows) {
  const size_t bytes = std::min<size_t>(rows, image.height) * image.row_bytes();
  if (bytes > image.pixels.size()) image.pixels.resize(bytes);
  return image.pixels.data();
}

void flip_rows(Image& image) {
  const size_t row_bytes = image.row_bytes();
  uint8_t* base = grow_rows(image, image.height);
  std::vector<uint8_t> spare(row_bytes);
  // With height 0 the start value of b wraps around, and the height test stops the loop. With 3
  // rows, 0 and 2 trade places and the middle one stays.
  for (size_t a = 0, b = image.height - 1; a < b && image.height > 0; ++a, --b) {
    std::memcpy(spare.data(), base + a * row_bytes, row_bytes);
    std::memcpy(base + a * row_bytes, base + b * row_bytes, row_bytes);
    std::memcpy(base + b * row_bytes, spare.data(), row_bytes);
  }
}

}  // namespace icon_converter::decode
