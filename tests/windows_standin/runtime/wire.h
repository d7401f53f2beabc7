#pragma once

// The frames the stand-in runtime exchanges with its driver: two little-endian 32-bit
// lengths, a JSON header and a raw body. Kept free of Windows types so the codec can be
// checked on its own.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

struct Frame {
  nlohmann::json header;  // always an object with a "type"
  std::string body;       // raw bytes; empty when the frame has none
};

// A header bigger than this is no header the driver sends: the stream is out of step.
inline constexpr std::uint32_t MAX_HEADER_BYTES = 16u << 20;
// Resource bodies and screencast frames; larger means a broken peer, not a big file.
inline constexpr std::uint32_t MAX_BODY_BYTES = 512u << 20;

// The bytes of one frame, ready to be written.
std::string encode_frame(const nlohmann::json& header, std::string_view body = {});

// Cuts frames out of a byte stream that arrives in pieces of any size.
class FrameReader {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes.data(), bytes.size()); }

  // The next whole frame, nullopt while more bytes are needed. A malformed stream (a
  // length past the limits, a header that is not a JSON object with a text "type")
  // sets error() and yields nothing more: the stream cannot be resynchronised.
  std::optional<Frame> next();
  const std::string& error() const { return error_; }

 private:
  std::string buffer_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace standin
