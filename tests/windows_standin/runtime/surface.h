#pragma once

// The page as the driver's browser paints it, shown in a child window of the
// controller's parent; mouse and keys on that window go back to the browser.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "WebView2.h"

namespace standin {

class Surface {
 public:
  using InputSink = std::function<void(nlohmann::json input)>;
  // Asked first about each key that counts as an accelerator, as the runtime asks the
  // app; true: the app has handled it, and the browser never sees it.
  using AcceleratorFilter = std::function<bool(COREWEBVIEW2_KEY_EVENT_KIND kind, WPARAM key, LPARAM lparam)>;

  // A hidden child of `parent` at `bounds` (the parent's client pixels).
  Surface(HWND parent, RECT bounds, InputSink sink, AcceleratorFilter accelerators);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  HWND window() const { return window_; }
  void set_bounds(RECT bounds);
  void set_visible(bool visible);
  void set_parent(HWND parent);
  void focus();
  // Window DPI / 96 of the parent: device pixels per CSS pixel of the page.
  double scale() const;

  // Shows one screencast frame (a PNG of width x height device pixels). An error text
  // when the image cannot be decoded; the last good frame stays.
  std::string show_png(std::string_view png);

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void paint();
  void mouse(const char* event, const char* button, LPARAM lparam, int click_count);
  void key(const char* event, WPARAM wparam, LPARAM lparam);
  bool handled_as_accelerator(UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_ = nullptr;
  InputSink sink_;
  AcceleratorFilter accelerators_;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> bgra_;  // top-down, 4 bytes a pixel
  const char* held_button_ = "none";
};

}  // namespace standin
