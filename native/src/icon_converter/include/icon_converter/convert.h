#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "icon_converter/limits.h"
#include "icon_converter/result.h"

namespace icon_converter {

// Sizes of every icon we write, in the order they are made, listed and stored.
inline constexpr std::array<uint32_t, 6> ICON_SIZES = {256, 128, 64, 48, 32, 16};

// Paths are UTF-8 text, as the platform layer takes them.

// Decodes `input`, writes a six-size icon beside it under the first free name (the
// input with extension "ico", then "<stem>_(1).ico", "<stem>_(2).ico", ...) and
// answers the path written, or the full error text (Korean step prefix + detail).
// Never truncates an existing file. The file is created only after decoding; when
// a later step fails it is removed again, so a failed call leaves nothing behind.
// Running out of memory is a failure like any other ("Memory limit exceeded").
Result<std::string> convert_to_ico(std::string_view input, const Limits& limits = {});

// The same conversion, with the icon written into the existing folder `output_dir`
// instead of beside the source: the free-name rule then applies among the names
// in that folder.
Result<std::string> convert_to_ico(std::string_view input, std::string_view output_dir, const Limits& limits = {});

// What every name that the free-name rule may give `input`'s icon starts with: the
// file name's stem (a leading full stop belongs to the name) without any trailing
// "_(N)". Inputs with the same root compete for the same names in one folder: photo.png
// and photo_(1).png may both end up wanting photo_(1).ico.
std::string naming_root(std::string_view input);

}  // namespace icon_converter
