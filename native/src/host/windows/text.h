#pragma once

// Inside the program every text is UTF-8; Windows calls take UTF-16.

#include <string>
#include <string_view>

namespace host::windows {

// Invalid sequences become U+FFFD, so a text from the page can always be shown.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace host::windows
