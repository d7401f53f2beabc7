#include "resample/stream_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "icon_converter/convert.h"
#include "icon_converter/limits.h"
#include "resample/resample_test_util.h"
#include "random_image_test_util.h"
#include "resample/resample_kernel.h"

namespace icon_converter {
namespace {

std::vector<const simd::Kernels*> kernel_sets() {
  const simd::Kernels* list[8] = {};
  const size_t n = simd::supported(list, 8);
  return {list, list + n};
}

void feed(StreamResampler& r, const Image& src) {
  r.begin(src.width, src.height, src.layout);
  const size_t row = src.row_bytes();
  for (uint32_t y = 0; y < src.height; ++y) r.row({src.pixels.data() + y * row, row});
}

// The same rows handed over in runs of uneven length, as a decoder of short rows does:
// runs end inside batches, at their ends and across the ring's end.
void feed_in_runs(RowSink& r, const Image& src, uint32_t seed) {
  r.begin(src.width, src.height, src.layout);
  const size_t row = src.row_bytes();
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < src.height;) {
    const uint32_t n = std::min<uint32_t>(src.height - y, 1 + static_cast<uint32_t>(rng() % 5000));
    r.rows({src.pixels.data() + y * row, n * row}, n);
    y += n;
  }
}

::testing::AssertionResult same_bytes(const Image& got, const Image& want) {
  if (got.width != want.width || got.height != want.height || got.layout != want.layout) {
    return ::testing::AssertionFailure() << "shape " << got.width << "x" << got.height << " vs " << want.width << "x"
                                         << want.height;
  }
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] != want.pixels[i]) {
      return ::testing::AssertionFailure() << "byte " << i << ": " << int{got.pixels[i]} << " vs "
                                           << int{want.pixels[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

// Every instruction set this CPU runs, every layout (floats with infinities and NaNs),
// and widths around each vector length (4, 8 and 16 floats), the eight-vector unroll,
// the 1024-sample column block and the 16-row group, each against the scalar reference.
TEST(StreamResampler, EveryKernelSetMatchesReference) {
  struct Case {
    uint32_t src_w, src_h, dst_w, dst_h;
  };
  const Case cases[] = {
      {1, 1, 16, 16},   {3, 5, 4, 7},     {4, 9, 3, 3},      {5, 40, 17, 33},   {7, 17, 8, 8},
      {8, 3, 16, 31},   {9, 64, 15, 15},  {15, 33, 16, 17},  {16, 16, 15, 16},  {17, 100, 48, 48},
      {31, 8, 33, 1},   {33, 70, 32, 16}, {63, 20, 64, 64},  {65, 129, 64, 64}, {255, 31, 256, 19},
      {257, 300, 32, 32}, {1025, 9, 48, 20}, {1, 500, 1, 16}, {600, 1, 16, 1},
      // Output rows with more taps than are kept: their weights are computed per row.
      {2, 70000, 3, 2},
      // A long pass whose rows' sums go side by side in lanes: more rows than lanes,
      // of several tap counts, few of them sharing a tap key.
      {1, 70000, 1, 37},
      // Enlarged rows made a whole group at a time: columns whose taps span several
      // stretches of source columns; groups made whole and groups made row by row in
      // turn; and groups whose taps never fit in the ring (all made row by row).
      {3000, 6, 16, 40}, {40, 100, 20, 256}, {1100, 40, 30, 40},
      // Rows so wide and every target enlarging: taken a row at a time, each group
      // waiting for its last taps.
      {8200, 7, 20, 30}, {8200, 40, 20, 40},
      // Shrunk by 64 / 3: every third column shares a tap key, and so its weights.
      {1024, 10, 48, 24},
  };
  for (const simd::Kernels* k : kernel_sets()) {
    uint32_t seed = 1;
    for (const Layout layout : ALL_LAYOUTS) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(k->name) + " layout " + std::to_string(static_cast<int>(layout)) + " " +
                     std::to_string(c.src_w) + "x" + std::to_string(c.src_h) + " -> " + std::to_string(c.dst_w) +
                     "x" + std::to_string(c.dst_h));
        const Image src = random_image(c.src_w, c.src_h, layout, seed++, true);
        const Image want = resample_reference(src, c.dst_w, c.dst_h);
        EXPECT_TRUE(same_bytes(resample_streamed(src, c.dst_w, c.dst_h, *k, StreamResampler::DEFAULT_MAX_TABLE_FLOATS),
                               want));
        // Horizontal weights computed afresh for every row group give the same bits.
        EXPECT_TRUE(same_bytes(resample_streamed(src, c.dst_w, c.dst_h, *k, 0), want));
      }
    }
  }
}

// Stretches of zeros (a logo's transparent margin) are skipped; whole zero rows,
// zero column blocks beside busy ones and zeros next to infinities must still give
// the reference's bits, in every layout and with every kernel set.
TEST(StreamResampler, ZeroStretchesMatchReference) {
  for (const simd::Kernels* k : kernel_sets()) {
    for (const Layout layout : {Layout::L8, Layout::RGBA8, Layout::LA16, Layout::RGB32F, Layout::RGBA32F}) {
      SCOPED_TRACE(std::string(k->name) + " layout " + std::to_string(static_cast<int>(layout)));
      Image src = random_image(1100, 90, layout, 3, true);
      const size_t row = src.row_bytes();
      const size_t bpc = bytes_per_channel(layout);
      for (uint32_t y = 0; y < src.height; ++y) {
        uint8_t* p = src.pixels.data() + y * row;
        if (y < 20 || (y > 40 && y < 50) || y == 89) {
          std::fill(p, p + row, 0);  // whole rows
        } else if (y % 3 == 0) {
          std::fill(p, p + std::min(row, 1024 * bpc), 0);  // the first column block only
        } else if (y % 3 == 1) {
          std::fill(p + row / 2, p + row, 0);  // from the middle of a block on
        }
      }
      for (const uint32_t size : {256u, 48u, 16u}) {
        EXPECT_TRUE(same_bytes(resample_streamed(src, size, size, *k, StreamResampler::DEFAULT_MAX_TABLE_FLOATS),
                               resample_reference(src, size, size)));
      }
      EXPECT_TRUE(same_bytes(resample_streamed(src, 1500, 200, *k, StreamResampler::DEFAULT_MAX_TABLE_FLOATS),
                             resample_reference(src, 1500, 200)));
    }
  }
}

// One sweep makes all targets at once, including one that needs no filtering and
// one without area, each as if it had been made on its own.
TEST(StreamResampler, AllTargetsInOneSweepMatchReference) {
  for (const Layout layout : {Layout::RGBA8, Layout::RGB16, Layout::LA8, Layout::RGB32F}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const Image src = random_image(300, 200, layout, 77);
    std::vector<TargetSize> targets;
    for (uint32_t size : ICON_SIZES) targets.push_back({size, size});
    targets.push_back({300, 200});
    targets.push_back({511, 3});
    targets.push_back({0, 9});
    StreamResampler r(targets);
    feed(r, src);
    const std::vector<Image> out = r.finish();
    ASSERT_EQ(out.size(), targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(same_bytes(out[i], resample_reference(src, targets[i].width, targets[i].height)));
    }
  }
}

// Short sources start many output rows at once, and tall ones keep long weight
// lists: for every height around the batch and ring sizes, working memory stays within
// the bound the decoders check against, and the six sizes stay exact.
TEST(StreamResampler, WorkingMemoryStaysWithinItsBound) {
  std::vector<TargetSize> targets;
  for (uint32_t size : ICON_SIZES) targets.push_back({size, size});
  const uint32_t heights[] = {1, 2, 7, 8, 9, 15, 16, 17, 25, 255, 257, 300, 1100};
  for (const uint32_t h : heights) {
    SCOPED_TRACE(h);
    if (h <= 40) {
      // Wide enough that the rows dominate: 544 rows of this width would not fit.
      const Image src = random_image(40000, h, Layout::L8, h);
      StreamResampler r(targets);
      feed(r, src);
      EXPECT_LE(r.working_bytes(), *resample_working_bytes(src.width, src.layout));
      r.finish();
    }
    const Image src = random_image(300, h, Layout::RGBA8, h + 1);
    StreamResampler r(targets);
    feed(r, src);
    EXPECT_LE(r.working_bytes(), *resample_working_bytes(src.width, src.layout));
    const std::vector<Image> out = r.finish();
    for (size_t i = 0; i < targets.size(); ++i) {
      SCOPED_TRACE(targets[i].width);
      EXPECT_TRUE(same_bytes(out[i], resample_reference(src, targets[i].width, targets[i].height)));
    }
  }
}

// Sources a few samples wide and many rows tall, handed over a row at a time and in
// runs: big batches, taps added without jobs up to 16 samples, weight lists shared by rows with one tap
// key, and rows whose weights are not kept at all (budgets of none and of a
// few rows); and long flat sources, whose columns share weight lists the same way.
// Each size against the reference.
TEST(StreamResampler, LongLinesMatchReference) {
  struct Case {
    uint32_t w, h;
    Layout layout;
  };
  const Case cases[] = {
      {1, 70000, Layout::L8},    {1, 65536, Layout::L8},  {2, 70001, Layout::LA8},   {1, 5000, Layout::RGBA8},
      {3, 9000, Layout::RGB16},  {4, 4100, Layout::RGBA8}, {5, 3000, Layout::L8},    {17, 2500, Layout::L8},
      {1, 131072, Layout::RGBA32F}, {65536, 2, Layout::L8}, {8192, 3, Layout::RGBA8}, {70001, 1, Layout::LA8},
  };
  std::vector<TargetSize> targets;
  for (uint32_t size : ICON_SIZES) targets.push_back({size, size});
  uint32_t seed = 500;
  for (const Case& c : cases) {
    const Image src = random_image(c.w, c.h, c.layout, seed++, true);
    std::vector<Image> want;
    for (const TargetSize& t : targets) want.push_back(resample_reference(src, t.width, t.height));
    for (const size_t budget : {StreamResampler::DEFAULT_MAX_STORED_WEIGHTS, size_t{0}, size_t{3000}}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " layout " +
                   std::to_string(static_cast<int>(c.layout)) + " budget " + std::to_string(budget));
      StreamResampler r(targets, simd::best(), StreamResampler::DEFAULT_MAX_TABLE_FLOATS, budget);
      if (budget == StreamResampler::DEFAULT_MAX_STORED_WEIGHTS) {
        feed(r, src);
      } else {
        feed_in_runs(r, src, seed);
      }
      EXPECT_LE(r.working_bytes(), *resample_working_bytes(src.width, src.layout));
      const std::vector<Image> out = r.finish();
      for (size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(targets[i].width);
        EXPECT_TRUE(same_bytes(out[i], want[i]));
      }
    }
  }
}

// A line taller than 2^24, where float(i) steps by two: the weight memo's values
// are read along those steps, and rows whose taps cross 2^24 keep lists of their own.
// Its early outputs of size 48 have centres on a grid finer than 1/8.
TEST(StreamResampler, LineTallerThanExactIndicesMatchesReference) {
  const uint32_t height = (uint32_t{1} << 24) + 300007;
  Image src;
  src.width = 1;
  src.height = height;
  src.layout = Layout::L8;
  src.pixels.resize(height);
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    src.pixels[y] = static_cast<uint8_t>((y >> 12) + (noise & 15));
  }
  const TargetSize targets[] = {{256, 256}, {48, 48}};
  StreamResampler r(targets);
  feed(r, src);
  const std::vector<Image> out = r.finish();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(targets[i].width);
    EXPECT_TRUE(same_bytes(out[i], resample_reference(src, targets[i].width, targets[i].height)));
  }
}

// Output rows with one tap key (offset of the first tap from the centre, tap count, and
// where float(i) rounds along the taps) share their weights, so every tap of one must
// lie at the same float distance from its centre as the same tap of the other: above
// 2^24, where float(i) steps by 2 and 4 and rows of a line that does not divide evenly
// often share one. A difference in the last bit would hardly show in 8-bit pixels.
TEST(StreamResampler, RowsKeyedAlikeHaveTheSameTapOffsets) {
  const struct {
    uint32_t n, m;
  } cases[] = {{(1u << 25) + 300007, 256}, {(1u << 25) + 300007, 48}, {(1u << 25) + 512, 256},
               {(1u << 26) + 777, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " -> " + std::to_string(c.m));
    const kernel::Pass pass(c.n, c.m);
    struct Row {
      double offset;
      uint32_t taps;
      uint64_t rounding;
      uint32_t k;
    };
    std::vector<Row> seen;
    size_t pairs = 0;
    for (uint32_t k = 0; k < c.m; ++k) {
      uint32_t first = 0;
      uint32_t end = 0;
      pass.taps(k, first, end);
      const float centre = pass.centre(k) - 0.5f;
      const Row row{static_cast<double>(centre) - first, end - first, detail::tap_rounding(first, end), k};
      const auto alike = std::find_if(seen.begin(), seen.end(), [&](const Row& r) {
        return r.offset == row.offset && r.taps == row.taps && r.rounding == row.rounding;
      });
      if (alike == seen.end()) {
        seen.push_back(row);
        continue;
      }
      uint32_t first0 = 0;
      uint32_t end0 = 0;
      pass.taps(alike->k, first0, end0);
      const float centre0 = pass.centre(alike->k) - 0.5f;
      for (uint32_t j = 0; j < row.taps; ++j) {
        const float d0 = static_cast<float>(first0 + j) - centre0;
        const float d = static_cast<float>(first + j) - centre;
        ASSERT_EQ(std::bit_cast<uint32_t>(d0), std::bit_cast<uint32_t>(d)) << "rows " << alike->k << ", " << k;
      }
      ++pairs;
    }
    EXPECT_GT(pairs, 0u);
  }
}

// A source without rows or columns still yields every target, all zero.
TEST(StreamResampler, EmptySourceGivesZeroTargets) {
  const TargetSize targets[] = {{16, 16}, {3, 2}};
  StreamResampler r(targets);
  r.begin(0, 7, Layout::RGBA16);
  for (int y = 0; y < 7; ++y) r.row({});
  const auto out = r.finish();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].pixels, std::vector<uint8_t>(16 * 16 * 8, 0));
  EXPECT_EQ(out[1].pixels, std::vector<uint8_t>(3 * 2 * 8, 0));
}

}  // namespace
}  // namespace icon_converter
