#pragma once

// How the window keeps its page area and its web view in step with what the user and the
// system do to it: moves between monitors of different scale, minimising and restoring.

#include <windows.h>

#include <optional>

namespace host::windows {

// The page area's size, remembered at the scale it was last given in, so that moving the
// window between monitors and back gives exactly the size it had: rounding each move's
// size from the one before would let it creep by a pixel at a time.
class PageArea {
 public:
  // `width` x `height` device pixels at `dpi` (96 for logical pixels).
  PageArea(int width, int height, UINT dpi) : width_(width), height_(height), dpi_(dpi) {}

  // The user gave the page area this size (device pixels at `dpi`).
  void resized(SIZE client, UINT dpi) { *this = PageArea(client.cx, client.cy, dpi); }

  // The same page area in device pixels at `dpi`.
  SIZE at(UINT dpi) const;

 private:
  int width_;
  int height_;
  UINT dpi_;
};

// The outer size of a window of these styles whose page area is `client` at `dpi`.
SIZE window_size_for_client(SIZE client, UINT dpi, DWORD style, DWORD ex_style);

// What the web view is told when the window's size changes: minimised, it is hidden
// rather than given an empty area (the page would lay itself out for nothing and its
// timers keep running); back from that, it is shown again with the window's area.
struct ViewUpdate {
  std::optional<bool> visible;  // nullopt: leave as it is
  bool bounds = false;          // give it the window's page area
};
ViewUpdate view_update_for_size(WPARAM size_kind, bool view_hidden);

}  // namespace host::windows
