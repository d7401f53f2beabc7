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
#include "decode/growing_image.h"
#include "icon_converter/result.h"

namespace icon_converter::decode {

using Bytes = std::span<const uint8_t>;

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
