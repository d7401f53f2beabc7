#pragma once

#include <cstdint>
#include <vector>

#include "icon_converter/image.h"

namespace icon_converter {

// Converts any layout to 8-bit RGBA: width * height * 4 bytes, rows top to bottom.
// Grey goes to R, G and B; no alpha gives 255; 8-bit samples are copied, 16-bit ones
// become round(v * 255 / 65535), floats are clamped to [0, 1], scaled by 255 and
// rounded (NaN gives 0). Every rounding is to nearest, halves away from zero.
std::vector<uint8_t> to_rgba8(const Image& image);

}  // namespace icon_converter
