#pragma once

// Decoders that hand a picture over row by row, top to bottom, so a caller that
// only needs each row once never holds the whole image. Each checks the header
// against the limits before begin(), and fails with exactly the texts of the
// in-memory decoder of its format. Formats without one are decoded whole and then
// handed over row by row (image_rows).

#include <cstdint>
#include <cstdio>

#include "decode/decoders.h"
#include "icon_converter/result.h"
#include "row_sink.h"

namespace icon_converter::decode {

// From an open file, read through its own stdio buffer. A read error is reported
// with the operating system's text. The JPEG reader takes the file's size as well
// (bytes from its start), to bound what a cut file can still deliver.
Status png_rows(std::FILE* file, const Limits& limits, RowSink& sink);
Status jpeg_rows(std::FILE* file, uint64_t file_size, const Limits& limits, RowSink& sink);

// The same decoders over a file already in memory.
Status png_rows(Bytes data, const Limits& limits, RowSink& sink);
Status jpeg_rows(Bytes data, const Limits& limits, RowSink& sink);

// Hands a decoded image to a sink row by row.
void image_rows(const Image& image, RowSink& sink);

// Collects the rows into an Image: the in-memory decoders' way to reuse the row
// decoders. begin() allocates the buffer the decoder has checked against the cap.
class ImageSink final : public RowSink {
 public:
  void begin(uint32_t width, uint32_t height, Layout layout) override;
  void row(std::span<const uint8_t> pixels) override;
  Image take() { return std::move(image_); }

 private:
  Image image_;
  size_t next_ = 0;
};

}  // namespace icon_converter::decode
