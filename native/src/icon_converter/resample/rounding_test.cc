/*
 * Pins round_half_away to exact results at and beside halves of both signs, around 2^23, and for
 * NaN and infinity.
 */
#include "resample/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace icon_converter {
namespace {

TEST(RoundHalfAway, Table) {
  const float below_half = 0x1.fffffep-2f;  // 0.49999997f: floor(v + 0.5f) gives 1
  // For example, -2.5 truncates to -2 and leaves -0.5, which moves it on to -3.
  const struct {
    float in;
    float want;
  } cases[] = {
      {0.0f, 0.0f},           {below_half, 0.0f},     {0.5f, 1.0f},          {1.5f, 2.0f},
      {2.5f, 3.0f},           {254.5f, 255.0f},       {254.49998f, 254.0f},  {65534.5f, 65535.0f},
      {-below_half, -0.0f},   {-0.5f, -1.0f},         {-2.5f, -3.0f},        {0x1.fffffep22f, 0x1p23f},  // 8388607.5f, the last float with a fraction
      {8388607.0f, 8388607.0f}, {0x1p23f, 0x1p23f},   {0x1.000002p24f, 0x1.000002p24f},
      {1e30f, 1e30f},         {-1e30f, -1e30f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The match is exact, but -0 equals +0 here, so a zero's sign needs the signbit check below.
    EXPECT_EQ(round_half_away(c.in), c.want);
  }
  EXPECT_TRUE(std::signbit(round_half_away(-0.25f)));
  // NaN equals nothing, itself included, so EXPECT_EQ would fail.
  EXPECT_TRUE(std::isnan(round_half_away(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(round_half_away(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace icon_converter
