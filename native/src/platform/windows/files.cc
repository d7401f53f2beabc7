#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/windows/utf.h"
#include "platform/windows_names.h"

namespace platform {
namespace {

constexpr size_t COPY_BUFFER_BYTES = size_t{1} << 17;
// What one ReadFile/WriteFile call is given at most (their counts are 32-bit).
constexpr size_t MAX_IO_CHUNK = size_t{1} << 30;

Error os_error(DWORD code) {
  Error error{base::ErrorKind::Io, os_error_text(static_cast<int>(code))};
  error.os_code = static_cast<int>(code);
  return error;
}
Error last_error() { return os_error(::GetLastError()); }

Result<std::wstring> wide_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return Error{base::ErrorKind::Io, std::string(NUL_IN_PATH_TEXT)};
  }
  auto wide = windows::to_utf16(text);
  if (!wide) return os_error(ERROR_NO_UNICODE_TRANSLATION);
  return std::move(*wide);
}

// The path as the wide system calls take it. A NUL is refused before the system
// sees it; text that is not UTF-8 gets the system's own "no mapping" error rather
// than a lossy conversion that would name some other file. An absolute path too
// long for the ordinary calls goes in the extended form; the caller's text is
// kept for everything shown.
Result<std::wstring> system_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return Error{base::ErrorKind::Io, std::string(NUL_IN_PATH_TEXT)};
  }
  return wide_text(windows_names::system_form(path));
}

// The full "\\?\" path of a name about to be made, so that the system takes the
// last component as a file name and never as a device ("NUL.ico", "COM1.tar.ico").
// Only the folder goes through the system's resolution (it knows the current folder
// of each drive): given with a closing separator it has no last component that the
// system could take for a device.
Result<std::wstring> creation_path(std::string_view path) {
  auto wide = wide_text(path);
  if (!wide) return wide.error();
  if (wide->starts_with(L"\\\\?\\") || wide->starts_with(L"\\\\.\\")) return std::move(*wide);
  const size_t name_at = [&] {
    const auto sep = wide->find_last_of(L"/\\");
    if (sep != std::wstring::npos) return sep + 1;
    return wide->size() >= 2 && (*wide)[1] == L':' ? size_t{2} : size_t{0};
  }();
  std::wstring folder = wide->substr(0, name_at);
  // No folder, or a drive alone: the current folder (of that drive).
  if (folder.empty() || folder.back() == L':') folder += L".\\";
  const DWORD need = ::GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
  if (need == 0) return last_error();
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(folder.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return last_error();
  full.resize(got);
  if (full.back() != L'\\' && full.back() != L'/') full += L'\\';
  full.append(*wide, name_at);
  // The current folder can hold a name that is not valid UTF-16: refused rather
  // than turned into another name.
  auto text = windows::to_utf8_exact(full);
  if (!text) return os_error(ERROR_NO_UNICODE_TRANSLATION);
  return wide_text(windows_names::extended_form(*text));
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

// Opens for metadata only, through links, folders included.
HANDLE open_for_attributes(const std::wstring& name) {
  return ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

Status write_all(HANDLE h, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), MAX_IO_CHUNK));
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes = bytes.subspan(written);
  }
  return base::ok();
}

// The folder part of `path` with its own trailing separator ("C:\a\" for
// "C:\a\b.ico", "C:" for "C:b.ico"), so a name appended lands beside the file.
std::wstring folder_prefix(const std::wstring& path) {
  const auto sep = path.find_last_of(L"/\\");
  if (sep != std::wstring::npos) return path.substr(0, sep + 1);
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
  return std::wstring();
}

// The error a C runtime call left: the system's code when it came from one.
DWORD crt_error() {
  const unsigned long code = _doserrno;
  return code != 0 ? static_cast<DWORD>(code) : ERROR_READ_FAULT;
}

}  // namespace

std::string os_error_text(int code) {
  return windows::system_message(static_cast<DWORD>(code)) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

Result<InputFile> InputFile::open(std::string_view path) {
  auto name = system_path(path);
  if (!name) return name.error();
  // Others may keep writing or even delete it meanwhile, as on POSIX.
  Handle h(::CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) {
    const DWORD code = ::GetLastError();
    // A folder cannot be opened as a file: the system answers "access denied".
    const DWORD attributes = ::GetFileAttributesW(name->c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Error{base::ErrorKind::Io, std::string(IS_A_FOLDER_TEXT)};
    }
    return os_error(code);
  }
  // Pipes, consoles and devices ("NUL", "COM1") are not image files.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return Error{base::ErrorKind::Io, std::string(NOT_REGULAR_TEXT)};
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) return last_error();
  // Binary: in text mode the C runtime would turn CR LF into LF behind the decoders.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return os_error(ERROR_TOO_MANY_OPEN_FILES);
  h.release();
  std::FILE* file = ::_fdopen(fd, "rb");
  if (file == nullptr) {
    ::_close(fd);
    return os_error(ERROR_TOO_MANY_OPEN_FILES);
  }
  return InputFile(file, static_cast<uint64_t>(size.QuadPart));
}

Status InputFile::read_exact(std::span<uint8_t> out) {
  _doserrno = 0;
  const size_t got = std::fread(out.data(), 1, out.size(), file_);
  if (got == out.size()) return base::ok();
  if (std::ferror(file_)) return os_error(crt_error());
  return Error{base::ErrorKind::Io, std::string(SHORT_READ_TEXT)};
}

Result<OutputFile> OutputFile::create_new(std::string_view path) {
  auto name = creation_path(path);
  if (!name) return name.error();
  // CREATE_NEW fails on any existing name (a dangling link too): the check and the
  // creation are one step. Deleting stays possible while it is open, so a failed
  // write can be cleaned up.
  Handle h(::CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return last_error();
  // A device opens "successfully" whatever the disposition; nothing may go to it,
  // and it is not ours to remove.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return Error{base::ErrorKind::Io, std::string(NOT_A_DISK_FILE_TEXT)};
  return OutputFile(reinterpret_cast<intptr_t>(h.release()));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Status OutputFile::write(std::span<const uint8_t> bytes) { return write_all(reinterpret_cast<HANDLE>(handle_), bytes); }

Status OutputFile::flush_to_disk() {
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) return last_error();
  return base::ok();
}

Status OutputFile::close() {
  const intptr_t h = std::exchange(handle_, -1);
  if (h != -1 && !::CloseHandle(reinterpret_cast<HANDLE>(h))) return last_error();
  return base::ok();
}

bool exists(std::string_view path) {
  auto name = creation_path(path);
  // A link's own attributes: a dangling link takes its name as much as a file does,
  // and CREATE_NEW would fail on it.
  return name && ::GetFileAttributesW(name->c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_name_taken(const Error& error) {
  return error.message == os_error_text(ERROR_FILE_EXISTS) || error.message == os_error_text(ERROR_ALREADY_EXISTS);
}

bool is_folder(std::string_view path) {
  auto name = system_path(path);
  if (!name) return false;
  Handle h(open_for_attributes(*name));
  BY_HANDLE_FILE_INFORMATION info{};
  return h.valid() && ::GetFileInformationByHandle(h.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string comparison_key(std::string_view name) {
  // Every unit on its own, with no locale: what CompareStringOrdinal(..., TRUE) and
  // the file systems compare. Text that is not UTF-8 is its own key.
  auto wide = windows::to_utf16(name);
  if (!wide || wide->empty() || wide->size() > INT_MAX) return std::string(name);
  std::wstring upper(wide->size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide->data(), static_cast<int>(wide->size()),
                                upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (n != static_cast<int>(upper.size())) return std::string(name);
  // Unpaired surrogates pass through upper-casing unchanged, and must stay apart.
  auto text = windows::to_utf8_exact(upper);
  return text ? std::move(*text) : std::string(name);
}

Status remove_file(std::string_view path) {
  // The counterpart of create_new(): the file of that name, never a device.
  auto name = creation_path(path);
  if (!name) return name.error();
  if (!::DeleteFileW(name->c_str())) return last_error();
  return base::ok();
}

Status replace_file(std::string_view from, std::string_view to) {
  // Both named as create_new() names them: "\\?\" paths, so long ones and device
  // names are files here too.
  auto source = creation_path(from);
  if (!source) return source.error();
  auto target = creation_path(to);
  if (!target) return target.error();
  // The system answers "access denied" for a folder, which would read as a
  // permission problem.
  const DWORD attributes = ::GetFileAttributesW(target->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Error{base::ErrorKind::Io, std::string(IS_A_FOLDER_TEXT)};
  }
  if (!::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return base::ok();
}

bool same_file(std::string_view a, std::string_view b) {
  auto first = system_path(a), second = system_path(b);
  if (!first || !second) return false;
  Handle ha(open_for_attributes(*first)), hb(open_for_attributes(*second));
  if (!ha.valid() || !hb.valid()) return false;
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!::GetFileInformationByHandle(ha.get(), &ia) || !::GetFileInformationByHandle(hb.get(), &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

Status copy_file_replacing(std::string_view source, std::string_view destination) {
  auto input = InputFile::open(source);
  if (!input) return input.error();
  auto target = system_path(destination);
  if (!target) return target.error();

  // A new name in the same folder, so the final rename stays on one volume.
  const std::wstring folder = folder_prefix(*target);
  std::wstring temp;
  HANDLE created = INVALID_HANDLE_VALUE;
  const unsigned long long seed =
      ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32);
  for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temp = folder + L".vellumet-copy-" + std::to_wstring(seed + static_cast<unsigned long long>(attempt));
    created = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
      return creation_failure(last_error(), destination);
    }
  }
  if (created == INVALID_HANDLE_VALUE) return os_error(ERROR_FILE_EXISTS);
  Handle to(created);

  auto fail = [&temp, &to](Error error) {
    if (to.valid()) ::CloseHandle(to.release());
    ::DeleteFileW(temp.c_str());
    return error;
  };
  std::vector<uint8_t> buffer(COPY_BUFFER_BYTES);
  for (;;) {
    _doserrno = 0;
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), input->stdio());
    if (n > 0) {
      if (auto s = write_all(to.get(), std::span<const uint8_t>(buffer.data(), n)); !s) return fail(s.error());
    }
    if (n < buffer.size()) {
      if (std::ferror(input->stdio())) return fail(os_error(crt_error()));
      break;
    }
  }
  // On disk before the rename, so a crash cannot leave the new name on empty data.
  if (!::FlushFileBuffers(to.get())) return fail(last_error());
  if (!::CloseHandle(to.release())) return fail(last_error());
  if (!::MoveFileExW(temp.c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(creation_failure(last_error(), destination));
  }
  return base::ok();
}

}  // namespace platform
