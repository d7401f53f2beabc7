#include "view_settings.h"

#include <gtest/gtest.h>

namespace host::windows {
namespace {

TEST(ViewSettings, NeverTheBrowsersMenusEvenWithTheDeveloperTools) {
  for (bool devtools : {false, true}) {
    SCOPED_TRACE(devtools);
    WindowConfig window;
    window.devtools = devtools;
    const ViewSettings s = settings_for(window);
    EXPECT_EQ(s.dev_tools, devtools);
    EXPECT_FALSE(s.default_context_menus);
    EXPECT_FALSE(s.status_bar);
    EXPECT_FALSE(s.zoom_control);
    EXPECT_TRUE(s.web_messages);
  }
}

}  // namespace
}  // namespace host::windows
