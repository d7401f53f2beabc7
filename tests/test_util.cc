#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace test_util {

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  // Binary mode matters on Windows, where text mode would turn CR LF into LF and change the bytes
  // under test.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream buffer iterators deliver every byte, whitespace included; an empty file gives an empty
  // vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also lands here, since it leaves the stream in a failed state and the write then
  // does nothing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  // create_directory reports whether it made the folder, so a name another run
  // holds is skipped, as mkdtemp would (which Windows lacks).
  std::random_device seed;
  std::mt19937_64 random(seed());
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / ("vellumet-test-" + std::to_string(random()));
    // False means the name is taken, so the loop draws another; other errors, such as a missing
    // parent folder, throw at once.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing, which would end the whole test
  // program; a failed removal just leaves the folder behind.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal works.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path data_path(const std::string& relative) {
  // An absolute `relative` would replace the data folder rather than extend it, as path's
  // operator/ does.
  return std::filesystem::path(VELLUMET_TEST_DATA) / relative;
}

std::optional<std::filesystem::path> refusing_folder(const TempDir& dir) {
  namespace fs = std::filesystem;
#ifdef _WIN32
  // Windows folders refuse through access lists that the emulator the tests run
  // under does not keep; its drive Z: shows the host's files, whose kernel folder
  // refuses new files as the host does. Elsewhere the codes are tested as a table.
  (void)dir;
  if (fs::is_directory("Z:\\sys\\kernel")) return fs::path("Z:\\sys");
  return std::nullopt;
#else
  if (::geteuid() == 0) return fs::is_directory("/sys") ? std::optional<fs::path>("/sys") : std::nullopt;
  fs::create_directory(dir / "read-only");
  fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  return dir / "read-only";
#endif
}

}  // namespace test_util

#include <png.h>
// jpeglib.h expects size_t and FILE to be declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <cstring>
#include <random>

namespace test_util {

std::vector<uint8_t> encode_png(uint32_t width, uint32_t height, int channels, int bit_depth,
                                const std::vector<uint8_t>& pixels) {
  // Indexed directly by channel count, so 3 picks RGB; entry 0 only fills the gap, and `channels`
  // must be 1 to 4.
  static const int COLOR_TYPES[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                    PNG_COLOR_TYPE_RGBA};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  auto* out = new std::vector<uint8_t>();
  // libpng reports an error by jumping back here with a non-zero value. `out` is set before setjmp
  // and not reassigned later, so it still holds the vector to delete.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    delete out;
    throw std::runtime_error("libpng failed to write a fixture");
  }
  png_set_write_fn(
      png, out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, bit_depth, COLOR_TYPES[channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first: 0x1234 lies in memory as 34 12 and is written as 12
  // 34.
  if (bit_depth == 16) png_set_swap(png);  // our samples are native (little-endian) uint16
  // Rows are packed without padding: 2 RGBA pixels at 16 bits take 2 * 4 * 2 = 16 bytes. `pixels`
  // must hold `height` such rows, as its size is not checked.
  const size_t row = size_t{width} * static_cast<size_t>(channels) * static_cast<size_t>(bit_depth / 8);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels.data() + y * row));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::vector<uint8_t> result = std::move(*out);
  delete out;
  return result;
}

std::vector<uint8_t> encode_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // The error manager goes in first because creating the compressor can already report errors. The
  // standard one prints a message and exits the process, so nothing is thrown here.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Starting from a null buffer, libjpeg allocates and grows the memory itself and leaves it to
  // the caller to free.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults are derived from the input colour space, so that is set before, and the quality,
  // which they would overwrite, after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t{cinfo.next_scanline} * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Copied only after finishing, which flushes the last bytes and settles `buffer` and `size`;
  // destroying the compressor does not free this buffer.
  std::vector<uint8_t> out(buffer, buffer + size);
  free(buffer);
  return out;
}

std::vector<uint8_t> decode_png_rgba8(const std::vector<uint8_t>& data, uint32_t* width, uint32_t* height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    throw std::runtime_error(std::string("libpng: ") + image.message);
  }
  // Makes libpng convert whatever the stream holds to 8-bit RGBA. It must precede PNG_IMAGE_SIZE,
  // which depends on the format: 2 x 2 pixels need 16 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("libpng: ") + image.message);
  }
  *width = image.width;
  *height = image.height;
  return pixels;
}

std::vector<uint8_t> noise(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(bytes);
  // Keeps the low 8 bits of each draw. The standard fixes mt19937's sequence, so a seed gives the
  // same bytes on every platform.
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

}  // namespace test_util

#ifdef _WIN32
namespace test_util {

std::wstring environment(const wchar_t* name) {
  // Room for the longest value Windows allows, 32767 characters and a null. The call returns the
  // length without the null, or 0 when unset, which shrinks the string to empty.
  std::wstring value(32768, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return value;
}

bool run_self_alone(const std::wstring& test_name,
                    const std::vector<std::pair<const wchar_t*, std::wstring>>& variables) {
  wchar_t self[MAX_PATH];
  if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return false;
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + test_name + L" --gtest_brief=1";
  // The child gets no environment block of its own and inherits this one, so the variables are set
  // before the start and deleted right after it, even when it failed.
  for (const auto& [name, value] : variables) ::SetEnvironmentVariableW(name, value.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Only standard error is handed over; the output handle stays null, which silences the child's
  // report.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, hence the mutable buffer; handle inheritance
  // is on so that the child can use standard error.
  const BOOL started = ::CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &child);
  for (const auto& variable : variables) ::SetEnvironmentVariableW(variable.first, nullptr);
  if (!started) return false;
  ::WaitForSingleObject(child.hProcess, INFINITE);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  // Says that the child ran and ended, not that its test passed: the exit code is not read.
  return true;
}

}  // namespace test_util
#endif
