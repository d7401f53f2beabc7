#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "icon_converter/image.h"
#include "icon_converter/limits.h"
#include "icon_converter/result.h"

namespace icon_converter {

// Every format the extension table knows. Avif is recognised but has no decoder.
enum class Format { Png, Jpeg, Gif, WebP, Pnm, Tiff, Tga, Dds, Bmp, Ico, Hdr, OpenExr, Farbfeld, Qoi, Avif };

// The name used in decoder texts: "Png", "Jpeg", ..., "OpenExr", "Farbfeld".
std::string_view format_name(Format format);

// Picks the format from the extension of the path's last component, ASCII case
// folded; the content is never inspected. Fails with "The image format could not
// be determined" for no or an empty extension and with the "was not recognized"
// text (extension as written) for an unknown one. Avif maps to Format::Avif.
Result<Format> format_from_path(std::string_view path);

// How many leading bytes format_from_content() looks at at most.
inline constexpr size_t CONTENT_SIGNATURE_BYTES = 32;

// The format whose signature the file's first bytes carry, among those with a decoder;
// nullopt when none matches (TGA has no signature and is never named). Used only to
// explain a failed decode, never to choose a decoder: the extension decides that.
std::optional<Format> format_from_content(std::span<const uint8_t> head);

// "Format error decoding <Format>" plus ": <detail>" when a detail is given.
Error format_error(Format format, std::string_view detail = {});

// Decodes an in-memory file of the given format into its own layout. Every size
// is checked against `limits` from the header before pixels are allocated.
Result<Image> decode_memory(Format format, std::span<const uint8_t> data, const Limits& limits);

// Opens the file at `path`, UTF-8 text (operating-system text on failure, whatever its extension), picks
// the format from the extension and decodes it. Texts are those the user sees after
// the load prefix.
Result<Image> load_image(std::string_view path, const Limits& limits);

}  // namespace icon_converter
