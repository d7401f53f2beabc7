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

// Resizing needs working memory of its own beside the decoded pixels (f32 rows of the
// source width and weight tables); both together stay within the cap plus this.
inline constexpr size_t RESAMPLE_HEADROOM_BYTES = size_t{128} * 1024 * 1024;

struct Limits {
  size_t max_decoded_bytes = MAX_DECODED_BYTES;
  size_t resample_headroom_bytes = RESAMPLE_HEADROOM_BYTES;
};

// Overflow-safe multiply for size arithmetic on untrusted header values.
constexpr std::optional<uint64_t> mul_size(uint64_t a, uint64_t b) {
  if (b != 0 && a > UINT64_MAX / b) return std::nullopt;
  return a * b;
}

// "Memory limit exceeded", with Cause::TooLarge; the second form also carries the
// picture's size as its header gave it.
Error too_large_error();
Error too_large_error(uint64_t width, uint64_t height);

// Working memory that making the six icon sizes from a source `width` samples wide
// may take at most, whatever its height (see the row resampler).
std::optional<uint64_t> resample_working_bytes(uint64_t width, Layout layout);

// Byte size of a width x height buffer in `layout`, or "Memory limit exceeded" when it
// would pass the cap, or when it and the working memory of resizing together would
// pass the cap plus the headroom (the error then carries width and height). Call it
// from the header, before any pixel buffer exists.
Result<size_t> checked_pixel_bytes(uint64_t width, uint64_t height, Layout layout, const Limits& limits);

}  // namespace icon_converter
