#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace host {

std::optional<std::string> load_asset(AssetTable table, std::string_view key) {
  auto it = std::find_if(table.begin(), table.end(), [&](const Asset& a) { return a.key == key; });
  if (it == table.end()) return std::nullopt;
  // The decoded size is recorded at build time, so the stream can never grow the buffer.
  std::string out(it->size, '\0');
  std::size_t written = out.size();
  auto* dest = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(it->compressed.size(), it->compressed.data(), &written, dest) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      written != it->size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace host
