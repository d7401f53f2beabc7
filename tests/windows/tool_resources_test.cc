// The converter tool's Windows resources, read back from the built .exe the way
// the shell reads them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellumet/identity.h"

namespace {

std::wstring widen(const std::string& text) {
  // The first call, with no output buffer, only measures; the second fills. Lengths are passed
  // explicitly, so no terminating null is counted.
  std::wstring out(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                           nullptr, 0)),
                   L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()));
  return out;
}

const std::wstring TOOL = widen(VELLUMET_CONVERT_TOOL);

std::wstring version_string(const std::vector<uint8_t>& block, const wchar_t* name) {
  // The key joins language 0000 and code page 04B0 (1200, UTF-16), the same pair the test checks
  // in the Translation entry.
  const std::wstring key = std::wstring(L"\\StringFileInfo\\000004B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  // An absent or empty entry becomes a visible text, so the failed comparison shows what went
  // wrong.
  if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return L"(missing)";
  // `length` counts the terminating null: "1.0" reports 4 and gives 3 characters. The copy frees
  // the result from the lifetime of `block`.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(WindowsResources, VersionBlockIsLanguageNeutralAndNamesTheProduct) {
  DWORD ignored = 0;
  // A size of 0 means the file has no readable version block.
  const DWORD size = GetFileVersionInfoSizeW(TOOL.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(TOOL.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query gives the fixed binary part; `fixed` points into `block`, which must outlive
  // it.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Major version in the high word, minor in the low one.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);           // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // Here the length is in bytes: one language and code page pair of two WORDs takes 4.
  ASSERT_GE(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);

  // The empty wide literal joins the narrow macro text into one wide string.
  EXPECT_EQ(version_string(block, L"FileVersion"), L"" VELLUMET_VERSION);
  EXPECT_EQ(version_string(block, L"ProductVersion"), L"" VELLUMET_VERSION);
  EXPECT_EQ(version_string(block, L"FileDescription"), L"" VELLUMET_PRODUCT_NAME);
  EXPECT_EQ(version_string(block, L"ProductName"), L"" VELLUMET_PRODUCT_NAME);
  EXPECT_EQ(version_string(block, L"CompanyName"), L"" VELLUMET_AUTHORS);
}

TEST(WindowsResources, IconGroupAndManifestArePresent) {
  // Maps the file for its resources alone; none of the tool's code runs.
  HMODULE exe = LoadLibraryExW(TOOL.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  HRSRC icon = FindResourceExW(exe, RT_GROUP_ICON, MAKEINTRESOURCEW(32512), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  ASSERT_NE(icon, nullptr);
  // The group lists the six sizes of native/icons/icon.ico.
  const auto* group = static_cast<const uint8_t*>(LockResource(LoadResource(exe, icon)));
  ASSERT_NE(group, nullptr);
  // The header is three little-endian WORDs, the third of which is the image count, at bytes 4 and
  // 5.
  EXPECT_EQ(group[4] | (group[5] << 8), 6);

  HRSRC manifest = FindResourceW(exe, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(manifest, nullptr);
  // Resource data has no terminating null, so the length comes from SizeofResource.
  const std::string text(static_cast<const char*>(LockResource(LoadResource(exe, manifest))),
                         SizeofResource(exe, manifest));
  for (const char* part : {"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "PerMonitorV2",
                           "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<"}) {
    // A non-fatal check, so one run reports every fragment that is absent.
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // Unmaps the resources, so `group` must not be read past this point; `text` is a copy.
  FreeLibrary(exe);
}

}  // namespace
