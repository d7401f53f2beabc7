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

TEST(MissingRuntime, DialogThenFatalMessageAndFailure) {
  RunningApp app;
  ASSERT_TRUE(app.started()) << "cannot start the app (error " << GetLastError() << ")";

  // The dialog is the only window the app shows.
  const std::vector<HWND> windows = wait_for_windows(app.id(), 120000);
  ASSERT_EQ(windows.size(), 1u) << "the app showed no window, or more than the dialog";
  const HWND dialog = windows.front();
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
  // the warning or information icons.
  ASSERT_NE(icon, nullptr) << "no icon in the dialog";
  RECT r{};
  GetWindowRect(icon->window, &r);
  const std::vector<COLORREF> shown = capture(r);
  ASSERT_FALSE(shown.empty());
  const int w = r.right - r.left, h = r.bottom - r.top;
  const COLORREF background = shown.front();
  const long to_error = distance(shown, render(LoadIconW(nullptr, IDI_ERROR), w, h, background));
  const long to_warning = distance(shown, render(LoadIconW(nullptr, IDI_WARNING), w, h, background));
  const long to_information = distance(shown, render(LoadIconW(nullptr, IDI_INFORMATION), w, h, background));
  EXPECT_LT(to_error, to_warning);
  EXPECT_LT(to_error, to_information);

  // Return presses OK.
  SetForegroundWindow(dialog);
  INPUT keys[2] = {};
  keys[0].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = VK_RETURN;
  keys[1] = keys[0];
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);

  DWORD code = 0;
  ASSERT_TRUE(app.wait_for_exit(60000, code)) << "the app did not end after the dialog was closed";
  EXPECT_NE(code, 0u);
  EXPECT_NE(code, 101u) << "101 is for a context that could not be made";
  EXPECT_NE(app.output().find("the WebView2 Runtime is not installed for this user"), std::string::npos)
      << "standard error: " << app.output();
}

}  // namespace
