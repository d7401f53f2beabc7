// The kernel's sine against the correctly rounded value on every float the kernel
// can pass it: |a| <= 3 pi, about 2.2 billion floats; the scalar sine and the vector
// one of every instruction set this CPU runs. It takes a minute or two, so it
// is a suite of its own (label "exhaustive"), not a unit test. VELLUMET_SINE_STRIDE=N
// checks every Nth float only, for slow hosts such as an emulated platform.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "resample/resample_kernel.h"
#include "resample/resample_simd.h"

namespace icon_converter {
namespace {

uint32_t stride_from_env() {
  const char* text = std::getenv("VELLUMET_SINE_STRIDE");
  if (text == nullptr || *text == '\0') return 1;
  const unsigned long v = std::strtoul(text, nullptr, 10);
  return v == 0 || v > UINT32_MAX ? 1 : static_cast<uint32_t>(v);
}

// The nearest float to the exact sine. The long double sine carries 64 bits, so its
// one rounding to f32 can only go wrong on a value within 2^-40 of a halfway point
// between two floats; none of the floats checked here comes that close.
float nearest_sine(float a) { return static_cast<float>(std::sin(static_cast<long double>(a))); }

TEST(KernelSine, CorrectlyRoundedOnEveryFloatTheKernelPasses) {
  // The largest argument: |x| < 3 gives |x * pi| <= 3 * pi rounded, since f32
  // multiplication is monotonic; sinc(x / 3) stays below pi.
  const float limit = kernel::LANCZOS_A * kernel::PI_F;
  const uint32_t last = std::bit_cast<uint32_t>(limit);
  const uint32_t stride = stride_from_env();
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);

  const simd::Kernels* sets[8] = {};
  const size_t set_count = simd::supported(sets, 8);
  std::atomic<uint64_t> checked{0};
  std::atomic<uint64_t> wrong{0};
  std::mutex report_lock;
  std::vector<std::string> examples;
  auto work = [&](unsigned part) {
    uint64_t local_checked = 0;
    uint64_t local_wrong = 0;
    constexpr size_t BATCH = 1024;
    std::vector<float> args;
    std::vector<float> want;
    std::vector<float> got(BATCH);
    args.reserve(BATCH);
    want.reserve(BATCH);
    auto note = [&](const char* who, float a, float g, float w) {
      ++local_wrong;
      std::lock_guard<std::mutex> hold(report_lock);
      if (examples.size() < 10) {
        char line[160];
        std::snprintf(line, sizeof line, "%s sin(%a): got %a, nearest %a", who, static_cast<double>(a),
                      static_cast<double>(g), static_cast<double>(w));
        examples.emplace_back(line);
      }
    };
    auto flush = [&] {
      for (size_t j = 0; j < args.size(); ++j) {
        const float g = kernel::sin_f32(args[j]);
        if (std::bit_cast<uint32_t>(g) != std::bit_cast<uint32_t>(want[j])) note("scalar", args[j], g, want[j]);
      }
      for (size_t k = 0; k < set_count; ++k) {
        sets[k]->sines(args.data(), args.size(), got.data(), [](float a) { return kernel::sin_f32(a); });
        for (size_t j = 0; j < args.size(); ++j) {
          if (std::bit_cast<uint32_t>(got[j]) != std::bit_cast<uint32_t>(want[j])) {
            note(sets[k]->name, args[j], got[j], want[j]);
          }
        }
      }
      local_checked += args.size();
      args.clear();
      want.clear();
    };
    // Bit patterns 0 ..= last are the floats in [0, limit]; the sign bit gives the
    // negative half.
    for (uint64_t bits = uint64_t{part} * stride; bits <= last; bits += uint64_t{threads} * stride) {
      for (uint32_t sign : {0u, 0x80000000u}) {
        const float a = std::bit_cast<float>(static_cast<uint32_t>(bits) | sign);
        args.push_back(a);
        want.push_back(nearest_sine(a));
        if (args.size() == BATCH) flush();
      }
    }
    flush();
    checked += local_checked;
    wrong += local_wrong;
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t);
  for (auto& t : pool) t.join();

  const uint64_t expected = 2 * ((uint64_t{last} + stride) / stride);
  EXPECT_EQ(checked.load(), expected);
  EXPECT_EQ(wrong.load(), 0u) << "first differences:\n" << [&] {
    std::string all;
    for (const auto& e : examples) all += e + "\n";
    return all;
  }();
}

// Spot values whose nearest float is known independently of any sine: the test
// above would pass against a reference that is itself wrong.
TEST(KernelSine, KnownValues) {
  EXPECT_EQ(kernel::sin_f32(0.0f), 0.0f);
  EXPECT_TRUE(std::signbit(kernel::sin_f32(-0.0f)));
  // Below 2^-12 the sine is within half an ulp of its argument.
  EXPECT_EQ(kernel::sin_f32(0x1p-13f), 0x1p-13f);
  EXPECT_EQ(kernel::sin_f32(-0x1.234p-20f), -0x1.234p-20f);
  // pi rounded to f32 lies 8.74e-8 above pi: its sine is minus that distance, not 0.
  EXPECT_EQ(kernel::sin_f32(kernel::PI_F), -0x1.777a5cp-24f);
  EXPECT_EQ(kernel::sin_f32(kernel::PI_F / 2.0f), 1.0f);
}

}  // namespace
}  // namespace icon_converter
