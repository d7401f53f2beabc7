#include "save_dialog.h"

#include <nlohmann/json.hpp>

namespace host {
namespace {

using nlohmann::json;

// Wire names of the page's dialog call, as it spells them.
constexpr std::string_view SAVE_OPERATION = "save";
constexpr char OPTIONS_KEY[] = "options";
constexpr char DEFAULT_PATH_KEY[] = "defaultPath";

// Both separators on every system: a name the page sends with a backslash is left to the
// dialog rather than guessed to be a file name.
constexpr std::string_view SEPARATORS = "/\\";

// The save arguments with `folder` in front of a bare default name, or nullopt when
// there is nothing to change.
std::optional<std::string> in_folder(std::string_view args_json, const std::string& folder) {
  json args = json::parse(args_json, nullptr, false);
  if (!args.is_object()) return std::nullopt;
  const auto options = args.find(OPTIONS_KEY);
  if (options == args.end() || !options->is_object()) return std::nullopt;
  const auto name = options->find(DEFAULT_PATH_KEY);
  if (name == options->end() || !name->is_string()) return std::nullopt;
  const std::string& n = name->get_ref<const std::string&>();
  if (n.empty() || n.find_first_of(SEPARATORS) != std::string::npos) return std::nullopt;
  *name = folder + n;
  return args.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

ServiceHandler save_in_folder(ServiceHandler dialogs, SaveFolderSource folder) {
  return [dialogs = std::move(dialogs), folder = std::move(folder)](std::string_view operation,
                                                                     std::string_view args_json, Reply reply) {
    const std::optional<std::string> start = operation == SAVE_OPERATION ? folder() : std::nullopt;
    const std::optional<std::string> changed = start ? in_folder(args_json, *start) : std::nullopt;
    dialogs(operation, changed ? std::string_view(*changed) : args_json, std::move(reply));
  };
}

}  // namespace host
