#include "commands.h"

#include <nlohmann/json.hpp>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "icon_converter/convert.h"
#include "platform/files.h"

namespace commands {
namespace {

using nlohmann::json;

constexpr std::string_view CONVERT_IMAGE = "convert_image";
constexpr std::string_view GET_VERSION = "get_version";
constexpr std::string_view COPY_FILE = "copy_file";

// How a JSON value of the wrong type is described in a rejection.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

struct ArgError {
  std::string text;
};

// Reads one string argument; the first missing or ill-typed key ends the call.
std::variant<std::string, ArgError> string_arg(const json* args, std::string_view command, std::string_view key) {
  const std::string head = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  if (args == nullptr) return ArgError{head + "the arguments are not a JSON object"};
  auto it = args->find(key);
  if (it == args->end()) {
    return ArgError{head + "command " + std::string(command) + " missing required key " + std::string(key)};
  }
  if (!it->is_string()) return ArgError{head + "invalid type: " + describe(*it) + ", expected a string"};
  return it->get<std::string>();
}

// Reads an optional argument: absent and null give nullopt, any other type than
// T's ends the call.
template <class T>
std::variant<std::optional<T>, ArgError> optional_arg(const json* args, std::string_view command, std::string_view key) {
  constexpr bool is_text = std::is_same_v<T, std::string>;
  if (args == nullptr) return std::optional<T>();
  auto it = args->find(key);
  if (it == args->end() || it->is_null()) return std::optional<T>();
  if (is_text ? it->is_string() : it->is_boolean()) return std::optional<T>(it->get<T>());
  return ArgError{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                  "`: invalid type: " + describe(*it) + (is_text ? ", expected a string" : ", expected a boolean")};
}

Answer answer(const ConvertResponse& response) { return {true, to_json(response)}; }
Answer reject(ArgError error) { return {false, std::move(error.text)}; }

std::optional<Answer> run(std::string_view name, std::string_view args_json, SaveFolder* save_folder) {
  // Arguments are parsed once; anything but an object leaves every key unreadable.
  std::optional<json> parsed;
  if (name == CONVERT_IMAGE || name == COPY_FILE) {
    json value = json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (value.is_object()) parsed = std::move(value);
  }
  const json* args = parsed ? &*parsed : nullptr;

  if (name == CONVERT_IMAGE) {
    auto input = string_arg(args, name, "inputPath");
    if (auto* e = std::get_if<ArgError>(&input)) return reject(std::move(*e));
    auto output = optional_arg<std::string>(args, name, "outputPath");
    if (auto* e = std::get_if<ArgError>(&output)) return reject(std::move(*e));
    auto keep_aspect = optional_arg<bool>(args, name, "keepAspect");
    if (auto* e = std::get_if<ArgError>(&keep_aspect)) return reject(std::move(*e));
    icon_converter::IconOptions options;
    options.output_path = std::move(std::get<std::optional<std::string>>(output));
    options.keep_aspect = std::get<std::optional<bool>>(keep_aspect).value_or(false);
    ConvertResponse converted = convert_image(std::get<std::string>(input), options);
    if (save_folder && converted.output_path) save_folder->note_icon(*converted.output_path);
    return answer(converted);
  }
  if (name == GET_VERSION) return Answer{true, json("unknown").dump()};
  if (name == COPY_FILE) {
    auto source = string_arg(args, name, "source");
    if (auto* e = std::get_if<ArgError>(&source)) return reject(std::move(*e));
    auto destination = string_arg(args, name, "destination");
    if (auto* e = std::get_if<ArgError>(&destination)) return reject(std::move(*e));
    return answer(copy_file(std::get<std::string>(source), std::get<std::string>(destination)));
  }
  return std::nullopt;
}

}  // namespace

std::string_view cause_name(base::Cause cause) {
  switch (cause) {
    case base::Cause::None: break;
    case base::Cause::NotWritable: return "not_writable";
    case base::Cause::FolderMissing: return "folder_missing";
    case base::Cause::TooLarge: return "too_large";
    case base::Cause::FormatMismatch: return "format_mismatch";
  }
  return {};
}

void add_cause(nlohmann::ordered_json& out, const ConvertResponse& response) {
  if (response.success || response.cause == base::Cause::None) return;
  out["cause"] = cause_name(response.cause);
  if (response.cause == base::Cause::TooLarge && response.width && response.height) {
    out["width"] = *response.width;
    out["height"] = *response.height;
  }
  if (response.cause == base::Cause::FormatMismatch) {
    out["content_format"] = response.content_format;
    out["extension_format"] = response.extension_format;
  }
}

std::string to_json(const ConvertResponse& response) {
  // ordered_json keeps the keys in the order written here.
  nlohmann::ordered_json out;
  out["success"] = response.success;
  out["message"] = response.message;
  out["output_path"] = response.output_path ? nlohmann::ordered_json(*response.output_path) : nullptr;
  add_cause(out, response);
  // Invalid UTF-8 in a path is replaced, never a reason to fail the answer.
  return out.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

// A failed command's answer: `prefix` and the error's text, and what the error knows
// of its cause.
static ConvertResponse failure(const char* prefix, const base::Error& error) {
  ConvertResponse response{false, prefix + error.message, std::nullopt};
  response.cause = error.cause;
  if (error.kind == base::ErrorKind::TooLarge) response.cause = base::Cause::TooLarge;
  response.width = error.width;
  response.height = error.height;
  response.content_format = error.content_format;
  response.extension_format = error.extension_format;
  return response;
}

constexpr const char* CONVERT_FAILED = "변환 실패: ";
constexpr const char* COPY_FAILED = "파일 복사 실패: ";

ConvertResponse convert_image(const std::string& input_path, const icon_converter::IconOptions& options) {
  try {
    auto result = icon_converter::convert_to_ico(input_path, options);
    if (!result) return failure(CONVERT_FAILED, result.error());
    return {true, "변환 완료", std::move(*result)};
  } catch (const std::bad_alloc&) {
    // Even the path's text could not be made: still an answer, not a rejection.
    return failure(CONVERT_FAILED, icon_converter::too_large_error());
  }
}

ConvertResponse convert_image(const std::string& input_path) {
  return convert_image(input_path, icon_converter::IconOptions{});
}

ConvertResponse convert_image(const std::string& input_path, const std::string& output_dir) {
  try {
    icon_converter::IconOptions options;
    options.output_dir = output_dir;
    return convert_image(input_path, options);
  } catch (const std::bad_alloc&) {
    return failure(CONVERT_FAILED, icon_converter::too_large_error());
  }
}

ConvertResponse copy_file(const std::string& source, const std::string& destination) {
  try {
    // The destination's own bytes must survive a copy onto itself: there is nothing
    // to copy, but the source must still be a file that can be read.
    if (platform::same_file(source, destination)) {
      auto readable = platform::InputFile::open(source);
      if (!readable) return failure(COPY_FAILED, readable.error());
    } else if (auto copied = platform::copy_file_replacing(source, destination); !copied) {
      return failure(COPY_FAILED, copied.error());
    }
  } catch (const std::bad_alloc&) {
    return failure(COPY_FAILED, icon_converter::too_large_error());
  }
  return {true, "파일이 저장되었습니다: " + destination, destination};
}

static std::optional<Answer> dispatch_noting(std::string_view name, std::string_view args_json,
                                             SaveFolder* save_folder) noexcept {
  try {
    return run(name, args_json, save_folder);
  } catch (const std::exception& e) {
    // Our own code throws only for memory exhaustion; the call fails, the program lives.
    return Answer{false, std::string("internal error: ") + e.what()};
  }
}

std::optional<Answer> dispatch(std::string_view name, std::string_view args_json) noexcept {
  return dispatch_noting(name, args_json, nullptr);
}

std::optional<Answer> dispatch(std::string_view name, std::string_view args_json, SaveFolder& save_folder) noexcept {
  return dispatch_noting(name, args_json, &save_folder);
}

}  // namespace commands
