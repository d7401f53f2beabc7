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

#include "resample/resample_simd.h"
#include "resample/sine_parts.h"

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

// zip_low(a, b) = a0 b0 a1 b1 ... from the lower halves, zip_high the same from the
// upper ones.
#if VELLUMET_SIMD_BYTES == 16
inline V zip_low(V a, V b) { return __builtin_shufflevector(a, b, 0, 4, 1, 5); }
inline V zip_high(V a, V b) { return __builtin_shufflevector(a, b, 2, 6, 3, 7); }
#elif VELLUMET_SIMD_BYTES == 32
inline V zip_low(V a, V b) { return __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11); }
inline V zip_high(V a, V b) { return __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15); }
#else
inline V zip_low(V a, V b) {
  return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline V zip_high(V a, V b) {
  return __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}
#endif

// A LANES x LANES tile turned around: v[k][c] becomes the old v[c][k]. Each round
// zips vector j with vector j + LANES / 2; log2(LANES) rounds make the transpose.
inline void turn(V* v) {
  for (size_t round = 1; round < LANES; round *= 2) {
    V t[LANES];
    for (size_t j = 0; j < LANES / 2; ++j) {
      t[2 * j] = zip_low(v[j], v[j + LANES / 2]);
      t[2 * j + 1] = zip_high(v[j], v[j + LANES / 2]);
    }
    for (size_t j = 0; j < LANES; ++j) v[j] = t[j];
  }
}

// The lanes of v in reverse order. GCC's shuffle becomes one permute; clang (the fuzz
// build) has no such builtin, and its lane by lane copy serves there.
inline V backwards(V v) {
#if defined(__clang__)
  V r;
  for (size_t l = 0; l < LANES; ++l) r[l] = v[LANES - 1 - l];
  return r;
#else
  using I = int32_t __attribute__((vector_size(VELLUMET_SIMD_BYTES)));
  I back;
  for (size_t l = 0; l < LANES; ++l) back[l] = static_cast<int32_t>(LANES - 1 - l);
  return __builtin_shuffle(v, back);
#endif
}

void chain_sums(const float* src, size_t stride, size_t n, const float* const* w, const int32_t* step,
                const float* by, size_t count, float* sums) {
  V acc{};
  V div = splat<V>(1.0f);
  for (size_t c = 0; c < count; ++c) {
    acc[c] = sums[c];
    div[c] = by[c];
  }
  size_t i = 0;
  for (; i + LANES <= n; i += LANES) {
    V t[LANES];
    for (size_t c = 0; c < LANES; ++c) {
      if (c >= count) {
        t[c] = V{};
      } else if (step[c] > 0) {
        t[c] = load<V>(w[c] + i);
      } else {
        t[c] = backwards(load<V>(w[c] - i - (LANES - 1)));
      }
    }
    turn(t);
    for (size_t k = 0; k < LANES; ++k) acc = acc + splat<V>(src[(i + k) * stride]) * (t[k] / div);
  }
  for (; i < n; ++i) {
    V col{};
    for (size_t c = 0; c < count; ++c) col[c] = w[c][step[c] > 0 ? static_cast<ptrdiff_t>(i) : -static_cast<ptrdiff_t>(i)];
    acc = acc + splat<V>(src[i * stride]) * (col / div);
  }
  for (size_t c = 0; c < count; ++c) sums[c] = acc[c];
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

// The vertical pass straight into a row group's interleaved form: lane r's sum takes
// the rows [lo[r], hi[r]) and no others. Those outside its range are left out by a
// select, not added with a zero weight: a zero product would turn an infinite or NaN
// sample into a NaN that the sum never had.
using M = int32_t __attribute__((vector_size(VELLUMET_SIMD_BYTES)));

void window_group(const float* const* rows, size_t nrows, const float* w, const uint32_t* lo, const uint32_t* hi,
                  size_t offset, size_t n, float* out) {
  constexpr size_t PARTS = GROUP_ROWS / LANES;
  // Several samples side by side: each lane's sum is a chain of dependent adds.
  constexpr size_t U = 8 / PARTS;
  M mask[MAX_WINDOW_ROWS][PARTS];
  V wv[MAX_WINDOW_ROWS][PARTS];
  for (size_t s = 0; s < nrows; ++s) {
    for (size_t q = 0; q < PARTS; ++q) {
      for (size_t l = 0; l < LANES; ++l) {
        const size_t r = q * LANES + l;
        mask[s][q][l] = s >= lo[r] && s < hi[r] ? -1 : 0;
      }
      wv[s][q] = load<V>(w + s * GROUP_ROWS + q * LANES);
    }
  }
  size_t i = 0;
  for (; i + U <= n; i += U) {
    V a[U][PARTS] = {};
    for (size_t s = 0; s < nrows; ++s) {
      const float* row = rows[s] + offset + i;
      for (size_t u = 0; u < U; ++u) {
        const V x = splat<V>(row[u]);
        for (size_t q = 0; q < PARTS; ++q) a[u][q] = mask[s][q] != 0 ? a[u][q] + x * wv[s][q] : a[u][q];
      }
    }
    for (size_t u = 0; u < U; ++u) {
      for (size_t q = 0; q < PARTS; ++q) store(out + (i + u) * GROUP_ROWS + q * LANES, a[u][q]);
    }
  }
  for (; i < n; ++i) {
    V a[PARTS] = {};
    for (size_t s = 0; s < nrows; ++s) {
      const V x = splat<V>(rows[s][offset + i]);
      for (size_t q = 0; q < PARTS; ++q) a[q] = mask[s][q] != 0 ? a[q] + x * wv[s][q] : a[q];
    }
    for (size_t q = 0; q < PARTS; ++q) store(out + i * GROUP_ROWS + q * LANES, a[q]);
  }
}

// The group's lanes in native vectors (one to four per channel), so no vector is
// wider than the registers and nothing is spilled; K pixels at a time, side by side
// over the taps they all have, so K * C * PARTS add chains are in flight: one grey
// pixel alone would wait on the adder's latency at every tap.
template <size_t C, size_t K>
inline void horizontal_c(const float* group, const uint32_t* first, const float* const* w, const size_t* taps,
                         float* out) {
  constexpr size_t PARTS = GROUP_ROWS / LANES;
  V a[K][C][PARTS];
  const float* p[K];
  size_t common = taps[0];
  for (size_t k = 0; k < K; ++k) {
    p[k] = group + size_t{first[k]} * C * GROUP_ROWS;
    common = taps[k] < common ? taps[k] : common;
    for (size_t ch = 0; ch < C; ++ch) {
      for (size_t q = 0; q < PARTS; ++q) a[k][ch][q] = load<V>(out + (k * C + ch) * GROUP_ROWS + q * LANES);
    }
  }
  // Tap t of pixel k, every channel and lane.
  auto add = [&](size_t k, size_t t) {
    const V wt = splat<V>(w[k][t]);
    for (size_t ch = 0; ch < C; ++ch) {
      for (size_t q = 0; q < PARTS; ++q) {
        a[k][ch][q] = a[k][ch][q] + load<V>(p[k] + (t * C + ch) * GROUP_ROWS + q * LANES) * wt;
      }
    }
  };
  for (size_t t = 0; t < common; ++t) {
    for (size_t k = 0; k < K; ++k) add(k, t);
  }
  for (size_t k = 0; k < K; ++k) {
    for (size_t t = common; t < taps[k]; ++t) add(k, t);
    for (size_t ch = 0; ch < C; ++ch) {
      for (size_t q = 0; q < PARTS; ++q) store(out + (k * C + ch) * GROUP_ROWS + q * LANES, a[k][ch][q]);
    }
  }
}

// Enough pixels side by side to keep about eight vectors of sums in flight.
template <size_t C>
inline void horizontal_run(const float* group, size_t count, const uint32_t* first, const float* const* w,
                           const size_t* taps, float* out) {
  constexpr size_t PARTS = GROUP_ROWS / LANES;
  constexpr size_t K = C * PARTS >= 8 ? 1 : 8 / (C * PARTS);
  size_t k = 0;
  for (; k + K <= count; k += K) horizontal_c<C, K>(group, first + k, w + k, taps + k, out + k * C * GROUP_ROWS);
  for (; k < count; ++k) horizontal_c<C, 1>(group, first + k, w + k, taps + k, out + k * C * GROUP_ROWS);
}

void horizontal(const float* group, size_t channels, size_t count, const uint32_t* first, const float* const* w,
                const size_t* taps, float* out) {
  switch (channels) {
    case 1: horizontal_run<1>(group, count, first, w, taps, out); break;
    case 2: horizontal_run<2>(group, count, first, w, taps, out); break;
    case 3: horizontal_run<3>(group, count, first, w, taps, out); break;
    default: horizontal_run<4>(group, count, first, w, taps, out); break;
  }
}

void divide(float* w, size_t n, float by) {
  const V d = splat<V>(by);
  size_t j = 0;
  for (; j + LANES <= n; j += LANES) store(w + j, load<V>(w + j) / d);
  for (; j < n; ++j) w[j] = w[j] / by;
}

void reversed(const float* src, size_t n, float* out) {
  size_t j = 0;
  for (; j + LANES <= n; j += LANES) store(out + j, backwards(load<V>(src + (n - j - LANES))));
  for (; j < n; ++j) out[j] = src[n - 1 - j];
}

// The kernel's f32 sine, lane by lane the very operations of kernel::sin_f32 (a
// double reduction by pi/2 in three parts and the two Taylor series), DLANES floats at
// a time. False when a lane needs the scalar path (a tiny or large argument, or a
// value near a tie between two floats); then nothing is written.
constexpr size_t DLANES = VELLUMET_SIMD_BYTES / sizeof(double);
using D = double __attribute__((vector_size(VELLUMET_SIMD_BYTES)));
using I64 = int64_t __attribute__((vector_size(VELLUMET_SIMD_BYTES)));
using U64 = uint64_t __attribute__((vector_size(VELLUMET_SIMD_BYTES)));
using FH = float __attribute__((vector_size(VELLUMET_SIMD_BYTES / 2)));
using I32H = int32_t __attribute__((vector_size(VELLUMET_SIMD_BYTES / 2)));

// Whether any lane is set: one test instead of a branch per lane.
[[gnu::always_inline]] inline bool any_lane(I64 v) {
#if defined(__AVX512F__) && VELLUMET_SIMD_BYTES == 64
  const __m512i m = reinterpret_cast<__m512i>(v);
  return _mm512_test_epi64_mask(m, m) != 0;
#elif defined(__AVX2__) && VELLUMET_SIMD_BYTES == 32
  const __m256i m = reinterpret_cast<__m256i>(v);
  return _mm256_testz_si256(m, m) == 0;
#else
  int64_t any = 0;
  for (size_t l = 0; l < DLANES; ++l) any |= v[l];
  return any != 0;
#endif
}

// The double sine of each lane and, set in `slow`, the lanes that need the scalar path.
[[gnu::always_inline]] inline D sine_parts(FH a, I64& slow) {
  const D x = __builtin_convertvector(a, D);
  const D ax = x < 0.0 ? -x : x;
  slow = ~(ax >= 0x1p-12) | (ax > 16.0);
  const D half = x < 0.0 ? D{} - 0.5 : D{} + 0.5;
  // Lanes taking the scalar path may hold anything: keep their conversion defined.
  const D t = slow != 0 ? D{} : x * kernel::sine::TWO_OVER_PI + half;
  // Through 32-bit integers: |t| stays below 11, and every set converts doubles to and
  // from those a vector at a time (64-bit ones only with extensions beyond AVX-512F).
  const I32H k32 = __builtin_convertvector(t, I32H);
  const I64 k = __builtin_convertvector(k32, I64);
  const D kd = __builtin_convertvector(k32, D);
  const D r = kernel::sine::reduce(x, kd);
  const D z = r * r;
  // Neighbouring arguments (a table's offsets) mostly share their quarter turn: then
  // only the series that every lane takes is computed.
  const I64 odd = k & 1;
  D y;
  if (!any_lane(odd)) {
    y = kernel::sine::odd_series(r, z);
  } else if (!any_lane(odd ^ 1)) {
    y = kernel::sine::even_series(z);
  } else {
    y = odd == 0 ? kernel::sine::odd_series(r, z) : kernel::sine::even_series(z);
  }
  y = (k & 2) != 0 ? -y : y;
  U64 bits;
  __builtin_memcpy(&bits, &y, sizeof bits);
  const U64 low = bits & kernel::sine::DROPPED_MASK;
  const U64 distance = low > kernel::sine::HALFWAY ? low - kernel::sine::HALFWAY : kernel::sine::HALFWAY - low;
  slow |= (distance <= kernel::sine::NEAR_TIE);
  return y;
}

inline bool sine_lanes(FH a, FH& out) {
  I64 slow;
  const D y = sine_parts(a, slow);
  if (any_lane(slow)) return false;
  out = __builtin_convertvector(y, FH);
  return true;
}

void sines(const float* a, size_t n, float* out, float (*scalar)(float)) {
  size_t j = 0;
  for (; j + DLANES <= n; j += DLANES) {
    FH v;
    __builtin_memcpy(&v, a + j, sizeof v);
    FH s;
    if (sine_lanes(v, s)) {
      __builtin_memcpy(out + j, &s, sizeof s);
    } else {
      for (size_t l = 0; l < DLANES; ++l) out[j + l] = scalar(a[j + l]);
    }
  }
  for (; j < n; ++j) out[j] = scalar(a[j]);
}

// lanczos3(d / scale) as kernel::lanczos3 computes it: sinc(x) * sinc(x / 3) inside
// |x| < 3, each sinc sin(pi x) / (pi x) in f32 with sinc(0) = 1. DLANES values, with
// the lanes that need the scalar path set in `slow`.
[[gnu::always_inline]] inline FH kernel_lanes(const float* d, float scale, I64& slow) {
  constexpr float PI_F = 0x1.921fb6p+1f;
  FH dv;
  __builtin_memcpy(&dv, d, sizeof dv);
  const FH x = dv / scale;
  const FH ax = x < 0.0f ? -x : x;
  const FH x3 = x / 3.0f;
  const auto inside = ax < 3.0f;
  // Lanes that need no sine get an argument that takes the vector path.
  const FH a1 = (inside & (x != 0.0f)) != 0 ? x * PI_F : FH{} + 1.0f;
  const FH a3 = (inside & (x3 != 0.0f)) != 0 ? x3 * PI_F : FH{} + 1.0f;
  I64 slow1;
  I64 slow3;
  const FH s1 = __builtin_convertvector(sine_parts(a1, slow1), FH);
  const FH s3 = __builtin_convertvector(sine_parts(a3, slow3), FH);
  slow = slow1 | slow3;
  const FH q1 = x == 0.0f ? FH{} + 1.0f : s1 / a1;
  const FH q3 = x3 == 0.0f ? FH{} + 1.0f : s3 / a3;
  return inside != 0 ? q1 * q3 : FH{};
}

// Each sine is a long chain of dependent steps: four of them side by side (two
// blocks of lanes, two sines each) keep the vector units busy.
void kernel_values(const float* d, float scale, size_t n, float* out, float (*scalar)(float, float)) {
  size_t j = 0;
  for (; j + 2 * DLANES <= n; j += 2 * DLANES) {
    I64 slow0;
    I64 slow1;
    const FH v0 = kernel_lanes(d + j, scale, slow0);
    const FH v1 = kernel_lanes(d + j + DLANES, scale, slow1);
    if (!any_lane(slow0 | slow1)) {
      __builtin_memcpy(out + j, &v0, sizeof v0);
      __builtin_memcpy(out + j + DLANES, &v1, sizeof v1);
    } else {
      for (size_t l = 0; l < 2 * DLANES; ++l) out[j + l] = scalar(d[j + l], scale);
    }
  }
  for (; j < n; ++j) out[j] = scalar(d[j], scale);
}

inline float table_step(const float* table, float c, uint32_t i) {
  float d = static_cast<float>(i) - c;
  d = d < 0.0f ? -d : d;
  return table[static_cast<size_t>(d)];
}

// A stretch of taps reads its table one way, page after page, and the hardware's own
// prefetching stops at every page's end: on a long line, whose rows read tables of
// tens of megabytes in turn, the reads waited on memory for most of their time. So
// the reading asks for the entries 8 KiB ahead itself (only a hint: an address past
// the table is never read).
inline void read_ahead(const float* at, bool up) {
  constexpr uintptr_t AHEAD_BYTES = 8192;
  const auto p = reinterpret_cast<uintptr_t>(at);
  __builtin_prefetch(reinterpret_cast<const void*>(up ? p + AHEAD_BYTES : p - AHEAD_BYTES));
}

// The int32 conversion rounds to nearest like the scalar one, for i < 2^31; clearing
// the sign bit is the absolute value.
void table_steps(const float* table, float c, uint32_t first, size_t n, float* out) {
  size_t j = 0;
#if defined(__AVX512F__) || defined(__AVX2__)
  const bool up = static_cast<float>(first) >= c;  // taps above the centre read onwards
#endif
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
    // Sixteen taps in a row reach at most 16 + their step entries apart (|d| moves by
    // about one per tap), so for steps up to 16 two loads and a permute stand in for
    // a gather, which costs several times as much.
    // The taps lie on one side of the centre, so |d| only grows or only shrinks along
    // them: the smallest index is the first lane's or the last's (masked extracts: the
    // plain ones and the cast warn as above).
    const int head = _mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(0xf, q, 0));
    const int tail = _mm_extract_epi32(_mm512_maskz_extracti32x4_epi32(0xf, q, 3), 3);
    const int lo = head < tail ? head : tail;
    read_ahead(table + lo, up);
    const __m512i rel = _mm512_sub_epi32(q, _mm512_set1_epi32(lo));
    if (_mm512_cmpgt_epi32_mask(rel, _mm512_set1_epi32(31)) == 0) {
      const __m512 t0 = _mm512_loadu_ps(table + lo);
      const __m512 t1 = _mm512_loadu_ps(table + lo + 16);
      _mm512_storeu_ps(out + j, _mm512_permutex2var_ps(t0, rel, t1));
    } else {
      _mm512_storeu_ps(out + j, _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xffff, q, table, 4));
    }
    idx = _mm512_add_epi32(idx, step);
  }
#elif defined(__AVX2__)
  const __m256 cv = _mm256_set1_ps(c);
  const __m256i step = _mm256_set1_epi32(8);
  __m256i idx = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  for (; j + 8 <= n; j += 8) {
    const __m256 d = _mm256_and_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(idx), cv), magnitude);
    read_ahead(table + static_cast<size_t>(_mm_cvtss_f32(_mm256_castps256_ps128(d))), up);
    _mm256_storeu_ps(out + j, _mm256_i32gather_ps(table, _mm256_cvttps_epi32(d), 4));
    idx = _mm256_add_epi32(idx, step);
  }
#endif
  for (; j < n; ++j) out[j] = table_step(table, c, first + static_cast<uint32_t>(j));
}

}  // namespace
}  // namespace icon_converter::simd::VELLUMET_SIMD_NAMESPACE
