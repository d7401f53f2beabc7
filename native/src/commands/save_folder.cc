#include "save_folder.h"

namespace commands {

void SaveFolder::note_icon(std::string_view icon_path) noexcept {
  const auto cut = icon_path.find_last_of("/\\");
  if (cut == std::string_view::npos) return;  // no folder to remember
  // Only a convenience for the next dialog: the icon is already written, so running out
  // of memory here must not turn its answer into a failure. The old folder stays.
  try {
    std::string folder(icon_path.substr(0, cut + 1));
    std::lock_guard<std::mutex> hold(lock_);
    folder_ = std::move(folder);
  } catch (...) {  // out of memory, or a lock the system refused
  }
}

std::optional<std::string> SaveFolder::folder() const {
  std::lock_guard<std::mutex> hold(lock_);
  return folder_;
}

}  // namespace commands
