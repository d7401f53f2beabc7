#include "stream_load.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

#include "decode/row_decoders.h"
#include "icon_converter/decode.h"
#include "platform/files.h"
#include "resample/parallel_resampler.h"

namespace icon_converter {
namespace {

constexpr size_t READ_BUFFER_BYTES = 8192;

// The largest file worth reading whole. A picture within the cap decodes to at most
// max_decoded_bytes; no format we read whole stores its pixels in more than twice
// what they decode to (the worst are single-pixel TGA run packets of grey, two bytes
// for one, and QOI's five bytes for four), and headers, palettes and tables are
// small beside that. Only text PNM, whose numbers may carry any padding, and
// containers holding more than the one picture we decode can legally be larger; a
// file that size is refused rather than read.
uint64_t max_whole_file_bytes(const Limits& limits) {
  constexpr uint64_t HEADER_ALLOWANCE = uint64_t{1} << 20;
  const auto twice = mul_size(limits.max_decoded_bytes, 2);
  return twice && *twice <= UINT64_MAX - HEADER_ALLOWANCE ? *twice + HEADER_ALLOWANCE : UINT64_MAX;
}

// The whole file in memory, its size taken first: a bounded reader over it is all
// the whole-file decoders need.
Result<std::vector<uint8_t>> read_whole(platform::InputFile& file, const Limits& limits) {
  if (file.size() > max_whole_file_bytes(limits) || file.size() > SIZE_MAX) return too_large_error();
  std::vector<uint8_t> data;
  // Never a null buffer, even for an empty file: libspng refuses a null pointer as an
  // invalid argument, where an empty file is a stream that ended, as when streamed.
  data.reserve(std::max<size_t>(static_cast<size_t>(file.size()), 1));
  data.resize(static_cast<size_t>(file.size()));
  if (auto s = file.read_exact(data); !s) return s.error();
  return data;
}

}  // namespace

Status stream_image(std::string_view path, const Limits& limits, RowSink& sink) {
  // Opening comes first: a missing file reports the system's text whatever its name.
  auto file = platform::InputFile::open(path);
  if (!file) return file.error();
  auto format = format_from_path(path);
  if (!format) return format.error();
  std::setvbuf(file->stdio(), nullptr, _IOFBF, READ_BUFFER_BYTES);
  switch (*format) {
    case Format::Png: return decode::png_rows(file->stdio(), limits, sink);
    case Format::Jpeg: return decode::jpeg_rows(file->stdio(), file->size(), limits, sink);
    default: break;
  }
  auto image = decode_file(*file, *format, limits);
  if (!image) return image.error();
  decode::image_rows(*image, sink);
  return ok();
}

Result<std::vector<Image>> load_resized(std::string_view path, const Limits& limits,
                                        std::span<const TargetSize> targets) {
  try {
    ParallelResampler resampler(targets);
    if (auto s = stream_image(path, limits, resampler); !s) return s.error();
    return resampler.finish();
  } catch (const std::bad_alloc&) {
    return too_large_error();
  }
}

Result<Image> decode_file(platform::InputFile& file, Format format, const Limits& limits) {
  try {
    if (format == Format::Avif) return decode_memory(format, {}, limits);
    auto data = read_whole(file, limits);
    if (!data) return data.error();
    return decode_memory(format, *data, limits);
  } catch (const std::bad_alloc&) {
    return too_large_error();
  }
}

}  // namespace icon_converter
