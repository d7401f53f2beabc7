// The one UTF-8 <-> UTF-16 conversion and the one error text of the Windows platform
// layer, which the converter tool and the app use as well (run under wine).
#include "platform/windows/utf.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.h"

namespace {

TEST(Utf, PathsRefuseBrokenTextThatShownTextReplaces) {
  const struct {
    const char* name;
    std::string utf8;
    std::optional<std::wstring> strict;  // nullopt: refused
    std::wstring lossy;  // of a broken form, what must appear: systems differ in how many U+FFFD they make
  } cases[] = {
      {"empty", "", L"", L""},
      {"ASCII", "photo.png", L"photo.png", L"photo.png"},
      {"other scripts", "\xED\x95\x9C\xEA\xB8\x80 \xE7\x94\xBB", L"\uD55C\uAE00 \u753B", L"\uD55C\uAE00 \u753B"},
      {"outside the first plane", "\xF0\x9F\x98\x80", L"\U0001F600", L"\U0001F600"},
      {"a cut sequence", "a\xC3" "b", std::nullopt, L"a\uFFFD" L"b"},
      {"a stray continuation byte", "\x80", std::nullopt, L"\uFFFD"},
      {"an overlong form", "\xC0\xAF", std::nullopt, L"\uFFFD"},
      {"an encoded surrogate", "\xED\xA0\x80", std::nullopt, L"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are optionals, so a refused form matches nullopt alone. Empty input must
    // therefore give an engaged empty string, which a caller can tell from a refusal.
    EXPECT_EQ(platform::windows::to_utf16(c.utf8), c.strict);
    const std::wstring lossy = platform::windows::to_utf16_lossy(c.utf8);
    if (c.strict) {
      EXPECT_EQ(lossy, c.lossy);
      EXPECT_EQ(platform::windows::to_utf8(*c.strict), c.utf8) << "round trip";
    } else {
      EXPECT_NE(lossy.find(c.lossy), std::wstring::npos) << "the broken part is replaced, not dropped";
      // The added L"ab" lets the intact neighbours through, so the set holds U+FFFD, a and b. For
      // C0 AF one or two U+FFFD both pass, while a slash decoded from that overlong form would
      // fail.
      EXPECT_EQ(lossy.find_first_not_of(c.lossy + L"ab"), std::wstring::npos) << "and nothing else is made up";
    }
  }
}

TEST(Utf, AnUnpairedSurrogateIsReplacedForShowingAndRefusedAsAName) {
  const struct {
    const char* what;
    std::wstring text;
  } unpaired[] = {
      {"a high one inside", L"a" + std::wstring(1, wchar_t(0xD800)) + L"b"},
      {"a low one first", std::wstring(1, wchar_t(0xDC00)) + L"b"},
      {"a high one last", L"a" + std::wstring(1, wchar_t(0xDBFF))},
      {"two in the wrong order", L"a" + std::wstring{wchar_t(0xDC00), wchar_t(0xD800)} + L"b"},
  };
  for (const auto& c : unpaired) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(platform::windows::to_utf8(c.text).find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(platform::windows::to_utf8_exact(c.text), std::nullopt);
  }
  EXPECT_EQ(platform::windows::to_utf8_exact(L"\U0001F600 \uD55C"), "\xF0\x9F\x98\x80 \xED\x95\x9C") << "a pair is kept";
  EXPECT_EQ(platform::windows::to_utf8_exact(L""), "");
}

TEST(SystemMessage, IsTheSystemTextThatEveryOsErrorCarries) {
  for (DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}, DWORD{0x3FFFFFFF}}) {
    SCOPED_TRACE(code);
    const std::string message = platform::windows::system_message(code);
    ASSERT_FALSE(message.empty());
    // back() needs a character, so the assertion above ends the test on an empty text. A line
    // break left at the end would fall between the text and its " (os error N)" suffix.
    EXPECT_NE(message.back(), '\n');
    EXPECT_NE(message.back(), '\r');
    EXPECT_NE(message.back(), ' ');
    EXPECT_EQ(platform::os_error_text(static_cast<int>(code)),
              message + " (os error " + std::to_string(code) + ")");
  }
  EXPECT_EQ(platform::windows::system_message(0x3FFFFFFF), "Unknown error") << "a code the system has no text for";
}

}  // namespace
