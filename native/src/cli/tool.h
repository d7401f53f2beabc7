#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cli {

// Where the tool's text goes. Each system's entry point supplies its own (the
// standard streams here, the console elsewhere), so the tool itself never touches
// a stream or an encoding.
class Output {
 public:
  virtual ~Output() = default;
  // Writes UTF-8 (or the file names' own bytes) to standard output and hands it on
  // at once. Answers false, with the reason in `reason`, when it could not be written.
  virtual bool out(std::string_view text, std::string& reason) = 0;
  // Standard error; a failure there has nowhere to be reported.
  virtual void err(std::string_view text) = 0;
  // True when standard error is a terminal, where a progress line that is
  // rewritten in place can be shown.
  virtual bool err_is_terminal() const = 0;
};

// The whole converter tool: `args` are the arguments after the program name, as
// UTF-8 or the system's own bytes. Answers the exit status: 0 when every file
// converted, 1 when any failed or the results could not be written, 2 for a
// usage error.
int run(const std::vector<std::string>& args, Output& output);

// Starts `work` on a new thread in `started`; false when no thread could be started
// (`work` has then not run). The tool's own starter is std::thread's.
using ThreadStarter = std::function<bool(const std::function<void()>& work, std::thread& started)>;
// The same tool with its worker threads started by `start_thread`: when some cannot
// start, those that did do all the work; when none can, the calling thread does.
int run(const std::vector<std::string>& args, Output& output, const ThreadStarter& start_thread);

// For an entry point that cannot turn argument `position` (1: the first after the
// program name) into text without changing it: refuses the whole call as a usage
// error (status 2) saying "argument <position> <why>", as JSON with --json among the
// readable `args`. Nothing is converted, so no other file is ever named instead.
int refuse_argument(const std::vector<std::string>& args, size_t position, std::string_view why, Output& output);

// A path as the tool prints it: with the system's own separator on Windows.
std::string shown_path(std::string_view path);

}  // namespace cli
