/*
 * Builds small icon files byte by byte in memory and checks what decode::ico makes of them, down
 * to exact pixel values or the kind of error. A test first lays out a bitmap or PNG payload, then
 * wraps it in a directory whose offsets are computed from the payload sizes. Refusal cases are
 * made by damaging a good file at fixed byte positions, so those positions depend on the exact
 * layout the builders write.
 */
#include <gtest/gtest.h>

#include <vector>

#include "decode/decoder_test_util.h"
#include "decode/decoders.h"
#include "test_util.h"

using namespace icon_converter;

namespace {

// Appends the low `bytes` bytes of x, lowest first: put(out, 40, 4) adds 40, 0, 0, 0. At most 8
// bytes may be asked for, since a larger shift would exceed the width of x.
void put(std::vector<uint8_t>& v, uint64_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// A headerless bitmap as icons store it: info header (height counts colour rows and
// mask), palette, colour rows bottom-up, then the AND mask rows bottom-up.
std::vector<uint8_t> bmp_entry(int32_t width, int32_t height, uint16_t bpp, const std::vector<uint8_t>& palette_bgrx,
                               const std::vector<uint8_t>& rows, const std::vector<uint8_t>& mask) {
  std::vector<uint8_t> out;
  put(out, 40, 4);
  put(out, uint32_t(width), 4);
  // Doubled because the decoder halves this field: a 2-row bitmap is stored as 4.
  put(out, uint32_t(height) * 2, 4);
  put(out, 1, 2);
  put(out, bpp, 2);
  put(out, 0, 4);
  put(out, 0, 4);
  put(out, 0, 8);
  // The palette has 4 bytes per colour. An empty palette writes 0, which the decoder reads as a
  // full table at 8 bits or fewer, so paletted entries need a real palette here.
  put(out, palette_bgrx.size() / 4, 4);
  put(out, 0, 4);
  out.insert(out.end(), palette_bgrx.begin(), palette_bgrx.end());
  out.insert(out.end(), rows.begin(), rows.end());
  out.insert(out.end(), mask.begin(), mask.end());
  return out;
}

// The directory's own claims about an entry, which only rank it against the others; the picture's
// real size comes from `data`. A width or height of 0 stands for 256.
struct Dir {
  uint8_t width, height;
  uint16_t bpp;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> ico_file(const std::vector<Dir>& entries) {
  std::vector<uint8_t> out;
  put(out, 0, 2);
  put(out, 1, 2);
  put(out, entries.size(), 2);
  // Payloads start after the 6-byte header and 16 bytes per entry, so at 22 for a single entry.
  // They must be appended in directory order to match the offsets.
  uint32_t offset = uint32_t(6 + 16 * entries.size());
  for (const auto& e : entries) {
    out.insert(out.end(), {e.width, e.height, 0, 0});
    put(out, 1, 2);
    put(out, e.bpp, 2);
    put(out, e.data.size(), 4);
    put(out, offset, 4);
    offset += uint32_t(e.data.size());
  }
  for (const auto& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

// 2 x 2, 24-bit: bottom row blue, white; top row red, green. Mask rows are padded
// to 4 bytes; the top-left pixel's bit is set (transparent).
const std::vector<uint8_t> ROWS_24 = {255, 0, 0, 255, 255, 255, 0, 0, /**/ 0, 0, 255, 0, 255, 0, 0, 0};
// The second group of 4 bytes is the top row, and 0x80 is its leftmost pixel.
const std::vector<uint8_t> MASK_TOP_LEFT = {0, 0, 0, 0, 0x80, 0, 0, 0};

}  // namespace

TEST(DecodeIco, BitmapEntriesUseTheirMask) {
  auto image = decode::ico(ico_file({{2, 2, 24, bmp_entry(2, 2, 24, {}, ROWS_24, MASK_TOP_LEFT)}}), Limits{});
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->layout, Layout::RGBA8);
  // The masked pixel keeps its red and loses only its alpha.
  EXPECT_EQ(image->pixels, (std::vector<uint8_t>{255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
}

TEST(DecodeIco, ThirtyTwoBitAlphaWinsOverTheMask) {
  const std::vector<uint8_t> rows = {1, 2, 3, 128};
  auto with_alpha = decode::ico(ico_file({{1, 1, 32, bmp_entry(1, 1, 32, {}, rows, {0x80, 0, 0, 0})}}), Limits{});
  ASSERT_TRUE(with_alpha);
  // The mask bit is set here, so an alpha of 0 would mean the mask had been applied.
  EXPECT_EQ(with_alpha->pixels, (std::vector<uint8_t>{3, 2, 1, 128}));
  // All-zero alpha means the writer relied on the mask.
  auto without = decode::ico(ico_file({{1, 1, 32, bmp_entry(1, 1, 32, {}, {1, 2, 3, 0}, {0, 0, 0, 0})}}), Limits{});
  ASSERT_TRUE(without);
  EXPECT_EQ(without->pixels, (std::vector<uint8_t>{3, 2, 1, 255}));
  // A mask cut short leaves the pixels opaque rather than failing.
  auto cut = decode::ico(ico_file({{1, 1, 24, bmp_entry(1, 1, 24, {}, {1, 2, 3, 0}, {})}}), Limits{});
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(cut->pixels, (std::vector<uint8_t>{3, 2, 1, 255}));
}

TEST(DecodeIco, PalettedEntries) {
  // 1-bit, 3 x 1: indices 1, 0, 1 from the top bits of the row's first byte.
  const std::vector<uint8_t> palette = {0, 0, 0, 0, 10, 20, 30, 0};
  auto image = decode::ico(ico_file({{3, 1, 1, bmp_entry(3, 1, 1, palette, {0b10100000, 0, 0, 0}, {0, 0, 0, 0})}}), Limits{});
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pixels, (std::vector<uint8_t>{30, 20, 10, 255, 0, 0, 0, 255, 30, 20, 10, 255}));
  // An index past a shortened palette draws black, as in BMP files.
  auto past = decode::ico(ico_file({{2, 1, 8, bmp_entry(2, 1, 8, {1, 2, 3, 0}, {5, 0, 0, 0}, {0, 0, 0, 0})}}), Limits{});
  ASSERT_TRUE(past) << past.error().message;
  // The palette holds one colour, so index 5 is out of range while index 0 still gives 3, 2, 1.
  EXPECT_EQ(past->pixels, (std::vector<uint8_t>{0, 0, 0, 255, 3, 2, 1, 255}));
}

TEST(DecodeIco, SixteenBitChannelsRepeatTheirBits) {
  // 5-5-5: red 1, green 3, blue 31 -> 8, 24, 255.
  const uint16_t v = (1 << 10) | (3 << 5) | 31;
  auto image = decode::ico(
      ico_file({{1, 1, 16, bmp_entry(1, 1, 16, {}, {uint8_t(v & 0xff), uint8_t(v >> 8), 0, 0}, {0, 0, 0, 0})}}),
      Limits{});
  ASSERT_TRUE(image) << image.error().message;
  // Green tells bit repetition from rounded scaling: 3 becomes (3 << 3) | (3 >> 2) = 24, while 3 *
  // 255 / 31 rounds to 25.
  EXPECT_EQ(image->pixels, (std::vector<uint8_t>{8, 24, 255, 255}));
}

TEST(DecodeIco, PicksTheLargestThenTheDeepestEntry) {
  auto small = bmp_entry(1, 1, 32, {}, {9, 9, 9, 255}, {0, 0, 0, 0});
  auto shallow = bmp_entry(2, 2, 24, {}, ROWS_24, MASK_TOP_LEFT);
  auto deep = bmp_entry(2, 2, 32, {}, std::vector<uint8_t>(16, 77), std::vector<uint8_t>(8, 0));
  // The shallow entry comes last, so a tie on area must not replace the deeper one already chosen.
  auto image = decode::ico(ico_file({{1, 1, 32, small}, {2, 2, 32, deep}, {2, 2, 24, shallow}}), Limits{});
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->pixels, std::vector<uint8_t>(16, 77));
}

TEST(DecodeIco, PngEntriesKeepTheirLayout) {
  auto png = test_util::encode_png(2, 1, 1, 8, {10, 250});
  auto image = decode::ico(ico_file({{2, 1, 8, png}}), Limits{});
  ASSERT_TRUE(image) << image.error().message;
  // The PNG decoder's layout passes through; bitmap entries would give RGBA8.
  EXPECT_EQ(image->layout, Layout::L8);
  EXPECT_EQ(image->pixels, (std::vector<uint8_t>{10, 250}));
}

TEST(DecodeIco, RefusesDamagedAndOversizedFiles) {
  auto good = ico_file({{2, 2, 24, bmp_entry(2, 2, 24, {}, ROWS_24, MASK_TOP_LEFT)}});
  auto cursor = good;
  cursor[2] = 2;
  auto past_end = good;
  // The entry starts at byte 6 and its offset field 12 bytes later. The offset becomes 255 in a
  // file of 86 bytes.
  past_end[18] = 0xff;  // entry offset
  auto png = test_util::encode_png(2, 1, 1, 8, {10, 250});
  // The cut goes through the 12-byte IEND chunk into the one before. ico_file records the
  // shortened size, so the bounds check passes and the PNG decoder has to refuse it.
  png.resize(png.size() - 20);
  // 16384 x 8192 RGBA8 is exactly 512 MiB; its colour rows are missing.
  auto at_cap = bmp_entry(16384, 8192, 32, {}, {}, {});
  // The size limit is checked before the rows are looked for, so this gives TooLarge although no
  // pixel data is present.
  auto past_cap = bmp_entry(16384, 8193, 32, {}, {}, {});
  const decode_test::Refusal cases[] = {
      {"not an icon (cursor type)", cursor, ErrorKind::Decode},
      {"no entries", ico_file({}), ErrorKind::Decode},
      {"directory cut short", std::vector<uint8_t>(good.begin(), good.begin() + 15), ErrorKind::Decode},
      {"entry offset past the end", past_end, ErrorKind::Decode},
      {"entry cut short", std::vector<uint8_t>(good.begin(), good.end() - 20), ErrorKind::Decode},
      {"colour rows cut short", ico_file({{2, 2, 24, bmp_entry(2, 2, 24, {}, {1, 2, 3}, {})}}), ErrorKind::Decode},
      {"compressed bitmap", [] {
         auto e = bmp_entry(1, 1, 24, {}, {1, 2, 3, 0}, {0, 0, 0, 0});
         // Byte 16 of the info header is the low byte of the compression field.
         e[16] = 1;
         return ico_file({{1, 1, 24, e}});
       }(), ErrorKind::Decode},
      {"damaged PNG entry", ico_file({{2, 1, 8, png}}), ErrorKind::Decode},
      {"bitmap at the cap, rows missing", ico_file({{0, 0, 32, at_cap}}), ErrorKind::Decode},
      {"bitmap one row past the cap", ico_file({{0, 0, 32, past_cap}}), ErrorKind::TooLarge},
  };
  decode_test::expect_refusals(decode::ico, "Ico", cases);
}
