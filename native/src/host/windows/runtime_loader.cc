#include "runtime_loader.h"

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

// The runtime's own entry point; not documented, but stable since the first release.
// Arguments: whether to look for a running instance, the runtime kind (0: installed),
// the data folder, the options object and the completion handler.
using CreateInternal = HRESULT(STDMETHODCALLTYPE*)(bool, int, PCWSTR, IUnknown*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::optional<std::wstring> read_folder(const RegistryPlace& place) {
  // The installer is a 32-bit program: its machine-wide keys live in the 32-bit view.
  HKEY key = nullptr;
  if (RegOpenKeyExW(place.root, place.key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<wchar_t> buffer(MAX_PATH);
  LSTATUS status = ERROR_MORE_DATA;
  for (int tries = 0; tries < 4 && status == ERROR_MORE_DATA; ++tries) {
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
    if (status == ERROR_MORE_DATA) buffer.resize(bytes / sizeof(wchar_t) + 1);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  std::wstring folder(buffer.data());
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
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

std::span<const RegistryPlace> installed_runtime_places() {
  static const std::vector<RegistryPlace> places = [] {
    std::vector<RegistryPlace> out;
    for (std::wstring_view guid : CHANNEL_GUIDS) {
      const std::wstring key = std::wstring(CLIENT_STATE_KEY) + std::wstring(guid);
      out.push_back({HKEY_CURRENT_USER, key});
      out.push_back({HKEY_LOCAL_MACHINE, key});
    }
    return out;
  }();
  return places;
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

HRESULT create_environment(const InstalledRuntime& runtime, const std::wstring& user_data_folder,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_POINTER;
  // Kept loaded for the life of the process: the environment's code lives in it.
  HMODULE client = LoadLibraryExW(runtime.client_dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!client) return HRESULT_FROM_WIN32(GetLastError());
  auto create = reinterpret_cast<CreateInternal>(
      reinterpret_cast<void*>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(true, 0, user_data_folder.empty() ? nullptr : user_data_folder.c_str(), nullptr, done);
}

}  // namespace host::windows
