#pragma once

// Finds the web-view runtime installed on this machine and creates its environment, in
// place of the SDK's loader library (which mingw-w64 cannot link).

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "WebView2.h"

namespace host::windows {

using RuntimeVersion = std::array<uint32_t, 4>;

// "120.0.2210.91" -> {120, 0, 2210, 91}; nullopt unless four dot-separated numbers.
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);

// Runtimes older than this lack interfaces the program uses.
inline constexpr RuntimeVersion MIN_RUNTIME_VERSION{86, 0, 616, 0};

// Where the runtime's installer records its folder: one registry key per release channel
// (stable first), each looked up for the user, then for the machine.
struct RegistryPlace {
  HKEY root;
  std::wstring key;  // the key whose "EBWebView" value holds the runtime's folder
};

struct InstalledRuntime {
  std::wstring folder;  // ends in the version, "...\Application\120.0.2210.91"
  RuntimeVersion version{};
  std::wstring client_dll;  // the library that creates environments
};

// The registry places an installed runtime is found at, in the order they are tried.
std::span<const RegistryPlace> installed_runtime_places();

// The first place holding a runtime of at least MIN_RUNTIME_VERSION whose client library
// exists; nullopt when none does.
std::optional<InstalledRuntime> find_installed_runtime(std::span<const RegistryPlace> places);

// What the runtime reports when it is not installed, and what create_environment answers.
inline constexpr HRESULT RUNTIME_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Starts creating an environment whose data lives in `user_data_folder`; `done` is called
// later on this thread's message loop. An error result means `done` will never be called:
// RUNTIME_NOT_FOUND when no runtime is installed, or why the runtime could not be started.
HRESULT create_environment(const InstalledRuntime& runtime, const std::wstring& user_data_folder,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace host::windows
