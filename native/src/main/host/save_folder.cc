#include "save_folder.h"

#include <mutex>
#include <nlohmann/json.hpp>

namespace host {
namespace {

using nlohmann::json;

// Wire names of the page and the converter, as they spell them.
constexpr std::string_view CONVERT_IMAGE = "convert_image";
constexpr char SUCCESS_KEY[] = "success";
constexpr char OUTPUT_PATH_KEY[] = "output_path";
constexpr std::string_view SAVE_OPERATION = "save";
constexpr char OPTIONS_KEY[] = "options";
constexpr char DEFAULT_PATH_KEY[] = "defaultPath";

// Both separators on every system: a name the page sends with a backslash is left to the
// dialog rather than guessed to be a file name.
constexpr std::string_view SEPARATORS = "/\\";

std::optional<std::string> output_folder(std::string_view answer_json) {
  const json answer = json::parse(answer_json, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  const auto ok = answer.find(SUCCESS_KEY);
  const auto path = answer.find(OUTPUT_PATH_KEY);
  if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  if (path == answer.end() || !path->is_string()) return std::nullopt;
  const std::string& p = path->get_ref<const std::string&>();
  const auto cut = p.find_last_of(SEPARATORS);
  if (cut == std::string::npos) return std::nullopt;  // no folder to remember
  return p.substr(0, cut + 1);
}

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

struct SaveFolder::State {
  mutable std::mutex lock;
  std::optional<std::string> folder;
};

SaveFolder::SaveFolder() : state_(std::make_shared<State>()) {}

CommandHandler SaveFolder::watch_commands(CommandHandler commands) const {
  return [state = state_, commands = std::move(commands)](std::string_view name, std::string_view args_json) {
    std::optional<Answer> out = commands(name, args_json);
    if (out && out->ok && name == CONVERT_IMAGE) {
      if (auto folder = output_folder(out->payload)) {
        std::lock_guard<std::mutex> hold(state->lock);
        state->folder = std::move(folder);
      }
    }
    return out;
  };
}

ServiceHandler SaveFolder::watch_dialogs(ServiceHandler dialogs) const {
  return [state = state_, dialogs = std::move(dialogs)](std::string_view operation, std::string_view args_json,
                                                        Reply reply) {
    std::optional<std::string> folder;
    if (operation == SAVE_OPERATION) {
      std::lock_guard<std::mutex> hold(state->lock);
      folder = state->folder;
    }
    const std::optional<std::string> changed = folder ? in_folder(args_json, *folder) : std::nullopt;
    dialogs(operation, changed ? std::string_view(*changed) : args_json, std::move(reply));
  };
}

std::optional<std::string> SaveFolder::folder() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->folder;
}

}  // namespace host
