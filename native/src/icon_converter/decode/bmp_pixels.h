#pragma once

// The pixel rows of a Windows bitmap, shared by BMP files and the bitmaps inside
// ICO files: palette indices of 1, 4 or 8 bits, 24-bit B, G, R, and 16- or 32-bit
// pixels split by channel masks.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "icon_converter/image.h"

namespace icon_converter::decode {

using BmpPalette = std::vector<std::array<uint8_t, 3>>;  // R, G, B

// One colour channel of a 16- or 32-bit pixel.
struct BmpChannel {
  uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;

  // Nothing when the mask's bits are not contiguous.
  static std::optional<BmpChannel> from_mask(uint32_t mask);
  uint8_t read(uint32_t pixel) const;
};

struct BmpPixels {
  unsigned bits = 0;                    // 1, 4, 8, 16, 24 or 32
  const BmpPalette* palette = nullptr;  // for 8 bits and fewer
  std::array<BmpChannel, 4> channels{};  // R, G, B, A for 16 and 32 bits; A may be absent
};

// The masks a 16- or 32-bit bitmap without its own masks uses: 5-5-5, or B, G, R
// bytes with the fourth byte as alpha when `alpha` is set (icons) and unused if not.
std::array<BmpChannel, 4> default_bmp_channels(unsigned bits, bool alpha);

// Unpacks one stored row of `width` pixels into RGB8 or RGBA8 (`out_layout`). An
// index past the palette draws black: writers that shorten the palette leave such
// indices in unused corners, and refusing the whole picture for them helps no one.
// Without an alpha channel, RGBA8 output is opaque.
void unpack_bmp_row(const uint8_t* in, uint32_t width, const BmpPixels& format, Layout out_layout, uint8_t* out);

// Bytes in one stored row: rows are padded to 4 bytes.
constexpr uint64_t bmp_stride(uint64_t width, unsigned bits) { return (width * bits + 31) / 32 * 4; }

}  // namespace icon_converter::decode
