#pragma once

// Seeded test pictures for the resampler tests.

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "icon_converter/image.h"

namespace icon_converter {

// Seeded samples over the layout's whole range; floats also outside [0, 1], which the
// vertical pass must carry unclamped, with every special value sprinkled in when asked.
inline Image random_image(uint32_t w, uint32_t h, Layout layout, uint32_t seed, bool specials = false) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = layout;
  img.pixels.resize(img.row_bytes() * h);
  std::mt19937 rng(seed);
  const size_t samples = size_t{w} * h * channel_count(layout);
  for (size_t i = 0; i < samples; ++i) {
    switch (bytes_per_channel(layout)) {
      case 1: img.pixels[i] = static_cast<uint8_t>(rng()); break;
      case 2: {
        const auto v = static_cast<uint16_t>(rng());
        std::memcpy(img.pixels.data() + 2 * i, &v, 2);
        break;
      }
      default: {
        float v = std::uniform_real_distribution<float>(-0.25f, 1.25f)(rng);
        if (specials && rng() % 97 == 0) {
          const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), -0.0f, 1e30f};
          v = odd[rng() % 5];
        }
        std::memcpy(img.pixels.data() + 4 * i, &v, 4);
      }
    }
  }
  return img;
}

}  // namespace icon_converter
