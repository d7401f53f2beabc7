// The Windows side of the platform layer (run under wine by scripts/windows/test.sh): names outside ASCII,
// byte-exact files, the system's own error texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/thread.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

std::string utf8(const fs::path& p) { return platform::utf8_path(p); }

// A failed open is recorded and gives an empty vector, so the caller's comparison runs on instead
// of using a missing file. The buffer takes the size noted at open, and read_exact must fill all
// of it.
std::vector<uint8_t> read_all(const std::string& path) {
  auto in = platform::InputFile::open(path);
  EXPECT_TRUE(in) << (in ? "" : in.error().message);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(in->size()));
  EXPECT_TRUE(in->read_exact(bytes));
  return bytes;
}

// A failed ASSERT leaves only this helper, and the calling test goes on. Closing is checked
// explicitly because the destructor would discard its error.
void write_new(const std::string& path, const std::vector<uint8_t>& bytes) {
  auto out = platform::OutputFile::create_new(path);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(out->write(bytes));
  ASSERT_TRUE(out->close());
}

// Line feeds, carriage returns and a Ctrl-Z: what a text-mode stream would alter.
const std::vector<uint8_t> TEXT_TRAPS{0x0A, 0x0D, 0x0A, 0x1A, 0x0D, 0x00, 0x0A, 0xFF};

TEST(WindowsFiles, BytesGoInAndOutUnchanged) {
  TempDir dir;
  const std::string a = utf8(dir.path() / "a.bin"), b = utf8(dir.path() / "b.bin");
  write_new(a, TEXT_TRAPS);
  // Asks the filesystem, not the layer under test. The data is 8 bytes with three line feeds; a
  // text-mode write would add a carriage return to each and make 11.
  EXPECT_EQ(fs::file_size(dir.path() / "a.bin"), TEXT_TRAPS.size());
  EXPECT_EQ(read_all(a), TEXT_TRAPS);
  // Through the C stream that libraries read with, too.
  auto in = platform::InputFile::open(a);
  ASSERT_TRUE(in);
  // One spare byte lets the read show a stream that yields more than was written; it is dropped
  // again before the comparison.
  std::vector<uint8_t> via_stdio(TEXT_TRAPS.size() + 1);
  EXPECT_EQ(std::fread(via_stdio.data(), 1, via_stdio.size(), in->stdio()), TEXT_TRAPS.size());
  via_stdio.resize(TEXT_TRAPS.size());
  EXPECT_EQ(via_stdio, TEXT_TRAPS);
  ASSERT_TRUE(platform::copy_file_replacing(a, b));
  EXPECT_EQ(read_all(b), TEXT_TRAPS);
}

TEST(WindowsFiles, NamesOutsideAsciiWorkEverywhere) {
  TempDir dir;
  // The u8 literals are taken as UTF-8 whatever the system's code page is.
  const fs::path folder = dir.path() / fs::path(u8"폴더 フォルダ");
  fs::create_directory(folder);
  const std::string name = utf8(folder / fs::path(u8"한글 画像.png"));
  const std::string copy = utf8(folder / fs::path(u8"사본 コピー.ico"));
  write_new(name, {1, 2, 3});
  EXPECT_TRUE(platform::exists(name));
  EXPECT_TRUE(fs::exists(folder / fs::path(u8"한글 画像.png")));  // the name on disk is the intended one
  EXPECT_EQ(read_all(name), (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_TRUE(platform::copy_file_replacing(name, copy));
  EXPECT_EQ(read_all(copy), (std::vector<uint8_t>{1, 2, 3}));
  // Equal contents do not make the same file: the comparison uses the volume serial number and the
  // file index.
  EXPECT_FALSE(platform::same_file(name, copy));
  ASSERT_TRUE(platform::remove_file(copy));
  EXPECT_FALSE(platform::exists(copy));
}

TEST(WindowsFiles, SameFileSeesThroughSpellings) {
  TempDir dir;
  const std::string name = utf8(dir.path() / "icon.ico");
  write_new(name, {7});
  std::string forward = name;
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  // The first four names open one file, so their volume and index agree. The path operator does
  // not normalise, so the dot folder really reaches the system. The missing file cannot be opened,
  // which gives false.
  const struct {
    const char* what;
    std::string other;
    bool same;
  } cases[] = {
      {"itself", name, true},
      {"forward slashes", forward, true},
      {"a dot folder", utf8(dir.path() / "." / "icon.ico"), true},
      {"other letter case", utf8(dir.path() / "ICON.ICO"), true},
      {"a missing file", utf8(dir.path() / "none.ico"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::same_file(name, c.other), c.same);
  }
}

TEST(WindowsFiles, FailuresCarryTheSystemText) {
  TempDir dir;
  const std::string missing = utf8(dir.path() / "missing.png");
  auto in = platform::InputFile::open(missing);
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().message, platform::os_error_text(ERROR_FILE_NOT_FOUND));

  // The wording depends on the system's language, so the checks cover only its form: the number at
  // the end, some message before it, and no line breaks left inside.
  const std::string text = platform::os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << text;  // the system's message is there
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;

  const std::string existing = utf8(dir.path() / "taken.ico");
  write_new(existing, {1});
  auto again = platform::OutputFile::create_new(existing);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, platform::os_error_text(ERROR_FILE_EXISTS));
  EXPECT_EQ(read_all(existing), (std::vector<uint8_t>{1}));  // never truncated

  EXPECT_FALSE(platform::InputFile::open(utf8(dir.path())));  // a folder is not an image
  // The NUL device opens without trouble, so it is the file-type check after the open that has to
  // refuse it.
  auto device = platform::InputFile::open("NUL");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message, platform::NOT_REGULAR_TEXT);
}

TEST(WindowsFiles, RefusesNamesThatWouldNameAnotherFile) {
  // The explicit length 7 keeps the embedded NUL and what follows it. Passed on as a C string, the
  // name would end there and mean a file called "a".
  const std::string nul("a\0b.png", 7);
  auto in = platform::InputFile::open(nul);
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().message, platform::NUL_IN_PATH_TEXT);
  // A broken UTF-8 sequence is refused, not replaced by some other character.
  auto broken = platform::OutputFile::create_new("caf\xC3.png");
  // 0xC3 begins a two-byte sequence, but a dot follows where a continuation byte is required.
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, platform::os_error_text(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_FALSE(platform::exists("caf\xC3.png"));
}

TEST(WindowsFiles, AFolderAsASourceSaysSo) {
  TempDir dir;
  auto in = platform::InputFile::open(utf8(dir.path()));
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().message, platform::IS_A_FOLDER_TEXT);
}

// Names the system would take for devices are made as files; a name that still
// opens a device is closed again unwritten.
TEST(WindowsFiles, CreationNeverWritesToADevice) {
  TempDir dir;
  for (const char* name : {"NUL.ico", "con.tar.ico", "COM1 .ico"}) {
    SCOPED_TRACE(name);
    const std::string path = utf8(dir.path() / name);
    EXPECT_FALSE(platform::exists(path)) << "the device does not take the name";
    auto out = platform::OutputFile::create_new(path);
    ASSERT_TRUE(out) << out.error().message;
    const std::vector<uint8_t> five{5};
    ASSERT_TRUE(out->write(five));
    ASSERT_TRUE(out->close());
    EXPECT_TRUE(platform::exists(path));
    auto again = platform::OutputFile::create_new(path);
    EXPECT_FALSE(again) << "a file of that name is there now";
    // Removed here, by the same name: the ordinary calls that empty the test folder
    // would open the device (a serial port may never answer).
    EXPECT_TRUE(platform::remove_file(path));
    EXPECT_FALSE(platform::exists(path));
  }
  auto device = platform::OutputFile::create_new("\\\\.\\NUL");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message, platform::NOT_A_DISK_FILE_TEXT);
}

TEST(WindowsFiles, ADanglingLinkTakesItsName) {
  TempDir dir;
  const fs::path link = dir.path() / "photo.ico";
  // Wine answers success and makes nothing.
  if (!::CreateSymbolicLinkW(link.c_str(), (dir.path() / "nowhere.ico").c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links here";
  }
  EXPECT_TRUE(platform::exists(utf8(link)));
  auto created = platform::OutputFile::create_new(utf8(link));
  ASSERT_FALSE(created);
  EXPECT_TRUE(platform::is_name_taken(created.error())) << created.error().message;
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere.ico"));
}

TEST(WindowsFiles, NamesCompareIgnoringCase) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Photo", "pHOTO", true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},  // accented letters fold too
      {"\xCF\x80", "\xCE\xA0", true},                        // Greek pi
      {"photo", "photo_", false},
      {"\xC3\xA9", "e", false},  // no accent stripping
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(platform::comparison_key(c.a) == platform::comparison_key(c.b), c.same);
  }
}

TEST(WindowsThread, RunsWithTheStackAskedFor) {
  // Both are filled in on the new thread and can be read afterwards because run_on_thread waits
  // for it to end.
  ULONG_PTR low = 0, high = 0;
  ASSERT_TRUE(platform::run_on_thread(8u << 20, [&] { ::GetCurrentThreadStackLimits(&low, &high); }));
  // At least 8 MiB, not exactly, since the system may round the reservation up.
  EXPECT_GE(high - low, ULONG_PTR{8} << 20);
}

}  // namespace
