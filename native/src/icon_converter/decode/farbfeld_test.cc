#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/decoders.h"

using namespace icon_converter;

namespace {

std::vector<uint8_t> farbfeld_file(uint32_t width, uint32_t height, const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> out = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  for (uint32_t v : {width, height}) {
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
  auto good = farbfeld_file(2, 1, std::vector<uint16_t>(8, 7));
  auto bad_magic = good;
  bad_magic[7] = 't';
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    size_t cap;
    ErrorKind want;
  } cases[] = {
      {"bad signature", bad_magic, MAX_DECODED_BYTES, ErrorKind::Decode},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 12), MAX_DECODED_BYTES, ErrorKind::Decode},
      {"last pixel one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), MAX_DECODED_BYTES,
       ErrorKind::Decode},
      {"buffer one byte over a small cap", good, 15, ErrorKind::TooLarge},
      // Exactly 512 MiB passes the cap and then lacks its pixels; one row more is refused.
      {"header at the cap, no pixels", farbfeld_file(8192, 8192, {}), MAX_DECODED_BYTES, ErrorKind::Decode},
      {"header one row past the cap", farbfeld_file(8192, 8193, {}), MAX_DECODED_BYTES, ErrorKind::TooLarge},
      {"header far past the cap", farbfeld_file(0xffffffff, 0xffffffff, {}), MAX_DECODED_BYTES, ErrorKind::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode::farbfeld(c.file, Limits{c.cap});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.want);
    EXPECT_EQ(r.error().message.rfind(c.want == ErrorKind::TooLarge ? "Memory limit exceeded" : "Format error decoding Farbfeld", 0), 0u)
        << r.error().message;
  }
  EXPECT_TRUE(decode::farbfeld(good, Limits{16})) << "a buffer of exactly the cap is allowed";
}
