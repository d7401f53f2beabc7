#pragma once

// UTF-8 text to the UTF-16 that the wide system calls take, and back. Inside the
// program every text is UTF-8; only code at a Windows call sees UTF-16.

#include <optional>
#include <string>
#include <string_view>

namespace platform::windows {

// Empty optional when `text` is not valid UTF-8: a name with a broken sequence
// would otherwise be altered silently and name another file.
std::optional<std::wstring> to_utf16(std::string_view text);
// Invalid sequences become U+FFFD, so that a text to be shown (a title, a message
// from the page) always gets through.
std::wstring to_utf16_lossy(std::string_view text);
// Unpaired surrogates (possible in Windows names) become U+FFFD: for text that is
// only shown. A name must go through to_utf8_exact(), since U+FFFD in it would name
// another file.
std::string to_utf8(std::wstring_view text);
// Empty optional when `text` holds an unpaired surrogate, which UTF-8 cannot carry.
std::optional<std::string> to_utf8_exact(std::wstring_view text);

// The system's own text for a Windows error code, without its closing line break:
// "Unknown error" when the system has none. files.h's os_error_text() puts it in the
// form every failure takes, "<message> (os error N)".
std::string system_message(unsigned long code);

}  // namespace platform::windows
