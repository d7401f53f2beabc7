// vellumet-bench-tool: the helpers bench/run.sh needs around the side-by-side run.
//   inputs DIR   writes the deterministic inputs into DIR (existing files are kept)
//   decode FILE  decodes FILE whole with the engine's loader and nothing else, and
//                prints "decode_ms=<ms> width=<w> height=<h>": what a conversion
//                that first decodes the whole picture cannot beat
//   rows FILE    decodes FILE row by row as a conversion does, dropping each row:
//                the floor of the streaming path (same output line)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_inputs.h"
#include "icon_converter/decode.h"
#include "stream_load.h"

namespace {

int usage() {
  std::fputs("usage: vellumet-bench-tool inputs DIR | decode FILE | rows FILE\n", stderr);
  return 2;
}

// Drops every row; only the decoding is timed.
class NullSink final : public icon_converter::RowSink {
 public:
  void begin(uint32_t width, uint32_t height, icon_converter::Layout) override {
    width_ = width;
    height_ = height;
  }
  void row(std::span<const uint8_t> pixels) override {
    if (!pixels.empty()) checksum_ += pixels[0];
  }
  uint32_t width_ = 0, height_ = 0;
  uint64_t checksum_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string mode = argv[1];
  if (mode == "inputs") {
    auto s = bench::write_side_by_side_inputs(argv[2]);
    if (!s) {
      std::fprintf(stderr, "vellumet-bench-tool: %s\n", s.error().message.c_str());
      return 1;
    }
    return 0;
  }
  if (mode == "decode") {
    const auto start = std::chrono::steady_clock::now();
    auto image = icon_converter::load_image(argv[2], icon_converter::Limits{});
    const auto stop = std::chrono::steady_clock::now();
    if (!image) {
      std::fprintf(stderr, "vellumet-bench-tool: %s\n", image.error().message.c_str());
      return 1;
    }
    std::printf("decode_ms=%.3f width=%u height=%u\n",
                std::chrono::duration<double, std::milli>(stop - start).count(), image->width, image->height);
    return 0;
  }
  if (mode == "rows") {
    NullSink sink;
    const auto start = std::chrono::steady_clock::now();
    auto status = icon_converter::stream_image(argv[2], icon_converter::Limits{}, sink);
    const auto stop = std::chrono::steady_clock::now();
    if (!status) {
      std::fprintf(stderr, "vellumet-bench-tool: %s\n", status.error().message.c_str());
      return 1;
    }
    std::printf("decode_ms=%.3f width=%u height=%u\n",
                std::chrono::duration<double, std::milli>(stop - start).count(), sink.width_, sink.height_);
    return 0;
  }
  return usage();
}
