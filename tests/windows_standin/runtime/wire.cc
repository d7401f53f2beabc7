#include "wire.h"

namespace standin {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

std::string encode_frame(const nlohmann::json& header, std::string_view body) {
  // Replacement characters instead of an exception: a page may post lone surrogates.
  const std::string text = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(8 + text.size() + body.size());
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  out += text;
  out.append(body.data(), body.size());
  return out;
}

std::optional<Frame> FrameReader::next() {
  if (!error_.empty()) return std::nullopt;
  const std::size_t left = buffer_.size() - pos_;
  if (left < 8) return std::nullopt;
  const std::uint32_t header_bytes = get_u32(buffer_.data() + pos_);
  const std::uint32_t body_bytes = get_u32(buffer_.data() + pos_ + 4);
  if (header_bytes == 0 || header_bytes > MAX_HEADER_BYTES) {
    error_ = "frame header length " + std::to_string(header_bytes) + " is out of range";
    return std::nullopt;
  }
  if (body_bytes > MAX_BODY_BYTES) {
    error_ = "frame body length " + std::to_string(body_bytes) + " is out of range";
    return std::nullopt;
  }
  const std::size_t whole = 8 + std::size_t{header_bytes} + body_bytes;
  if (left < whole) return std::nullopt;
  Frame frame;
  frame.header = nlohmann::json::parse(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_ + 8),
                                       buffer_.begin() + static_cast<std::ptrdiff_t>(pos_ + 8 + header_bytes), nullptr,
                                       /*allow_exceptions=*/false);
  if (!frame.header.is_object() || !frame.header.contains("type") || !frame.header["type"].is_string()) {
    error_ = "frame header is not a JSON object with a text \"type\"";
    return std::nullopt;
  }
  frame.body.assign(buffer_, pos_ + 8 + header_bytes, body_bytes);
  pos_ += whole;
  // Drop what was consumed once it outweighs what is left, so the buffer stays small.
  if (pos_ > 1u << 20 && pos_ * 2 > buffer_.size()) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  return frame;
}

}  // namespace standin
