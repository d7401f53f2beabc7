// Micro benchmarks of every stage of a conversion, on generated inputs:
// decode, resampling, RGBA8 conversion, PNG encoding and its zlib coder, and the
// whole conversion from a file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_inputs.h"
#include "fast_zlib.h"
#include "icon_converter/convert.h"
#include "icon_converter/decode.h"
#include "icon_converter/size_image.h"

namespace {

using icon_converter::Image;
using icon_converter::Layout;

const char* layout_name(Layout l) {
  switch (l) {
    case Layout::L8: return "L8";
    case Layout::LA8: return "LA8";
    case Layout::RGB8: return "RGB8";
    case Layout::RGBA8: return "RGBA8";
    case Layout::L16: return "L16";
    case Layout::LA16: return "LA16";
    case Layout::RGB16: return "RGB16";
    case Layout::RGBA16: return "RGBA16";
    case Layout::RGB32F: return "RGB32F";
    case Layout::RGBA32F: return "RGBA32F";
  }
  return "?";
}

// Generated once per process and shared by every benchmark that asks for it.
const Image& cached_layout(uint32_t w, uint32_t h, Layout layout) {
  static std::map<std::tuple<uint32_t, uint32_t, Layout>, Image> cache;
  auto key = std::make_tuple(w, h, layout);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, bench::make_in_layout(w, h, layout)).first;
  return it->second;
}

const Image& logo1024() {
  static const Image img = bench::make_logo(1024);
  return img;
}
const Image& photo4000() {
  static const Image img = bench::make_photo(4000, 3000, 10);
  return img;
}

void set_pixel_rate(benchmark::State& state, const Image& src) {
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(src.width) * src.height / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

// ---- decode -------------------------------------------------------------------

void BM_DecodePng(benchmark::State& state, int which) {
  const Image src = which == 0 ? bench::make_logo(1024) : bench::make_photo(2000, 2000, 6);
  const std::vector<uint8_t> file = bench::encode_png(src);
  for (auto _ : state) {
    auto img = icon_converter::decode_memory(icon_converter::Format::Png, file, {});
    if (!img) state.SkipWithError(img.error().message.c_str());
    benchmark::DoNotOptimize(img);
  }
  set_pixel_rate(state, src);
}
BENCHMARK_CAPTURE(BM_DecodePng, logo1024_rgba, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePng, photo2000_rgb, 1)->Unit(benchmark::kMillisecond);

void BM_DecodeJpeg(benchmark::State& state) {
  const std::vector<uint8_t> file = bench::encode_jpeg(photo4000(), 90);
  for (auto _ : state) {
    auto img = icon_converter::decode_memory(icon_converter::Format::Jpeg, file, {});
    if (!img) state.SkipWithError(img.error().message.c_str());
    benchmark::DoNotOptimize(img);
  }
  set_pixel_rate(state, photo4000());
}
BENCHMARK(BM_DecodeJpeg)->Name("BM_DecodeJpeg/photo4000_q90")->Unit(benchmark::kMillisecond);

// ---- resampling -----------------------------------------------------------------

// Every layout, one 1000 x 750 source, down to the largest and the smallest size.
void BM_Resample(benchmark::State& state) {
  const auto layout = icon_converter::ALL_LAYOUTS[state.range(0)];
  const auto size = static_cast<uint32_t>(state.range(1));
  const Image& src = cached_layout(1000, 750, layout);
  state.SetLabel(layout_name(layout));
  for (auto _ : state) benchmark::DoNotOptimize(icon_converter::resample(src, size, size));
  set_pixel_rate(state, src);
}
BENCHMARK(BM_Resample)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {256, 16}})
    ->Unit(benchmark::kMicrosecond);

// All six sizes from the two real-world shaped sources.
void BM_ResampleSixSizes(benchmark::State& state, int which) {
  const Image& src = which == 0 ? logo1024() : photo4000();
  for (auto _ : state) {
    for (uint32_t size : icon_converter::ICON_SIZES) {
      benchmark::DoNotOptimize(icon_converter::resample(src, size, size));
    }
  }
  set_pixel_rate(state, src);
}
BENCHMARK_CAPTURE(BM_ResampleSixSizes, logo1024_rgba, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleSixSizes, photo4000_rgb, 1)->Unit(benchmark::kMillisecond);

// The scalar yardstick, for scale: the same 1000 x 750 RGBA8 source to 256.
void BM_ResampleReference(benchmark::State& state) {
  const Image& src = cached_layout(1000, 750, Layout::RGBA8);
  for (auto _ : state) benchmark::DoNotOptimize(icon_converter::resample_reference(src, 256, 256));
  set_pixel_rate(state, src);
}
BENCHMARK(BM_ResampleReference)->Unit(benchmark::kMillisecond);

// ---- RGBA8 conversion and PNG encoding ------------------------------------------

void BM_ToRgba8(benchmark::State& state) {
  const auto layout = icon_converter::ALL_LAYOUTS[state.range(0)];
  const Image& src = cached_layout(256, 256, layout);
  state.SetLabel(layout_name(layout));
  for (auto _ : state) benchmark::DoNotOptimize(icon_converter::to_rgba8(src));
  set_pixel_rate(state, src);
}
BENCHMARK(BM_ToRgba8)->DenseRange(0, 9, 1)->Unit(benchmark::kMicrosecond);

// A 256 icon of the logo (compresses well) and of the photo (noisy).
const std::vector<uint8_t>& icon256(int which) {
  static const std::vector<uint8_t> logo =
      icon_converter::to_rgba8(icon_converter::resample(logo1024(), 256, 256));
  static const std::vector<uint8_t> photo =
      icon_converter::to_rgba8(icon_converter::resample(cached_layout(1000, 750, Layout::RGBA8), 256, 256));
  return which == 0 ? logo : photo;
}

void BM_EncodePng(benchmark::State& state, int which) {
  const auto& rgba = icon256(which);
  for (auto _ : state) {
    auto png = icon_converter::encode_png_rgba8(rgba, 256, 256);
    if (!png) state.SkipWithError(png.error().message.c_str());
    benchmark::DoNotOptimize(png);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rgba.size()));
}
BENCHMARK_CAPTURE(BM_EncodePng, logo256, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EncodePng, photo256, 1)->Unit(benchmark::kMicrosecond);

void BM_FastZlib(benchmark::State& state, int which) {
  const auto& rgba = icon256(which);
  for (auto _ : state) benchmark::DoNotOptimize(icon_converter::fast_zlib::compress_fast(rgba));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rgba.size()));
}
BENCHMARK_CAPTURE(BM_FastZlib, logo256, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FastZlib, photo256, 1)->Unit(benchmark::kMicrosecond);

// ---- whole conversion -----------------------------------------------------------

// A private folder holding one input; each iteration's icon is removed untimed, so
// every conversion gets the first candidate name.
class ConvertFixture {
 public:
  ConvertFixture(const char* name, const std::vector<uint8_t>& bytes) {
    dir_ = std::filesystem::temp_directory_path() / ("vellumet-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    input_ = dir_ / name;
    std::ofstream(input_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~ConvertFixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& input() const { return input_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path input_;
};

void BM_Convert(benchmark::State& state, int which) {
  const ConvertFixture fx(which == 0 ? "logo1024.png" : "photo4000.jpg",
                          which == 0 ? bench::encode_png(logo1024()) : bench::encode_jpeg(photo4000(), 90));
  for (auto _ : state) {
    auto out = icon_converter::convert_to_ico(fx.input());
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      break;
    }
    state.PauseTiming();
    std::filesystem::remove(*out);
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_Convert, logo1024_png, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, photo4000_jpg, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
