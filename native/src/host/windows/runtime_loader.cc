#include "runtime_loader.h"

#include <shlwapi.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace host::windows {
namespace {

// Release channels of the runtime, most stable first: each installs under its own key.
constexpr std::wstring_view CHANNEL_GUIDS[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // stable
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // canary
};
constexpr std::wstring_view CLIENT_STATE_KEY = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr std::wstring_view CLIENT_DLL = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr std::wstring_view POLICY_KEY = L"Software\\Policies\\Microsoft\\Edge\\WebView2";
// The runtime kinds its entry point knows: one found where installers record it, or a
// fixed-version one the program names.
constexpr int INSTALLED_RUNTIME = 0;
constexpr int FIXED_VERSION_RUNTIME = 1;

// The runtime's own entry point; not documented, but stable since the first release.
// Arguments: whether to look for a running instance, the runtime kind,
// the data folder, the options object and the completion handler.
using CreateInternal = HRESULT(STDMETHODCALLTYPE*)(bool, int, PCWSTR, IUnknown*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// A string value of `key` under `root`; nullopt when the key or the value is missing or
// is not text. `view` picks the registry view (KEY_WOW64_32KEY or 0: the process's own).
std::optional<std::wstring> read_string(HKEY root, const std::wstring& key, const wchar_t* value, REGSAM view) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS) return std::nullopt;
  std::vector<wchar_t> buffer(MAX_PATH);
  LSTATUS status = ERROR_MORE_DATA;
  for (int tries = 0; tries < 4 && status == ERROR_MORE_DATA; ++tries) {
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
    if (status == ERROR_MORE_DATA) buffer.resize(bytes / sizeof(wchar_t) + 1);
  }
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return std::wstring(buffer.data());
}

std::optional<std::wstring> read_folder(const RegistryPlace& place) {
  // The installer is a 32-bit program: its machine-wide keys live in the 32-bit view.
  auto folder = read_string(place.root, place.key, L"EBWebView", KEY_WOW64_32KEY);
  if (!folder) return std::nullopt;
  while (!folder->empty() && (folder->back() == L'\\' || folder->back() == L'/')) folder->pop_back();
  return folder;
}

// A policy value as text: administrators set the channel as a number or as text.
std::optional<std::wstring> read_policy(const RegistryPlace& root, std::wstring_view setting,
                                        const std::wstring& name) {
  const std::wstring key = root.key + L"\\" + std::wstring(setting);
  if (auto text = read_string(root.root, key, name.c_str(), 0)) return text;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root.root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return std::nullopt;
  DWORD number = 0, bytes = sizeof(number);
  const LSTATUS status = RegGetValueW(opened, nullptr, name.c_str(), RRF_RT_REG_DWORD, nullptr, &number, &bytes);
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return std::to_wstring(number);
}

// The first non-empty policy value for this program: every name in the machine's policy
// before the user's.
std::optional<std::wstring> first_policy(const OverrideSources& sources, std::wstring_view setting) {
  for (const RegistryPlace& root : sources.policy_roots)
    for (const std::wstring& name : sources.app_ids)
      if (auto value = read_policy(root, setting, name); value && !value->empty()) return value;
  return std::nullopt;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), needed);
  if (got == 0 || got >= needed) return std::nullopt;
  value.resize(got);
  return value;
}

std::wstring this_program_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool contains_without_case(std::wstring_view text, std::wstring_view part) {
  auto lower = [](std::wstring_view in) {
    std::wstring out(in);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
    return out;
  };
  return lower(text).find(lower(part)) != std::wstring::npos;
}

}  // namespace

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
  RuntimeVersion v{};
  std::size_t pos = 0;
  for (std::size_t part = 0; part < v.size(); ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != L'.') return std::nullopt;
      ++pos;
    }
    const std::size_t start = pos;
    uint64_t n = 0;
    while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9' && pos - start < 10)
      n = n * 10 + static_cast<uint64_t>(text[pos++] - L'0');
    if (pos == start || n > UINT32_MAX) return std::nullopt;
    v[part] = static_cast<uint32_t>(n);
  }
  if (pos != text.size()) return std::nullopt;
  return v;
}

OverrideSources system_override_sources(std::wstring_view app_user_model_id) {
  OverrideSources sources;
  sources.folder_variable = environment_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  sources.channel_variable = environment_variable(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE");
  sources.policy_roots = {{HKEY_LOCAL_MACHINE, std::wstring(POLICY_KEY)},
                          {HKEY_CURRENT_USER, std::wstring(POLICY_KEY)}};
  if (!app_user_model_id.empty()) sources.app_ids.emplace_back(app_user_model_id);
  const std::wstring program = this_program_path();
  if (!program.empty()) sources.app_ids.push_back(program.substr(program.find_last_of(L"\\/") + 1));
  sources.app_ids.emplace_back(L"*");
  return sources;
}

RuntimeOverrides read_overrides(const OverrideSources& sources) {
  // The runtime's own loader reads the same settings the same way: "If none of those
  // environment variables exist, then the registry is examined next", "First we check
  // with Root as HKLM and then HKCU", and the name tried is the application user model
  // id, then the executable's name, then '*'.
  RuntimeOverrides out;
  const auto given = [](const std::optional<std::wstring>& v) { return v && !v->empty(); };
  const auto folder =
      given(sources.folder_variable) ? sources.folder_variable : first_policy(sources, L"BrowserExecutableFolder");
  if (folder) out.browser_executable_folder = *folder;
  const auto channel =
      given(sources.channel_variable) ? sources.channel_variable : first_policy(sources, L"ReleaseChannelPreference");
  out.reverse_channels = channel && *channel == L"1";
  return out;
}

std::vector<RegistryPlace> installed_runtime_places(bool reverse_channels) {
  // The runtime's loader tries each channel "first at the machine level, and then per
  // user"; its default channel order is the runtime (stable), beta, dev and canary, and a
  // channel preference of 1 reverses it.
  std::vector<std::wstring_view> channels(std::begin(CHANNEL_GUIDS), std::end(CHANNEL_GUIDS));
  if (reverse_channels) std::reverse(channels.begin(), channels.end());
  std::vector<RegistryPlace> out;
  for (std::wstring_view guid : channels) {
    const std::wstring key = std::wstring(CLIENT_STATE_KEY) + std::wstring(guid);
    out.push_back({HKEY_LOCAL_MACHINE, key});
    out.push_back({HKEY_CURRENT_USER, key});
  }
  return out;
}

std::optional<InstalledRuntime> find_installed_runtime(std::span<const RegistryPlace> places) {
  for (const RegistryPlace& place : places) {
    auto folder = read_folder(place);
    if (!folder) continue;
    const auto sep = folder->find_last_of(L"\\/");
    auto version = parse_runtime_version(sep == std::wstring::npos ? *folder : folder->substr(sep + 1));
    if (!version || *version < MIN_RUNTIME_VERSION) continue;
    std::wstring dll = *folder + std::wstring(CLIENT_DLL);
    if (GetFileAttributesW(dll.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    return InstalledRuntime{*folder, *version, std::move(dll)};
  }
  return std::nullopt;
}

std::optional<InstalledRuntime> find_fixed_version_runtime(const std::wstring& folder) {
  std::wstring path = folder;
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  if (path.empty()) return std::nullopt;
  if (PathIsRelativeW(path.c_str())) {
    const std::wstring program = this_program_path();
    path = program.substr(0, program.find_last_of(L"\\/") + 1) + path;
  }
  // A browser's own folder is not a runtime: the runtime's loader refuses it too.
  if (contains_without_case(path + L"\\", L"\\Edge\\Application\\")) return std::nullopt;
  std::wstring dll = path + std::wstring(CLIENT_DLL);
  if (GetFileAttributesW(dll.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return InstalledRuntime{std::move(path), {}, std::move(dll), true};
}

std::optional<InstalledRuntime> find_runtime(const RuntimeOverrides& overrides, std::span<const RegistryPlace> places) {
  if (!overrides.browser_executable_folder.empty())
    return find_fixed_version_runtime(overrides.browser_executable_folder);
  return find_installed_runtime(places);
}

HRESULT create_environment(const InstalledRuntime& runtime, const std::wstring& user_data_folder,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_POINTER;
  // Kept loaded for the life of the process: the environment's code lives in it.
  HMODULE client = LoadLibraryExW(runtime.client_dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!client) return HRESULT_FROM_WIN32(GetLastError());
  auto create = reinterpret_cast<CreateInternal>(
      reinterpret_cast<void*>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(true, runtime.fixed_version ? FIXED_VERSION_RUNTIME : INSTALLED_RUNTIME,
                user_data_folder.empty() ? nullptr : user_data_folder.c_str(), nullptr, done);
}

}  // namespace host::windows
