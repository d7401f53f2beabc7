#pragma once

// The dialog shown when this user has no web-view runtime, before the program gives up.

#include <string_view>

namespace host::windows {

inline constexpr std::wstring_view RUNTIME_DOWNLOAD_URL = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// The dialog's content: the link is written in the task dialog's own markup.
std::wstring missing_runtime_text();

// Modal, with no owner (no window exists yet); returns when the user closes it. The link
// opens in the default browser.
void show_missing_runtime_dialog();

}  // namespace host::windows
