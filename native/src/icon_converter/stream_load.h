#pragma once

// Loading a source image straight into the icon sizes, without holding the whole
// decoded picture when its format can hand rows over as they are decoded.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "icon_converter/image.h"
#include "icon_converter/limits.h"
#include "icon_converter/result.h"
#include "icon_converter/decode.h"
#include "platform/files.h"
#include "resample/stream_resampler.h"

namespace icon_converter {

// Reads an open file whole (refused as too large when it is bigger than any picture
// within `limits` could need) and decodes it as `format`. Running out of memory
// fails with "Memory limit exceeded".
Result<Image> decode_file(platform::InputFile& file, Format format, const Limits& limits);

// `error`, the failure to decode `file` as `format`, marked Cause::FormatMismatch
// (with both formats' names) when the file's first bytes are the signature of another
// format we decode. Only a decoder's refusal is looked into, not a read or a size
// failure; the text never changes.
Error explain_decode_failure(Error error, platform::InputFile& file, Format format);

// Opens `path` (UTF-8 text), picks the format from its extension and hands the decoded rows to
// `sink`, top to bottom. Fails exactly as load_image() does, with the same texts; on
// failure the sink may have seen part of the picture. May throw std::bad_alloc from
// the sink; load_resized() turns that into a failure.
Status stream_image(std::string_view path, const Limits& limits, RowSink& sink);

// stream_image() into a ParallelResampler: every target made in one sweep over the rows,
// bit for bit equal to the resampler's scalar reference applied to the decoded image.
// Running out of memory fails with "Memory limit exceeded".
Result<std::vector<Image>> load_resized(std::string_view path, const Limits& limits,
                                        std::span<const TargetSize> targets);

// The size that keeps a width x height picture's proportions within side x side: the
// longer edge takes `side`, the shorter one side * shorter / longer rounded half away
// from zero and at least 1. A square (or a picture without pixels) gives side x side.
TargetSize proportional_size(uint32_t width, uint32_t height, uint32_t side);

// load_resized() with each target the proportional_size() of the source within one of
// `sides`, in that order.
Result<std::vector<Image>> load_resized_proportional(std::string_view path, const Limits& limits,
                                                     std::span<const uint32_t> sides);

}  // namespace icon_converter
