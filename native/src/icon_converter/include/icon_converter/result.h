#pragma once

#include "base/result.h"

// The engine reports failures with the shared types under its own names.
namespace icon_converter {

using base::Error;
using base::ErrorKind;
using base::ok;
using base::Result;
using base::Status;

}  // namespace icon_converter
