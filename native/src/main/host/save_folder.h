#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge.h"

namespace host {

// Where the save dialog opens. The page names only a file ("icon.ico"), which a dialog
// resolves against the program's working folder; the person expects the folder of the
// icon just made, next to its picture. This remembers the folder of the last icon the
// converter wrote and puts it in front of a default name that has no folder of its own.
// Both wrapped handlers share the memory; it is safe to use from any thread.
class SaveFolder {
 public:
  SaveFolder();

  // The command handler, unchanged in what it answers; a successful convert_image answer
  // notes the folder of its output_path.
  CommandHandler watch_commands(CommandHandler commands) const;

  // The dialog service, unchanged except that "save" gets the noted folder in front of a
  // default name without a folder. Arguments it cannot read go on as they came, for the
  // service to reject.
  ServiceHandler watch_dialogs(ServiceHandler dialogs) const;

  // The noted folder, ending in its separator; nullopt before the first icon.
  std::optional<std::string> folder() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace host
