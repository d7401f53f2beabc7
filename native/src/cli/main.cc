// vellumet-convert: the engine from a terminal. Each file is converted exactly as
// the app's convert_image command converts it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace {

// Scans the arguments once into a file list, then converts the files one at a time in the order
// given, printing each result before the next conversion starts. A bad option or an empty list
// ends the run with status 2 before anything is converted, while a failed conversion only turns
// the final status into 1 and the loop goes on.
constexpr const char* USAGE =
    "Usage: vellumet-convert [--json] FILE...\n"
    "\n"
    "Converts each image FILE into a Windows icon (.ico) holding the picture at\n"
    "256, 128, 64, 48, 32 and 16 pixels, written beside the source under a free\n"
    "name (photo.png -> photo.ico, or photo_(1).ico when that exists).\n"
    "\n"
    "Options:\n"
    "  --json    print one JSON result line per file on stdout instead of the path\n"
    "  --help    show this help\n"
    "  --        treat every following argument as a file name\n"
    "\n"
    "Prints the path of each icon written on stdout, and the reason for each\n"
    "failure on stderr. Exit status: 0 all converted, 1 some failed, 2 usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool options_done = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (!options_done && arg == "--json") {
      json = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "vellumet-convert: unknown option '%s'\n\n%s", arg.c_str(), USAGE);
      return 2;
    } else {
      // A lone "-" lands here because of the size test above, and after "--" even "--json" is
      // taken as a file name.
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fputs(USAGE, stderr);
    return 2;
  }

  bool all_ok = true;
  for (const auto& file : files) {
    const commands::ConvertResponse response = commands::convert_image(file);
    all_ok = all_ok && response.success;
    if (json) {
      std::printf("%s\n", commands::to_json(response).c_str());
    } else if (response.success) {
      std::printf("%s\n", response.output_path->c_str());
    } else {
      std::fprintf(stderr, "%s\n", response.message.c_str());
    }
    // Stdout is usually block-buffered when it is a pipe or a file, so the flush lets a reader see
    // each line as soon as its file is finished.
    std::fflush(stdout);
  }
  return all_ok ? 0 : 1;
}
