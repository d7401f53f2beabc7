#include "file_dialogs.h"

#include <gtest/gtest.h>

namespace host::windows {
namespace {

// Covers joining several extensions, a single one, a name outside ASCII that must survive the
// conversion to UTF-16, and an empty extension list, which falls back to "*.*".
TEST(WindowsFileDialogs, FiltersBecomeTypeListLines) {
  const std::vector<FileFilter> filters{
      {"Image", {"png", "jpg", "jpeg", "bmp", "gif"}},
      {"Icon", {"ico"}},
      {"\xEC\x9D\xB4\xEB\xAF\xB8\xEC\xA7\x80", {"png"}},  // 이미지
      {"Anything", {}},
  };
  const std::vector<FilterSpec> specs = filter_specs(filters);
  ASSERT_EQ(specs.size(), 4u);
  EXPECT_EQ(specs[0].name, L"Image");
  EXPECT_EQ(specs[0].patterns, L"*.png;*.jpg;*.jpeg;*.bmp;*.gif");
  EXPECT_EQ(specs[1].patterns, L"*.ico");
  EXPECT_EQ(specs[2].name, L"\uC774\uBBF8\uC9C0");
  EXPECT_EQ(specs[3].patterns, L"*.*");
}

TEST(WindowsFileDialogs, DefaultExtensionIsTheFirstOneTheFiltersName) {
  const struct {
    const char* name;
    std::vector<FileFilter> filters;
    const wchar_t* want;
  } cases[] = {
      {"icon filter", {{"Icon", {"ico"}}}, L"ico"},
      {"first of several", {{"Image", {"png", "jpg"}}, {"Icon", {"ico"}}}, L"png"},
      {"a filter for anything comes first", {{"Anything", {}}, {"Icon", {"ico"}}}, L"ico"},
      {"no extension at all", {{"Anything", {}}}, L""},
      {"no filters", {}, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_extension(c.filters), c.want);
  }
}

// The drive root is the one case whose folder keeps its separator; "C:\Users\me\" loses it and has
// an empty name.
TEST(WindowsFileDialogs, DefaultPathSplitsIntoFolderAndName) {
  const struct {
    const char* path;
    const wchar_t* folder;
    const wchar_t* name;
  } cases[] = {
      {"icon.ico", L"", L"icon.ico"},
      {"C:\\Users\\me\\icon.ico", L"C:\\Users\\me", L"icon.ico"},
      {"C:/Users/me/icon.ico", L"C:/Users/me", L"icon.ico"},
      {"C:\\icon.ico", L"C:\\", L"icon.ico"},
      {"C:\\Users\\me\\", L"C:\\Users\\me", L""},
      {"D:\\\xED\x95\x9C\xEA\xB8\x80\\a.ico", L"D:\\\uD55C\uAE00", L"a.ico"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DefaultPath split = split_default_path(c.path);
    EXPECT_EQ(split.folder, c.folder);
    EXPECT_EQ(split.file_name, c.name);
  }
}

}  // namespace
}  // namespace host::windows
