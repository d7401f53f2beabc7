#include "stream_load.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>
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

Error explain_decode_failure(Error error, platform::InputFile& file, Format format) {
  // A decoder's refusal is ErrorKind::Decode; a picture we have no decoder for is
  // ErrorKind::Format, and may as well be another format under the wrong name.
  const bool refused = error.kind == ErrorKind::Decode || (format == Format::Avif && error.kind == ErrorKind::Format);
  if (!refused || error.cause != base::Cause::None) return error;
  uint8_t head[CONTENT_SIGNATURE_BYTES] = {};
  std::FILE* in = file.stdio();
  std::clearerr(in);
  if (std::fseek(in, 0, SEEK_SET) != 0) return error;
  const size_t got = std::fread(head, 1, sizeof head, in);
  const auto content = format_from_content(std::span<const uint8_t>(head, got));
  if (!content || *content == format) return error;
  error.cause = base::Cause::FormatMismatch;
  error.content_format = format_name(*content);
  error.extension_format = format_name(format);
  return error;
}

Status stream_image(std::string_view path, const Limits& limits, RowSink& sink) {
  // Opening comes first: a missing file reports the system's text whatever its name.
  auto file = platform::InputFile::open(path);
  if (!file) return file.error();
  auto format = format_from_path(path);
  if (!format) return format.error();
  std::setvbuf(file->stdio(), nullptr, _IOFBF, READ_BUFFER_BYTES);
  Status streamed = ok();
  switch (*format) {
    case Format::Png: streamed = decode::png_rows(file->stdio(), limits, sink); break;
    case Format::Jpeg: streamed = decode::jpeg_rows(file->stdio(), file->size(), limits, sink); break;
    default: {
      auto image = decode_file(*file, *format, limits);
      if (!image) return explain_decode_failure(image.error(), *file, *format);
      decode::image_rows(*image, sink);
      return ok();
    }
  }
  if (!streamed) return explain_decode_failure(streamed.error(), *file, *format);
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

namespace {

// The targets of a proportional conversion depend on the source's size, which only
// the header tells: the resampler is made once begin() brings it.
class ProportionalResampler final : public RowSink {
 public:
  explicit ProportionalResampler(std::span<const uint32_t> sides) : sides_(sides.begin(), sides.end()) {}

  void begin(uint32_t width, uint32_t height, Layout layout) override {
    std::vector<TargetSize> targets;
    for (uint32_t side : sides_) targets.push_back(proportional_size(width, height, side));
    inner_ = std::make_unique<ParallelResampler>(targets);
    inner_->begin(width, height, layout);
  }
  void row(std::span<const uint8_t> pixels) override { inner_->row(pixels); }
  void rows(std::span<const uint8_t> pixels, size_t count) override { inner_->rows(pixels, count); }
  std::vector<Image> finish() {
    assert(inner_);
    return inner_->finish();
  }

 private:
  std::vector<uint32_t> sides_;
  std::unique_ptr<ParallelResampler> inner_;
};

}  // namespace

TargetSize proportional_size(uint32_t width, uint32_t height, uint32_t side) {
  // A picture without pixels has no proportions to keep.
  if (width == 0 || height == 0) return {side, side};
  // Rounded half away from zero, in integers: (2 N H + W) / (2 W), never below 1.
  auto scaled = [side](uint64_t along, uint64_t across) {
    const uint64_t n = (2 * uint64_t{side} * along + across) / (2 * across);
    return static_cast<uint32_t>(std::max<uint64_t>(n, 1));
  };
  if (width >= height) return {side, scaled(height, width)};
  return {scaled(width, height), side};
}

Result<std::vector<Image>> load_resized_proportional(std::string_view path, const Limits& limits,
                                                     std::span<const uint32_t> sides) {
  try {
    ProportionalResampler resampler(sides);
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
