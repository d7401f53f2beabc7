// QOI through the format's reference single-header decoder. We read the header
// ourselves first so the cap is checked before the decoder allocates, and we insist
// on the end marker because the reference decoder silently repeats the last pixel
// when the data runs out.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
#include <qoi.h>

#include "decode/decoders.h"
#include "decode/reader.h"

namespace icon_converter::decode {

Result<Image> qoi(Bytes data, const Limits& limits) {
  ByteReader in(data);
  auto magic = in.take(4);
  if (!magic || std::memcmp(magic->data(), "qoif", 4) != 0) return format_error(Format::Qoi, "bad signature");
  auto width = in.u32be();
  auto height = in.u32be();
  auto channels = in.u8();
  auto colorspace = in.u8();
  if (!width || !height || !channels || !colorspace) return format_error(Format::Qoi, "truncated header");
  if (*channels != 3 && *channels != 4) return format_error(Format::Qoi, "channel count must be 3 or 4");
  if (*colorspace > 1) return format_error(Format::Qoi, "unknown colour space");
  if (*width == 0 || *height == 0) return format_error(Format::Qoi, "zero width or height");

  const Layout layout = *channels == 4 ? Layout::RGBA8 : Layout::RGB8;
  auto bytes = checked_pixel_bytes(*width, *height, layout, limits);
  if (!bytes) return bytes.error();
  // The reference decoder refuses more than this many pixels.
  if (uint64_t{*height} >= QOI_PIXELS_MAX / *width) return format_error(Format::Qoi, "too many pixels");

  static constexpr uint8_t END_MARKER[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  if (data.size() < 14 + sizeof END_MARKER || data.size() > INT_MAX ||
      std::memcmp(data.data() + data.size() - sizeof END_MARKER, END_MARKER, sizeof END_MARKER) != 0) {
    return format_error(Format::Qoi, "data is truncated (no end marker)");
  }

  // One op describes at most 62 pixels, so a file too short to describe them all is
  // refused before a buffer exists.
  const uint64_t op_bytes = data.size() - 14 - sizeof END_MARKER;
  if (op_bytes * 62 < uint64_t{*width} * *height) return format_error(Format::Qoi, "data is truncated");

  qoi_desc desc{};
  std::unique_ptr<void, decltype(&std::free)> decoded(
      qoi_decode(data.data(), static_cast<int>(data.size()), &desc, *channels), &std::free);
  if (!decoded) return format_error(Format::Qoi);

  auto image = allocate_image(*width, *height, layout, limits);
  if (!image) return image.error();
  std::memcpy(image->pixels.data(), decoded.get(), image->pixels.size());
  return image;
}

}  // namespace icon_converter::decode
