#pragma once

// What the web view is set to for the window: an app's page, not a browser's.

#include "WebView2.h"
#include "config.h"

namespace host::windows {

struct ViewSettings {
  bool dev_tools = false;
  bool zoom_control = false;  // the page is laid out for one size: no zooming by keys, wheel or pinch
  bool host_objects = false;
  bool web_messages = true;  // the page's calls and their answers
  // No address bubble over a link, as a browser shows: the page's links open in the browser.
  bool status_bar = false;
  // The browser's menu (back, reload, save as, print) has nothing to offer the page, not
  // even with the developer tools on: they open with F12 instead of "Inspect".
  bool default_context_menus = false;
};

ViewSettings settings_for(const WindowConfig& window);

// Puts every setting, whether or not it differs from the runtime's default.
void apply(ICoreWebView2Settings* settings, const ViewSettings& wanted);

}  // namespace host::windows
