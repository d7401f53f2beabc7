#pragma once

// Synthetic, fully deterministic benchmark inputs: integer arithmetic and a fixed
// pseudo-random sequence only, so every machine and every run makes the same pixels
// and, with the same libpng/libjpeg, the same files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "icon_converter/image.h"
#include "icon_converter/result.h"

namespace bench {

// A logo: transparent background, an anti-aliased disc with a colour gradient, a
// ring and a few bars, so alpha has hard, soft and empty regions. RGBA8.
icon_converter::Image make_logo(uint32_t side);

// A photo-like picture: smooth gradients, soft blobs, a striped texture patch and
// sensor-like noise of +-`noise` levels. RGB8.
icon_converter::Image make_photo(uint32_t width, uint32_t height, int noise);

// The same picture in any layout (grey, alpha, 16-bit and float variants derived from
// the RGB8 photo), for benchmarks and tests that sweep layouts.
icon_converter::Image make_in_layout(uint32_t width, uint32_t height, icon_converter::Layout layout);

// PNG bytes through libpng at zlib level 6 with its adaptive filters (what common
// tools write); 8-bit L, LA, RGB, RGBA only.
std::vector<uint8_t> encode_png(const icon_converter::Image& image);

// Baseline JPEG bytes through libjpeg at the given quality, 4:2:0; RGB8 or L8 only.
std::vector<uint8_t> encode_jpeg(const icon_converter::Image& image, int quality);

// The side-by-side inputs, written into `dir` unless a file of that name is already
// there: logo1024.png, photo4000.jpg, big8000.png, and grey line1x4194304.png,
// line4194304x1.png and wide524288x8.png with square2048.png of the same pixel count.
// Answers the error text of the first write that failed.
icon_converter::Status write_side_by_side_inputs(const std::filesystem::path& dir);

}  // namespace bench
