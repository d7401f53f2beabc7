#include "save_folder.h"

namespace commands {

void SaveFolder::note_icon(std::string_view icon_path) {
  const auto cut = icon_path.find_last_of("/\\");
  if (cut == std::string_view::npos) return;  // no folder to remember
  std::string folder(icon_path.substr(0, cut + 1));
  std::lock_guard<std::mutex> hold(lock_);
  folder_ = std::move(folder);
}

std::optional<std::string> SaveFolder::folder() const {
  std::lock_guard<std::mutex> hold(lock_);
  return folder_;
}

}  // namespace commands
