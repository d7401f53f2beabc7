#include "icon_converter/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "icon_converter/decode.h"
#include "icon_converter/os_error.h"
#include "icon_converter/size_image.h"
#include "stream_load.h"

namespace icon_converter {
namespace {

constexpr size_t WRITE_BUFFER_BYTES = 8192;
constexpr uint32_t ICO_HEADER_BYTES = 6;
constexpr uint32_t ICO_ENTRY_BYTES = 16;

// The stem as the extension rule sees it: a leading full stop is part of the name.
std::string stem_of(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::filesystem::path candidate_path(const std::filesystem::path& input, uint32_t counter) {
  const std::string stem = stem_of(input.filename().string());
  const std::string name = counter == 0 ? stem + ".ico" : stem + "_(" + std::to_string(counter) + ").ico";
  return input.parent_path() / name;
}

// Anything whose metadata can be read is taken; any error counts as absent.
bool path_taken(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The icon file behind an 8 KiB write buffer. Closing hands the buffered bytes to
// the file on every path, so a failed call leaves what it managed to write.
class BufferedFile {
 public:
  explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(WRITE_BUFFER_BYTES); }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile() {
    if (fd_ >= 0) {
      (void)flush();
      ::close(fd_);
    }
  }

  Status write(std::span<const uint8_t> bytes) {
    if (bytes.size() > WRITE_BUFFER_BYTES - buffer_.size()) {
      if (auto s = flush(); !s) return s;
    }
    if (bytes.size() >= WRITE_BUFFER_BYTES) return write_all(bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return ok();
  }
  Status write_u8(uint8_t v) { return write(std::span<const uint8_t>(&v, 1)); }
  Status write_u16(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return write(b);
  }
  Status write_u32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    return write(b);
  }

  Status flush() {
    if (buffer_.empty()) return ok();
    auto s = write_all(buffer_);
    buffer_.clear();  // bytes that failed to land are not offered twice
    return s;
  }

  Status close() {
    auto s = flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && s) return os_error(errno);
    return s;
  }

 private:
  Status write_all(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return ok();
  }

  int fd_;
  std::vector<uint8_t> buffer_;
};

Error step_error(const char* prefix, const Error& cause) {
  return Error{cause.kind, std::string(prefix) + cause.message};
}

struct Created {
  std::filesystem::path path;
  int fd;
};

// Creates the first free name exclusively: a name that appears between the test and
// the creation is skipped, so an existing file is never truncated, even by a race.
Result<Created> create_output(const std::filesystem::path& input) {
  uint32_t counter = 0;
  for (;;) {
    std::filesystem::path candidate = candidate_path(input, counter);
    while (path_taken(candidate)) candidate = candidate_path(input, ++counter);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return Created{candidate, fd};
    if (errno != EEXIST) return os_error(errno);
    ++counter;
  }
}

}  // namespace

std::filesystem::path free_output_path(const std::filesystem::path& input) {
  uint32_t counter = 0;
  std::filesystem::path candidate = candidate_path(input, counter);
  while (path_taken(candidate)) candidate = candidate_path(input, ++counter);
  return candidate;
}

Result<std::filesystem::path> convert_to_ico(const std::filesystem::path& input, const Limits& limits) {
  // Every size is made while the source is decoded, row by row, so the whole decoded
  // picture is never held; the file is created only once decoding has succeeded.
  std::vector<TargetSize> targets;
  for (uint32_t size : ICON_SIZES) targets.push_back({size, size});
  auto resized = load_resized(input, limits, targets);
  if (!resized) return step_error("이미지 로드 실패: ", resized.error());

  auto created = create_output(input);
  if (!created) return step_error("파일 생성 실패: ", created.error());
  BufferedFile file(created->fd);

  for (uint16_t field : {uint16_t{0}, uint16_t{1}, static_cast<uint16_t>(ICON_SIZES.size())}) {
    if (auto s = file.write_u16(field); !s) return step_error("헤더 쓰기 실패: ", s.error());
  }

  std::vector<std::vector<uint8_t>> encoded;
  encoded.reserve(ICON_SIZES.size());
  for (size_t i = 0; i < ICON_SIZES.size(); ++i) {
    auto png = encode_png_rgba8(to_rgba8((*resized)[i]), ICON_SIZES[i], ICON_SIZES[i]);
    if (!png) return step_error("PNG 인코딩 실패: ", png.error());
    encoded.push_back(std::move(*png));
    (*resized)[i].pixels = {};
  }

  uint64_t offset = ICO_HEADER_BYTES + ICO_ENTRY_BYTES * ICON_SIZES.size();
  for (size_t i = 0; i < ICON_SIZES.size(); ++i) {
    const auto side = static_cast<uint8_t>(ICON_SIZES[i] % 256);
    const auto length = static_cast<uint32_t>(encoded[i].size());
    Status s = file.write_u8(side);
    if (s) s = file.write_u8(side);
    if (s) s = file.write_u8(0);   // colour count
    if (s) s = file.write_u8(0);   // reserved
    if (s) s = file.write_u16(1);  // colour planes
    if (s) s = file.write_u16(32);
    if (s) s = file.write_u32(length);
    if (s) s = file.write_u32(static_cast<uint32_t>(offset));
    if (!s) return step_error("디렉토리 엔트리 쓰기 실패: ", s.error());
    offset += length;
  }

  for (const auto& stream : encoded) {
    if (auto s = file.write(stream); !s) return step_error("이미지 데이터 쓰기 실패: ", s.error());
  }
  if (auto s = file.close(); !s) return step_error("이미지 데이터 쓰기 실패: ", s.error());
  return created->path;
}

}  // namespace icon_converter
