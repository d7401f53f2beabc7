#pragma once

// Files by path, for the engine and the app. Every path is UTF-8 text; each
// platform converts it to what its system calls take. A path holding a NUL is
// refused with NUL_IN_PATH_TEXT before the system sees it (it would otherwise be
// cut short and name another file). Failures carry the complete text the user
// sees, "<system message> (os error N)" for anything the system refused. Only
// running out of memory throws (std::bad_alloc), and leaves no file behind.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

using base::Error;
using base::Result;
using base::Status;

// A path as UTF-8 text and back, for code that builds names with std::filesystem.
// On POSIX the bytes pass unchanged (a name need not be valid UTF-8 there).
inline std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The text of a path that holds a NUL, on every platform.
inline constexpr std::string_view NUL_IN_PATH_TEXT = "strings passed to WinAPI cannot contain NULs";

// "<system message> (os error N)" for `code`, the platform's own error number
// (errno on POSIX, a system error code on Windows).
std::string os_error_text(int code);
// The same text for the error the last failed system call left on this thread.
std::string last_os_error_text();

// A file open for reading, closed when the object goes. Only regular files are
// ever opened: a folder fails with the system's "is a directory" text on POSIX and
// with IS_A_FOLDER_TEXT on Windows (whose own answer, "access denied", would send
// the user looking for a permission problem), anything else that is not a regular
// file (pipe, device, socket) with NOT_REGULAR_TEXT.
class InputFile {
 public:
  // Opens without waiting: a pipe with no writer or a device never blocks here.
  static Result<InputFile> open(std::string_view path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Size in bytes when the file was opened.
  uint64_t size() const { return size_; }

  // Fills `out` from the current position. Fails with the system's text on a read
  // error, and with SHORT_READ_TEXT when the file ends first (it shrank since open).
  Status read_exact(std::span<uint8_t> out);

  // The same file as a C stream, for libraries that read through stdio. Owned by
  // this object; read through it or through read_exact(), not both.
  std::FILE* stdio() const { return file_; }

 private:
  InputFile(std::FILE* file, uint64_t size) : file_(file), size_(size) {}
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

inline constexpr std::string_view NOT_REGULAR_TEXT = "Not a regular file (a pipe, a device or a socket)";
inline constexpr std::string_view SHORT_READ_TEXT = "The file ended before its size as first read";
// In the form of every system refusal: the number is the one Windows answered
// (ERROR_ACCESS_DENIED), the text says what it meant.
inline constexpr std::string_view IS_A_FOLDER_TEXT = "Is a folder, not a file (os error 5)";

// A file this process has just created, for writing. The object closes it when it
// goes; whether the file then stays is the owner's choice (remove_file()).
class OutputFile {
 public:
  // Creates `path` only when no file of that name exists (atomically: a file that
  // appears meanwhile makes this fail with the system's "file exists" text, and
  // is never truncated). Permissions are the system default for a new file.
  // On Windows the name is handed over as a full "\\?\" path, so that a name such
  // as "NUL.ico" makes a file rather than opening the device, and whatever was
  // opened is closed again unwritten unless it is a disk file (NOT_A_DISK_FILE_TEXT).
  static Result<OutputFile> create_new(std::string_view path);

  OutputFile() = default;  // no file; close() does nothing
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all of `bytes` (unbuffered); the system's text when it cannot.
  Status write(std::span<const uint8_t> bytes);
  // Hands what was written to the disk itself, so a crash cannot leave the name on
  // missing data once the file has been renamed into place.
  Status flush_to_disk();
  // Closes the file; a failure to close (a delayed write error) is reported.
  Status close();

 private:
  explicit OutputFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;  // the platform's descriptor or handle
};

inline constexpr std::string_view NOT_A_DISK_FILE_TEXT =
    "The name opens a device, not a file on disk: nothing was written";

// True when the name `path` is taken by anything, a dangling link included (a name
// the system refuses counts as absent). On Windows the name is looked up as
// create_new() would make it, so a device name is not mistaken for a taken one.
bool exists(std::string_view path);

// True when `error` is create_new()'s refusal of a name that something already holds.
// Ask this rather than exists() after a failed creation: a dangling link holds its
// name on every system, yet some (the emulator the Windows build is tested under)
// show no trace of it to any lookup.
bool is_name_taken(const Error& error);

// True when `path` names a folder (through links).
bool is_folder(std::string_view path);

// Text that is equal for two names exactly when the system takes them for the same
// name: on Windows, whose names ignore letter case, the text upper-cased as the
// system compares names (ordinal, every UTF-16 unit on its own); elsewhere the text
// itself.
std::string comparison_key(std::string_view name);

// Removes the file at `path` (on Windows named as create_new() names it).
Status remove_file(std::string_view path);

// Renames the file `from` to `to` in one step, replacing a file already called `to`
// (both in one folder, or at least on one volume). A folder at `to` is never
// replaced: on Windows that fails with IS_A_FOLDER_TEXT. On Windows both are named
// as create_new() names them.
Status replace_file(std::string_view from, std::string_view to);

// True when both paths exist and name the same file (through links, other
// spellings or hard links); false when either cannot be examined.
bool same_file(std::string_view a, std::string_view b);

// Copies the whole of `source` (a regular file) to `destination`, replacing a file
// already there. The copy is written to a new file beside the destination, flushed
// to disk, then renamed over it: on any failure the destination is untouched and
// the new file removed. A replaced file keeps its permissions; a new one gets the
// source's. The caller rules out copying a file onto itself (same_file()).
Status copy_file_replacing(std::string_view source, std::string_view destination);

}  // namespace platform
