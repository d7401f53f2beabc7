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

std::optional<Format> format_from_content(std::span<const uint8_t> head) {
  auto starts = [&](std::string_view signature) {
    return head.size() >= signature.size() && std::equal(signature.begin(), signature.end(), head.begin(),
                                                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
  };
  auto byte = [&](size_t i) -> unsigned { return i < head.size() ? head[i] : 256u; };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv)) return Format::Png;
  if (starts("\xff\xd8\xff"sv)) return Format::Jpeg;
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return Format::Gif;
  if (starts("RIFF"sv) && head.size() >= 12 && std::string_view(reinterpret_cast<const char*>(head.data()) + 8, 4) == "WEBP") {
    return Format::WebP;
  }
  if (starts("II*\0"sv) || starts("MM\0*"sv) || starts("II+\0"sv) || starts("MM\0+"sv)) return Format::Tiff;
  if (starts("DDS "sv)) return Format::Dds;
  if (starts("\x76\x2f\x31\x01"sv)) return Format::OpenExr;
  if (starts("farbfeld"sv)) return Format::Farbfeld;
  if (starts("qoif"sv)) return Format::Qoi;
  if (starts("#?"sv)) return Format::Hdr;
  // Two letters alone would claim many a text file: the header size behind them
  // must be one of the BMP header versions.
  if (starts("BM"sv) && head.size() >= 18) {
    const uint32_t header = head[14] | (uint32_t{head[15]} << 8) | (uint32_t{head[16]} << 16) | (uint32_t{head[17]} << 24);
    if (header == 12 || header == 16 || header == 40 || header == 52 || header == 56 || header == 64 ||
        header == 108 || header == 124) {
      return Format::Bmp;
    }
  }
  // Reserved 0, type 1 (an icon), at least one image.
  if (starts("\0\0\x01\0"sv) && (byte(4) | byte(5)) != 0 && byte(5) != 256u) return Format::Ico;
  // "P1" to "P7" and the whitespace that ends the magic number.
  if (byte(0) == 'P' && byte(1) >= '1' && byte(1) <= '7' &&
      (byte(2) == ' ' || byte(2) == '\t' || byte(2) == '\n' || byte(2) == '\r' || byte(2) == '\v' || byte(2) == '\f')) {
    return Format::Pnm;
  }
  return std::nullopt;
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
    auto image = decode_file(*file, *format, limits);
    if (!image) return explain_decode_failure(image.error(), *file, *format);
    return image;
  } catch (const std::bad_alloc&) {
    return too_large_error();
  }
}

}  // namespace icon_converter
