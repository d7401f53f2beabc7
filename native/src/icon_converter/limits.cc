#include "icon_converter/limits.h"

namespace icon_converter {

Error too_large_error() { return Error{ErrorKind::TooLarge, "Memory limit exceeded"}; }

namespace {

// The largest icon side. Resizing filters every column into that many rows of f32
// samples first, so a very wide picture needs that intermediate image as well.
constexpr uint64_t LARGEST_ICON_SIDE = 256;

}  // namespace

Result<size_t> checked_pixel_bytes(uint64_t width, uint64_t height, Layout layout, const Limits& limits) {
  auto row = mul_size(width, bytes_per_pixel(layout));
  auto all = row ? mul_size(*row, height) : std::nullopt;
  if (!all || *all > limits.max_decoded_bytes || *all > SIZE_MAX) return too_large_error();
  // A few bytes of header could otherwise declare a 2^29 x 1 picture: its pixels fit
  // the cap, but resizing it would need 512 GiB of intermediate samples and hours of work.
  auto intermediate = mul_size(width, uint64_t{channel_count(layout)} * sizeof(float) * LARGEST_ICON_SIDE);
  if (!intermediate || *intermediate > limits.max_intermediate_bytes) return too_large_error();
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
