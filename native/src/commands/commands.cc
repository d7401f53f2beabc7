#include "commands.h"

#include <nlohmann/json.hpp>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "icon_converter/convert.h"
#include "platform/files.h"

namespace commands {
namespace {

using nlohmann::json;

constexpr std::string_view CONVERT_IMAGE = "convert_image";
constexpr std::string_view GET_VERSION = "get_version";
constexpr std::string_view COPY_FILE = "copy_file";

// How a JSON value that is not a string is described in a rejection.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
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
    ConvertResponse converted = convert_image(std::get<std::string>(input));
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

std::string to_json(const ConvertResponse& response) {
  // ordered_json keeps the keys in the order written here.
  nlohmann::ordered_json out;
  out["success"] = response.success;
  out["message"] = response.message;
  out["output_path"] = response.output_path ? nlohmann::ordered_json(*response.output_path) : nullptr;
  // Invalid UTF-8 in a path is replaced, never a reason to fail the answer.
  return out.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

// `output_dir` null: the icon goes beside the source.
static ConvertResponse convert_into(const std::string& input_path, const std::string* output_dir) {
  try {
    auto result = output_dir ? icon_converter::convert_to_ico(input_path, *output_dir)
                             : icon_converter::convert_to_ico(input_path);
    if (!result) return {false, "변환 실패: " + result.error().message, std::nullopt};
    return {true, "변환 완료", std::move(*result)};
  } catch (const std::bad_alloc&) {
    // Even the path's text could not be made: still an answer, not a rejection.
    return {false, "변환 실패: " + icon_converter::too_large_error().message, std::nullopt};
  }
}

ConvertResponse convert_image(const std::string& input_path) { return convert_into(input_path, nullptr); }

ConvertResponse convert_image(const std::string& input_path, const std::string& output_dir) {
  return convert_into(input_path, &output_dir);
}

ConvertResponse copy_file(const std::string& source, const std::string& destination) {
  auto fail = [](const std::string& detail) { return ConvertResponse{false, "파일 복사 실패: " + detail, std::nullopt}; };
  try {
    // The destination's own bytes must survive a copy onto itself: there is nothing
    // to copy, but the source must still be a file that can be read.
    if (platform::same_file(source, destination)) {
      auto readable = platform::InputFile::open(source);
      if (!readable) return fail(readable.error().message);
    } else if (auto copied = platform::copy_file_replacing(source, destination); !copied) {
      return fail(copied.error().message);
    }
  } catch (const std::bad_alloc&) {
    return fail(icon_converter::too_large_error().message);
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
