// BMP, hand-written: every count and offset in a BMP header is checked against the
// file before use. Delivers RGB8, or RGBA8 when the header gives an alpha mask.
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "decode/decoders.h"
#include "decode/reader.h"

namespace icon_converter::decode {
namespace {

enum Compression : uint32_t { RGB = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3 };

constexpr uint32_t CORE_HEADER = 12;  // the oldest header: 16-bit sizes, 3-byte palette entries
constexpr uint32_t INFO_HEADER = 40;

Error bad(std::string_view detail) { return format_error(Format::Bmp, detail); }

struct Channel {
  uint32_t mask = 0;
  unsigned shift = 0;
  uint32_t max = 0;  // mask >> shift

  static std::optional<Channel> from_mask(uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0) return c;
    c.shift = static_cast<unsigned>(std::countr_zero(mask));
    c.max = mask >> c.shift;
    if ((c.max & (c.max + 1)) != 0) return std::nullopt;  // bits must be contiguous
    return c;
  }
  uint8_t read(uint32_t pixel) const {
    if (max == 0) return 0;
    const uint64_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
};

struct Header {
  int64_t width = 0;
  int64_t height = 0;  // rows, always positive here
  bool top_down = false;
  uint16_t bits = 0;
  uint32_t compression = RGB;
  uint32_t colours_used = 0;
  std::array<Channel, 4> channels{};  // R, G, B, A
  bool has_alpha = false;
  uint32_t header_size = 0;
};

// Reads the colour masks of a bitfields image; they follow the 40-byte header or sit inside a longer one.
Status read_masks(ByteReader& r, Header& h, bool with_alpha) {
  std::array<uint32_t, 4> masks{};
  for (int i = 0; i < (with_alpha ? 4 : 3); ++i) {
    auto m = r.u32le();
    if (!m) return bad("truncated colour masks");
    masks[static_cast<size_t>(i)] = *m;
  }
  for (size_t i = 0; i < 4; ++i) {
    auto c = Channel::from_mask(masks[i]);
    if (!c) return bad("colour mask bits are not contiguous");
    h.channels[i] = *c;
  }
  return ok();
}

Result<std::vector<std::array<uint8_t, 3>>> read_palette(Bytes data, size_t at, const Header& h) {
  const size_t entry = h.header_size == CORE_HEADER ? 3 : 4;
  const uint32_t full = 1u << h.bits;
  uint32_t count = h.colours_used == 0 ? full : std::min(h.colours_used, full);
  ByteReader r(data);
  if (!r.seek(at)) return bad("palette past the end of the file");
  std::vector<std::array<uint8_t, 3>> palette;
  palette.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto e = r.take(entry);
    if (!e) return bad("truncated palette");
    palette.push_back({(*e)[2], (*e)[1], (*e)[0]});  // stored B, G, R
  }
  return palette;
}

void put_index(uint8_t* px, const std::vector<std::array<uint8_t, 3>>& palette, unsigned index) {
  // An index past the palette draws black rather than reading past it.
  if (index < palette.size()) {
    px[0] = palette[index][0];
    px[1] = palette[index][1];
    px[2] = palette[index][2];
  }
}

Status decode_rle(Bytes pixels, const Header& h, const std::vector<std::array<uint8_t, 3>>& palette, Image& img) {
  const bool four = h.compression == RLE4;
  const int64_t w = h.width, rows = h.height;
  int64_t x = 0, row = 0;  // row counts from the bottom
  ByteReader r(pixels);
  auto pixel_at = [&](int64_t px, int64_t ry) -> uint8_t* {
    if (px >= w || ry >= rows) return nullptr;  // runs past the edge are clipped
    return img.pixels.data() + static_cast<size_t>(rows - 1 - ry) * img.row_bytes() + static_cast<size_t>(px) * 3;
  };
  for (;;) {
    auto count = r.u8();
    auto value = r.u8();
    if (!count || !value) return bad("RLE data ends before its end marker");
    if (*count > 0) {
      for (unsigned i = 0; i < *count; ++i, ++x) {
        unsigned index = four ? ((i % 2 == 0) ? (*value >> 4) : (*value & 0x0f)) : *value;
        if (uint8_t* px = pixel_at(x, row)) put_index(px, palette, index);
      }
      continue;
    }
    switch (*value) {
      case 0:  // end of line
        x = 0;
        ++row;
        break;
      case 1:  // end of bitmap
        return ok();
      case 2: {  // move right and up
        auto dx = r.u8();
        auto dy = r.u8();
        if (!dx || !dy) return bad("truncated RLE delta");
        x += *dx;
        row += *dy;
        break;
      }
      default: {  // a literal run, padded to a 16-bit boundary
        const unsigned n = *value;
        const size_t bytes = four ? (n + 1) / 2 : n;
        auto run = r.take(bytes);
        if (!run) return bad("truncated RLE literal run");
        for (unsigned i = 0; i < n; ++i, ++x) {
          unsigned index = four ? (((*run)[i / 2] >> ((i % 2 == 0) ? 4 : 0)) & 0x0f) : (*run)[i];
          if (uint8_t* px = pixel_at(x, row)) put_index(px, palette, index);
        }
        if (bytes % 2 == 1 && !r.skip(1)) return bad("truncated RLE padding");
        break;
      }
    }
    if (row > rows) return bad("RLE data runs past the last row");
  }
}

}  // namespace

Result<Image> bmp(Bytes data, const Limits& limits) {
  ByteReader r(data);
  auto magic = r.take(2);
  if (!magic) return bad("the file is too short");
  if ((*magic)[0] != 'B' || (*magic)[1] != 'M') return bad("not a BMP file signature");
  if (!r.skip(8)) return bad("truncated file header");
  auto pixel_offset = r.u32le();
  auto header_size = r.u32le();
  if (!pixel_offset || !header_size) return bad("truncated file header");

  Header h;
  h.header_size = *header_size;
  uint16_t planes = 0;
  if (*header_size == CORE_HEADER) {
    auto w = r.u16le(), ht = r.u16le(), p = r.u16le(), b = r.u16le();
    if (!w || !ht || !p || !b) return bad("truncated header");
    h.width = *w;
    h.height = *ht;
    planes = *p;
    h.bits = *b;
  } else if (*header_size == INFO_HEADER || *header_size == 52 || *header_size == 56 || *header_size == 108 ||
             *header_size == 124) {
    auto w = r.u32le(), ht = r.u32le();
    auto p = r.u16le(), b = r.u16le();
    auto comp = r.u32le();
    auto rest = r.take(12);  // image size and resolution: not needed
    auto used = r.u32le();
    auto important = r.u32le();
    if (!w || !ht || !p || !b || !comp || !rest || !used || !important) return bad("truncated header");
    h.width = static_cast<int32_t>(*w);
    const int32_t signed_height = static_cast<int32_t>(*ht);
    if (signed_height == INT32_MIN) return bad("invalid height");
    h.top_down = signed_height < 0;
    h.height = h.top_down ? -int64_t{signed_height} : signed_height;
    planes = *p;
    h.bits = *b;
    h.compression = *comp;
    h.colours_used = *used;
    if (h.compression == BITFIELDS) {
      // A 40-byte header keeps its masks right after it; longer ones hold them inside.
      const bool alpha_inside = *header_size >= 56;
      if (auto s = read_masks(r, h, alpha_inside); !s) return s.error();
    }
  } else {
    return bad("unsupported header size " + std::to_string(*header_size));
  }

  if (planes != 1) return bad("the number of colour planes is not 1");
  if (h.width <= 0 || h.height <= 0) return bad("the image has no pixels");
  switch (h.compression) {
    case RGB:
      if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
        return bad("unsupported bit count " + std::to_string(h.bits));
      }
      if (h.bits == 16) {
        h.channels = {*Channel::from_mask(0x7c00), *Channel::from_mask(0x03e0), *Channel::from_mask(0x001f), {}};
      }
      break;
    case RLE8:
      if (h.bits != 8) return bad("RLE8 needs 8 bits per pixel");
      if (h.top_down) return bad("RLE images cannot be stored top-down");
      break;
    case RLE4:
      if (h.bits != 4) return bad("RLE4 needs 4 bits per pixel");
      if (h.top_down) return bad("RLE images cannot be stored top-down");
      break;
    case BITFIELDS:
      if (h.bits != 16 && h.bits != 32) return bad("bit fields need 16 or 32 bits per pixel");
      break;
    default:
      return bad("unsupported compression " + std::to_string(h.compression));
  }
  h.has_alpha = h.compression == BITFIELDS && h.channels[3].mask != 0;

  auto image = allocate_image(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height),
                              h.has_alpha ? Layout::RGBA8 : Layout::RGB8, limits);
  if (!image) return image.error();
  Image& img = *image;

  std::vector<std::array<uint8_t, 3>> palette;
  if (h.bits <= 8) {
    auto p = read_palette(data, size_t{14} + h.header_size, h);
    if (!p) return p.error();
    palette = std::move(*p);
  }

  if (*pixel_offset > data.size()) return bad("pixel data offset past the end of the file");
  const Bytes pixels = data.subspan(*pixel_offset);
  if (h.compression == RLE8 || h.compression == RLE4) {
    if (auto s = decode_rle(pixels, h, palette, img); !s) return s.error();
    return image;
  }

  const uint64_t stride = (static_cast<uint64_t>(h.width) * h.bits + 31) / 32 * 4;
  auto needed = mul_size(stride, static_cast<uint64_t>(h.height));
  if (!needed || *needed > pixels.size()) return bad("the pixel data is truncated");

  const unsigned out_bpp = bytes_per_pixel(img.layout);
  for (int64_t row = 0; row < h.height; ++row) {
    const uint8_t* in = pixels.data() + static_cast<size_t>(row) * stride;
    const int64_t y = h.top_down ? row : h.height - 1 - row;
    uint8_t* out = img.pixels.data() + static_cast<size_t>(y) * img.row_bytes();
    for (int64_t x = 0; x < h.width; ++x, out += out_bpp) {
      const size_t xs = static_cast<size_t>(x);
      switch (h.bits) {
        case 1: put_index(out, palette, (in[xs / 8] >> (7 - xs % 8)) & 1u); break;
        case 4: put_index(out, palette, (in[xs / 2] >> ((xs % 2 == 0) ? 4 : 0)) & 0x0fu); break;
        case 8: put_index(out, palette, in[xs]); break;
        case 24:
          out[0] = in[3 * xs + 2];
          out[1] = in[3 * xs + 1];
          out[2] = in[3 * xs + 0];
          break;
        case 32:
          if (h.compression == RGB) {
            out[0] = in[4 * xs + 2];
            out[1] = in[4 * xs + 1];
            out[2] = in[4 * xs + 0];
            break;
          }
          [[fallthrough]];
        default: {  // 16 bits, or 32 with bit fields
          const uint32_t v = h.bits == 16 ? uint32_t{in[2 * xs]} | (uint32_t{in[2 * xs + 1]} << 8)
                                          : uint32_t{in[4 * xs]} | (uint32_t{in[4 * xs + 1]} << 8) |
                                                (uint32_t{in[4 * xs + 2]} << 16) | (uint32_t{in[4 * xs + 3]} << 24);
          out[0] = h.channels[0].read(v);
          out[1] = h.channels[1].read(v);
          out[2] = h.channels[2].read(v);
          if (h.has_alpha) out[3] = h.channels[3].read(v);
          break;
        }
      }
    }
  }
  return image;
}

}  // namespace icon_converter::decode
