#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace commands {

// What the dispatcher did with one page call.
//  - handled == false: the name is none of our commands; nothing ran, and the
//    bridge rejects the call with "Command <name> not found".
//  - handled && ok: `payload` is the answer as compact JSON text.
//  - handled && !ok: the call was rejected; `payload` is the plain rejection text.
struct DispatchResult {
  bool handled = false;
  bool ok = false;
  std::string payload;
};

// Runs one command call. `args_json` is the call's argument object as JSON text
// (anything else, including text that is not JSON, makes every argument unreadable).
// Never throws; runs the command to completion on the calling thread.
DispatchResult dispatch(std::string_view name, std::string_view args_json) noexcept;

}  // namespace commands

namespace commands {

// The answer of convert_image and copy_file. output_path is set exactly when success is.
struct ConvertResponse {
  bool success = false;
  std::string message;
  std::optional<std::string> output_path;
};

// Compact JSON, keys in the order success, message, output_path; UTF-8 unescaped;
// a missing output_path written as null.
std::string to_json(const ConvertResponse& response);

// The commands themselves, for callers that already hold typed arguments.
ConvertResponse convert_image(const std::string& input_path);
ConvertResponse copy_file(const std::string& source, const std::string& destination);

}  // namespace commands
