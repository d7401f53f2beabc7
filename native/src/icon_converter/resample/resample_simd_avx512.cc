// The resampler's kernels for AVX512, compiled with that set's flags (see CMakeLists.txt).
#define VELLUMET_SIMD_NAMESPACE avx512
// 64 bytes hold 16 floats, so one vector covers all GROUP_ROWS lanes.
#define VELLUMET_SIMD_BYTES 64
#include "resample/resample_simd-inl.h"

namespace icon_converter::simd {

// cpu_has() recognises this table by its address and asks only for avx512f, so a kernel here that
// needed another AVX-512 subset could be picked on a CPU without it.
const Kernels AVX512 = {"avx512",
                       avx512::widen_u8,
                       avx512::widen_u16,
                       avx512::accumulate,
                       avx512::transpose,
                       avx512::horizontal,
                       avx512::window_group,
                       avx512::divide,
                       avx512::reversed,
                       avx512::sines,
                       avx512::kernel_values,
                       avx512::table_steps,
                       avx512::chain_sums,
                       avx512::LANES};

}  // namespace icon_converter::simd
