// Build step: takes the 256 x 256 image out of the program's icon file and writes its
// pixels as C++ data, so the window icon costs no decoding at start-up.
//   embed_icon <output.cc> <icon.ico>
#include <png.h>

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

int fail(const std::string& why) {
  std::fprintf(stderr, "embed_icon: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_icon <output.cc> <icon.ico>\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<uint8_t> ico{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (ico.size() < 6 || ico[0] || ico[1] || ico[2] != 1 || ico[3]) return fail(std::string(argv[2]) + ": not an icon file");
  const std::size_t count = ico[4] | std::size_t{ico[5]} << 8;
  if (ico.size() < 6 + 16 * count) return fail("icon directory is cut short");

  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    if (ico[entry] != 0 || ico[entry + 1] != 0) continue;  // 0 stands for 256
    const uint32_t size = le32(ico, entry + 8), offset = le32(ico, entry + 12);
    if (offset > ico.size() || size > ico.size() - offset) return fail("256 x 256 image lies past the end");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, ico.data() + offset, size))
      return fail(std::string("256 x 256 image is not a PNG stream: ") + image.message);
    if (image.width != 256 || image.height != 256) return fail("256 x 256 entry holds another size");
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
      return fail(std::string("cannot decode the 256 x 256 image: ") + image.message);

    std::string code = "// Generated from the program's icon file when it was built. Do not edit.\n"
                       "#include \"config.h\"\n\nnamespace host {\nnamespace {\n\n"
                       "constexpr uint8_t ICON_RGBA[] = {";
    code.reserve(rgba.size() * 4 + 512);
    for (std::size_t b = 0; b < rgba.size(); ++b) code += (b % 32 == 0 ? "\n" : "") + std::to_string(rgba[b]) + ",";
    code += "\n};\nstatic_assert(sizeof(ICON_RGBA) == 256 * 256 * 4);\n\n}  // namespace\n\n"
            "IconPixels window_icon() { return {ICON_RGBA, 256, 256}; }\n\n}  // namespace host\n";
    std::ofstream out(argv[1], std::ios::binary);
    out << code;
    return out ? 0 : 1;
  }
  return fail("no 256 x 256 image in the icon file");
}
