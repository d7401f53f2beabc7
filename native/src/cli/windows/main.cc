// vellumet-convert's entry point on Windows. The arguments arrive as UTF-16 (the
// narrow ones would pass through the ANSI code page and lose any name outside it)
// and become UTF-8 for the tool. Text goes to a console as UTF-16 through
// WriteConsoleW, which shows every script whatever the console's code page, and to
// a file or pipe as the UTF-8 bytes themselves.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/windows/utf.h"
#include "tool.h"

namespace {

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// Writes all of `text` to `h`; the system's error code, or 0 when it went out.
DWORD write_text(HANDLE h, std::string_view text) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  if (is_console(h)) {
    // For showing only: a broken sequence becomes U+FFFD rather than losing the line.
    const std::wstring wide = platform::windows::to_utf16_lossy(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      // Consoles take modest pieces; a long help text goes out in several.
      const auto piece = static_cast<DWORD>(std::min<size_t>(rest.size(), 8192));
      DWORD written = 0;
      if (!::WriteConsoleW(h, rest.data(), piece, &written, nullptr)) return ::GetLastError();
      if (written == 0) return ERROR_WRITE_FAULT;
      rest.remove_prefix(written);
    }
    return 0;
  }
  while (!text.empty()) {
    const auto piece = static_cast<DWORD>(std::min<size_t>(text.size(), size_t{1} << 20));
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), piece, &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(written);
  }
  return 0;
}

class ConsoleOutput final : public cli::Output {
 public:
  // The progress line is redrawn with "\r" and ESC [K, which a console acts on only
  // with virtual terminal processing on (Windows 10 and later; not the default for a
  // program's console). Where it cannot be turned on there is no progress line,
  // rather than escape codes shown as text. The console's mode is given back at exit.
  ConsoleOutput() {
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!is_console(err) || !::GetConsoleMode(err, &saved_mode_)) return;
    if ((saved_mode_ & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
      err_is_terminal_ = true;
    } else if (::SetConsoleMode(err, saved_mode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      err_is_terminal_ = restore_ = true;
    }
  }
  ~ConsoleOutput() override {
    if (restore_) ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), saved_mode_);
  }
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  bool out(std::string_view text, std::string& reason) override {
    if (const DWORD code = write_text(::GetStdHandle(STD_OUTPUT_HANDLE), text); code != 0) {
      reason = platform::os_error_text(static_cast<int>(code));
      return false;
    }
    return true;
  }
  void err(std::string_view text) override { write_text(::GetStdHandle(STD_ERROR_HANDLE), text); }
  bool err_is_terminal() const override { return err_is_terminal_; }

 private:
  DWORD saved_mode_ = 0;
  bool err_is_terminal_ = false;
  bool restore_ = false;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  size_t unreadable = 0;  // the first argument that is not valid UTF-16, counted from 1
  for (int i = 1; i < argc; ++i) {
    // A name with an unpaired surrogate has no UTF-8 form: replacing it would name,
    // and convert, some other file.
    auto arg = platform::windows::to_utf8_exact(argv[i]);
    if (!arg && unreadable == 0) unreadable = static_cast<size_t>(i);
    args.push_back(arg ? std::move(*arg) : std::string());
  }
  ConsoleOutput output;
  if (unreadable != 0) {
    return cli::refuse_argument(
        args, unreadable, "holds an unpaired UTF-16 surrogate, so it names no file that can be converted", output);
  }
  return cli::run(args, output);
}
