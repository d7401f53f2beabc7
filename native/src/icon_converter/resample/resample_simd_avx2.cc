// The resampler's kernels for AVX2, compiled with that set's flags (see CMakeLists.txt).
#define VELLUMET_SIMD_NAMESPACE avx2
// Set before the include so the shared kernel source sees it. 32 bytes hold 8 floats, so a group
// of 16 rows spans two vectors.
#define VELLUMET_SIMD_BYTES 32
#include "resample/resample_simd-inl.h"

namespace icon_converter::simd {

// Entries are matched by position to the members of Kernels. The two widen functions share a type,
// so swapping them would still compile.
const Kernels AVX2 = {"avx2",
                       avx2::widen_u8,
                       avx2::widen_u16,
                       avx2::accumulate,
                       avx2::transpose,
                       avx2::horizontal,
                       avx2::window_group,
                       avx2::divide,
                       avx2::reversed,
                       avx2::sines,
                       avx2::kernel_values,
                       avx2::table_steps,
                       avx2::chain_sums,
                       avx2::LANES};

}  // namespace icon_converter::simd
