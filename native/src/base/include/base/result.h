#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

enum class ErrorKind { Io, Format, Decode, TooLarge, Encode };

// Why a failure happened, for a program to act on (say, offer another folder); set by
// the code that learnt it, None when nothing more than the text is known.
enum class Cause : uint8_t {
  None,
  NotWritable,     // the system refuses writing in the destination's folder
  FolderMissing,   // the destination's folder does not exist
  TooLarge,        // the memory limit refused the picture
  FormatMismatch,  // decoding failed, and the content is another format we read
};

struct Error {
  ErrorKind kind;       // for branching and tests
  std::string message;  // complete text the user will see
  Cause cause = Cause::None;
  int os_code = 0;  // the system's number behind a refusal (errno, or a Windows error code); 0: none
  // Cause::TooLarge: the picture's size, when its header gave it.
  std::optional<uint64_t> width = std::nullopt;
  std::optional<uint64_t> height = std::nullopt;
  // Cause::FormatMismatch: the format the content is and the one its extension names.
  std::string content_format = {};
  std::string extension_format = {};
};

// Spelt like std::expected (not available to us in C++20) so a later switch is a rename.
template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit on purpose: `return image;` and `return Error{...};` both read naturally.
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!has_value());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

using Status = Result<std::monostate>;
inline Status ok() { return std::monostate{}; }

}  // namespace base
