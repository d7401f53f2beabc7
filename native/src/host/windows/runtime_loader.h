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
#include <vector>

#include "WebView2.h"

namespace host::windows {

using RuntimeVersion = std::array<uint32_t, 4>;

// "120.0.2210.91" -> {120, 0, 2210, 91}; nullopt unless four dot-separated numbers.
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);

// Runtimes older than this lack interfaces the program uses.
inline constexpr RuntimeVersion MIN_RUNTIME_VERSION{86, 0, 616, 0};

// Where the runtime's installer records its folder: one registry key per release channel,
// each looked up for the machine, then for the user.
struct RegistryPlace {
  HKEY root;
  std::wstring key;  // the key whose "EBWebView" value holds the runtime's folder
};

struct InstalledRuntime {
  std::wstring folder;         // an installed one ends in the version, "...\Application\120.0.2210.91"
  RuntimeVersion version{};    // all zero for a fixed-version runtime: its folder name is free
  std::wstring client_dll;     // the library that creates environments
  bool fixed_version = false;  // named by an override, not found where installers record one
};

// What a developer or an administrator may set to choose the runtime, in place of the
// installed one with the stable channel first.
struct RuntimeOverrides {
  std::wstring browser_executable_folder;  // a fixed-version runtime, used as it is; empty: none
  bool reverse_channels = false;           // canary first, stable last
};

// Where the overrides are read. The environment wins over policy, setting by setting;
// each policy root holds the keys "BrowserExecutableFolder" and "ReleaseChannelPreference",
// whose values are named after the program (`app_ids`, tried in order).
struct OverrideSources {
  std::optional<std::wstring> folder_variable;   // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
  std::optional<std::wstring> channel_variable;  // WEBVIEW2_RELEASE_CHANNEL_PREFERENCE
  std::vector<RegistryPlace> policy_roots;       // tried in order
  std::vector<std::wstring> app_ids;
};

// The process environment, the machine's then the user's policy, and as names the
// program's application user model id, then its executable's file name, then "*".
OverrideSources system_override_sources(std::wstring_view app_user_model_id);

// The overrides the sources set; an empty or unset value sets nothing. A release channel
// preference of 1 reverses the channel order; any other value keeps it.
RuntimeOverrides read_overrides(const OverrideSources& sources);

// The registry places an installed runtime is found at, in the order they are tried.
std::vector<RegistryPlace> installed_runtime_places(bool reverse_channels = false);

// The first place holding a runtime of at least MIN_RUNTIME_VERSION whose client library
// exists; nullopt when none does.
std::optional<InstalledRuntime> find_installed_runtime(std::span<const RegistryPlace> places);

// The fixed-version runtime in `folder` (relative: to this program's folder); nullopt when
// the folder holds no client library, or is a browser's own folder rather than a runtime.
std::optional<InstalledRuntime> find_fixed_version_runtime(const std::wstring& folder);

// The runtime the overrides choose: the fixed-version folder when one is set (and only
// it: an installed runtime is not a stand-in for the one asked for), else the first
// installed one of `places`.
std::optional<InstalledRuntime> find_runtime(const RuntimeOverrides& overrides, std::span<const RegistryPlace> places);

// What the runtime reports when it is not installed, and what create_environment answers.
inline constexpr HRESULT RUNTIME_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Starts creating an environment whose data lives in `user_data_folder`; `done` is called
// later on this thread's message loop. An error result means `done` will never be called:
// RUNTIME_NOT_FOUND when no runtime is installed, or why the runtime could not be started.
HRESULT create_environment(const InstalledRuntime& runtime, const std::wstring& user_data_folder,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace host::windows
