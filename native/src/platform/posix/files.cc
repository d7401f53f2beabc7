#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/failure.h"

namespace platform {
namespace {

constexpr size_t COPY_BUFFER_BYTES = size_t{1} << 17;

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer);
// either way the text is this thread's own, unlike strerror's.
[[maybe_unused]] const char* message_of(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* message_of(int, const char* buffer) { return buffer; }

Error os_error(int code) {
  Error error{base::ErrorKind::Io, os_error_text(code)};
  error.os_code = code;
  return error;
}

// The path as the system takes it, or the refusal of a NUL inside it.
Result<std::string> system_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return Error{base::ErrorKind::Io, std::string(NUL_IN_PATH_TEXT)};
  }
  return std::string(path);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Status write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return base::ok();
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Where the copy must land: through a symbolic link to the file it names, so the
// link stays a link, as it would if the file were written in place.
std::string resolved_destination(const std::string& destination) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return destination;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(destination.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : destination;
}

Status copy_contents(int from, int to, std::vector<uint8_t>& buffer) {
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return base::ok();
    if (auto s = write_all(to, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n))); !s) return s;
  }
}

// A file made for a moment; removed when this goes unless it was renamed into place,
// whatever way the copy ends (an error return or an exception).
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string name_template) : name_(std::move(name_template)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !renamed_) ::unlink(name_.c_str());
  }

  Status create() {
    fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
    if (fd_ < 0) return os_error(errno);
    created_ = true;
    return base::ok();
  }
  int fd() const { return fd_; }
  Status close() {
    if (::close(std::exchange(fd_, -1)) != 0) return os_error(errno);
    return base::ok();
  }
  Status rename_to(const std::string& target) {
    if (::rename(name_.c_str(), target.c_str()) != 0) return os_error(errno);
    renamed_ = true;
    return base::ok();
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool created_ = false;
  bool renamed_ = false;
};

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {};
  const char* message = message_of(::strerror_r(code, buffer, sizeof buffer), buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

Result<InputFile> InputFile::open(std::string_view path) {
  auto name = system_path(path);
  if (!name) return name.error();
  // Without O_NONBLOCK a pipe with no writer would hold this call forever.
  Descriptor fd(::open(name->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error{base::ErrorKind::Io, std::string(NOT_REGULAR_TEXT)};
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error(errno);
  std::FILE* file = ::fdopen(fd.get(), "rb");
  if (file == nullptr) return os_error(errno);
  fd.release();
  return InputFile(file, static_cast<uint64_t>(st.st_size));
}

Status InputFile::read_exact(std::span<uint8_t> out) {
  errno = 0;
  const size_t got = std::fread(out.data(), 1, out.size(), file_);
  if (got == out.size()) return base::ok();
  if (std::ferror(file_)) return os_error(errno != 0 ? errno : EIO);
  return Error{base::ErrorKind::Io, std::string(SHORT_READ_TEXT)};
}

Result<OutputFile> OutputFile::create_new(std::string_view path) {
  auto name = system_path(path);
  if (!name) return name.error();
  const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return os_error(errno);
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status OutputFile::write(std::span<const uint8_t> bytes) { return write_all(static_cast<int>(handle_), bytes); }

Status OutputFile::flush_to_disk() {
  if (::fsync(static_cast<int>(handle_)) != 0) return os_error(errno);
  return base::ok();
}

Status OutputFile::close() {
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (fd >= 0 && ::close(fd) != 0) return os_error(errno);
  return base::ok();
}

bool exists(std::string_view path) {
  auto name = system_path(path);
  struct stat st {};
  // The link itself: O_EXCL refuses a dangling link's name as much as a file's.
  return name && ::lstat(name->c_str(), &st) == 0;
}

bool is_name_taken(const Error& error) { return error.message == os_error_text(EEXIST); }

bool is_folder(std::string_view path) {
  auto name = system_path(path);
  struct stat st {};
  return name && ::stat(name->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string comparison_key(std::string_view name) { return std::string(name); }

Status remove_file(std::string_view path) {
  auto name = system_path(path);
  if (!name) return name.error();
  if (::unlink(name->c_str()) != 0) return os_error(errno);
  return base::ok();
}

Status replace_file(std::string_view from, std::string_view to) {
  auto source = system_path(from), target = system_path(to);
  if (!source) return source.error();
  if (!target) return target.error();
  if (::rename(source->c_str(), target->c_str()) != 0) return os_error(errno);
  return base::ok();
}

bool same_file(std::string_view a, std::string_view b) {
  auto first = system_path(a), second = system_path(b);
  struct stat sa {}, sb {};
  return first && second && ::stat(first->c_str(), &sa) == 0 && ::stat(second->c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Status copy_file_replacing(std::string_view source, std::string_view destination) {
  auto input = InputFile::open(source);
  if (!input) return input.error();
  auto name = system_path(destination);
  if (!name) return name.error();
  const int from = ::fileno(input->stdio());
  struct stat source_st {};
  if (::fstat(from, &source_st) != 0) return os_error(errno);

  const std::string target = resolved_destination(*name);
  mode_t mode = source_st.st_mode & 07777;
  struct stat target_st {};
  if (::stat(target.c_str(), &target_st) == 0) {
    if (S_ISDIR(target_st.st_mode)) return os_error(EISDIR);
    // A device or pipe cannot be replaced by renaming; writing to one is not a copy.
    if (!S_ISREG(target_st.st_mode)) return os_error(ENOTSUP);
    mode = target_st.st_mode & 07777;
  }

  std::vector<uint8_t> buffer(COPY_BUFFER_BYTES);
  // A hidden name in the same folder, so the rename stays on one file system.
  TemporaryFile temp(folder_of(target) + "/.vellumet-copy-XXXXXX");
  if (auto s = temp.create(); !s) return creation_failure(s.error(), target);
  if (::fchmod(temp.fd(), mode) != 0) return os_error(errno);
  if (auto s = copy_contents(from, temp.fd(), buffer); !s) return s;
  // On disk before the rename, so a crash cannot leave the new name on empty data.
  if (::fsync(temp.fd()) != 0) return os_error(errno);
  if (auto s = temp.close(); !s) return s;
  if (auto s = temp.rename_to(target); !s) return creation_failure(s.error(), target);
  return base::ok();
}

}  // namespace platform
