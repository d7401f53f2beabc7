#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets.h"

namespace host {

// One answer of a custom scheme, independent of the web view that sends it.
struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
};

// "%41" -> "A". A '%' not followed by two hex digits stays as it is; '+' stays '+'.
std::string percent_decode(std::string_view text);

// Content type from a file name's extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string_view content_type_for_name(std::string_view name);

// Content type from a file's leading bytes, for the formats that carry a signature.
std::optional<std::string_view> sniff_content_type(std::span<const uint8_t> head);

// The page scheme: answers the embedded page file for `uri` (a full address under the
// application origin), with the "/name", "/name.html", "/name/index.html" and
// "/index.html" fallbacks. nullopt when nothing matches: the load fails.
std::optional<SchemeResponse> answer_page(const AssetTable& assets, std::string_view uri);

// Largest body of one partial answer.
inline constexpr std::size_t MAX_RANGE_BYTES = 1'024'000;
// Largest file answered whole: the body is held in memory, and a preview of anything
// bigger could not be decoded anyway.
inline constexpr std::size_t MAX_WHOLE_FILE_BYTES = std::size_t{512} << 20;

// The local-file scheme: `encoded_path` is the address's path as sent (percent-encoded,
// starting with the '/' after the host); `range` the Range header, if any; `scope` glob
// patterns a decoded path must match. A path with a ".." component, or outside the scope,
// gets 403 with an empty body.
SchemeResponse answer_local_file(std::string_view encoded_path, std::optional<std::string_view> range,
                                 std::span<const std::string_view> scope);

}  // namespace host
