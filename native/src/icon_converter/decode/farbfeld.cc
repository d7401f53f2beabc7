// Farbfeld: "farbfeld", width and height as big-endian u32, then RGBA with 16-bit
// big-endian samples. Small enough that a hand-written reader is the whole decoder.
#include <cstring>

#include "decode/decoders.h"
#include "decode/reader.h"

namespace icon_converter::decode {

Result<Image> farbfeld(Bytes data, const Limits& limits) {
  ByteReader in(data);
  auto magic = in.take(8);
  if (!magic || std::memcmp(magic->data(), "farbfeld", 8) != 0) return format_error(Format::Farbfeld, "bad signature");
  auto width = in.u32be();
  auto height = in.u32be();
  if (!width || !height) return format_error(Format::Farbfeld, "truncated header");

  auto bytes = checked_pixel_bytes(*width, *height, Layout::RGBA16, limits);
  if (!bytes) return bytes.error();
  auto samples = in.take(*bytes);
  if (!samples) return format_error(Format::Farbfeld, "pixel data is truncated");

  auto image = allocate_image(*width, *height, Layout::RGBA16, limits);
  if (!image) return image.error();
  const uint8_t* src = samples->data();
  for (size_t i = 0; i < *bytes; i += 2) {
    const auto v = static_cast<uint16_t>((src[i] << 8) | src[i + 1]);
    std::memcpy(&image->pixels[i], &v, 2);
  }
  return image;
}

}  // namespace icon_converter::decode
