#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "icon_converter/limits.h"
#include "icon_converter/result.h"

namespace icon_converter {

// Sizes of every icon we write, in the order they are made, listed and stored.
inline constexpr std::array<uint32_t, 6> ICON_SIZES = {256, 128, 64, 48, 32, 16};

// Paths are UTF-8 text, as the platform layer takes them.

// How many names the free-name rule tries ("<stem>.ico" to "<stem>_(9999).ico")
// before the conversion fails with "no free name".
inline constexpr uint32_t MAX_NAME_CANDIDATES = 10000;

// On Windows, the text of a source or output folder with a ':' after the drive: it
// would name an alternate data stream of a file, so it is refused.
inline constexpr std::string_view STREAM_NAME_TEXT =
    "A ':' after the drive names a hidden data stream of a file, not a file";

// Decodes `input`, writes a six-size icon beside it under the first free name (the
// input with extension "ico", then "<stem>_(1).ico", "<stem>_(2).ico", ...) and
// answers the path written, or the full error text (Korean step prefix + detail).
// The names are those of icon_file_name(); after MAX_NAME_CANDIDATES taken names
// the call fails.
// Never truncates an existing file. The file is created only after decoding; when
// a later step fails it is removed again, so a failed call leaves nothing behind.
// Running out of memory is a failure like any other ("Memory limit exceeded").
Result<std::string> convert_to_ico(std::string_view input, const Limits& limits = {});

// The same conversion, with the icon written into the existing folder `output_dir`
// instead of beside the source: the free-name rule then applies among the names
// in that folder.
Result<std::string> convert_to_ico(std::string_view input, std::string_view output_dir, const Limits& limits = {});

// Where convert_to_ico() writes the icon, and how it fits the picture in.
struct IconOptions {
  // Neither set: beside the source under a free name. output_dir: into that existing
  // folder under a name free there. output_path (which wins over output_dir): exactly
  // that file, replacing one already there once the new icon is complete.
  std::optional<std::string> output_dir;
  std::optional<std::string> output_path;
  // Keep the picture's proportions: each size is the picture scaled until its longer
  // edge fills the square (see proportional_size()), in the middle of a fully
  // transparent square; the icon's images stay square. A square picture comes out as
  // it does without this.
  bool keep_aspect = false;
};

// The conversion as the options say. At output_path the icon is first written under
// a new hidden name in the same folder, then renamed over the target: a failed call
// leaves a file already there untouched and no temporary file behind. Failures that
// the system's answer explains carry a cause: the create step's refusals
// Cause::NotWritable or Cause::FolderMissing, a memory limit Cause::TooLarge (with the
// picture's size when its header told it), a decoder's refusal of another format under
// the wrong extension Cause::FormatMismatch.
Result<std::string> convert_to_ico(std::string_view input, const IconOptions& options, const Limits& limits = {});

// The file name that the free-name rule gives `input`'s icon at try `counter` (0:
// "<stem>.ico", N: "<stem>_(N).ico"). On Windows a stem the system would take for a
// device gets "_" after the part before its first full stop ("NUL.tar.png" ->
// "NUL_.tar.ico"). A stem too long for the suffix to fit in one folder entry (255
// UTF-16 units on Windows, 255 bytes elsewhere) is cut at a character boundary.
std::string icon_file_name(std::string_view input, uint32_t counter);

// What every name that the free-name rule may give `input`'s icon starts with: the
// file name's stem (a leading full stop belongs to the name) without any trailing
// "_(N)". Inputs with the same root compete for the same names in one folder: photo.png
// and photo_(1).png may both end up wanting photo_(1).ico. The root takes the same
// device-safe form as the names, and is cut as short as the longest counter makes
// the stem. Compare roots as the system compares names (platform::comparison_key).
std::string naming_root(std::string_view input);

}  // namespace icon_converter
