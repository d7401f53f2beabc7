// TGA: an 18-byte header, an optional colour map and raw or run-length packets.
// No Debian library decodes it on its own, and the format is small enough to read
// by hand with every count checked against the bytes left.
#include <array>
#include <cstring>
#include <vector>

#include "decode/bits.h"
#include "decode/decoders.h"
#include "decode/reader.h"

namespace icon_converter::decode {
namespace {

Error bad(std::string_view detail) { return format_error(Format::Tga, detail); }

using Rgba = std::array<uint8_t, 4>;

// One stored element (a colour-map entry or a true-colour pixel) as RGBA. Stored
// channel order is B, G, R, A; 15/16-bit values are 5-5-5 with the top bit as alpha.
Rgba colour(const uint8_t* p, unsigned bits) {
  switch (bits) {
    case 15:
    case 16: {
      const auto v = static_cast<unsigned>(p[0] | (p[1] << 8));
      return {expand_bits((v >> 10) & 31, 5), expand_bits((v >> 5) & 31, 5), expand_bits(v & 31, 5),
              static_cast<uint8_t>((v & 0x8000) ? 255 : 0)};
    }
    case 24: return {p[2], p[1], p[0], 255};
    default: return {p[2], p[1], p[0], p[3]};
  }
}

}  // namespace

Result<Image> tga(Bytes data, const Limits& limits) {
  ByteReader in(data);
  auto head = in.take(18);
  if (!head) return bad("truncated header");
  const uint8_t* h = head->data();
  const unsigned id_length = h[0], map_type = h[1], image_type = h[2];
  // The header's little-endian pairs, as unsigned numbers.
  const auto u16 = [&](size_t at) { return static_cast<unsigned>(h[at] | (h[at + 1] << 8)); };
  const unsigned map_first = u16(3), map_length = u16(5), map_bits = h[7];
  const uint32_t width = u16(12), height = u16(14);
  const unsigned depth = h[16], descriptor = h[17];
  const unsigned alpha_bits = descriptor & 0x0f;
  const bool right_to_left = descriptor & 0x10, top_down = descriptor & 0x20;

  const bool rle = image_type >= 9;
  const unsigned kind = rle ? image_type - 8 : image_type;  // 1 mapped, 2 true colour, 3 grey
  if (kind < 1 || kind > 3) return bad("unsupported image type");
  if (map_type > 1) return bad("bad colour-map type");
  if (kind == 1 && map_type != 1) return bad("colour-mapped image without a colour map");
  if (width == 0 || height == 0) return bad("zero width or height");

  Layout layout;
  switch (kind) {
    case 1:
      if (depth != 8 && depth != 16) return bad("unsupported index depth");
      layout = (map_bits == 32 || (map_bits == 16 && alpha_bits == 1)) ? Layout::RGBA8 : Layout::RGB8;
      break;
    case 2:
      if (depth != 15 && depth != 16 && depth != 24 && depth != 32) return bad("unsupported pixel depth");
      // 32-bit pixels keep their fourth byte as alpha whatever the descriptor says, as
      // common writers leave its attribute bits at 0; a 16-bit pixel's top bit is alpha
      // only when the descriptor declares exactly that one bit.
      layout = (depth == 32 || (depth == 16 && alpha_bits == 1)) ? Layout::RGBA8 : Layout::RGB8;
      break;
    default:
      if (depth != 8 && depth != 16) return bad("unsupported grey depth");
      layout = depth == 16 ? Layout::LA8 : Layout::L8;
      break;
  }
  auto out_bytes = checked_pixel_bytes(width, height, layout, limits);
  if (!out_bytes) return out_bytes.error();

  if (!in.skip(id_length)) return bad("truncated image ID");
  std::vector<Rgba> palette;
  if (map_type == 1) {
    if (map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return bad("unsupported colour-map depth");
    const size_t entry_bytes = (map_bits + 7) / 8;
    auto map = in.take(map_length * entry_bytes);
    if (!map) return bad("truncated colour map");
    if (kind == 1) {
      palette.reserve(map_length);
      for (size_t i = 0; i < map_length; ++i) palette.push_back(colour(map->data() + i * entry_bytes, map_bits));
    }
  }

  const size_t element = (depth + 7) / 8;
  const uint64_t pixels = uint64_t{width} * height;
  // The least data that could describe every pixel, checked before the buffer exists.
  const uint64_t least = rle ? (pixels + 127) / 128 * (1 + element) : pixels * element;
  if (least > in.remaining()) return bad("pixel data is truncated");

  auto image = allocate_image(width, height, layout, limits);
  if (!image) return image.error();
  const unsigned channels = channel_count(layout);

  uint64_t index = 0;  // pixels stored so far, in file order
  auto put = [&](const uint8_t* p) -> bool {
    const uint64_t row = index / width, col = index % width;
    const uint64_t y = top_down ? row : height - 1 - row;
    const uint64_t x = right_to_left ? width - 1 - col : col;
    uint8_t* out = &image->pixels[(y * width + x) * channels];
    if (kind == 3) {
      out[0] = p[0];
      if (channels == 2) out[1] = p[1];
    } else {
      Rgba c;
      if (kind == 1) {
        const auto i = static_cast<unsigned>(depth == 16 ? (p[0] | (p[1] << 8)) : p[0]);
        if (i < map_first || i - map_first >= palette.size()) return false;
        c = palette[i - map_first];
      } else {
        c = colour(p, depth);
      }
      std::memcpy(out, c.data(), channels);
    }
    ++index;
    return true;
  };

  while (index < pixels) {
    unsigned count = 1;
    bool run = false;
    if (rle) {
      auto packet = in.u8();
      if (!packet) return bad("pixel data is truncated");
      run = *packet & 0x80;
      count = (*packet & 0x7f) + 1u;
    }
    // A packet may run past the end of a row, but never past the last pixel.
    if (count > pixels - index) count = static_cast<unsigned>(pixels - index);
    if (run) {
      auto value = in.take(element);
      if (!value) return bad("pixel data is truncated");
      for (unsigned i = 0; i < count; ++i) {
        if (!put(value->data())) return bad("colour index outside the colour map");
      }
    } else {
      auto values = in.take(size_t{count} * element);
      if (!values) return bad("pixel data is truncated");
      for (unsigned i = 0; i < count; ++i) {
        if (!put(values->data() + i * element)) return bad("colour index outside the colour map");
      }
    }
  }
  return image;
}

}  // namespace icon_converter::decode
