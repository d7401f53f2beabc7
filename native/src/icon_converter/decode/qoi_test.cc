/*
 * Feeds small hand-built QOI files to decode::qoi and checks either the exact layout and pixels or
 * the kind of error. Each input is a valid header plus a few ops, so one changed header field, op
 * list or end marker isolates a single rule. Size limits are probed from both sides, with the
 * default limits and with caps of a few bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "decode/decoder_test_util.h"
#include "decode/decoders.h"

using namespace icon_converter;

namespace {

// Nothing checks ops against the header, so a test can declare more pixels than the ops produce.
// With end_marker false, the eight closing bytes are left off.
std::vector<uint8_t> qoi_file(uint32_t width, uint32_t height, uint8_t channels, std::vector<uint8_t> ops,
                              bool end_marker = true) {
  std::vector<uint8_t> out = {'q', 'o', 'i', 'f'};
  for (uint32_t v : {width, height}) {
    // Big-endian, top byte first: 1000 goes out as 00 00 03 e8.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  }
  out.push_back(channels);
  out.push_back(0);
  out.insert(out.end(), ops.begin(), ops.end());
  if (end_marker) out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

// A run keeps its length minus one in the low six bits, so OP_RUN | 1 repeats the previous pixel
// twice.
constexpr uint8_t OP_RGB = 0xfe, OP_RGBA = 0xff, OP_RUN = 0xc0;

}  // namespace

TEST(DecodeQoi, LayoutFollowsTheHeaderChannels) {
  // RGB, then a run repeating it twice.
  auto rgb = decode::qoi(qoi_file(3, 1, 3, {OP_RGB, 10, 20, 30, OP_RUN | 1}), Limits{});
  ASSERT_TRUE(rgb) << rgb.error().message;
  EXPECT_EQ(rgb->layout, Layout::RGB8);
  EXPECT_EQ(rgb->pixels, (std::vector<uint8_t>{10, 20, 30, 10, 20, 30, 10, 20, 30}));

  // OP_RGB leaves alpha as it was, so the second pixel takes over the 4 set by OP_RGBA.
  auto rgba = decode::qoi(qoi_file(2, 1, 4, {OP_RGBA, 1, 2, 3, 4, OP_RGB, 5, 6, 7}), Limits{});
  ASSERT_TRUE(rgba) << rgba.error().message;
  EXPECT_EQ(rgba->layout, Layout::RGBA8);
  EXPECT_EQ(rgba->pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 4}));
}

TEST(DecodeQoi, RefusesDamagedAndOversizedFiles) {
  auto good = qoi_file(3, 1, 3, {OP_RGB, 10, 20, 30, OP_RUN | 1});
  auto bad_magic = good;
  bad_magic[3] = 'x';
  // The small-cap case needs 3 * 1 * 3 = 9 bytes against 8. At 16384 x 8192 x 4 the buffer is 512
  // MiB and passes the size check, so the error comes from the absent pixels; one more row gives
  // TooLarge instead.
  const decode_test::Refusal cases[] = {
      {"bad signature", bad_magic, ErrorKind::Decode},
      {"five channels", qoi_file(3, 1, 5, {OP_RGB, 1, 2, 3, OP_RUN | 1}), ErrorKind::Decode},
      {"zero width", qoi_file(0, 1, 3, {OP_RGB, 1, 2, 3}), ErrorKind::Decode},
      {"end marker missing", qoi_file(3, 1, 3, {OP_RGB, 10, 20, 30, OP_RUN | 1}, false), ErrorKind::Decode},
      {"far too few ops for the pixels", qoi_file(1000, 1000, 3, {OP_RGB, 1, 2, 3}), ErrorKind::Decode},
      {"buffer one byte over a small cap", good, ErrorKind::TooLarge, 8},
      {"header at the cap, no pixels", qoi_file(16384, 8192, 4, {}), ErrorKind::Decode},
      {"header one row past the cap", qoi_file(16384, 8193, 4, {}), ErrorKind::TooLarge},
  };
  decode_test::expect_refusals(decode::qoi, "Qoi", cases);
  EXPECT_TRUE(decode::qoi(good, Limits{9})) << "a buffer of exactly the cap is allowed";
}
