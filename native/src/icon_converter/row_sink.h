#pragma once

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
};

}  // namespace icon_converter
