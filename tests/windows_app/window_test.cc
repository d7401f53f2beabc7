// With a stand-in runtime, the app's own window can be looked at under wine. One that
// never answers: title, page-area size, frame, the data folder handed to the runtime, and
// a normal end when it is closed. One that answers with a view that draws nothing but
// notes what the window tells it (fake_runtime_test_dll.cc): the view's settings, its
// bounds and visibility as the window is minimised, restored and maximised, the moves
// it is told of, and the page's background shown where no page is drawn. (The window's
// icon is not read here: wine answers WM_GETICON only inside the window's own process.)
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app_process.h"
#include "config.h"
#include "vellumet/identity.h"

namespace {

std::wstring beside_this_program(const std::wstring& name) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

std::string read_file(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(f);
  return text;
}

std::string utf8(const std::wstring& text) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The stand-in runtime's notes, one "name value" line each, read as the app writes them.
class Record {
 public:
  explicit Record(std::wstring path) : path_(std::move(path)) {}

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string text = read_file(path_);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }

  // The index of the first line from `from` on that starts with `prefix`, once there is
  // one (bounded wait); -1 when none came.
  int wait_for(const std::string& prefix, std::size_t from = 0, DWORD timeout_ms = 60000) const {
    for (const ULONGLONG end = GetTickCount64() + timeout_ms;; Sleep(50)) {
      const std::vector<std::string> all = lines();
      for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
      if (GetTickCount64() > end) return -1;
    }
  }

  // The value of the first line named `name` (the text after "name "), once written.
  std::string value_of(const std::string& name) const {
    const int at = wait_for(name + " ");
    return at < 0 ? std::string("<not written>") : lines()[static_cast<std::size_t>(at)].substr(name.size() + 1);
  }

 private:
  std::wstring path_;
};

std::string bounds_line(const RECT& r) {
  return "put_Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
         std::to_string(r.bottom);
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
    record_ = base_ + L"\\record.txt";
    DeleteFileW(record_.c_str());
    SetEnvironmentVariableW(L"VELLUMET_FAKE_RUNTIME_RECORD", record_.c_str());
  }
  void TearDown() override {
    if (installed_) RegDeleteTreeW(HKEY_CURRENT_USER, STABLE_CHANNEL_KEY);
    SetEnvironmentVariableW(L"VELLUMET_FAKE_RUNTIME_RECORD", nullptr);
    SetEnvironmentVariableW(L"VELLUMET_FAKE_RUNTIME_ANSWER", nullptr);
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
  EXPECT_EQ(Record(record_).value_of("data_folder"), utf8(want));

  PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD code = 1;
  ASSERT_TRUE(app.wait_for_exit(60000, code)) << "closing the window did not end the app";
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(app.output(), "");
}

// The stand-in answers with a view, as a runtime would.
class FakeRuntimeAnswers : public FakeRuntimeInstalled {
 protected:
  void SetUp() override {
    FakeRuntimeInstalled::SetUp();
    SetEnvironmentVariableW(L"VELLUMET_FAKE_RUNTIME_ANSWER", L"1");
  }
};

TEST_F(FakeRuntimeAnswers, TheViewIsAnAppsNotABrowsers) {
  RunningApp app;
  ASSERT_TRUE(app.started());
  ASSERT_EQ(wait_for_windows(app.id(), 120000).size(), 1u);
  const Record record(record_);
  ASSERT_GE(record.wait_for("Navigate "), 0) << "the app never made its view";
  EXPECT_EQ(record.value_of("setting IsStatusBarEnabled"), "0");
  EXPECT_EQ(record.value_of("setting AreDefaultContextMenusEnabled"), "0");
  EXPECT_EQ(record.value_of("setting IsZoomControlEnabled"), "0");
  EXPECT_EQ(record.value_of("setting AreDevToolsEnabled"), "0");
  EXPECT_EQ(record.value_of("setting IsWebMessageEnabled"), "1");
  EXPECT_EQ(record.value_of("runtime_kind"), "0");  // the installed runtime
}

TEST_F(FakeRuntimeAnswers, TheBrowsersReloadAndHistoryKeysAreTakenTheRestGoOn) {
  RunningApp app;
  ASSERT_TRUE(app.started());
  ASSERT_EQ(wait_for_windows(app.id(), 120000).size(), 1u);
  const Record record(record_);
  ASSERT_GE(record.wait_for("add_AcceleratorKeyPressed"), 0) << "the app handles no keys of the view";
  ASSERT_GE(record.wait_for("accelerator done"), 0);
  const struct {
    const char* key;
    const char* handled;
  } cases[] = {{"F5", "1"},  {"Ctrl+R", "1"}, {"Alt+Left", "1"},  {"BrowserBack", "1"}, {"R", "0"},
               {"Tab", "0"}, {"Escape", "0"}, {"F12", "0"},       {"Left", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(record.value_of(std::string("accelerator ") + c.key), c.handled);
  }
}

TEST_F(FakeRuntimeAnswers, TheViewFollowsTheWindowThroughMovesMinimisingAndMaximising) {
  RunningApp app;
  ASSERT_TRUE(app.started());
  const std::vector<HWND> windows = wait_for_windows(app.id(), 120000);
  ASSERT_EQ(windows.size(), 1u);
  const HWND window = windows.front();
  const Record record(record_);
  const int shown = record.wait_for("put_IsVisible ");
  ASSERT_GE(shown, 0) << "the view was never shown";
  EXPECT_EQ(record.lines()[static_cast<std::size_t>(shown)], "put_IsVisible 1");
  ASSERT_GE(record.wait_for(bounds_line({0, 0, 650, 500})), 0) << "the view never got the page area";

  // Moved: the view is told, with the window already where it went.
  RECT before{};
  GetWindowRect(window, &before);
  std::size_t from = record.lines().size();
  SetWindowPos(window, nullptr, before.left + 40, before.top + 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_GE(record.wait_for("NotifyParentWindowPositionChanged " + std::to_string(before.left + 40) + " " +
                                std::to_string(before.top + 30),
                            from),
            0)
      << "the view was not told the window moved";

  // Minimised: hidden, never squeezed to nothing; restored: shown with its area again.
  from = record.lines().size();
  ShowWindow(window, SW_MINIMIZE);
  const int hidden = record.wait_for("put_IsVisible 0", from);
  ASSERT_GE(hidden, 0) << "minimising did not hide the view";
  ShowWindow(window, SW_RESTORE);
  const int restored = record.wait_for("put_IsVisible 1", static_cast<std::size_t>(hidden));
  ASSERT_GE(restored, 0) << "restoring did not show the view again";
  const std::vector<std::string> lines = record.lines();
  for (std::size_t i = from; i < static_cast<std::size_t>(restored); ++i) {
    SCOPED_TRACE(lines[i]);
    long l = 0, t = 0, r = 0, b = 0;
    if (std::sscanf(lines[i].c_str(), "put_Bounds %ld %ld %ld %ld", &l, &t, &r, &b) == 4) {
      EXPECT_GT(r - l, 0);
      EXPECT_GT(b - t, 0);
    }
  }
  EXPECT_GE(record.wait_for(bounds_line({0, 0, 650, 500}), static_cast<std::size_t>(hidden)), 0)
      << "restored, the view did not get the page area back";

  // Maximised: the view gets the whole of the larger area.
  from = record.lines().size();
  ShowWindow(window, SW_MAXIMIZE);
  RECT client{};
  for (const ULONGLONG end = GetTickCount64() + 30000; GetTickCount64() < end; Sleep(50)) {
    GetClientRect(window, &client);
    if (client.right > 650) break;
  }
  ASSERT_GT(client.right, 650) << "the window did not maximise";
  EXPECT_GE(record.wait_for(bounds_line(client), from), 0);

  PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD code = 1;
  ASSERT_TRUE(app.wait_for_exit(60000, code));
  EXPECT_EQ(code, 0u);
  EXPECT_GE(record.wait_for("Close", from, 0), 0) << "the view was not closed with the window";
}

// Where no page is drawn yet, the window shows the page's own gradient, not white.
TEST_F(FakeRuntimeAnswers, TheWindowShowsThePagesBackgroundBeforeThePage) {
  RunningApp app;
  ASSERT_TRUE(app.started());
  const std::vector<HWND> windows = wait_for_windows(app.id(), 120000);
  ASSERT_EQ(windows.size(), 1u);
  const HWND window = windows.front();
  ASSERT_GE(Record(record_).wait_for("put_IsVisible 1"), 0);
  SetForegroundWindow(window);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  auto screen_pixel = [](LONG x, LONG y) {
    HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return static_cast<uint32_t>(GetRValue(c)) << 16 | static_cast<uint32_t>(GetGValue(c)) << 8 | GetBValue(c);
  };
  auto close_to = [](uint32_t got, uint32_t want) {
    for (int shift = 0; shift <= 16; shift += 8) {
      const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
      if (a - b > 6 || b - a > 6) return false;
    }
    return true;
  };
  // The corners are the gradient's ends; wait for the paint, which comes from the app's loop.
  const uint32_t from = VELLUMET_PAGE_BACKGROUND_FROM, to = VELLUMET_PAGE_BACKGROUND_TO;
  uint32_t top_left = 0, bottom_right = 0;
  for (const ULONGLONG end = GetTickCount64() + 30000; GetTickCount64() < end; Sleep(100)) {
    top_left = screen_pixel(origin.x + 1, origin.y + 1);
    bottom_right = screen_pixel(origin.x + client.right - 2, origin.y + client.bottom - 2);
    if (close_to(top_left, from) && close_to(bottom_right, to)) break;
  }
  EXPECT_PRED2(close_to, top_left, from);
  EXPECT_PRED2(close_to, bottom_right, to);
}

// Read in the app's own process by the stand-in; wine has no answer, Windows has.
TEST_F(FakeRuntimeAnswers, TheProcessCarriesTheAppsUserModelId) {
  RunningApp app;
  ASSERT_TRUE(app.started());
  ASSERT_EQ(wait_for_windows(app.id(), 120000).size(), 1u);
  const std::string id = Record(record_).value_of("app_user_model_id");
  if (id.rfind("unknown ", 0) == 0) GTEST_SKIP() << "this system does not tell a process's id: " << id;
  EXPECT_EQ(id, VELLUMET_APP_ID);
}

}  // namespace
