#pragma once

#include <cstdint>
#include <vector>

#include "icon_converter/image.h"
#include "icon_converter/result.h"

namespace icon_converter {

// One icon size from a whole decoded picture: resample to size x size (fast path),
// convert to RGBA8, encode as PNG. Fails only as encode_png_rgba8() does.
Result<std::vector<uint8_t>> make_size_png(const Image& src, uint32_t size);

}  // namespace icon_converter
