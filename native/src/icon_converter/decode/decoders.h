#pragma once

// One decoder per format family. Each takes the whole file in memory, checks every
// size and offset against what remains, checks the pixel buffer against the cap from
// the header (checked_pixel_bytes / allocate_image) before allocating it, and answers
// format_error(<its format>, detail) for content it cannot read.

#include <cstdint>
#include <span>

#include "icon_converter/decode.h"
#include "icon_converter/image.h"
#include "icon_converter/limits.h"
#include "icon_converter/result.h"

namespace icon_converter::decode {

using Bytes = std::span<const uint8_t>;

// An image with its whole pixel buffer, zeroed, for decoders that fill it in any
// order. "Memory limit exceeded" when the picture passes the cap.
Result<Image> allocate_image(uint64_t width, uint64_t height, Layout layout, const Limits& limits);

// An image whose buffer is reserved but not yet filled: rows are added as the data
// delivers them (grow_rows), so a file that claims a big picture and then ends costs
// only what its data reached. Reserving does not touch the memory; only rows that
// are added do. Fails like allocate_image() when the picture passes the cap.
Result<Image> reserve_image(uint64_t width, uint64_t height, Layout layout, const Limits& limits);

// Makes the first `rows` rows of a reserved image exist (zero where new), never
// shrinking it. Returns the start of the pixel buffer, which does not move while
// rows are added.
uint8_t* grow_rows(Image& image, size_t rows);

// Completes a reserved image whose rows were added bottom row first, and turns it
// the right way up.
void flip_rows(Image& image);

Result<Image> png(Bytes data, const Limits& limits);
Result<Image> jpeg(Bytes data, const Limits& limits);
Result<Image> gif(Bytes data, const Limits& limits);
Result<Image> webp(Bytes data, const Limits& limits);
Result<Image> pnm(Bytes data, const Limits& limits);
Result<Image> tiff(Bytes data, const Limits& limits);
Result<Image> tga(Bytes data, const Limits& limits);
Result<Image> dds(Bytes data, const Limits& limits);
Result<Image> bmp(Bytes data, const Limits& limits);
Result<Image> ico(Bytes data, const Limits& limits);
Result<Image> hdr(Bytes data, const Limits& limits);
Result<Image> exr(Bytes data, const Limits& limits);
Result<Image> farbfeld(Bytes data, const Limits& limits);
Result<Image> qoi(Bytes data, const Limits& limits);

}  // namespace icon_converter::decode
