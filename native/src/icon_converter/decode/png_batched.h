#pragma once

// Image data of non-interlaced PNGs with short rows, inflated many rows at a time.
// libspng inflates, checksums and unfilters one row per call, which costs far more
// than the pixels when rows are a few bytes long; this reader does the same work per
// batch of rows and delivers exactly the rows libspng would. Everything around the
// image data (header, palette, transparency, the chunks after it) stays libspng's.

#include <spng.h>

#include <cstdint>
#include <cstdio>

#include "decode/decoders.h"
#include "icon_converter/image.h"
#include "icon_converter/result.h"
#include "row_sink.h"

namespace icon_converter::decode {

// A PNG file's bytes by offset from its start: the file in memory or an open regular file.
class PngSource {
 public:
  virtual ~PngSource() = default;
  // False when the offset cannot be reached.
  virtual bool seek(uint64_t offset) = 0;
  // Copies up to `n` bytes from the position on and moves past them; fewer only at
  // the end of the file or on a read error.
  virtual size_t read(uint8_t* dst, size_t n) = 0;
  // The next `n` bytes without a copy, moving past them; null when they are not all
  // there, or when the source cannot lend its bytes (a file).
  virtual const uint8_t* borrow(size_t n) = 0;
  // Whether borrow() can succeed at all, and how many bytes it can lend from here on.
  virtual bool lends() const = 0;
  virtual size_t lendable() const = 0;
  virtual uint64_t position() const = 0;
};

class MemoryPngSource final : public PngSource {
 public:
  explicit MemoryPngSource(Bytes data) : data_(data) {}
  bool seek(uint64_t offset) override;
  size_t read(uint8_t* dst, size_t n) override;
  const uint8_t* borrow(size_t n) override;
  bool lends() const override { return true; }
  size_t lendable() const override { return data_.size() - pos_; }
  uint64_t position() const override { return pos_; }

 private:
  Bytes data_;
  size_t pos_ = 0;
};

class FilePngSource final : public PngSource {
 public:
  // `start`: the offset in `file` where the PNG begins.
  FilePngSource(std::FILE* file, uint64_t start) : file_(file), start_(start) {}
  bool seek(uint64_t offset) override;
  size_t read(uint8_t* dst, size_t n) override;
  const uint8_t* borrow(size_t) override { return nullptr; }
  bool lends() const override { return false; }
  size_t lendable() const override { return 0; }
  uint64_t position() const override { return pos_; }

 private:
  std::FILE* file_;
  uint64_t start_;
  uint64_t pos_ = 0;
};

// What libspng has read and checked before the image data, and the layout the rows
// are delivered in (as libspng delivers them for that file).
struct PngImageInfo {
  spng_ihdr ihdr;
  bool has_trns;
  spng_trns trns;
  spng_plte plte;  // indexed colour only
  Layout layout;
};

// Bits of one pixel as the file stores it (before any expansion).
inline size_t png_stored_pixel_bits(const spng_ihdr& ihdr) {
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return size_t{3} * ihdr.bit_depth;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return size_t{2} * ihdr.bit_depth;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return size_t{4} * ihdr.bit_depth;
    default: return ihdr.bit_depth;  // grey, palette indices
  }
}

// Where the image data lay in the file: the first IDAT chunk's header, and the chunk
// after the one in which the image data ended.
struct PngDataSpan {
  uint64_t first_idat = 0;
  uint64_t after_data = 0;
};

// Walks the chunks from byte 8 to the first IDAT, inflates and unfilters the image
// data in batches, and hands each row to `sink` (begin() comes just before the first
// row). Returns 0 or the SPNG_E... code (or SPNG_IO_EOF / SPNG_IO_ERROR for a file
// that ends early or cannot be read) that libspng gives for the same fault. Rows
// already handed on before a failure are correct rows of the picture. Memory: a batch
// of rows and a window of input, whatever the picture's size.
int png_batched_rows(PngSource& source, const PngImageInfo& info, RowSink& sink, PngDataSpan& span);

}  // namespace icon_converter::decode
