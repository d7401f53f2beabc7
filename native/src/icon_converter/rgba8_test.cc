/*
 * Checks to_rgba8 by exact byte comparison, first on one-pixel images that cover each layout in
 * its switch, then on a small grid that shows where each pixel lands. The one-pixel images are
 * built from typed samples copied into the image's byte buffer, the reverse of the copy the
 * converter makes when it reads them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "icon_converter/rgba8.h"

namespace icon_converter {
namespace {

// T and the number of samples must match the layout, as nothing here checks them: RGB16 needs
// three uint16_t, giving the 6 bytes the converter reads per pixel.
template <class T>
Image one_pixel(Layout layout, std::vector<T> samples) {
  Image img;
  img.width = 1;
  img.height = 1;
  img.layout = layout;
  img.pixels.resize(samples.size() * sizeof(T));
  std::memcpy(img.pixels.data(), samples.data(), img.pixels.size());
  return img;
}

using Px = std::vector<uint8_t>;

// The 16-bit rows sit on either side of a rounding step: (385 + 128) / 257 gives 1, while (386 +
// 128) / 257 gives 2.
TEST(ToRgba8, EveryLayoutMapsOnePixel) {
  // NaN fails both clamp comparisons, so it needs its own test before the cast; the infinities
  // simply clamp to 0 and 255.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    Image in;
    Px want;
  } cases[] = {
      {"L8 grey to R, G, B; opaque", one_pixel<uint8_t>(Layout::L8, {77}), {77, 77, 77, 255}},
      {"LA8", one_pixel<uint8_t>(Layout::LA8, {77, 3}), {77, 77, 77, 3}},
      {"RGB8 opaque", one_pixel<uint8_t>(Layout::RGB8, {1, 2, 3}), {1, 2, 3, 255}},
      {"RGBA8 copied", one_pixel<uint8_t>(Layout::RGBA8, {1, 2, 3, 0}), {1, 2, 3, 0}},
      // round(v * 255 / 65535): 128 -> 0.498, 129 -> 0.502, 32896 -> 128, 65407 -> 254.5 up.
      {"L16 below a half", one_pixel<uint16_t>(Layout::L16, {128}), {0, 0, 0, 255}},
      {"LA16 just past a half", one_pixel<uint16_t>(Layout::LA16, {129, 65535}), {1, 1, 1, 255}},
      {"RGB16", one_pixel<uint16_t>(Layout::RGB16, {32896, 65407, 65535}), {128, 255, 255, 255}},
      {"RGBA16", one_pixel<uint16_t>(Layout::RGBA16, {0, 385, 386, 32767}), {0, 1, 2, 127}},
      // Clamp to [0, 1], times 255, round; NaN gives 0.
      {"RGB32F clamped", one_pixel<float>(Layout::RGB32F, {-1.0f, 2.0f, 0.5f}), {0, 255, 128, 255}},
      {"RGBA32F NaN and infinities", one_pixel<float>(Layout::RGBA32F, {nan, inf, -inf, 0.2f}), {0, 255, 0, 51}},
      {"RGBA32F rounding", one_pixel<float>(Layout::RGBA32F, {1.5f / 255, 1.49f / 255, 254.6f / 255, -0.0f}),
       {2, 1, 255, 0}},
      // 0x1.0101p-9f * 255 is 0.49999997f, the largest float below a half: it rounds
      // down, where floor(v + 0.5f) and some C libraries' roundf give 1.
      {"RGBA32F just below a half", one_pixel<float>(Layout::RGBA32F, {0x1.0101p-9f, 0x1.010102p-9f, 0, 1}),
       {0, 1, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_rgba8(c.in), c.want);
  }
}

// Every sample differs, so a swapped or shifted pixel shows: pixel 4 reads bytes 8 and 9 (40, 41)
// and fills output bytes 16 to 19.
TEST(ToRgba8, KeepsPixelOrderAndSize) {
  Image img;
  img.width = 3;
  img.height = 2;
  img.layout = Layout::LA8;
  img.pixels = {0, 1, 10, 11, 20, 21, 30, 31, 40, 41, 50, 51};
  const Px want = {0, 0, 0, 1, 10, 10, 10, 11, 20, 20, 20, 21, 30, 30, 30, 31, 40, 40, 40, 41, 50, 50, 50, 51};
  EXPECT_EQ(to_rgba8(img), want);
  // Height stays 2, so one zero dimension is enough to make the pixel count zero and leave the
  // empty buffer unread.
  img.width = 0;
  img.pixels.clear();
  EXPECT_TRUE(to_rgba8(img).empty());
}

}  // namespace
}  // namespace icon_converter
