// Build step: compresses every file of the page folder into one Brotli stream each and
// writes them as a C++ table, so the program carries its page and never reads it from disk.
//   embed_assets <output.cc> <page folder> <local-file prefix> <version>
// The page names the build's values in places of their own, which get the configured
// values and nothing else changes:
//   main.js     const LOCAL_FILE_PREFIX = '...';   the address prefix of local files, which
//               differs by web view (one that serves no custom scheme reaches them over http)
//   main.js     const FALLBACK_VERSION = 'v...';   the version shown
//   index.html  <span id="version">v...</span>      the version shown before the script runs
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string escape_key(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A value the build sets in a page file: the text between `start` and `end` on the line
// where `start` is found, which it must be exactly once (at the start of a line, if asked).
struct Stamp {
  std::string_view file;  // key in the page folder
  std::string_view start;
  std::string_view end;
  bool at_line_start = false;
  std::string value;
};

// Sets `stamp`'s value in `text`; an empty answer means done, otherwise it says why not.
std::string apply(std::string& text, const Stamp& stamp) {
  if (stamp.value.empty() || stamp.value.find_first_of("'\\\"<>\r\n") != std::string::npos)
    return "the value for \"" + std::string(stamp.start) +
           "\" must be non-empty, without quotes, backslashes, angle brackets or line ends";
  std::size_t found = std::string::npos;
  int count = 0;
  for (std::size_t line = 0; line < text.size();) {
    const std::size_t end = std::min(text.find('\n', line), text.size());
    const std::string_view here = std::string_view(text).substr(line, end - line);
    if (stamp.at_line_start ? here.substr(0, stamp.start.size()) == stamp.start
                            : here.find(stamp.start) != std::string_view::npos) {
      found = line + here.find(stamp.start);
      ++count;
    }
    line = end + 1;
  }
  if (count != 1)
    return "must hold exactly one line " + std::string(stamp.at_line_start ? "starting" : "holding") + " \"" +
           std::string(stamp.start) + "\", it holds " + std::to_string(count);
  const std::size_t value = found + stamp.start.size();
  const std::size_t close = text.find(stamp.end, value);
  const std::size_t line_end = text.find_first_of("\r\n", value);
  if (close == std::string::npos || close > line_end)
    return "the line \"" + std::string(stamp.start) + "\" does not end its value with \"" + std::string(stamp.end) +
           "\"";
  text.replace(value, close - value, stamp.value);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: embed_assets <output.cc> <page folder> <local-file prefix> <version>\n");
    return 2;
  }
  const fs::path out_path = argv[1];
  const fs::path root = argv[2];
  const std::string shown_version = std::string("v") + argv[4];
  const Stamp stamps[] = {
      {"/main.js", "const LOCAL_FILE_PREFIX = '", "';", true, argv[3]},
      {"/main.js", "const FALLBACK_VERSION = '", "';", true, shown_version},
      {"/index.html", "<span id=\"version\">", "</span>", false, shown_version},
  };
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  if (fs::is_directory(root, ec)) {
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::string key = "/";
      key += fs::relative(it->path(), root).generic_string();
      files.emplace_back(std::move(key), it->path());
    }
  }
  if (ec) {
    std::fprintf(stderr, "embed_assets: %s: %s\n", root.string().c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::string code = "// Generated from the page folder when the program was built. Do not edit.\n"
                     "#include \"assets.h\"\n\nnamespace host {\nnamespace {\n\n";
  std::string table;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string data = read_all(files[i].second);
    for (const Stamp& stamp : stamps) {
      if (files[i].first != stamp.file) continue;
      if (const std::string why = apply(data, stamp); !why.empty()) {
        std::fprintf(stderr, "embed_assets: %s: %s\n", files[i].second.string().c_str(), why.c_str());
        return 1;
      }
    }
    std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &packed_size, packed.data())) {
      std::fprintf(stderr, "embed_assets: cannot compress %s\n", files[i].second.string().c_str());
      return 1;
    }
    code += "constexpr uint8_t ASSET_" + std::to_string(i) + "[] = {";
    for (std::size_t b = 0; b < packed_size; ++b) {
      code += (b % 24 == 0 ? "\n  " : "") + std::to_string(packed[b]) + ",";
    }
    code += "\n};\n\n";
    table += "    {\"" + escape_key(files[i].first) + "\", ASSET_" + std::to_string(i) + ", " +
             std::to_string(data.size()) + "},\n";
  }
  if (files.empty()) {
    code += "}  // namespace\n\nAssetTable embedded_assets() { return {}; }\n\n}  // namespace host\n";
  } else {
    code += "constexpr Asset TABLE[] = {\n" + table + "};\n\n}  // namespace\n\n"
            "AssetTable embedded_assets() { return TABLE; }\n\n}  // namespace host\n";
  }
  std::ofstream out(out_path, std::ios::binary);
  out << code;
  return out ? 0 : 1;
}
