#pragma once

#include <cstddef>
#include <cstdint>

#include "icon_converter/image.h"

namespace icon_converter {

// Resamples `src` to exactly width x height with the Lanczos (a = 3) filter, keeping
// its layout: vertical pass first, f32 intermediate on the channel's own scale, each
// channel (alpha too) filtered on its own, final clamp to the channel's range and
// rounding half away from zero for integer channels. A source already of that size
// is copied; an empty source (zero width or height) gives an all-zero image. Cannot
// fail; `src.pixels` must hold exactly height * row_bytes() bytes. Memory: a few
// dozen f32 rows of the source width and a horizontal weight table of about six
// floats per source column. This is the fast path (vector kernels picked for the
// CPU at run time); it matches resample_reference() bit for bit.
Image resample(const Image& src, uint32_t width, uint32_t height);

// The plain scalar implementation of the same arithmetic: the whole intermediate
// image in f32, every sample accumulated on its own. It stays as the reference that
// every fast path must match bit for bit; it is not meant for large images.
Image resample_reference(const Image& src, uint32_t width, uint32_t height);

namespace detail {
// resample() with the horizontal weight-table cap made explicit (in floats), so tests
// can drive the branch that computes weights afresh for every row group, taken only
// for extremely wide sources.
Image resample_with_table_cap(const Image& src, uint32_t width, uint32_t height, size_t max_table_floats);
}  // namespace detail

}  // namespace icon_converter
