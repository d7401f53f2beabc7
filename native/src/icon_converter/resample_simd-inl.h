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

#if defined(__AVX2__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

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

void divide(float* w, size_t n, float by) {
  const V d = splat<V>(by);
  size_t j = 0;
  for (; j + LANES <= n; j += LANES) store(w + j, load<V>(w + j) / d);
  for (; j < n; ++j) w[j] = w[j] / by;
}

inline float table_step(const float* table, float c, uint32_t i) {
  float d = static_cast<float>(i) - c;
  d = d < 0.0f ? -d : d;
  return table[static_cast<size_t>(d)];
}

// The int32 conversion rounds to nearest like the scalar one, for i < 2^31; clearing
// the sign bit is the absolute value.
void table_steps(const float* table, float c, uint32_t first, size_t n, float* out) {
  size_t j = 0;
#if defined(__AVX512F__)
  const __m512 cv = _mm512_set1_ps(c);
  const __m512i step = _mm512_set1_epi32(16);
  __m512i idx = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(first)),
                                 _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __m512i magnitude = _mm512_set1_epi32(0x7fffffff);
  for (; j + 16 <= n; j += 16) {
    // The masked forms: the plain ones start from an undefined vector, which the
    // compiler warns about.
    const __m512 d = _mm512_sub_ps(_mm512_maskz_cvtepi32_ps(0xffff, idx), cv);
    const __m512 a = _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(d), magnitude));
    const __m512i q = _mm512_maskz_cvttps_epi32(0xffff, a);
    _mm512_storeu_ps(out + j, _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xffff, q, table, 4));
    idx = _mm512_add_epi32(idx, step);
  }
#elif defined(__AVX2__)
  const __m256 cv = _mm256_set1_ps(c);
  const __m256i step = _mm256_set1_epi32(8);
  __m256i idx = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  for (; j + 8 <= n; j += 8) {
    const __m256 d = _mm256_and_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(idx), cv), magnitude);
    _mm256_storeu_ps(out + j, _mm256_i32gather_ps(table, _mm256_cvttps_epi32(d), 4));
    idx = _mm256_add_epi32(idx, step);
  }
#endif
  for (; j < n; ++j) out[j] = table_step(table, c, first + static_cast<uint32_t>(j));
}

}  // namespace
}  // namespace icon_converter::simd::VELLUMET_SIMD_NAMESPACE
