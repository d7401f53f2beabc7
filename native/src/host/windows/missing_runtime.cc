/*
 * Builds and shows the error dialog for a missing runtime; a click on its link comes back through
 * the callback, which opens the browser.
 */
#include "missing_runtime.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>

namespace host::windows {

// The address appears twice: as the link's target and as the text the user sees.
std::wstring missing_runtime_text() {
  const std::wstring url(RUNTIME_DOWNLOAD_URL);
  return L"Could not find the WebView2 Runtime.\n\n"
         L"Make sure it is installed or download it from <A HREF=\"" + url + L"\">" + url + L"</A>\n\n"
         L"You may have it installed on another user account, but it is not available for this one.";
}

namespace {

// S_OK also answers the button notification, which lets the dialog close; S_FALSE there would keep
// it open.
HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    const auto* href = reinterpret_cast<const wchar_t*>(lparam);
    // Only the dialog's own link is opened, whatever the markup hands back.
    if (href && std::wstring_view(href) == RUNTIME_DOWNLOAD_URL)
      ShellExecuteW(nullptr, L"open", href, nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

void show_missing_runtime_dialog() {
  // The config stores only a pointer to this text, so it must outlive the TaskDialogIndirect call.
  const std::wstring content = missing_runtime_text();
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  // Without TDF_ENABLE_HYPERLINKS the markup would show as plain text.
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;  // the latter: Escape closes it
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = on_dialog_event;
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace host::windows
