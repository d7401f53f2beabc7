// The converter tool's options end to end: a real process, its two streams read
// apart, standard error on a terminal where the progress line is checked.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "test_util.h"
#include "vellumet/identity.h"

namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

// Standard output to a pipe, to a file, or somewhere every write fails (a full
// device on POSIX; on Windows, which has none, a pipe whose reader has gone).
enum class Stdout { Pipe, File, Unwritable };
// Terminal works in the POSIX run_tool only; the Windows one reports a test failure when asked for
// it.
enum class Stderr { Pipe, Terminal };

// What one run of the tool left behind. The status stays -1 when no exit code could be had, so it
// cannot pass for 0, 1 or 2, and out stays empty when standard output was unwritable.
struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

// A path as the tool takes it and prints it: UTF-8.
std::string text(const fs::path& path) { return platform::utf8_path(path); }

#ifdef _WIN32
// The conversion runs twice: the first call, with no buffer, returns the length, and the second
// fills a string of that length. The input length is passed explicitly, so no terminator is
// counted. Empty text returns early because the system call treats a length of zero as an error.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  std::wstring out(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0)),
                   L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), int(out.size()));
  return out;
}

// One argument quoted so that the child's command-line parser gives it back as it is.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  // Backslashes are held back until the next character shows what they mean, since the parser
  // reads them specially only in front of a quote. In a\b the one backslash goes out as it is; in
  // a\"b it becomes three, which read back as one backslash and a plain quote.
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote (or the closing one) are doubled, the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Reads until ReadFile fails or gives nothing, which for a pipe happens once its last writing
// handle is closed. The caller must close its own copy of the writing end first, or this never
// returns.
std::string read_all(HANDLE h) {
  std::string data;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) data.append(buf, n);
  return data;
}

// Runs the tool with these arguments, given as UTF-16 as a Windows program gets them.
// A console cannot be read back as a byte stream, so standard error is always a pipe.
Run run_tool_wide(const std::vector<std::wstring>& args, Stdout out_to = Stdout::Pipe, Stderr err_to = Stderr::Pipe) {
  EXPECT_EQ(err_to, Stderr::Pipe) << "no terminal on Windows";
  Run r;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  TempDir out_folder;
  const fs::path out_file = out_folder / "stdout.txt";
  if (out_to == Stdout::File) {
    out_write = ::CreateFileW(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe";
    return r;
  }
  if (!::CreatePipe(&err_read, &err_write, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe";
    return r;
  }
  // Only the writing ends go to the child; it must not hold a reader of its own.
  if (out_read) ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  if (out_to == Stdout::Unwritable) ::CloseHandle(std::exchange(out_read, nullptr));

  const std::wstring tool = wide(VELLUMET_CONVERT_TOOL);
  std::wstring command = quoted(tool);
  for (const auto& a : args) command += L" " + quoted(a);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION child{};
  // Wine's process start has been seen to fail once with ERROR_INTERNAL_ERROR while its
  // server was busy with other programs; that says nothing of the tool, so it is tried again.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 3; ++attempt) {
    started = ::CreateProcessW(tool.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &child);
    if (started || ::GetLastError() != ERROR_INTERNAL_ERROR) break;
    ::Sleep(200);
  }
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW: " << platform::last_os_error_text();
  } else {
    std::thread out_reader;
    if (out_read) out_reader = std::thread([&] { r.out = read_all(out_read); });
    r.err = read_all(err_read);
    if (out_reader.joinable()) out_reader.join();
    ::WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(child.hProcess, &code)) r.status = static_cast<int>(code);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
  }
  if (out_read) ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  if (out_to == Stdout::File) {
    const auto bytes = test_util::read_file(out_file);
    r.out.assign(bytes.begin(), bytes.end());
  }
  return r;
}

Run run_tool(const std::vector<std::string>& args, Stdout out_to = Stdout::Pipe, Stderr err_to = Stderr::Pipe) {
  std::vector<std::wstring> wide_args;
  for (const auto& a : args) wide_args.push_back(wide(a));
  return run_tool_wide(wide_args, out_to, err_to);
}

// What a write to the unwritable standard output fails with.
const std::string UNWRITABLE_TEXT = platform::os_error_text(ERROR_NO_DATA);
#else
// Runs the tool with these arguments (no shell, so any bytes pass as they are).
Run run_tool(const std::vector<std::string>& args, Stdout out_to = Stdout::Pipe, Stderr err_to = Stderr::Pipe) {
  // -1 marks a pipe that was not made; the closing and polling below test for it when standard
  // output goes to a file or to the full device.
  int out_pipe[2] = {-1, -1};
  int err_read = -1, err_write = -1;
  TempDir out_folder;
  const fs::path out_file = out_folder / "stdout.txt";
  if (out_to == Stdout::Pipe && pipe(out_pipe) != 0) ADD_FAILURE() << "pipe";
  if (err_to == Stderr::Terminal) {
    // The tool gets the terminal side as its standard error, and the test reads what was written
    // there from the controlling side. The terminal changes line ends on the way, so comparisons
    // must expect "\r\n".
    if (openpty(&err_read, &err_write, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
  } else {
    int p[2];
    if (pipe(p) != 0) ADD_FAILURE() << "pipe";
    err_read = p[0], err_write = p[1];
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // From here to _exit the code runs in the child. O_EXCL refuses a file that is already there,
    // and each write to /dev/full fails for lack of space.
    const int out_fd = out_to == Stdout::Pipe ? out_pipe[1]
                       : out_to == Stdout::File ? open(out_file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)
                                                : open("/dev/full", O_WRONLY);
    dup2(out_fd, 1);
    dup2(err_write, 2);
    std::vector<char*> argv{const_cast<char*>(VELLUMET_CONVERT_TOOL)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv returns only when it fails. _exit then ends the child without running the test
    // program's exit handlers or flushing its copied output buffers; 127 is the status shells use
    // for a command that cannot be run.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The child has its own copies of the writing ends. While the parent still held one, the reads
  // below would never see the end of the stream.
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  close(err_write);

  Run r;
  std::vector<pollfd> fds;
  if (out_pipe[0] >= 0) fds.push_back({out_pipe[0], POLLIN, 0});
  fds.push_back({err_read, POLLIN, 0});
  // Waiting on both streams at once keeps the child from blocking on a full pipe that nobody
  // reads. The loop ends when each stream has been closed and dropped from the list.
  while (!fds.empty()) {
    if (poll(fds.data(), fds.size(), -1) < 0) break;
    // The index moves on only when the entry stays. After an erase the next entry has slid into
    // slot i, and stepping forward would pass over it.
    for (size_t i = 0; i < fds.size();) {
      // A hang-up is reported here even though only POLLIN was asked for, so any non-zero value
      // leads to a read, which then shows the end of the stream.
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (fds[i].fd == err_read ? r.err : r.out).append(buf, static_cast<size_t>(n));
        ++i;
      } else {  // end of file, or EIO once a terminal's last writer is gone
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  int status = 0;
  // The wait comes after the draining: a child with output still stuck in a full pipe would not
  // exit. A child ended by a signal has no exit status and is recorded as -1.
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (out_to == Stdout::File) {
    const auto bytes = test_util::read_file(out_file);
    r.out.assign(bytes.begin(), bytes.end());
  }
  return r;
}

const std::string UNWRITABLE_TEXT = "No space left on device";
#endif

using test_util::tiny_png;

std::string lines(const std::vector<fs::path>& paths) {
  std::string s;
  for (const auto& p : paths) s += text(p) + "\n";
  return s;
}

TEST(ConvertToolOptions, OutputDirHasItsOwnFreeNames) {
  for (const auto& form : {"-o DIR", "--output-dir DIR", "--output-dir=DIR", "-oDIR"}) {
    SCOPED_TRACE(form);
    TempDir dir;
    fs::create_directory(dir / "out");
    test_util::write_file(dir / "a.png", tiny_png());
    // The empty file takes the name a.ico in the output folder, so the result has to go to
    // a_(1).ico. Its size of 0 is checked afterwards to show that it was left alone.
    test_util::write_file(dir / "out" / "a.ico", {});
    const std::string out = text(dir / "out");
    std::vector<std::string> args;
    // Each form is turned into real arguments by cutting off the placeholder. "-o DIR" loses four
    // characters and gives two arguments, -o and the folder; "-oDIR" loses three and gives one
    // argument with the folder attached.
    const std::string f(form);
    if (f.ends_with(" DIR")) args = {f.substr(0, f.size() - 4), out};
    else args = {f.substr(0, f.size() - 3) + out};
    args.push_back(text(dir / "a.png"));
    const auto r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lines({dir / "out" / "a_(1).ico"}));
    EXPECT_EQ(fs::file_size(dir / "out" / "a.ico"), 0u) << "an existing file is never replaced";
    EXPECT_FALSE(fs::exists(dir / "a.ico")) << "nothing is written beside the source";
  }
}

TEST(ConvertToolOptions, UsageErrors) {
  TempDir dir;
  test_util::write_file(dir / "a.png", tiny_png());
  const std::string a = text(dir / "a.png");
  const struct {
    std::vector<std::string> args;
    std::string message;  // the first line on standard error
    const char* cause = nullptr;  // the JSON line's "cause", when it has one
  } cases[] = {
      {{"-o", text(dir / "none"), a}, "vellumet-convert: output folder '" + text(dir / "none") + "' does not exist",
       "folder_missing"},
      {{"--output-path", text(dir / "x.ico"), a, a},
       "vellumet-convert: --output-path names one icon, but 2 files were given"},
      {{"--output-path=" + text(dir / "x.ico"), "-o", text(dir.path()), a},
       "vellumet-convert: --output-path and -o/--output-dir cannot be combined"},
      {{a, "--output-path"}, "vellumet-convert: option '--output-path' needs a file name"},
      {{"--output-path=", a}, "vellumet-convert: option '--output-path=' needs a file name"},
      {{"-o", a, a}, "vellumet-convert: '" + a + "' is not a folder"},
      {{a, "-o"}, "vellumet-convert: option '-o' needs a folder"},
      {{"--output-dir=", a}, "vellumet-convert: option '--output-dir=' needs a folder"},
      {{"-j", "0", a}, "vellumet-convert: the number of jobs must be a whole number from 1 to 64, not '0'"},
      {{"-j65", a}, "vellumet-convert: the number of jobs must be a whole number from 1 to 64, not '65'"},
      {{"--jobs=-2", a}, "vellumet-convert: the number of jobs must be a whole number from 1 to 64, not '-2'"},
      {{"--jobs", "2x", a}, "vellumet-convert: the number of jobs must be a whole number from 1 to 64, not '2x'"},
      {{a, "--jobs"}, "vellumet-convert: option '--jobs' needs a number"},
      {{"--bogus", a}, "vellumet-convert: unknown option '--bogus'"},
      {{"-q"}, "vellumet-convert: no file given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto r = run_tool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    if (c.args.size() > 1) {
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
    }
    EXPECT_NE(r.err.find("Usage: vellumet-convert"), std::string::npos);

    // With --json anywhere before the files, the error is one JSON line on stdout.
    for (size_t at : {size_t{0}, c.args.size()}) {
      std::vector<std::string> with_json = c.args;
      with_json.insert(with_json.begin() + static_cast<std::ptrdiff_t>(at), "--json");
      if (at != 0 && (with_json[at - 1] == "-o" || with_json[at - 1] == "--jobs" ||
                      with_json[at - 1] == "--output-path")) {
        continue;  // it would be the value
      }
      const auto j = run_tool(with_json);
      EXPECT_EQ(j.status, 2);
      nlohmann::ordered_json line = {{"success", false}, {"message", c.message}};
      if (c.cause) line["cause"] = c.cause;
      EXPECT_EQ(j.out, line.dump() + "\n");
      EXPECT_EQ(j.err, "");
    }
  }
  // After "--" it is a file name like any other.
  const auto after = run_tool({"-j", "0", "--", "--json"});
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(after.status, 2);
  EXPECT_FALSE(fs::exists(dir / "a.ico")) << "a usage error converts nothing";
}

TEST(ConvertToolOptions, ParallelJobsKeepTheInputOrderAndTheNames) {
  // Sources sharing a stem compete for the same free names: with any number of
  // jobs each must get the name it gets with one.
  const std::vector<std::string> names = {"c.png", "a.png", "a.jpg", "b.png", "broken.png", "a.gif",
                                          "d.png", "a_(1).png", "a.png.png", "f.png"};
  // Fills a folder with the same sources in the same order on each call and returns their paths as
  // arguments. The JPEG's 192 bytes are 8 x 8 pixels of three bytes each. broken.png and the empty
  // a.gif exist but cannot be decoded.
  auto make = [&](const fs::path& folder) {
    std::vector<std::string> args;
    for (const auto& n : names) {
      if (n == "broken.png") test_util::write_file(folder / n, {'n', 'o'});
      else if (n == "a.jpg") test_util::write_file(folder / n, test_util::encode_jpeg(8, 8, std::vector<uint8_t>(192, 30)));
      else if (n == "a.gif") test_util::write_file(folder / n, {});  // fails to decode
      else test_util::write_file(folder / n, tiny_png());
      args.push_back(text(folder / n));
    }
    return args;
  };
  // Each run has its own folder; in a shared one the second run would find the first run's icons
  // and get other names.
  TempDir one, many;
  auto args_one = make(one.path());
  auto args_many = make(many.path());
  const auto serial = run_tool(args_one);
  // JSON prints a line for failures too, so this run shows the order of all ten inputs. The plain
  // run prints only the paths of the icons it made on standard output.
  args_many.insert(args_many.begin(), {"--json", "-j", "4"});
  const auto parallel = run_tool(args_many);
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(parallel.status, 1);

  // Same names, same order.
  std::vector<std::string> serial_names, parallel_names;
  for (size_t at = 0, nl; (nl = serial.out.find('\n', at)) != std::string::npos; at = nl + 1)
    serial_names.push_back(text(platform::path_from_utf8(serial.out.substr(at, nl - at)).filename()));
  std::vector<bool> parallel_ok;
  for (size_t at = 0, nl; (nl = parallel.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const auto j = nlohmann::json::parse(parallel.out.substr(at, nl - at));
    parallel_ok.push_back(j["success"].get<bool>());
    if (j["success"]) parallel_names.push_back(text(platform::path_from_utf8(j["output_path"].get<std::string>()).filename()));
  }
  // Eight names for ten inputs, as the two failures take none. a.png gets a.ico, so a.jpg gets
  // a_(1).ico; a_(1).png then finds its own name taken and gets a_(1)_(1).ico. a.png.png loses
  // only its last extension.
  EXPECT_EQ(serial_names, (std::vector<std::string>{"c.ico", "a.ico", "a_(1).ico", "b.ico", "d.ico", "a_(1)_(1).ico",
                                                    "a.png.ico", "f.ico"}));
  EXPECT_EQ(parallel_names, serial_names);
  EXPECT_EQ(parallel_ok, (std::vector<bool>{true, true, true, true, false, false, true, true, true, true}));
}

TEST(ConvertToolOptions, VersionQuietAndHelp) {
  const auto version = run_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("vellumet-convert ") + VELLUMET_VERSION + "\n");

  TempDir dir;
  test_util::write_file(dir / "a.png", tiny_png());
#ifdef _WIN32
  const Stderr err_to = Stderr::Pipe;
  const std::string line_end = "\n";
#else
  // A terminal, where a progress line would otherwise be drawn; it turns "\n" into "\r\n".
  const Stderr err_to = Stderr::Terminal;
  const std::string line_end = "\r\n";
#endif
  for (const auto& quiet : {"-q", "--quiet"}) {
    SCOPED_TRACE(quiet);
    const auto r = run_tool({quiet, text(dir / "a.png"), text(dir / "none.png")}, Stdout::Pipe, err_to);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "no paths";
    // No progress line either.
    EXPECT_EQ(r.err, text(dir / "none.png") + ": 변환 실패: 이미지 로드 실패: " + test_util::missing_file_text() + line_end);
  }
  EXPECT_EQ(fs::exists(dir / "a.ico") && fs::exists(dir / "a_(1).ico"), true) << "quiet still converts";

  const auto help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"-o, --output-dir DIR", "-j, --jobs N", "--json", "-q, --quiet", "--version", "--help"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

TEST(ConvertToolOptions, NoProgressLineWhenStderrIsNoTerminal) {
  TempDir dir;
  test_util::write_file(dir / "a.png", tiny_png());
  test_util::write_file(dir / "b.png", tiny_png());
  // Two files again, so the empty standard error is due to the pipe and not to there being one
  // file.
  const auto piped = run_tool({text(dir / "a.png"), text(dir / "b.png")});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

TEST(ConvertToolOptions, ProgressLineOnlyOnATerminalForSeveralFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows console shows text but gives no byte stream back to compare";
#endif
  TempDir dir;
  test_util::write_file(dir / "a.png", tiny_png());
  test_util::write_file(dir / "b.png", tiny_png());
  const std::string a = text(dir / "a.png"), b = text(dir / "b.png");
  // Return to the start of the line, then the terminal sequence that erases to its end. The tool
  // sends it before each new count and once more when it is done.
  const std::string clear = "\r\033[K";

  for (const auto& jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    const auto several = run_tool({"-j", jobs, a, b}, Stdout::Pipe, Stderr::Terminal);
    EXPECT_EQ(several.status, 0);
    // In parallel both may finish before the line is drawn; one at a time, every count shows.
    if (std::string(jobs) == "1") {
      EXPECT_NE(several.err.find(clear + "vellumet-convert: 1/2 done"), std::string::npos) << several.err;
    }
    EXPECT_NE(several.err.find(clear + "vellumet-convert: 2/2 done"), std::string::npos) << several.err;
    EXPECT_TRUE(several.err.ends_with(clear)) << "the line is cleared at the end";
  }

  const auto single = run_tool({a}, Stdout::Pipe, Stderr::Terminal);
  EXPECT_EQ(single.status, 0);
  EXPECT_EQ(single.err, "");
}

TEST(ConvertToolOptions, UnwritableStdoutFails) {
  TempDir dir;
  test_util::write_file(dir / "a.png", tiny_png());
  // The whole of standard error must be this one line, so the failure is reported once even where
  // two results were to be printed.
  const std::string want = "vellumet-convert: cannot write to standard output: " + UNWRITABLE_TEXT + "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {text(dir / "a.png")}, {"--json", text(dir / "a.png")}, {"-j", "2", text(dir / "a.png"),
           text(dir / "a.png")}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(args[0]);
    const auto r = run_tool(args, Stdout::Unwritable);
    // The conversion itself can succeed here; the status is 1 because the result could not be
    // delivered. The same holds for the help and version texts.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, want);
  }
}

TEST(ConvertToolOptions, JsonRefusesNamesThatAreNotUtf8) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16, which every argument the tool gets has come from as UTF-8";
#endif
  TempDir dir;
  // The bytes FF and FE occur nowhere in valid UTF-8, while POSIX file names may hold them.
  const std::string bad = text(dir / "bad\xff\xfe.png");
  test_util::write_file(bad, tiny_png());

  const auto json = run_tool({"--json", bad});
  EXPECT_EQ(json.status, 1);
  // The parser rejects broken UTF-8 and anything after the first value, so getting past this line
  // shows that the output is one well-formed object without the raw bytes of the name.
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["success"], false);
  EXPECT_TRUE(j["output_path"].is_null());
  EXPECT_TRUE(j["message"].get<std::string>().starts_with(
      "변환 실패: the file name is not valid UTF-8, so a JSON result cannot name it: "));
  EXPECT_FALSE(fs::exists(dir / "bad\xff\xfe.ico")) << "a refused file is not converted";

  // Without --json the path's own bytes are printed, so it names the file.
  const auto plain = run_tool({bad});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, text(dir / "bad\xff\xfe.ico") + "\n");
  EXPECT_TRUE(fs::exists(plain.out.substr(0, plain.out.size() - 1)));

}

// Names in Korean and Japanese go in as arguments and come out as the printed path,
// to a pipe and to a file, plain and as JSON (and reach Windows as UTF-16).
TEST(ConvertToolOptions, KoreanAndJapaneseNamesBothWays) {
  TempDir dir;
  fs::create_directory(dir / "출력");
  for (const std::string stem : {"한글 画像", "日本語の画像", "\xED\x95\x9C"}) {
    SCOPED_TRACE(stem);
    test_util::write_file(dir / (stem + ".png"), tiny_png());
    const std::string source = text(dir / (stem + ".png"));
    const std::string icon = text(dir / (stem + ".ico")), second = text(dir / (stem + "_(1).ico"));
    const std::string in_folder = text(dir / "출력" / platform::path_from_utf8(stem + ".ico"));

    const auto plain = run_tool({source}, Stdout::File);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, icon + "\n");
    const auto json = run_tool({"--json", source}, Stdout::Pipe);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["output_path"], second);
    const auto json_file = run_tool({"--json", "-o", text(dir / "출력"), source}, Stdout::File);
    EXPECT_EQ(json_file.status, 0) << json_file.err;
    EXPECT_EQ(nlohmann::json::parse(json_file.out)["output_path"], in_folder);
    for (const auto& written : {icon, second, in_folder}) {
      EXPECT_EQ(test_util::read_file(platform::path_from_utf8(written)).size() > 6, true) << written;
    }
  }
  // A missing file with such a name fails with the system's own text.
  const std::string missing = text(dir / "없는 ファイル.png");
  const auto failed = run_tool({missing}, Stdout::File);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, missing + ": 변환 실패: 이미지 로드 실패: " + test_util::missing_file_text() + "\n");
}

// The 16 px image's top-left pixel (the last image stored): transparent exactly when
// a wide picture was kept in proportion.
int corner_alpha_of_16(const fs::path& icon) {
  const auto bytes = test_util::read_file(icon);
  const size_t entry = 6 + 16 * 5;
  auto le32 = [&](size_t at) {
    return size_t{bytes.at(at)} | size_t{bytes.at(at + 1)} << 8 | size_t{bytes.at(at + 2)} << 16 |
           size_t{bytes.at(at + 3)} << 24;
  };
  const size_t length = le32(entry + 8), offset = le32(entry + 12);
  uint32_t w = 0, h = 0;
  const auto px = test_util::decode_png_rgba8(
      std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + length)),
      &w, &h);
  return px.at(3);
}

TEST(ConvertToolOptions, OutputPathWritesExactlyThereAndKeepAspectKeepsProportions) {
  TempDir dir;
  test_util::write_file(dir / "wide.png", test_util::encode_png(4, 2, 3, 8, std::vector<uint8_t>(24, 200)));
  fs::create_directory(dir / "icons");
  const fs::path target = dir / "icons" / "chosen.ico";
  const struct {
    std::vector<std::string> options;
    int corner_alpha;
  } cases[] = {
      {{"--output-path", text(target)}, 255},
      {{"--keep-aspect", "--output-path=" + text(target)}, 0},  // over the icon of the row before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.front());
    auto args = c.options;
    args.push_back(text(dir / "wide.png"));
    const auto r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lines({target}));
    EXPECT_EQ(corner_alpha_of_16(target), c.corner_alpha);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "icons"), fs::directory_iterator()), 1) << "no temporary left";
  EXPECT_FALSE(fs::exists(dir / "wide.ico"));

  // Beside the source, kept in proportion too.
  const auto beside = run_tool({"--keep-aspect", "--json", text(dir / "wide.png")});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.out, nlohmann::ordered_json({{"input", text(dir / "wide.png")},
                                                {"success", true},
                                                {"message", "변환 완료"},
                                                {"output_path", text(dir / "wide.ico")}})
                                .dump() +
                            "\n");
  EXPECT_EQ(corner_alpha_of_16(dir / "wide.ico"), 0);
}

TEST(ConvertToolReports, KnownCausesGiveAHintAndTheirJsonKeys) {
  TempDir dir;
  fs::copy_file(test_util::data_path("corpus/png/made_jpeg_named.png"), dir / "photo.png");
  fs::copy_file(test_util::data_path("corpus/bmp/made_bomb_30000x30000.bmp"), dir / "huge.bmp");
  test_util::write_file(dir / "fine.png", tiny_png());
  const std::string missing_target = text(dir / "gone" / "x.ico");
  const struct {
    const char* what;
    std::vector<std::string> args;  // the file last
    std::string hint;               // after the message on standard error
    nlohmann::ordered_json cause;   // the JSON line's keys after output_path
  } cases[] = {
      {"another format's content", {text(dir / "photo.png")}, " (the content is a JPEG image)",
       {{"cause", "format_mismatch"}, {"content_format", "Jpeg"}, {"extension_format", "Png"}}},
      {"too large", {text(dir / "huge.bmp")}, " (the picture is 30000 x 30000 pixels)",
       {{"cause", "too_large"}, {"width", 30000}, {"height", 30000}}},
      {"the chosen file's folder is missing", {"--output-path", missing_target, text(dir / "fine.png")}, "",
       {{"cause", "folder_missing"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plain = run_tool(c.args);
    EXPECT_EQ(plain.status, 1);
    const std::string& input = c.args.back();
    ASSERT_TRUE(plain.err.starts_with(input + ": 변환 실패: ")) << plain.err;
    const std::string message = plain.err.substr(input.size() + 2, plain.err.size() - input.size() - 3 - c.hint.size());
    EXPECT_EQ(plain.err, input + ": " + message + c.hint + "\n");

    auto with_json = c.args;
    with_json.insert(with_json.begin(), "--json");
    const auto j = run_tool(with_json);
    EXPECT_EQ(j.status, 1);
    nlohmann::ordered_json line = {{"input", input}, {"success", false}, {"message", message}, {"output_path", nullptr}};
    for (const auto& [key, value] : c.cause.items()) line[key] = value;
    EXPECT_EQ(j.out, line.dump() + "\n");
  }
}

TEST(ConvertToolReports, FailuresNameTheirFile) {
  TempDir dir;
  fs::create_directory(dir / "folder.png");
#ifdef _WIN32
  const std::string folder_text = std::string(platform::IS_A_FOLDER_TEXT);
#else
  const std::string folder_text = "Is a directory (os error 21)";
#endif
  const struct {
    const char* what;
    std::string input;
    std::string detail;
  } cases[] = {
      {"missing", text(dir / "none.png"), test_util::missing_file_text()},
      {"a folder", text(dir / "folder.png"), folder_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = "변환 실패: 이미지 로드 실패: " + c.detail;
    const auto plain = run_tool({c.input});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, c.input + ": " + message + "\n");
    const auto json = run_tool({"--json", c.input});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, nlohmann::ordered_json({{"input", c.input},
                                                {"success", false},
                                                {"message", message},
                                                {"output_path", nullptr}})
                                .dump() +
                            "\n");
  }
}

TEST(ConvertToolPaths, PrintedPathsUseTheSystemsSeparator) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  test_util::write_file(dir / "sub" / "a.png", tiny_png());
  const std::string given = text(dir.path()) + "/sub/a.png";
#ifdef _WIN32
  const std::string printed = text(dir / "sub" / "a.ico"), second = text(dir / "sub" / "a_(1).ico");
#else
  const std::string printed = text(dir.path()) + "/sub/a.ico", second = text(dir.path()) + "/sub/a_(1).ico";
#endif
  const auto plain = run_tool({given});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, printed + "\n");
  const auto json = run_tool({"--json", given});
  EXPECT_EQ(json.status, 0) << json.err;
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["input"], given) << "the input as given";
  EXPECT_EQ(j["output_path"], second);
}

// Names that Windows allows (and POSIX names alike): each converts, and the printed
// path is the one given with the icon's name.
TEST(ConvertToolPaths, EveryNameTheSystemAllowsConverts) {
  TempDir dir;
  const std::string stem(251, 'n');
  const fs::path deep = dir / std::string(100, 'a') / std::string(100, 'b');
  fs::create_directories(deep);
  test_util::write_file(deep / "photo.png", tiny_png());
  test_util::write_file(dir / (stem + ".png"), tiny_png());
  fs::create_directory(dir / "out");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {
      {"a path past 260 characters", {text(deep / "photo.png")}, text(deep / "photo.ico")},
      {"the same into a folder", {"-o", text(deep), text(deep / "photo.png")}, text(deep / "photo_(1).ico")},
      {"the longest stem", {text(dir / (stem + ".png"))}, text(dir / (stem + ".ico"))},
      {"the longest stem again: cut for the counter", {text(dir / (stem + ".png"))},
       text(dir / (std::string(247, 'n') + "_(1).ico"))},
      {"the longest stem into a folder", {"-o", text(dir / "out"), text(dir / (stem + ".png"))},
       text(dir / "out" / (stem + ".ico"))},
      {"exactly at a path past 260 characters", {"--output-path", text(deep / "chosen.ico"), text(deep / "photo.png")},
       text(deep / "chosen.ico")},
      {"over that icon", {"--output-path", text(deep / "chosen.ico"), text(deep / "photo.png")},
       text(deep / "chosen.ico")},
      {"over the icon of the longest name", {"--output-path", text(dir / "out" / (stem + ".ico")), text(deep / "photo.png")},
       text(dir / "out" / (stem + ".ico"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_tool(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.printed + "\n");
    EXPECT_GT(test_util::read_file(platform::path_from_utf8(c.printed)).size(), 6u);
  }
}

// Every name made for NUL.tar.png was the device NUL, which "exists": the tool never
// ended. On Windows the icon takes a safe name; elsewhere the name is ordinary.
TEST(ConvertToolPaths, DeviceStemsGetASafeName) {
  TempDir dir;
  fs::create_directory(dir / "out");
#ifdef _WIN32
  const std::string folder = "\\\\?\\" + text(fs::absolute(dir.path()).lexically_normal()) + "\\";
  {
    auto source = platform::OutputFile::create_new(folder + "NUL.tar.png");
    ASSERT_TRUE(source) << source.error().message;
    ASSERT_TRUE(source->write(tiny_png()));
    ASSERT_TRUE(source->close());
  }
  const std::vector<std::string> icons = {folder + "NUL_.tar.ico", text(dir / "out" / "NUL_.tar.ico")};
#else
  const std::string folder = text(dir.path()) + "/";
  test_util::write_file(dir / "NUL.tar.png", tiny_png());
  const std::vector<std::string> icons = {folder + "NUL.tar.ico", text(dir / "out" / "NUL.tar.ico")};
#endif
  const auto beside = run_tool({folder + "NUL.tar.png"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.out, icons[0] + "\n");
  const auto into = run_tool({"-o", text(dir / "out"), folder + "NUL.tar.png"});
  EXPECT_EQ(into.status, 0) << into.err;
  EXPECT_EQ(into.out, icons[1] + "\n");
  for (const auto& icon : icons) {
    EXPECT_GT(test_util::read_file(platform::path_from_utf8(icon)).size(), 6u) << icon;
  }
  // The ordinary calls that empty the test folder would open the device on Windows.
  EXPECT_TRUE(platform::remove_file(folder + "NUL.tar.png"));
}

TEST(ConvertToolPaths, ADanglingLinkNamedLikeTheIconTakesItsName) {
  TempDir dir;
  test_util::write_file(dir / "photo.png", tiny_png());
#ifdef _WIN32
  // Wine answers success and makes nothing.
  if (!::CreateSymbolicLinkW((dir / "photo.ico").c_str(), (dir / "nowhere.ico").c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      ::GetFileAttributesW((dir / "photo.ico").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links here";
  }
#else
  fs::create_symlink(dir / "nowhere.ico", dir / "photo.ico");
#endif
  const auto r = run_tool({text(dir / "photo.png")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, text(dir / "photo_(1).ico") + "\n");
  EXPECT_FALSE(fs::exists(dir / "nowhere.ico")) << "nothing is written through the link";
}

TEST(ConvertToolPaths, StreamNamesAreRefusedOnWindows) {
#ifndef _WIN32
  GTEST_SKIP() << "a ':' is an ordinary character of a POSIX name";
#else
  TempDir dir;
  test_util::write_file(dir / "photo.txt", {'t'});
  fs::create_directory(dir / "out");
  const std::string stream = "A ':' after the drive names a hidden data stream of a file, not a file";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"source", {text(dir / "photo.txt") + ":evil.png"},
       text(dir / "photo.txt") + ":evil.png: 변환 실패: 이미지 로드 실패: " + stream},
      {"output folder", {"-o", text(dir / "out") + ":x", text(dir / "photo.txt")}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_tool(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err + "\n");
    }
    EXPECT_EQ(test_util::read_file(dir / "photo.txt"), std::vector<uint8_t>{'t'});
    EXPECT_FALSE(fs::exists(dir / "photo.ico"));
  }
#endif
}

// "Photo.png" and "pHoto.jpg" want the same names on Windows, where names ignore
// letter case: they must be converted in the order given, whichever decodes first.
TEST(ConvertToolOptions, ParallelGroupsCompareNamesAsTheSystemDoes) {
  TempDir dir;
  // Slow to decode, so that the second file would finish first if run beside it.
  test_util::write_file(dir / "Photo.png", test_util::encode_png(1200, 1200, 3, 8, test_util::noise(1200 * 1200 * 3, 5)));
  test_util::write_file(dir / "pHoto.jpg", test_util::encode_jpeg(8, 8, std::vector<uint8_t>(192, 30)));
  const auto r = run_tool({"-j", "2", text(dir / "Photo.png"), text(dir / "pHoto.jpg")});
  EXPECT_EQ(r.status, 0) << r.err;
#ifdef _WIN32
  EXPECT_EQ(r.out, text(dir / "Photo.ico") + "\n" + text(dir / "pHoto_(1).ico") + "\n");
#else
  EXPECT_EQ(r.out, text(dir / "Photo.ico") + "\n" + text(dir / "pHoto.ico") + "\n");
#endif
}

#ifdef _WIN32
// Where the system allows paths past 260 characters, it does so only for programs
// that declare they take them.
TEST(ConvertToolArguments, TheManifestDeclaresLongPaths) {
  HMODULE exe = ::LoadLibraryExW(wide(VELLUMET_CONVERT_TOOL).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr);
  HRSRC manifest = ::FindResourceW(exe, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(manifest, nullptr);
  const std::string text(static_cast<const char*>(::LockResource(::LoadResource(exe, manifest))),
                         ::SizeofResource(exe, manifest));
  EXPECT_NE(text.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"),
            std::string::npos)
      << text;
  ::FreeLibrary(exe);
}

// A lone surrogate once became U+FFFD, and the tool converted the file named so.
TEST(ConvertToolArguments, AnUnpairedSurrogateIsRefused) {
  TempDir dir;
  test_util::write_file(dir.path() / fs::path(L"sur\uFFFD.jpg"), test_util::encode_jpeg(8, 8, std::vector<uint8_t>(192, 30)));
  const std::wstring folder = (dir.path() / L"").wstring();
  const std::wstring bad = folder + L"sur" + std::wstring(1, wchar_t(0xD800)) + L".jpg";
  const std::string message =
      "vellumet-convert: argument 2 holds an unpaired UTF-16 surrogate, so it names no file that can be converted";
  const auto plain = run_tool_wide({L"-q", bad});
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.err.substr(0, plain.err.find('\n')), message);
  const auto json = run_tool_wide({L"--json", bad, L"x.png"});
  EXPECT_EQ(json.status, 2);
  EXPECT_EQ(json.out, nlohmann::ordered_json({{"success", false}, {"message", message}}).dump() + "\n");
  EXPECT_FALSE(fs::exists(dir.path() / fs::path(L"sur\uFFFD.ico"))) << "no other file is converted instead";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
#endif

}  // namespace
