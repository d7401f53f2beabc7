// The converter tool run as a user runs it: what it prints for each file and the exit
// status that sums them up.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_util::TempDir;

using test_util::tiny_png;

struct Run {
  int status;
  std::string out;
};

#ifdef _WIN32
std::string quote(const std::string& text) { return "\"" + text + "\""; }

// cmd.exe reads the line: the whole of it in one more pair of quotes, so that it
// keeps the quotes inside. UTF-16, or the names would pass the ANSI code page.
Run run_tool(const std::string& arguments) {
  const std::string cmd = "\"" + quote(VELLUMET_CONVERT_TOOL) + " " + arguments + " 2>&1\"";
  std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, cmd.data(), static_cast<int>(cmd.size()),
                                                            nullptr, 0)),
                    L'\0');
  MultiByteToWideChar(CP_UTF8, 0, cmd.data(), static_cast<int>(cmd.size()), wide.data(), static_cast<int>(wide.size()));
  FILE* p = _wpopen(wide.c_str(), L"rb");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return {_pclose(p), out};
}
#else
std::string quote(const std::string& text) { return "'" + text + "'"; }

Run run_tool(const std::string& arguments) {
  const std::string cmd = std::string(VELLUMET_CONVERT_TOOL) + " " + arguments + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
#endif

TEST(ConvertTool, ConvertsReportsAndExitsByOutcome) {
  TempDir dir;
  // The second name checks that arguments and printed paths keep every character
  // (on Windows: UTF-16 arguments in, UTF-8 out through a pipe).
  const fs::path a = dir / "a.png", b = dir / "한글 画像.png";
  test_util::write_file(a, tiny_png());
  test_util::write_file(b, tiny_png());

  auto ok = run_tool(quote(a.string()) + " " + quote(b.string()));
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, (dir / "a.ico").string() + "\n" + (dir / "한글 画像.ico").string() + "\n");
  EXPECT_TRUE(fs::exists(dir / "한글 画像.ico"));

  auto mixed = run_tool("--json " + quote(a.string()) + " " + quote((dir / "none.png").string()));
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out, R"J({"input":)J" + json(a.string()).dump() +
                           R"J(,"success":true,"message":"변환 완료","output_path":)J" +
                           json((dir / "a_(1).ico").string()).dump() + "}\n" + R"J({"input":)J" +
                           json((dir / "none.png").string()).dump() +
                           R"J(,"success":false,"message":"변환 실패: 이미지 로드 실패: )J" +
                           test_util::missing_file_text() + R"J(","output_path":null})J" + "\n");

  auto fail = run_tool(quote((dir / "none.png").string()));
  EXPECT_EQ(fail.status, 1);
  EXPECT_EQ(fail.out,
            (dir / "none.png").string() + ": 변환 실패: 이미지 로드 실패: " + test_util::missing_file_text() + "\n");

#ifndef _WIN32  // named pipes are POSIX's
  // A pipe held the tool forever; a 40 GiB sparse file made it abort on std::bad_alloc.
  ASSERT_EQ(::mkfifo((dir / "pipe.gif").c_str(), 0600), 0);
  test_util::write_file(dir / "huge.gif", {});
  fs::resize_file(dir / "huge.gif", uint64_t{40} << 30);
  auto hostile = run_tool("'" + (dir / "pipe.gif").string() + "' '" + (dir / "huge.gif").string() + "'");
  EXPECT_EQ(hostile.status, 1);
  EXPECT_EQ(hostile.out, (dir / "pipe.gif").string() +
                             ": 변환 실패: 이미지 로드 실패: Not a regular file (a pipe, a device or a socket)\n" +
                             (dir / "huge.gif").string() + ": 변환 실패: 이미지 로드 실패: Memory limit exceeded\n");
#endif

  EXPECT_EQ(run_tool("").status, 2);
  EXPECT_EQ(run_tool("--bogus x.png").status, 2);
  auto help = run_tool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: vellumet-convert"), std::string::npos);
}

}  // namespace
