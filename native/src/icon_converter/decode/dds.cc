// DDS: a 128-byte header (plus an optional 20-byte extension) and the top mip level
// of the texture. We decode the block formats DXT1/3/5 (BC1/2/3) and uncompressed
// pixels described by bit masks. The block decoders are short and fully specified,
// and Debian has no small library for them, so they are written here.
#include <array>
#include <bit>
#include <cstring>

#include "decode/bits.h"
#include "decode/decoders.h"
#include "decode/reader.h"

namespace icon_converter::decode {
namespace {

Error bad(std::string_view detail) { return format_error(Format::Dds, detail); }

// Packs the first character into the lowest byte, so the result compares directly with a field
// read by le32. The array size of 5 admits four characters plus the terminator.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr uint32_t PF_ALPHAPIXELS = 0x1, PF_ALPHA = 0x2, PF_FOURCC = 0x4, PF_RGB = 0x40, PF_LUMINANCE = 0x20000;

enum class Kind { Dxt1, Dxt3, Dxt5, Masks };

// Masks apply to a pixel assembled with its first stored byte lowest. With luminance set, r serves
// all three colour outputs, and a zero a means opaque.
struct Masks {
  uint32_t bits = 0;  // bits per pixel: 8, 16, 24 or 32
  uint32_t r = 0, g = 0, b = 0, a = 0;
  bool luminance = false;
};

using Rgba = std::array<uint8_t, 4>;

// Colour endpoints are 5-6-5; `opaque` is false only for DXT1's three-colour mode.
void colour_block(const uint8_t* p, bool dxt1, std::array<Rgba, 16>& out) {
  // The raw 16-bit values are kept because their order, not the expanded colours, selects the DXT1
  // mode below.
  const uint16_t c0 = le16(p), c1 = le16(p + 2);
  auto expand = [](uint16_t c) -> Rgba {
    const unsigned r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return {expand_bits(r, 5), expand_bits(g, 6), expand_bits(b, 5), 255};
  };
  std::array<Rgba, 4> table{expand(c0), expand(c1), Rgba{}, Rgba{}};
  auto mix = [&](unsigned wa, unsigned wb, unsigned div) {
    Rgba c{};
    // Weights are applied to the widened 8-bit values and the division truncates: endpoints 255
    // and 0 give 170 and 85 for the thirds, and 127 for the half.
    for (size_t k = 0; k < 3; ++k) c[k] = uint8_t((wa * table[0][k] + wb * table[1][k]) / div);
    c[3] = 255;
    return c;
  };
  // DXT3 and DXT5 take four colours whatever the endpoint order, since their alpha is stored
  // separately. For DXT1, equal endpoints fall into the three-colour branch.
  if (!dxt1 || c0 > c1) {
    table[2] = mix(2, 1, 3);
    table[3] = mix(1, 2, 3);
  } else {
    table[2] = mix(1, 1, 2);
    table[3] = Rgba{0, 0, 0, 0};
  }
  const uint32_t indices = le32(p + 4);
  // Two bits per pixel, lowest bits first, row by row from the top left: a first index byte of
  // 0xe4 gives entries 0, 1, 2, 3 across the top row.
  for (unsigned i = 0; i < 16; ++i) out[i] = table[(indices >> (2 * i)) & 3];
}

void decode_block(Kind kind, const uint8_t* p, std::array<Rgba, 16>& out) {
  if (kind == Kind::Dxt1) return colour_block(p, true, out);
  // The colours occupy the second 8 bytes. This must run before alpha is written, because it fills
  // all four components of every pixel, alpha included.
  colour_block(p + 8, false, out);
  if (kind == Kind::Dxt3) {
    for (unsigned i = 0; i < 16; ++i) {
      const unsigned a = (p[i / 2] >> (4 * (i % 2))) & 15;
      // Multiplying by 17 repeats the nibble, so 15 becomes 255 and 8 becomes 136.
      out[i][3] = uint8_t(a * 17);
    }
    return;
  }
  const unsigned a0 = p[0], a1 = p[1];
  std::array<uint8_t, 8> alpha{uint8_t(a0), uint8_t(a1)};
  // Endpoint order again selects the mode: a0 > a1 gives six steps between the endpoints,
  // otherwise four steps plus fixed 0 and 255. For 255 and 0, entry 2 is 6 * 255 / 7 = 218.
  if (a0 > a1) {
    for (unsigned k = 1; k < 7; ++k) alpha[k + 1] = uint8_t(((7 - k) * a0 + k * a1) / 7);
  } else {
    for (unsigned k = 1; k < 5; ++k) alpha[k + 1] = uint8_t(((5 - k) * a0 + k * a1) / 5);
    alpha[6] = 0;
    alpha[7] = 255;
  }
  uint64_t bits = 0;
  // Loads the six index bytes from last to first, so p[2] ends up lowest and pixel i has its 3-bit
  // index at bit 3 * i.
  for (int k = 5; k >= 0; --k) bits = (bits << 8) | p[2 + k];
  for (unsigned i = 0; i < 16; ++i) out[i][3] = alpha[(bits >> (3 * i)) & 7];
}

// Widens the masked field of `v` to 0..255; an absent mask yields `missing`.
uint8_t channel(uint32_t v, uint32_t mask, uint8_t missing) {
  // Also keeps a zero mask away from the shift, where a count of 32 would be undefined.
  if (mask == 0) return missing;
  const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
  return expand_bits((v & mask) >> shift, static_cast<unsigned>(std::bit_width(mask >> shift)));
}

}  // namespace

// Works out the pixel format first, then checks the output size and the stored length before
// allocating. Block textures and masked pixels part ways only after that, and both deliver RGBA8.
Result<Image> dds(Bytes data, const Limits& limits) {
  ByteReader in(data);
  auto head = in.take(128);
  if (!head || le32(head->data()) != fourcc("DDS ")) return bad(head ? "bad signature" : "truncated header");
  const uint8_t* h = head->data();
  if (le32(h + 4) != 124) return bad("bad header size");
  const uint32_t height = le32(h + 12), width = le32(h + 16);
  const uint32_t pf_flags = le32(h + 80), code = le32(h + 84);
  if (width == 0 || height == 0) return bad("zero width or height");

  Kind kind = Kind::Masks;
  Masks masks;
  if (pf_flags & PF_FOURCC) {
    uint32_t dxgi = 0;
    // Taking the extension moves the reader past it, so the pixel data begins at byte 148 instead
    // of 128. For other codes dxgi stays 0, which matches none of the ranges below.
    if (code == fourcc("DX10")) {
      auto ext = in.take(20);
      if (!ext) return bad("truncated extended header");
      dxgi = le32(ext->data());
    }
    if (code == fourcc("DXT1") || (dxgi >= 70 && dxgi <= 72)) kind = Kind::Dxt1;
    else if (code == fourcc("DXT2") || code == fourcc("DXT3") || (dxgi >= 73 && dxgi <= 75)) kind = Kind::Dxt3;
    else if (code == fourcc("DXT4") || code == fourcc("DXT5") || (dxgi >= 76 && dxgi <= 78)) kind = Kind::Dxt5;
    else if (dxgi >= 27 && dxgi <= 32) masks = {32, 0xff, 0xff00, 0xff0000, 0xff000000u};
    else if (dxgi == 87 || dxgi == 91) masks = {32, 0xff0000, 0xff00, 0xff, 0xff000000u};
    else if (dxgi == 88 || dxgi == 93) masks = {32, 0xff0000, 0xff00, 0xff, 0};
    else return bad("unsupported compression");
  } else {
    masks.bits = le32(h + 88);
    masks.r = le32(h + 92);
    masks.g = le32(h + 96);
    masks.b = le32(h + 100);
    // The alpha mask counts only when a flag announces it; otherwise zero makes channel() return
    // 255 for each pixel.
    masks.a = (pf_flags & (PF_ALPHAPIXELS | PF_ALPHA)) ? le32(h + 104) : 0;
    masks.luminance = pf_flags & PF_LUMINANCE;
    if (!(pf_flags & (PF_RGB | PF_LUMINANCE | PF_ALPHA))) return bad("unsupported pixel format");
    if (masks.bits != 8 && masks.bits != 16 && masks.bits != 24 && masks.bits != 32) return bad("unsupported bit count");
    // The highest value a pixel of this size can hold, 0xffff at 16 bits. Masks reaching beyond it
    // would select bits that are never loaded.
    const uint64_t limit = masks.bits == 32 ? UINT32_MAX : (uint64_t{1} << masks.bits) - 1;
    if ((masks.r | masks.g | masks.b | masks.a) == 0 || (masks.r | masks.g | masks.b | masks.a) > limit) {
      return bad("bad colour masks");
    }
  }

  // The cap is tested before the stored length, so an oversized header is reported as too large
  // even when no pixel data follows.
  auto out_bytes = checked_pixel_bytes(width, height, Layout::RGBA8, limits);
  if (!out_bytes) return out_bytes.error();
  // Partial blocks are stored whole, so sizes round up: 5 x 1 takes 2 x 1 blocks, or 16 bytes in
  // DXT1.
  const uint64_t blocks_x = (uint64_t{width} + 3) / 4, blocks_y = (uint64_t{height} + 3) / 4;
  const uint64_t need = kind == Kind::Masks ? uint64_t{width} * height * (masks.bits / 8)
                                            : blocks_x * blocks_y * (kind == Kind::Dxt1 ? 8 : 16);
  if (need > in.remaining()) return bad("pixel data is truncated");
  const uint8_t* src = in.rest().data();

  auto image = allocate_image(width, height, Layout::RGBA8, limits);
  if (!image) return image.error();
  uint8_t* out = image->pixels.data();

  if (kind != Kind::Masks) {
    const size_t block_bytes = kind == Kind::Dxt1 ? 8 : 16;
    std::array<Rgba, 16> block;
    for (uint64_t by = 0; by < blocks_y; ++by) {
      for (uint64_t bx = 0; bx < blocks_x; ++bx, src += block_bytes) {
        decode_block(kind, src, block);
        for (unsigned i = 0; i < 16; ++i) {
          const uint64_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
          // Edge blocks can reach past the picture. Without this test, extra columns would land in
          // the next row and extra rows beyond the buffer.
          if (x < width && y < height) std::memcpy(out + (y * width + x) * 4, block[i].data(), 4);
        }
      }
    }
    return image;
  }

  const size_t step = masks.bits / 8;
  const uint64_t pixels = uint64_t{width} * height;
  for (uint64_t i = 0; i < pixels; ++i, src += step, out += 4) {
    uint32_t v = 0;
    // Builds the pixel from 1 to 4 bytes, the first one lowest; this is the order the masks
    // assume.
    for (size_t k = 0; k < step; ++k) v |= uint32_t{src[k]} << (8 * k);
    if (masks.luminance) {
      out[0] = out[1] = out[2] = channel(v, masks.r, 0);
    } else {
      out[0] = channel(v, masks.r, 0);
      out[1] = channel(v, masks.g, 0);
      out[2] = channel(v, masks.b, 0);
    }
    out[3] = channel(v, masks.a, 255);
  }
  return image;
}

}  // namespace icon_converter::decode
