/*
 * Assembles small one-frame GIFs byte by byte and compares the screen decode::gif returns with the
 * expected pixels, or its refusal with the expected kind. gif_file lays out the blocks and calls
 * lzw for the frame's indices. palette and rgba share one colour rule, (10 i, 1, 2), so a
 * misplaced or wrong index shows up in the red channel.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decode/decoder_test_util.h"
#include "decode/decoders.h"

using namespace icon_converter;

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); }

// Image data with every index sent as its own code, the table cleared before the
// code width would grow: valid LZW that any decoder reads.
std::vector<uint8_t> lzw(const std::vector<uint8_t>& indices, unsigned min_size) {
  // The end code follows the clear code. For min_size 4, clear is 16, end is 17 and every code is
  // 5 bits wide.
  const unsigned clear = 1u << min_size, width = min_size + 1;
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  unsigned held = 0;
  // Codes are packed from the low bit up, and fewer than 8 bits stay held between calls. Clear
  // (16) and then index 1 at width 5 give 16 | 1 << 5 = 0x30 as the first byte, with 2 bits left
  // over.
  auto emit = [&](unsigned code) {
    acc |= code << held;
    held += width;
    while (held >= 8) bytes.push_back(uint8_t(acc)), acc >>= 8, held -= 8;
  };
  emit(clear);
  unsigned since_clear = 0;
  for (uint8_t i : indices) {
    // A decoder adds a table entry for each code after the first one since a clear. With min_size
    // 4, 14 indices fill entries 18 to 30; clearing there keeps the table short of 32, where codes
    // would become 6 bits wide.
    if (since_clear == clear - 2) emit(clear), since_clear = 0;
    emit(i);
    ++since_clear;
  }
  emit(clear + 1);
  // The last code rarely ends on a byte boundary; without this its remaining bits would be lost.
  if (held > 0) bytes.push_back(uint8_t(acc));
  std::vector<uint8_t> out = {uint8_t(min_size)};
  // GIF data travels in sub-blocks of at most 255 bytes, each led by its length, and a zero length
  // ends the chain.
  for (size_t at = 0; at < bytes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, bytes.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
  return out;
}

// A palette of `count` (a power of two, 2..256) R, G, B entries: entry i is (10 i, 1, 2).
std::vector<uint8_t> palette(unsigned count) {
  std::vector<uint8_t> out;
  // Red stays distinct up to entry 25; entry 26 would wrap from 260 to 4. The tests use 16
  // entries, so the highest red is 150.
  for (unsigned i = 0; i < count; ++i) out.insert(out.end(), {uint8_t(10 * i), 1, 2});
  return out;
}
// Takes the table's size in bytes and returns the GIF size field, where n means 2 << n entries.
// For 48 bytes, 16 entries, it counts up to 3.
uint8_t table_bits(size_t entries) {
  uint8_t bits = 0;
  while ((2u << bits) < entries / 3) ++bits;
  return bits;
}

struct Frame {
  uint16_t left = 0, top = 0, width = 1, height = 1;
  bool interlaced = false;
  std::vector<uint8_t> local{};  // local colour table, if any
  std::vector<uint8_t> indices{};
  // A negative value leaves the graphic control extension out of the file.
  int transparent = -1;
};

std::vector<uint8_t> gif_file(uint16_t width, uint16_t height, const std::vector<uint8_t>& global, const Frame& f) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  put16(out, width), put16(out, height);
  out.insert(out.end(), {uint8_t(global.empty() ? 0 : 0x80 | table_bits(global.size())), 0, 0});
  out.insert(out.end(), global.begin(), global.end());
  // The flag byte 1 says that the index near the end of the block is transparent; the two zeros
  // after it are the delay.
  if (f.transparent >= 0) out.insert(out.end(), {0x21, 0xf9, 4, 1, 0, 0, uint8_t(f.transparent), 0});
  out.push_back(0x2c);
  put16(out, f.left), put16(out, f.top), put16(out, f.width), put16(out, f.height);
  uint8_t flags = f.interlaced ? 0x40 : 0;
  if (!f.local.empty()) flags |= uint8_t(0x80 | table_bits(f.local.size()));
  out.push_back(flags);
  out.insert(out.end(), f.local.begin(), f.local.end());
  // A minimum size of 4 covers indices 0 to 15. An index of 16 would be read as the clear code.
  const auto data = lzw(f.indices, 4);
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(0x3b);
  return out;
}

std::vector<uint8_t> rgba(std::initializer_list<int> indices_or_clear) {
  std::vector<uint8_t> out;
  for (int i : indices_or_clear) {
    if (i < 0) out.insert(out.end(), {0, 0, 0, 0});
    else out.insert(out.end(), {uint8_t(10 * i), 1, 2, 255});
  }
  return out;
}

}  // namespace

TEST(DecodeGif, DrawsTheFirstFrameOnItsScreen) {
  std::vector<uint8_t> local = palette(16);
  // Green 99 instead of 1 shows which of the two tables a pixel's colour came from.
  for (size_t i = 0; i < local.size(); i += 3) local[i + 1] = 99;
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t width, height;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {"plain", gif_file(3, 1, palette(16), {.width = 3, .indices = {1, 2, 3}}), 3, 1, rgba({1, 2, 3})},
      {"transparent index", gif_file(3, 1, palette(16), {.width = 3, .indices = {4, 5, 4}, .transparent = 5}), 3, 1,
       rgba({4, -1, 4})},
      // Stored rows 0, 8 (pass 1), 4 (pass 2), 2, 6 (pass 3), then the odd rows.
      {"interlaced rows", gif_file(1, 10, palette(16), {.height = 10, .interlaced = true,
                                                        .indices = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}),
       1, 10, rgba({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
      // A 2 x 2 frame at (2, 1) on a 3 x 2 screen: only its top-left pixel is on it.
      {"offset frame clipped by the screen",
       gif_file(3, 2, palette(16), {.left = 2, .top = 1, .width = 2, .height = 2, .indices = {7, 8, 9, 10}}), 3, 2,
       rgba({-1, -1, -1, -1, -1, 7})},
      {"local colour table wins", gif_file(2, 1, palette(16), {.width = 2, .local = local, .indices = {3, 6}}), 2, 1,
       {30, 99, 2, 255, 60, 99, 2, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode::gif(c.file, Limits{});
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->layout, Layout::RGBA8);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->pixels, c.pixels);
  }
}

TEST(DecodeGif, RefusesDamagedAndOversizedFiles) {
  auto cut = gif_file(3, 1, palette(16), {.width = 3, .indices = {1, 2, 3}});
  // The six bytes are the trailer, the sub-block terminator and all four bytes of LZW data, so the
  // file ends right after a length that promises 4 more.
  cut.resize(cut.size() - 6);
  // A 1 x 1 screen with a two-entry colour table, then the trailer straight away.
  std::vector<uint8_t> no_frame = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 9, 9, 9, 0x3b};
  auto huge = gif_file(3, 1, palette(16), {.width = 3, .indices = {1, 2, 3}});
  huge[6] = huge[7] = huge[8] = huge[9] = 0xff;  // 65535 x 65535
  const decode_test::Refusal cases[] = {
      {"data cut short", cut, ErrorKind::Decode},
      {"no frame", no_frame, ErrorKind::Decode},
      {"screen past the cap", huge, ErrorKind::TooLarge},
  };
  decode_test::expect_refusals(decode::gif, "Gif", cases);
}
