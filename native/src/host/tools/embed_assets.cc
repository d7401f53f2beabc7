// Build step: compresses every file of the page folder into one Brotli stream each and
// writes them as a C++ table, so the program carries its page and never reads it from disk.
//   embed_assets <output.cc> <page folder> [<local-file prefix>]
// The page controller names the address prefix of local files in one line of its own,
//   const LOCAL_FILE_PREFIX = '...';
// A web view that reaches local files under another prefix than the source names (one
// that serves no custom scheme) gets main.js with that one value replaced, and nothing else.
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

constexpr std::string_view PREFIX_LINE_START = "const LOCAL_FILE_PREFIX = '";
constexpr std::string_view PREFIX_LINE_END = "';";

// Replaces the value of the one LOCAL_FILE_PREFIX line of `script`; an empty answer
// means done, otherwise it says why not.
std::string set_local_file_prefix(std::string& script, std::string_view prefix) {
  if (prefix.empty() || prefix.find_first_of("'\\\r\n") != std::string_view::npos)
    return "the prefix must be non-empty, without quotes, backslashes or line ends";
  std::size_t found = std::string::npos;
  int count = 0;
  for (std::size_t line = 0; line < script.size();) {
    const std::size_t end = std::min(script.find('\n', line), script.size());
    if (std::string_view(script).substr(line, PREFIX_LINE_START.size()) == PREFIX_LINE_START) {
      found = line;
      ++count;
    }
    line = end + 1;
  }
  if (count != 1)
    return "main.js must hold exactly one line starting \"" + std::string(PREFIX_LINE_START) + "\", it holds " +
           std::to_string(count);
  const std::size_t value = found + PREFIX_LINE_START.size();
  const std::size_t close = script.find(PREFIX_LINE_END, value);
  const std::size_t line_end = script.find_first_of("\r\n", value);
  if (close == std::string::npos || close > line_end)
    return "the LOCAL_FILE_PREFIX line of main.js does not end with \"" + std::string(PREFIX_LINE_END) + "\"";
  script.replace(value, close - value, prefix);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: embed_assets <output.cc> <page folder> [<local-file prefix>]\n");
    return 2;
  }
  const fs::path out_path = argv[1];
  const fs::path root = argv[2];
  const std::optional<std::string_view> local_file_prefix =
      argc == 4 ? std::optional<std::string_view>(argv[3]) : std::nullopt;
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
    if (local_file_prefix && files[i].first == "/main.js") {
      if (const std::string why = set_local_file_prefix(data, *local_file_prefix); !why.empty()) {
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
