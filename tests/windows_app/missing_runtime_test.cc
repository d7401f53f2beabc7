// With no web-view runtime installed (as under wine), the app explains in a task dialog,
// closes it on Return, then writes its fatal message and fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_process.h"

namespace {

struct Child {
  std::wstring class_name;
  std::wstring text;
  HWND window;
  LONG style;
};

BOOL CALLBACK collect_child(HWND window, LPARAM data) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  reinterpret_cast<std::vector<Child>*>(data)->push_back(
      {name, text, window, GetWindowLongW(window, GWL_STYLE)});
  return TRUE;
}

std::wstring title_of(HWND window) {
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  return title;
}

// The pixels of `rect` on screen, or of `icon` drawn over `background` at that size.
std::vector<COLORREF> capture(const RECT& rect) {
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, rect.left, rect.top, SRCCOPY);
  std::vector<COLORREF> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(GetPixel(memory, x, y));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return out;
}

std::vector<COLORREF> render(HICON icon, int w, int h, COLORREF background) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  HBRUSH brush = CreateSolidBrush(background);
  RECT all{0, 0, w, h};
  FillRect(memory, &all, brush);
  DeleteObject(brush);
  DrawIconEx(memory, 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
  std::vector<COLORREF> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(GetPixel(memory, x, y));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return out;
}

long distance(const std::vector<COLORREF>& a, const std::vector<COLORREF>& b) {
  long sum = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    sum += std::abs(GetRValue(a[i]) - GetRValue(b[i])) + std::abs(GetGValue(a[i]) - GetGValue(b[i])) +
           std::abs(GetBValue(a[i]) - GetBValue(b[i]));
  return sum;
}

// Waits (bounded) for `condition`, checking it every 50 ms; true once it holds.
template <class Condition>
bool eventually(DWORD timeout_ms, Condition condition) {
  for (const ULONGLONG end = GetTickCount64() + timeout_ms;; Sleep(50)) {
    if (condition()) return true;
    if (GetTickCount64() > end) return false;
  }
}

// Presses `key` on the keyboard once the dialog has the focus: keys sent before the
// window manager has activated it would go nowhere.
void press(HWND dialog, WORD key) {
  SetForegroundWindow(dialog);
  ASSERT_TRUE(eventually(30000, [&] { return GetForegroundWindow() == dialog; }))
      << "the dialog never became the foreground window";
  INPUT keys[2] = {};
  keys[0].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = key;
  keys[1] = keys[0];
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);
}

// Once the dialog is closed the app fails as any start-up failure does.
void expect_fatal_end(RunningApp& app) {
  DWORD code = 0;
  ASSERT_TRUE(app.wait_for_exit(60000, code)) << "the app did not end after the dialog was closed";
  EXPECT_NE(code, 0u);
  EXPECT_NE(code, 101u) << "101 is for a context that could not be made";
  EXPECT_NE(app.output().find("error while running the application"), std::string::npos)
      << "standard error: " << app.output();
  EXPECT_NE(app.output().find("the WebView2 Runtime is not installed for this user"), std::string::npos)
      << "standard error: " << app.output();
}

// The dialog is the only window the app shows.
HWND the_dialog(const RunningApp& app) {
  const std::vector<HWND> windows = wait_for_windows(app.id(), 120000);
  EXPECT_EQ(windows.size(), 1u) << "the app showed no window, or more than the dialog";
  return windows.size() == 1 ? windows.front() : nullptr;
}

TEST(MissingRuntime, DialogThenFatalMessageAndFailure) {
  if (forget_stale_stand_in_runtime()) GTEST_SKIP() << "a web-view runtime is installed for this user";
  RunningApp app;
  ASSERT_TRUE(app.started()) << "cannot start the app (error " << GetLastError() << ")";
  const HWND dialog = the_dialog(app);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(title_of(dialog), L"Error");

  std::vector<Child> children;
  EnumChildWindows(dialog, collect_child, reinterpret_cast<LPARAM>(&children));
  const std::wstring url = L"https://developer.microsoft.com/microsoft-edge/webview2/";
  const std::wstring want_text =
      L"Could not find the WebView2 Runtime.\n\n"
      L"Make sure it is installed or download it from <A HREF=\"" + url + L"\">" + url + L"</A>\n\n"
      L"You may have it installed on another user account, but it is not available for this one.";
  const Child* link = nullptr;
  const Child* icon = nullptr;
  std::vector<std::wstring> buttons;
  for (const Child& c : children) {
    if (c.class_name == L"SysLink") link = &c;
    if (c.class_name == L"Static" && (c.style & SS_TYPEMASK) == SS_ICON) icon = &c;
    if (c.class_name == L"Button" && (c.style & WS_VISIBLE)) buttons.push_back(c.text);
  }
  // The text is a link control: the link is live, not plain text.
  ASSERT_NE(link, nullptr) << "no link control in the dialog";
  EXPECT_EQ(link->text, want_text);
  EXPECT_EQ(buttons, std::vector<std::wstring>{L"OK"});

  // The icon is the system's error icon: the picture on screen is nearer to it than to
  // the warning or information icons (once the dialog has painted it).
  ASSERT_NE(icon, nullptr) << "no icon in the dialog";
  RECT r{};
  GetWindowRect(icon->window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  long to_error = 0, to_warning = 0, to_information = 0;
  const bool nearest_to_error = eventually(30000, [&] {
    const std::vector<COLORREF> shown = capture(r);
    const COLORREF background = shown.front();
    to_error = distance(shown, render(LoadIconW(nullptr, IDI_ERROR), w, h, background));
    to_warning = distance(shown, render(LoadIconW(nullptr, IDI_WARNING), w, h, background));
    to_information = distance(shown, render(LoadIconW(nullptr, IDI_INFORMATION), w, h, background));
    return to_error < to_warning && to_error < to_information;
  });
  EXPECT_TRUE(nearest_to_error) << "distance to the error icon " << to_error << ", to the warning icon "
                                << to_warning << ", to the information icon " << to_information;

  // Return presses OK. (Escape is not tried: wine's task dialog ignores the flag that lets
  // Escape close a dialog without a Cancel button.)
  press(dialog, VK_RETURN);
  expect_fatal_end(app);
}

}  // namespace
