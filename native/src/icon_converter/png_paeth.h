#pragma once

// The PNG Paeth predictor, shared by the encoder's filter and the decoder's unfilter.

#include <cstdint>
#include <cstdlib>

namespace icon_converter {

// Of left a, above b and upper left c, the one nearest to a + b - c; ties go to a,
// then b. The distances written out: |p - a| = |b - c|, |p - b| = |a - c|,
// |p - c| = |a + b - 2c|.
inline uint8_t paeth_predictor(uint8_t a, uint8_t b, uint8_t c) {
  const int pa = std::abs(int{b} - int{c});
  const int pb = std::abs(int{a} - int{c});
  const int pc = std::abs(int{a} + int{b} - 2 * int{c});
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

}  // namespace icon_converter
