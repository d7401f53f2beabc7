// QOI, read here rather than through the reference decoder: that one decodes into
// its own buffer, which would then be copied, doubling the memory of a picture at
// the cap; and it silently repeats the last pixel when the data runs out, where we
// want the end marker and every op present.
#include <array>
#include <climits>
#include <cstring>

#include "decode/decoders.h"
#include "decode/reader.h"

namespace icon_converter::decode {
namespace {

// The limit the reference decoder applies; files past it are refused the same way.
constexpr uint64_t QOI_PIXELS_MAX = 400000000;

constexpr uint8_t OP_INDEX = 0x00, OP_DIFF = 0x40, OP_LUMA = 0x80, OP_RUN = 0xc0, OP_RGB = 0xfe, OP_RGBA = 0xff;
constexpr uint8_t OP_MASK = 0xc0;

// Decodes every pixel of `out` (3 or 4 bytes each) from the ops; false when the ops
// run out first.
bool decode_ops(Bytes ops, unsigned channels, std::vector<uint8_t>& out) {
  using Rgba = std::array<uint8_t, 4>;
  std::array<Rgba, 64> seen{};
  Rgba px{0, 0, 0, 255};
  ByteReader in(ops);
  unsigned run = 0;
  for (size_t at = 0; at < out.size(); at += channels) {
    if (run > 0) {
      --run;
    } else {
      auto op = in.u8();
      if (!op) return false;
      if (*op == OP_RGB || *op == OP_RGBA) {
        auto v = in.take(*op == OP_RGB ? 3 : 4);
        if (!v) return false;
        px[0] = (*v)[0], px[1] = (*v)[1], px[2] = (*v)[2];
        if (*op == OP_RGBA) px[3] = (*v)[3];
      } else if ((*op & OP_MASK) == OP_INDEX) {
        px = seen[*op];
      } else if ((*op & OP_MASK) == OP_DIFF) {
        px[0] = static_cast<uint8_t>(px[0] + ((*op >> 4) & 3) - 2);
        px[1] = static_cast<uint8_t>(px[1] + ((*op >> 2) & 3) - 2);
        px[2] = static_cast<uint8_t>(px[2] + (*op & 3) - 2);
      } else if ((*op & OP_MASK) == OP_LUMA) {
        auto b = in.u8();
        if (!b) return false;
        const int dg = (*op & 0x3f) - 32;
        px[0] = static_cast<uint8_t>(px[0] + dg - 8 + ((*b >> 4) & 0x0f));
        px[1] = static_cast<uint8_t>(px[1] + dg);
        px[2] = static_cast<uint8_t>(px[2] + dg - 8 + (*b & 0x0f));
      } else if ((*op & OP_MASK) == OP_RUN) {  // this pixel and up to 61 more repeat the last one
        run = *op & 0x3f;
      }
      seen[(px[0] * 3u + px[1] * 5u + px[2] * 7u + px[3] * 11u) % 64] = px;
    }
    std::memcpy(&out[at], px.data(), channels);
  }
  return true;
}

}  // namespace

Result<Image> qoi(Bytes data, const Limits& limits) {
  ByteReader in(data);
  auto magic = in.take(4);
  if (!magic || std::memcmp(magic->data(), "qoif", 4) != 0) return format_error(Format::Qoi, "bad signature");
  auto width = in.u32be();
  auto height = in.u32be();
  auto channels = in.u8();
  auto colorspace = in.u8();
  if (!width || !height || !channels || !colorspace) return format_error(Format::Qoi, "truncated header");
  if (*channels != 3 && *channels != 4) return format_error(Format::Qoi, "channel count must be 3 or 4");
  if (*colorspace > 1) return format_error(Format::Qoi, "unknown colour space");
  if (*width == 0 || *height == 0) return format_error(Format::Qoi, "zero width or height");

  const Layout layout = *channels == 4 ? Layout::RGBA8 : Layout::RGB8;
  auto bytes = checked_pixel_bytes(*width, *height, layout, limits);
  if (!bytes) return bytes.error();
  // The reference decoder refuses more than this many pixels.
  if (uint64_t{*height} >= QOI_PIXELS_MAX / *width) return format_error(Format::Qoi, "too many pixels");

  static constexpr uint8_t END_MARKER[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  if (data.size() < 14 + sizeof END_MARKER || data.size() > INT_MAX ||
      std::memcmp(data.data() + data.size() - sizeof END_MARKER, END_MARKER, sizeof END_MARKER) != 0) {
    return format_error(Format::Qoi, "data is truncated (no end marker)");
  }

  // One op describes at most 62 pixels, so a file too short to describe them all is
  // refused before a buffer exists.
  const uint64_t op_bytes = data.size() - 14 - sizeof END_MARKER;
  if (op_bytes * 62 < uint64_t{*width} * *height) return format_error(Format::Qoi, "data is truncated");

  auto image = allocate_image(*width, *height, layout, limits);
  if (!image) return image.error();
  if (!decode_ops(data.subspan(14, static_cast<size_t>(op_bytes)), *channels, image->pixels)) {
    return format_error(Format::Qoi, "data is truncated");
  }
  return image;
}

}  // namespace icon_converter::decode
