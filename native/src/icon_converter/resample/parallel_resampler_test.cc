#include "resample/parallel_resampler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icon_converter/convert.h"
#include "resample/resample_test_util.h"
#include "random_image_test_util.h"

namespace icon_converter {
namespace {

std::vector<TargetSize> icon_sizes() {
  std::vector<TargetSize> targets;
  for (uint32_t size : ICON_SIZES) targets.push_back({size, size});
  return targets;
}

// Which targets go to which resampler: only tall sources a few samples wide and low
// ones very wide are split. In a line a size whose rows each need weights of their own
// weighs as much as several whose rows share one list; in a band each size weighs its
// height. Indices are into 256, 128, 64, 48, 32, 16.
TEST(ParallelResampler, SplitsOnlyLinesAndBands) {
  struct Case {
    uint32_t width, height;
    Layout layout;
    std::vector<std::vector<size_t>> parts;
  };
  const Case cases[] = {
      {1, 4194304, Layout::L8, {{3}, {0, 1, 2, 4, 5}}},         // only 48 does not divide 2^22
      {1, 999999, Layout::L8, {{0, 2, 4}, {1, 3, 5}}},          // none divides: three and three
      {1, 1000000, Layout::L8, {{0, 3}, {1, 2, 4, 5}}},         // 64, 32 and 16 divide 10^6
      {1, 134217728, Layout::L8, {{0, 3, 4}, {1, 2, 5}}},       // past 2^24 only 256's list is kept
      {4, 65536, Layout::RGBA8, {{3}, {0, 1, 2, 4, 5}}},        // 16 samples, the shortest split
      {4, 65535, Layout::RGBA8, {{0, 1, 2, 3, 4, 5}}},          // one row short
      {5, 4194304, Layout::RGBA8, {{0, 1, 2, 3, 4, 5}}},        // 20 samples: wide enough
      {524288, 8, Layout::L8, {{0, 5}, {1, 2, 3, 4}}},          // a band: 272 rows each
      {16384, 16, Layout::RGBA8, {{0, 5}, {1, 2, 3, 4}}},       // 65536 samples, 16 rows: split
      {16383, 16, Layout::RGBA8, {{0, 1, 2, 3, 4, 5}}},         // a pixel too narrow
      {65536, 17, Layout::L8, {{0, 1, 2, 3, 4, 5}}},            // a row too high
      {2048, 2048, Layout::L8, {{0, 1, 2, 3, 4, 5}}},           // a square
      {0, 4194304, Layout::L8, {{0, 1, 2, 3, 4, 5}}},           // no pixels
  };
  const auto targets = icon_sizes();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(ParallelResampler::parts(targets, c.width, c.height, c.layout), c.parts);
  }
  // One target, or one part allowed: nothing to split.
  EXPECT_EQ(ParallelResampler::parts(std::vector<TargetSize>{{48, 48}}, 1, 4194304, Layout::L8),
            (std::vector<std::vector<size_t>>{{0}}));
  EXPECT_EQ(ParallelResampler::parts(targets, 1, 4194304, Layout::L8, 1), (std::vector<std::vector<size_t>>{{0, 1, 2, 3, 4, 5}}));
}

// Split between resamplers on threads of their own, the targets come back in the order
// given, each exactly what the reference makes of the whole picture.
TEST(ParallelResampler, SplitTargetsMatchReference) {
  struct Case {
    uint32_t width, height;
    Layout layout;
  };
  // All split; the second's rows fill several chunks, so they go over to the threads.
  const Case cases[] = {{1, 70000, Layout::L8}, {1, 131072, Layout::RGBA32F}, {40000, 5, Layout::LA8}};
  uint32_t seed = 900;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto targets = icon_sizes();
    // A line enlarged across: the horizontal pass in a split part too.
    if (c.width == 1) targets.push_back({3, 70000});
    ASSERT_EQ(ParallelResampler::parts(targets, c.width, c.height, c.layout).size(), 2u);
    const Image src = random_image(c.width, c.height, c.layout, seed++, true);
    ParallelResampler r(targets);
    r.begin(src.width, src.height, src.layout);
    const size_t row = src.row_bytes();
    for (uint32_t y = 0; y < src.height; y += 1000) {
      const uint32_t n = std::min<uint32_t>(1000, src.height - y);
      r.rows({src.pixels.data() + y * row, n * row}, n);
    }
    const std::vector<Image> out = r.finish();
    ASSERT_EQ(out.size(), targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(out[i].pixels == resample_reference(src, targets[i].width, targets[i].height).pixels);
    }
  }
}

}  // namespace
}  // namespace icon_converter
