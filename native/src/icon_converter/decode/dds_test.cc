/*
 * Builds small DDS files in memory, decodes them and compares the resulting bytes or the kind of
 * error. A shared builder writes the header, so each case states just its format, size and body.
 * The accepted cases use pixel values that can be worked out by hand, while the refused ones
 * damage one property of a file or sit at the size cap.
 */
#include <gtest/gtest.h>

#include <vector>

#include "decode/decoder_test_util.h"
#include "decode/decoders.h"

using namespace icon_converter;

namespace {

// Overwrites four bytes in place, lowest first, so the vector must already reach at + 4.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (size_t i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

constexpr uint32_t FOURCC = 0x4, RGB = 0x40, ALPHAPIXELS = 0x1;

uint32_t code(const char (&s)[5]) { return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24; }

// A DDS header with a FourCC (block formats) or bit masks, followed by `body`.
std::vector<uint8_t> dds_file(uint32_t width, uint32_t height, uint32_t pf_flags, uint32_t fourcc,
                              std::vector<uint32_t> masks, const std::vector<uint8_t>& body) {
  // Fields not written below stay zero, including the mask fields of block formats.
  std::vector<uint8_t> out(128, 0);
  put32(out, 0, code("DDS "));
  put32(out, 4, 124);
  // The decoder does not read this field or the one at byte 76; changing either leaves these tests
  // unaffected.
  put32(out, 8, 0x100f);
  put32(out, 12, height);
  put32(out, 16, width);
  put32(out, 76, 32);
  put32(out, 80, pf_flags);
  put32(out, 84, fourcc);
  // The first entry is the bit count at byte 88; red, green, blue and alpha masks follow at 92 to
  // 104.
  for (size_t i = 0; i < masks.size(); ++i) put32(out, 88 + 4 * i, masks[i]);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Endpoints red (0xf800) and blue (0x001f); pixels 0..3 use indices 0, 1, 2, 3.
const std::vector<uint8_t> RED_BLUE_BLOCK = {0x00, 0xf8, 0x1f, 0x00, 0xe4, 0, 0, 0};

// Copies from the start of the buffer, so the result stays within the top row only if the image is
// at least `pixels` wide.
std::vector<uint8_t> first_row(const Image& image, size_t pixels) {
  return {image.pixels.begin(), image.pixels.begin() + static_cast<std::ptrdiff_t>(pixels * 4)};
}

}  // namespace

TEST(DecodeDds, DecodesBlockFormatsToRgba8) {
  // DXT1 in four-colour mode interpolates thirds; with the endpoints swapped
  // (c0 <= c1) it has three colours and transparent black.
  auto dxt1 = decode::dds(dds_file(4, 4, FOURCC, code("DXT1"), {}, RED_BLUE_BLOCK), Limits{});
  ASSERT_TRUE(dxt1) << dxt1.error().message;
  EXPECT_EQ(dxt1->layout, Layout::RGBA8);
  // Index 2 is two parts red to one part blue, 2 * 255 / 3 = 170 and 255 / 3 = 85; index 3 is the
  // reverse.
  EXPECT_EQ(first_row(*dxt1, 4), (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255}));

  auto three = decode::dds(dds_file(4, 4, FOURCC, code("DXT1"), {}, {0x1f, 0x00, 0x00, 0xf8, 0xe4, 0, 0, 0}), Limits{});
  ASSERT_TRUE(three);
  // Blue now comes first and is the smaller value, so index 2 is the truncated half, 127, and
  // index 3 has zero alpha.
  EXPECT_EQ(first_row(*three, 4), (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 255, 127, 0, 127, 255, 0, 0, 0, 0}));

  // DXT3: explicit 4-bit alpha per pixel, then a colour block.
  std::vector<uint8_t> dxt3 = {0x8f, 0x00, 0, 0, 0, 0, 0, 0};
  dxt3.insert(dxt3.end(), RED_BLUE_BLOCK.begin(), RED_BLUE_BLOCK.end());
  auto a3 = decode::dds(dds_file(4, 4, FOURCC, code("DXT3"), {}, dxt3), Limits{});
  ASSERT_TRUE(a3);
  // The byte 0x8f holds pixel 0 in its low nibble, 15 * 17 = 255, and pixel 1 in its high nibble,
  // 8 * 17 = 136.
  EXPECT_EQ(a3->pixels[3], 255);
  EXPECT_EQ(a3->pixels[7], 136);

  // DXT5: two alpha endpoints and 3-bit indices (pixel 0 index 0, pixel 1 index 2);
  // with a0 > a1, index 2 is (6 a0 + a1) / 7.
  std::vector<uint8_t> dxt5 = {255, 0, 0x10, 0, 0, 0, 0, 0};
  dxt5.insert(dxt5.end(), RED_BLUE_BLOCK.begin(), RED_BLUE_BLOCK.end());
  auto a5 = decode::dds(dds_file(4, 4, FOURCC, code("DXT5"), {}, dxt5), Limits{});
  ASSERT_TRUE(a5);
  EXPECT_EQ(a5->pixels[3], 255);
  // The index byte 0x10 has 2 in bits 3 to 5, and (6 * 255 + 0) / 7 truncates to 218.
  EXPECT_EQ(a5->pixels[7], 218);
}

TEST(DecodeDds, ClipsBlocksToOddSizes) {
  // 5 x 1 needs two blocks side by side; pixel 4 is the first pixel of the second.
  std::vector<uint8_t> body = RED_BLUE_BLOCK;
  // Both endpoints are blue and the indices are zero. Equal endpoints select three-colour mode,
  // yet index 0 is still the opaque first endpoint.
  body.insert(body.end(), {0x1f, 0x00, 0x1f, 0x00, 0, 0, 0, 0});
  auto image = decode::dds(dds_file(5, 1, FOURCC, code("DXT1"), {}, body), Limits{});
  ASSERT_TRUE(image) << image.error().message;
  // The size must be that of the picture, not of the 8 x 4 area the blocks cover. It is asserted
  // because the next check starts 16 bytes in.
  ASSERT_EQ(image->pixels.size(), 5u * 4);
  EXPECT_EQ(std::vector<uint8_t>(image->pixels.begin() + 16, image->pixels.end()), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(DecodeDds, DecodesUncompressedPixelsByTheirMasks) {
  // Bodies list the lowest byte first: {0xe0, 0x07} is the pixel 0x07e0, whose green field is a
  // full 63 and widens to 255.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {"32-bit BGRA", dds_file(1, 1, RGB | ALPHAPIXELS, 0, {32, 0xff0000, 0xff00, 0xff, 0xff000000}, {1, 2, 3, 4}), {3, 2, 1, 4}},
      {"24-bit BGR gets opaque alpha", dds_file(1, 1, RGB, 0, {24, 0xff0000, 0xff00, 0xff, 0}, {1, 2, 3}), {3, 2, 1, 255}},
      {"alpha mask ignored without its flag", dds_file(1, 1, RGB, 0, {32, 0xff0000, 0xff00, 0xff, 0xff000000}, {1, 2, 3, 0}),
       {3, 2, 1, 255}},
      {"16-bit 5-6-5 scaled to full range", dds_file(1, 1, RGB, 0, {16, 0xf800, 0x07e0, 0x001f, 0}, {0xe0, 0x07}), {0, 255, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode::dds(c.file, Limits{});
    // Stops the test on failure, since the next line dereferences the image.
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->pixels, c.pixels);
  }
}

TEST(DecodeDds, RefusesDamagedAndOversizedFiles) {
  // Also supplies the shortened header, which is refused for its length before the signature is
  // compared.
  auto bad_magic = dds_file(4, 4, FOURCC, code("DXT1"), {}, RED_BLUE_BLOCK);
  bad_magic[0] = 'X';
  // An 8 x 4 DXT1 picture needs two 8-byte blocks, so 15 bytes fall one short. The two cap cases
  // have no body: 8192 rows pass the cap and fail on missing data, while 8193 must report
  // TooLarge, which fixes the order of those checks.
  const decode_test::Refusal cases[] = {
      {"bad signature", bad_magic, ErrorKind::Decode},
      {"header cut short", std::vector<uint8_t>(bad_magic.begin() + 0, bad_magic.begin() + 100), ErrorKind::Decode},
      {"zero width", dds_file(0, 4, FOURCC, code("DXT1"), {}, RED_BLUE_BLOCK), ErrorKind::Decode},
      {"unsupported FourCC", dds_file(4, 4, FOURCC, code("ATI2"), {}, std::vector<uint8_t>(16)), ErrorKind::Decode},
      {"no colour masks", dds_file(1, 1, RGB, 0, {32, 0, 0, 0, 0}, {1, 2, 3, 4}), ErrorKind::Decode},
      {"mask wider than the pixel", dds_file(1, 1, RGB, 0, {16, 0xff0000, 0xff00, 0xff, 0}, {1, 2}), ErrorKind::Decode},
      {"odd bit count", dds_file(1, 1, RGB, 0, {12, 0xf00, 0xf0, 0xf, 0}, {1, 2}), ErrorKind::Decode},
      {"blocks one byte short", dds_file(8, 4, FOURCC, code("DXT1"), {}, std::vector<uint8_t>(15)), ErrorKind::Decode},
      {"header at the cap, no blocks", dds_file(16384, 8192, FOURCC, code("DXT5"), {}, {}), ErrorKind::Decode},
      {"header one row past the cap", dds_file(16384, 8193, FOURCC, code("DXT5"), {}, {}), ErrorKind::TooLarge},
  };
  decode_test::expect_refusals(decode::dds, "Dds", cases);
}
