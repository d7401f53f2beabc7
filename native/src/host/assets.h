#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace host {

// One page file as stored in the program: a Brotli stream of its bytes.
struct Asset {
  std::string_view key;  // "/index.html": path under the page folder, one '/' in front
  std::span<const uint8_t> compressed;
  std::size_t size = 0;  // bytes once decompressed
};

// The page files, built into the program; sorted by key.
using AssetTable = std::span<const Asset>;

// The table made from the page folder when the program was built.
AssetTable embedded_assets();

// Decompresses the entry for `key`, anew on each call. nullopt when the key is not in the
// table or its stream is damaged.
std::optional<std::string> load_asset(AssetTable table, std::string_view key);

}  // namespace host
