#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "assets.h"
#include "config.h"

namespace host {

// Everything the shell needs that was fixed when the program was built. Created once,
// before any window exists, and handed whole to the shell.
struct AppContext {
  const AppConfig* config = nullptr;
  AssetTable assets;
  IconPixels icon;
};

// Builds the context from `config`, checking every permission name it grants.
Result<AppContext> create_context(const AppConfig& config, AssetTable assets, IconPixels icon);

// Stack of the thread that creates the context, whatever the main thread has.
inline constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

}  // namespace host
