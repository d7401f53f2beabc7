// Why creating a file failed, and the one-step replacement the engine puts an icon in
// place with.
#include "platform/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "test_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

std::string u8(const fs::path& p) { return utf8_path(p); }

TEST(WriteRefused, EachSystemsCodesForARefusalToWrite) {
  const struct {
    int code;
    bool refused;
  } posix[] = {
      {EACCES, true}, {EPERM, true}, {EROFS, true}, {ENOENT, false}, {EEXIST, false},
      {ENOSPC, false}, {EISDIR, false}, {ENAMETOOLONG, false}, {0, false},
  };
  for (const auto& c : posix) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(posix_write_refused(c.code), c.refused);
  }
  // By number, as the system documents them: this runs on every system.
  const struct {
    uint32_t code;
    bool refused;
  } windows[] = {
      {5, true},      // ERROR_ACCESS_DENIED
      {19, true},     // ERROR_WRITE_PROTECT
      {21, true},     // ERROR_NOT_READY
      {65, true},     // ERROR_NETWORK_ACCESS_DENIED
      {82, true},     // ERROR_CANNOT_MAKE
      {108, true},    // ERROR_DRIVE_LOCKED
      {740, true},    // ERROR_ELEVATION_REQUIRED
      {1314, true},   // ERROR_PRIVILEGE_NOT_HELD
      {6009, true},   // ERROR_FILE_READ_ONLY
      {2, false},     // ERROR_FILE_NOT_FOUND
      {3, false},     // ERROR_PATH_NOT_FOUND
      {32, false},    // ERROR_SHARING_VIOLATION: in use, not refused
      {80, false},    // ERROR_FILE_EXISTS
      {112, false},   // ERROR_DISK_FULL
      {206, false},   // ERROR_FILENAME_EXCED_RANGE
      {0, false},
  };
  for (const auto& c : windows) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(windows_write_refused(c.code), c.refused);
  }
}

TEST(CreationFailure, MarksTheCauseTheSystemsAnswerTellsAndKeepsTheText) {
  TempDir dir;
  test_util::write_file(dir / "a file", {1});
  const std::string inside_missing = u8(dir / "gone" / "icon.ico");
  const std::string inside_a_file = u8(dir / "a file" / "icon.ico");
  const std::string inside_existing = u8(dir / "icon.ico");

  // The real refusals of this system first: a folder that is not there, or a file in
  // its place.
  for (const std::string& path : {inside_missing, inside_a_file}) {
    SCOPED_TRACE(path);
    auto created = OutputFile::create_new(path);
    ASSERT_FALSE(created);
    const Error marked = creation_failure(created.error(), path);
    EXPECT_EQ(marked.cause, base::Cause::FolderMissing);
    EXPECT_EQ(marked.message, created.error().message);
  }

#ifdef _WIN32
  const int refusal = 5, other = 112;
#else
  const int refusal = EACCES, other = ENOSPC;
#endif
  auto error_of = [](int code) {
    Error e{base::ErrorKind::Io, os_error_text(code)};
    e.os_code = code;
    return e;
  };
  const struct {
    const char* what;
    Error error;
    std::string path;
    base::Cause want;
  } cases[] = {
      {"refused, in a folder that exists", error_of(refusal), inside_existing, base::Cause::NotWritable},
      {"refused, even where the folder cannot be looked into", error_of(refusal), inside_missing,
       base::Cause::NotWritable},
      {"another failure in a folder that exists", error_of(other), inside_existing, base::Cause::None},
      {"no system code: nothing known", Error{base::ErrorKind::Io, "no free name"}, inside_missing, base::Cause::None},
      {"a name without a folder is in the current one", error_of(other), "icon.ico", base::Cause::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Error marked = creation_failure(c.error, c.path);
    EXPECT_EQ(marked.cause, c.want);
    EXPECT_EQ(marked.message, c.error.message);
  }
  Error known = error_of(refusal);
  known.cause = base::Cause::TooLarge;
  EXPECT_EQ(creation_failure(known, inside_missing).cause, base::Cause::TooLarge) << "a cause already known stays";
}

TEST(ReplaceFile, PutsTheFileInPlaceInOneStepButNeverOverAFolder) {
  TempDir dir;
  const std::vector<uint8_t> fresh = {1, 2, 3}, old_bytes = {9};
  auto write = [&](const char* name, const std::vector<uint8_t>& bytes) { test_util::write_file(dir / name, bytes); };

  write("new", fresh);
  write("old", old_bytes);
  ASSERT_TRUE(replace_file(u8(dir / "new"), u8(dir / "old")));
  EXPECT_EQ(test_util::read_file(dir / "old"), fresh);
  EXPECT_FALSE(fs::exists(dir / "new"));

  write("new", fresh);
  ASSERT_TRUE(replace_file(u8(dir / "new"), u8(dir / "unused name")));
  EXPECT_EQ(test_util::read_file(dir / "unused name"), fresh);

  write("new", fresh);
  fs::create_directory(dir / "folder");
  auto over_folder = replace_file(u8(dir / "new"), u8(dir / "folder"));
  ASSERT_FALSE(over_folder);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(test_util::read_file(dir / "new"), fresh) << "the file stays where it was";
  EXPECT_EQ(creation_failure(over_folder.error(), u8(dir / "folder")).cause, base::Cause::None)
      << over_folder.error().message;

  auto into_missing = replace_file(u8(dir / "new"), u8(dir / "gone" / "x"));
  ASSERT_FALSE(into_missing);
  EXPECT_EQ(creation_failure(into_missing.error(), u8(dir / "gone" / "x")).cause, base::Cause::FolderMissing);
}

}  // namespace
}  // namespace platform
