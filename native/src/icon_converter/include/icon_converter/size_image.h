#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "icon_converter/image.h"
#include "icon_converter/result.h"

namespace icon_converter {

// Resamples `src` to exactly width x height with the Lanczos (a = 3) filter, keeping
// its layout: vertical pass first, f32 intermediate on the channel's own scale, each
// channel (alpha too) filtered on its own, final clamp to the channel's range and
// rounding half away from zero for integer channels. A source already of that size
// is copied; an empty source (zero width or height) gives an all-zero image. Cannot
// fail; `src.pixels` must hold exactly height * row_bytes() bytes. Memory: a few
// dozen f32 rows of the source width and a horizontal weight table of about six
// floats per source column. This is the fast path (vector kernels picked for the
// CPU at run time); it matches resample_reference() bit for bit.
Image resample(const Image& src, uint32_t width, uint32_t height);

// The plain scalar implementation of the same arithmetic: the whole intermediate
// image in f32, every sample accumulated on its own. It stays as the reference that
// every fast path must match bit for bit; it is not meant for large images.
Image resample_reference(const Image& src, uint32_t width, uint32_t height);

// Converts any layout to 8-bit RGBA: width * height * 4 bytes, rows top to bottom.
// Grey goes to R, G and B; no alpha gives 255; 8-bit samples are copied, 16-bit ones
// become round(v * 255 / 65535), floats are clamped to [0, 1], scaled by 255 and
// rounded (NaN gives 0).
std::vector<uint8_t> to_rgba8(const Image& image);

// Encodes width * height * 4 bytes of RGBA8 as a PNG with only IHDR, IDAT and IEND:
// adaptive row filters and the fast one-pass zlib coder, or the stored (uncompressed,
// unfiltered) form when that is shorter. Fails with ErrorKind::Encode only on a
// broken precondition of the caller (buffer length not width * height * 4, zero or
// over-large dimensions); the message is the detail, without a step prefix.
Result<std::vector<uint8_t>> encode_png_rgba8(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

// One icon size: resample to size x size (fast path), convert to RGBA8, encode.
// Fails only as encode_png_rgba8() does.
Result<std::vector<uint8_t>> make_size_png(const Image& src, uint32_t size);

namespace detail {
// resample() with the horizontal weight-table cap made explicit (in floats), so tests
// can drive the branch that computes weights afresh for every row group, taken only
// for extremely wide sources.
Image resample_with_table_cap(const Image& src, uint32_t width, uint32_t height, size_t max_table_floats);
}  // namespace detail

}  // namespace icon_converter
