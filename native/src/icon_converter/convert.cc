#include "icon_converter/convert.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "icon_converter/decode.h"
#include "icon_converter/png_encode.h"
#include "icon_converter/rgba8.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/windows_names.h"
#include "stream_load.h"

namespace icon_converter {
namespace {

constexpr size_t WRITE_BUFFER_BYTES = 8192;
constexpr uint32_t ICO_HEADER_BYTES = 6;
constexpr uint32_t ICO_ENTRY_BYTES = 16;

// The stem as the extension rule sees it: a leading full stop is part of the name.
std::string stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// The stem the icon's names are made from. On Windows a stem that the system would
// take for a device (before Windows 11, "NUL.tar.ico" opens the device NUL: what
// counts is the part before the first full stop, trailing spaces and full stops
// ignored) gets "_" after that part, "NUL.tar" -> "NUL_.tar", so that every program
// can open the icon. Elsewhere such names are ordinary.
std::string icon_stem(std::string_view input) {
  std::string stem = stem_of(platform::file_name(input));
#ifdef _WIN32
  stem = platform::windows_names::device_safe_name(stem);
#endif
  return stem;
}

// Length of a name as the system limits it: UTF-16 units on Windows, bytes elsewhere.
size_t name_units(std::string_view name) {
#ifdef _WIN32
  return platform::windows_names::utf16_units(name);
#else
  return name.size();
#endif
}

// `stem` cut so that `suffix` still fits after it in one folder entry. The cut
// falls between two characters (never inside a UTF-8 sequence, so never between
// the two halves of a surrogate pair either).
std::string fitted(std::string stem, std::string_view suffix) {
  const size_t room = platform::windows_names::MAX_NAME_UNITS - name_units(suffix);
  while (name_units(stem) > room) {
    size_t cut = stem.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem;
}

std::string counter_suffix(uint32_t counter) {
  return counter == 0 ? std::string(".ico") : "_(" + std::to_string(counter) + ").ico";
}

// Beside the source (`folder` null) only the file name changes, so the path keeps
// the separators it was given ("img/photo.ico" stays so on Windows too).
std::string candidate_path(std::string_view input, const std::string_view* folder, uint32_t counter) {
  const std::string name = icon_file_name(input, counter);
  if (folder) return platform::join_path(*folder, name);
  return platform::replace_file_name(input, name);
}

// The icon file behind an 8 KiB write buffer. It was created by this call, so no
// one else owns it: unless the whole icon is written and closed, it is removed, and
// a failed call leaves no corrupt icon under a valid name.
class IconFile {
 public:
  IconFile() { buffer_.reserve(WRITE_BUFFER_BYTES); }
  IconFile(const IconFile&) = delete;
  IconFile& operator=(const IconFile&) = delete;
  ~IconFile() {
    if (owned_ && !done_) {
      (void)file_.close();
      try {
        (void)platform::remove_file(name_);
      } catch (const std::bad_alloc&) {
        // Out of memory even for the name: nothing more can be done here.
      }
    }
  }

  // Takes over the file just created under `name`; allocates nothing, so no failure
  // can come between the creation and the promise to remove it. A `temporary` file
  // stays only once put_in_place() has renamed it.
  void adopt(platform::OutputFile file, std::string name, bool temporary) noexcept {
    file_ = std::move(file);
    name_ = std::move(name);
    owned_ = true;
    temporary_ = temporary;
  }

  Status write(std::span<const uint8_t> bytes) {
    if (bytes.size() > WRITE_BUFFER_BYTES - buffer_.size()) {
      if (auto s = flush(); !s) return s;
    }
    if (bytes.size() >= WRITE_BUFFER_BYTES) return file_.write(bytes);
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

  // Writes what is buffered and closes; the file stays only when this succeeds (and a
  // temporary one only once it is in place). A temporary is on the disk before its
  // rename, so a crash cannot leave the target's name on missing data.
  Status finish() {
    auto s = flush();
    if (s && temporary_) s = file_.flush_to_disk();
    if (!s) return s;
    s = file_.close();
    if (s && !temporary_) done_ = true;
    return s;
  }

  // Renames the finished temporary over `target`; on failure it is still removed.
  // `target` comes as a copy of its own, so that nothing is left to allocate (and to
  // fail) once the icon has taken its name.
  Status put_in_place(std::string target) {
    auto s = platform::replace_file(name_, target);
    if (!s) return s;
    done_ = true;
    name_ = std::move(target);
    return s;
  }

  // The name of the finished file, handed over without copying (nothing left to fail).
  std::string take_name() noexcept { return std::move(name_); }

 private:
  Status flush() {
    if (buffer_.empty()) return ok();
    auto s = file_.write(buffer_);
    buffer_.clear();
    return s;
  }

  platform::OutputFile file_;
  std::string name_;
  std::vector<uint8_t> buffer_;
  bool owned_ = false;
  bool temporary_ = false;
  bool done_ = false;
};

// The error with the step's prefix; whatever else it carries stays.
Error step_error(const char* prefix, Error error) {
  error.message.insert(0, prefix);
  return error;
}

struct Created {
  std::string path;
  platform::OutputFile file;
};

Error no_free_name(std::string_view input, const std::string_view* folder) {
  return Error{ErrorKind::Io, "no free name: all " + std::to_string(MAX_NAME_CANDIDATES) + " names from " +
                                  candidate_path(input, folder, 0) + " to " +
                                  candidate_path(input, folder, MAX_NAME_CANDIDATES - 1) + " are taken"};
}

// Creates the first free name exclusively: a name that appears between the test and
// the creation is skipped, so an existing file is never truncated, even by a race.
// The search has an end, so that names which all count as taken (or a folder
// filling up as fast) cannot hold the call forever.
Result<Created> create_output(std::string_view input, const std::string_view* folder) {
  for (uint32_t counter = 0; counter < MAX_NAME_CANDIDATES; ++counter) {
    std::string candidate = candidate_path(input, folder, counter);
    if (platform::exists(candidate)) continue;
    auto file = platform::OutputFile::create_new(candidate);
    if (file) return Created{std::move(candidate), std::move(*file)};
    // Another writer took the name since the test, or something holds it that the
    // test could not see: try the next one.
    if (!platform::is_name_taken(file.error()) && !platform::exists(candidate)) {
      return platform::creation_failure(file.error(), candidate);
    }
  }
  return no_free_name(input, folder);
}

// How many fresh names a temporary file is tried under before the call gives up.
constexpr int TEMPORARY_NAME_TRIES = 100;

// A hidden name of fixed length in the target's folder (so that the rename stays on
// one volume, and a target name at the length limit still leaves room for it).
std::string temporary_name(std::string_view target, uint64_t token) {
  char name[40];
  std::snprintf(name, sizeof name, ".vellumet-icon-%016llx.tmp", static_cast<unsigned long long>(token));
  return platform::join_path(platform::folder_of(target), name);
}

// Differs between the calls of one process (a counter) and, as far as the system can
// tell, between processes; a name that is taken all the same is only tried again.
uint64_t fresh_token() {
  static std::atomic<uint64_t> counter{0};
  uint64_t seed = counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  try {
    std::random_device device;
    seed ^= (uint64_t{device()} << 32) ^ device();
  } catch (const std::exception&) {
    // No source of randomness: the stack's address still tells most processes apart.
    seed ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&seed));
  }
  return seed;
}

// The temporary file that becomes `target`, created exclusively: an existing file is
// never truncated, whoever made it.
Result<Created> create_replacement(std::string_view target) {
  for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; ++attempt) {
    std::string name = temporary_name(target, fresh_token());
    auto file = platform::OutputFile::create_new(name);
    if (file) return Created{std::move(name), std::move(*file)};
    if (!platform::is_name_taken(file.error())) return platform::creation_failure(file.error(), target);
  }
  return Error{ErrorKind::Io, "no free temporary name beside " + std::string(target)};
}

// `rgba`, width x height, in the middle of a fully transparent side x side square, at
// floor((side - width) / 2), floor((side - height) / 2).
std::vector<uint8_t> centred_on_square(std::vector<uint8_t> rgba, uint32_t width, uint32_t height, uint32_t side) {
  if (width == side && height == side) return rgba;
  std::vector<uint8_t> square(size_t{side} * side * 4, 0);
  const size_t x = (side - width) / 2, y = (side - height) / 2;
  const size_t row_bytes = size_t{width} * 4;
  for (size_t r = 0; r < height; ++r) {
    std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>(r * row_bytes), row_bytes,
                square.begin() + static_cast<std::ptrdiff_t>(((y + r) * side + x) * 4));
  }
  return square;
}

constexpr const char* LOAD_STEP = "이미지 로드 실패: ";
constexpr const char* CREATE_STEP = "파일 생성 실패: ";
constexpr const char* HEADER_STEP = "헤더 쓰기 실패: ";
constexpr const char* ENCODE_STEP = "PNG 인코딩 실패: ";
constexpr const char* ENTRY_STEP = "디렉토리 엔트리 쓰기 실패: ";
constexpr const char* DATA_STEP = "이미지 데이터 쓰기 실패: ";

// `step` names the step in progress, so that running out of memory fails that step
// like any other error.
Result<std::string> convert(std::string_view input, const IconOptions& options, const Limits& limits,
                            const char*& step) {
  const std::string_view dir_text = options.output_dir ? std::string_view(*options.output_dir) : std::string_view();
  const std::string_view* output_dir = options.output_dir && !options.output_path ? &dir_text : nullptr;
  // Every size is made while the source is decoded, row by row, so the whole decoded
  // picture is never held; the file is created only once decoding has succeeded.
  step = LOAD_STEP;
#ifdef _WIN32
  // "photo.txt:evil.png" reads the hidden stream "evil.png" of photo.txt, and its
  // icon would go into the stream "evil.ico" of the same file.
  if (platform::windows_names::stream_colon(input) != std::string_view::npos) {
    return step_error(LOAD_STEP, Error{ErrorKind::Io, std::string(STREAM_NAME_TEXT)});
  }
  if (output_dir && platform::windows_names::stream_colon(*output_dir) != std::string_view::npos) {
    return step_error(CREATE_STEP, Error{ErrorKind::Io, std::string(STREAM_NAME_TEXT)});
  }
  if (options.output_path && platform::windows_names::stream_colon(*options.output_path) != std::string_view::npos) {
    return step_error(CREATE_STEP, Error{ErrorKind::Io, std::string(STREAM_NAME_TEXT)});
  }
#endif
  Result<std::vector<Image>> resized = std::vector<Image>{};
  if (options.keep_aspect) {
    resized = load_resized_proportional(input, limits, ICON_SIZES);
  } else {
    std::vector<TargetSize> targets;
    for (uint32_t size : ICON_SIZES) targets.push_back({size, size});
    resized = load_resized(input, limits, targets);
  }
  if (!resized) return step_error(step, resized.error());

  step = CREATE_STEP;
  IconFile file;
  auto created = options.output_path ? create_replacement(*options.output_path) : create_output(input, output_dir);
  if (!created) return step_error(step, created.error());
  file.adopt(std::move(created->file), std::move(created->path), options.output_path.has_value());

  step = HEADER_STEP;
  for (uint16_t field : {uint16_t{0}, uint16_t{1}, static_cast<uint16_t>(ICON_SIZES.size())}) {
    if (auto s = file.write_u16(field); !s) return step_error(step, s.error());
  }

  step = ENCODE_STEP;
  std::vector<std::vector<uint8_t>> encoded;
  encoded.reserve(ICON_SIZES.size());
  for (size_t i = 0; i < ICON_SIZES.size(); ++i) {
    const Image& made = (*resized)[i];
    auto png = encode_png_rgba8(centred_on_square(to_rgba8(made), made.width, made.height, ICON_SIZES[i]),
                                ICON_SIZES[i], ICON_SIZES[i]);
    if (!png) return step_error(step, png.error());
    encoded.push_back(std::move(*png));
    (*resized)[i].pixels = {};
  }

  step = ENTRY_STEP;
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
    if (!s) return step_error(step, s.error());
    offset += length;
  }

  step = DATA_STEP;
  for (const auto& stream : encoded) {
    if (auto s = file.write(stream); !s) return step_error(step, s.error());
  }
  if (auto s = file.finish(); !s) return step_error(step, s.error());
  if (options.output_path) {
    // The icon is complete: only now does it take the target's name.
    step = CREATE_STEP;
    if (auto s = file.put_in_place(*options.output_path); !s) {
      return step_error(step, platform::creation_failure(s.error(), *options.output_path));
    }
  }
  return file.take_name();
}

Result<std::string> convert_guarded(std::string_view input, const IconOptions& options, const Limits& limits) {
  const char* step = LOAD_STEP;
  try {
    return convert(input, options, limits, step);
  } catch (const std::bad_alloc&) {
    // The icon file, if created, has been removed on the way out.
    return step_error(step, too_large_error());
  }
}

}  // namespace

Result<std::string> convert_to_ico(std::string_view input, const Limits& limits) {
  return convert_guarded(input, IconOptions{}, limits);
}

Result<std::string> convert_to_ico(std::string_view input, std::string_view output_dir, const Limits& limits) {
  IconOptions options;
  try {
    options.output_dir = std::string(output_dir);
  } catch (const std::bad_alloc&) {
    return step_error(LOAD_STEP, too_large_error());
  }
  return convert_guarded(input, options, limits);
}

Result<std::string> convert_to_ico(std::string_view input, const IconOptions& options, const Limits& limits) {
  return convert_guarded(input, options, limits);
}

std::string icon_file_name(std::string_view input, uint32_t counter) {
  const std::string suffix = counter_suffix(counter);
  return fitted(icon_stem(input), suffix) + suffix;
}

std::string naming_root(std::string_view input) {
  std::string root = icon_stem(input);
  for (;;) {
    const auto open = root.rfind("_(");
    if (open == std::string::npos || root.size() < open + 4 || root.back() != ')') break;
    const std::string_view digits(root.data() + open + 2, root.size() - open - 3);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) break;
    root.resize(open);
  }
  // Long stems lose their end to make room for the counter, so two that differ only
  // past the shortest cut may still meet on one name.
  return fitted(std::move(root), counter_suffix(MAX_NAME_CANDIDATES - 1));
}

}  // namespace icon_converter
