/*
 * Picks an image decoder from a file's extension and turns failures into the error texts the user
 * sees. load_image opens the file, asks format_from_path for its format and hands both to
 * decode_file. decode_memory is the entry for bytes already in memory: its caller names the
 * format, and one switch passes the data and limits to the matching decoder. The format comes from
 * the name alone; nothing here looks at the content to choose it.
 */
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "decode/decoders.h"
#include "icon_converter/decode.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "stream_load.h"

namespace icon_converter {
namespace {

struct ExtensionEntry {
  const char* extension;
  Format format;
};

// Keys must be lower case and without the full stop, because format_from_path compares them with a
// folded extension; an entry such as "PNG" would never match.
constexpr ExtensionEntry EXTENSIONS[] = {
    {"png", Format::Png},   {"apng", Format::Png},     {"jpg", Format::Jpeg},     {"jpeg", Format::Jpeg},
    {"jfif", Format::Jpeg}, {"gif", Format::Gif},      {"webp", Format::WebP},    {"pbm", Format::Pnm},
    {"pam", Format::Pnm},   {"ppm", Format::Pnm},      {"pgm", Format::Pnm},      {"pnm", Format::Pnm},
    {"tif", Format::Tiff},  {"tiff", Format::Tiff},    {"tga", Format::Tga},      {"dds", Format::Dds},
    {"bmp", Format::Bmp},   {"ico", Format::Ico},      {"hdr", Format::Hdr},      {"exr", Format::OpenExr},
    {"ff", Format::Farbfeld}, {"qoi", Format::Qoi},    {"avif", Format::Avif},
};

// Changes A to Z only, whatever the locale, so the bytes of a non-ASCII UTF-8 character pass
// through untouched.
std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// These spellings end up in messages, and the decoder tests compare the prefix "Format error
// decoding <name>", so renaming one changes visible text.
std::string_view format_name(Format format) {
  switch (format) {
    case Format::Png: return "Png";
    case Format::Jpeg: return "Jpeg";
    case Format::Gif: return "Gif";
    case Format::WebP: return "WebP";
    case Format::Pnm: return "Pnm";
    case Format::Tiff: return "Tiff";
    case Format::Tga: return "Tga";
    case Format::Dds: return "Dds";
    case Format::Bmp: return "Bmp";
    case Format::Ico: return "Ico";
    case Format::Hdr: return "Hdr";
    case Format::OpenExr: return "OpenExr";
    case Format::Farbfeld: return "Farbfeld";
    case Format::Qoi: return "Qoi";
    case Format::Avif: return "Avif";
  }
  // Reached only by a value that matches no enumerator.
  return "Unknown";
}

Result<Format> format_from_path(std::string_view path) {
  const std::string_view name = platform::file_name(path);
  // The last full stop counts: "a.tar.PNG" gives "PNG", folded to "png". "icon." has nothing after
  // it and is refused like a name with no full stop.
  const auto dot = name.rfind('.');
  // A leading full stop names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return Error{ErrorKind::Format, "The image format could not be determined"};
  }
  // Kept apart from the folded copy so that the error below quotes the extension as the user typed
  // it.
  const std::string extension(name.substr(dot + 1));
  const std::string folded = ascii_lower(extension);
  for (const auto& entry : EXTENSIONS) {
    if (folded == entry.extension) return entry.format;
  }
  return Error{ErrorKind::Format,
               "The file extension `.\"" + extension + "\"` was not recognized as an image format"};
}

Error format_error(Format format, std::string_view detail) {
  std::string text = "Format error decoding " + std::string(format_name(format));
  // Without a detail the text ends at the format name, with no dangling colon.
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return Error{ErrorKind::Decode, std::move(text)};
}

Result<Image> decode_memory(Format format, std::span<const uint8_t> data, const Limits& limits) {
  switch (format) {
    case Format::Png: return decode::png(data, limits);
    case Format::Jpeg: return decode::jpeg(data, limits);
    case Format::Gif: return decode::gif(data, limits);
    case Format::WebP: return decode::webp(data, limits);
    case Format::Pnm: return decode::pnm(data, limits);
    case Format::Tiff: return decode::tiff(data, limits);
    case Format::Tga: return decode::tga(data, limits);
    case Format::Dds: return decode::dds(data, limits);
    case Format::Bmp: return decode::bmp(data, limits);
    case Format::Ico: return decode::ico(data, limits);
    case Format::Hdr: return decode::hdr(data, limits);
    case Format::OpenExr: return decode::exr(data, limits);
    case Format::Farbfeld: return decode::farbfeld(data, limits);
    case Format::Qoi: return decode::qoi(data, limits);
    // "avif" is a known extension but has no decoder here, so it gets "not supported" rather than
    // "not recognized".
    case Format::Avif: break;
  }
  return Error{ErrorKind::Format, "The image format " + std::string(format_name(format)) + " is not supported"};
}

Result<Image> load_image(std::string_view path, const Limits& limits) {
  try {
    // Opening comes first: a missing file reports the system's text whatever its name.
    auto file = platform::InputFile::open(path);
    if (!file) return file.error();
    auto format = format_from_path(path);
    if (!format) return format.error();
    return decode_file(*file, *format, limits);
  } catch (const std::bad_alloc&) {
    // Running out of memory anywhere in the try block becomes an ordinary error result; other
    // exceptions still reach the caller.
    return too_large_error();
  }
}

}  // namespace icon_converter
