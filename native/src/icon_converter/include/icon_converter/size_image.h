#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "icon_converter/image.h"
#include "icon_converter/result.h"

namespace icon_converter {

// Resamples `src` to exactly width x height with the Lanczos (a = 3) filter, keeping
// its layout: vertical pass first, f32 intermediate, final clamp and rounding. A
// source already of that size is copied; an empty source gives zeros.
Image resample(const Image& src, uint32_t width, uint32_t height);

// The plain scalar implementation of the same arithmetic. It stays as the reference
// that every fast path must match bit for bit.
Image resample_reference(const Image& src, uint32_t width, uint32_t height);

// Converts any layout to 8-bit RGBA: width * height * 4 bytes, rows top to bottom.
std::vector<uint8_t> to_rgba8(const Image& image);

// Encodes width * height * 4 bytes of RGBA8 as a PNG with only IHDR, IDAT and IEND,
// adaptive row filters and the fast one-pass zlib coder (stored form when shorter).
// Fails only on a broken precondition of the caller (wrong buffer size, zero size).
Result<std::vector<uint8_t>> encode_png_rgba8(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

// One icon size: resample to size x size, convert to RGBA8, encode.
Result<std::vector<uint8_t>> make_size_png(const Image& src, uint32_t size);

}  // namespace icon_converter
