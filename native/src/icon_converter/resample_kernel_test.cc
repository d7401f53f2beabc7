#include "resample_kernel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace icon_converter {
namespace {

// The remembered weights of long lines against the kernel computed afresh, tap by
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
    // Twice over every output, so remembered values are read back, not only stored.
    for (int round = 0; round < 2; ++round) {
      for (uint32_t k = 0; k < c.m; k += (c.m > 32 ? 7 : 1)) {
        uint32_t first = 0;
        uint32_t end = 0;
        pass.taps(k, first, end);
        const float centre = pass.centre(k) - 0.5f;
        for (uint32_t i = first; i < end; i += 13) {
          const float fresh = kernel::lanczos3((static_cast<float>(i) - centre) / pass.scale);
          const float remembered = pass.raw_weight(k, i);
          ASSERT_EQ(std::bit_cast<uint32_t>(remembered), std::bit_cast<uint32_t>(fresh)) << "k " << k << " i " << i;
          ++checked;
        }
      }
    }
    EXPECT_GT(checked, 0u);
  }
  // Short lines are not remembered: the table would cost more than it saves.
  EXPECT_FALSE(kernel::Pass(4000, 256).memo);
  EXPECT_FALSE(kernel::Pass(100000, 50000).memo);
}

}  // namespace
}  // namespace icon_converter
