// The system's open and save dialogs as the backend sets them up, driven under wine
// (whose dialogs keep the classic control ids: 1152 the name field, 1136 the type list).
#include "file_dialogs.h"
#include "platform/windows/utf.h"

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace host::windows {
namespace {

constexpr int NAME_FIELD = 1152;
constexpr int TYPE_LIST = 1136;

// This process's visible top-level windows other than `known`, once one shows (bounded).
HWND wait_for_new_window(HWND known, DWORD timeout_ms) {
  // The callback is a lambda without captures, as a Windows callback must be, so its input and
  // result travel through this struct.
  struct Search {
    HWND known;
    HWND found;
  } search{known, nullptr};
  for (const ULONGLONG end = GetTickCount64() + timeout_ms; !search.found && GetTickCount64() < end;) {
    Sleep(50);
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          // Enumeration goes on after a match, so with several new windows the last one listed
          // wins. A null `known` excludes nothing.
          if (process == GetCurrentProcessId() && IsWindowVisible(window) && window != s->known) s->found = window;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
  }
  // Null when the time ran out.
  return search.found;
}

std::wstring text_of(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

// The text of `window` once it reads `want` (bounded): the dialog may still be filling
// its fields when it first shows.
std::wstring text_once(HWND window, const std::wstring& want) {
  std::wstring text = text_of(window);
  for (const ULONGLONG end = GetTickCount64() + 30000; text != want && GetTickCount64() < end; Sleep(50))
    text = text_of(window);
  // On a timeout this is the last text seen, so the caller's comparison shows what the field
  // really held.
  return text;
}

std::vector<std::wstring> list_items(HWND combo) {
  std::vector<std::wstring> out;
  const auto n = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  // A failed count is negative and an empty list gives 0; either way the loop is skipped and the
  // result is empty.
  for (LRESULT i = 0; i < n; ++i) {
    wchar_t item[256] = {};
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
    out.emplace_back(item);
  }
  return out;
}

// Shows a dialog on a thread of its own (as the app's window thread would) and lets
// `drive` work it from here.
template <class Answer>
Answer with_dialog(std::function<Answer()> show, const std::function<void(HWND)>& drive) {
  Answer answer{};
  // `answer` is written on this thread and read by the caller's thread only after join, so it
  // needs no lock.
  std::thread shower([&] {
    // COM is set up per thread, so it is initialised on the thread that shows the dialog and
    // released there too.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    answer = show();
    CoUninitialize();
  });
  const HWND dialog = wait_for_new_window(nullptr, 60000);
  EXPECT_NE(dialog, nullptr) << "no dialog showed";
  if (dialog) drive(dialog);
  // Waits until show() returns, so `drive` has to leave the dialog closed or closing; otherwise
  // the test would hang here.
  shower.join();
  return answer;
}

std::wstring temp_folder(const wchar_t* name) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  // GetTempPathW's result ends in a backslash, so the name follows directly. The process id keeps
  // runs going on at the same time apart, as in "vellumet-save-1234".
  std::wstring folder = std::wstring(base) + name + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

void touch(const std::wstring& path) {
  // CREATE_ALWAYS also empties a file left by an earlier run.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
}

TEST(FileDialogs, SaveOffersTheDefaultNameAndFilterAndCancelAnswersNothing) {
  SaveDialogOptions options;
  options.default_path = "icon.ico";
  options.filters = {{"Icon", {"ico"}}};
  auto answer = with_dialog<std::optional<std::string>>(
      [&] { return show_save_dialog(nullptr, options); },
      [](HWND dialog) {
        EXPECT_EQ(text_once(GetDlgItem(dialog, NAME_FIELD), L"icon.ico"), L"icon.ico");
        EXPECT_EQ(list_items(GetDlgItem(dialog, TYPE_LIST)), std::vector<std::wstring>{L"Icon"});
        // Posted like a press of Cancel, which ends the modal dialog and lets show_save_dialog
        // return.
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      });
  EXPECT_FALSE(answer);
}

TEST(FileDialogs, SaveAsksBeforeReplacingAndAnswersTheFullPath) {
  const std::wstring folder = temp_folder(L"vellumet-save-");
  const std::wstring existing = folder + L"\\icon.ico";
  // The file has to exist before the dialog opens, or there would be nothing to ask about.
  touch(existing);
  SaveDialogOptions options;
  options.default_path = platform::windows::to_utf8(existing);
  options.filters = {{"Icon", {"ico"}}};
  bool asked = false;
  auto answer = with_dialog<std::optional<std::string>>(
      [&] { return show_save_dialog(nullptr, options); },
      [&](HWND dialog) {
        // The field shows only the file name, although default_path was a full path.
        EXPECT_EQ(text_once(GetDlgItem(dialog, NAME_FIELD), L"icon.ico"), L"icon.ico");
        // Posted, not sent: a send could block until the dialog had handled OK, which includes
        // waiting for the very prompt that is answered below.
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        // Passing the dialog as `known` makes the wait skip it and find the prompt.
        const HWND prompt = wait_for_new_window(dialog, 30000);
        asked = prompt != nullptr;
        if (prompt) PostMessageW(prompt, WM_COMMAND, IDYES, 0);
      });
  EXPECT_TRUE(asked) << "saving over an existing file did not ask first";
  ASSERT_TRUE(answer);
  // The folder, absent from the name field, is part of the answer.
  EXPECT_EQ(*answer, platform::windows::to_utf8(existing));
}

// Windows adds only the extension the program sets as the default; wine's dialog adds the
// chosen type's by itself, so there this passes either way.
TEST(FileDialogs, SaveAddsTheFiltersExtensionToANameTypedWithoutOne) {
  const std::wstring folder = temp_folder(L"vellumet-save-ext-");
  SaveDialogOptions options;
  options.default_path = platform::windows::to_utf8(folder + L"\\icon.ico");
  options.filters = {{"Icon", {"ico"}}};
  auto answer = with_dialog<std::optional<std::string>>(
      [&] { return show_save_dialog(nullptr, options); },
      [](HWND dialog) {
        const HWND name = GetDlgItem(dialog, NAME_FIELD);
        EXPECT_EQ(text_once(name, L"icon.ico"), L"icon.ico");
        SetWindowTextW(name, L"myicon");
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, platform::windows::to_utf8(folder + L"\\myicon.ico"));
}

TEST(FileDialogs, OpenAnswersTheChosenFilesFullWindowsPath) {
  const std::wstring folder = temp_folder(L"vellumet-open-");
  touch(folder + L"\\a b.png");
  OpenDialogOptions options;
  // Only the folder is given, so the bare name typed below is resolved against it.
  options.default_path = platform::windows::to_utf8(folder);
  options.filters = {{"Image", {"png", "jpg", "jpeg", "bmp", "gif"}}};
  auto answer = with_dialog<std::optional<std::vector<std::string>>>(
      [&] { return show_open_dialog(nullptr, options); },
      [](HWND dialog) {
        // Five extensions under one filter still make a single entry in the type list.
        EXPECT_EQ(list_items(GetDlgItem(dialog, TYPE_LIST)), std::vector<std::wstring>{L"Image"});
        SetWindowTextW(GetDlgItem(dialog, NAME_FIELD), L"a b.png");
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      });
  ASSERT_TRUE(answer);
  // One element is expected: the space in the name must not split it into two paths.
  EXPECT_EQ(*answer, std::vector<std::string>{platform::windows::to_utf8(folder + L"\\a b.png")});
}

}  // namespace
}  // namespace host::windows
