// The resampler's kernels with 16-byte vectors, which every x86-64 CPU (SSE2) runs.
#define VELLUMET_SIMD_NAMESPACE baseline
// 16 bytes hold 4 floats, so a group of 16 rows takes four vectors.
#define VELLUMET_SIMD_BYTES 16
#include "resample/resample_simd-inl.h"

namespace icon_converter::simd {

// cpu_has() accepts this table without asking the CPU, and supported() lists it first. That keeps
// n at 1 or more in best(), where list[n - 1] would otherwise read before the array.
const Kernels BASELINE = {"baseline",
                       baseline::widen_u8,
                       baseline::widen_u16,
                       baseline::accumulate,
                       baseline::transpose,
                       baseline::horizontal,
                       baseline::window_group,
                       baseline::divide,
                       baseline::reversed,
                       baseline::sines,
                       baseline::kernel_values,
                       baseline::table_steps,
                       baseline::chain_sums,
                       baseline::LANES};

}  // namespace icon_converter::simd
