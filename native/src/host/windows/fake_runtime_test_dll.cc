// Stands in for the web-view runtime's client library in tests.
//
// Loaded by the loader's unit tests: records what the loader passed and answers the
// completion handler with a failure. Loaded by the app (when a test points the app at
// it): writes the data folder it was given to the file VELLUMET_FAKE_RUNTIME_RECORD
// names and never answers, so the app's window stays up, empty, until it is closed.
#include <windows.h>

#include <string>

#include "WebView2.h"

namespace {
std::wstring g_user_data_folder;
int g_runtime_kind = -1;
}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_kind, PCWSTR user_data_folder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  g_runtime_kind = runtime_kind;
  g_user_data_folder = user_data_folder ? user_data_folder : L"<none>";
  if (!done) return E_POINTER;
  wchar_t record[MAX_PATH];
  if (GetEnvironmentVariableW(L"VELLUMET_FAKE_RUNTIME_RECORD", record, MAX_PATH) > 0) {
    HANDLE f = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(f, g_user_data_folder.data(), static_cast<DWORD>(g_user_data_folder.size() * sizeof(wchar_t)),
                &written, nullptr);
      CloseHandle(f);
    }
    return S_OK;
  }
  done->Invoke(E_ACCESSDENIED, nullptr);
  return S_OK;
}

extern "C" __declspec(dllexport) const wchar_t* fake_runtime_user_data_folder() { return g_user_data_folder.c_str(); }
extern "C" __declspec(dllexport) int fake_runtime_kind() { return g_runtime_kind; }
