#pragma once

#include <string>
#include <string_view>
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

}  // namespace cli
