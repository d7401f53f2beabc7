// Windows' naming rules are pure functions, checked here on every system: the
// emulator the Windows build runs under enforces neither the path limit nor the
// device names, and has no alternate data streams.
#include "platform/windows_names.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::windows_names {
namespace {

TEST(WindowsNames, DeviceNamesAndTheirSafeForm) {
  const struct {
    const char* name;
    const char* safe;  // the same text when it is no device
  } cases[] = {
      {"CON", "CON_"},
      {"con", "con_"},
      {"CON.png", "CON_.png"},
      {"NUL.tar.png", "NUL_.tar.png"},
      {"nUl.tar", "nUl_.tar"},
      {"PRN.ico", "PRN_.ico"},
      {"AUX", "AUX_"},
      {"COM0.ico", "COM0_.ico"},
      {"com9", "com9_"},
      {"LPT5.x.y", "LPT5_.x.y"},
      {"COM\xC2\xB9", "COM\xC2\xB9_"},
      {"lpt\xC2\xB2.png", "lpt\xC2\xB2_.png"},
      {"LPT\xC2\xB3", "LPT\xC2\xB3_"},
      {"CONIN$", "CONIN$_"},
      {"conout$.txt", "conout$_.txt"},
      // Trailing spaces and full stops of the part before the first full stop do
      // not hide the device, and are dropped from the safe form.
      {"com1 ", "com1_"},
      {"com1 .png", "com1_.png"},
      {"NUL  . .png", "NUL_. .png"},
      {"CON..png", "CON_..png"},
      // Not devices.
      {"CONSOLE.ico", "CONSOLE.ico"},
      {"CON_.ico", "CON_.ico"},
      {"COM10", "COM10"},
      {"COM", "COM"},
      {"COM\xC2\xB4", "COM\xC2\xB4"},  // an acute accent, not a digit
      {"COM\xC2\xB9\xC2\xB9", "COM\xC2\xB9\xC2\xB9"},
      {"LPT", "LPT"},
      {"xNUL", "xNUL"},
      {" NUL", " NUL"},
      {"photo.NUL", "photo.NUL"},
      {".CON", ".CON"},
      {"CONIN", "CONIN"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device_safe_name(c.name), c.safe);
    EXPECT_EQ(is_device_name(c.name), std::string(c.name) != c.safe);
    EXPECT_FALSE(is_device_name(device_safe_name(c.name))) << "the safe form is never a device";
  }
}

TEST(WindowsNames, AColonAfterTheDriveOpensAStream) {
  const struct {
    const char* path;
    size_t colon;
  } cases[] = {
      {"C:\\a\\photo.png", std::string::npos},
      {"C:photo.png", std::string::npos},
      {"photo.png", std::string::npos},
      {"\\\\?\\C:\\a\\photo.png", std::string::npos},
      {"\\\\server\\share\\photo.png", std::string::npos},
      {"photo.txt:evil.png", 9},
      {"C:\\a\\photo.txt:evil.png", 14},
      {"C:photo.txt:evil.png", 11},
      {"C:\\a:b\\photo.png", 4},
      {"\\\\?\\C:\\photo.txt:evil.png", 16},
      {"\\\\.\\C:\\photo.txt:$DATA", 16},
      {"\\\\?\\UNC\\server\\share\\a:b", 22},
      {"a:", std::string::npos},  // a drive alone
      {"ab:", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(stream_colon(c.path), c.colon);
  }
}

TEST(WindowsNames, Utf16Units) {
  EXPECT_EQ(utf16_units(""), 0u);
  EXPECT_EQ(utf16_units("abc"), 3u);
  EXPECT_EQ(utf16_units("\xED\x95\x9C\xEA\xB8\x80"), 2u);  // two syllables, three bytes each
  EXPECT_EQ(utf16_units("\xC3\xA9"), 1u);
  EXPECT_EQ(utf16_units("\xF0\x9F\x8E\xA8."), 3u);  // a surrogate pair and a full stop
}

// What the system is handed for each path: the decision between the text as given
// and the extended form happens at the limit, counted in UTF-16 units.
TEST(WindowsNames, LongAbsolutePathsGoInTheExtendedForm) {
  const std::string a100(100, 'a'), b100(100, 'b');
  // "C:\" + 100 + "\" + 100 + "\" + name: 205 units before the name.
  const std::string folder = "C:\\" + a100 + "\\" + b100 + "\\";
  const std::string at_limit = folder + std::string(259 - folder.size(), 'c');  // 259 + NUL fits
  const std::string past_limit = at_limit + "c";
  // A syllable is one unit in UTF-16 but three bytes in UTF-8: the UTF-16 count decides.
  const std::string wide_at_limit = folder + std::string(259 - folder.size() - 1, 'c') + "\xED\x95\x9C";
  const std::string emoji_past_limit = folder + std::string(259 - folder.size() - 1, 'c') + "\xF0\x9F\x8E\xA8";
  const std::string unc = "\\\\server\\share\\" + a100 + "\\" + b100 + "\\" + std::string(60, 'c') + ".png";
  const struct {
    const char* what;
    std::string given;
    std::string handed;
  } cases[] = {
      {"short", "C:\\a\\photo.png", "C:\\a\\photo.png"},
      {"at the limit", at_limit, at_limit},
      {"one past the limit", past_limit, "\\\\?\\" + past_limit},
      {"syllables at the limit", wide_at_limit, wide_at_limit},
      {"a surrogate pair past the limit", emoji_past_limit, "\\\\?\\" + emoji_past_limit},
      {"forward slashes", "C:/" + a100 + "/" + b100 + "/" + std::string(60, 'c') + ".png",
       "\\\\?\\C:\\" + a100 + "\\" + b100 + "\\" + std::string(60, 'c') + ".png"},
      {"dot and dot-dot resolved", "C:\\" + a100 + "\\.\\x\\..\\" + b100 + "\\\\" + std::string(60, 'c') + ".png",
       "\\\\?\\C:\\" + a100 + "\\" + b100 + "\\" + std::string(60, 'c') + ".png"},
      {"dot-dot stops at the drive", "C:\\..\\..\\" + a100 + "\\" + b100 + "\\" + std::string(60, 'c') + ".png",
       "\\\\?\\C:\\" + a100 + "\\" + b100 + "\\" + std::string(60, 'c') + ".png"},
      {"trailing full stops and spaces of the name", past_limit + ". .", "\\\\?\\" + past_limit},
      {"UNC", unc, "\\\\?\\UNC\\server\\share\\" + a100 + "\\" + b100 + "\\" + std::string(60, 'c') + ".png"},
      {"UNC dot-dot stops at the share",
       "\\\\server\\share\\..\\..\\" + a100 + "\\" + b100 + "\\" + std::string(60, 'c') + ".png",
       "\\\\?\\UNC\\server\\share\\" + a100 + "\\" + b100 + "\\" + std::string(60, 'c') + ".png"},
      {"already extended", "\\\\?\\" + past_limit, "\\\\?\\" + past_limit},
      {"a device path", "\\\\.\\" + past_limit, "\\\\.\\" + past_limit},
      {"relative, left to the system", std::string(300, 'r') + ".png", std::string(300, 'r') + ".png"},
      {"rooted without a drive, left to the system", "\\" + past_limit, "\\" + past_limit},
      {"drive-relative, left to the system", "C:" + std::string(300, 'r'), "C:" + std::string(300, 'r')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(system_form(c.given), c.handed);
  }
}

TEST(WindowsNames, ExtendedFormOfShortPaths) {
  const struct {
    const char* given;
    const char* extended;
  } cases[] = {
      {"C:\\", "\\\\?\\C:\\"},
      {"C:/a/b.ico", "\\\\?\\C:\\a\\b.ico"},
      {"C:\\a\\", "\\\\?\\C:\\a\\"},
      {"C:\\a\\..", "\\\\?\\C:\\"},
      {"C:\\a\\NUL.ico", "\\\\?\\C:\\a\\NUL.ico"},
      {"\\\\server\\share", "\\\\?\\UNC\\server\\share\\"},
      {"//server/share/x.ico", "\\\\?\\UNC\\server\\share\\x.ico"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
      {"relative\\x.ico", "relative\\x.ico"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(extended_form(c.given), c.extended);
  }
}

}  // namespace
}  // namespace platform::windows_names
