#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acl.h"
#include "answer.h"
#include "desktop.h"

namespace host {

// Answers a call exactly once; may be kept and called later (a dialog answers when closed).
using Reply = std::function<void(Answer)>;

// The application's commands: nullopt when the name is none of them.
using CommandHandler = std::function<std::optional<Answer>(std::string_view name, std::string_view args_json)>;

// A platform service: gets the operation after "plugin:<service>|" and the argument
// object as JSON text.
using ServiceHandler = std::function<void(std::string_view operation, std::string_view args_json, Reply)>;

// The dialog service: "open" answers a path (or a list when `multiple`), "save" a path,
// each null when cancelled.
ServiceHandler dialog_service(Desktop& desktop);

// The shell service: "open" hands an address that shell_may_open() accepts to the desktop.
ServiceHandler shell_service(Desktop& desktop);

// Addresses the shell service agrees to open: those matching
// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ (a known start, a word character, then
// at least one more character of any kind).
bool shell_may_open(std::string_view address);

// Records the registrations in order; the bridge is built from them when the app runs.
class Builder {
 public:
  Builder& service(std::string name, ServiceHandler handler);
  Builder& commands(CommandHandler handler);

  const std::vector<std::pair<std::string, ServiceHandler>>& services() const { return services_; }
  const CommandHandler& command_handler() const { return commands_; }

 private:
  std::vector<std::pair<std::string, ServiceHandler>> services_;
  CommandHandler commands_;
};

// Carries page calls to the service or command handler that the name selects and brings
// the answer back.
class Bridge {
 public:
  Bridge(const Builder& builder, std::span<const AclEntry> allow_list);

  void invoke(const Caller& caller, std::string_view name, std::string_view args_json, Reply reply) const;

 private:
  std::vector<std::pair<std::string, ServiceHandler>> services_;
  CommandHandler commands_;
  std::span<const AclEntry> allow_list_;
};

}  // namespace host
