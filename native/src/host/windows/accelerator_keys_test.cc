#include "accelerator_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace host::windows {
namespace {

TEST(AcceleratorKeys, OnlyTheBrowsersReloadAndHistoryKeysAreKeptFromTheView) {
  const struct {
    const char* name;
    KeyPress press;
    bool swallowed;
  } cases[] = {
      // Reload, plain and skipping the cache (Shift does not reach the decision).
      {"F5", {VK_F5}, true},
      {"Ctrl+F5 / Shift+F5", {VK_F5, true, false}, true},
      {"Alt+F5", {VK_F5, false, true}, true},
      {"Ctrl+R / Ctrl+Shift+R", {'R', true, false}, true},
      {"browser Refresh key", {VK_BROWSER_REFRESH}, true},
      // History.
      {"Alt+Left", {VK_LEFT, false, true}, true},
      {"Alt+Right", {VK_RIGHT, false, true}, true},
      {"browser Back key", {VK_BROWSER_BACK}, true},
      {"browser Forward key", {VK_BROWSER_FORWARD}, true},
      // Everything else reaches the page: typing, moving through fields, the developer tools.
      {"R typed", {'R'}, false},
      {"AltGr+R (Ctrl+Alt) types on some layouts", {'R', true, true}, false},
      {"Alt+R", {'R', false, true}, false},
      {"Left in a field", {VK_LEFT}, false},
      {"Ctrl+Left moves by word", {VK_LEFT, true, false}, false},
      {"AltGr+Left", {VK_LEFT, true, true}, false},
      {"Right", {VK_RIGHT}, false},
      {"Backspace deletes, it does not go back in this runtime", {VK_BACK}, false},
      {"Alt+Backspace", {VK_BACK, false, true}, false},
      {"Tab", {VK_TAB}, false},
      {"Escape", {VK_ESCAPE}, false},
      {"Return", {VK_RETURN}, false},
      {"F12 (developer tools when they are on)", {VK_F12}, false},
      {"Ctrl+Shift+I", {'I', true, false}, false},
      {"F4", {VK_F4}, false},
      {"Alt+F4 closes the window", {VK_F4, false, true}, false},
      {"Ctrl+C", {'C', true, false}, false},
      {"Ctrl+V", {'V', true, false}, false},
      {"Ctrl+A", {'A', true, false}, false},
      {"Ctrl+Z", {'Z', true, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(swallow_browser_key(c.press), c.swallowed);
  }
}

TEST(AcceleratorKeys, AltIsReadFromTheKeyMessageAsWellAsTheKeyboard) {
  // This thread holds no key down: only the message's context bit says Alt.
  const KeyPress with_alt = key_press(VK_LEFT, 1 << 29);
  EXPECT_EQ(with_alt.key, static_cast<UINT>(VK_LEFT));
  EXPECT_TRUE(with_alt.alt);
  EXPECT_FALSE(with_alt.ctrl);
  EXPECT_TRUE(swallow_browser_key(with_alt));
  const KeyPress plain = key_press(VK_LEFT, 1);
  EXPECT_FALSE(plain.alt);
  EXPECT_FALSE(swallow_browser_key(plain));
}

TEST(AcceleratorKeys, CtrlAndAltAreReadFromThisThreadsKeyboard) {
  BYTE before[256] = {};
  ASSERT_TRUE(GetKeyboardState(before));
  const struct {
    BYTE held;
    UINT key;
    bool ctrl, alt, swallowed;
  } cases[] = {
      {VK_CONTROL, 'R', true, false, true},
      {VK_MENU, VK_RIGHT, false, true, true},
      {VK_SHIFT, VK_F5, false, false, true},
      {VK_SHIFT, 'R', false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    BYTE state[256] = {};
    state[c.held] = 0x80;
    ASSERT_TRUE(SetKeyboardState(state));
    const KeyPress press = key_press(c.key, 0);
    EXPECT_EQ(press.ctrl, c.ctrl);
    EXPECT_EQ(press.alt, c.alt);
    EXPECT_EQ(swallow_browser_key(press), c.swallowed);
  }
  SetKeyboardState(before);
}

}  // namespace
}  // namespace host::windows
