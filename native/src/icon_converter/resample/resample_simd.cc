// Picks the resampler's kernels for the CPU the program runs on.
#include "resample/resample_simd.h"

namespace icon_converter::simd {
namespace {

bool cpu_has(const Kernels& k) {
#if defined(VELLUMET_SIMD_X86)
  // Checks the CPU and that the operating system saves the wide registers. The init
  // call makes the answer right even before the runtime's own constructors ran.
  __builtin_cpu_init();
  if (&k == &AVX512) return __builtin_cpu_supports("avx512f");
  if (&k == &AVX2) return __builtin_cpu_supports("avx2");
#endif
  return &k == &BASELINE;
}

}  // namespace

size_t supported(const Kernels** out, size_t capacity) {
#if defined(VELLUMET_SIMD_X86)
  const Kernels* all[] = {&BASELINE, &AVX2, &AVX512};
#else
  const Kernels* all[] = {&BASELINE};
#endif
  size_t count = 0;
  for (const Kernels* k : all) {
    if (count < capacity && cpu_has(*k)) out[count++] = k;
  }
  return count;
}

const Kernels& best() {
  static const Kernels* const chosen = [] {
    const Kernels* list[3] = {};
    const size_t n = supported(list, 3);
    return list[n - 1];
  }();
  return *chosen;
}

}  // namespace icon_converter::simd
