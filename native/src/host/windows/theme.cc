#include "theme.h"

#include <dwmapi.h>

#include <cwchar>

namespace host::windows {

std::optional<DWORD> read_apps_use_light_theme(HKEY root, const wchar_t* key) {
  DWORD value = 0, bytes = sizeof(value);
  if (RegGetValueW(root, key, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

std::optional<DWORD> dark_title_bar_attribute(DWORD build) {
  if (build >= 18985) return 20;
  if (build >= 17763) return 19;
  return std::nullopt;
}

bool is_theme_change(const wchar_t* setting) { return setting && std::wcscmp(setting, L"ImmersiveColorSet") == 0; }

namespace {

// The build the system really is: GetVersionEx answers what the program's manifest
// declares it was tested on.
DWORD windows_build() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get =
      ntdll ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))) : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!get || get(&info) != 0) return 0;
  return info.dwBuildNumber;
}

TRIVERTEX vertex(LONG x, LONG y, uint32_t rgb) {
  // Each channel is 16 bits wide: the 8-bit value goes in the high byte.
  return {x,
          y,
          static_cast<COLOR16>(((rgb >> 16) & 0xFF) << 8),
          static_cast<COLOR16>(((rgb >> 8) & 0xFF) << 8),
          static_cast<COLOR16>((rgb & 0xFF) << 8),
          0xFF00};
}

uint32_t mix(uint32_t from, uint32_t to, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
    out |= static_cast<uint32_t>(a + (b - a) * t + 0.5) << shift;
  }
  return out;
}

}  // namespace

void apply_title_bar_theme(HWND window) {
  const auto attribute = dark_title_bar_attribute(windows_build());
  if (!attribute) return;
  const BOOL dark = dark_theme(read_apps_use_light_theme(HKEY_CURRENT_USER, PERSONALIZE_KEY)) ? TRUE : FALSE;
  DwmSetWindowAttribute(window, *attribute, &dark, sizeof(dark));
}

void paint_gradient(HDC dc, const RECT& area, const Gradient& gradient) {
  const LONG w = area.right - area.left, h = area.bottom - area.top;
  if (w <= 0 || h <= 0) return;
  // At 135 degrees the gradient line points down and right at 45 degrees, its ends are
  // the top-left and bottom-right corners, and the colour is linear in x + y: the other
  // two corners sit (w - h) / (2 (w + h)) of the way from the middle.
  const double off = static_cast<double>(w - h) / (2.0 * static_cast<double>(w + h));
  TRIVERTEX corners[] = {
      vertex(area.left, area.top, gradient.from),
      vertex(area.right, area.top, mix(gradient.from, gradient.to, 0.5 + off)),
      vertex(area.right, area.bottom, gradient.to),
      vertex(area.left, area.bottom, mix(gradient.from, gradient.to, 0.5 - off)),
  };
  GRADIENT_TRIANGLE halves[] = {{0, 1, 2}, {0, 2, 3}};
  GradientFill(dc, corners, 4, halves, 2, GRADIENT_FILL_TRIANGLE);
}

}  // namespace host::windows
