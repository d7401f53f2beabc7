#pragma once

#include "icon_converter/result.h"

namespace icon_converter {

// An I/O failure in the one form every operating-system failure takes, the platform's
// "<system message> (os error N)".
Error os_error(int code);

}  // namespace icon_converter
