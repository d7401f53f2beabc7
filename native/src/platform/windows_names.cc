#include "platform/windows_names.h"

#include <vector>

namespace platform::windows_names {
namespace {

constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

std::string_view without_trailing_dots_and_spaces(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.remove_suffix(1);
  return s;
}

bool is_device_base(std::string_view base) {
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equal_ignoring_case(base, device)) return true;
  }
  // COMn and LPTn take a digit, or one of the superscripts ¹ ² ³ (UTF-8 C2 B9, C2 B2, C2 B3)
  // that the system's upper-casing folds onto 1, 2 and 3.
  if (base.size() < 4) return false;
  const std::string_view head = base.substr(0, 3);
  if (!equal_ignoring_case(head, "COM") && !equal_ignoring_case(head, "LPT")) return false;
  const std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool has_verbatim_prefix(std::string_view path) {
  return path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && (path[2] == '?' || path[2] == '.') &&
         path[3] == '\\';
}

bool is_drive_absolute(std::string_view path) { return path.size() >= 3 && path[1] == ':' && is_separator(path[2]); }

// "\\server\share..." with a server name that is not "?" or "." (those open the
// system's own namespaces).
bool is_unc(std::string_view path) {
  return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2]) &&
         !has_verbatim_prefix(path);
}

std::vector<std::string_view> components(std::string_view rest) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at < rest.size()) {
    size_t end = at;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    if (end > at) parts.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

size_t utf16_units(std::string_view utf8) {
  size_t units = 0;
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) ++units;  // each sequence's first byte
    if (b >= 0xF0) ++units;           // past the basic plane: a pair
  }
  return units;
}

bool is_device_name(std::string_view file_name) {
  return is_device_base(without_trailing_dots_and_spaces(file_name.substr(0, file_name.find('.'))));
}

std::string device_safe_name(std::string_view file_name) {
  if (!is_device_name(file_name)) return std::string(file_name);
  const size_t dot = file_name.find('.');
  const std::string_view base = file_name.substr(0, dot);
  std::string safe(without_trailing_dots_and_spaces(base));
  safe += '_';
  if (dot != std::string_view::npos) safe += file_name.substr(dot);
  return safe;
}

size_t stream_colon(std::string_view path) {
  size_t from = 0;
  if (has_verbatim_prefix(path)) from = 4;
  if (path.size() >= from + 2 && path[from + 1] == ':') from += 2;
  return path.find(':', from);
}

std::string system_form(std::string_view path) {
  if (has_verbatim_prefix(path) || (!is_drive_absolute(path) && !is_unc(path))) return std::string(path);
  // Room for the closing NUL is part of the limit.
  if (utf16_units(path) < MAX_PATH_UNITS) return std::string(path);
  return extended_form(path);
}

std::string extended_form(std::string_view absolute) {
  std::string out;
  std::string_view rest;
  size_t fixed = 0;  // components that ".." may not remove: the share's server and name
  if (has_verbatim_prefix(absolute)) return std::string(absolute);
  if (is_drive_absolute(absolute)) {
    out = "\\\\?\\";
    out += absolute.substr(0, 2);
    rest = absolute.substr(2);
  } else if (is_unc(absolute)) {
    out = "\\\\?\\UNC";
    rest = absolute.substr(2);
    fixed = 2;
  } else {
    return std::string(absolute);
  }
  const bool folder = is_separator(absolute.back());
  std::vector<std::string_view> kept;
  for (std::string_view part : components(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (kept.size() > fixed) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  if (!kept.empty() && kept.size() > fixed && !folder) {
    kept.back() = without_trailing_dots_and_spaces(kept.back());
    if (kept.back().empty()) kept.pop_back();
  }
  for (std::string_view part : kept) {
    out += '\\';
    out += part;
  }
  if (kept.size() <= fixed || folder) out += '\\';
  return out;
}

}  // namespace platform::windows_names
