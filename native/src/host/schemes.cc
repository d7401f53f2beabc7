/*
 * Builds the answers for two custom schemes as plain SchemeResponse values, without touching the
 * web view. Page requests are looked up in the embedded asset table, trying a short list of keys.
 * Local-file requests are decoded, checked against the scope, opened and read into memory, whole
 * or as one byte range. Both paths share the percent decoding, the extension table and the CORS
 * header, and no state is kept between calls.
 */
#include "schemes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "acl.h"
#include "config.h"
#include "platform/files.h"

namespace host {
namespace {

// Returns -1 for a character that is no hex digit, so callers test for >= 0 before using the
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through
// untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Put on failures as well as successes, so that a page script can read the status of a refused
// request too.
std::vector<std::pair<std::string, std::string>> cors_headers() {
  return {{"Access-Control-Allow-Origin", std::string(APP_ORIGIN)}};
}

// Compares whole components, so "a/../b" and "a\.." are caught while "a..b" passes. The loop ends
// once `start` is past the size, which also covers a last component without a separator behind it.
bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

SchemeResponse failure(int status) {
  SchemeResponse r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers = cors_headers();
  return r;
}

// With `satisfiable` false the range was understood but lies outside the file, which the caller
// answers with 416.
struct ByteRange {
  bool satisfiable = false;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

// Reads the first range of "bytes=a-b", "bytes=a-" or "bytes=-n" against a file of `size`
// bytes. nullopt: the header is no byte range we understand, so the whole file is sent,
// as for a request without one.
std::optional<ByteRange> parse_range(std::string_view header, uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  if (header.substr(0, unit.size()) != unit) return std::nullopt;
  auto spec = header.substr(unit.size());
  spec = spec.substr(0, spec.find(','));  // only the first of several ranges is answered
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // The whole text must be digits: "5x", a sign or a value beyond 64 bits gives nullopt, as does
  // an empty string.
  auto number = [](std::string_view s) -> std::optional<uint64_t> {
    uint64_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
  };
  const auto a = number(spec.substr(0, dash));
  const auto b = number(spec.substr(dash + 1));
  if (!a && !b) return std::nullopt;
  ByteRange r;
  if (!a) {  // the last n bytes
    // No last byte exists in these cases, and `size - 1` would wrap around for an empty file.
    if (*b == 0 || size == 0) return r;
    // Of 1000 bytes, "bytes=-200" gives 800 to 999; asking for more than the file holds gives all
    // of it.
    r.first = *b >= size ? 0 : size - *b;
    r.last = size - 1;
  } else {
    // A reversed range such as "9-5" counts as no range at all, so this test comes before the one
    // against the size.
    if (b && *b < *a) return std::nullopt;
    // Also catches every start in an empty file, which keeps `size - 1` below from wrapping.
    if (*a >= size) return r;
    r.first = *a;
    // An end beyond the file is pulled back to its last byte: "bytes=900-5000" of 1000 bytes gives
    // 900 to 999.
    r.last = b ? std::min(*b, size - 1) : size - 1;
  }
  // Longer ranges are cut short: the web view asks again for the rest.
  if (r.last - r.first >= MAX_RANGE_BYTES) r.last = r.first + MAX_RANGE_BYTES - 1;
  r.satisfiable = true;
  return r;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes once only: "%2541" becomes "%41", because the index moves past the digits just used.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string_view content_type_for_name(std::string_view name) {
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Entry, 17> TYPES{{
      {".html", "text/html"},    {".htm", "text/html"},
      {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},     {".bmp", "image/bmp"},
      {".ico", "image/vnd.microsoft.icon"}, {".webp", "image/webp"},
      {".tif", "image/tiff"},    {".tiff", "image/tiff"},
      {".txt", "text/plain"},
  }};
  // Looks at the last component alone, so a dot in a folder name ("v1.2/readme") is not taken for
  // an extension.
  const auto slash = name.find_last_of("/\\");
  const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string ext = lower(base.substr(dot));
    for (const auto& e : TYPES)
      if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

std::optional<std::string_view> sniff_content_type(std::span<const uint8_t> head) {
  // The length test comes first, so a file shorter than a signature is never read past its end.
  auto starts = [&](std::initializer_list<uint8_t> sig) {
    return head.size() >= sig.size() && std::equal(sig.begin(), sig.end(), head.begin());
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  if (starts({0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'}))
    return "image/gif";
  if (starts({'B', 'M'})) return "image/bmp";
  return std::nullopt;
}

std::optional<SchemeResponse> answer_page(const AssetTable& assets, std::string_view uri) {
  // Another host under the page scheme would be another origin, one the page interface
  // and the allow-list do not know: it gets nothing.
  if (!is_app_uri(uri)) return std::nullopt;
  // Cut before decoding, so an encoded "%3F" stays part of the name.
  uri = uri.substr(0, uri.find_first_of("?#"));
  // Relies on the origin check above: substr throws when the address is shorter than the origin.
  std::string_view path = uri.substr(APP_ORIGIN.size());
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string decoded = percent_decode(path);
  // The keys below add their own '/', so one leading slash is dropped here; "/" alone has become
  // empty and means the index page.
  const std::string name = decoded.empty() ? "index.html" : decoded.substr(decoded[0] == '/' ? 1 : 0);

  std::optional<std::string> body;
  for (const std::string& key :
       {"/" + name, "/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")}) {
    body = load_asset(assets, key);
    if (body) break;
  }
  // Reached without a body only when "/index.html" itself does not load.
  if (!body) return std::nullopt;
  SchemeResponse r;
  r.content_type = std::string(content_type_for_name(name));
  // A name without an extension that fell back to a page document is still a document.
  if (r.content_type == "application/octet-stream") r.content_type = "text/html";
  r.headers = cors_headers();
  r.body = std::move(*body);
  return r;
}

SchemeResponse answer_local_file(std::string_view encoded_path, std::optional<std::string_view> range,
                                 std::span<const std::string_view> scope) {
  if (!encoded_path.empty()) encoded_path.remove_prefix(1);
  // Decoded before the checks, so that "%2e%2e" is seen as ".." and the patterns match the same
  // text that is opened. An empty scope refuses every path.
  const std::string path = percent_decode(encoded_path);
  if (has_parent_component(path) ||
      std::none_of(scope.begin(), scope.end(), [&](std::string_view p) { return glob_match(p, path); }))
    return failure(403);
  // An encoded NUL would cut the name short in the system call and open another file.
  if (path.empty() || path.find('\0') != std::string::npos) return failure(500);

  // Regular files only, opened without waiting on a pipe.
  auto opened = platform::InputFile::open(path);
  if (!opened) return failure(500);
  std::FILE* const file = opened->stdio();
  const uint64_t size = opened->size();

  SchemeResponse r;
  r.headers = cors_headers();
  // These values stand, with status 200, when there is no range or parse_range does not understand
  // it.
  uint64_t first = 0, count = size;
  if (range) {
    if (auto br = parse_range(*range, size)) {
      if (!br->satisfiable) {
        SchemeResponse bad = failure(416);
        bad.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return bad;
      }
      first = br->first;
      // Both ends are inclusive: "bytes=0-0" is one byte.
      count = br->last - br->first + 1;
      r.status = 206;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(br->first) + "-" +
                                                  std::to_string(br->last) + "/" +
                                                  std::to_string(size));
    }
  }
  // Tested before the body is allocated. Where `long` has 32 bits, as on Windows, a start above
  // 2147483647 would not survive the cast for fseek.
  if (count > MAX_WHOLE_FILE_BYTES || first > static_cast<uint64_t>(std::numeric_limits<long>::max()))
    return failure(500);
  if (first != 0 && std::fseek(file, static_cast<long>(first), SEEK_SET) != 0) return failure(500);
  r.body.resize(static_cast<std::size_t>(count));
  // A short read, as when the file shrank after its size was taken, fails rather than sending
  // fewer bytes than Content-Range promises.
  if (count != 0 && std::fread(r.body.data(), 1, r.body.size(), file) != r.body.size())
    return failure(500);

  // Sniff from the file's own start, also for a range that begins later.
  std::array<uint8_t, 8> head{};
  // Stays 0 if the seek back fails; nothing is sniffed then and the extension decides.
  std::size_t head_len = 0;
  if (first == 0) {
    // A range of "0-3" leaves four bytes here, too few for the PNG signature, so the extension
    // decides there as well.
    head_len = std::min(head.size(), r.body.size());
    std::memcpy(head.data(), r.body.data(), head_len);
  } else if (std::fseek(file, 0, SEEK_SET) == 0) {
    head_len = std::fread(head.data(), 1, head.size(), file);
  }
  // The content wins over the name: a PNG saved as "photo.jpg" is sent as image/png.
  const auto sniffed = sniff_content_type({head.data(), head_len});
  r.content_type = std::string(sniffed ? *sniffed : content_type_for_name(path));
  return r;
}

}  // namespace host
