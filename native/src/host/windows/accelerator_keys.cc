#include "accelerator_keys.h"

namespace host::windows {

bool swallow_browser_key(const KeyPress& press) {
  switch (press.key) {
    // Reload with or without the cache, whatever else is held.
    case VK_F5:
    case VK_BROWSER_REFRESH:
    case VK_BROWSER_BACK:
    case VK_BROWSER_FORWARD:
      return true;
    // Ctrl+R and Ctrl+Shift+R reload. Ctrl+Alt is how the system reports AltGr, which
    // types characters on many layouts: that one goes through.
    case 'R':
      return press.ctrl && !press.alt;
    // Alt+Left and Alt+Right walk the history; with Ctrl (AltGr again) they are left alone.
    case VK_LEFT:
    case VK_RIGHT:
      return press.alt && !press.ctrl;
    default:
      return false;
  }
}

KeyPress key_press(UINT key, INT lparam) {
  constexpr INT ALT_HELD = 1 << 29;
  KeyPress press;
  press.key = key;
  press.ctrl = GetKeyState(VK_CONTROL) < 0;
  press.alt = GetKeyState(VK_MENU) < 0 || (lparam & ALT_HELD) != 0;
  return press;
}

}  // namespace host::windows
