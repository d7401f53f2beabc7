#pragma once

// The inner loops of the resampler, compiled once per instruction set and picked at
// run time, so one binary uses the widest vector unit the CPU has and still runs on
// any x86-64. Every kernel performs, for each output sample, exactly the f32
// operations of the scalar reference in the same order (one multiply, then one add,
// per tap, in increasing source order, starting from +0): vectors only run many
// samples side by side, so the results are bit for bit those of the reference.
// The kernel files are compiled with -ffp-contract=off: a fused multiply-add would
// round differently.

#include <cstddef>
#include <cstdint>

namespace icon_converter::simd {

// Output rows the horizontal kernel runs side by side, one per vector lane.
inline constexpr size_t GROUP_ROWS = 16;
// Floats past its last entry that table_steps may read from a table (never using them).
inline constexpr size_t TABLE_SLACK = 32;
// Source rows that window_group takes at most.
inline constexpr size_t MAX_WINDOW_ROWS = 32;

struct Kernels {
  const char* name;

  // dst[i] = float(src[i]) for n samples of 8 or 16 bits (native byte order, any
  // alignment).
  void (*widen_u8)(const uint8_t* src, float* dst, size_t n);
  void (*widen_u16)(const uint8_t* src, float* dst, size_t n);

  // The vertical pass, for the columns [offset, offset + n) of one output row:
  // acc[i] = (init ? +0 : acc[i]) + rows[0][offset + i] * w[0] + ... +
  // rows[taps - 1][offset + i] * w[taps - 1], each product and sum rounded in turn.
  void (*accumulate)(float* acc, const float* const* rows, size_t offset, const float* w, size_t taps, size_t n,
                     bool init);

  // Interleaves up to GROUP_ROWS rows of n samples: out[s * GROUP_ROWS + r] =
  // rows[r][s]; lanes r >= count are set to 0.
  void (*transpose)(const float* const* rows, size_t count, size_t n, float* out);

  // The horizontal pass for `count` output pixels of a whole row group, continuing
  // their sums: for pixel k, each channel ch < channels and lane r, with
  // o = out[(k * channels + ch) * GROUP_ROWS + r], o = o + T(first[k], ch) * w[k][0] +
  // ... over taps[k] taps, where T(i, ch) is the lane vector at
  // group[(i * channels + ch) * GROUP_ROWS]. A sum starts at +0.
  void (*horizontal)(const float* group, size_t channels, size_t count, const uint32_t* first,
                     const float* const* w, const size_t* taps, float* out);
  // Pixels worth handing to one call of horizontal.
  static constexpr size_t HORIZONTAL_PIXELS = 8;

  // The vertical pass of up to GROUP_ROWS output rows written as transpose() would
  // lay them out, for the samples [offset, offset + n): out[i * GROUP_ROWS + r] = +0 +
  // rows[lo[r]][offset + i] * w[lo[r] * GROUP_ROWS + r] + ... up to row hi[r] - 1, each
  // product and sum rounded in turn; a lane with lo[r] == hi[r] is +0. At most
  // MAX_WINDOW_ROWS rows.
  void (*window_group)(const float* const* rows, size_t nrows, const float* w, const uint32_t* lo,
                       const uint32_t* hi, size_t offset, size_t n, float* out);

  // w[j] = w[j] / by for j < n: the normalised weights (a division, as stated).
  void (*divide)(float* w, size_t n, float by);
  // out[j] = src[n - 1 - j] for j < n: a weight memo table read
  // towards the centre of an output sample.
  void (*reversed)(const float* src, size_t n, float* out);

  // The kernel's f32 sine of n arguments (resample_kernel.h, sin_f32), and the kernel
  // lanczos3(d[j] / scale) of n offsets, both bit for bit those of the scalar code;
  // lanes that the scalar code sends to its slow path go to `scalar` (the caller's own
  // scalar function, so nothing compiled for a wide set runs elsewhere).
  void (*sines)(const float* a, size_t n, float* out, float (*scalar)(float));
  void (*kernel_values)(const float* d, float scale, size_t n, float* out, float (*scalar)(float d, float scale));

  // Remembered kernel values along the taps of a long line: out[j] =
  // table[trunc(|float(first + j) - c|)] for j < n, float(i) rounded to nearest, the
  // difference in f32; the caller makes sure every index is in the table, that the
  // TABLE_SLACK floats after any index may be read, that first + n <= 2^31, and that
  // the taps lie on one side of c (so the indices only grow or only shrink).
  void (*table_steps)(const float* table, float c, uint32_t first, size_t n, float* out);

  // Sums of up to chain_lanes output rows of a source a few samples wide, a vector lane
  // each: for c < count, sums[c] = sums[c] + src[0] * W(c, 0) + src[stride] * W(c, 1) +
  // ... over n taps, each product and sum rounded in turn, where the weight W(c, i) =
  // w[c][i * step[c]] / by[c] (step +1 or -1: a lane may read its weights backwards, as
  // from a weight memo table towards the centre; the division is
  // rounded too, and exact for by 1). The weights are turned around in registers a
  // tile at a time, so one multiply and add take a tap of every row.
  void (*chain_sums)(const float* src, size_t stride, size_t n, const float* const* w, const int32_t* step,
                     const float* by, size_t count, float* sums);
  size_t chain_lanes;
};

// The kernels of each instruction set that this build carries; callers pick one with
// best() or, in tests, run them all.
extern const Kernels BASELINE;
extern const Kernels AVX2;
extern const Kernels AVX512;

// The widest set this CPU (and its operating system) supports; decided once.
const Kernels& best();

// Every set this CPU can run, narrowest first (for tests and benchmarks).
size_t supported(const Kernels** out, size_t capacity);

}  // namespace icon_converter::simd
