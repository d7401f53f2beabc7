#pragma once

// The PNG decoder with its choice of reader open, for the tests that hold the batched
// reader against libspng's; everything else calls png_rows() of row_decoders.h.

#include <cstdio>

#include "decode/decoders.h"
#include "icon_converter/result.h"
#include "row_sink.h"

namespace icon_converter::decode {

// Which reader decodes a PNG's image data. Only tests choose; a file that the
// batched reader cannot take (interlaced) goes through libspng whatever is asked.
enum class PngRowPath { Chosen, Batched, Libspng };
Status png_rows(Bytes data, const Limits& limits, RowSink& sink, PngRowPath path);
Status png_rows(std::FILE* file, const Limits& limits, RowSink& sink, PngRowPath path);

}  // namespace icon_converter::decode
