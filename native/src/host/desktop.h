#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace host {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, "png"
};

struct OpenDialogOptions {
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  std::optional<std::string> title;
  bool multiple = false;
};

struct SaveDialogOptions {
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  std::optional<std::string> title;
};

// What the two services need from the desktop. Dialog callbacks run once, with the chosen
// paths, or nullopt when the user cancelled.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual void choose_files_to_open(const OpenDialogOptions& options,
                                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void choose_file_to_save(const SaveDialogOptions& options,
                                   std::function<void(std::optional<std::string>)> done) = 0;
  virtual base::Status open_uri(const std::string& uri) = 0;
};

}  // namespace host
