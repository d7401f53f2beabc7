#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "decode/decoder_test_util.h"
#include "decode/decoders.h"
#include "test_util.h"

using namespace icon_converter;

namespace {

enum : uint16_t {
  WIDTH = 256, HEIGHT = 257, BITS = 258, COMPRESSION = 259, PHOTOMETRIC = 262, STRIP_OFFSETS = 273,
  SAMPLES = 277, ROWS_PER_STRIP = 278, STRIP_BYTES = 279, PLANAR = 284, COLOR_MAP = 320, EXTRA = 338,
  SAMPLE_FORMAT = 339
};
// Photometric values. The enum is unscoped so that they convert straight into the uint32_t lists
// of a Tag.
enum : uint16_t { WHITE_IS_ZERO = 0, BLACK_IS_ZERO = 1, RGB = 2, PALETTE = 3 };

// A directory field a test adds to the five that tiff_file writes itself. Order is free because
// the builder sorts, but a repeated id would be written twice, as nothing merges duplicates.
struct Tag {
  uint16_t id;
  std::vector<uint32_t> shorts;  // every field here is SHORT but the sizes and offsets
};

// One uncompressed strip: header, pixel data at offset 8, then the directory and the
// values too long to sit in it. `strip_bytes` may claim more than `pixels` holds.
std::vector<uint8_t> tiff_file(bool big_endian, uint32_t width, uint32_t height, std::vector<Tag> tags,
                               const std::vector<uint8_t>& pixels, uint64_t strip_bytes = UINT64_MAX) {
  std::vector<uint8_t> out;
  // Writes the low n bytes of v in the file's byte order, appending by default or overwriting at
  // `at`. It captures `out` by reference, which the swap further down relies on.
  auto put = [&](uint64_t v, int n, size_t at = SIZE_MAX) {
    for (int i = 0; i < n; ++i) {
      const auto b = uint8_t(v >> (8 * (big_endian ? n - 1 - i : i)));
      if (at == SIZE_MAX) out.push_back(b);
      else out[at + size_t(i)] = b;
    }
  };
  out.push_back(big_endian ? 'M' : 'I');
  out.push_back(big_endian ? 'M' : 'I');
  put(42, 2);
  put(0, 4);  // directory offset, set below
  // Copied byte for byte, so samples wider than 8 bits must already be in the file's byte order.
  out.insert(out.end(), pixels.begin(), pixels.end());
  // TIFF wants the directory on an even offset: 3 pixel bytes end at 11, so one pad byte moves it
  // to 12.
  if (out.size() % 2) out.push_back(0);
  put(out.size(), 4, 4);

  struct Entry {
    uint16_t id, type;
    std::vector<uint32_t> values;
  };
  // Type 4 is LONG and type 3 is SHORT.
  std::vector<Entry> entries = {{WIDTH, 4, {width}}, {HEIGHT, 4, {height}}, {STRIP_OFFSETS, 4, {8}},
                                {ROWS_PER_STRIP, 4, {height}},
                                {STRIP_BYTES, 4, {uint32_t(std::min<uint64_t>(strip_bytes, pixels.size()))}}};
  // Index 4 is STRIP_BYTES only while the list is unsorted, so this has to come before the sort.
  if (strip_bytes != UINT64_MAX) entries[4].values[0] = uint32_t(strip_bytes);
  for (const auto& t : tags) entries.push_back({t.id, 3, t.shorts});
  // TIFF requires directory entries in ascending id order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });

  const size_t dir = out.size();
  // File offset just past the directory: a 2-byte count, 12 bytes per entry and the 4-byte
  // next-directory offset. With 2 pixel bytes and 7 entries, 10 + 2 + 84 + 4 = 100.
  size_t extra = dir + 2 + entries.size() * 12 + 4;
  std::vector<uint8_t> tail;
  put(entries.size(), 2);
  for (const auto& e : entries) {
    const int size = e.type == 3 ? 2 : 4;
    put(e.id, 2);
    put(e.type, 2);
    put(e.values.size(), 4);
    // Values of up to 4 bytes sit in the entry itself, packed from its first byte in both byte
    // orders. Two SHORTs fit; three go to the tail.
    if (e.values.size() * size_t(size) <= 4) {
      const size_t at = out.size();
      put(0, 4);
      for (size_t i = 0; i < e.values.size(); ++i) put(e.values[i], size, at + i * size_t(size));
    } else {
      // The offset must be taken before the values are appended, while tail.size() is still their
      // start.
      put(extra + tail.size(), 4);
      // Swapping makes `put` append to the tail; the second swap restores the file.
      std::swap(out, tail);
      for (uint32_t v : e.values) put(v, size);
      std::swap(out, tail);
    }
  }
  // A next-directory offset of 0 ends the chain.
  put(0, 4);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::vector<uint8_t> u16s(const std::vector<uint16_t>& v) {
  std::vector<uint8_t> out(v.size() * 2);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

std::vector<uint8_t> f32s(const std::vector<float>& v) {
  std::vector<uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// Shifts the bits out low byte first, so the result is little-endian on any host.
std::vector<uint8_t> le_floats(const std::vector<float>& v) {
  std::vector<uint8_t> out;
  for (float f : v) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(bits >> (8 * i)));
  }
  return out;
}

// A TIFF colour map holds all 256 reds, then the greens, then the blues, as 16-bit values; 65535
// becomes 255 in RGB8.
std::vector<uint32_t> palette_red_blue() {
  std::vector<uint32_t> map(3 * 256, 0);
  map[0] = 65535;          // red of index 0
  map[512 + 1] = 65535;    // blue of index 1
  return map;
}

}  // namespace

TEST(DecodeTiff, DeliversTheStoredLayout) {
  // Inverted grey is 255 - 10 = 245. Straight alpha is 64 * 255 / 128 = 127.5, expected as 128.
  // EXTRA 1 marks premultiplied alpha and 2 straight alpha. The float case expects values outside
  // 0..1 to come through unclamped.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    Layout layout;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {"grey 8-bit", tiff_file(false, 2, 1, {{BITS, {8}}, {PHOTOMETRIC, {BLACK_IS_ZERO}}}, {10, 200}), Layout::L8, {10, 200}},
      {"white-is-zero grey is inverted", tiff_file(false, 2, 1, {{BITS, {8}}, {PHOTOMETRIC, {WHITE_IS_ZERO}}}, {10, 200}),
       Layout::L8, {245, 55}},
      {"big-endian RGB 16-bit in host order",
       tiff_file(true, 1, 1, {{BITS, {16, 16, 16}}, {PHOTOMETRIC, {RGB}}, {SAMPLES, {3}}}, {1, 2, 3, 4, 0xff, 0xfe}),
       Layout::RGB16, u16s({0x0102, 0x0304, 0xfffe})},
      {"premultiplied RGBA is made straight",
       tiff_file(false, 1, 1, {{BITS, {8, 8, 8, 8}}, {PHOTOMETRIC, {RGB}}, {SAMPLES, {4}}, {EXTRA, {1}}}, {64, 32, 0, 128}),
       Layout::RGBA8, {128, 64, 0, 128}},
      {"grey+alpha 16-bit",
       tiff_file(false, 1, 1, {{BITS, {16, 16}}, {PHOTOMETRIC, {BLACK_IS_ZERO}}, {SAMPLES, {2}}, {EXTRA, {2}}}, {1, 2, 3, 4}),
       Layout::LA16, u16s({0x0201, 0x0403})},
      {"float RGB",
       tiff_file(false, 1, 1, {{BITS, {32, 32, 32}}, {PHOTOMETRIC, {RGB}}, {SAMPLES, {3}}, {SAMPLE_FORMAT, {3, 3, 3}}},
                 le_floats({0.25f, 1.5f, -1.0f})),
       Layout::RGB32F, f32s({0.25f, 1.5f, -1.0f})},
      {"palette to RGB8", tiff_file(false, 2, 1, {{BITS, {8}}, {PHOTOMETRIC, {PALETTE}}, {COLOR_MAP, palette_red_blue()}}, {0, 1}),
       Layout::RGB8, {255, 0, 0, 0, 0, 255}},
      {"bilevel to RGB8", tiff_file(false, 3, 1, {{BITS, {1}}, {PHOTOMETRIC, {BLACK_IS_ZERO}}}, {0b10100000}),
       Layout::RGB8, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode::tiff(c.file, Limits{});
    // Ends the whole test at the first refused file, since the checks below read the image.
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->layout, c.layout);
    EXPECT_EQ(image->pixels, c.pixels);
  }
}

TEST(DecodeTiff, RefusesDamagedAndOversizedFiles) {
  const std::vector<Tag> grey = {{BITS, {8}}, {PHOTOMETRIC, {BLACK_IS_ZERO}}};
  const std::vector<Tag> rgba = {{BITS, {8, 8, 8, 8}}, {PHOTOMETRIC, {RGB}}, {SAMPLES, {4}}, {EXTRA, {2}}};
  auto good = tiff_file(false, 2, 1, grey, {10, 200});
  auto bad_directory = good;
  // These are the low bytes of the little-endian directory offset, which becomes 0xfff0 = 65520 in
  // a file of 100 bytes.
  bad_directory[4] = 0xf0;
  bad_directory[5] = 0xff;
  const decode_test::Refusal cases[] = {
      {"PNG content", test_util::encode_png(1, 1, 1, 8, {0}), ErrorKind::Decode},
      {"empty", {}, ErrorKind::Decode},
      {"directory offset past the end", bad_directory, ErrorKind::Decode},
      {"strip longer than the file", tiff_file(false, 100, 100, grey, {1, 2, 3}, 10000), ErrorKind::Decode},
      {"zero width", tiff_file(false, 0, 1, grey, {1}), ErrorKind::Decode},
      // 16384 x 8192 RGBA8 is exactly 512 MiB: allowed, then refused for its missing
      // strip before any buffer exists; one row more is over the cap.
      {"header at the cap, no pixels", tiff_file(false, 16384, 8192, rgba, {1, 2, 3, 4}, uint64_t{1} << 29),
       ErrorKind::Decode},
      {"header one row past the cap", tiff_file(false, 16384, 8193, rgba, {1, 2, 3, 4}, uint64_t{1} << 29),
       ErrorKind::TooLarge},
  };
  decode_test::expect_refusals(decode::tiff, "Tiff", cases);
}

// The JBIG library sizes its buffers from the strip's own header, and aborts the process
// when that fails: the header must agree with the picture. libtiff hands it the strip
// with every byte's bits reversed (the default fill order), so the header is checked
// as it will be read, not as stored.
TEST(DecodeTiff, JbigStripsMustNotClaimMoreThanThePicture) {
  const auto file = test_util::read_file(test_util::data_path("corpus/tiff/made_jbig_gray_1b.tiff"));
  auto image = decode::tiff(file, Limits{});
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 37u);
  EXPECT_EQ(image->height, 51u);

  // The strip starts at 8; its header's height is the big-endian word at 8 + 8, stored
  // bit-reversed: 0x80 at its top byte is 1 << 24 rows once reversed.
  auto taller = file;
  taller[8 + 8] = 0x80;
  auto refused = decode::tiff(taller, Limits{});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("JBIG"), std::string::npos) << refused.error().message;
}

