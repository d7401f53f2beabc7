// Micro benchmarks of every stage of a conversion, on generated inputs:
// decode, resampling, RGBA8 conversion, PNG encoding and its zlib coder, and the
// whole conversion from a file.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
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
#include "icon_converter/png_encode.h"
#include "platform/files.h"
#include "resample/resample_test_util.h"
#include "icon_converter/rgba8.h"
#include "resample/resample_simd.h"
#include "resample/parallel_resampler.h"
#include "resample/stream_resampler.h"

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

// ---- inflate: the PNG decoder's zlib against a whole-buffer inflater --------------

// The IDAT payload of a PNG (all chunks joined): the zlib stream a decoder inflates.
std::vector<uint8_t> idat_stream(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> out;
  size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const uint32_t len = (uint32_t{png[pos]} << 24) | (uint32_t{png[pos + 1]} << 16) |
                         (uint32_t{png[pos + 2]} << 8) | uint32_t{png[pos + 3]};
    if (len > png.size() - pos - 12) break;
    if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) {
      out.insert(out.end(), png.begin() + static_cast<long>(pos) + 8,
                 png.begin() + static_cast<long>(pos) + 8 + len);
    }
    pos += size_t{len} + 12;
  }
  return out;
}

// Streaming zlib inflate into one reused 64 KiB window, as a row-by-row decoder
// consumes it, against libdeflate's one-call inflate into a buffer for the whole
// filtered image (which a streaming decoder never holds).
void BM_Inflate(benchmark::State& state, int which, bool whole_buffer) {
  const Image src = which == 0 ? bench::make_logo(1024) : bench::make_photo(2000, 2000, 6);
  const std::vector<uint8_t> z = idat_stream(bench::encode_png(src));
  const size_t raw = (src.row_bytes() + 1) * src.height;
  std::vector<uint8_t> out(whole_buffer ? raw : size_t{1} << 16);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    if (whole_buffer) {
      size_t got = 0;
      if (libdeflate_zlib_decompress(d, z.data(), z.size(), out.data(), out.size(), &got) != LIBDEFLATE_SUCCESS ||
          got != raw) {
        state.SkipWithError("libdeflate failed");
        break;
      }
    } else {
      z_stream s{};
      inflateInit(&s);
      s.next_in = const_cast<Bytef*>(z.data());
      s.avail_in = static_cast<uInt>(z.size());
      int rc = Z_OK;
      while (rc == Z_OK) {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&s, Z_NO_FLUSH);
      }
      inflateEnd(&s);
      if (rc != Z_STREAM_END) {
        state.SkipWithError("zlib failed");
        break;
      }
    }
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raw));
}
BENCHMARK_CAPTURE(BM_Inflate, logo1024_zlib_streaming, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inflate, logo1024_libdeflate_whole, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inflate, photo2000_zlib_streaming, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inflate, photo2000_libdeflate_whole, 1, true)->Unit(benchmark::kMillisecond);

// ---- resampling -----------------------------------------------------------------

// Every layout, one 1000 x 750 source, down to the largest and the smallest size.
void BM_Resample(benchmark::State& state) {
  const auto layout = icon_converter::ALL_LAYOUTS[state.range(0)];
  const auto size = static_cast<uint32_t>(state.range(1));
  const Image& src = cached_layout(1000, 750, layout);
  state.SetLabel(layout_name(layout));
  for (auto _ : state) benchmark::DoNotOptimize(icon_converter::resample_streamed(src, size, size));
  set_pixel_rate(state, src);
}
BENCHMARK(BM_Resample)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {256, 16}})
    ->Unit(benchmark::kMicrosecond);

std::vector<const icon_converter::simd::Kernels*> kernel_sets() {
  const icon_converter::simd::Kernels* list[8] = {};
  const size_t n = icon_converter::simd::supported(list, 8);
  return {list, list + n};
}

// All six sizes in one sweep over the rows, as a conversion makes them, with each
// instruction set this CPU runs (the last one is what the engine picks).
void BM_SixSizesOneSweep(benchmark::State& state, int which) {
  const Image& src = which == 0 ? logo1024() : photo4000();
  const auto sets = kernel_sets();
  if (static_cast<size_t>(state.range(0)) >= sets.size()) {
    state.SkipWithError("instruction set not supported here");
    return;
  }
  const auto& kernels = *sets[static_cast<size_t>(state.range(0))];
  state.SetLabel(kernels.name);
  std::vector<icon_converter::TargetSize> targets;
  for (uint32_t size : icon_converter::ICON_SIZES) targets.push_back({size, size});
  for (auto _ : state) {
    icon_converter::StreamResampler r(targets, kernels);
    r.begin(src.width, src.height, src.layout);
    for (uint32_t y = 0; y < src.height; ++y) r.row({src.pixels.data() + y * src.row_bytes(), src.row_bytes()});
    benchmark::DoNotOptimize(r.finish());
  }
  set_pixel_rate(state, src);
}
BENCHMARK_CAPTURE(BM_SixSizesOneSweep, logo1024_rgba, 0)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixSizesOneSweep, photo4000_rgb, 1)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A line one pixel wide and 4 Mi rows tall, already decoded and handed over 4096
// rows at a time: its six sizes on one resampler on this thread (0), and through the
// ParallelResampler as a conversion makes them, on threads of their own (1). Real time: the
// threads work side by side.
void BM_LineSixSizes(benchmark::State& state) {
  static const Image src = cached_layout(1, uint32_t{1} << 22, Layout::L8);
  std::vector<icon_converter::TargetSize> targets;
  for (uint32_t size : icon_converter::ICON_SIZES) targets.push_back({size, size});
  auto feed = [&](icon_converter::RowSink& sink) {
    sink.begin(src.width, src.height, src.layout);
    for (uint32_t y = 0; y < src.height; y += 4096) sink.rows({src.pixels.data() + y, 4096}, 4096);
  };
  for (auto _ : state) {
    if (state.range(0) == 0) {
      icon_converter::StreamResampler r(targets);
      feed(r);
      benchmark::DoNotOptimize(r.finish());
    } else {
      icon_converter::ParallelResampler r(targets);
      feed(r);
      benchmark::DoNotOptimize(r.finish());
    }
  }
  set_pixel_rate(state, src);
}
BENCHMARK(BM_LineSixSizes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A band four rows high and 2^17 pixels wide (RGBA), which every size enlarges
// vertically: its six sizes on one resampler on this thread (0), and through the
// ParallelResampler on threads of their own (1).
void BM_BandSixSizes(benchmark::State& state) {
  static const Image src = cached_layout(uint32_t{1} << 17, 4, Layout::RGBA8);
  std::vector<icon_converter::TargetSize> targets;
  for (uint32_t size : icon_converter::ICON_SIZES) targets.push_back({size, size});
  auto feed = [&](icon_converter::RowSink& sink) {
    sink.begin(src.width, src.height, src.layout);
    for (uint32_t y = 0; y < src.height; ++y) sink.row({src.pixels.data() + y * src.row_bytes(), src.row_bytes()});
  };
  size_t working = 0;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      icon_converter::StreamResampler r(targets);
      feed(r);
      working = r.working_bytes();
      benchmark::DoNotOptimize(r.finish());
    } else {
      icon_converter::ParallelResampler r(targets);
      feed(r);
      benchmark::DoNotOptimize(r.finish());
    }
  }
  set_pixel_rate(state, src);
  if (working != 0) state.counters["working_MiB"] = static_cast<double>(working) / (1 << 20);
}
BENCHMARK(BM_BandSixSizes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A source 8 pixels wide (RGBA: past the narrow sources' 16 samples) and 2^20 or 2^22
// rows tall, down to all six sizes on one resampler: every output row keeps a weight
// list of tens of thousands of weights (a megabyte and more at 2^22), and 48 does not
// divide the height, so its rows each take a list of their own.
void BM_TallSixSizes(benchmark::State& state) {
  const Image& src = cached_layout(8, uint32_t{1} << state.range(0), Layout::RGBA8);
  std::vector<icon_converter::TargetSize> targets;
  for (uint32_t size : icon_converter::ICON_SIZES) targets.push_back({size, size});
  for (auto _ : state) {
    icon_converter::StreamResampler r(targets);
    r.begin(src.width, src.height, src.layout);
    const size_t chunk = 4096;
    for (uint32_t y = 0; y < src.height; y += chunk) {
      r.rows({src.pixels.data() + y * src.row_bytes(), src.row_bytes() * chunk}, chunk);
    }
    benchmark::DoNotOptimize(r.finish());
  }
  set_pixel_rate(state, src);
}
BENCHMARK(BM_TallSixSizes)->Arg(20)->Arg(22)->Unit(benchmark::kMillisecond);

// A line one pixel wide and 2^25 rows tall, past where float(i) is exact: there rows
// read their weight memo tap by tap or keep weight lists of a million weights, on one
// resampler on this thread.
void BM_LongLineSixSizes(benchmark::State& state) {
  static const Image src = cached_layout(1, uint32_t{1} << 25, Layout::L8);
  std::vector<icon_converter::TargetSize> targets;
  for (uint32_t size : icon_converter::ICON_SIZES) targets.push_back({size, size});
  for (auto _ : state) {
    icon_converter::StreamResampler r(targets);
    r.begin(src.width, src.height, src.layout);
    for (uint32_t y = 0; y < src.height; y += 4096) r.rows({src.pixels.data() + y, 4096}, 4096);
    benchmark::DoNotOptimize(r.finish());
  }
  set_pixel_rate(state, src);
}
BENCHMARK(BM_LongLineSixSizes)->Unit(benchmark::kMillisecond)->Iterations(1);

// The vertical pass's inner kernel alone: one output row's 8 taps over a 4000-pixel
// RGB row (12000 samples), the accumulator and rows hot in cache.
void BM_VerticalKernel(benchmark::State& state) {
  const auto sets = kernel_sets();
  if (static_cast<size_t>(state.range(0)) >= sets.size()) {
    state.SkipWithError("instruction set not supported here");
    return;
  }
  const auto& k = *sets[static_cast<size_t>(state.range(0))];
  state.SetLabel(k.name);
  constexpr size_t N = 12000, TAPS = 8;
  std::vector<std::vector<float>> rows(TAPS, std::vector<float>(N, 0.5f));
  const float* ptr[TAPS];
  float w[TAPS];
  for (size_t t = 0; t < TAPS; ++t) {
    ptr[t] = rows[t].data();
    w[t] = 0.125f;
  }
  std::vector<float> acc(N);
  for (auto _ : state) {
    for (size_t b0 = 0; b0 < N; b0 += 1024) k.accumulate(acc.data() + b0, ptr, b0, w, TAPS, std::min<size_t>(1024, N - b0), true);
    benchmark::ClobberMemory();
  }
  state.counters["MAC/s"] =
      benchmark::Counter(static_cast<double>(N * TAPS), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VerticalKernel)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The horizontal pass's kernel: one 16-row group of a 4000-pixel row (grey or RGB)
// down to 256 columns (about 94 taps each), handed over as the resampler does.
void BM_HorizontalKernel(benchmark::State& state) {
  const auto sets = kernel_sets();
  if (static_cast<size_t>(state.range(0)) >= sets.size()) {
    state.SkipWithError("instruction set not supported here");
    return;
  }
  const auto& k = *sets[static_cast<size_t>(state.range(0))];
  state.SetLabel(k.name);
  constexpr size_t W = 4000, OUT = 256, TAPS = 94;
  constexpr size_t PIXELS = icon_converter::simd::Kernels::HORIZONTAL_PIXELS;
  const auto C = static_cast<size_t>(state.range(1));
  std::vector<float> group(W * C * icon_converter::simd::GROUP_ROWS, 0.25f);
  std::vector<float> w(TAPS, 1.0f / TAPS);
  float out[4 * icon_converter::simd::GROUP_ROWS * PIXELS];
  uint32_t first[PIXELS];
  const float* ws[PIXELS];
  size_t taps[PIXELS];
  for (auto _ : state) {
    for (size_t x = 0; x < OUT; x += PIXELS) {
      for (size_t j = 0; j < PIXELS; ++j) {
        first[j] = static_cast<uint32_t>(std::min(W - TAPS, (x + j) * W / OUT));
        ws[j] = w.data();
        taps[j] = TAPS;
      }
      std::fill(std::begin(out), std::end(out), 0.0f);
      k.horizontal(group.data(), C, PIXELS, first, ws, taps, out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["MAC/s"] = benchmark::Counter(static_cast<double>(OUT * TAPS * C * icon_converter::simd::GROUP_ROWS),
                                               benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HorizontalKernel)->ArgsProduct({{0, 1, 2}, {1, 3}})->Unit(benchmark::kMicrosecond);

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
      icon_converter::to_rgba8(icon_converter::resample_streamed(logo1024(), 256, 256));
  static const std::vector<uint8_t> photo =
      icon_converter::to_rgba8(icon_converter::resample_streamed(cached_layout(1000, 750, Layout::RGBA8), 256, 256));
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
  const std::string input = platform::utf8_path(fx.input());
  for (auto _ : state) {
    auto out = icon_converter::convert_to_ico(input);
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      break;
    }
    state.PauseTiming();
    std::filesystem::remove(platform::path_from_utf8(*out));
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_Convert, logo1024_png, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, photo4000_jpg, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
