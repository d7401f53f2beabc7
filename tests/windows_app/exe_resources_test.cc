// The app's executable carries its icon group, version block and manifest, read back the
// way the shell and Explorer read them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_process.h"
#include "vellumet/identity.h"

namespace {

#pragma pack(push, 2)
// Packing to 2 bytes matches the layout stored in the resource. GroupIconEntry is then 14 bytes;
// with default alignment its DWORD would pad it to 16 and each later entry would be read from the
// wrong place.
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
// Unlike an entry in an .ico file, which ends in a file offset, this one ends in the id of the
// RT_ICON resource holding the image.
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// Maps the app's executable afresh for each test and releases it afterwards. Views returned by
// resource() point into that mapping, so they are valid only until TearDown.
class AppResources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(app_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // A fatal failure here skips the test body, but TearDown still runs, hence its null check.
    ASSERT_NE(module_, nullptr) << "cannot open the app (error " << GetLastError() << ")";
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  // Takes the type before the name, the reverse of FindResourceW. A resource that is not found
  // gives an empty view, which the callers' size checks catch.
  std::string_view resource(LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module_, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found)};
  }

  HMODULE module_ = nullptr;
};

TEST_F(AppResources, IconGroupHoldsSixPngImagesLargestFirst) {
  const std::string_view group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  GroupIconHeader header;
  // Copied out rather than cast, so the bytes need no particular alignment.
  std::memcpy(&header, group.data(), sizeof header);
  EXPECT_EQ(header.type, 1);
  ASSERT_EQ(header.count, 6);
  // The size must be exact: 6 + 6 * 14 = 90 bytes. That also keeps the reads in the loop within
  // the group.
  ASSERT_EQ(group.size(), sizeof(GroupIconHeader) + 6 * sizeof(GroupIconEntry));
  const int sizes[] = {256, 128, 64, 48, 32, 16};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    GroupIconEntry entry;
    // Entries follow the header without gaps: the one for 64, at i = 2, starts at 6 + 2 * 14 = 34.
    std::memcpy(&entry, group.data() + sizeof header + static_cast<std::size_t>(i) * sizeof entry, sizeof entry);
    // Width and height are single bytes, so 256 & 0xFF gives 0 while 128 stays 128.
    EXPECT_EQ(entry.width, static_cast<BYTE>(sizes[i] & 0xFF));  // 0 stands for 256
    EXPECT_EQ(entry.height, static_cast<BYTE>(sizes[i] & 0xFF));
    EXPECT_EQ(entry.bit_count, 32);
    // Follows the entry's id to the image itself, whose size must agree with what the entry
    // states.
    const std::string_view image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    // The explicit length 8 covers the full PNG signature.
    EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  }
  // The system can make an icon of it at the largest and smallest sizes.
  for (int size : {256, 16}) {
    // Loaded without LR_SHARED, so the icon belongs to the test and is destroyed below.
    HANDLE icon = LoadImageW(module_, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, 0);
    EXPECT_NE(icon, nullptr) << size;
    if (icon) DestroyIcon(static_cast<HICON>(icon));
  }
}

TEST_F(AppResources, VersionBlockIsLanguageNeutralUnicode) {
  const std::wstring path = app_path();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  // The version functions open the file by path and do not use `module_`.
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // Exactly one language and code page pair, 2 + 2 bytes, is accepted.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);

  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } strings[] = {
      {L"FileVersion", L"" VELLUMET_VERSION},
      {L"ProductVersion", L"" VELLUMET_VERSION},
      {L"FileDescription", L"" VELLUMET_PRODUCT_NAME},
      {L"ProductName", L"" VELLUMET_PRODUCT_NAME},
  };
  for (const auto& s : strings) {
    wchar_t* value = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004B0\\") + s.name;
    // Fatal, because the comparison below would otherwise read a null or leftover pointer.
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << "no " << std::string(s.name, s.name + wcslen(s.name));
    // Version strings end in a null, so the pointer can be read as a plain wide string.
    EXPECT_EQ(std::wstring(value), s.value);
  }
  wchar_t* company = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\000004B0\\CompanyName",
                             reinterpret_cast<void**>(&company), &length));
  // Any company name will do, as long as it is not empty.
  EXPECT_GT(wcslen(company), 0u);
}

TEST_F(AppResources, ManifestAsksForCommonControlsSix) {
  const std::string_view manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  const std::string text(manifest);
  const auto controls = text.find("name=\"Microsoft.Windows.Common-Controls\"");
  ASSERT_NE(controls, std::string::npos) << text;
  // Limits the version search to the rest of this element, so a matching version elsewhere in the
  // manifest does not count. Without a closing "/>" the search runs to the end of the text.
  const auto end = text.find("/>", controls);
  EXPECT_NE(text.substr(controls, end - controls).find("version=\"6.0.0.0\""), std::string::npos) << text;
}

}  // namespace
