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

#include "ico_directory.h"

namespace {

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
  const ico_directory::Directory directory = ico_directory::read(ico);
  if (!directory.error.empty()) return fail(std::string(argv[2]) + ": " + directory.error);

  for (const ico_directory::Entry& entry : directory.entries) {
    if (entry.width != 256 || entry.height != 256) continue;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, entry.image.data(), entry.image.size()))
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
