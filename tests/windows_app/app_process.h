#pragma once

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

// Where the runtime's installer records the stable channel's folder for a user.
inline constexpr wchar_t STABLE_CHANNEL_KEY[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The window test's stand-in runtime lives in a temporary folder named so.
inline constexpr wchar_t STAND_IN_FOLDER[] = L"vellumet-window-test-";

// Removes the record of a stand-in runtime that a window test stopped midway left behind
// (it would show the app's window where no runtime should be found). True when a runtime
// other than a stand-in is recorded for this user.
inline bool forget_stale_stand_in_runtime() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, STABLE_CHANNEL_KEY, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    return false;
  wchar_t folder[MAX_PATH] = {};
  DWORD bytes = sizeof(folder) - sizeof(wchar_t);
  const bool read =
      RegQueryValueExW(key, L"EBWebView", nullptr, nullptr, reinterpret_cast<BYTE*>(folder), &bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!read || !std::wcsstr(folder, STAND_IN_FOLDER)) return true;
  RegDeleteTreeW(HKEY_CURRENT_USER, STABLE_CHANNEL_KEY);
  return false;
}

// The program under test, found from this test program's own place: wine takes Windows
// paths, and the build knows only the relative way between the two.
inline std::wstring app_path() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self, n);
  folder = folder.substr(0, folder.find_last_of(L'\\'));
  std::wstring relative = VELLUMET_APP_RELATIVE;
  for (wchar_t& c : relative)
    if (c == L'/') c = L'\\';
  return folder + L"\\" + relative;
}

class RunningApp {
 public:
  RunningApp() {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    CreatePipe(&err_read_, &err_write_, &inherit, 0);
    SetHandleInformation(err_read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = err_write_;
    startup.hStdOutput = err_write_;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = L"\"" + app_path() + L"\"";
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                              &process_) != 0;
    CloseHandle(err_write_);
  }
  ~RunningApp() {
    if (started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 9);
    if (started_) {
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    CloseHandle(err_read_);
  }
  bool started() const { return started_; }
  DWORD id() const { return process_.dwProcessId; }

  // Reads what the app wrote, as it comes, until it has ended (bounded).
  bool wait_for_exit(DWORD timeout_ms, DWORD& code) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    for (;;) {
      drain();
      if (WaitForSingleObject(process_.hProcess, 100) == WAIT_OBJECT_0) break;
      if (GetTickCount64() > end) return false;
    }
    drain();
    GetExitCodeProcess(process_.hProcess, &code);
    return true;
  }
  const std::string& output() const { return output_; }

 private:
  void drain() {
    DWORD available = 0;
    while (PeekNamedPipe(err_read_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(err_read_, buffer, sizeof buffer, &got, nullptr) || got == 0) return;
      output_.append(buffer, got);
    }
  }

  HANDLE err_read_ = nullptr;
  HANDLE err_write_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  std::string output_;
};


// The visible top-level windows of process `id`, once at least one shows (bounded wait).
inline std::vector<HWND> wait_for_windows(DWORD id, DWORD timeout_ms) {
  struct Search {
    DWORD process;
    std::vector<HWND> visible;
  } search{id, {}};
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  while (search.visible.empty() && GetTickCount64() < end) {
    Sleep(100);
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          if (process == s->process && IsWindowVisible(window)) s->visible.push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
  }
  return search.visible;
}
