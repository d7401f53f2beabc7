#pragma once

// Pixel buffers that decoders fill, checked against the cap before they exist.

#include <cstddef>
#include <cstdint>

#include "icon_converter/image.h"
#include "icon_converter/limits.h"
#include "icon_converter/result.h"

namespace icon_converter::decode {

// An image with its whole pixel buffer, zeroed, for decoders that fill it in any
// order. "Memory limit exceeded" when the picture passes the cap.
Result<Image> allocate_image(uint64_t width, uint64_t height, Layout layout, const Limits& limits);

// An image whose buffer is reserved but not yet filled: rows are added as the data
// delivers them (grow_rows), so a file that claims a big picture and then ends costs
// only what its data reached. Reserving does not touch the memory; only rows that
// are added do. Fails like allocate_image() when the picture passes the cap.
Result<Image> reserve_image(uint64_t width, uint64_t height, Layout layout, const Limits& limits);

// Makes the first `rows` rows of a reserved image exist (zero where new), never
// shrinking it. Returns the start of the pixel buffer, which does not move while
// rows are added.
uint8_t* grow_rows(Image& image, size_t rows);

// Completes a reserved image whose rows were added bottom row first, and turns it
// the right way up.
void flip_rows(Image& image);

}  // namespace icon_converter::decode
