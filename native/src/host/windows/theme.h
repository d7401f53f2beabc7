#pragma once

// The window's frame follows the system's light or dark setting for apps, and its page
// area shows the page's own background until the web view has drawn the page.

#include <windows.h>

#include <cstdint>
#include <optional>

namespace host::windows {

// Where the system keeps the setting: "AppsUseLightTheme", 0 for dark.
inline constexpr wchar_t PERSONALIZE_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// The "AppsUseLightTheme" number under `key` of `root`; nullopt when it is not set.
std::optional<DWORD> read_apps_use_light_theme(HKEY root, const wchar_t* key);

// Only an explicit 0 is dark: an unset value is the light theme systems start with.
inline bool dark_theme(std::optional<DWORD> apps_use_light_theme) {
  return apps_use_light_theme && *apps_use_light_theme == 0;
}

// The window attribute that makes the title bar dark on this Windows build: 20 since
// build 18985, 19 on the builds from 17763 that first had it; nullopt before that.
std::optional<DWORD> dark_title_bar_attribute(DWORD build);

// Whether a WM_SETTINGCHANGE with this text says the light or dark setting may have changed.
bool is_theme_change(const wchar_t* setting);

// Reads the setting and gives `window` the title bar it asks for.
void apply_title_bar_theme(HWND window);

// The page's background, a diagonal (135 degree) gradient between two colours, 0xRRGGBB.
struct Gradient {
  uint32_t from;
  uint32_t to;
};

// Fills `area` of `dc` as the page's gradient fills it.
void paint_gradient(HDC dc, const RECT& area, const Gradient& gradient);

}  // namespace host::windows
