// BMP, hand-written: every count and offset in a BMP header is checked against the
// file before use. Delivers RGB8, or RGBA8 when the header gives an alpha mask.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/bmp_pixels.h"
#include "decode/decoders.h"
#include "decode/reader.h"

namespace icon_converter::decode {
namespace {

enum Compression : uint32_t { RGB = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3 };

constexpr uint32_t CORE_HEADER = 12;  // the oldest header: 16-bit sizes, 3-byte palette entries
constexpr uint32_t INFO_HEADER = 40;

Error bad(std::string_view detail) { return format_error(Format::Bmp, detail); }

struct Header {
  int64_t width = 0;
  int64_t height = 0;  // rows, always positive here
  bool top_down = false;
  uint16_t bits = 0;
  uint32_t compression = RGB;
  uint32_t colours_used = 0;
  std::array<BmpChannel, 4> channels{};  // R, G, B, A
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
    auto c = BmpChannel::from_mask(masks[i]);
    if (!c) return bad("colour mask bits are not contiguous");
    h.channels[i] = *c;
  }
  return ok();
}

Result<BmpPalette> read_palette(Bytes data, size_t at, const Header& h) {
  const size_t entry = h.header_size == CORE_HEADER ? 3 : 4;
  const uint32_t full = 1u << h.bits;
  uint32_t count = h.colours_used == 0 ? full : std::min(h.colours_used, full);
  ByteReader r(data);
  if (!r.seek(at)) return bad("palette past the end of the file");
  BmpPalette palette;
  palette.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto e = r.take(entry);
    if (!e) return bad("truncated palette");
    palette.push_back({(*e)[2], (*e)[1], (*e)[0]});  // stored B, G, R
  }
  return palette;
}

// RLE rows arrive bottom row first and may skip ahead, so the picture cannot be
// checked against the file before decoding. Rows are added to the buffer in file
// order as runs reach them, and turned the right way up at the end.
Status decode_rle(Bytes pixels, const Header& h, const BmpPalette& palette, Image& img) {
  const bool four = h.compression == RLE4;
  const int64_t w = h.width, rows = h.height;
  const size_t row_bytes = img.row_bytes();
  int64_t x = 0, row = 0;  // row counts from the bottom
  ByteReader r(pixels);
  auto put = [&](int64_t px, int64_t ry, unsigned index) {
    if (px >= w || ry >= rows) return;  // runs past the edge are clipped
    uint8_t* out = grow_rows(img, static_cast<size_t>(ry) + 1) + static_cast<size_t>(ry) * row_bytes +
                   static_cast<size_t>(px) * 3;
    // An index past the palette stays black, as in uncompressed rows.
    if (index < palette.size()) std::memcpy(out, palette[index].data(), 3);
  };
  for (;;) {
    auto count = r.u8();
    auto value = r.u8();
    if (!count || !value) return bad("RLE data ends before its end marker");
    if (*count > 0) {
      for (unsigned i = 0; i < *count; ++i, ++x) {
        put(x, row, four ? ((i % 2 == 0) ? (*value >> 4) : (*value & 0x0f)) : *value);
      }
      continue;
    }
    switch (*value) {
      case 0:  // end of line
        x = 0;
        ++row;
        break;
      case 1:  // end of bitmap: rows not reached stay black
        flip_rows(img);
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
          put(x, row, four ? static_cast<unsigned>(((*run)[i / 2] >> ((i % 2 == 0) ? 4 : 0)) & 0x0f) : (*run)[i]);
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
      if (h.bits == 16 || h.bits == 32) h.channels = default_bmp_channels(h.bits, false);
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

  const Layout layout = h.has_alpha ? Layout::RGBA8 : Layout::RGB8;
  auto out_bytes = checked_pixel_bytes(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height), layout, limits);
  if (!out_bytes) return out_bytes.error();

  BmpPalette palette;
  if (h.bits <= 8) {
    auto p = read_palette(data, size_t{14} + h.header_size, h);
    if (!p) return p.error();
    palette = std::move(*p);
  }

  if (*pixel_offset > data.size()) return bad("pixel data offset past the end of the file");
  const Bytes pixels = data.subspan(*pixel_offset);
  if (h.compression == RLE8 || h.compression == RLE4) {
    auto image = reserve_image(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height), layout, limits);
    if (!image) return image.error();
    if (auto s = decode_rle(pixels, h, palette, *image); !s) return s.error();
    return image;
  }

  // Uncompressed rows must all be in the file before the buffer exists.
  const uint64_t stride = bmp_stride(static_cast<uint64_t>(h.width), h.bits);
  auto needed = mul_size(stride, static_cast<uint64_t>(h.height));
  if (!needed || *needed > pixels.size()) return bad("the pixel data is truncated");

  auto image = allocate_image(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height), layout, limits);
  if (!image) return image.error();
  BmpPixels format{h.bits, &palette, h.channels};
  for (int64_t row = 0; row < h.height; ++row) {
    const int64_t y = h.top_down ? row : h.height - 1 - row;
    unpack_bmp_row(pixels.data() + static_cast<size_t>(row) * stride, static_cast<uint32_t>(h.width), format, layout,
                   image->pixels.data() + static_cast<size_t>(y) * image->row_bytes());
  }
  return image;
}

}  // namespace icon_converter::decode
