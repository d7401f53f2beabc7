#pragma once

// Which of the keys the web view would act on as a browser are kept from it: the app has
// one page, so reloading it or walking its history only throws away what it holds.

#include <windows.h>

namespace host::windows {

// A key as the web view reports it, with the modifiers that decide what it does (Shift
// only picks whether a reload skips the cache, so it decides nothing here).
struct KeyPress {
  UINT key = 0;  // virtual key code
  bool ctrl = false;
  bool alt = false;
};

// True for the browser's reload and history keys (the press, the release and repeats
// alike); everything else goes on to the page and to the view: typing, Tab, Escape, the
// developer tools' F12.
bool swallow_browser_key(const KeyPress& press);

// The key the web view reports, with the modifiers as this thread sees them now;
// `lparam` is the key message's, whose context bit says Alt was held.
KeyPress key_press(UINT key, INT lparam);

}  // namespace host::windows
