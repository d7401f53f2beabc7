#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace commands {

// Where the save dialog should open. The page names only a file ("icon.ico"), which a
// dialog resolves against the program's working folder; the person expects the folder
// of the icon just made, next to its picture. convert_image notes here the folder of
// each icon it writes; the app's save dialog asks for it. Safe to use from any thread.
class SaveFolder {
 public:
  // Remembers the folder of `icon_path` (UTF-8), separator included; a path without a
  // folder leaves the memory as it was. Both separators count on every system. Never
  // throws: a folder that cannot be noted leaves the memory as it was.
  void note_icon(std::string_view icon_path) noexcept;

  // The folder of the last icon, ending in its separator; nullopt before the first.
  std::optional<std::string> folder() const;

 private:
  mutable std::mutex lock_;
  std::optional<std::string> folder_;
};

}  // namespace commands
