#include "resample/resample_kernel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "resample/resample_simd.h"

namespace icon_converter {
namespace {

// The weight memo of long lines against the kernel computed afresh, tap by
// tap, for lines whose centres fall on the grid and lines whose centres do not.
TEST(WeightMemo, SameBitsAsTheKernelComputedAfresh) {
  const struct {
    uint32_t n;
    uint32_t m;
  } cases[] = {{4194304, 256}, {4000037, 16}, {65536, 48}, {1000003, 32}, {70001, 128}, {16777216, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " -> " + std::to_string(c.m));
    const kernel::Pass pass(c.n, c.m);
    ASSERT_TRUE(pass.memo);
    size_t checked = 0;
    // Twice over every output, so kept values are read back, not only stored.
    for (int round = 0; round < 2; ++round) {
      for (uint32_t k = 0; k < c.m; k += (c.m > 32 ? 7 : 1)) {
        uint32_t first = 0;
        uint32_t end = 0;
        pass.taps(k, first, end);
        const float centre = pass.centre(k) - 0.5f;
        for (uint32_t i = first; i < end; i += 13) {
          const float fresh = kernel::lanczos3((static_cast<float>(i) - centre) / pass.scale);
          const float kept = pass.raw_weight(k, i);
          ASSERT_EQ(std::bit_cast<uint32_t>(kept), std::bit_cast<uint32_t>(fresh)) << "k " << k << " i " << i;
          ++checked;
        }
      }
    }
    EXPECT_GT(checked, 0u);
  }
  // Short lines get no weight memo: the table would cost more than it saves.
  EXPECT_FALSE(kernel::Pass(4000, 256).memo);
  EXPECT_FALSE(kernel::Pass(100000, 50000).memo);
}

// Stretches of taps read from the weight memo's tables at once, against the kernel
// computed tap by tap: on both sides of the centre, below and above 2^24 (where
// float(i) steps by 2, 4, ... 64), across binade boundaries, at offsets whose rounding
// coarsens (to whole numbers from 2^23 on), for centres on a fine grid
// (the early outputs of a size that does not divide the line) and on whole numbers,
// with the scalar stepping and every vector one this CPU runs.
TEST(WeightMemo, StretchesMatchTheKernelTapByTap) {
  const struct {
    uint32_t n;
    uint32_t m;
  } cases[] = {{134217728, 48}, {134217728, 256}, {4194304, 48}, {33554432, 16}, {20000003, 7}, {1u << 30, 256}, {16777212, 2}};
  std::vector<const simd::Kernels*> sets = {nullptr};
  const simd::Kernels* list[8] = {};
  sets.insert(sets.end(), list, list + simd::supported(list, 8));
  for (const auto& c : cases) {
    for (const simd::Kernels* k : sets) {
      SCOPED_TRACE(std::to_string(c.n) + " -> " + std::to_string(c.m) + (k ? std::string(" ") + k->name : ""));
      const kernel::Pass pass(c.n, c.m);
      ASSERT_TRUE(pass.memo);
      if (k != nullptr) pass.memo->use(*k);
      pass.memo->grant(size_t{256} << 20);
      std::vector<float> got;
      size_t checked = 0;
      for (uint32_t out = 0; out < c.m; out += (c.m > 16 ? 5 : 1)) {
        uint32_t first = 0;
        uint32_t end = 0;
        pass.taps(out, first, end);
        const float centre = pass.centre(out) - 0.5f;
        // Windows of taps at the ends, around the centre and around each power of two;
        // an odd count, as a run of repeated offsets may span one entry more or less.
        constexpr uint32_t WINDOW = 3001;
        std::vector<uint32_t> starts = {first, end - std::min<uint32_t>(end - first, WINDOW),
                                        static_cast<uint32_t>(std::max<double>(first, centre - 1500.0))};
        for (uint32_t p = 1u << 24; p != 0 && p < end; p <<= 1) {
          if (p > first + 1500) starts.push_back(p - 1500);
        }
        // And around each power of two of the offset, where its rounding coarsens.
        for (double p = 0x1p20; p <= 0x1p26; p *= 2) {
          for (const double at : {static_cast<double>(centre) - p, static_cast<double>(centre) + p}) {
            if (at > first + 1500.0 && at + 1500.0 < end) starts.push_back(static_cast<uint32_t>(at - 1500.0));
          }
        }
        for (const uint32_t lo : starts) {
          const uint32_t hi = std::min(end, lo + WINDOW);
          got.assign(hi - lo, -7.0f);
          pass.raw_weights(out, lo, hi, got.data());
          for (uint32_t i = lo; i < hi; ++i) {
            const float fresh = kernel::lanczos3((static_cast<float>(i) - centre) / pass.scale);
            ASSERT_EQ(std::bit_cast<uint32_t>(got[i - lo]), std::bit_cast<uint32_t>(fresh)) << "k " << out << " i " << i;
            ++checked;
          }
        }
      }
      EXPECT_GT(checked, 0u);
    }
  }
}

}  // namespace
}  // namespace icon_converter
