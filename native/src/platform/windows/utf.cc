#include "platform/windows/utf.h"

#include <windows.h>

#include <climits>
#include <iterator>

namespace platform::windows {
namespace {

std::optional<std::wstring> widen(std::string_view text, DWORD flags) {
  // The system call fails on a length of zero, which would look like invalid text.
  if (text.empty()) return std::wstring();
  if (text.size() > INT_MAX) return std::nullopt;
  const int in = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), in, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, flags, text.data(), in, out.data(), n);
  return out;
}

}  // namespace

std::optional<std::wstring> to_utf16(std::string_view text) { return widen(text, MB_ERR_INVALID_CHARS); }

std::wstring to_utf16_lossy(std::string_view text) { return widen(text, 0).value_or(std::wstring()); }

std::string to_utf8(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return std::string();
  const int in = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::string> to_utf8_exact(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > INT_MAX) return std::nullopt;
  const int in = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

std::string system_message(unsigned long code) {
  wchar_t buffer[512];
  // No arguments are supplied, so placeholders such as %1 must stay in the text unexpanded.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  // The system's texts end in a line break (and sometimes a blank).
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
  return n > 0 ? to_utf8(std::wstring_view(buffer, n)) : std::string("Unknown error");
}

}  // namespace platform::windows
