#pragma once

#include <string>
#include <system_error>

#include "icon_converter/result.h"

namespace icon_converter {

// "<system message> (os error N)": the one form every operating-system failure takes.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);
Error os_error(int code);
Error os_error(const std::error_code& ec);

}  // namespace icon_converter
