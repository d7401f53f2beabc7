/*
 * Builds TGA files in memory from a header struct and a list of body bytes, then runs them through
 * decode::tga. One table pairs valid files with the layout and pixels they must give in display
 * order, covering raw and run-length data, colour maps, grey and alpha. The other lists damaged or
 * oversized files with the error kind expected for each.
 */
#include <gtest/gtest.h>

#include <vector>

#include "decode/decoder_test_util.h"
#include "decode/decoders.h"

using namespace icon_converter;

namespace {

// The defaults describe a 1 x 1 uncompressed 24-bit true-colour image stored bottom-up, so a case
// names just the fields it changes. Designated initializers must follow the declaration order,
// which is also the order in the file.
struct TgaHeader {
  uint8_t id_length = 0, map_type = 0, image_type = 2;
  uint16_t map_first = 0, map_length = 0;
  uint8_t map_bits = 0;
  uint16_t width = 1, height = 1;
  uint8_t depth = 24, descriptor = 0;
};

// Writes the 18 header bytes, 16-bit values low byte first, then the body unchanged. The four
// zeros are the image origin and put width at offset 12, where the decoder reads it. The body
// holds the ID, colour map and pixels in that order, and its length is not checked against the
// header, which lets cases cut it short.
std::vector<uint8_t> tga_file(const TgaHeader& h, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out = {h.id_length,
                              h.map_type,
                              h.image_type,
                              uint8_t(h.map_first),
                              uint8_t(h.map_first >> 8),
                              uint8_t(h.map_length),
                              uint8_t(h.map_length >> 8),
                              h.map_bits,
                              0,
                              0,
                              0,
                              0,
                              uint8_t(h.width),
                              uint8_t(h.width >> 8),
                              uint8_t(h.height),
                              uint8_t(h.height >> 8),
                              h.depth,
                              h.descriptor};
  // Appended one by one: GCC 12 sees an out-of-bounds copy in a range insert after a list start.
  for (uint8_t b : body) out.push_back(b);
  return out;
}

// Bits of the descriptor byte, whose low four bits hold the number of alpha bits; 8 |
// RIGHT_TO_LEFT therefore means eight alpha bits and mirrored columns.
constexpr uint8_t TOP_DOWN = 0x20, RIGHT_TO_LEFT = 0x10;

}  // namespace

TEST(DecodeTga, DeliversEachLayoutInDisplayOrder) {
  // In the grey RLE case, 0x82 is a run of three, which fills the first row of two and spills into
  // the second; 0x00 then introduces one raw pixel, 4. In the first colour-map case, indices start
  // at 5, so the stored 6 and 5 pick entries 1 and 0: 0x03e0 (green), then 0x7c00 (red).
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    Layout layout;
    std::vector<uint8_t> pixels;
  } cases[] = {
      // Rows are stored bottom-up unless the descriptor says otherwise; colour is B, G, R.
      {"24-bit, bottom-up", tga_file({.width = 1, .height = 2}, {1, 2, 3, 4, 5, 6}), Layout::RGB8, {6, 5, 4, 3, 2, 1}},
      {"32-bit with alpha, right to left", tga_file({.width = 2, .depth = 32, .descriptor = 8 | RIGHT_TO_LEFT}, {1, 2, 3, 4, 5, 6, 7, 8}),
       Layout::RGBA8, {7, 6, 5, 8, 3, 2, 1, 4}},
      // Writers commonly leave the attribute bits at 0 and still store alpha.
      {"32-bit without alpha bits keeps alpha", tga_file({.depth = 32}, {1, 2, 3, 77}), Layout::RGBA8, {3, 2, 1, 77}},
      {"16-bit without an alpha bit is opaque", tga_file({.depth = 16}, {0x1f, 0x00}), Layout::RGB8, {0, 0, 255}},
      {"16-bit declaring 8 alpha bits is opaque", tga_file({.depth = 16, .descriptor = 8}, {0x1f, 0x00}), Layout::RGB8,
       {0, 0, 255}},
      {"16-bit with its alpha bit", tga_file({.width = 2, .depth = 16, .descriptor = 1}, {0x1f, 0x80, 0x00, 0x7c}),
       Layout::RGBA8, {0, 0, 255, 255, 255, 0, 0, 0}},
      {"grey, RLE packet running across rows", tga_file({.image_type = 11, .width = 2, .height = 2, .depth = 8, .descriptor = TOP_DOWN}, {0x82, 9, 0x00, 4}),
       Layout::L8, {9, 9, 9, 4}},
      {"grey+alpha", tga_file({.image_type = 3, .depth = 16, .descriptor = 8}, {7, 200}), Layout::LA8, {7, 200}},
      {"colour map with a first index and 16-bit entries",
       tga_file({.id_length = 2, .map_type = 1, .image_type = 1, .map_first = 5, .map_length = 2, .map_bits = 16, .width = 2, .depth = 8, .descriptor = TOP_DOWN},
                {'i', 'd', 0x00, 0x7c, 0xe0, 0x03, 6, 5}),
       Layout::RGB8, {0, 255, 0, 255, 0, 0}},
      {"RLE colour-mapped, 32-bit entries",
       tga_file({.map_type = 1, .image_type = 9, .map_length = 1, .map_bits = 32, .width = 3, .depth = 8}, {1, 2, 3, 4, 0x82, 0}),
       Layout::RGBA8, {3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1, 4}},
  };
  for (const auto& c : cases) {
    // Names the case in any failure below, since all cases share the same checks.
    SCOPED_TRACE(c.name);
    auto image = decode::tga(c.file, Limits{});
    // Must stop the test on failure, because the next lines dereference the result.
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->layout, c.layout);
    EXPECT_EQ(image->pixels, c.pixels);
  }
}

TEST(DecodeTga, RefusesDamagedAndOversizedFiles) {
  // Several cases miss by the smallest step: 17 header bytes of 18, five pixel bytes of six, index
  // 1 in a map of one entry. The short RLE file is refused before a packet is read: 200 pixels
  // need at least two packets of four bytes, and six bytes are left. The last two sit either side
  // of the default cap: 16384 x 8192 x 4 bytes is allowed and fails for lack of pixels, one more
  // row is TooLarge.
  const decode_test::Refusal cases[] = {
      {"header cut short", std::vector<uint8_t>(17, 0), ErrorKind::Decode},
      {"no image data type", tga_file({.image_type = 0}, {1, 2, 3}), ErrorKind::Decode},
      {"colour-mapped without a map", tga_file({.image_type = 1, .depth = 8}, {0}), ErrorKind::Decode},
      {"zero height", tga_file({.height = 0}, {}), ErrorKind::Decode},
      {"unsupported depth", tga_file({.depth = 12}, {0, 0}), ErrorKind::Decode},
      {"index outside the map", tga_file({.map_type = 1, .image_type = 1, .map_length = 1, .map_bits = 24, .depth = 8}, {1, 2, 3, 1}),
       ErrorKind::Decode},
      {"colour map cut short", tga_file({.map_type = 1, .image_type = 1, .map_length = 4, .map_bits = 24, .depth = 8}, {1, 2, 3}),
       ErrorKind::Decode},
      {"ID field past the end", tga_file({.id_length = 200}, {1, 2, 3}), ErrorKind::Decode},
      {"raw pixels one byte short", tga_file({.width = 2}, {1, 2, 3, 4, 5}), ErrorKind::Decode},
      {"RLE packets end early", tga_file({.image_type = 10, .width = 200, .depth = 24}, {0x81, 1, 2, 3, 0x05, 1}),
       ErrorKind::Decode},
      {"header at the cap, no pixels", tga_file({.width = 16384, .height = 8192, .depth = 32, .descriptor = 8}, {}),
       ErrorKind::Decode},
      {"header one row past the cap", tga_file({.width = 16384, .height = 8193, .depth = 32, .descriptor = 8}, {}),
       ErrorKind::TooLarge},
  };
  decode_test::expect_refusals(decode::tga, "Tga", cases);
}
