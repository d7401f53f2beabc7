#include "icon_converter/limits.h"

namespace icon_converter {

Error too_large_error() { return Error{ErrorKind::TooLarge, "Memory limit exceeded"}; }

Result<size_t> checked_pixel_bytes(uint64_t width, uint64_t height, Layout layout, const Limits& limits) {
  auto row = mul_size(width, bytes_per_pixel(layout));
  auto all = row ? mul_size(*row, height) : std::nullopt;
  if (!all || *all > limits.max_decoded_bytes || *all > SIZE_MAX) return too_large_error();
  return static_cast<size_t>(*all);
}

Result<Image> allocate_image(uint64_t width, uint64_t height, Layout layout, const Limits& limits) {
  auto bytes = checked_pixel_bytes(width, height, layout, limits);
  if (!bytes) return bytes.error();
  if (width > UINT32_MAX || height > UINT32_MAX) return too_large_error();
  Image image;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.layout = layout;
  image.pixels.resize(*bytes);
  return image;
}

}  // namespace icon_converter
