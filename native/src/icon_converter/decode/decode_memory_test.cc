// Peak memory of decoding, measured in a child process so that each case starts from
// the same state and a runaway allocation cannot take the test binary with it. A file
// that claims a picture near the cap and then ends must cost little more than what
// its data filled; a whole picture at the cap stays within the cap plus a margin.
#include <gtest/gtest.h>
#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "icon_converter/decode.h"
#include "test_util.h"

using namespace icon_converter;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

constexpr long MIB = 1024;  // in KiB

struct Measured {
  bool decoded = false;
  long growth_kib = -1;  // peak resident memory during the decode, above the start
  char message[256] = {};
};

#ifdef _WIN32
// Resident memory now and its peak so far, in KiB. The process is fresh (see
// measure()), so the peak has seen nothing but starting up.
void resident_kib(long& now, long& peak) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
    now = peak = -1;
    return;
  }
  now = static_cast<long>(counters.WorkingSetSize / 1024);
  peak = static_cast<long>(counters.PeakWorkingSetSize / 1024);
}
#else
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

void resident_kib(long& now, long& peak) {
  now = status_kib("VmRSS:");
  peak = status_kib("VmHWM:");
}
#endif

// Decodes in this process, which does nothing else meanwhile.
Measured measure_here(Format format, const std::vector<uint8_t>& file) {
#ifndef _WIN32
  // Peak resident memory restarts from the current value.
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
#endif
  Measured m;
  long before = -1, peak_before = -1;
  resident_kib(before, peak_before);
  {
    auto image = decode_memory(format, file, Limits{});
    m.decoded = image.has_value();
    if (!image) std::snprintf(m.message, sizeof m.message, "%s", image.error().message.c_str());
    long now = -1, peak = -1;
    resident_kib(now, peak);
    // A start-up peak above the start only makes the figure larger, never hides growth.
    m.growth_kib = before < 0 || peak < 0 ? -1 : peak - before;
  }
  return m;
}

#ifdef _WIN32
// Windows has no fork: the test program starts again with the case's number in the
// environment, measures that case alone and leaves the result in a file.
constexpr const wchar_t* CASE_VARIABLE = L"VELLUMET_MEMORY_CASE";
constexpr const wchar_t* RESULT_VARIABLE = L"VELLUMET_MEMORY_RESULT";

// In the child: the case to measure and where its result goes; -1 in the test itself.
int case_to_measure(std::wstring& result_path) {
  wchar_t value[32768];
  if (::GetEnvironmentVariableW(CASE_VARIABLE, value, 32768) == 0) return -1;
  const int index = static_cast<int>(std::wcstol(value, nullptr, 10));
  if (::GetEnvironmentVariableW(RESULT_VARIABLE, value, 32768) == 0) return -1;
  result_path = value;
  return index;
}

Measured measure(int index, const std::filesystem::path& result) {
  if (!test_util::run_self_alone(L"DecodeMemory.PeakStaysWithinWhatTheDataReached",
                                 {{CASE_VARIABLE, std::to_wstring(index)}, {RESULT_VARIABLE, result.wstring()}})) {
    return {};
  }
  Measured m;
  std::ifstream in(result, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(&m), sizeof m)) return {};
  return m;
}
#else
Measured measure(Format format, const std::vector<uint8_t>& file) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const Measured m = measure_here(format, file);
    (void)!write(fds[1], &m, sizeof m);
    _exit(0);
  }
  close(fds[1]);
  Measured m;
  const ssize_t got = read(fds[0], &m, sizeof m);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof m)) m.growth_kib = -1;
  return m;
}
#endif

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) { put16(out, v & 0xffff), put16(out, v >> 16); }
void put32be(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// BMP file header and 40-byte info header; the pixel data starts right after `palette`.
std::vector<uint8_t> bmp_header(uint32_t width, uint32_t height, uint16_t bits, uint32_t compression,
                                const std::vector<uint8_t>& palette) {
  std::vector<uint8_t> out = {'B', 'M'};
  put32(out, 0), put32(out, 0), put32(out, 14 + 40 + uint32_t(palette.size()));
  put32(out, 40), put32(out, width), put32(out, height), put16(out, 1), put16(out, bits), put32(out, compression);
  put32(out, 0), put32(out, 0), put32(out, 0), put32(out, uint32_t(palette.size() / 4)), put32(out, 0);
  out.insert(out.end(), palette.begin(), palette.end());
  return out;
}

// A GIF screen of width x height with a two-colour table, then `rest`.
std::vector<uint8_t> gif_screen(uint16_t width, uint16_t height, const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  put16(out, width), put16(out, height);
  out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Little-endian TIFF, 8-bit RGB, one deflate strip holding `strip`.
std::vector<uint8_t> tiff_rgb_deflate(uint32_t width, uint32_t height, const std::vector<uint8_t>& strip) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  put32(out, 8);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const uint32_t entries = 9;
  const uint32_t bits_at = 8 + 2 + entries * 12 + 4, strip_at = bits_at + 6;
  const Entry dir[] = {{256, 4, 1, width},  {257, 4, 1, height}, {258, 3, 3, bits_at},
                       {259, 3, 1, 8},      {262, 3, 1, 2},      {273, 4, 1, strip_at},
                       {277, 3, 1, 3},      {278, 4, 1, height}, {279, 4, 1, uint32_t(strip.size())}};
  put16(out, entries);
  for (const Entry& e : dir) put16(out, e.tag), put16(out, e.type), put32(out, e.count), put32(out, e.value);
  put32(out, 0);
  put16(out, 8), put16(out, 8), put16(out, 8);
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

void png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32be(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32be(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Interlaced RGBA PNG whose data stops after `filled` bytes of the first pass.
std::vector<uint8_t> png_interlaced_cut(uint32_t width, uint32_t height, size_t filled) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  put32be(ihdr, width), put32be(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 1});
  png_chunk(out, "IHDR", ihdr);
  const std::vector<uint8_t> raw(filled, 0);
  std::vector<uint8_t> packed(compressBound(uLong(raw.size())));
  uLongf packed_size = uLongf(packed.size());
  compress(packed.data(), &packed_size, raw.data(), uLong(raw.size()));
  // The stream is cut before its checksum, so the decoder wants more data.
  packed.resize(packed_size - 4);
  png_chunk(out, "IDAT", packed);
  return out;
}

std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// Radiance scanlines of `width` (> 32767, so stored flat): one pixel, then repeats.
std::vector<uint8_t> hdr_flat(uint32_t width, uint32_t height) {
  auto out = text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                  std::to_string(width) + "\n");
  const uint32_t repeats = width - 1;
  for (uint32_t y = 0; y < height; ++y) {
    out.insert(out.end(), {100, 50, 25, 128});
    out.insert(out.end(), {1, 1, 1, uint8_t(repeats)});
    out.insert(out.end(), {1, 1, 1, uint8_t(repeats >> 8)});
    out.insert(out.end(), {1, 1, 1, uint8_t(repeats >> 16)});
  }
  return out;
}

// One run-length scanline of `width` (8..32767) for every channel, then zeros.
std::vector<uint8_t> hdr_one_row(uint32_t width, uint32_t height) {
  auto out = text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                  std::to_string(width) + "\n");
  out.insert(out.end(), {2, 2, uint8_t(width >> 8), uint8_t(width)});
  for (int c = 0; c < 4; ++c) {
    for (uint32_t x = 0; x < width; x += 127) out.insert(out.end(), {uint8_t(128 + std::min(127u, width - x)), 90});
  }
  out.resize(out.size() + size_t{height} * 4, 0);
  return out;
}

// A QOI picture of width x height, one colour, in runs of 62.
std::vector<uint8_t> qoi_runs(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out = {'q', 'o', 'i', 'f'};
  put32be(out, width), put32be(out, height);
  out.insert(out.end(), {4, 0, 0xff, 10, 20, 30, 255});
  const uint64_t pixels = uint64_t{width} * height - 1;
  out.resize(out.size() + pixels / 62, 0xfd);
  if (pixels % 62) out.push_back(uint8_t(0xc0 | (pixels % 62 - 1)));
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

// A RIFF WebP holding one chunk of `fourcc` that claims `claimed` bytes and carries `data`.
std::vector<uint8_t> webp_chunk(const char* fourcc, uint32_t claimed, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  put32(out, 4 + 8 + claimed);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  out.insert(out.end(), fourcc, fourcc + 4);
  put32(out, claimed);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A lossless WebP of width x height with alpha, whose data ends after its header.
std::vector<uint8_t> webp_lossless_header(uint32_t width, uint32_t height) {
  const uint64_t bits = uint64_t{width - 1} | uint64_t{height - 1} << 14 | uint64_t{1} << 28;
  std::vector<uint8_t> header = {0x2f};
  for (int i = 0; i < 4; ++i) header.push_back(uint8_t(bits >> (8 * i)));
  return webp_chunk("VP8L", 1 << 20, header);
}

// A lossy key frame of width x height whose first partition claims 64 KiB and carries 64 bytes.
std::vector<uint8_t> webp_lossy_cut(uint32_t width, uint32_t height) {
  const uint32_t tag = 1u << 4 | (64u * 1024) << 5;  // key frame, shown, first partition size
  std::vector<uint8_t> frame = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(tag >> 16), 0x9d, 0x01, 0x2a};
  put16(frame, width), put16(frame, height);
  frame.resize(frame.size() + 64, 0x55);
  return webp_chunk("VP8 ", 1 << 20, frame);
}

}  // namespace

TEST(DecodeMemory, PeakStaysWithinWhatTheDataReached) {
  if (SANITIZED) GTEST_SKIP() << "resident memory means nothing under a sanitizer";
  const long FAILED_FILE = 16 * MIB;  // the few buffers a decoder needs besides the picture
  const long AT_CAP = (512 + 128) * MIB;
  auto file = [](const char* name) { return test_util::read_file(test_util::data_path(std::string("memory/") + name)); };
  const struct {
    const char* name;
    Format format;
    std::vector<uint8_t> file;
    bool decodes;
    long max_growth_kib;
  } cases[] = {
      // 16384 x 10000 RGB8 is 469 MiB.
      {"BMP header without pixel data", Format::Bmp, bmp_header(16384, 10000, 24, 0, {}), false, FAILED_FILE},
      {"RLE8 BMP cut after one row", Format::Bmp,
       [] {
         auto f = bmp_header(16384, 10000, 8, 1, {0, 0, 255, 0});
         for (int i = 0; i < 64; ++i) f.insert(f.end(), {255, 0});
         f.insert(f.end(), {0, 0, 0, 2, 255, 255});  // end of line, a long jump up, and no end marker
         return f;
       }(),
       false, FAILED_FILE},
      // 16384 x 8192 RGBA8 is exactly the cap.
      {"GIF screen without a frame", Format::Gif, gif_screen(16384, 8192, {0x3b}), false, FAILED_FILE},
      {"GIF frame cut in its first bytes", Format::Gif,
       gif_screen(16384, 8192, {0x2c, 0, 0, 0, 0, 0x00, 0x40, 0x00, 0x20, 0, 2, 4, 0x84, 0x8f, 0xa9, 0xcb}), false,
       FAILED_FILE},
      {"TIFF with a 2-byte deflate strip", Format::Tiff, tiff_rgb_deflate(16384, 10000, {0x78, 0x9c}), false,
       FAILED_FILE},
      {"HDR cut after its first row", Format::Hdr, hdr_one_row(8192, 5000), false, FAILED_FILE},
      {"interlaced PNG cut in its first pass", Format::Png, png_interlaced_cut(16384, 8192, 64 * 1024), false,
       FAILED_FILE},
      {"OpenEXR without pixel data", Format::OpenExr, file("exr_no_data.exr"), false, FAILED_FILE},
      // 16384 x 8192 RGBA8 is the cap; 16383 x 10000 RGB8 is 469 MiB.
      {"lossless WebP that ends after its header", Format::WebP, webp_lossless_header(16384, 8192), false, FAILED_FILE},
      {"lossy WebP cut in its first partition", Format::WebP, webp_lossy_cut(16383, 10000), false, FAILED_FILE},
      // 12000 x 12000 progressive, cut 64 KiB in: its blocks need more than that.
      {"progressive JPEG cut in its first scan", Format::Jpeg, file("jpeg_progressive_cut.jpg"), false, FAILED_FILE},
      // What cannot be told from the size: 46 KiB of first scan reach each of the
      // 375,000 blocks of a 4000 x 4000 picture, whose coefficients (128 bytes a
      // block, 46 MiB) the library clears as it goes. Up to 1 KiB per byte of data.
      {"progressive JPEG ending after its first scan", Format::Jpeg, file("jpeg_progressive_first_scan.jpg"), false,
       FAILED_FILE + 48 * MIB},
      // Whole pictures near the cap, from a few kilobytes.
      {"Group 4 TIFF 16384 x 8192", Format::Tiff, file("g4_16384x8192.tif"), true, AT_CAP},
      {"lossless WebP 8192 x 4096", Format::WebP, file("webp_lossless_8192x4096.webp"), true, AT_CAP},
      {"lossy WebP 8192 x 4096", Format::WebP, file("webp_lossy_8192x4096.webp"), true, AT_CAP},
      {"QOI at the cap", Format::Qoi, qoi_runs(16384, 8192), true, AT_CAP},
      // Pixels at the cap, but so wide that resizing them would take several hundred
      // MiB more: refused before the buffer.
      {"HDR 174762 x 255", Format::Hdr, hdr_flat(174762, 255), false, FAILED_FILE},
  };
#ifdef _WIN32
  std::wstring result_path;
  if (const int only = case_to_measure(result_path); only >= 0) {
    // The child started by measure(): one case, its result in the file, and out.
    if (static_cast<size_t>(only) < std::size(cases)) {
      const Measured m = measure_here(cases[only].format, cases[only].file);
      std::ofstream(std::filesystem::path(result_path), std::ios::binary)
          .write(reinterpret_cast<const char*>(&m), sizeof m);
    }
    std::fflush(nullptr);
    std::_Exit(0);
  }
  test_util::TempDir results;
#endif
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    const Measured m = measure(static_cast<int>(i), results / ("case" + std::to_string(i)));
#else
    const Measured m = measure(c.format, c.file);
#endif
    ASSERT_GE(m.growth_kib, 0) << "the measuring child failed";
    EXPECT_EQ(m.decoded, c.decodes) << m.message;
    EXPECT_LE(m.growth_kib, c.max_growth_kib) << m.growth_kib / MIB << " MiB";
  }
}

TEST(DecodeTiff, GarbageFaxDataIsAFormatError) {
  auto image = decode_memory(Format::Tiff, test_util::read_file(test_util::data_path("memory/g4_garbage.tif")),
                             Limits{});
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().kind, ErrorKind::Decode);
  EXPECT_EQ(image.error().message.rfind("Format error decoding Tiff: ", 0), 0u) << image.error().message;
}
