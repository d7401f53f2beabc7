/*
 * Joins text headers to handwritten pixel bytes, runs decode::hdr on them and checks the floats or
 * the kind of refusal. The width picks the scanline form under test: rows under 8 pixels are read
 * flat, while the width-8 rows here open with 2, 2 and the width to select the run-length form.
 * The expected values are exact in binary, so plain equality is enough.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/decoder_test_util.h"
#include "decode/decoders.h"

using namespace icon_converter;

namespace {

std::vector<uint8_t> hdr_file(const std::string& header, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<float> floats(const Image& image) {
  std::vector<float> out(image.pixels.size() / 4);
  std::memcpy(out.data(), image.pixels.data(), image.pixels.size());
  return out;
}

// Ends with the blank line that closes the header, so a test appends the resolution line directly.
const std::string HEAD = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";

}  // namespace

TEST(DecodeHdr, DeliversLinearRgbFloats) {
  // Mantissas scaled by 2^(e - 136): exponent 129 makes 128 one and 64 one half;
  // exponent 0 is black whatever the mantissas.
  auto flat = decode::hdr(hdr_file(HEAD + "-Y 1 +X 2\n", {128, 64, 0, 129, 200, 200, 200, 0}), Limits{});
  ASSERT_TRUE(flat) << flat.error().message;
  EXPECT_EQ(flat->layout, Layout::RGB32F);
  EXPECT_EQ(floats(*flat), (std::vector<float>{1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f}));

  // "+Y" stores the bottom row first.
  auto bottom_up = decode::hdr(hdr_file(HEAD + "+Y 2 +X 1\n", {128, 128, 128, 129, 64, 64, 64, 129}), Limits{});
  ASSERT_TRUE(bottom_up);
  // The file's first row holds 1.0 and comes out last.
  EXPECT_EQ(floats(*bottom_up), (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f}));

  // The old run form repeats the previous pixel: (1, 1, 1, n).
  auto old_runs = decode::hdr(hdr_file(HEAD + "-Y 1 +X 4\n", {128, 0, 0, 129, 1, 1, 1, 3}), Limits{});
  ASSERT_TRUE(old_runs) << old_runs.error().message;
  // One stored pixel and three repeats fill the width of 4.
  EXPECT_EQ(floats(*old_runs), (std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}));
}

TEST(DecodeHdr, ReadsRunLengthScanlines) {
  // Width 8: each channel is a run (count > 128) or literals (count <= 128).
  std::vector<uint8_t> row = {2, 2, 0, 8};
  row.insert(row.end(), {128 + 8, 128});                       // R: eight times 128
  // The two pieces must add up to the row's 8 pixels: 0, 64, 0, 64, then four zeros.
  row.insert(row.end(), {4, 0, 64, 0, 64, 128 + 4, 0});        // G: literals, then a run
  row.insert(row.end(), {128 + 8, 0});                         // B
  row.insert(row.end(), {128 + 8, 129});                       // E
  auto image = decode::hdr(hdr_file(HEAD + "-Y 1 +X 8\n", row), Limits{});
  ASSERT_TRUE(image) << image.error().message;
  const auto f = floats(*image);
  ASSERT_EQ(f.size(), 24u);
  // Indices are 3 * pixel + channel: f[4] and f[10] are the green literals 64 of pixels 1 and 3,
  // and f[13] is the first green value of the run, at pixel 4.
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 0.0f);
  EXPECT_EQ(f[4], 0.5f);
  EXPECT_EQ(f[10], 0.5f);
  EXPECT_EQ(f[13], 0.0f);
}

TEST(DecodeHdr, RefusesDamagedAndOversizedFiles) {
  // Bytes 2 and 3 hold the width, high byte first, and must match the resolution line.
  std::vector<uint8_t> rle_head = {2, 2, 0, 8};
  auto overlong_run = rle_head;
  // A count of 137 means a run of 9 in a row of 8.
  overlong_run.push_back(128 + 9);
  overlong_run.push_back(1);
  // A zero count would not move the reader along the row, so it counts as damage.
  auto zero_count = rle_head;
  zero_count.push_back(0);
  zero_count.push_back(1);
  // Nine digits are the most the resolution parser accepts, so the huge case gets as far as the
  // cap. The cap is checked before the bytes left, which makes it TooLarge even with no pixel
  // data.
  const decode_test::Refusal cases[] = {
      {"no signature", hdr_file("P6\n1 1 255\n", {1, 2, 3}), ErrorKind::Decode},
      {"XYZE pixels", hdr_file("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n", {1, 1, 1, 1}), ErrorKind::Decode},
      {"header without its blank line", hdr_file("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", {}), ErrorKind::Decode},
      {"column-major resolution", hdr_file(HEAD + "+X 1 -Y 1\n", {1, 2, 3, 4}), ErrorKind::Decode},
      {"zero width", hdr_file(HEAD + "-Y 1 +X 0\n", {}), ErrorKind::Decode},
      {"flat pixels cut short", hdr_file(HEAD + "-Y 1 +X 2\n", {1, 2, 3, 4, 5}), ErrorKind::Decode},
      {"repeat before any pixel", hdr_file(HEAD + "-Y 1 +X 2\n", {1, 1, 1, 2}), ErrorKind::Decode},
      {"repeat past the row", hdr_file(HEAD + "-Y 1 +X 2\n", {9, 9, 9, 9, 1, 1, 1, 5}), ErrorKind::Decode},
      {"run past the row", hdr_file(HEAD + "-Y 1 +X 8\n", overlong_run), ErrorKind::Decode},
      {"zero-length run", hdr_file(HEAD + "-Y 1 +X 8\n", zero_count), ErrorKind::Decode},
      {"run header with the wrong width", hdr_file(HEAD + "-Y 1 +X 8\n", {2, 2, 0, 9}), ErrorKind::Decode},
      {"buffer one byte over a small cap", hdr_file(HEAD + "-Y 1 +X 2\n", std::vector<uint8_t>(8, 100)), ErrorKind::TooLarge, 23},
      {"huge resolution", hdr_file(HEAD + "-Y 999999999 +X 999999999\n", {}), ErrorKind::TooLarge},
  };
  decode_test::expect_refusals(decode::hdr, "Hdr", cases);
  // Two pixels of three 4-byte floats take 24 bytes, so 23 is refused above and 24 passes.
  EXPECT_TRUE(decode::hdr(hdr_file(HEAD + "-Y 1 +X 2\n", std::vector<uint8_t>(8, 100)), Limits{24}))
      << "a buffer of exactly the cap is allowed";
}
