#pragma once

// Windows' rules for names and paths, as pure functions of UTF-8 text. They are
// compiled and tested on every system, because most of what they decide (a path past
// the length limit, a name the system takes for a device, a stream after a colon)
// cannot be seen under the emulator the Windows build is tested with; only the
// Windows files layer and the engine's Windows build act on them.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::windows_names {

// The longest path the ordinary (non "\\?\") Windows calls take, with its closing NUL.
inline constexpr size_t MAX_PATH_UNITS = 260;
// The longest name of one folder entry: UTF-16 units on Windows, bytes on POSIX.
inline constexpr size_t MAX_NAME_UNITS = 255;

// Length of UTF-8 text in UTF-16 units (a 4-byte sequence is a surrogate pair).
size_t utf16_units(std::string_view utf8);

// True when Windows (before 11) takes `file_name` for a device: the part before its
// first full stop, without trailing spaces and full stops, is CON, PRN, AUX, NUL,
// COM0-COM9, LPT0-LPT9 (also with the superscript digits 1, 2 and 3), CONIN$ or
// CONOUT$, in any letter case. "NUL.tar.ico" and "com1 .png" are devices, "NUL_.ico"
// and "CONSOLE.ico" are not.
bool is_device_name(std::string_view file_name);

// `file_name` unchanged unless it is a device name; then "_" goes right after the
// part before the first full stop, with that part's trailing spaces and full stops
// dropped: "CON" -> "CON_", "NUL.tar" -> "NUL_.tar", "com1 " -> "com1_".
std::string device_safe_name(std::string_view file_name);

// The position of a colon that would open an alternate data stream: any colon after
// the drive ("C:"), also after a "\\?\" or "\\.\" prefix. npos when there is none.
size_t stream_colon(std::string_view path);

// The text handed to the wide system calls for `path`: an absolute path (drive or
// UNC) too long for the ordinary calls becomes the extended form (see
// extended_form()); anything else passes as it is, since the system then resolves it
// itself (a relative path is resolved against the current folder, which only the
// system knows).
std::string system_form(std::string_view path);

// `absolute` (a drive path "C:\..." or UNC path "\\server\share\...", either
// separator) as an extended-length path, "\\?\C:\..." or "\\?\UNC\server\share\...".
// That form turns off the system's own processing, so it is done here first: '/'
// becomes '\', repeated separators become one, "." components go and ".." removes
// the component before it (never the drive or the share), and the last component
// loses its trailing spaces and full stops. A path already in the "\\?\" or "\\.\"
// form, or one that is not absolute, comes back unchanged.
std::string extended_form(std::string_view absolute);

}  // namespace platform::windows_names
