// Build step: writes each PNG image of the program's icon file as <size>.png, the
// sizes the desktop's icon theme folders are named after.
//   icon_pngs <icon.ico> <output folder>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "ico_directory.h"

namespace {

uint32_t be32(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | uint32_t{b[at + 3]};
}

int fail(const std::string& why) {
  std::fprintf(stderr, "icon_pngs: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icon_pngs <icon.ico> <output folder>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> ico{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const ico_directory::Directory directory = ico_directory::read(ico);
  if (!directory.error.empty()) return fail(std::string(argv[1]) + ": " + directory.error);

  static constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    const uint32_t side = directory.entries[i].width;
    const std::span<const uint8_t> png = directory.entries[i].image;
    // The theme folder promises the size: the picture inside must have it (its
    // header's width and height end at byte 24).
    if (png.size() < 24 || !std::equal(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE), png.begin()))
      return fail("image " + std::to_string(i) + " is not stored as PNG");
    if (be32(png, 16) != side || be32(png, 20) != side)
      return fail("image " + std::to_string(i) + " is not " + std::to_string(side) + " pixels square");
    const std::string out = std::string(argv[2]) + "/" + std::to_string(side) + ".png";
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!file.flush()) return fail("cannot write " + out);
  }
  return 0;
}
