/*
 * Builds farbfeld files in memory and checks that decode::farbfeld returns their samples in host
 * order and refuses damaged or oversized ones. farbfeld_file never compares the size it writes
 * with the samples it gets, so a case can claim 8192 x 8192 pixels and carry none.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/decoder_test_util.h"
#include "decode/decoders.h"

using namespace icon_converter;

namespace {

std::vector<uint8_t> farbfeld_file(uint32_t width, uint32_t height, const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> out = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  for (uint32_t v : {width, height}) {
    // Big-endian, high byte first: a width of 2 is written as 0, 0, 0, 2.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  }
  for (uint16_t s : samples) {
    out.push_back(uint8_t(s >> 8));
    out.push_back(uint8_t(s));
  }
  return out;
}

}  // namespace

TEST(DecodeFarbfeld, DeliversRgba16InHostOrder) {
  // Values such as 0x0102 change when their bytes are swapped, so a wrong byte order cannot pass
  // the comparison.
  const std::vector<uint16_t> samples = {0x0102, 0x0304, 0xffff, 0x0000, 0x8000, 1, 2, 0xfffe};
  auto image = decode::farbfeld(farbfeld_file(2, 1, samples), Limits{});
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->layout, Layout::RGBA16);
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  ASSERT_EQ(image->pixels.size(), samples.size() * 2);
  EXPECT_EQ(std::memcmp(image->pixels.data(), samples.data(), image->pixels.size()), 0);
}

TEST(DecodeFarbfeld, RefusesDamagedAndOversizedFiles) {
  // Two RGBA pixels take 16 bytes, hence the caps of 15 and 16 below. The header is also 16 bytes,
  // and cutting it at 12 leaves the signature and width but no height.
  auto good = farbfeld_file(2, 1, std::vector<uint16_t>(8, 7));
  auto bad_magic = good;
  bad_magic[7] = 't';
  const decode_test::Refusal cases[] = {
      {"bad signature", bad_magic, ErrorKind::Decode},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 12), ErrorKind::Decode},
      {"last pixel one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), ErrorKind::Decode},
      {"buffer one byte over a small cap", good, ErrorKind::TooLarge, 15},
      // Exactly 512 MiB passes the cap and then lacks its pixels; one row more is refused.
      {"header at the cap, no pixels", farbfeld_file(8192, 8192, {}), ErrorKind::Decode},
      {"header one row past the cap", farbfeld_file(8192, 8193, {}), ErrorKind::TooLarge},
      {"header far past the cap", farbfeld_file(0xffffffff, 0xffffffff, {}), ErrorKind::TooLarge},
  };
  decode_test::expect_refusals(decode::farbfeld, "Farbfeld", cases);
  EXPECT_TRUE(decode::farbfeld(good, Limits{16})) << "a buffer of exactly the cap is allowed";
}
