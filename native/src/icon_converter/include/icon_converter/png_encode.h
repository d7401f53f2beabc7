#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "icon_converter/result.h"

namespace icon_converter {

// Encodes width * height * 4 bytes of RGBA8 as a PNG with only IHDR, IDAT and IEND:
// adaptive row filters and the fast one-pass zlib coder, or the stored (uncompressed,
// unfiltered) form when that is shorter. Fails with ErrorKind::Encode only on a
// broken precondition of the caller (buffer length not width * height * 4, zero or
// over-large dimensions); the message is the detail, without a step prefix.
Result<std::vector<uint8_t>> encode_png_rgba8(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

}  // namespace icon_converter
