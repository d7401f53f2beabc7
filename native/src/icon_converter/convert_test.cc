#include "icon_converter/convert.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "icon_converter/decode.h"
#include "resample/resample_test_util.h"
#include "icon_converter/rgba8.h"
#include "platform/files.h"
#include "platform/windows_names.h"
#include "test_util.h"

namespace icon_converter {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

// The engine takes and answers paths as UTF-8 text; the tests build them with fs.
std::string u8(const fs::path& p) { return platform::utf8_path(p); }
fs::path native(const std::string& p) { return platform::path_from_utf8(p); }

std::vector<uint8_t> small_png() {
  // 5 x 3 RGBA with every pixel different, so a wrong pixel cannot hide.
  std::vector<uint8_t> px(5 * 3 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
  return test_util::encode_png(5, 3, 4, 8, px);
}

void touch(const fs::path& p) { test_util::write_file(p, {}); }

size_t count_entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (uint32_t{b[at + 1]} << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(ConvertToIco, PicksTheFirstFreeName) {
  const struct {
    const char* name;
    const char* source;
    std::vector<const char*> existing;  // files, or folders when ending in '/'
    const char* want;
  } cases[] = {
      {"plain", "photo.png", {}, "photo.ico"},
      {"first two taken", "photo.png", {"photo.ico", "photo_(1).ico"}, "photo_(2).ico"},
      {"first free number wins", "photo.png", {"photo.ico", "photo_(2).ico"}, "photo_(1).ico"},
      {"an icon never replaces itself", "app.ico", {}, "app_(1).ico"},
      {"only the last extension goes", "archive.tar.png", {}, "archive.tar.ico"},
      {"last extension, taken", "archive.tar.png", {"archive.tar.ico"}, "archive.tar_(1).ico"},
      {"a folder counts as taken", "photo.png", {"photo.ico/"}, "photo_(1).ico"},
      {"extension case is folded, stem kept", "PHOTO.PNG", {}, "PHOTO.ico"},
      {"mixed case extension", "photo.Png", {}, "photo.ico"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const bool is_icon = std::string(c.source).ends_with(".ico");
    // An .ico source needs icon content; any source our decoders read will do here.
    const fs::path source = dir / c.source;
    if (is_icon) {
      test_util::write_file(dir / "seed.png", small_png());
      auto seeded = convert_to_ico(u8(dir / "seed.png"));
      ASSERT_TRUE(seeded) << seeded.error().message;
      fs::rename(native(*seeded), source);
    } else {
      test_util::write_file(source, small_png());
    }
    for (std::string e : c.existing) {
      if (e.ends_with('/')) fs::create_directory(dir / e.substr(0, e.size() - 1));
      else touch(dir / e);
    }
    auto out = convert_to_ico(u8(source));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, u8(dir / c.want));
    EXPECT_TRUE(fs::is_regular_file(dir / c.want));
    for (std::string e : c.existing) {
      if (!e.ends_with('/')) {
        EXPECT_EQ(fs::file_size(dir / e), 0u) << e << " must stay untouched";
      }
    }
  }
}

// The icon's path is the source's text with only the file name changed: a path
// written with "/" on Windows comes back with "/", one with "\\" with "\\".
TEST(ConvertToIco, OutputPathKeepsTheSourcePathsSeparators) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  test_util::write_file(dir / "sub" / "photo.png", small_png());
  const std::string base = platform::utf8_path(dir.path());
  std::vector<std::string> spellings = {base + "/sub/photo.png", base + "/sub/./photo.png"};
#ifdef _WIN32
  spellings.insert(spellings.end(), {base + "\\sub\\photo.png", base + "\\sub/photo.png", base + "/sub\\photo.png"});
#endif
  for (size_t i = 0; i < spellings.size(); ++i) {
    const std::string& source = spellings[i];
    SCOPED_TRACE(source);
    auto out = convert_to_ico(source);
    ASSERT_TRUE(out) << out.error().message;
    const std::string name = i == 0 ? "photo.ico" : "photo_(" + std::to_string(i) + ").ico";
    EXPECT_EQ(*out, source.substr(0, source.size() - std::string("photo.png").size()) + name);
  }
}

TEST(ConvertToIco, OutputFolderHasItsOwnFreeNames) {
  const struct {
    const char* name;
    std::vector<const char*> beside_source;  // names taken in the source's folder
    std::vector<const char*> in_output;      // names taken in the output folder
    const char* want;
  } cases[] = {
      {"names beside the source do not count", {"photo.ico", "photo_(1).ico"}, {}, "photo.ico"},
      {"names in the output folder do", {}, {"photo.ico", "photo_(1).ico"}, "photo_(2).ico"},
      {"a folder there counts as taken", {}, {"photo.ico/"}, "photo_(1).ico"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    test_util::write_file(dir / "in" / "photo.png", small_png());
    for (std::string e : c.beside_source) touch(dir / "in" / e);
    for (std::string e : c.in_output) {
      if (e.ends_with('/')) fs::create_directory(dir / "out" / e.substr(0, e.size() - 1));
      else touch(dir / "out" / e);
    }
    const size_t beside_before = count_entries(dir / "in");
    auto out = convert_to_ico(u8(dir / "in" / "photo.png"), u8(dir / "out"));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, u8(dir / "out" / c.want));
    EXPECT_GT(fs::file_size(native(*out)), 0u);
    EXPECT_EQ(count_entries(dir / "in"), beside_before) << "nothing is written beside the source";
  }
  TempDir dir;
  test_util::write_file(dir / "photo.png", small_png());
  auto missing = convert_to_ico(u8(dir / "photo.png"), u8(dir / "absent"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "파일 생성 실패: " + test_util::missing_folder_text());
}

TEST(ConvertToIco, LoadFailuresNameTheStepAndCreateNothing) {
  const auto jpeg = test_util::encode_jpeg(4, 4, std::vector<uint8_t>(48, 200));
  std::vector<uint8_t> bomb = small_png();
  // Patch IHDR to 16384 x 8193 RGBA8 (one row past 512 MiB) and fix its CRC.
  bomb[16] = 0, bomb[17] = 0, bomb[18] = 0x40, bomb[19] = 0;
  bomb[20] = 0, bomb[21] = 0, bomb[22] = 0x20, bomb[23] = 0x01;
  const uLong crc = crc32(0, bomb.data() + 12, 17);
  for (int i = 0; i < 4; ++i) bomb[29 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));

  const struct {
    const char* file;
    std::vector<uint8_t> content;
    bool create;
    std::string want;       // whole text, or
    std::string want_start; // its beginning
  } cases[] = {
      {"missing.png", {}, false, "이미지 로드 실패: " + test_util::missing_file_text(), ""},
      {"photo", small_png(), true, "이미지 로드 실패: The image format could not be determined", ""},
      {"trailing.", small_png(), true, "이미지 로드 실패: The image format could not be determined", ""},
      {".png", small_png(), true, "이미지 로드 실패: The image format could not be determined", ""},
      {"picture.XYZ", small_png(), true,
       "이미지 로드 실패: The file extension `.\"XYZ\"` was not recognized as an image format", ""},
      {"photo.avif", small_png(), true, "이미지 로드 실패: The image format Avif is not supported", ""},
      {"jpeg_inside.png", jpeg, true, "", "이미지 로드 실패: Format error decoding Png: "},
      {"damaged.gif", {'G', 'I', 'F', '8', '9', 'a', 1}, true, "", "이미지 로드 실패: Format error decoding Gif"},
      {"bomb.png", bomb, true, "이미지 로드 실패: Memory limit exceeded", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    if (c.create) test_util::write_file(dir / c.file, c.content);
    const size_t before = count_entries(dir.path());
    auto out = convert_to_ico(u8(dir / c.file));
    ASSERT_FALSE(out);
    if (!c.want.empty()) {
      EXPECT_EQ(out.error().message, c.want);
    } else {
      EXPECT_TRUE(out.error().message.starts_with(c.want_start)) << out.error().message;
    }
    EXPECT_EQ(count_entries(dir.path()), before) << "nothing may be created";
  }
}

// Sources that hung the converter or ran it out of memory: each is now a load failure,
// answered at once, with nothing created.
TEST(ConvertToIco, HostileSourcesFailAtTheLoadStepWithoutHangingOrReadingOn) {
#ifdef _WIN32
  GTEST_SKIP() << "needs POSIX named pipes (mkfifo) and /dev/zero";
#else
  TempDir dir;
  test_util::write_file(dir / "photo.png", small_png());
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.gif").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.gif");
  fs::create_symlink("/dev/zero", dir / "zero.tga");
  fs::create_directory(dir / "folder.png");
  // Sparse: the size is claimed, no data is stored.
  test_util::write_file(dir / "huge.gif", {'G', 'I', 'F', '8', '9', 'a'});
  fs::resize_file(dir / "huge.gif", uint64_t{40} << 30);

  const std::string not_regular = "이미지 로드 실패: " + std::string(platform::NOT_REGULAR_TEXT);
  const struct {
    const char* name;
    fs::path source;
    std::string want;
  } cases[] = {
      // Cut at the NUL, every candidate output name was the existing photo.png.
      {"NUL inside the path", dir / std::string("photo.png\0.png", 13),
       "이미지 로드 실패: strings passed to WinAPI cannot contain NULs"},
      {"named pipe as .png", dir / "pipe.png", not_regular},
      {"named pipe as .gif", dir / "pipe.gif", not_regular},
      {"endless device as .gif", dir / "zero.gif", not_regular},
      {"endless device as .tga", dir / "zero.tga", not_regular},
      {"folder", dir / "folder.png", "이미지 로드 실패: Is a directory (os error 21)"},
      {"40 GiB sparse .gif", dir / "huge.gif", "이미지 로드 실패: Memory limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = count_entries(dir.path());
    auto out = convert_to_ico(u8(c.source));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.want);
    EXPECT_EQ(count_entries(dir.path()), before) << "nothing may be created";
  }
#endif
}

// A file read whole may be at most twice the decoded-pixel cap plus 1 MiB of headers.
TEST(LoadImage, WholeFileBoundComesFromTheCap) {
  TempDir dir;
  Limits limits;
  limits.max_decoded_bytes = 1000;
  const uint64_t bound = 2000 + (uint64_t{1} << 20);
  const struct {
    const char* name;
    uint64_t size;
    bool refused;
  } cases[] = {
      {"at the bound.tga", bound, false},
      {"one past the bound.tga", bound + 1, true},
      {"one past the bound.bmp", bound + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_util::write_file(dir / c.name, {});
    fs::resize_file(dir / c.name, c.size);
    auto image = load_image(u8(dir / c.name), limits);
    ASSERT_FALSE(image) << "zeros are no picture";
    EXPECT_EQ(image.error().message == "Memory limit exceeded", c.refused) << image.error().message;
  }
}

TEST(ConvertToIco, CreationFailureComesAfterDecoding) {
  TempDir dir;
  // The output "folder" is a file, so no name inside it can be made.
  test_util::write_file(dir / "photo.png", small_png());
  touch(dir / "file");
  auto out = convert_to_ico(u8(dir / "photo.png"), u8(dir / "file"));
  ASSERT_FALSE(out);
#ifdef _WIN32
  EXPECT_EQ(out.error().message, "파일 생성 실패: " + test_util::missing_folder_text());
#else
  EXPECT_EQ(out.error().message, "파일 생성 실패: Not a directory (os error 20)");
#endif
  EXPECT_EQ(count_entries(dir.path()), 2u);
}

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

size_t name_units(const std::string& name) {
  return WINDOWS ? platform::windows_names::utf16_units(name) : name.size();
}

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(IconFileName, DeviceStemsAreSafeOnWindowsAndLongStemsFit) {
  const std::string syllable = "\xED\x95\x9C", emoji = "\xF0\x9F\x8E\xA8";
  const struct {
    std::string input;
    uint32_t counter;
    std::string windows, posix;  // the name on each system
  } cases[] = {
      {"photo.png", 0, "photo.ico", "photo.ico"},
      {"dir/photo.png", 12, "photo_(12).ico", "photo_(12).ico"},
      {"CON.png", 0, "CON_.ico", "CON.ico"},
      {"con.png", 1, "con__(1).ico", "con_(1).ico"},
      {"NUL.tar.png", 0, "NUL_.tar.ico", "NUL.tar.ico"},
      {"NUL.tar.png", 2, "NUL_.tar_(2).ico", "NUL.tar_(2).ico"},
      {"com1 .png", 0, "com1_.ico", "com1 .ico"},
      {"LPT\xC2\xB9.jpg", 0, "LPT\xC2\xB9_.ico", "LPT\xC2\xB9.ico"},
      {"CONOUT$.gif", 0, "CONOUT$_.ico", "CONOUT$.ico"},
      {"CONSOLE.png", 0, "CONSOLE.ico", "CONSOLE.ico"},
      // 251 + ".ico" is the longest name; a counter takes room from the stem.
      {std::string(251, 'n') + ".png", 0, std::string(251, 'n') + ".ico", std::string(251, 'n') + ".ico"},
      {std::string(251, 'n') + ".png", 1, std::string(247, 'n') + "_(1).ico", std::string(247, 'n') + "_(1).ico"},
      {std::string(300, 'n') + ".png", 9999, std::string(244, 'n') + "_(9999).ico",
       std::string(244, 'n') + "_(9999).ico"},
      // Syllables: one UTF-16 unit, three bytes; never cut inside a sequence.
      {repeat(syllable, 100) + ".png", 0, repeat(syllable, 100) + ".ico", repeat(syllable, 83) + ".ico"},
      // Emoji: a surrogate pair, four bytes; never split.
      {repeat(emoji, 130) + ".png", 0, repeat(emoji, 125) + ".ico", repeat(emoji, 62) + ".ico"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40) + " " + std::to_string(c.counter));
    const std::string name = icon_file_name(c.input, c.counter);
    EXPECT_EQ(name, WINDOWS ? c.windows : c.posix);
    EXPECT_LE(name_units(name), 255u);
  }
}

// Names that are taken by something other than a file: each counts as taken and
// the next free name is used, never a failure and never a write through it.
TEST(ConvertToIco, LinksAndLongStemsTakeTheNextName) {
  TempDir dir;
  test_util::write_file(dir / "photo.png", small_png());
  const fs::path link = dir / "photo.ico";
  std::error_code ec;
  fs::create_symlink(dir / "nowhere.ico", link, ec);
  // Wine answers success and makes nothing.
  if (ec || (WINDOWS && !platform::exists(u8(link)))) {
    GTEST_SKIP() << "no symbolic links here";
  }
  auto out = convert_to_ico(u8(dir / "photo.png"));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, u8(dir / "photo_(1).ico"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(dir / "nowhere.ico")) << "nothing is written through the link";
}

TEST(ConvertToIco, AStemOfTheLongestLengthGetsASecondName) {
  TempDir dir;
  const std::string stem(251, 'n');
  test_util::write_file(dir / (stem + ".png"), small_png());
  const std::vector<std::string> want = {stem + ".ico", std::string(247, 'n') + "_(1).ico",
                                         std::string(247, 'n') + "_(2).ico"};
  for (const auto& name : want) {
    auto out = convert_to_ico(u8(dir / (stem + ".png")));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, u8(dir / name));
    EXPECT_GT(fs::file_size(dir / name), 0u);
  }
}

TEST(ConvertToIco, TheFreeNameSearchEndsWithAClearError) {
  TempDir dir;
  fs::create_directory(dir / "out");
  test_util::write_file(dir / "p.png", small_png());
  for (uint32_t n = 0; n < MAX_NAME_CANDIDATES; ++n) {
    touch(dir / "out" / (n == 0 ? std::string("p.ico") : "p_(" + std::to_string(n) + ").ico"));
  }
  auto out = convert_to_ico(u8(dir / "p.png"), u8(dir / "out"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "파일 생성 실패: no free name: all 10000 names from " + u8(dir / "out" / "p.ico") +
                                     " to " + u8(dir / "out" / "p_(9999).ico") + " are taken");
  EXPECT_EQ(count_entries(dir / "out"), size_t{MAX_NAME_CANDIDATES});
}

#ifdef _WIN32
// Every name made for "NUL.tar.png" was the device NUL, which "exists": the search
// never ended. The safe stem gives a file that every program can open.
TEST(ConvertToIco, ADeviceStemGetsAFileEveryProgramCanOpen) {
  TempDir dir;
  const std::string verbatim = "\\\\?\\" + u8(fs::absolute(dir.path()).lexically_normal()) + "\\";
  {
    auto source = platform::OutputFile::create_new(verbatim + "NUL.tar.png");
    ASSERT_TRUE(source) << source.error().message;
    ASSERT_TRUE(source->write(small_png()));
    ASSERT_TRUE(source->close());
  }
  auto beside = convert_to_ico(verbatim + "NUL.tar.png");
  ASSERT_TRUE(beside) << beside.error().message;
  EXPECT_EQ(*beside, verbatim + "NUL_.tar.ico");
  auto into = convert_to_ico(verbatim + "NUL.tar.png", u8(dir.path()));
  ASSERT_TRUE(into) << into.error().message;
  EXPECT_EQ(*into, u8(dir / "NUL_.tar_(1).ico"));
  for (const char* name : {"NUL_.tar.ico", "NUL_.tar_(1).ico"}) {
    EXPECT_GT(test_util::read_file(dir / name).size(), 6u) << name;
  }
  // The ordinary calls that empty the test folder would open the device.
  EXPECT_TRUE(platform::remove_file(verbatim + "NUL.tar.png"));
}
#endif

// A ':' after the drive would read and write alternate data streams on Windows;
// elsewhere it is an ordinary character of a name.
TEST(ConvertToIco, StreamNamesAreRefusedOnWindows) {
  TempDir dir;
  fs::create_directory(dir / "out");
  test_util::write_file(dir / "photo.txt", {'t'});
  const struct {
    const char* what;
    std::string source;
    std::optional<std::string> folder;
    std::string windows_error;
    std::optional<std::string> file = std::nullopt;  // the output file, when one is chosen
  } cases[] = {
      {"source", u8(dir / "photo.txt") + ":evil.png", std::nullopt,
       "이미지 로드 실패: " + std::string(STREAM_NAME_TEXT)},
      {"output folder", u8(dir / "photo.txt"), u8(dir / "out") + ":x", "파일 생성 실패: " + std::string(STREAM_NAME_TEXT)},
      {"output file", u8(dir / "photo.txt"), std::nullopt, "파일 생성 실패: " + std::string(STREAM_NAME_TEXT),
       u8(dir / "photo.txt") + ":evil.ico"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = count_entries(dir.path());
    IconOptions at_file;
    at_file.output_path = c.file;
    auto out = c.file     ? convert_to_ico(c.source, at_file)
               : c.folder ? convert_to_ico(c.source, *c.folder)
                          : convert_to_ico(c.source);
    if (WINDOWS) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().message, c.windows_error);
      EXPECT_EQ(count_entries(dir.path()), before);
      EXPECT_EQ(test_util::read_file(dir / "photo.txt"), std::vector<uint8_t>{'t'});
    }
  }
  if (!WINDOWS) {
    test_util::write_file(dir / "a:b.png", small_png());
    auto out = convert_to_ico(u8(dir / "a:b.png"));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, u8(dir / "a:b.ico"));
  }
}

TEST(ConvertToIco, WriteFailureRemovesThePartialFileAndTheNextCallTakesTheName) {
#ifdef _WIN32
  GTEST_SKIP() << "needs POSIX file-size limits (setrlimit) to make writes fail";
#else
  TempDir dir;
  std::vector<uint8_t> px = test_util::noise(64 * 64 * 4, 7);
  test_util::write_file(dir / "big.png", test_util::encode_png(64, 64, 4, 8, px));

  // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto* old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = convert_to_ico(u8(dir / "big.png"));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "이미지 데이터 쓰기 실패: File too large (os error 27)");
  EXPECT_FALSE(fs::exists(dir / "big.ico")) << "a corrupt icon must not stay under a valid name";
  EXPECT_EQ(count_entries(dir.path()), 1u);

  auto next = convert_to_ico(u8(dir / "big.png"));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(*next, u8(dir / "big.ico"));
#endif
}

// Reads back a written icon byte for byte and checks every stream with independent
// decoders (zlib for the deflate stream, libpng for the pixels).
TEST(ConvertToIco, WritesTheIconLayoutWithSixExactStreams) {
  TempDir dir;
  const uint32_t w = 200, h = 100;  // not square: squeezed, never cropped
  std::vector<uint8_t> px = test_util::noise(size_t{w} * h * 3, 3);
  for (size_t i = 0; i < px.size() / 2; ++i) px[i] = static_cast<uint8_t>(i / 600);  // a smooth half
  test_util::write_file(dir / "photo.png", test_util::encode_png(w, h, 3, 8, px));

  auto out = convert_to_ico(u8(dir / "photo.png"));
  ASSERT_TRUE(out) << out.error().message;
  const auto ico = test_util::read_file(native(*out));
  auto source = load_image(u8(dir / "photo.png"), {});
  ASSERT_TRUE(source);

  ASSERT_GE(ico.size(), 102u);
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u);
  EXPECT_EQ(le16(ico, 4), 6u);
  uint32_t expected_offset = 102;
  for (size_t i = 0; i < ICON_SIZES.size(); ++i) {
    SCOPED_TRACE(ICON_SIZES[i]);
    const size_t e = 6 + 16 * i;
    EXPECT_EQ(ico[e], ICON_SIZES[i] % 256);
    EXPECT_EQ(ico[e + 1], ICON_SIZES[i] % 256);
    EXPECT_EQ(ico[e + 2], 0);
    EXPECT_EQ(ico[e + 3], 0);
    EXPECT_EQ(le16(ico, e + 4), 1u);
    EXPECT_EQ(le16(ico, e + 6), 32u);
    const uint32_t length = le32(ico, e + 8);
    ASSERT_EQ(le32(ico, e + 12), expected_offset);
    ASSERT_LE(size_t{expected_offset} + length, ico.size());
    std::vector<uint8_t> png(ico.begin() + expected_offset, ico.begin() + expected_offset + length);
    expected_offset += length;

    // Chunks: exactly IHDR, IDAT, IEND; IHDR says size x size, 8-bit RGBA, not interlaced.
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    std::vector<std::string> chunks;
    size_t idat_at = 0, idat_len = 0;
    for (size_t at = 8; at + 12 <= png.size();) {
      const uint32_t len = be32(png, at);
      const std::string type(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8);
      chunks.push_back(type);
      if (type == "IDAT") idat_at = at + 8, idat_len = len;
      at += 12 + size_t{len};
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(be32(png, 16), ICON_SIZES[i]);
    EXPECT_EQ(be32(png, 20), ICON_SIZES[i]);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    EXPECT_EQ(png[28], 0);
    ASSERT_GE(idat_len, 2u);
    EXPECT_EQ(png[idat_at], 0x78);
    EXPECT_EQ(png[idat_at + 1], 0x01);

    // zlib inflates the stream to one filter byte plus 4 * size bytes per row.
    std::vector<uint8_t> raw(size_t{ICON_SIZES[i]} * (1 + 4 * ICON_SIZES[i]));
    uLongf raw_len = static_cast<uLongf>(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &raw_len, png.data() + idat_at, static_cast<uLong>(idat_len)), Z_OK);
    EXPECT_EQ(raw_len, raw.size());

    // libpng decodes exactly the pixels of the stated arithmetic.
    uint32_t dw = 0, dh = 0;
    const auto pixels = test_util::decode_png_rgba8(png, &dw, &dh);
    EXPECT_EQ(dw, ICON_SIZES[i]);
    EXPECT_EQ(dh, ICON_SIZES[i]);
    EXPECT_EQ(pixels, to_rgba8(resample_reference(*source, ICON_SIZES[i], ICON_SIZES[i])));
  }
  EXPECT_EQ(ico.size(), expected_offset) << "no trailing data";
}

#ifdef _WIN32
// Windows has no fork: the test program starts again to convert the one file named
// in the environment, and reports its peak resident memory in a file (0 when the
// conversion failed).
constexpr const wchar_t* CONVERT_SOURCE_VARIABLE = L"VELLUMET_PEAK_SOURCE";
constexpr const wchar_t* CONVERT_RESULT_VARIABLE = L"VELLUMET_PEAK_RESULT";

// The peak in bytes, or 0 when the child failed to convert or to report.
uint64_t peak_of_conversion_in_child(const fs::path& source, const fs::path& result) {
  if (!test_util::run_self_alone(L"ConvertToIco.PeakMemoryStaysWithinCapAndHeadroom",
                                 {{CONVERT_SOURCE_VARIABLE, source.wstring()}, {CONVERT_RESULT_VARIABLE, result.wstring()}})) {
    return 0;
  }
  uint64_t peak = 0;
  std::ifstream in(result, std::ios::binary);
  in.read(reinterpret_cast<char*>(&peak), sizeof peak);
  return in ? peak : 0;
}
#endif

// Peak RSS of a whole conversion in a child process: pictures with few rows start
// every output row of every size at once unless the resampler bounds that.
TEST(ConvertToIco, PeakMemoryStaysWithinCapAndHeadroom) {
#ifdef _WIN32
  if (const std::wstring source = test_util::environment(CONVERT_SOURCE_VARIABLE); !source.empty()) {
    // The child started by peak_of_conversion_in_child().
    uint64_t peak = 0;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (convert_to_ico(u8(fs::path(source))) &&
        ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
      peak = counters.PeakWorkingSetSize;
    }
    std::ofstream(fs::path(test_util::environment(CONVERT_RESULT_VARIABLE)), std::ios::binary)
        .write(reinterpret_cast<const char*>(&peak), sizeof peak);
    std::fflush(nullptr);
    std::_Exit(0);
  }
#endif
  const struct {
    uint32_t width;
    uint32_t height;
    int channels;
  } cases[] = {{524288, 1, 1}, {65536, 9, 4}, {1, 524288, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TempDir dir;
    std::vector<uint8_t> pixels(size_t{c.width} * c.height * static_cast<size_t>(c.channels));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 / 3);
    test_util::write_file(dir / "line.png", test_util::encode_png(c.width, c.height, c.channels, 8, pixels));
#ifdef _WIN32
    const uint64_t peak = peak_of_conversion_in_child(dir / "line.png", dir / "peak");
    ASSERT_GT(peak, 0u) << "the child failed to convert or to report";
    EXPECT_LT(peak, MAX_DECODED_BYTES + RESAMPLE_HEADROOM_BYTES);
#else
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(convert_to_ico(u8(dir / "line.png")) ? 0 : 3);
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const uint64_t peak = uint64_t(usage.ru_maxrss) * 1024;  // reported in KiB
    EXPECT_LT(peak, MAX_DECODED_BYTES + RESAMPLE_HEADROOM_BYTES);
#endif
  }
}

TEST(Limits, CapHoldsAtItsBoundary) {
  // 16384 x 8192 RGBA8 is exactly 512 MiB; one more row is refused, as is a product that wraps.
  EXPECT_TRUE(checked_pixel_bytes(16384, 8192, Layout::RGBA8, {}));
  auto over = checked_pixel_bytes(16384, 8193, Layout::RGBA8, {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Memory limit exceeded");
  EXPECT_FALSE(checked_pixel_bytes(UINT64_MAX / 2, 3, Layout::L8, {}));
  EXPECT_FALSE(checked_pixel_bytes(uint64_t{1} << 40, uint64_t{1} << 40, Layout::RGBA32F, {}));
  // Resizing needs f32 rows of the source width: a 2^29 x 1 grey picture fits the
  // pixel cap but not that; 2^19 x 1 does, and so does the tallest grey line.
  EXPECT_TRUE(checked_pixel_bytes(uint64_t{1} << 19, 1, Layout::L8, {}));
  EXPECT_FALSE(checked_pixel_bytes(uint64_t{1} << 20, 1, Layout::L8, {}));
  EXPECT_FALSE(checked_pixel_bytes(uint64_t{1} << 29, 1, Layout::L8, {}));
  EXPECT_TRUE(checked_pixel_bytes(1, uint64_t{1} << 29, Layout::L8, {}));
  // Pixels and working memory together stay within the cap plus the headroom: a
  // picture at the cap leaves less room for width than a short one.
  EXPECT_TRUE(checked_pixel_bytes(65536, 512, Layout::RGBA8, {}));
  EXPECT_FALSE(checked_pixel_bytes(65536, 2048, Layout::RGBA8, {}));
  Limits tight{100};
  EXPECT_TRUE(checked_pixel_bytes(5, 5, Layout::RGBA8, tight));
  EXPECT_FALSE(checked_pixel_bytes(5, 6, Layout::RGBA8, tight));
  const uint64_t ten_columns = *resample_working_bytes(10, Layout::RGBA8);
  Limits narrow{44, ten_columns};  // room for 11 pixels, working memory for 10 columns
  EXPECT_TRUE(checked_pixel_bytes(10, 1, Layout::RGBA8, narrow));
  EXPECT_FALSE(checked_pixel_bytes(11, 1, Layout::RGBA8, narrow));
}

}  // namespace
}  // namespace icon_converter
