/*
 * Tests decode::exr along two paths: sample files from corpus/exr check the layout, size and float
 * values it delivers, and damaged or handmade bytes check its refusals. put32 and attribute write
 * single fields, and exr_header joins them into a file that stops after its header. Such a file
 * can never decode, so the kind of error is what tells a header refused for its size (TooLarge)
 * from one that got past the cap and failed later (Decode).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/decoder_test_util.h"
#include "decode/decoders.h"
#include "test_util.h"

using namespace icon_converter;

namespace {

Result<Image> corpus(const std::string& name) {
  return decode::exr(test_util::read_file(test_util::data_path("corpus/exr/" + name)), Limits{});
}

// The index counts floats, not pixels: channel c of pixel p in an RGB32F image is 3 * p + c.
// Nothing checks the range, so the caller must stay inside the buffer.
float sample(const Image& image, size_t index) {
  float v;
  std::memcpy(&v, image.pixels.data() + index * 4, 4);
  return v;
}

// EXR integers are little-endian, so the low byte goes first on every host: 1 becomes 1, 0, 0, 0.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Writes one header record: name, NUL, type, NUL, 32-bit size, value. With an empty value the
// record ends in its size field, which the oversized attribute case relies on.
void attribute(std::vector<uint8_t>& out, const std::string& name, const std::string& type, const std::vector<uint8_t>& value) {
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  out.insert(out.end(), type.begin(), type.end());
  out.push_back(0);
  put32(out, uint32_t(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

// Only the header's start: magic, version, channels R G B A (half) and the data window.
std::vector<uint8_t> exr_header(int32_t max_x, int32_t max_y, const std::vector<uint8_t>& more_attributes = {}) {
  std::vector<uint8_t> out;
  put32(out, 20000630);
  put32(out, 2);
  // Extra attributes go ahead of the channels and the window, so a damaged one is met first.
  out.insert(out.end(), more_attributes.begin(), more_attributes.end());
  std::vector<uint8_t> channels;
  // EXR keeps its channel list sorted by name, hence A, B, G, R.
  for (char c : std::string("ABGR")) {
    channels.push_back(uint8_t(c));
    channels.push_back(0);
    put32(channels, 1);  // half
    put32(channels, 0);  // linear flag and reserved
    put32(channels, 1);
    put32(channels, 1);
  }
  // An empty name ends the channel list.
  channels.push_back(0);
  attribute(out, "channels", "chlist", channels);
  std::vector<uint8_t> window;
  // The corners are inclusive: a maximum of (9, 9) makes a window of 10 x 10.
  for (int32_t v : {0, 0, max_x, max_y}) put32(window, uint32_t(v));
  attribute(out, "dataWindow", "box2i", window);
  // A zero byte where the next attribute name would start ends the header.
  out.push_back(0);
  return out;
}

}  // namespace

TEST(DecodeExr, LayoutFollowsTheChannels) {
  auto rgba = corpus("stripes.exr");
  ASSERT_TRUE(rgba) << rgba.error().message;
  EXPECT_EQ(rgba->layout, Layout::RGBA32F);
  EXPECT_EQ(rgba->width, 100u);
  EXPECT_EQ(rgba->height, 50u);

  auto rgb = corpus("AllHalfValues.exr");
  ASSERT_TRUE(rgb) << rgb.error().message;
  EXPECT_EQ(rgb->layout, Layout::RGB32F);

  // Luminance alone becomes grey: R = G = B everywhere.
  auto grey = corpus("GrayRampsHorizontal.exr");
  ASSERT_TRUE(grey) << grey.error().message;
  EXPECT_EQ(grey->layout, Layout::RGB32F);
  // An all-black picture would pass the equality checks below, so at least one sample must be
  // bright.
  bool any_bright = false;
  for (size_t p = 0; p < size_t{grey->width} * grey->height; ++p) {
    ASSERT_EQ(sample(*grey, 3 * p), sample(*grey, 3 * p + 1));
    ASSERT_EQ(sample(*grey, 3 * p), sample(*grey, 3 * p + 2));
    any_bright = any_bright || sample(*grey, 3 * p) > 0.5f;
  }
  EXPECT_TRUE(any_bright);
}

TEST(DecodeExr, DeliversTheDataWindowNotTheDisplayWindow) {
  auto image = corpus("DisplayWindow_t08.exr");
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 400u);
  EXPECT_EQ(image->height, 300u);
}

TEST(DecodeExr, RefusesDamagedAndOversizedFiles) {
  auto stripes = test_util::read_file(test_util::data_path("corpus/exr/stripes.exr"));
  // The inverted window runs from x = 0 to x = -5, which would make it -4 pixels wide.
  const decode_test::Refusal cases[] = {
      {"PNG content", test_util::encode_png(1, 1, 1, 8, {0}), ErrorKind::Decode},
      {"header cut short", std::vector<uint8_t>(stripes.begin(), stripes.begin() + 40), ErrorKind::Decode},
      {"pixels cut short", std::vector<uint8_t>(stripes.begin(), stripes.begin() + std::ptrdiff_t(stripes.size() / 2)), ErrorKind::Decode},
      {"inverted data window", exr_header(-5, 10), ErrorKind::Decode},
      // The library allocates what these fields declare before it reads the bytes.
      {"attribute larger than the file", [] {
         std::vector<uint8_t> comment;
         attribute(comment, "comment", "string", {});
         // With no value bytes, the last byte is the top byte of the little-endian size, so 0
         // turns into 0x7f000000.
         comment[comment.size() - 1] = 0x7f;  // declared size about 2 GB
         return exr_header(9, 9, comment);
       }(), ErrorKind::Decode},
      {"fixed-size attribute with another size", [] {
         std::vector<uint8_t> centre;
         // A v2f is two 4-byte floats, so 7 bytes are one too few.
         attribute(centre, "screenWindowCenter", "v2f", std::vector<uint8_t>(7));
         return exr_header(9, 9, centre);
       }(), ErrorKind::Decode},
      {"preview larger than its attribute", [] {
         std::vector<uint8_t> size, preview;
         // A preview value opens with its width and height, followed by 4 bytes per pixel. These
         // two numbers claim 14.4 GB in an attribute that holds only 8 bytes.
         put32(size, 60000);
         put32(size, 60000);
         attribute(preview, "preview", "preview", size);
         return exr_header(9, 9, preview);
       }(), ErrorKind::Decode},
      // 8192 x 4096 RGBA floats are exactly 512 MiB: allowed, then the library finds
      // the rest of the header missing; one row more is refused before it looks.
      {"data window at the cap", exr_header(8191, 4095), ErrorKind::Decode},
      {"data window one row past the cap", exr_header(8191, 4096), ErrorKind::TooLarge},
      {"data window far past the cap", exr_header(0x7ffffffe, 0x7ffffffe), ErrorKind::TooLarge},
  };
  decode_test::expect_refusals(decode::exr, "OpenExr", cases);
}
