// vellumet-convert's entry point on systems whose arguments and standard streams
// carry bytes as they are.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tool.h"

namespace {

class StdioOutput final : public cli::Output {
 public:
  bool out(std::string_view text, std::string& reason) override {
    // Flushed at once: a full disk or a closed pipe shows on the line that failed,
    // not at exit, where it could no longer change the status.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      reason = std::strerror(errno);
      return false;
    }
    return true;
  }
  void err(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  bool err_is_terminal() const override { return ::isatty(STDERR_FILENO) == 1; }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  StdioOutput output;
  return cli::run(args, output);
}
