#pragma once

// Threads with a stack of a chosen size, whatever the platform's default.

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace platform {

// Runs `work` on a new thread whose stack holds `stack_bytes`, and waits for it to
// end. An error means the thread could not be started ("<system message> (os error
// N)"); `work` has then not run. `work` must not throw.
base::Status run_on_thread(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace platform
