#include "theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace host::windows {
namespace {

TEST(Theme, OnlyAnExplicitZeroIsDark) {
  const struct {
    std::optional<DWORD> value;
    bool dark;
  } cases[] = {{0u, true}, {1u, false}, {std::nullopt, false}, {2u, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? std::to_string(*c.value) : "unset");
    EXPECT_EQ(dark_theme(c.value), c.dark);
  }
}

TEST(Theme, TheTitleBarAttributeFollowsTheBuild) {
  const struct {
    DWORD build;
    std::optional<DWORD> attribute;
  } cases[] = {
      {7601, std::nullopt}, {17134, std::nullopt}, {17763, 19u}, {18362, 19u},
      {18984, 19u},         {18985, 20u},          {19045, 20u}, {22621, 20u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    EXPECT_EQ(dark_title_bar_attribute(c.build), c.attribute);
  }
}

TEST(Theme, OnlyTheColourSetChangeIsATheme) {
  EXPECT_TRUE(is_theme_change(L"ImmersiveColorSet"));
  EXPECT_FALSE(is_theme_change(L"intl"));
  EXPECT_FALSE(is_theme_change(L"ImmersiveColorSetX"));
  EXPECT_FALSE(is_theme_change(L""));
  EXPECT_FALSE(is_theme_change(nullptr));  // a change of a system parameter carries no text
}

TEST(Theme, ReadsTheSettingAsTheSystemWritesIt) {
  const std::wstring key = L"Software\\VellumetTests\\theme-" + std::to_wstring(GetCurrentProcessId());
  EXPECT_EQ(read_apps_use_light_theme(HKEY_CURRENT_USER, key.c_str()), std::nullopt);
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  const DWORD dark = 0;
  RegSetValueExW(h, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dark), sizeof(dark));
  EXPECT_EQ(read_apps_use_light_theme(HKEY_CURRENT_USER, key.c_str()), 0u);
  // Written as text it is not the system's setting: read as unset, so light.
  RegSetValueExW(h, L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"0"), 2 * sizeof(wchar_t));
  EXPECT_EQ(read_apps_use_light_theme(HKEY_CURRENT_USER, key.c_str()), std::nullopt);
  RegCloseKey(h);
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

// The gradient as the page draws it: its start at the top left, its end at the bottom
// right, and the middle half way, in a window of any shape.
TEST(Theme, PaintsThePageGradientCornerToCorner) {
  const Gradient gradient{0x667eea, 0x764ba2};
  for (const SIZE size : {SIZE{650, 500}, SIZE{200, 600}}) {
    SCOPED_TRACE(std::to_string(size.cx) + "x" + std::to_string(size.cy));
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), size.cx, -size.cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    ASSERT_NE(bitmap, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    paint_gradient(dc, RECT{0, 0, size.cx, size.cy}, gradient);
    GdiFlush();
    auto pixel = [&](LONG x, LONG y) {
      return static_cast<const uint32_t*>(bits)[static_cast<std::size_t>(y * size.cx + x)] & 0xFFFFFF;
    };
    auto close_to = [](uint32_t got, uint32_t want) {
      for (int shift = 0; shift <= 16; shift += 8) {
        const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
        if (a - b > 3 || b - a > 3) return false;
      }
      return true;
    };
    EXPECT_PRED2(close_to, pixel(0, 0), 0x667eeau);
    EXPECT_PRED2(close_to, pixel(size.cx - 1, size.cy - 1), 0x764ba2u);
    EXPECT_PRED2(close_to, pixel(size.cx / 2, size.cy / 2), 0x6e65c6u);
    // Along the perpendicular through the middle the colour does not change.
    const LONG d = std::min(size.cx, size.cy) / 4;
    EXPECT_PRED2(close_to, pixel(size.cx / 2 + d, size.cy / 2 - d), 0x6e65c6u);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
}

}  // namespace
}  // namespace host::windows
