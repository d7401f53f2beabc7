#include "icon_converter/os_error.h"

#include "platform/files.h"

namespace icon_converter {

Error os_error(int code) {
  Error error{ErrorKind::Io, platform::os_error_text(code)};
  error.os_code = code;
  return error;
}

}  // namespace icon_converter
