/*
 * Checks the PNM decoder with small files written out in the source. One test decodes well-formed
 * files and compares layout, size and the whole pixel buffer with expected values; the other lists
 * files that must be refused, each with the kind of error expected. Both build their input from a
 * text header, followed where needed by raw sample bytes. Expected 16-bit pixels are given as
 * numbers and turned into bytes in the machine's order, as the decoder delivers them, while raw
 * samples in the files are big-endian.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/decoder_test_util.h"
#include "decode/decoders.h"

using namespace icon_converter;

namespace {

// Raw samples go in `raster` because text given as a literal would end at its first zero byte.
std::vector<uint8_t> bytes(const std::string& text, const std::vector<uint8_t>& raster = {}) {
  std::vector<uint8_t> out(text.begin(), text.end());
  out.insert(out.end(), raster.begin(), raster.end());
  return out;
}

std::vector<uint8_t> u16s(const std::vector<uint16_t>& v) {
  std::vector<uint8_t> out(v.size() * 2);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

}  // namespace

TEST(DecodePnm, EachFormDeliversItsLayout) {
  // Scaled values round to nearest: grey 16 of 31 gives 132, and 512 of 1023 gives (512 * 65535 +
  // 511) / 1023 = 32800. The P1 and P4 bitmaps have 1 as black, while the PAM one has 1 as white.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    Layout layout;
    uint32_t width, height;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {"plain bitmap, 1 is black", bytes("P1\n# comment\n3 1\n1 0 1\n"), Layout::L8, 3, 1, {0, 255, 0}},
      {"plain bitmap without separators", bytes("P1 3 1 011"), Layout::L8, 3, 1, {255, 0, 0}},
      {"raw bitmap, rows padded to a byte", bytes("P4 10 2\n", {0b10000000, 0b01000000, 0x00, 0b11000000}),
       Layout::L8, 10, 2, {0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0}},
      {"raw grey, maxval 31 scaled to 8 bits", bytes("P5 3 1 31\n", {0, 16, 31}), Layout::L8, 3, 1, {0, 132, 255}},
      {"plain grey, comments between tokens", bytes("P2 # w\n2 # h\n1 #m\n255\n7 200\n"), Layout::L8, 2, 1, {7, 200}},
      {"plain grey, 16 bits", bytes("P2 2 1 65535 0 65535"), Layout::L16, 2, 1, u16s({0, 65535})},
      {"raw colour, 8 bits", bytes("P6 1 1 255\n", {1, 2, 3}), Layout::RGB8, 1, 1, {1, 2, 3}},
      {"raw colour, maxval 1023 scaled to 16 bits", bytes("P6 1 1 1023\n", {0x03, 0xff, 0x02, 0x00, 0, 0}),
       Layout::RGB16, 1, 1, u16s({65535, 32800, 0})},
      {"plain colour", bytes("P3 1 1 255 9 8 7"), Layout::RGB8, 1, 1, {9, 8, 7}},
      {"PAM grey+alpha", bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", {5, 6}),
       Layout::LA8, 1, 1, {5, 6}},
      {"PAM black-and-white, 1 is white", bytes("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", {0, 1}),
       Layout::L8, 2, 1, {0, 255}},
      {"PAM RGBA, 16 bits", bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n", {1, 2, 3, 4, 5, 6, 0xff, 0xfe}),
       Layout::RGBA16, 1, 1, u16s({0x0102, 0x0304, 0x0506, 0xfffe})},
      {"PAM without tuple type, by depth", bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", {7, 8, 9}),
       Layout::RGB8, 1, 1, {7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode::pnm(c.file, Limits{});
    // Stops before the result is dereferenced when decoding failed, and prints the reason.
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->layout, c.layout);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->pixels, c.pixels);
  }
}

TEST(DecodePnm, RefusesDamagedAndOversizedFiles) {
  // The order of the decoder's checks decides the kind: a size over the cap is TooLarge even
  // though the pixels are missing too. 32768 x 16385 is 32768 bytes past 512 MiB. The plain colour
  // case with five of its six samples has 10 bytes left after the header, so it gets past the
  // early length check and fails while reading samples.
  const decode_test::Refusal cases[] = {
      {"unknown magic", bytes("P9 1 1 255\n", {0}), ErrorKind::Decode},
      {"PNG signature", bytes("\x89PNG\r\n\x1a\n"), ErrorKind::Decode},
      {"empty", bytes(""), ErrorKind::Decode},
      {"maxval 0", bytes("P5 1 1 0\n", {0}), ErrorKind::Decode},
      {"maxval past 16 bits", bytes("P5 1 1 65536\n", {0, 0}), ErrorKind::Decode},
      {"sample above maxval", bytes("P5 2 1 100\n", {50, 101}), ErrorKind::Decode},
      {"plain sample above maxval", bytes("P2 1 1 9 10"), ErrorKind::Decode},
      {"zero width", bytes("P5 0 1 255\n"), ErrorKind::Decode},
      {"raw pixels one byte short", bytes("P6 2 1 255\n", {1, 2, 3, 4, 5}), ErrorKind::Decode},
      {"plain pixels missing", bytes("P3 2 1 255 1 2 3 4 5"), ErrorKind::Decode},
      {"plain bitmap with a stray digit", bytes("P1 2 1 0 2"), ErrorKind::Decode},
      {"header without its separator", bytes("P5 1 1 255"), ErrorKind::Decode},
      {"PAM tuple type disagrees with depth", bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", {1, 2, 3}),
       ErrorKind::Decode},
      {"PAM depth 5", bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", {1, 2, 3, 4, 5}), ErrorKind::Decode},
      {"PAM without ENDHDR", bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"), ErrorKind::Decode},
      {"PAM missing its height", bytes("P7\nWIDTH 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {1}), ErrorKind::Decode},
      // 32768 x 16384 grey bytes are exactly 512 MiB: allowed, then short of pixels.
      {"header at the cap, no pixels", bytes("P5 32768 16384 255\n"), ErrorKind::Decode},
      {"header one row past the cap", bytes("P5 32768 16385 255\n"), ErrorKind::TooLarge},
      {"huge plain header", bytes("P3 4294967295 4294967295 255\n"), ErrorKind::TooLarge},
  };
  decode_test::expect_refusals(decode::pnm, "Pnm", cases);
}
