#include "icon_converter/limits.h"

namespace icon_converter {

Error too_large_error() {
  Error error{ErrorKind::TooLarge, "Memory limit exceeded"};
  error.cause = base::Cause::TooLarge;
  return error;
}

Error too_large_error(uint64_t width, uint64_t height) {
  Error error = too_large_error();
  error.width = width;
  error.height = height;
  return error;
}

namespace {

// f32 rows of the source width that the row resampler holds: a ring of 16 source
// rows, one interleaved group of 16 for the horizontal pass, and per size at most 32
// rows in progress or awaiting that pass (never more than the size itself has):
// 5 x 32 + 16. Then two source rows on their way from the decoder's thread to the
// resampler's, when rows are wide (a source sample never takes more bytes than an f32).
constexpr uint64_t RESAMPLE_ROWS = 16 + 16 + 5 * 32 + 16 + 2;
// Horizontal weights, tabled per size: about 6 per source column when shrinking.
constexpr uint64_t WEIGHT_FLOATS_PER_COLUMN = 6 * 6;
// What does not grow with the width: vertical weights of the rows in progress (16 MiB
// at most), short tables, the six finished sizes, the chunks of narrow rows on their
// way to the resampler (1 MiB at most), and the remembered weights of the long lines
// of a very tall or very wide picture (48 MiB for the six sizes together; the
// resampler gives them more only out of the room that a picture leaves below the cap
// and this headroom).
constexpr uint64_t FIXED_WORKING_BYTES = uint64_t{24 + 6 * 8} << 20;

}  // namespace

std::optional<uint64_t> resample_working_bytes(uint64_t width, Layout layout) {
  const uint64_t per_column = (RESAMPLE_ROWS * channel_count(layout) + WEIGHT_FLOATS_PER_COLUMN) * sizeof(float);
  auto bytes = mul_size(width, per_column);
  if (!bytes || *bytes > UINT64_MAX - FIXED_WORKING_BYTES) return std::nullopt;
  return *bytes + FIXED_WORKING_BYTES;
}

Result<size_t> checked_pixel_bytes(uint64_t width, uint64_t height, Layout layout, const Limits& limits) {
  auto row = mul_size(width, bytes_per_pixel(layout));
  auto all = row ? mul_size(*row, height) : std::nullopt;
  if (!all || *all > limits.max_decoded_bytes || *all > SIZE_MAX) return too_large_error(width, height);
  // A few bytes of header could otherwise declare a 2^29 x 1 picture: its pixels fit
  // the cap, but resizing it would need hundreds of GiB of f32 rows.
  auto working = resample_working_bytes(width, layout);
  if (!working || *working > uint64_t{limits.max_decoded_bytes} + limits.resample_headroom_bytes - *all) {
    return too_large_error(width, height);
  }
  return static_cast<size_t>(*all);
}

}  // namespace icon_converter
