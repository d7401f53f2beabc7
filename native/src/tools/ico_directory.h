// The directory of an icon file, for the build steps that take images out of the
// program's icon: where each image lies and the size the directory gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ico_directory {

struct Entry {
  uint32_t width = 0;              // in pixels; the directory's 0 stands for 256
  uint32_t height = 0;             // in pixels; the directory's 0 stands for 256
  std::span<const uint8_t> image;  // the stored image (PNG or BMP), inside the file
};

struct Directory {
  std::vector<Entry> entries;  // in the order of the directory
  std::string error;           // empty when the directory was read
};

inline uint32_t le32(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// Every entry of `file`, each checked to lie inside it.
inline Directory read(std::span<const uint8_t> file) {
  Directory d;
  if (file.size() < 6 || file[0] || file[1] || file[2] != 1 || file[3]) {
    d.error = "not an icon file";
    return d;
  }
  const std::size_t count = file[4] | std::size_t{file[5]} << 8;
  if (file.size() < 6 + 16 * count) {
    d.error = "icon directory is cut short";
    return d;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const uint32_t size = le32(file, entry + 8), offset = le32(file, entry + 12);
    if (offset > file.size() || size > file.size() - offset) {
      d.error = "image " + std::to_string(i) + " lies outside the file";
      d.entries.clear();
      return d;
    }
    const uint32_t width = file[entry], height = file[entry + 1];
    d.entries.push_back({width == 0 ? 256 : width, height == 0 ? 256 : height, file.subspan(offset, size)});
  }
  return d;
}

}  // namespace ico_directory
