/*
 * Wraps a system error code as an Io error with platform text.
 */
#include "icon_converter/os_error.h"

#include "platform/files.h"

namespace icon_converter {

Error os_error(int code) { return Error{ErrorKind::Io, platform::os_error_text(code)}; }

}  // namespace icon_converter
