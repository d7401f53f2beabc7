#include "window_sizing.h"

#include <gtest/gtest.h>

#include <string>

namespace host::windows {
namespace {

TEST(PageArea, KeepsItsSizeAcrossMonitorsOfEveryScale) {
  // Moving to another monitor and back must give the exact size again, however many
  // moves there were: sizes rounded from the previous move's would creep.
  const UINT path[] = {120, 144, 168, 120, 192, 144, 96, 120, 96};
  PageArea page(650, 500, 96);
  for (UINT dpi : path) {
    SCOPED_TRACE(dpi);
    const SIZE at = page.at(dpi);
    EXPECT_EQ(at.cx, MulDiv(650, static_cast<int>(dpi), 96));
    EXPECT_EQ(at.cy, MulDiv(500, static_cast<int>(dpi), 96));
  }
  EXPECT_EQ(page.at(96).cx, 650);
  EXPECT_EQ(page.at(96).cy, 500);
}

TEST(PageArea, AUsersResizeIsKeptAtTheScaleItWasMadeIn) {
  PageArea page(650, 500, 96);
  page.resized({1001, 751}, 144);  // dragged on a 150 % monitor
  const struct {
    UINT dpi;
    LONG cx, cy;
  } cases[] = {{144, 1001, 751}, {96, 667, 501}, {192, 1335, 1001}, {120, 834, 626}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    const SIZE at = page.at(c.dpi);
    EXPECT_EQ(at.cx, c.cx);
    EXPECT_EQ(at.cy, c.cy);
  }
}

TEST(WindowSize, ThePageAreaInsideTheFrameIsTheOneAskedFor) {
  // The frame grows with the scale, but not in proportion: scaling the outer size of a
  // 96-dpi window would not give the page area asked for.
  for (UINT dpi : {96u, 120u, 144u, 192u}) {
    SCOPED_TRACE(dpi);
    const SIZE client{MulDiv(650, static_cast<int>(dpi), 96), MulDiv(500, static_cast<int>(dpi), 96)};
    const SIZE outer = window_size_for_client(client, dpi, WS_OVERLAPPEDWINDOW, 0);
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
    EXPECT_EQ(outer.cx - (frame.right - frame.left), client.cx);
    EXPECT_EQ(outer.cy - (frame.bottom - frame.top), client.cy);
    EXPECT_GT(outer.cy, client.cy);  // a title bar
  }
}

TEST(ViewUpdate, MinimisingHidesTheViewAndRestoringShowsItWithItsArea) {
  const struct {
    const char* name;
    WPARAM kind;
    bool hidden;
    std::optional<bool> visible;
    bool bounds;
  } cases[] = {
      {"minimised: hidden, no empty area", SIZE_MINIMIZED, false, false, false},
      {"restored from minimised", SIZE_RESTORED, true, true, true},
      {"maximised from minimised", SIZE_MAXIMIZED, true, true, true},
      {"resized while shown", SIZE_RESTORED, false, std::nullopt, true},
      {"maximised while shown", SIZE_MAXIMIZED, false, std::nullopt, true},
      {"another window maximised", SIZE_MAXHIDE, false, std::nullopt, false},
      {"another window restored", SIZE_MAXSHOW, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ViewUpdate update = view_update_for_size(c.kind, c.hidden);
    EXPECT_EQ(update.visible, c.visible);
    EXPECT_EQ(update.bounds, c.bounds);
  }
}

}  // namespace
}  // namespace host::windows
