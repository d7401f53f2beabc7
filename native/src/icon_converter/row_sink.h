#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "icon_converter/image.h"

namespace icon_converter {

// What a streaming decoder feeds. begin() comes once, after the header was checked
// against the limits and before any row; then row() once per source row, top to
// bottom, each row_bytes of the layout long.
// A picture with no pixels (zero width or height) gets begin() and no rows.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void begin(uint32_t width, uint32_t height, Layout layout) = 0;
  virtual void row(std::span<const uint8_t> pixels) = 0;
  // `count` rows that follow one another in `pixels`: the same as that many calls of
  // row(). A picture a few bytes wide and millions of rows tall would otherwise cost
  // a call and its bookkeeping per sample.
  virtual void rows(std::span<const uint8_t> pixels, size_t count) {
    const size_t row_bytes = count == 0 ? 0 : pixels.size() / count;
    for (size_t r = 0; r < count; ++r) row(pixels.subspan(r * row_bytes, row_bytes));
  }
};

}  // namespace icon_converter
