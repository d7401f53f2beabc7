// The path helpers must give what std::filesystem::path gives on the same system:
// each case states the answer and is also checked against the standard library.
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Runs the path text helpers over tables of literal cases, one test each for splitting a path,
// joining a name to a folder and replacing a file name. No file is touched: the paths are only
// text, so they need not exist. Part of each table depends on the platform, because a backslash or
// a drive such as "C:" has a meaning on Windows that it lacks on POSIX, where the same text gives
// another answer.
struct SplitCase {
  const char* path;
  const char* name;
  const char* folder;
};

// Rows with repeated separators pin how far the folder is trimmed. For "//a//b.png" the name takes
// 5 of the 10 characters and the two separators before it go, leaving "//a"; for "//server"
// trimming stops at the one separator a root keeps, giving "/". A path of separators alone, such
// as "///", comes back whole.
constexpr SplitCase SPLIT_CASES[] = {
    {"photo.png", "photo.png", ""},
    {"img/photo.png", "photo.png", "img"},
    {"img//photo.png", "photo.png", "img"},
    {"/photo.png", "photo.png", "/"},
    {"/", "", "/"},
    {"//server", "server", "/"},
    {"///", "", "///"},
    {"//a//b.png", "b.png", "//a"},
    {"", "", ""},
    {"img/", "", "img"},
    {"a/b/.hidden", ".hidden", "a/b"},
    {"a/noext", "noext", "a"},
    {"a/photo.", "photo.", "a"},
    {"a/photo..", "photo..", "a"},
    {"a/.", ".", "a"},
    {"a/..", "..", "a"},
    {"사진/画像 🎨.png", "画像 🎨.png", "사진"},
#ifdef _WIN32
    {"img\\photo.png", "photo.png", "img"},
    {"img\\/photo.png", "photo.png", "img"},
    {"C:photo.png", "photo.png", "C:"},
    {"C:\\photo.png", "photo.png", "C:\\"},
    {"C:", "", "C:"},
    {"C:\\", "", "C:\\"},
    {"C:\\\\photo.png", "photo.png", "C:\\"},
    {"\\\\server\\share\\photo.png", "photo.png", "\\\\server\\share"},
    {"a\\b:c.png", "b:c.png", "a"},
#else
    {"img\\photo.png", "img\\photo.png", ""},
    {"C:photo.png", "C:photo.png", ""},
    {"a/b:c.png", "b:c.png", "a"},
    {"dir\xff/\xfe\xfd.png", "\xfe\xfd.png", "dir\xff"},
#endif
};

TEST(PathText, FileNameAndFolderSplitAsTheSystemDoes) {
  for (const auto& c : SPLIT_CASES) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_name(c.path), c.name);
    EXPECT_EQ(folder_of(c.path), c.folder);
    // On POSIX the conversion passes bytes unchanged, so the rows with invalid UTF-8 can be
    // compared as well.
    const fs::path reference = path_from_utf8(c.path);
    EXPECT_EQ(file_name(c.path), utf8_path(reference.filename()));
    EXPECT_EQ(folder_of(c.path), utf8_path(reference.parent_path()));
  }
}

struct JoinCase {
  const char* folder;
  const char* name;
  const char* joined;
};

// On Windows, "C:" gets no separator, since adding one would turn a path relative to the drive's
// current folder into one from its root. With "a:b.ico", the folder "C:/out" has another root and
// is dropped, while "a:out" shares it, so only "b.ico" is joined.
constexpr JoinCase JOIN_CASES[] = {
    {"", "photo.ico", "photo.ico"},
    {"img/", "photo.ico", "img/photo.ico"},
    {"/", "photo.ico", "/photo.ico"},
#ifdef _WIN32
    {"img", "photo.ico", "img\\photo.ico"},
    {"출력", "사진.ico", "출력\\사진.ico"},
    {"C:/out", "photo_(1).ico", "C:/out\\photo_(1).ico"},
    {"img\\", "photo.ico", "img\\photo.ico"},
    {"C:", "photo.ico", "C:photo.ico"},
    {"//server", "photo.ico", "//server\\photo.ico"},
    {"C:/out", "a:b.ico", "a:b.ico"},
    {"a:out", "a:b.ico", "a:out\\b.ico"},
#else
    {"img", "photo.ico", "img/photo.ico"},
    {"출력", "사진.ico", "출력/사진.ico"},
    {"img\\", "photo.ico", "img\\/photo.ico"},
    {"C:", "photo.ico", "C:/photo.ico"},
    {"out", "a:b.ico", "out/a:b.ico"},
    {"dir\xff", "\xfe.ico", "dir\xff/\xfe.ico"},
#endif
};

TEST(PathText, JoinPutsTheSystemSeparatorOnlyWhereNeeded) {
  for (const auto& c : JOIN_CASES) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    EXPECT_EQ(join_path(c.folder, c.name), c.joined);
    EXPECT_EQ(join_path(c.folder, c.name), utf8_path(path_from_utf8(c.folder) / path_from_utf8(c.name)));
  }
}

TEST(PathText, ReplacingTheFileNameKeepsTheRestAsWritten) {
  const struct {
    const char* path;
    const char* name;
    const char* replaced;
  } cases[] = {
      {"photo.png", "photo.ico", "photo.ico"},
      {"img/photo.png", "photo.ico", "img/photo.ico"},
      {"img//.hidden", ".hidden_(1).ico", "img//.hidden_(1).ico"},
      {"/photo.", "photo..ico", "/photo..ico"},
#ifdef _WIN32
      {"img\\photo.png", "photo.ico", "img\\photo.ico"},
      {"C:photo.png", "photo.ico", "C:photo.ico"},
      {"a\\b:c.png", "b:c.ico", "b:c.ico"},
#else
      {"img\\photo.png", "img\\photo.ico", "img\\photo.ico"},
      {"dir\xff/\xfe.png", "\xfe.ico", "dir\xff/\xfe.ico"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The part before the name is passed on with its separators, so "img//" stays double, where
    // folder_of() would have cut it to "img".
    EXPECT_EQ(replace_file_name(c.path, c.name), c.replaced);
    // Made anew for each case and not const, because replace_filename() changes the path in place.
    fs::path reference = path_from_utf8(c.path);
    EXPECT_EQ(replace_file_name(c.path, c.name), utf8_path(reference.replace_filename(path_from_utf8(c.name))));
  }
}

}  // namespace
}  // namespace platform
