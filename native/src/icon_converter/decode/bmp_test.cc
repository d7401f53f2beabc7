#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decode/decoder_test_util.h"
#include "decode/decoders.h"

using namespace icon_converter;

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); }
void put32(std::vector<uint8_t>& out, uint32_t v) { put16(out, v & 0xffff), put16(out, v >> 16); }

struct Bmp {
  int32_t width = 1;
  int32_t height = 1;  // negative: rows stored top-down
  uint16_t bits = 24;
  uint32_t compression = 0;
  std::vector<uint32_t> masks{};  // after a 40-byte header, or inside a 56-byte one when there are 4
  std::vector<uint8_t> palette{};  // B, G, R, 0 entries
  std::vector<uint8_t> pixels{};
};

std::vector<uint8_t> bmp_file(const Bmp& b) {
  const uint32_t header = b.masks.size() == 4 ? 56 : 40;
  const uint32_t masks_after = header == 40 ? uint32_t(b.masks.size()) * 4 : 0;
  const uint32_t offset = 14 + header + masks_after + uint32_t(b.palette.size());
  std::vector<uint8_t> out = {'B', 'M'};
  put32(out, offset + uint32_t(b.pixels.size())), put32(out, 0), put32(out, offset);
  put32(out, header), put32(out, uint32_t(b.width)), put32(out, uint32_t(b.height)), put16(out, 1), put16(out, b.bits);
  put32(out, b.compression), put32(out, 0), put32(out, 0), put32(out, 0), put32(out, uint32_t(b.palette.size() / 4));
  put32(out, 0);
  for (uint32_t m : b.masks) put32(out, m);
  out.insert(out.end(), b.palette.begin(), b.palette.end());
  out.insert(out.end(), b.pixels.begin(), b.pixels.end());
  return out;
}

// Palette entries B, G, R, 0: index 0 black, 1 red, 2 green, 3 blue.
const std::vector<uint8_t> FOUR_COLOURS = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};

}  // namespace

TEST(DecodeBmp, DeliversExactPixels) {
  const struct {
    const char* name;
    Bmp bmp;
    Layout layout;
    std::vector<uint8_t> pixels;
  } cases[] = {
      // Stored B, G, R, bottom row first, each row padded to 4 bytes.
      {"24-bit bottom-up with padding",
       {.width = 2, .height = 2, .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
       Layout::RGB8,
       {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
      {"24-bit top-down", {.width = 1, .height = -2, .pixels = {1, 2, 3, 0, 4, 5, 6, 0}}, Layout::RGB8, {3, 2, 1, 6, 5, 4}},
      // Without masks the fourth byte is unused.
      {"32-bit", {.width = 1, .bits = 32, .pixels = {1, 2, 3, 4}}, Layout::RGB8, {3, 2, 1}},
      // 5-5-5 by default: red 31, green 1, blue 3 widen to 255, 8, 24.
      {"16-bit", {.width = 1, .bits = 16, .pixels = {0x23, 0x7c, 0, 0}}, Layout::RGB8, {255, 8, 24}},
      // 5-6-5 bit fields: red 1, green 63, blue 2 widen to 8, 255, 16.
      {"16-bit fields 5-6-5",
       {.width = 1, .bits = 16, .compression = 3, .masks = {0xf800, 0x07e0, 0x001f}, .pixels = {0xe2, 0x0f, 0, 0}},
       Layout::RGB8,
       {8, 255, 16}},
      {"32-bit fields with alpha",
       {.width = 1, .bits = 32, .compression = 3, .masks = {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000},
        .pixels = {10, 20, 30, 40}},
       Layout::RGBA8,
       {10, 20, 30, 40}},
      {"1-bit", {.width = 3, .bits = 1, .palette = {9, 9, 9, 0, 1, 2, 3, 0}, .pixels = {0b01000000, 0, 0, 0}},
       Layout::RGB8, {9, 9, 9, 3, 2, 1, 9, 9, 9}},
      {"4-bit, an index past the palette is black",
       {.width = 3, .bits = 4, .palette = FOUR_COLOURS, .pixels = {0x13, 0x90, 0, 0}},
       Layout::RGB8,
       {255, 0, 0, 0, 0, 255, 0, 0, 0}},
      // RLE8, 4 x 3: a run of 2 red, end of line; a delta right 1 and up 1; a literal
      // run of 3 (padded); end of bitmap. Pixels no run reached stay black.
      {"RLE8 with end of line and delta",
       {.width = 4, .height = 3, .bits = 8, .compression = 1, .palette = FOUR_COLOURS,
        .pixels = {2, 1, 0, 0, 0, 2, 1, 1, 0, 3, 2, 3, 1, 0, 0, 1}},
       Layout::RGB8,
       {0, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
      // RLE4, 3 x 1: a run of 3 alternating 1, 2 from one byte; end of bitmap.
      {"RLE4", {.width = 3, .bits = 4, .compression = 2, .palette = FOUR_COLOURS, .pixels = {3, 0x12, 0, 1}},
       Layout::RGB8, {255, 0, 0, 0, 255, 0, 255, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode::bmp(bmp_file(c.bmp), Limits{});
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->layout, c.layout);
    EXPECT_EQ(image->pixels, c.pixels);
  }
}

TEST(DecodeBmp, RefusesDamagedAndOversizedFiles) {
  const decode_test::Refusal cases[] = {
      {"rows missing", bmp_file({.width = 2, .height = 2, .pixels = {1, 2, 3, 4, 5, 6, 0, 0}}), ErrorKind::Decode},
      {"RLE without its end marker", bmp_file({.width = 2, .bits = 8, .compression = 1, .palette = FOUR_COLOURS, .pixels = {2, 1}}),
       ErrorKind::Decode},
      {"RLE past the last row",
       bmp_file({.width = 1, .bits = 8, .compression = 1, .palette = FOUR_COLOURS, .pixels = {0, 2, 0, 5, 1, 1, 0, 1}}),
       ErrorKind::Decode},
      {"masks not contiguous", bmp_file({.width = 1, .bits = 16, .compression = 3, .masks = {0xf801, 0x07e0, 0x001e}, .pixels = {0, 0, 0, 0}}),
       ErrorKind::Decode},
      {"past the cap", bmp_file({.width = 16384, .height = 16384}), ErrorKind::TooLarge},
  };
  decode_test::expect_refusals(decode::bmp, "Bmp", cases);
}
