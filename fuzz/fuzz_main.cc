// Replays saved inputs (files or folders of files) through the fuzz check without
// libFuzzer, so fuzzer finds also run under plain ctest with any compiler. The
// format comes from each file's extension, as it does for the user.
//
//   decode_replay [--must-fail] PATH...
//
// With --must-fail every file has to be refused with an error: that is how a fixed
// crasher must end. Exit status 0 when every file behaved, 1 otherwise.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode_fuzzer.h"
#include "icon_converter/decode.h"
#include "platform/files.h"

namespace fs = std::filesystem;
using namespace icon_converter;

int main(int argc, char** argv) {
  bool must_fail = false;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--must-fail") {
      must_fail = true;
    } else if (fs::is_directory(arg)) {
      for (const auto& entry : fs::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.emplace_back(arg);
    }
  }
  std::sort(files.begin(), files.end());

  int failures = 0;
  size_t replayed = 0;
  for (const auto& file : files) {
    auto format = format_from_path(platform::utf8_path(file));
    if (!format || *format == Format::Avif) continue;  // README files and the like
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "%s: cannot read\n", file.string().c_str());
      ++failures;
      continue;
    }
    vellumet_fuzz::decode_one(*format, bytes.data(), bytes.size());
    ++replayed;
    if (must_fail) {
      Limits limits;
      limits.max_decoded_bytes = vellumet_fuzz::FUZZ_MAX_DECODED_BYTES;
      auto image = decode_memory(*format, bytes, limits);
      if (image) {
        std::fprintf(stderr, "%s: decoded, but it is expected to fail\n", file.string().c_str());
        ++failures;
      } else {
        std::printf("%s: %s\n", file.string().c_str(), image.error().message.c_str());
      }
    }
  }
  std::printf("replayed %zu files, %d misbehaved\n", replayed, failures);
  return failures == 0 ? 0 : 1;
}
