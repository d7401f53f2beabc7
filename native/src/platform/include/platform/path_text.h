#pragma once

// The few things done to a path as UTF-8 text: its file name, its folder, and a name
// joined to a folder. Each gives what std::filesystem::path gives on the same system,
// so that a path keeps one form from the command down to the system call: on Windows
// both '/' and '\' separate folders and a drive ("C:") opens a path, on POSIX only '/'
// separates and every other byte (invalid UTF-8 included) is part of a name. Like the
// standard library we build with, no "\\server" root is told apart: its name is a
// folder like any other.

#include <string>
#include <string_view>

namespace platform {

#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = '\\';
constexpr bool is_path_separator(char c) { return c == '/' || c == '\\'; }
#else
inline constexpr char PATH_SEPARATOR = '/';
constexpr bool is_path_separator(char c) { return c == '/'; }
#endif

// Length of the root name that opens `path`: a drive such as "C:" on Windows (any
// character before the colon, as the standard library takes it), nothing on POSIX.
constexpr size_t root_name_length(std::string_view path) {
#ifdef _WIN32
  if (path.size() > 1 && path[1] == ':') return 2;
#else
  (void)path;
#endif
  return 0;
}

// The last component, empty when the path ends in a separator or is a root alone.
constexpr std::string_view file_name(std::string_view path) {
  const size_t root = root_name_length(path);
  size_t start = path.size();
  while (start > root && !is_path_separator(path[start - 1])) --start;
  return path.substr(start);
}

// The folder holding the last component, without the separators between them (a
// root keeps one): "img/photo.png" gives "img", "//photo.png" gives "/", "photo.png"
// gives "". A path that is only a root is its own folder.
constexpr std::string_view folder_of(std::string_view path) {
  const size_t root = root_name_length(path);
  size_t root_end = root;
  while (root_end < path.size() && is_path_separator(path[root_end])) ++root_end;
  if (root_end == path.size()) return path;
  const size_t keep = root_end > root ? root + 1 : root;
  size_t end = path.size() - file_name(path).size();
  while (end > keep && is_path_separator(path[end - 1])) --end;
  return path.substr(0, end);
}

// `name` (one component, no separator) inside `folder`, with this system's separator
// between them unless `folder` is empty, ends in a separator or is a root name alone.
// On Windows a name that opens with a root name of its own ("a:b.ico") replaces the
// folder unless the folder has the same root name, as std::filesystem does.
inline std::string join_path(std::string_view folder, std::string_view name) {
  const size_t name_root = root_name_length(name);
  if (name_root != 0) {
    if (folder.substr(0, root_name_length(folder)) != name.substr(0, name_root)) return std::string(name);
    name.remove_prefix(name_root);
  }
  std::string joined(folder);
  if (!file_name(folder).empty()) joined += PATH_SEPARATOR;
  joined += name;
  return joined;
}

// `path` with its file name replaced by `name`; the rest keeps the separators it was
// written with.
inline std::string replace_file_name(std::string_view path, std::string_view name) {
  return join_path(path.substr(0, path.size() - file_name(path).size()), name);
}

}  // namespace platform
