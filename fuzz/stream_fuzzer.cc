// The path the app takes: a file on disk, picked by its extension, decoded straight
// into the icon sizes. The first byte chooses the extension; the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "stream_load.h"

namespace {

constexpr const char* EXTENSIONS[] = {"png", "jpg", "gif", "webp", "ppm", "tif", "tga", "dds",
                                      "bmp", "ico", "hdr", "exr", "ff",   "qoi"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* extension = EXTENSIONS[data[0] % (sizeof EXTENSIONS / sizeof EXTENSIONS[0])];
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("vellumet-stream-fuzz-" + std::to_string(getpid()) + "." + extension);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
  std::fclose(f);

  const icon_converter::TargetSize targets[] = {{16, 16}, {256, 256}};
  auto images = icon_converter::load_resized(platform::utf8_path(path), icon_converter::Limits{}, targets);
  std::filesystem::remove(path);
  if (!images) {
    if (images.error().message.empty()) std::abort();
    return 0;
  }
  if (images->size() != 2) std::abort();
  for (size_t i = 0; i < 2; ++i) {
    const auto& img = (*images)[i];
    if (img.width != targets[i].width || img.height != targets[i].height ||
        img.pixels.size() != size_t{img.width} * img.height * bytes_per_pixel(img.layout)) {
      std::abort();
    }
  }
  return 0;
}
