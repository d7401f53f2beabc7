// Stands in for the web-view runtime's client library in the loader's tests: records what
// the loader passed and answers the completion handler with a failure.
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
  done->Invoke(E_ACCESSDENIED, nullptr);
  return S_OK;
}

extern "C" __declspec(dllexport) const wchar_t* fake_runtime_user_data_folder() { return g_user_data_folder.c_str(); }
extern "C" __declspec(dllexport) int fake_runtime_kind() { return g_runtime_kind; }
