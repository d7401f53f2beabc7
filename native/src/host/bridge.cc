/*
 * Routes a page call to a handler by its name and turns the outcome into an Answer. Bridge::invoke
 * checks a name that starts with PLUGIN_PREFIX against the allow-list and passes it to a
 * registered service; any other name goes to the command handler. The two services parse the JSON
 * arguments themselves, call the Desktop and reply, either at once or when a dialog closes. The
 * Builder has to be filled before a Bridge is made from it, because the Bridge works on its own
 * copies.
 */
#include "bridge.h"

#include <nlohmann/json.hpp>


namespace host {
namespace {

using nlohmann::json;

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// The text is plain words, whereas a successful Answer from the services below carries JSON text
// such as null.
Answer reject(std::string text) { return Answer{false, std::move(text)}; }

std::string not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// Bytes that are not valid UTF-8, which a file name may hold, become the replacement character;
// with the library's default handler dump would throw on them.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Reads the dialog options the page passes as {"options": {...}}; a missing object means
// the defaults. Throws json::exception on a value of the wrong type.
template <class Options>
Options read_dialog_options(std::string_view args_json) {
  Options out;
  const json args = json::parse(args_json);
  // This is std::invalid_argument, not json::exception, so a caller has to catch std::exception to
  // see both kinds.
  if (!args.is_object()) throw std::invalid_argument("arguments are not an object");
  const auto it = args.find("options");
  if (it == args.end() || it->is_null()) return out;
  const json& o = *it;
  if (!o.is_object()) throw std::invalid_argument("`options` is not an object");
  if (auto f = o.find("filters"); f != o.end() && !f->is_null()) {
    // get_ref throws on a value that is no array and at() on a missing key, so one bad filter
    // fails the whole call instead of being skipped.
    for (const json& filter : f->get_ref<const json::array_t&>()) {
      FileFilter ff;
      ff.name = filter.at("name").get<std::string>();
      for (const json& ext : filter.at("extensions").get_ref<const json::array_t&>())
        ff.extensions.push_back(ext.get<std::string>());
      out.filters.push_back(std::move(ff));
    }
  }
  if (auto d = o.find("defaultPath"); d != o.end() && !d->is_null()) out.default_path = d->get<std::string>();
  if (auto t = o.find("title"); t != o.end() && !t->is_null()) out.title = t->get<std::string>();
  // SaveDialogOptions has no such member, so for a save dialog this block is discarded and a
  // passed `multiple` is ignored.
  if constexpr (requires { out.multiple; }) {
    if (auto m = o.find("multiple"); m != o.end() && !m->is_null()) out.multiple = m->get<bool>();
  }
  return out;
}

}  // namespace

bool shell_may_open(std::string_view address) {
  // The pattern spelt out, with \w as ASCII letters, digits and the underscore.
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::string_view start : {"mailto:", "tel:", "http://", "https://"}) {
    // The + 2 is the word character and one more: "tel:" needs 6 characters, so "tel:5" is refused
    // and "tel:55" passes. The size test has to come before the indexing.
    if (address.substr(0, start.size()) == start && address.size() >= start.size() + 2 && word(address[start.size()]))
      return true;
  }
  return false;
}

ServiceHandler dialog_service(Desktop& desktop) {
  return [&desktop](std::string_view operation, std::string_view args_json, Reply reply) {
    const std::string full = "plugin:dialog|" + std::string(operation);
    try {
      if (operation == "open") {
        auto options = read_dialog_options<OpenDialogOptions>(args_json);
        // Copied out because the options are a local that is gone when a dialog answers later.
        const bool multiple = options.multiple;
        // The callback copies `reply` rather than moving it, so the catch block below still has
        // one to answer with.
        desktop.choose_files_to_open(options, [reply, multiple](std::optional<std::vector<std::string>> paths) {
          if (!paths || paths->empty()) return reply(Answer{true, "null"});
          reply(Answer{true, multiple ? dump(json(*paths)) : dump(json(paths->front()))});
        });
      } else if (operation == "save") {
        auto options = read_dialog_options<SaveDialogOptions>(args_json);
        desktop.choose_file_to_save(options, [reply](std::optional<std::string> path) {
          reply(Answer{true, path ? dump(json(*path)) : "null"});
        });
      } else {
        reply(reject(not_found(full)));
      }
    } catch (const std::exception& e) {
      reply(reject("invalid args `options` for command `" + std::string(operation) + "`: " + e.what()));
    }
  };
}

ServiceHandler shell_service(Desktop& desktop) {
  return [&desktop](std::string_view operation, std::string_view args_json, Reply reply) {
    if (operation != "open") return reply(reject(not_found("plugin:shell|" + std::string(operation))));
    // Parses without exceptions: malformed text gives a discarded value, which is no object and
    // ends in the same rejection as a missing path.
    const json args = json::parse(args_json, nullptr, false);
    const auto it = args.is_object() ? args.find("path") : args.end();
    if (!args.is_object() || it == args.end() || !it->is_string())
      return reply(reject("invalid args `path` for command `open`: command open missing required key path"));
    const std::string address = it->get<std::string>();
    if (!shell_may_open(address))
      return reply(reject("Scoped shell IO error: the address " + address + " may not be opened"));
    Status opened = desktop.open_uri(address);
    if (!opened) return reply(reject(opened.error().message));
    reply(Answer{true, "null"});
  };
}

Builder& Builder::service(std::string name, ServiceHandler handler) {
  // Duplicate names are kept, and since Bridge::invoke stops at the first match, the earlier
  // registration wins.
  services_.emplace_back(std::move(name), std::move(handler));
  return *this;
}

Builder& Builder::commands(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

// Services and commands are copied, but the allow-list is only a view: its entries must outlive
// the bridge.
Bridge::Bridge(const Builder& builder, std::span<const AclEntry> allow_list)
    : services_(builder.services()), commands_(builder.command_handler()), allow_list_(allow_list) {}

void Bridge::invoke(const Caller& caller, std::string_view name, std::string_view args_json,
                    Reply reply) const {
  if (name.substr(0, PLUGIN_PREFIX.size()) == PLUGIN_PREFIX) {
    if (Status allowed = check_operation(allow_list_, name, caller); !allowed)
      return reply(reject(allowed.error().message));
    // For "plugin:dialog|open" the rest is "dialog|open", the bar is at 6, and the dialog handler
    // gets "open".
    const auto rest = name.substr(PLUGIN_PREFIX.size());
    const auto bar = rest.find('|');
    if (bar != std::string_view::npos) {
      for (const auto& [service, handler] : services_)
        if (service == rest.substr(0, bar)) return handler(rest.substr(bar + 1), args_json, std::move(reply));
    }
    return reply(reject(not_found(name)));
  }
  if (!commands_) return reply(reject(not_found(name)));
  std::optional<Answer> answer = commands_(name, args_json);
  if (!answer) return reply(reject(not_found(name)));
  reply(std::move(*answer));
}

}  // namespace host
