#include "view_settings.h"

namespace host::windows {

ViewSettings settings_for(const WindowConfig& window) {
  ViewSettings out;
  out.dev_tools = window.devtools;
  return out;
}

void apply(ICoreWebView2Settings* settings, const ViewSettings& wanted) {
  const auto b = [](bool v) -> BOOL { return v ? TRUE : FALSE; };
  settings->put_AreDevToolsEnabled(b(wanted.dev_tools));
  settings->put_IsZoomControlEnabled(b(wanted.zoom_control));
  settings->put_AreHostObjectsAllowed(b(wanted.host_objects));
  settings->put_IsWebMessageEnabled(b(wanted.web_messages));
  settings->put_IsStatusBarEnabled(b(wanted.status_bar));
  settings->put_AreDefaultContextMenusEnabled(b(wanted.default_context_menus));
}

}  // namespace host::windows
