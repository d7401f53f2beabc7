#include "window_sizing.h"

namespace host::windows {

SIZE PageArea::at(UINT dpi) const {
  if (dpi == dpi_ || dpi_ == 0) return {width_, height_};
  return {MulDiv(width_, static_cast<int>(dpi), static_cast<int>(dpi_)),
          MulDiv(height_, static_cast<int>(dpi), static_cast<int>(dpi_))};
}

SIZE window_size_for_client(SIZE client, UINT dpi, DWORD style, DWORD ex_style) {
  RECT r{0, 0, client.cx, client.cy};
  AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

ViewUpdate view_update_for_size(WPARAM size_kind, bool view_hidden) {
  switch (size_kind) {
    case SIZE_MINIMIZED:
      return {false, false};
    case SIZE_RESTORED:
    case SIZE_MAXIMIZED:
      return {view_hidden ? std::optional<bool>(true) : std::nullopt, true};
    default:  // another window was maximised or restored: nothing changed here
      return {std::nullopt, false};
  }
}

}  // namespace host::windows
