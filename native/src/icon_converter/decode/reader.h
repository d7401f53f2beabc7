#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace icon_converter::decode {

// Bounded cursor over a file in memory. Every read checks what is left, so a short
// or lying file becomes an error at the caller, never an overread.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ >= data_.size(); }
  std::span<const uint8_t> rest() const { return data_.subspan(pos_); }

  // The next byte, left unread.
  std::optional<uint8_t> peek() const {
    if (at_end()) return std::nullopt;
    return data_[pos_];
  }

  // One text line without its line end ("\n" or "\r\n"); nothing when no line end
  // follows, since every text header ends with one.
  std::optional<std::string_view> line() {
    const std::span<const uint8_t> r = rest();
    const void* end = std::memchr(r.data(), '\n', r.size());
    if (end == nullptr) return std::nullopt;
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(end) - r.data());
    pos_ += n + 1;
    std::string_view out(reinterpret_cast<const char*>(r.data()), n);
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    return out;
  }

  std::optional<std::span<const uint8_t>> take(size_t n) {
    if (n > remaining()) return std::nullopt;  // written so that pos_ + n cannot wrap
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  bool skip(size_t n) { return take(n).has_value(); }
  bool seek(size_t pos) {
    if (pos > data_.size()) return false;
    pos_ = pos;
    return true;
  }

  std::optional<uint8_t> u8() {
    auto b = take(1);
    if (!b) return std::nullopt;
    return (*b)[0];
  }
  std::optional<uint16_t> u16le() {
    auto b = take(2);
    if (!b) return std::nullopt;
    return static_cast<uint16_t>((*b)[0] | ((*b)[1] << 8));
  }
  std::optional<uint16_t> u16be() {
    auto b = take(2);
    if (!b) return std::nullopt;
    return static_cast<uint16_t>(((*b)[0] << 8) | (*b)[1]);
  }
  std::optional<uint32_t> u32le() {
    auto b = take(4);
    if (!b) return std::nullopt;
    return uint32_t{(*b)[0]} | (uint32_t{(*b)[1]} << 8) | (uint32_t{(*b)[2]} << 16) | (uint32_t{(*b)[3]} << 24);
  }
  std::optional<uint32_t> u32be() {
    auto b = take(4);
    if (!b) return std::nullopt;
    return (uint32_t{(*b)[0]} << 24) | (uint32_t{(*b)[1]} << 16) | (uint32_t{(*b)[2]} << 8) | uint32_t{(*b)[3]};
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace icon_converter::decode
