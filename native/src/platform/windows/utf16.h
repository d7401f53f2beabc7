#pragma once

// UTF-8 text to the UTF-16 that the wide system calls take, and back. Only this
// layer (and the converter tool's console code) ever sees UTF-16.

#include <optional>
#include <string>
#include <string_view>

namespace platform::windows {

// Empty optional when `text` is not valid UTF-8: a name with a broken sequence
// would otherwise be altered silently and name another file.
std::optional<std::wstring> to_utf16(std::string_view text);
// Unpaired surrogates (possible in Windows names) become U+FFFD.
std::string to_utf8(std::wstring_view text);

}  // namespace platform::windows
