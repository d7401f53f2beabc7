#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "icon_converter/image.h"
#include "icon_converter/result.h"

namespace icon_converter {

// The decoded pixel buffer may take at most this many bytes; there is no separate
// cap on width or height.
inline constexpr size_t MAX_DECODED_BYTES = size_t{512} * 1024 * 1024;

struct Limits {
  size_t max_decoded_bytes = MAX_DECODED_BYTES;
  // Resizing filters each column into 256 rows of f32 first; that image has its own cap.
  size_t max_intermediate_bytes = MAX_DECODED_BYTES;
};

// Overflow-safe multiply for size arithmetic on untrusted header values.
constexpr std::optional<uint64_t> mul_size(uint64_t a, uint64_t b) {
  if (b != 0 && a > UINT64_MAX / b) return std::nullopt;
  return a * b;
}

Error too_large_error();

// Byte size of a width x height buffer in `layout`, or "Memory limit exceeded" when it
// would pass the cap, or when the f32 intermediate that resizing needs (width x 256
// rows) would. Call it from the header, before any pixel buffer exists.
Result<size_t> checked_pixel_bytes(uint64_t width, uint64_t height, Layout layout, const Limits& limits);

// Allocates the pixel buffer of an image after checked_pixel_bytes() passed.
Result<Image> allocate_image(uint64_t width, uint64_t height, Layout layout, const Limits& limits);

}  // namespace icon_converter
