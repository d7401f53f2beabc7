// Build step: writes each PNG image of the program's icon file as <size>.png, the
// sizes the desktop's icon theme folders are named after.
//   icon_pngs <icon.ico> <output folder>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

uint32_t be32(const std::vector<uint8_t>& b, std::size_t at) {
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
  if (ico.size() < 6 || ico[0] || ico[1] || ico[2] != 1 || ico[3]) return fail(std::string(argv[1]) + ": not an icon file");
  const std::size_t count = ico[4] | std::size_t{ico[5]} << 8;
  if (ico.size() < 6 + 16 * count) return fail("icon directory is cut short");

  static constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const uint32_t side = ico[entry] == 0 ? 256 : ico[entry];
    const uint32_t size = le32(ico, entry + 8), offset = le32(ico, entry + 12);
    if (offset > ico.size() || size > ico.size() - offset || size < 24) return fail("image " + std::to_string(i) + " lies outside the file");
    const std::vector<uint8_t> png(ico.begin() + offset, ico.begin() + offset + size);
    // The theme folder promises the size: the picture inside must have it.
    if (!std::equal(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE), png.begin()))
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
