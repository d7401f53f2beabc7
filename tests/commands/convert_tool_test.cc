// The converter tool's options end to end: a real process, its two streams read
// apart, standard error on a terminal where the progress line is checked.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

// Runs the converter as a child process and checks its exit status, the exact bytes on its two
// output streams and the files it leaves on disk. run_tool does the process work: it wires each
// stream to a pipe, a pseudo-terminal or a full device as these two enums select, forks, drains
// the parent's ends until they close, then reaps the child and returns a Run. The tests build
// their inputs in a TempDir of their own and share no state, so they can run in any order.
enum class Stdout { Pipe, DevFull };
enum class Stderr { Pipe, Terminal };

// status is the child's exit code, 127 when the tool could not be started, or -1 when the child
// did not exit by itself, for example after a signal. out stays empty under Stdout::DevFull,
// because nothing is read back from that device.
struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the tool with these arguments (no shell, so any bytes pass as they are).
Run run_tool(const std::vector<std::string>& args, Stdout out_to = Stdout::Pipe, Stderr err_to = Stderr::Pipe) {
  // -1 means there is no pipe: the close after the fork and the poll list both test for it, so
  // DevFull needs no branch of its own there.
  int out_pipe[2] = {-1, -1};
  int err_read = -1, err_write = -1;
  if (out_to == Stdout::Pipe && pipe(out_pipe) != 0) ADD_FAILURE() << "pipe";
  if (err_to == Stderr::Terminal) {
    // The parent reads the master side and the child gets the slave side as standard error, so the
    // tool sees a real terminal there.
    if (openpty(&err_read, &err_write, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
  } else {
    int p[2];
    if (pipe(p) != 0) ADD_FAILURE() << "pipe";
    err_read = p[0], err_write = p[1];
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // /dev/full opens normally but fails writes with ENOSPC, which gives a full disk without
    // filling one.
    const int out_fd = out_to == Stdout::Pipe ? out_pipe[1] : open("/dev/full", O_WRONLY);
    dup2(out_fd, 1);
    dup2(err_write, 2);
    // argv[0] is the tool's own path. The pointers lead into args, which outlives the execv call,
    // and the list must end in a null pointer.
    std::vector<char*> argv{const_cast<char*>(VELLUMET_CONVERT_TOOL)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit ends the child here; returning would leave a second
    // copy of the test runner going through the remaining tests.
    _exit(127);
  }
  // The parent must drop its copies of the write ends. While one stays open, the reads below never
  // see end of file and the loop waits for ever.
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  close(err_write);

  Run r;
  std::vector<pollfd> fds;
  if (out_pipe[0] >= 0) fds.push_back({out_pipe[0], POLLIN, 0});
  fds.push_back({err_read, POLLIN, 0});
  // Both streams are drained together. Reading one to its end first could deadlock: the child
  // would block on the other once its pipe was full, and so never close the first.
  while (!fds.empty()) {
    if (poll(fds.data(), fds.size(), -1) < 0) break;
    // i moves on only when the entry stays. After an erase the next entry slides into slot i with
    // its own revents, so it is still handled in this pass.
    for (size_t i = 0; i < fds.size();) {
      // Any event leads to a read, not just POLLIN: a stream closed without data may report only
      // POLLHUP, and the read is what finds its end.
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
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// 12 bytes are 2 x 2 pixels of 3 channels at 8 bits, all of value 90.
std::vector<uint8_t> tiny_png() { return test_util::encode_png(2, 2, 3, 8, std::vector<uint8_t>(12, 90)); }

// The tool's plain output for these icons: one path a line, the last line ended too.
std::string lines(const std::vector<fs::path>& paths) {
  std::string s;
  for (const auto& p : paths) s += p.string() + "\n";
  return s;
}

// The empty a.ico planted in the output folder forces the counter name a_(1).ico. Each spelling
// gets a fresh TempDir, since a second run in the same one would find that name taken as well.
TEST(ConvertToolOptions, OutputDirHasItsOwnFreeNames) {
  for (const auto& form : {"-o DIR", "--output-dir DIR", "--output-dir=DIR", "-oDIR"}) {
    SCOPED_TRACE(form);
    TempDir dir;
    fs::create_directory(dir / "out");
    test_util::write_file(dir / "a.png", tiny_png());
    test_util::write_file(dir / "out" / "a.ico", {});
    const std::string out = (dir / "out").string();
    std::vector<std::string> args;
    const std::string f(form);
    // Cutting 4 characters turns "-o DIR" into "-o" with the folder as a separate argument.
    // Cutting 3 turns "--output-dir=DIR" into "--output-dir=" with the folder joined on.
    if (f.ends_with(" DIR")) args = {f.substr(0, f.size() - 4), out};
    else args = {f.substr(0, f.size() - 3) + out};
    args.push_back((dir / "a.png").string());
    const auto r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lines({dir / "out" / "a_(1).ico"}));
    EXPECT_EQ(fs::file_size(dir / "out" / "a.ico"), 0u) << "an existing file is never replaced";
    EXPECT_FALSE(fs::exists(dir / "a.ico")) << "nothing is written beside the source";
  }
}

// Every row also passes a valid picture, so the option is the only thing wrong, and a conversion
// that went ahead regardless would leave an a.ico to find. Usage errors exit with 2, while failed
// conversions exit with 1.
TEST(ConvertToolOptions, UsageErrors) {
  TempDir dir;
  test_util::write_file(dir / "a.png", tiny_png());
  const std::string a = (dir / "a.png").string();
  const struct {
    std::vector<std::string> args;
    std::string message;  // the first line on standard error
  } cases[] = {
      {{"-o", (dir / "none").string(), a}, "vellumet-convert: output folder '" + (dir / "none").string() + "' does not exist"},
      {{"-o", a, a}, "vellumet-convert: '" + a + "' is not a folder"},
      {{a, "-o"}, "vellumet-convert: option '-o' needs a folder"},
      {{"--output-dir=", a}, "vellumet-convert: option '--output-dir=' needs a folder"},
      {{"-j", "0", a}, "vellumet-convert: the number of jobs must be a whole number from 1 to 64, not '0'"},
      {{"-j65", a}, "vellumet-convert: the number of jobs must be a whole number from 1 to 64, not '65'"},
      {{"--jobs=-2", a}, "vellumet-convert: the number of jobs must be a whole number from 1 to 64, not '-2'"},
      {{"--jobs", "2x", a}, "vellumet-convert: the number of jobs must be a whole number from 1 to 64, not '2x'"},
      {{a, "--jobs"}, "vellumet-convert: option '--jobs' needs a number"},
      {{"--bogus", a}, "vellumet-convert: unknown option '--bogus'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto r = run_tool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Only the first line is compared exactly; the usage text is looked for separately. Without a
    // newline, find gives npos and substr takes the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
    EXPECT_NE(r.err.find("Usage: vellumet-convert"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir / "a.ico")) << "a usage error converts nothing";
}

TEST(ConvertToolOptions, ParallelJobsKeepTheInputOrderAndTheNames) {
  // Sources sharing a stem compete for the same free names: with any number of
  // jobs each must get the name it gets with one.
  const std::vector<std::string> names = {"c.png", "a.png", "a.jpg", "b.png", "broken.png", "a.gif",
                                          "d.png", "a_(1).png", "a.png.png", "f.png"};
  // Writes the same ten inputs into a given folder and returns their paths in list order. Two must
  // fail: broken.png holds two stray bytes and a.gif is empty. The JPEG's 192 bytes are 8 x 8
  // pixels of 3 channels.
  auto make = [&](const fs::path& folder) {
    std::vector<std::string> args;
    for (const auto& n : names) {
      if (n == "broken.png") test_util::write_file(folder / n, {'n', 'o'});
      else if (n == "a.jpg") test_util::write_file(folder / n, test_util::encode_jpeg(8, 8, std::vector<uint8_t>(192, 30)));
      else if (n == "a.gif") test_util::write_file(folder / n, {});  // fails to decode
      else test_util::write_file(folder / n, tiny_png());
      args.push_back((folder / n).string());
    }
    return args;
  };
  // Separate folders, because free names depend on what is already there: the second run must not
  // meet the first one's icons.
  TempDir one, many;
  auto args_one = make(one.path());
  auto args_many = make(many.path());
  const auto serial = run_tool(args_one);
  args_many.insert(args_many.begin(), {"--json", "-j", "4"});
  const auto parallel = run_tool(args_many);
  // Two failures among ten inputs make the status 1, though the other eight are converted.
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(parallel.status, 1);

  // Same names, same order.
  std::vector<std::string> serial_names, parallel_names;
  // nl is the end of the current line and at the start of the next. Text after the last newline
  // would be left out.
  for (size_t at = 0, nl; (nl = serial.out.find('\n', at)) != std::string::npos; at = nl + 1)
    serial_names.push_back(fs::path(serial.out.substr(at, nl - at)).filename().string());
  std::vector<bool> parallel_ok;
  for (size_t at = 0, nl; (nl = parallel.out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const auto j = nlohmann::json::parse(parallel.out.substr(at, nl - at));
    parallel_ok.push_back(j["success"].get<bool>());
    if (j["success"]) parallel_names.push_back(fs::path(j["output_path"].get<std::string>()).filename().string());
  }
  // a.png takes a.ico, so a.jpg gets a_(1).ico. That is the name a_(1).png would want, so it moves
  // on to a_(1)_(1).ico. The two failures print no path here.
  EXPECT_EQ(serial_names, (std::vector<std::string>{"c.ico", "a.ico", "a_(1).ico", "b.ico", "d.ico", "a_(1)_(1).ico",
                                                    "a.png.ico", "f.ico"}));
  EXPECT_EQ(parallel_names, serial_names);
  // JSON reports failures on standard output as well, so all ten inputs appear; the two false
  // values are broken.png and a.gif, in their input places.
  EXPECT_EQ(parallel_ok, (std::vector<bool>{true, true, true, true, false, false, true, true, true, true}));
}

TEST(ConvertToolOptions, VersionQuietAndHelp) {
  const auto version = run_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("vellumet-convert ") + VELLUMET_VERSION + "\n");

  TempDir dir;
  test_util::write_file(dir / "a.png", tiny_png());
  for (const auto& quiet : {"-q", "--quiet"}) {
    SCOPED_TRACE(quiet);
    // One good and one missing file, on a terminal: the conditions in which a progress line would
    // otherwise be drawn.
    const auto r = run_tool({quiet, (dir / "a.png").string(), (dir / "none.png").string()}, Stdout::Pipe,
                            Stderr::Terminal);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "no paths";
    // A terminal turns "\n" into "\r\n"; no progress line either.
    EXPECT_EQ(r.err, "변환 실패: 이미지 로드 실패: No such file or directory (os error 2)\r\n");
  }
  // Both passes convert the same a.png in one folder, so the second must have written a_(1).ico.
  EXPECT_EQ(fs::exists(dir / "a.ico") && fs::exists(dir / "a_(1).ico"), true) << "quiet still converts";

  const auto help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"-o, --output-dir DIR", "-j, --jobs N", "--json", "-q, --quiet", "--version", "--help"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

TEST(ConvertToolOptions, ProgressLineOnlyOnATerminalForSeveralFiles) {
  TempDir dir;
  test_util::write_file(dir / "a.png", tiny_png());
  test_util::write_file(dir / "b.png", tiny_png());
  const std::string a = (dir / "a.png").string(), b = (dir / "b.png").string();
  // Carriage return, then the terminal sequence that erases to the end of the line.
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

  // Each of these two runs drops one condition: first a terminal with a single file, then two
  // files with standard error on a pipe. Neither may print anything there.
  const auto single = run_tool({a}, Stdout::Pipe, Stderr::Terminal);
  EXPECT_EQ(single.status, 0);
  EXPECT_EQ(single.err, "");
  const auto piped = run_tool({a, b});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

TEST(ConvertToolOptions, UnwritableStdoutFails) {
  TempDir dir;
  test_util::write_file(dir / "a.png", tiny_png());
  const std::string want = "vellumet-convert: cannot write to standard output: No space left on device\n";
  // Covers plain, JSON and parallel results as well as the help and version texts. The comparison
  // is exact, so even two parallel jobs may report the error only once.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {(dir / "a.png").string()}, {"--json", (dir / "a.png").string()}, {"-j", "2", (dir / "a.png").string(),
           (dir / "a.png").string()}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(args[0]);
    const auto r = run_tool(args, Stdout::DevFull);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, want);
  }
}

TEST(ConvertToolOptions, JsonRefusesNamesThatAreNotUtf8) {
  TempDir dir;
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, yet a Linux file name may hold them.
  const std::string bad = (dir / "bad\xff\xfe.png").string();
  test_util::write_file(bad, tiny_png());

  const auto json = run_tool({"--json", bad});
  EXPECT_EQ(json.status, 1);
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["success"], false);
  EXPECT_TRUE(j["output_path"].is_null());
  EXPECT_TRUE(j["message"].get<std::string>().starts_with(
      "변환 실패: the file name is not valid UTF-8, so a JSON result cannot name it: "));
  EXPECT_FALSE(fs::exists(dir / "bad\xff\xfe.ico")) << "a refused file is not converted";

  // Without --json the path's own bytes are printed, so it names the file.
  const auto plain = run_tool({bad});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, (dir / "bad\xff\xfe.ico").string() + "\n");
  // The last character is the newline, which is not part of the path.
  EXPECT_TRUE(fs::exists(plain.out.substr(0, plain.out.size() - 1)));

  // Valid UTF-8 beyond ASCII is no reason to refuse.
  const std::string korean = (dir / "\xED\x95\x9C.png").string();
  test_util::write_file(korean, tiny_png());
  const auto ok = nlohmann::json::parse(run_tool({"--json", korean}).out);
  EXPECT_EQ(ok["output_path"], (dir / "\xED\x95\x9C.ico").string());
}

}  // namespace
