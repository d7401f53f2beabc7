#include "platform/failure.h"

#include <cerrno>

#include "platform/files.h"
#include "platform/path_text.h"

namespace platform {

bool posix_write_refused(int code) { return code == EACCES || code == EPERM || code == EROFS; }

bool windows_write_refused(uint32_t code) {
  // By number: this file is compiled on every system, and windows.h exists on one.
  switch (code) {
    case 5:     // ERROR_ACCESS_DENIED
    case 19:    // ERROR_WRITE_PROTECT
    case 21:    // ERROR_NOT_READY (no medium in the drive)
    case 65:    // ERROR_NETWORK_ACCESS_DENIED
    case 82:    // ERROR_CANNOT_MAKE
    case 108:   // ERROR_DRIVE_LOCKED
    case 740:   // ERROR_ELEVATION_REQUIRED
    case 1314:  // ERROR_PRIVILEGE_NOT_HELD
    case 6009:  // ERROR_FILE_READ_ONLY
      return true;
    default:
      return false;
  }
}

bool write_refused(int code) {
#ifdef _WIN32
  return code > 0 && windows_write_refused(static_cast<uint32_t>(code));
#else
  return posix_write_refused(code);
#endif
}

base::Error creation_failure(base::Error error, std::string_view path) {
  if (error.cause != base::Cause::None || error.os_code == 0) return error;
  if (write_refused(error.os_code)) {
    error.cause = base::Cause::NotWritable;
    return error;
  }
  // A name with no folder is in the current folder, which exists.
  const std::string_view folder = folder_of(path);
  if (!folder.empty() && !is_folder(folder)) error.cause = base::Cause::FolderMissing;
  return error;
}

}  // namespace platform
