// Kernel bodies shared by every instruction set. Included once by each
// resample_simd_<isa>.cc, which sets VELLUMET_SIMD_NAMESPACE and VELLUMET_SIMD_BYTES
// and is compiled with that set's flags. Only plain loops and compiler vector types
// live here, in a namespace of their own per set: no standard-library template is
// instantiated, so no function compiled for a wide set can be shared with code that
// runs on a CPU without it.
//
// No include guard on purpose: each kernel file includes this exactly once.

#if !defined(VELLUMET_FP_CONTRACT_OFF)
#error "the resampler's kernels need -ffp-contract=off: link the target with vellumet::exact_float"
#endif

#include <cstddef>
#include <cstdint>

#include "resample_simd.h"

namespace icon_converter::simd::VELLUMET_SIMD_NAMESPACE {
namespace {

constexpr size_t LANES = VELLUMET_SIMD_BYTES / sizeof(float);
using V = float __attribute__((vector_size(VELLUMET_SIMD_BYTES)));
static_assert(GROUP_ROWS % LANES == 0, "a row group is a whole number of vectors");

template <class T>
inline T load(const float* p) {
  T v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
inline void store(float* p, T v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// x - (+0) is x for every x, -0 and NaN included, and the compiler turns it into a
// single broadcast (a loop filling lanes does not become one).
template <class T>
inline T splat(float x) {
  return x - T{};
}

void widen_u8(const uint8_t* src, float* dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

void widen_u16(const uint8_t* src, float* dst, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint16_t v;
    __builtin_memcpy(&v, src + 2 * i, 2);
    dst[i] = static_cast<float>(v);
  }
}

// Eight vectors per step keep eight independent add chains in flight, enough to
// cover the adder's latency; the scalar tail does the same arithmetic one sample at
// a time.
constexpr size_t UNROLL = 8;

void accumulate(float* acc, const float* const* rows, size_t offset, const float* w, size_t taps, size_t n,
                bool init) {
  size_t i = 0;
  for (; i + UNROLL * LANES <= n; i += UNROLL * LANES) {
    V a[UNROLL];
    for (size_t u = 0; u < UNROLL; ++u) a[u] = init ? V{} : load<V>(acc + i + u * LANES);
    for (size_t t = 0; t < taps; ++t) {
      const float* r = rows[t] + offset + i;
      const V wt = splat<V>(w[t]);
      for (size_t u = 0; u < UNROLL; ++u) a[u] = a[u] + load<V>(r + u * LANES) * wt;
    }
    for (size_t u = 0; u < UNROLL; ++u) store(acc + i + u * LANES, a[u]);
  }
  for (; i + LANES <= n; i += LANES) {
    V a = init ? V{} : load<V>(acc + i);
    for (size_t t = 0; t < taps; ++t) a = a + load<V>(rows[t] + offset + i) * splat<V>(w[t]);
    store(acc + i, a);
  }
  for (; i < n; ++i) {
    float a = init ? 0.0f : acc[i];
    for (size_t t = 0; t < taps; ++t) a = a + rows[t][offset + i] * w[t];
    acc[i] = a;
  }
}

void transpose(const float* const* rows, size_t count, size_t n, float* out) {
  // Blocks of 16 samples: sixteen reads of each row stay in cache lines while the
  // group's interleaved block is written in order.
  constexpr size_t BLOCK = 16;
  size_t s0 = 0;
  for (; s0 + BLOCK <= n; s0 += BLOCK) {
    float* o = out + s0 * GROUP_ROWS;
    for (size_t r = 0; r < GROUP_ROWS; ++r) {
      if (r < count) {
        const float* in = rows[r] + s0;
        for (size_t s = 0; s < BLOCK; ++s) o[s * GROUP_ROWS + r] = in[s];
      } else {
        for (size_t s = 0; s < BLOCK; ++s) o[s * GROUP_ROWS + r] = 0.0f;
      }
    }
  }
  for (size_t s = s0; s < n; ++s) {
    for (size_t r = 0; r < GROUP_ROWS; ++r) out[s * GROUP_ROWS + r] = r < count ? rows[r][s] : 0.0f;
  }
}

// The group's lanes in native vectors (one to four per channel), so no vector is
// wider than the registers and nothing is spilled.
template <size_t C>
inline void horizontal_c(const float* group, size_t first, const float* w, size_t taps, float* out) {
  constexpr size_t PARTS = GROUP_ROWS / LANES;
  V a[C][PARTS] = {};
  const float* p = group + first * C * GROUP_ROWS;
  for (size_t t = 0; t < taps; ++t) {
    const V wt = splat<V>(w[t]);
    for (size_t ch = 0; ch < C; ++ch) {
      for (size_t q = 0; q < PARTS; ++q) {
        a[ch][q] = a[ch][q] + load<V>(p + (t * C + ch) * GROUP_ROWS + q * LANES) * wt;
      }
    }
  }
  for (size_t ch = 0; ch < C; ++ch) {
    for (size_t q = 0; q < PARTS; ++q) store(out + ch * GROUP_ROWS + q * LANES, a[ch][q]);
  }
}

void horizontal(const float* group, size_t channels, size_t first, const float* w, size_t taps, float* out) {
  switch (channels) {
    case 1: horizontal_c<1>(group, first, w, taps, out); break;
    case 2: horizontal_c<2>(group, first, w, taps, out); break;
    case 3: horizontal_c<3>(group, first, w, taps, out); break;
    default: horizontal_c<4>(group, first, w, taps, out); break;
  }
}

}  // namespace
}  // namespace icon_converter::simd::VELLUMET_SIMD_NAMESPACE
