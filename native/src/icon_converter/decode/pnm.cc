// The PNM family (PBM, PGM, PPM in plain and raw form, and PAM). Its headers are a
// few decimal tokens, so a small bounds-checked reader is clearer than a library.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "decode/decoders.h"
#include "decode/reader.h"

namespace icon_converter::decode {
namespace {

Error bad(std::string_view detail) { return format_error(Format::Pnm, detail); }

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Skips whitespace and '#' comments, which may sit between any two header tokens.
void skip_space_and_comments(ByteReader& in) {
  while (auto c = in.peek()) {
    if (*c == '#') {
      // The line end itself stays unread here and is then skipped as whitespace by the outer loop.
      // A comment that runs to the end of the input ends both loops.
      while (auto d = in.peek()) {
        if (*d == '\n' || *d == '\r') break;
        in.skip(1);
      }
    } else if (is_space(*c)) {
      in.skip(1);
    } else {
      return;
    }
  }
}

// A decimal number no larger than `max`; stops at the first non-digit.
std::optional<uint32_t> read_number(ByteReader& in, uint32_t max) {
  skip_space_and_comments(in);
  auto c = in.peek();
  if (!c || !is_digit(*c)) return std::nullopt;
  // `v` is at most `max` before each step, so the 64-bit product can't overflow however long the
  // number is. A digit that would pass the limit stays unread: with max 65535, "65536" stops
  // before its last 6.
  uint64_t v = 0;
  while ((c = in.peek()) && is_digit(*c)) {
    v = v * 10 + static_cast<uint64_t>(*c - '0');
    if (v > max) return std::nullopt;
    in.skip(1);
  }
  return static_cast<uint32_t>(v);
}

struct Header {
  char kind = 0;  // '1'..'7'
  // `depth` counts samples per pixel. Bitmaps have no maxval in their header and keep the 1.
  uint32_t width = 0, height = 0, depth = 0, maxval = 1;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(static_cast<uint8_t>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<uint8_t>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<uint32_t> parse_u32(std::string_view s) {
  s = trim(s);
  // UINT32_MAX has ten digits, and any ten digits fit in 64 bits, so the range check can wait
  // until after the loop.
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(static_cast<uint8_t>(c))) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// The depth a known tuple type needs; 0 for types we take by depth alone.
uint32_t tuple_depth(std::string_view type) {
  if (type == "BLACKANDWHITE" || type == "GRAYSCALE") return 1;
  if (type == "BLACKANDWHITE_ALPHA" || type == "GRAYSCALE_ALPHA") return 2;
  if (type == "RGB") return 3;
  if (type == "RGB_ALPHA") return 4;
  return 0;
}

// The lines may come in any order, and a repeated number line replaces the earlier value. The have
// flags tell a missing field from one given as 0, which is refused with a different message.
Result<Header> read_pam_header(ByteReader& in) {
  Header h;
  h.kind = '7';
  bool have_w = false, have_h = false, have_d = false, have_m = false;
  std::string tuple_type;
  for (;;) {
    auto line = in.line();
    if (!line) return bad("PAM header has no ENDHDR");
    std::string_view l = trim(*line);
    if (l.empty() || l.front() == '#') continue;
    if (l == "ENDHDR") break;
    const size_t sp = l.find_first_of(" \t");
    std::string_view key = l.substr(0, sp);
    std::string_view value = sp == std::string_view::npos ? std::string_view{} : trim(l.substr(sp));
    if (key == "TUPLTYPE") {
      if (!tuple_type.empty()) tuple_type += ' ';
      tuple_type += value;
      continue;
    }
    auto v = parse_u32(value);
    if (key == "WIDTH" && v) h.width = *v, have_w = true;
    else if (key == "HEIGHT" && v) h.height = *v, have_h = true;
    else if (key == "DEPTH" && v) h.depth = *v, have_d = true;
    else if (key == "MAXVAL" && v) h.maxval = *v, have_m = true;
    else return bad("bad PAM header line");
  }
  if (!have_w || !have_h || !have_d || !have_m) return bad("PAM header misses a field");
  // layout_for indexes its tables with depth - 1, so this range has to hold before a header is
  // returned.
  if (h.depth < 1 || h.depth > 4) return bad("PAM depth must be 1 to 4");
  const uint32_t want = tuple_depth(tuple_type);
  if (want != 0 && want != h.depth) return bad("PAM tuple type does not match its depth");
  return h;
}

Result<Header> read_header(ByteReader& in) {
  if (in.remaining() < 2 || *in.peek() != 'P') return bad("bad signature");
  in.skip(1);
  Header h;
  h.kind = static_cast<char>(in.peek().value_or(0));
  in.skip(1);
  if (h.kind < '1' || h.kind > '7') return bad("bad signature");
  if (h.kind == '7') return read_pam_header(in);

  auto w = read_number(in, UINT32_MAX);
  auto ht = read_number(in, UINT32_MAX);
  if (!w || !ht) return bad("bad width or height");
  h.width = *w;
  h.height = *ht;
  h.depth = (h.kind == '3' || h.kind == '6') ? 3 : 1;
  if (h.kind != '1' && h.kind != '4') {
    auto m = read_number(in, UINT32_MAX);
    if (!m) return bad("bad maxval");
    h.maxval = *m;
  }
  // Exactly one whitespace byte separates a raw header from its samples.
  if (in.at_end() || !is_space(*in.peek())) return bad("header is truncated");
  // Just one byte, because a raw sample may itself look like whitespace: a grey value of 10 is a
  // newline. Plain forms leave it for their sample loop.
  if (h.kind != '1' && h.kind != '2' && h.kind != '3') in.skip(1);
  return h;
}

Layout layout_for(uint32_t depth, bool wide) {
  static constexpr Layout NARROW[] = {Layout::L8, Layout::LA8, Layout::RGB8, Layout::RGBA8};
  static constexpr Layout WIDE[] = {Layout::L16, Layout::LA16, Layout::RGB16, Layout::RGBA16};
  return wide ? WIDE[depth - 1] : NARROW[depth - 1];
}

}  // namespace

Result<Image> pnm(Bytes data, const Limits& limits) {
  ByteReader in(data);
  auto header = read_header(in);
  if (!header) return header.error();
  const Header& h = *header;
  if (h.maxval < 1 || h.maxval > 65535) return bad("maxval must be 1 to 65535");
  if (h.width == 0 || h.height == 0) return bad("zero width or height");

  const bool plain = h.kind == '1' || h.kind == '2' || h.kind == '3';
  const bool wide = h.maxval > 255;
  const Layout layout = layout_for(h.depth, wide);
  // The cap is checked before the products below are formed; 4294967295 x 4294967295 x 3 wouldn't
  // fit in 64 bits.
  auto out_bytes = checked_pixel_bytes(h.width, h.height, layout, limits);
  if (!out_bytes) return out_bytes.error();

  const uint64_t samples = uint64_t{h.width} * h.height * h.depth;  // bounded by the cap above
  // Checked before allocating, so a short file never costs a full buffer: a raw sample
  // takes one or two bytes, a raw bitmap row (w + 7) / 8, a plain sample at least a digit.
  uint64_t need = samples;
  if (h.kind == '4') need = (uint64_t{h.width} + 7) / 8 * h.height;
  else if (!plain && wide) need = samples * 2;
  if (need > in.remaining()) return bad("pixel data is truncated");

  auto image = allocate_image(h.width, h.height, layout, limits);
  if (!image) return image.error();
  uint8_t* out8 = image->pixels.data();

  // Scales to the full range, rounding to nearest by adding half of maxval: with maxval 31, 16
  // becomes (4080 + 15) / 31 = 132. `v` must not exceed maxval, or the result might not fit its
  // type; the loops below check that first. 16-bit samples are stored in the machine's byte order.
  auto store = [&](uint64_t i, uint32_t v) {
    if (wide) {
      const auto s = static_cast<uint16_t>(h.maxval == 65535 ? v : (uint64_t{v} * 65535 + h.maxval / 2) / h.maxval);
      std::memcpy(out8 + i * 2, &s, 2);
    } else {
      out8[i] = static_cast<uint8_t>(h.maxval == 255 ? v : (v * 255 + h.maxval / 2) / h.maxval);
    }
  };

  if (h.kind == '4') {
    const Bytes raster = in.rest();
    const size_t row_bytes = (size_t{h.width} + 7) / 8;
    for (size_t y = 0; y < h.height; ++y) {
      for (size_t x = 0; x < h.width; ++x) {
        // The leftmost pixel is the highest bit, and each row starts on a new byte: x = 9 is bit 6
        // of the row's second byte. A set bit is black, unlike in a PAM bitmap, where `store`
        // turns 1 into 255.
        const bool black = (raster[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
        out8[y * h.width + x] = black ? 0 : 255;
      }
    }
    return image;
  }
  if (h.kind == '1') {
    // Samples are single digits that need no separators, so "011" is three pixels; read_number
    // would take it as one number.
    for (uint64_t i = 0; i < samples; ++i) {
      skip_space_and_comments(in);
      if (in.at_end()) return bad("pixel data is truncated");
      const uint8_t c = *in.peek();
      if (c != '0' && c != '1') return bad("bad bitmap sample");
      in.skip(1);
      out8[i] = c == '1' ? 0 : 255;
    }
    return image;
  }
  if (plain) {
    for (uint64_t i = 0; i < samples; ++i) {
      // The early length check counted only one byte per sample, so the data can still run out
      // here. Reading up to 65535 rather than maxval lets a value between the two get its own
      // message.
      auto v = read_number(in, 65535);
      if (!v) return bad(in.at_end() ? "pixel data is truncated" : "bad sample");
      if (*v > h.maxval) return bad("sample exceeds maxval");
      store(i, *v);
    }
    return image;
  }
  // At least `need` bytes are known to remain, so the loop can index without further checks.
  // Two-byte samples are big-endian in the file: 0x03 0xff is 1023.
  const uint8_t* src = in.rest().data();
  for (uint64_t i = 0; i < samples; ++i) {
    const uint32_t v = wide ? uint32_t{src[2 * i]} << 8 | src[2 * i + 1] : src[i];
    if (v > h.maxval) return bad("sample exceeds maxval");
    store(i, v);
  }
  return image;
}

}  // namespace icon_converter::decode
