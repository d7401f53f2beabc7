// Radiance RGBE: a text header, a resolution line, then scanlines either flat (with
// the old repeat-previous-pixel runs) or in the per-channel run-length form. Debian
// has no small decoder library for it; the scanline rules are short enough to keep
// here with every run checked against the row and the bytes left.
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decoders.h"
#include "decode/reader.h"

namespace icon_converter::decode {
namespace {

Error bad(std::string_view detail) { return format_error(Format::Hdr, detail); }

using Rgbe = std::array<uint8_t, 4>;

// "-Y <height> +X <width>" is the usual top-down form; "+Y" stores rows bottom-up.
// Column-major orders are refused rather than transposed.
bool parse_resolution(std::string_view line, uint32_t& width, uint32_t& height, bool& bottom_up) {
  auto token = [&line]() {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    const size_t n = std::min(line.find(' '), line.size());
    auto t = line.substr(0, n);
    line.remove_prefix(n);
    return t;
  };
  auto number = [](std::string_view t, uint32_t& v) {
    if (t.empty() || t.size() > 9) return false;
    v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
  };
  auto y = token(), h = token(), x = token(), w = token();
  if ((y != "-Y" && y != "+Y") || x != "+X" || !token().empty()) return false;
  bottom_up = y == "+Y";
  return number(h, height) && number(w, width);
}

// One flat scanline; (1, 1, 1, n) repeats the previous pixel n times, and
// consecutive repeat pixels extend the count by further bytes.
bool read_flat(ByteReader& in, std::vector<Rgbe>& row, size_t start) {
  unsigned shift = 0;
  for (size_t x = start; x < row.size();) {
    auto p = in.take(4);
    if (!p) return false;
    const Rgbe px{(*p)[0], (*p)[1], (*p)[2], (*p)[3]};
    if (px[0] == 1 && px[1] == 1 && px[2] == 1) {
      if (x == 0 || shift > 16) return false;
      const uint64_t count = uint64_t{px[3]} << shift;
      if (count > row.size() - x) return false;
      for (uint64_t i = 0; i < count; ++i, ++x) row[x] = row[x - 1];
      shift += 8;
    } else {
      row[x++] = px;
      shift = 0;
    }
  }
  return true;
}

bool read_scanline(ByteReader& in, std::vector<Rgbe>& row) {
  const size_t width = row.size();
  if (width < 8 || width > 0x7fff) return read_flat(in, row, 0);
  auto head = in.take(4);
  if (!head) return false;
  const uint8_t* b = head->data();
  if (b[0] != 2 || b[1] != 2 || (b[2] & 0x80)) {
    row[0] = {b[0], b[1], b[2], b[3]};
    if (b[0] == 1 && b[1] == 1 && b[2] == 1) return false;  // a repeat with nothing before it
    return read_flat(in, row, 1);
  }
  if (((size_t{b[2]} << 8) | b[3]) != width) return false;
  for (size_t c = 0; c < 4; ++c) {
    for (size_t x = 0; x < width;) {
      auto count = in.u8();
      if (!count || *count == 0) return false;
      if (*count > 128) {
        const size_t n = *count - 128u;
        auto value = in.u8();
        if (!value || n > width - x) return false;
        for (size_t i = 0; i < n; ++i) row[x++][c] = *value;
      } else {
        const size_t n = *count;
        auto values = in.take(n);
        if (!values || n > width - x) return false;
        for (size_t i = 0; i < n; ++i) row[x++][c] = (*values)[i];
      }
    }
  }
  return true;
}

}  // namespace

Result<Image> hdr(Bytes data, const Limits& limits) {
  ByteReader in(data);
  auto first = in.line();
  if (!first || first->substr(0, 2) != "#?") return bad("bad signature");
  for (;;) {
    auto line = in.line();
    if (!line) return bad("truncated header");
    if (line->empty()) break;
    if (line->substr(0, 7) == "FORMAT=" && *line != "FORMAT=32-bit_rle_rgbe") return bad("unsupported pixel format");
  }
  auto resolution = in.line();
  uint32_t width = 0, height = 0;
  bool bottom_up = false;
  if (!resolution || !parse_resolution(*resolution, width, height, bottom_up)) return bad("bad resolution line");
  if (width == 0 || height == 0) return bad("zero width or height");

  auto out_bytes = checked_pixel_bytes(width, height, Layout::RGB32F, limits);
  if (!out_bytes) return out_bytes.error();
  // Every scanline takes at least one 4-byte pixel or run header.
  if (uint64_t{height} * 4 > in.remaining()) return bad("pixel data is truncated");

  // Runs let a few bytes fill a whole row, so rows are added as they are read: a file
  // that ends early costs only the rows it reached.
  auto image = reserve_image(width, height, Layout::RGB32F, limits);
  if (!image) return image.error();
  std::vector<Rgbe> row(width);
  for (uint32_t r = 0; r < height; ++r) {
    if (!read_scanline(in, row)) return bad("pixel data is truncated or damaged");
    uint8_t* out = grow_rows(*image, size_t{r} + 1) + size_t{r} * image->row_bytes();
    for (const Rgbe& px : row) {
      const float scale = px[3] == 0 ? 0.0f : std::ldexp(1.0f, int{px[3]} - 136);
      const float rgb[3] = {float(px[0]) * scale, float(px[1]) * scale, float(px[2]) * scale};
      std::memcpy(out, rgb, sizeof rgb);
      out += sizeof rgb;
    }
  }
  if (bottom_up) flip_rows(*image);
  return image;
}

}  // namespace icon_converter::decode
