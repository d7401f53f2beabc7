#include "decode/row_decoders.h"

#include <cassert>

namespace icon_converter::decode {

void image_rows(const Image& image, RowSink& sink) {
  sink.begin(image.width, image.height, image.layout);
  // A picture without pixels has nothing to hand over; its height alone (up to four
  // billion empty rows in a 20-byte file) must not cost a call per row.
  if (image.width == 0 || image.height == 0) return;
  const size_t row_bytes = image.row_bytes();
  for (uint32_t y = 0; y < image.height; ++y) sink.row({image.pixels.data() + y * row_bytes, row_bytes});
}

void ImageSink::begin(uint32_t width, uint32_t height, Layout layout) {
  image_.width = width;
  image_.height = height;
  image_.layout = layout;
  // The decoder has checked this size against the cap before calling begin(). Rows
  // are added as they come, so a file that ends early costs only the rows it reached.
  image_.pixels.clear();
  image_.pixels.reserve(image_.row_bytes() * height);
  next_ = 0;
}

void ImageSink::row(std::span<const uint8_t> pixels) {
  assert(pixels.size() == image_.row_bytes() && next_ < image_.height);
  image_.pixels.insert(image_.pixels.end(), pixels.begin(), pixels.end());
  ++next_;
}

}  // namespace icon_converter::decode
