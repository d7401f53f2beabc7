// ICO: a directory of entries, each either a whole PNG stream or a headerless BMP
// (an info header, a palette, the colour rows, then a 1-bit AND mask), with the
// bitmap's height counting both. The container is simple enough to read here; PNG
// entries go to the PNG decoder.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "decode/bmp_pixels.h"
#include "decode/decoders.h"
#include "decode/reader.h"

namespace icon_converter::decode {
namespace {

Error bad(std::string_view detail) { return format_error(Format::Ico, detail); }

struct Entry {
  uint32_t area = 0;  // directory width x height; 0 stands for 256
  uint16_t bits = 0;
  uint32_t size = 0, offset = 0;
};

int32_t as_i32(uint32_t v) { return static_cast<int32_t>(v); }

// A PNG entry is reported as an ICO problem, since the file the user chose is the icon.
Result<Image> png_entry(Bytes entry, const Limits& limits) {
  auto image = png(entry, limits);
  if (image || image.error().kind == ErrorKind::TooLarge) return image;
  const std::string& message = image.error().message;
  const size_t colon = message.find(": ");
  return bad("PNG entry: " + (colon == std::string::npos ? std::string("unreadable") : message.substr(colon + 2)));
}

Result<Image> bmp_entry(Bytes entry, const Limits& limits) {
  ByteReader in(entry);
  auto header_size = in.u32le();
  auto width_field = in.u32le();
  auto height_field = in.u32le();
  auto planes = in.u16le();
  auto bits = in.u16le();
  auto compression = in.u32le();
  if (!header_size || !width_field || !height_field || !planes || !bits || !compression) {
    return bad("truncated bitmap header");
  }
  if (*header_size < 40) return bad("unsupported bitmap header");
  const int32_t w = as_i32(*width_field), h2 = as_i32(*height_field);
  if (w <= 0 || h2 < 2) return bad("bad bitmap size");
  const uint32_t width = static_cast<uint32_t>(w), height = static_cast<uint32_t>(h2) / 2;
  const unsigned bpp = *bits;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return bad("unsupported bit depth");
  if (*compression != 0) return bad("compressed bitmap entries are not supported");

  auto out_bytes = checked_pixel_bytes(width, height, Layout::RGBA8, limits);
  if (!out_bytes) return out_bytes.error();

  if (!in.seek(20 + 12)) return bad("truncated bitmap header");
  auto colours_used = in.u32le();
  if (!colours_used || !in.seek(*header_size)) return bad("truncated bitmap header");
  BmpPalette palette;
  if (bpp <= 8) {
    const uint32_t max = 1u << bpp;
    const uint32_t count = *colours_used == 0 ? max : *colours_used;
    if (count > max) return bad("palette larger than the bit depth allows");
    auto table = in.take(size_t{count} * 4);
    if (!table) return bad("truncated palette");
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = table->data() + i * 4;
      palette.push_back({p[2], p[1], p[0]});
    }
  }

  const uint64_t colour_stride = bmp_stride(width, bpp);
  const uint64_t mask_stride = bmp_stride(width, 1);
  if (colour_stride * height > in.remaining()) return bad("colour rows are truncated");
  const uint8_t* colour = in.rest().data();
  // Some writers cut the mask short; a missing mask leaves every pixel opaque.
  const bool has_mask = mask_stride * height <= in.remaining() - colour_stride * height;
  const uint8_t* mask = has_mask ? colour + colour_stride * height : nullptr;

  auto image = allocate_image(width, height, Layout::RGBA8, limits);
  if (!image) return image.error();
  const BmpPixels format{bpp, &palette, default_bmp_channels(bpp, true)};
  bool any_alpha = false;
  for (uint64_t row = 0; row < height; ++row) {
    uint8_t* out = &image->pixels[(height - 1 - row) * width * 4];  // rows are stored bottom-up
    unpack_bmp_row(colour + row * colour_stride, width, format, Layout::RGBA8, out);
    if (bpp == 32) {
      for (uint64_t x = 0; x < width && !any_alpha; ++x) any_alpha = out[x * 4 + 3] != 0;
    }
  }
  // A 32-bit entry with any alpha carries its own transparency; otherwise the AND
  // mask decides (bit set = transparent).
  if (bpp == 32 && any_alpha) return image;
  for (uint64_t row = 0; row < height; ++row) {
    uint8_t* out = &image->pixels[(height - 1 - row) * width * 4];
    for (uint64_t x = 0; x < width; ++x) {
      const bool clear = mask && ((mask[row * mask_stride + x / 8] >> (7 - x % 8)) & 1);
      out[x * 4 + 3] = clear ? 0 : 255;
    }
  }
  return image;
}

}  // namespace

Result<Image> ico(Bytes data, const Limits& limits) {
  ByteReader in(data);
  auto reserved = in.u16le();
  auto type = in.u16le();
  auto count = in.u16le();
  if (!reserved || !type || !count) return bad("truncated header");
  if (*reserved != 0 || *type != 1) return bad("not an icon file");
  if (*count == 0) return bad("no images");

  Entry best;
  bool found = false;
  for (unsigned i = 0; i < *count; ++i) {
    auto e = in.take(16);
    if (!e) return bad("truncated directory");
    const uint8_t* p = e->data();
    Entry entry;
    const uint32_t w = p[0] == 0 ? 256 : p[0], h = p[1] == 0 ? 256 : p[1];
    entry.area = w * h;
    entry.bits = static_cast<uint16_t>(p[6] | (p[7] << 8));
    entry.size = uint32_t{p[8]} | (uint32_t{p[9]} << 8) | (uint32_t{p[10]} << 16) | (uint32_t{p[11]} << 24);
    entry.offset = uint32_t{p[12]} | (uint32_t{p[13]} << 8) | (uint32_t{p[14]} << 16) | (uint32_t{p[15]} << 24);
    if (!found || entry.area > best.area || (entry.area == best.area && entry.bits > best.bits)) best = entry;
    found = true;
  }
  if (best.offset > data.size() || best.size > data.size() - best.offset) return bad("image data lies past the end of the file");
  const Bytes entry = data.subspan(best.offset, best.size);
  static constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (entry.size() >= 8 && std::memcmp(entry.data(), PNG_SIGNATURE, 8) == 0) return png_entry(entry, limits);
  return bmp_entry(entry, limits);
}

}  // namespace icon_converter::decode
