#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform/files.h"
#endif

namespace test_util {

std::vector<uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh empty folder under the system's temp folder, removed when it goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // `name` is UTF-8, as every path text in this project (a narrow string would be
  // read in the ANSI code page on Windows).
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
  }

 private:
  std::filesystem::path path_;
};

std::filesystem::path data_path(const std::string& relative);

// A folder that refuses new files to this process: one made read-only in `dir`, or,
// for a process that may write anywhere (root), the kernel's own folder of settings.
// nullopt where there is none.
std::optional<std::filesystem::path> refusing_folder(const TempDir& dir);

// The system's own texts for a file, and for a folder on the way to it, that is not
// there, as the engine reports them. POSIX has one error for both; Windows two.
#ifdef _WIN32
inline std::string missing_file_text() { return platform::os_error_text(2); }    // ERROR_FILE_NOT_FOUND
inline std::string missing_folder_text() { return platform::os_error_text(3); }  // ERROR_PATH_NOT_FOUND
#else
inline std::string missing_file_text() { return "No such file or directory (os error 2)"; }
inline std::string missing_folder_text() { return missing_file_text(); }
#endif

#ifdef _WIN32
// The value of an environment variable, empty when it is not set.
std::wstring environment(const wchar_t* name);

// Windows has no fork: a test that must be measured in a process of its own starts
// this test program again, with only `test_name` selected and `variables` set for
// it, and waits for it to end. False when it could not be started. The child's own
// test report would only repeat the parent's; its failures still show on standard
// error.
bool run_self_alone(const std::wstring& test_name,
                    const std::vector<std::pair<const wchar_t*, std::wstring>>& variables);
#endif

}  // namespace test_util

namespace test_util {

// Independent encoders (libpng, libjpeg) for fixtures made inside the tests.
// `channels` 1..4 (grey, grey+alpha, RGB, RGBA), `bit_depth` 8 or 16; 16-bit samples
// are given as native uint16 values packed into `pixels`.
std::vector<uint8_t> encode_png(uint32_t width, uint32_t height, int channels, int bit_depth,
                                const std::vector<uint8_t>& pixels);
std::vector<uint8_t> encode_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

// A flat grey 2 x 2 RGB PNG: the smallest picture that converts, for tests about
// everything around the pixels.
inline std::vector<uint8_t> tiny_png() { return encode_png(2, 2, 3, 8, std::vector<uint8_t>(12, 90)); }

// RGBA8 pixels of a PNG stream, decoded by libpng. Throws on a damaged stream.
std::vector<uint8_t> decode_png_rgba8(const std::vector<uint8_t>& png, uint32_t* width, uint32_t* height);

// Deterministic noise for fixtures.
std::vector<uint8_t> noise(size_t bytes, uint32_t seed);

}  // namespace test_util
