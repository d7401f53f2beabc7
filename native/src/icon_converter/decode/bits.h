#pragma once

#include <cstdint>

namespace icon_converter::decode {

// Widens an n-bit channel value to 8 bits by repeating its bits below themselves,
// so 0 stays 0, the n-bit maximum becomes 255 and the steps stay even. Fields wider
// than 8 bits keep their top 8 bits.
constexpr uint8_t expand_bits(uint32_t value, unsigned bits) {
  if (bits == 0) return 0;
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  uint32_t out = 0;
  unsigned filled = 0;
  while (filled < 8) {
    out = (out << bits) | value;
    filled += bits;
  }
  return static_cast<uint8_t>(out >> (filled - 8));
}

}  // namespace icon_converter::decode
