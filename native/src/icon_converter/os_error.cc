#include "icon_converter/os_error.h"

#include "platform/files.h"

namespace icon_converter {

std::string os_error_text(int code) { return platform::os_error_text(code); }

std::string os_error_text(const std::error_code& ec) {
  // Our own categories carry a system error number too; the message must be the system's.
  return os_error_text(ec.value());
}

Error os_error(int code) { return Error{ErrorKind::Io, os_error_text(code)}; }
Error os_error(const std::error_code& ec) { return Error{ErrorKind::Io, os_error_text(ec)}; }

}  // namespace icon_converter
