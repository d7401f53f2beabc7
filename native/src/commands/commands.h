#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "save_folder.h"

namespace commands {

// What one command call came to.
struct Answer {
  bool ok = false;
  std::string payload;  // the value as compact JSON text when ok, else the plain rejection text
};

// Runs one command call. `args_json` is the call's argument object as JSON text
// (anything else, including text that is not JSON, makes every argument unreadable).
// nullopt when the name is none of our commands: nothing ran, and the host rejects the
// call with "Command <name> not found". Otherwise the answer, compact JSON when ok, else
// the plain rejection text. Never throws; runs the command to completion on the calling
// thread.
std::optional<Answer> dispatch(std::string_view name, std::string_view args_json) noexcept;
// The same, noting in `save_folder` the folder of every icon that convert_image writes.
std::optional<Answer> dispatch(std::string_view name, std::string_view args_json, SaveFolder& save_folder) noexcept;

}  // namespace commands

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "icon_converter/convert.h"

namespace commands {

// The answer of convert_image and copy_file. output_path is set exactly when success is.
struct ConvertResponse {
  bool success = false;
  std::string message;
  std::optional<std::string> output_path;
  // On a failure whose reason the native side knows, that reason (never on a success),
  // with the picture's size for TooLarge (when its header gave it) and both format
  // names for FormatMismatch.
  base::Cause cause = base::Cause::None;
  std::optional<uint64_t> width = std::nullopt;
  std::optional<uint64_t> height = std::nullopt;
  std::string content_format = {};
  std::string extension_format = {};
};

// The name of a cause in an answer: "not_writable", "folder_missing", "too_large",
// "format_mismatch"; empty for Cause::None.
std::string_view cause_name(base::Cause cause);

// Adds the cause and its companions to a JSON object that already holds the
// answer's other keys: "cause", then "width" and "height" (when known) or
// "content_format" and "extension_format". Nothing when there is no cause.
void add_cause(nlohmann::ordered_json& out, const ConvertResponse& response);

// Compact JSON, keys in the order success, message, output_path, then the cause's
// (add_cause()); UTF-8 unescaped; a missing output_path written as null.
std::string to_json(const ConvertResponse& response);

// The commands themselves, for callers that already hold typed arguments.
ConvertResponse convert_image(const std::string& input_path);
// The same, with the icon written into the existing folder output_dir.
ConvertResponse convert_image(const std::string& input_path, const std::string& output_dir);
// The same, written and fitted as `options` say (exactly at output_path, replacing a
// file there only once the icon is complete; proportions kept with keep_aspect).
ConvertResponse convert_image(const std::string& input_path, const icon_converter::IconOptions& options);
ConvertResponse copy_file(const std::string& source, const std::string& destination);

}  // namespace commands
