#pragma once

// The system's open and save dialogs.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop.h"

namespace host::windows {

// One line of a dialog's type list: "Image" with "*.png;*.jpg". Windows matches the
// patterns without regard to case, so "photo.PNG" is offered too.
struct FilterSpec {
  std::wstring name;
  std::wstring patterns;
};
std::vector<FilterSpec> filter_specs(const std::vector<FileFilter>& filters);

// What the save dialog adds to a name typed without one: the first filter's first
// extension ("ico" for an icon filter), so "myicon" is saved as "myicon.ico". Empty when
// the filters name no extension.
std::wstring default_extension(const std::vector<FileFilter>& filters);

// A default path split the way the dialogs take it: a bare name ("icon.ico") gives a file
// name only; a path with a folder gives both.
struct DefaultPath {
  std::wstring folder;
  std::wstring file_name;
};
DefaultPath split_default_path(std::string_view path);

// Modal over `owner`; nullopt when the user cancels. Paths are full Windows paths in UTF-8.
std::optional<std::vector<std::string>> show_open_dialog(HWND owner, const OpenDialogOptions& options);
std::optional<std::string> show_save_dialog(HWND owner, const SaveDialogOptions& options);

}  // namespace host::windows
