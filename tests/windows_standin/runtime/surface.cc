#include "surface.h"

#include <windowsx.h>

#include <spng.h>

namespace standin {
namespace {

constexpr wchar_t WINDOW_CLASS[] = L"VellumetStandInView";
// Far above any screen; a frame claiming more is not one the browser painted.
constexpr std::uint32_t MAX_FRAME_SIDE = 16384;

int modifiers() {
  int bits = 0;
  if (GetKeyState(VK_MENU) < 0) bits |= 1;
  if (GetKeyState(VK_CONTROL) < 0) bits |= 2;
  if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) bits |= 4;
  if (GetKeyState(VK_SHIFT) < 0) bits |= 8;
  return bits;
}

struct KeyName {
  WPARAM vk;
  const char* key;
  const char* code;
};
constexpr KeyName NAMED_KEYS[] = {
    {VK_RETURN, "Enter", "Enter"},
    {VK_BACK, "Backspace", "Backspace"},
    {VK_TAB, "Tab", "Tab"},
    {VK_ESCAPE, "Escape", "Escape"},
    {VK_DELETE, "Delete", "Delete"},
    {VK_INSERT, "Insert", "Insert"},
    {VK_LEFT, "ArrowLeft", "ArrowLeft"},
    {VK_RIGHT, "ArrowRight", "ArrowRight"},
    {VK_UP, "ArrowUp", "ArrowUp"},
    {VK_DOWN, "ArrowDown", "ArrowDown"},
    {VK_HOME, "Home", "Home"},
    {VK_END, "End", "End"},
    {VK_PRIOR, "PageUp", "PageUp"},
    {VK_NEXT, "PageDown", "PageDown"},
    {VK_SHIFT, "Shift", "ShiftLeft"},
    {VK_CONTROL, "Control", "ControlLeft"},
    {VK_MENU, "Alt", "AltLeft"},
    {VK_SPACE, " ", "Space"},
};

void name_key(WPARAM vk, std::string& key, std::string& code) {
  for (const KeyName& k : NAMED_KEYS) {
    if (k.vk == vk) {
      key = k.key;
      code = k.code;
      return;
    }
  }
  if (vk >= 'A' && vk <= 'Z') {
    const bool upper = (GetKeyState(VK_SHIFT) < 0) != ((GetKeyState(VK_CAPITAL) & 1) != 0);
    key = std::string(1, static_cast<char>(upper ? vk : vk - 'A' + 'a'));
    code = std::string("Key") + static_cast<char>(vk);
  } else if (vk >= '0' && vk <= '9') {
    key = std::string(1, static_cast<char>(vk));
    code = std::string("Digit") + static_cast<char>(vk);
  } else if (vk >= VK_F1 && vk <= VK_F12) {
    key = code = "F" + std::to_string(vk - VK_F1 + 1);
  } else {
    key = "Unidentified";
    code = "";
  }
}

std::string utf8(const wchar_t* text, int length) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace

Surface::Surface(HWND parent, RECT bounds, InputSink sink, AcceleratorFilter accelerators)
    : sink_(std::move(sink)), accelerators_(std::move(accelerators)) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WINDOW_CLASS;
  RegisterClassExW(&wc);
  window_ = CreateWindowExW(0, WINDOW_CLASS, L"", WS_CHILD | WS_CLIPSIBLINGS, bounds.left, bounds.top,
                            bounds.right - bounds.left, bounds.bottom - bounds.top, parent, nullptr, instance, this);
}

Surface::~Surface() {
  if (window_ && IsWindow(window_)) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void Surface::set_bounds(RECT bounds) {
  if (window_)
    SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void Surface::set_visible(bool visible) {
  if (window_) ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
}

void Surface::set_parent(HWND parent) {
  if (window_) SetParent(window_, parent);
}

void Surface::focus() {
  if (window_) SetFocus(window_);
}

double Surface::scale() const {
  const HWND parent = window_ ? GetParent(window_) : nullptr;
  const UINT dpi = parent ? GetDpiForWindow(parent) : 96;
  return dpi ? dpi / 96.0 : 1.0;
}

std::string Surface::show_png(std::string_view png) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return "out of memory";
  std::string error;
  spng_set_image_limits(ctx, MAX_FRAME_SIDE, MAX_FRAME_SIDE);
  spng_ihdr ihdr{};
  std::size_t bytes = 0;
  int r = spng_set_png_buffer(ctx, png.data(), png.size());
  if (!r) r = spng_get_ihdr(ctx, &ihdr);
  if (!r) r = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &bytes);
  std::vector<std::uint8_t> rgba;
  if (!r) {
    rgba.resize(bytes);
    r = spng_decode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  if (r) error = std::string("the frame is no PNG it can show: ") + spng_strerror(r);
  spng_ctx_free(ctx);
  if (!error.empty()) return error;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  bgra_ = std::move(rgba);
  width_ = static_cast<int>(ihdr.width);
  height_ = static_cast<int>(ihdr.height);
  if (window_) InvalidateRect(window_, nullptr, FALSE);
  return {};
}

void Surface::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window_, &ps);
  RECT client{};
  GetClientRect(window_, &client);
  if (width_ > 0 && height_ > 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // A frame of the page's size in device pixels is drawn as it is; one of another size
    // (from a browser that paints in CSS pixels, or one made before a resize) is scaled
    // to the page area, so the page always fills it and clicks land where they show.
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    if (w == width_ && h == height_) {
      SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width_), static_cast<DWORD>(height_), 0, 0, 0,
                        static_cast<UINT>(height_), bgra_.data(), &info, DIB_RGB_COLORS);
    } else {
      SetStretchBltMode(dc, HALFTONE);
      SetBrushOrgEx(dc, 0, 0, nullptr);
      StretchDIBits(dc, 0, 0, w, h, 0, 0, width_, height_, bgra_.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    }
  } else {
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  EndPaint(window_, &ps);
}

void Surface::mouse(const char* event, const char* button, LPARAM lparam, int click_count) {
  POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  const double s = scale();
  sink_({{"kind", "mouse"},
         {"event", event},
         {"x", at.x / s},
         {"y", at.y / s},
         {"button", button},
         {"clickCount", click_count},
         {"deltaX", 0},
         {"deltaY", 0},
         {"modifiers", modifiers()}});
}

void Surface::key(const char* event, WPARAM wparam, LPARAM) {
  std::string key, code;
  name_key(wparam, key, code);
  sink_({{"kind", "key"},
         {"event", event},
         {"key", key},
         {"code", code},
         {"text", ""},
         {"windowsVirtualKeyCode", static_cast<int>(wparam)},
         {"modifiers", modifiers()}});
}

// The runtime's rule for which keys are accelerators: any key with Ctrl or Alt held, and
// keys that type no character; Escape always, the modifier keys themselves never.
bool Surface::handled_as_accelerator(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!accelerators_) return false;
  if (wparam == VK_SHIFT || wparam == VK_CONTROL || wparam == VK_MENU) return false;
  const bool held = GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0;
  const bool types = MapVirtualKeyW(static_cast<UINT>(wparam), MAPVK_VK_TO_CHAR) != 0;
  if (!held && types && wparam != VK_ESCAPE) return false;
  COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
  if (message == WM_KEYUP) kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
  if (message == WM_SYSKEYDOWN) kind = COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
  if (message == WM_SYSKEYUP) kind = COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
  return accelerators_(kind, wparam, lparam);
}

LRESULT Surface::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: {
      const bool left = message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK;
      const bool right = message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK;
      const bool twice = message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
      held_button_ = left ? "left" : right ? "right" : "middle";
      SetFocus(window_);
      SetCapture(window_);
      mouse("mousePressed", held_button_, lparam, twice ? 2 : 1);
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      const char* button = message == WM_LBUTTONUP ? "left" : message == WM_RBUTTONUP ? "right" : "middle";
      held_button_ = "none";
      ReleaseCapture();
      mouse("mouseReleased", button, lparam, 1);
      return 0;
    }
    case WM_MOUSEMOVE:
      mouse("mouseMoved", held_button_, lparam, 0);
      return 0;
    case WM_MOUSEWHEEL: {
      POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      ScreenToClient(window_, &at);
      const double s = scale();
      // One notch is 120 and scrolls the page up; the browser counts CSS pixels down.
      const double delta = -GET_WHEEL_DELTA_WPARAM(wparam) * 100.0 / WHEEL_DELTA;
      sink_({{"kind", "mouse"},
             {"event", "mouseWheel"},
             {"x", at.x / s},
             {"y", at.y / s},
             {"button", "none"},
             {"clickCount", 0},
             {"deltaX", 0},
             {"deltaY", delta},
             {"modifiers", modifiers()}});
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (!handled_as_accelerator(message, wparam, lparam)) key("keyDown", wparam, lparam);
      return message == WM_SYSKEYDOWN ? DefWindowProcW(window_, message, wparam, lparam) : 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (!handled_as_accelerator(message, wparam, lparam)) key("keyUp", wparam, lparam);
      return message == WM_SYSKEYUP ? DefWindowProcW(window_, message, wparam, lparam) : 0;
    case WM_CHAR: {
      static wchar_t high = 0;
      const auto unit = static_cast<wchar_t>(wparam);
      if (unit >= 0xD800 && unit < 0xDC00) {
        high = unit;
        return 0;
      }
      const wchar_t pair[2] = {high, unit};
      const bool surrogate = high && unit >= 0xDC00 && unit < 0xE000;
      high = 0;
      if (unit < 0x20 && unit != L'\r') return 0;  // control keys travel as keyDown
      const std::string text = surrogate ? utf8(pair, 2) : utf8(&unit, 1);
      sink_({{"kind", "key"},
             {"event", "char"},
             {"key", text},
             {"code", ""},
             {"text", text},
             {"windowsVirtualKeyCode", 0},
             {"modifiers", modifiers()}});
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTTAB;
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

LRESULT CALLBACK Surface::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Surface*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCCREATE) self->window_ = window;
  return self->handle(message, wparam, lparam);
}

}  // namespace standin
