#pragma once

#include <functional>
#include <optional>
#include <string>

#include "bridge.h"

namespace host {

// Where the save dialog starts: a folder, ending in its separator, or nullopt for the
// dialog's own choice. Asked at every "save" call; may be called from any thread.
using SaveFolderSource = std::function<std::optional<std::string>()>;

// The dialog service, unchanged except that "save" gets the folder that `folder` names
// in front of a default name without a folder of its own ("icon.ico", which a dialog
// would resolve against the program's working folder). A name with a slash or a
// backslash is left to the dialog rather than guessed to be a file name. Arguments it
// cannot read go on as they came, for the service to reject.
ServiceHandler save_in_folder(ServiceHandler dialogs, SaveFolderSource folder);

}  // namespace host
