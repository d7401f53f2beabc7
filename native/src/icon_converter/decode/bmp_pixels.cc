/*
 * Splits stored pixel rows into RGB8 or RGBA8 bytes. Masks are reduced once to a shift and a
 * width, and each 16- or 32-bit pixel is then read through those values. The row unpacker keeps no
 * state and checks no lengths, so its caller must validate the bit count and supply a full row.
 */
#include "decode/bmp_pixels.h"

#include <bit>

#include "decode/bits.h"

namespace icon_converter::decode {

std::optional<BmpChannel> BmpChannel::from_mask(uint32_t mask) {
  BmpChannel c;
  c.mask = mask;
  // Returns before the shift below: countr_zero(0) is 32, and shifting a 32-bit value by 32 is
  // undefined. The zero width makes read() return 0.
  if (mask == 0) return c;
  c.shift = static_cast<unsigned>(std::countr_zero(mask));
  const uint32_t max = mask >> c.shift;
  // A solid run of ones plus one shares no bit with it: 0x1f & 0x20 is 0. A mask of 0xf801 leaves
  // 0xf800 and is refused.
  if ((max & (max + 1)) != 0) return std::nullopt;
  c.bits = static_cast<unsigned>(std::bit_width(max));
  return c;
}

uint8_t BmpChannel::read(uint32_t pixel) const { return expand_bits((pixel & mask) >> shift, bits); }

std::array<BmpChannel, 4> default_bmp_channels(unsigned bits, bool alpha) {
  if (bits == 16) {
    return {*BmpChannel::from_mask(0x7c00), *BmpChannel::from_mask(0x03e0), *BmpChannel::from_mask(0x001f), {}};
  }
  return {*BmpChannel::from_mask(0x00ff0000), *BmpChannel::from_mask(0x0000ff00), *BmpChannel::from_mask(0x000000ff),
          *BmpChannel::from_mask(alpha ? 0xff000000 : 0)};
}

void unpack_bmp_row(const uint8_t* in, uint32_t width, const BmpPixels& f, Layout out_layout, uint8_t* out) {
  const bool rgba = out_layout == Layout::RGBA8;
  const unsigned out_bpp = rgba ? 4 : 3;
  const bool has_alpha_channel = f.channels[3].mask != 0;
  for (size_t x = 0; x < width; ++x, out += out_bpp) {
    uint8_t alpha = 255;
    switch (f.bits) {
      case 1:
      case 4:
      case 8: {
        const unsigned per_byte = 8 / f.bits;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        const unsigned shift = 8 - f.bits * static_cast<unsigned>(x % per_byte + 1);
        const unsigned index = (unsigned{in[x / per_byte]} >> shift) & ((1u << f.bits) - 1);
        if (index < f.palette->size()) {
          const auto& c = (*f.palette)[index];
          out[0] = c[0], out[1] = c[1], out[2] = c[2];
        } else {
          out[0] = out[1] = out[2] = 0;
        }
        break;
      }
      case 24:
        out[0] = in[3 * x + 2];
        out[1] = in[3 * x + 1];
        out[2] = in[3 * x + 0];
        break;
      default: {  // 16 or 32 bits through the channel masks
        const uint32_t v = f.bits == 16 ? uint32_t{in[2 * x]} | (uint32_t{in[2 * x + 1]} << 8)
                                        : uint32_t{in[4 * x]} | (uint32_t{in[4 * x + 1]} << 8) |
                                              (uint32_t{in[4 * x + 2]} << 16) | (uint32_t{in[4 * x + 3]} << 24);
        out[0] = f.channels[0].read(v);
        out[1] = f.channels[1].read(v);
        out[2] = f.channels[2].read(v);
        if (has_alpha_channel) alpha = f.channels[3].read(v);
        break;
      }
    }
    if (rgba) out[3] = alpha;
  }
}

}  // namespace icon_converter::decode
