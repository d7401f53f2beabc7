// With a stand-in runtime that never answers, the app's own window can be looked at
// under wine: title, page-area size, frame, the data folder handed to the runtime, and a
// normal end when it is closed. (The window's icon is not read here: wine answers
// WM_GETICON only inside the window's own process.)
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "app_process.h"
#include "config.h"

namespace {

std::wstring beside_this_program(const std::wstring& name) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

std::wstring read_utf16_file(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::wstring text(4096, L'\0');
  DWORD got = 0;
  ReadFile(f, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &got, nullptr);
  CloseHandle(f);
  text.resize(got / sizeof(wchar_t));
  return text;
}

// Records the stand-in as this user's installed runtime for the life of the test, and
// removes it again, whatever happens.
class FakeRuntimeInstalled : public ::testing::Test {
 protected:
  void SetUp() override {
    if (forget_stale_stand_in_runtime())
      GTEST_SKIP() << "a runtime is recorded for this user already; not replacing it";
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    base_ = std::wstring(temp) + STAND_IN_FOLDER + std::to_wstring(GetCurrentProcessId());
    const std::wstring runtime = base_ + L"\\120.0.2210.91";
    for (const std::wstring& folder : {base_, runtime, runtime + L"\\EBWebView", runtime + L"\\EBWebView\\x64"})
      CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(beside_this_program(L"fake_runtime_test_dll.dll").c_str(),
                          (runtime + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll").c_str(), FALSE));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, STABLE_CHANNEL_KEY, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    installed_ = true;
    RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(runtime.c_str()),
                   static_cast<DWORD>((runtime.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    record_ = base_ + L"\\data-folder.txt";
    SetEnvironmentVariableW(L"VELLUMET_FAKE_RUNTIME_RECORD", record_.c_str());
  }
  void TearDown() override {
    if (installed_) RegDeleteTreeW(HKEY_CURRENT_USER, STABLE_CHANNEL_KEY);
    SetEnvironmentVariableW(L"VELLUMET_FAKE_RUNTIME_RECORD", nullptr);
  }

  std::wstring base_;
  std::wstring record_;
  bool installed_ = false;
};

TEST_F(FakeRuntimeInstalled, WindowIsTheConfiguredOneAndClosingItEndsTheProgram) {
  RunningApp app;
  ASSERT_TRUE(app.started()) << "cannot start the app (error " << GetLastError() << ")";
  const std::vector<HWND> windows = wait_for_windows(app.id(), 120000);
  ASSERT_EQ(windows.size(), 1u) << "the app showed no window, or more than one";
  const HWND window = windows.front();

  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  EXPECT_STREQ(title, L"Vellumet");
  // At 100% scaling (wine's default) the page area is exactly the configured size.
  ASSERT_EQ(GetDpiForWindow(window), 96u);
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right - client.left, 650);
  EXPECT_EQ(client.bottom - client.top, 500);
  // A normal frame: resizable, with minimize and maximize boxes; not maximized, not on top.
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_FALSE(IsZoomed(window));
  EXPECT_FALSE(IsIconic(window));
  EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  // The web view keeps its data in the user's local folder named after the identifier.
  PWSTR local = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
  const std::string_view id = host::app_config().identity.identifier;
  const std::wstring want = std::wstring(local) + L"\\" + std::wstring(id.begin(), id.end());
  CoTaskMemFree(local);
  std::wstring given;
  for (const ULONGLONG end = GetTickCount64() + 30000; given.empty() && GetTickCount64() < end; Sleep(50))
    given = read_utf16_file(record_);
  EXPECT_EQ(given, want);

  PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD code = 1;
  ASSERT_TRUE(app.wait_for_exit(60000, code)) << "closing the window did not end the app";
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(app.output(), "");
}

}  // namespace
