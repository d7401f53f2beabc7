#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "random_image_test_util.h"
#include "resample/resample_test_util.h"

namespace icon_converter {
namespace {

std::string layout_name(Layout l) {
  static const char* const NAMES[] = {"L8",   "LA8",   "RGB8",   "RGBA8",  "L16",
                                      "LA16", "RGB16", "RGBA16", "RGB32F", "RGBA32F"};
  return NAMES[static_cast<int>(l)];
}

Image image_from_bytes(uint32_t w, uint32_t h, Layout layout, std::vector<uint8_t> pixels) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = layout;
  img.pixels = std::move(pixels);
  return img;
}

// First differing byte, for a readable failure instead of two huge vectors.
::testing::AssertionResult same_pixels(const Image& got, const Image& want) {
  if (got.width != want.width || got.height != want.height || got.layout != want.layout) {
    return ::testing::AssertionFailure() << "shape differs: " << got.width << "x" << got.height << " vs "
                                         << want.width << "x" << want.height;
  }
  if (got.pixels.size() != want.pixels.size()) return ::testing::AssertionFailure() << "buffer size differs";
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] != want.pixels[i]) {
      return ::testing::AssertionFailure() << "byte " << i << " (pixel " << i / bytes_per_pixel(got.layout)
                                           << "): " << int{got.pixels[i]} << " vs " << int{want.pixels[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

struct SizeCase {
  uint32_t src_w, src_h, dst_w, dst_h;
};

// Awkward shapes: single pixels and lines, widths around the vector lane counts
// (4 and 8 floats) and the vertical block, exact icon sizes, both directions.
constexpr SizeCase SIZE_CASES[] = {
    {1, 1, 16, 16},    {1, 1, 3, 1},      {200, 100, 64, 64}, {200, 100, 16, 16}, {3, 900, 48, 48},
    {256, 256, 256, 256}, {256, 256, 16, 16}, {256, 256, 255, 257}, {1, 7, 32, 32}, {7, 1, 32, 32},
    {7, 9, 8, 8},      {8, 8, 7, 9},      {9, 17, 64, 64},    {17, 5, 1, 1},      {31, 33, 32, 32},
    {100, 1, 48, 48},  {1, 100, 48, 48},  {257, 255, 256, 256}, {600, 37, 128, 128}, {5, 5, 256, 256},
    {2049, 3, 16, 16}, {33, 33, 33, 32},
    // Rows too wide for full groups of eight: the horizontal pass goes row by row.
    {40000, 3, 16, 16}, {140000, 2, 3, 5},
};

TEST(Resample, FastPathMatchesReferenceBitForBit) {
  uint32_t seed = 1;
  for (const Layout layout : ALL_LAYOUTS) {
    for (const SizeCase& c : SIZE_CASES) {
      SCOPED_TRACE(layout_name(layout) + " " + std::to_string(c.src_w) + "x" + std::to_string(c.src_h) + " -> " +
                   std::to_string(c.dst_w) + "x" + std::to_string(c.dst_h));
      const Image src = random_image(c.src_w, c.src_h, layout, seed++);
      const Image want = resample_reference(src, c.dst_w, c.dst_h);
      EXPECT_TRUE(same_pixels(resample_streamed(src, c.dst_w, c.dst_h), want));
    }
  }
}

// The branch for sources too long for a weight table computes the weights for every
// output sample afresh; it must give the same bits.
TEST(Resample, UntabledWeightsMatchReference) {
  const SizeCase cases[] = {{200, 100, 64, 64}, {7, 9, 32, 32}, {3, 900, 16, 16}};
  uint32_t seed = 100;
  for (const Layout layout : {Layout::L8, Layout::RGB16, Layout::RGBA32F}) {
    for (const SizeCase& c : cases) {
      SCOPED_TRACE(layout_name(layout) + " " + std::to_string(c.src_w) + "x" + std::to_string(c.src_h));
      const Image src = random_image(c.src_w, c.src_h, layout, seed++);
      EXPECT_TRUE(same_pixels(resample_streamed(src, c.dst_w, c.dst_h, simd::best(), 0),
                              resample_reference(src, c.dst_w, c.dst_h)));
    }
  }
}

// Special float values travel through both passes the same way in both paths.
TEST(Resample, FloatSpecialValuesMatchReference) {
  Image src = random_image(23, 19, Layout::RGBA32F, 7);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, 1e30f, -1e30f};
  for (size_t i = 0; i < std::size(specials); ++i) {
    std::memcpy(src.pixels.data() + (i * 37 + 5) * 4, &specials[i], 4);
  }
  EXPECT_TRUE(same_pixels(resample_streamed(src, 16, 16), resample_reference(src, 16, 16)));
  EXPECT_TRUE(same_pixels(resample_streamed(src, 48, 48), resample_reference(src, 48, 48)));
}

// Values worked out one f32 operation at a time outside this code (Python, each
// result rounded to f32): they pin the ratio, the centre (k + 0.5) * ratio, the tap
// range, the kernel argument (i - (centre - 0.5)) / scale, the widening by the
// shrink factor, the clamp of negative ringing and the rounding. Each line is run
// both as a row and as a column, so both passes are pinned.
TEST(Resample, PinnedLanczosValues) {
  const struct {
    const char* name;
    std::vector<uint8_t> line;
    uint32_t out_len;
    std::vector<uint8_t> want;
  } cases[] = {
      {"shrink 8 to 3", {0, 255, 16, 200, 90, 30, 250, 7}, 3, {115, 118, 106}},
      {"enlarge 3 to 7, ringing clamped", {10, 200, 60}, 7, {0, 33, 128, 200, 159, 80, 32}},
      {"shrink 11 to 4, alternating", {5, 250, 5, 250, 5, 250, 5, 250, 5, 250, 5}, 4, {113, 130, 130, 113}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<uint32_t>(c.line.size());
    const Image row = image_from_bytes(n, 1, Layout::L8, c.line);
    const Image col = image_from_bytes(1, n, Layout::L8, c.line);
    for (const bool reference : {false, true}) {
      SCOPED_TRACE(reference ? "reference" : "fast");
      const Image r = reference ? resample_reference(row, c.out_len, 1) : resample_streamed(row, c.out_len, 1);
      const Image k = reference ? resample_reference(col, 1, c.out_len) : resample_streamed(col, 1, c.out_len);
      EXPECT_EQ(r.pixels, c.want);
      EXPECT_EQ(k.pixels, c.want);
    }
  }
}

TEST(Resample, SinglePixelSourceGivesUniformImage) {
  for (const Layout layout : ALL_LAYOUTS) {
    SCOPED_TRACE(layout_name(layout));
    const Image src = random_image(1, 1, layout, 42);
    // One tap of weight 1 copies the sample; the final pass clamps floats to [0, 1].
    std::vector<uint8_t> want = src.pixels;
    if (is_float(layout)) {
      for (size_t i = 0; i < want.size(); i += 4) {
        float v;
        std::memcpy(&v, &want[i], 4);
        v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        std::memcpy(&want[i], &v, 4);
      }
    }
    for (const uint32_t size : {256u, 48u, 16u, 2u}) {
      const Image out = resample_streamed(src, size, size);
      ASSERT_EQ(out.pixels.size(), size_t{size} * size * want.size());
      for (size_t p = 0; p < size_t{size} * size; ++p) {
        ASSERT_EQ(0, std::memcmp(out.pixels.data() + p * want.size(), want.data(), want.size())) << "pixel " << p;
      }
    }
  }
}

TEST(Resample, SameSizeIsCopiedWithoutFiltering) {
  for (const Layout layout : ALL_LAYOUTS) {
    SCOPED_TRACE(layout_name(layout));
    // Float samples outside [0, 1] stay as they are: nothing is clamped on a copy.
    const Image src = random_image(256, 256, layout, 9);
    EXPECT_TRUE(same_pixels(resample_streamed(src, 256, 256), src));
    EXPECT_TRUE(same_pixels(resample_reference(src, 256, 256), src));
  }
}

TEST(Resample, EmptySourceGivesZeros) {
  for (const Layout layout : ALL_LAYOUTS) {
    SCOPED_TRACE(layout_name(layout));
    for (const SizeCase& c : {SizeCase{0, 0, 16, 16}, SizeCase{0, 5, 32, 32}, SizeCase{7, 0, 8, 4}}) {
      const Image src = random_image(c.src_w, c.src_h, layout, 1);
      const Image out = resample_streamed(src, c.dst_w, c.dst_h);
      EXPECT_EQ(out.width, c.dst_w);
      EXPECT_EQ(out.height, c.dst_h);
      EXPECT_EQ(out.layout, layout);
      EXPECT_EQ(out.pixels, std::vector<uint8_t>(size_t{c.dst_w} * c.dst_h * bytes_per_pixel(layout), 0));
      EXPECT_TRUE(same_pixels(resample_reference(src, c.dst_w, c.dst_h), out));
    }
  }
}

// Weights add up to 1 within a rounding error, which the integer rounding absorbs:
// a flat picture stays flat at every size.
TEST(Resample, FlatIntegerImageStaysFlat) {
  for (const Layout layout : {Layout::RGBA8, Layout::LA16}) {
    SCOPED_TRACE(layout_name(layout));
    Image src = random_image(1, 1, layout, 5);
    const std::vector<uint8_t> pixel = src.pixels;
    src.width = 173;
    src.height = 61;
    src.pixels.clear();
    for (size_t p = 0; p < size_t{173} * 61; ++p) src.pixels.insert(src.pixels.end(), pixel.begin(), pixel.end());
    for (const uint32_t size : {256u, 64u, 16u}) {
      const Image out = resample_streamed(src, size, size);
      for (size_t p = 0; p < size_t{size} * size; ++p) {
        ASSERT_EQ(0, std::memcmp(out.pixels.data() + p * pixel.size(), pixel.data(), pixel.size())) << p;
      }
    }
  }
}

// Colour is not weighted by alpha: a transparent red neighbour still tints the result.
TEST(Resample, TransparentPixelsLendTheirColour) {
  const Image src = image_from_bytes(2, 1, Layout::RGBA8, {255, 0, 0, 0, 0, 0, 255, 255});
  const Image out = resample_streamed(src, 1, 1);
  // Two taps of equal weight 0.5: 127.5 rounds half away from zero to 128.
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{128, 0, 128, 128}));
}

// The horizontal squeeze of a wide source keeps both edges: nothing is cropped or
// padded, and a feature at a quarter of the width stays at a quarter.
TEST(Resample, WideSourceIsSqueezedNotCropped) {
  // 200 x 100, the left quarter black, the rest white.
  Image src;
  src.width = 200;
  src.height = 100;
  src.layout = Layout::L8;
  src.pixels.resize(200 * 100);
  for (size_t y = 0; y < 100; ++y) {
    for (size_t x = 0; x < 200; ++x) src.pixels[y * 200 + x] = x < 50 ? 0 : 255;
  }
  const Image out = resample_streamed(src, 16, 16);
  for (size_t y = 0; y < 16; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(out.pixels[y * 16 + 0], 0);     // taps 0..44: all black
    EXPECT_LT(out.pixels[y * 16 + 3], 128);   // centre 43.75: still on the black side
    EXPECT_GT(out.pixels[y * 16 + 4], 128);   // centre 56.25: on the white side
    EXPECT_EQ(out.pixels[y * 16 + 15], 255);  // taps 156..199: all white
  }
}

}  // namespace
}  // namespace icon_converter
