// The converter tool run in-process with a thread starter that can be made to fail:
// a worker that cannot start must cost time, never a file or the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "test_util.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

class Captured final : public cli::Output {
 public:
  bool out(std::string_view text, std::string&) override {
    out_ += text;
    return true;
  }
  void err(std::string_view text) override { err_ += text; }
  bool err_is_terminal() const override { return false; }

  std::string out_, err_;
};

TEST(ConvertToolThreads, WorkersThatCannotStartLeaveTheWorkToOthers) {
  const struct {
    const char* what;
    int starts_allowed;  // threads the starter lets start before it fails
  } cases[] = {
      {"no thread can start", 0},
      {"only one can", 1},
      {"all can", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> args = {"-j", "4"};
    for (const char* name : {"a.png", "b.png", "a.jpg", "c.png"}) {
      test_util::write_file(dir / name, std::string(name).ends_with(".jpg")
                                            ? test_util::encode_jpeg(8, 8, std::vector<uint8_t>(192, 30))
                                            : test_util::tiny_png());
      args.push_back(platform::utf8_path(dir / name));
    }
    args.push_back(platform::utf8_path(dir / "none.png"));
    int started = 0;
    const cli::ThreadStarter starter = [&](const std::function<void()>& work, std::thread& thread) {
      if (started >= c.starts_allowed) return false;
      ++started;
      thread = std::thread(work);
      return true;
    };
    Captured output;
    EXPECT_EQ(cli::run(args, output, starter), 1);
    std::string want;
    for (const char* icon : {"a.ico", "b.ico", "a_(1).ico", "c.ico"}) {
      want += cli::shown_path(platform::utf8_path(dir / icon)) + "\n";
    }
    EXPECT_EQ(output.out_, want) << "every file converted, in the order given";
    EXPECT_EQ(output.err_, args.back() + ": 변환 실패: 이미지 로드 실패: " + test_util::missing_file_text() + "\n");
    EXPECT_LE(started, 4);
  }
}

}  // namespace
