#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WebView2.h"
#include "accelerator_keys.h"
#include "addresses.h"
#include "backend.h"
#include "com_handler.h"
#include "file_dialogs.h"
#include "missing_runtime.h"
#include "platform/files.h"
#include "platform/windows/utf.h"
#include "runtime_loader.h"
#include "schemes.h"
#include "theme.h"
#include "view_settings.h"
#include "window_sizing.h"

namespace host::windows {

using platform::windows::to_utf16_lossy;
using platform::windows::to_utf8;

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"VellumetWindow";
// Work queued for the window's own message loop, out of any web-view event handler.
constexpr UINT WM_RUN_TASKS = WM_APP + 1;
// The only window: the label the allow-list grants its permissions to.
constexpr std::string_view WINDOW_LABEL = "main";
// The icon group every Windows program shows by default; ours replaces it.
constexpr WORD ICON_RESOURCE_ID = 32512;
// Groups the program's windows on the task bar and names what a pinned button starts; the
// shortcut the installer makes carries the same value.
constexpr wchar_t APP_USER_MODEL_ID[] = L"" VELLUMET_APP_ID;
// The page's background (its style sheet's body rule), shown until the page is drawn.
constexpr Gradient PAGE_BACKGROUND{VELLUMET_PAGE_BACKGROUND_FROM, VELLUMET_PAGE_BACKGROUND_TO};

std::string os_error_text(DWORD code) { return platform::os_error_text(static_cast<int>(code)); }

// An HRESULT that wraps a Win32 error is reported by that error's own text: 0x80070005 carries
// code 5. Others get the system's message with the hex value after it, so the code is still
// readable when the system has no text for it.
std::string hresult_text(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return os_error_text(static_cast<DWORD>(HRESULT_CODE(hr)));
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  return platform::windows::system_message(static_cast<DWORD>(hr)) + " (" + hex + ")";
}

// Takes over a string the web view allocated and frees it, so `text` must not be used afterwards.
// Null gives an empty string, which is what callers get when a getter fails and leaves their
// pointer null.
std::string take_string(LPWSTR text) {
  std::string out = text ? to_utf8(text) : std::string();
  if (text) CoTaskMemFree(text);
  return out;
}

// Shared by create_window and fail, so a runtime missing at the first check and one missing only
// at start-up give the same error.
Error runtime_missing_error() {
  return Error{ErrorKind::Io, "the WebView2 Runtime is not installed for this user: " +
                                  os_error_text(static_cast<DWORD>(HRESULT_CODE(RUNTIME_NOT_FOUND)))};
}

// Statuses not listed still get a phrase: 503 falls under "Internal Server Error", 418 under
// "Error".
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return status >= 500 ? "Internal Server Error" : "Error";
  }
}

// 32-bit top-down pixels for the icon, when the executable carries no icon resource.
HICON icon_from_pixels(const IconPixels& icon) {
  if (icon.width <= 0 || icon.height <= 0) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = icon.width;
  // A negative height makes the rows run from the top down, the order in which the icon's pixels
  // are stored; a positive one would turn the picture upside down.
  header.bV5Height = -icon.height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<uint8_t*>(bits);
  // The source is R, G, B, A; the masks above put blue in the lowest byte, so red and blue change
  // places: 10, 20, 30, 255 becomes 30, 20, 10, 255. The bitmap has room for width x height x 4
  // bytes, so rgba must not be longer than that.
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(icon.width, icon.height, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON result = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not it made an
  // icon.
  DeleteObject(mask);
  DeleteObject(color);
  return result;
}

// The icon at the size the system draws it at `dpi`: picked from the icon group's images,
// not stretched from another size.
HICON load_icon(HINSTANCE instance, int size_metric_x, int size_metric_y, UINT dpi, const IconPixels& fallback) {
  auto icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(ICON_RESOURCE_ID), IMAGE_ICON,
                                            GetSystemMetricsForDpi(size_metric_x, dpi),
                                            GetSystemMetricsForDpi(size_metric_y, dpi), 0));
  return icon ? icon : icon_from_pixels(fallback);
}

struct Icons {
  HICON big_icon = nullptr;
  HICON small_icon = nullptr;
};

Icons load_icons(UINT dpi, const IconPixels& fallback) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  return {load_icon(instance, SM_CXICON, SM_CYICON, dpi, fallback),
          load_icon(instance, SM_CXSMICON, SM_CYSMICON, dpi, fallback)};
}

void destroy(Icons& icons) {
  if (icons.big_icon) DestroyIcon(icons.big_icon);
  if (icons.small_icon) DestroyIcon(icons.small_icon);
  icons = {};
}

std::optional<std::wstring> local_app_data_folder() {
  PWSTR path = nullptr;
  // The shell may hand back a buffer even when the call fails, so it is freed on both paths.
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) || !path) {
    if (path) CoTaskMemFree(path);
    return std::nullopt;
  }
  std::wstring out(path);
  CoTaskMemFree(path);
  return out;
}

// Windows that scale themselves: the page area is sized in logical pixels for the
// monitor the window is on and kept so when it moves to another (WM_DPICHANGED), and the
// web view draws the page sharp. Left to the system, a 96-dpi picture of the whole window
// is stretched on any other scaling, blurring the page. The second version of the mode
// also scales the system's dialogs; where it is missing (before Windows 10 1703) the
// system's stretching stays, rather than unscaled dialogs.
void scale_for_each_monitor() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  // Looked up at run time because an import that the system's user32 lacks would keep the program
  // from starting at all.
  const auto set_context = reinterpret_cast<SetContext>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (set_context) set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

class WebViewBackend;
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// One Win32 window holding the system's web view.
class WebViewBackend final : public Backend {
 public:
  ~WebViewBackend() override {
    destroy(window_icons_);
    destroy(class_icons_);
  }

  StorageFolders storage_folders(std::string_view identifier) override {
    // The web view keeps its storage and cache in one folder.
    auto local = local_app_data_folder();
    // Without a local app-data folder the path is the bare identifier, which is relative to the
    // current directory.
    const std::string folder = local ? to_utf8(*local) + "\\" + std::string(identifier) : std::string(identifier);
    return {folder, folder};
  }

  Status create_window(const WindowConfig& window, const IconPixels& icon,
                       const std::optional<StorageFolders>& storage) override {
    config_ = window;
    icon_ = icon;
    if (storage) data_folder_ = to_utf16_lossy(storage->data);
    // Before the first window, the missing-runtime dialog included. Without the id the
    // task bar would group by executable, and the runtime would make one per window;
    // this runtime version takes no id of its own, it reads the process's.
    SetCurrentProcessExplicitAppUserModelID(APP_USER_MODEL_ID);
    scale_for_each_monitor();
    if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); FAILED(hr))
      return Error{ErrorKind::Io, "COM could not be started: " + hresult_text(hr)};

    // Nothing is shown before we know the web view can run.
    const RuntimeOverrides overrides = read_overrides(system_override_sources(APP_USER_MODEL_ID));
    runtime_ = find_runtime(overrides, installed_runtime_places(overrides.reverse_channels));
    if (!runtime_) {
      show_missing_runtime_dialog();
      if (!overrides.browser_executable_folder.empty())
        return Error{ErrorKind::Io, "no WebView2 Runtime is in the folder " +
                                        to_utf8(overrides.browser_executable_folder) +
                                        " that WEBVIEW2_BROWSER_EXECUTABLE_FOLDER or the BrowserExecutableFolder "
                                        "policy names"};
      return runtime_missing_error();
    }

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    class_icons_ = load_icons(GetDpiForSystem(), icon);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // The page's gradient depends on the window's size: it is painted whole each time.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hIcon = class_icons_.big_icon;
    wc.hIconSm = class_icons_.small_icon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr;  // WM_ERASEBKGND paints the page's background
    wc.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassExW(&wc)) return Error{ErrorKind::Io, "the window class: " + os_error_text(GetLastError())};

    // The view's own window is never painted over by the page's background beneath it.
    DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (!window.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    window_ = CreateWindowExW(window.always_on_top ? WS_EX_TOPMOST : 0, WINDOW_CLASS, to_utf16_lossy(window.title).c_str(),
                              style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              instance, this);
    if (!window_) return Error{ErrorKind::Io, "the window could not be created: " + os_error_text(GetLastError())};
    apply_title_bar_theme(window_);
    const UINT dpi = GetDpiForWindow(window_);
    set_window_icons(dpi);
    page_area_ = PageArea(window.width, window.height, 96);
    fit_window_to_page(window_, dpi, nullptr);
    keep_page_area_ = true;
    return base::ok();
  }

  void serve(std::string_view scheme, SchemeHandler handler) override {
    // A second handler for the same scheme replaces the first. Register before run: on_controller
    // asks for requests only of schemes present at that moment.
    schemes_[std::string(scheme)] = std::move(handler);
  }

  void add_start_script(std::string script, std::string_view origin) override {
    // The web view runs start scripts in every document and frame: the script itself
    // keeps to the top frame of the origin, as this web view names it.
    const std::string http_origin = from_core_uri(origin);
    start_script_ = "if (window === window.top && window.location.origin === \"" + http_origin + "\") {\n" +
                    script + "\n}\n";
  }

  void on_message(MessageHandler handler) override { message_handler_ = std::move(handler); }

  void post(std::string text) override {
    // Text posted before on_controller has made the view, or after run has released it, is
    // dropped, not queued.
    if (view_) view_->PostWebMessageAsString(to_utf16_lossy(text).c_str());
  }

  void on_navigation(NavigationPredicate allowed) override { navigation_allowed_ = std::move(allowed); }

  Status run(std::string_view start_page) override {
    if (!window_) return Error{ErrorKind::Io, "no window was made"};
    start_page_ = from_core_uri(start_page);
    ShowWindow(window_, config_.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    UpdateWindow(window_);
    if (config_.focus) SetForegroundWindow(window_);

    auto* created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT r, ICoreWebView2Environment* e) { return on_environment(r, e); });
    const HRESULT hr = create_environment(*runtime_, data_folder_, created);
    // By COM's rules a callee that keeps the handler takes a reference of its own, so ours is
    // given up right after the call, whatever its result. The other handlers below follow the same
    // pattern.
    created->Release();
    // Failing before the loop starts is fine: destroying the window posts the quit message, and
    // the first GetMessageW picks it up.
    if (FAILED(hr)) fail(hr, "the web view could not be started");

    MSG message;
    // GetMessageW returns 0 for the quit message and -1 for an error; testing for more than 0 ends
    // the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // The event handlers hold `this`, so the view is let go before run returns and not left to
    // outlive the loop that serves it.
    view_ = {};
    controller_ = {};
    environment_ = {};
    if (failure_) return *failure_;
    return base::ok();
  }

  void choose_files_to_open(const OpenDialogOptions& options,
                            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // A dialog runs a message loop of its own, which must not happen inside the web-view event
    // that asked for it. The options are copied because the caller's are gone by the time the task
    // runs; `done` is called later from run_tasks, never before this method returns.
    post_task([this, options, done = std::move(done)] { done(show_open_dialog(window_, options)); });
  }

  void choose_file_to_save(const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) override {
    post_task([this, options, done = std::move(done)] { done(show_save_dialog(window_, options)); });
  }

  Status open_uri(const std::string& uri) override {
    const std::wstring target = to_utf16_lossy(uri);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NO_UI keeps the system from showing its own error box, so the failure goes back to the
    // caller. NOASYNC makes the call finish its work before returning, which `target` relies on
    // too, as info only points into it.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.hwnd = window_;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return Error{ErrorKind::Io, os_error_text(GetLastError())};
    return base::ok();
  }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_SIZE:
        on_size(window, wparam);
        return 0;
      case WM_MOVE:
      case WM_MOVING:
        // The view's pop-ups (selection lists, its own dialogs) and what accessibility
        // tools are told sit where the window now is.
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        return DefWindowProcW(window, message, wparam, lparam);
      case WM_GETDPISCALEDSIZE:
        // The system would scale the whole window, frame included; the frame does not
        // scale in step, so the page area would not be the one it was.
        if (IsZoomed(window) || IsIconic(window)) return FALSE;
        *reinterpret_cast<SIZE*>(lparam) = window_size_at(window, static_cast<UINT>(wparam));
        return TRUE;
      case WM_DPICHANGED:
        on_dpi_changed(window, HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
        return 0;
      case WM_ERASEBKGND: {
        RECT area{};
        GetClientRect(window, &area);
        paint_gradient(reinterpret_cast<HDC>(wparam), area, PAGE_BACKGROUND);
        return 1;
      }
      case WM_SETTINGCHANGE:
        if (is_theme_change(reinterpret_cast<const wchar_t*>(lparam))) {
          apply_title_bar_theme(window);
          RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
        }
        return DefWindowProcW(window, message, wparam, lparam);
      case WM_SETFOCUS:
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
      case WM_RUN_TASKS:
        run_tasks();
        return 0;
      case WM_DESTROY:
        if (controller_) controller_->Close();
        window_ = nullptr;
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

 private:
  // Work queued for the window's own message loop, out of any web-view event handler.
  void post_task(std::function<void()> task) {
    // Queued before the message is posted, so the message finds its task. Without a window the
    // task just stays in the queue.
    tasks_.push_back(std::move(task));
    if (window_) PostMessageW(window_, WM_RUN_TASKS, 0, 0);
  }

  void run_tasks() {
    while (!tasks_.empty()) {
      // Taken off the queue before it runs: a dialog's inner message loop can deliver another
      // WM_RUN_TASKS and enter this method again, which must not start the same task twice. One
      // pass may empty the queue for several messages; the later ones then find nothing to do.
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
  }

  void fail(Error error) {
    // The first failure wins, since later ones tend to follow from it. DestroyWindow handles
    // WM_DESTROY before it returns, so window_ is null afterwards.
    if (!failure_) failure_ = std::move(error);
    if (window_) DestroyWindow(window_);
  }

  void fail(HRESULT hr, std::string_view what) {
    // The runtime can be found by create_window and still be missing when the web view starts. The
    // empty window is hidden first, so that only the dialog is seen.
    if (hr == RUNTIME_NOT_FOUND) {
      if (window_) ShowWindow(window_, SW_HIDE);
      show_missing_runtime_dialog();
      return fail(runtime_missing_error());
    }
    fail(Error{ErrorKind::Io, std::string(what) + ": " + hresult_text(hr)});
  }

  // Bounds in device pixels: this runtime version has no scale of its own to set, it
  // follows the monitor the window is on.
  void resize_view() {
    // Sizes that arrive before the controller exists are skipped; on_controller calls this once to
    // catch up.
    if (!controller_) return;
    RECT bounds{};
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
  }

  // The view as the window is now: it may come while the window is minimised.
  void show_view() {
    if (IsIconic(window_)) {
      controller_->put_IsVisible(FALSE);
      view_hidden_ = true;
      return;
    }
    resize_view();
    controller_->put_IsVisible(TRUE);
    view_hidden_ = false;
  }

  void on_size(HWND window, WPARAM kind) {
    if (kind == SIZE_RESTORED && keep_page_area_ && !program_sizing_) {
      RECT client{};
      GetClientRect(window, &client);
      page_area_.resized({client.right - client.left, client.bottom - client.top}, GetDpiForWindow(window));
    }
    if (!controller_) return;
    const ViewUpdate update = view_update_for_size(kind, view_hidden_);
    if (update.bounds) resize_view();
    if (update.visible) {
      controller_->put_IsVisible(*update.visible ? TRUE : FALSE);
      view_hidden_ = !*update.visible;
    }
  }

  SIZE window_size_at(HWND window, UINT dpi) const {
    return window_size_for_client(page_area_.at(dpi), dpi, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)),
                                  static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
  }

  // Sizes the window for the page area at `dpi`; at `place`'s top-left corner, or where it is.
  void fit_window_to_page(HWND window, UINT dpi, const RECT* place) {
    const SIZE size = window_size_at(window, dpi);
    program_sizing_ = true;
    SetWindowPos(window, nullptr, place ? place->left : 0, place ? place->top : 0, size.cx, size.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | (place ? 0u : static_cast<UINT>(SWP_NOMOVE)));
    program_sizing_ = false;
  }

  // Moved to a monitor of another scale: the system's place for the window, the page area
  // it had, and the icons drawn for the new scale.
  void on_dpi_changed(HWND window, UINT dpi, const RECT& suggested) {
    if (IsZoomed(window)) {
      // Maximised, it fills the new monitor: the system's rectangle is the one.
      program_sizing_ = true;
      SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
      program_sizing_ = false;
    } else if (!IsIconic(window)) {
      fit_window_to_page(window, dpi, &suggested);
    }
    set_window_icons(dpi);
  }

  // Set on the window as well as its class: the task bar and window switcher ask the window.
  void set_window_icons(UINT dpi) {
    Icons old = window_icons_;
    window_icons_ = load_icons(dpi, icon_);
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window_icons_.big_icon));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window_icons_.small_icon));
    destroy(old);
  }

  bool navigation_allowed(NavigationKind kind, const std::string& uri) const {
    return navigation_allowed_ && navigation_allowed_(kind, to_core_uri(uri));
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* created);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* created);
  HRESULT on_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);

  WindowConfig config_;
  std::wstring data_folder_;
  // Set before the window is made, so run can dereference it once it has checked window_.
  std::optional<InstalledRuntime> runtime_;
  std::map<std::string, SchemeHandler> schemes_;
  std::string start_script_;
  std::string start_page_;
  MessageHandler message_handler_;
  NavigationPredicate navigation_allowed_;

  HWND window_ = nullptr;
  IconPixels icon_;     // for icons at a new scale when the executable carries none
  Icons class_icons_;   // the class's, kept while it is registered
  Icons window_icons_;  // the window's, for the scale of the monitor it is on
  PageArea page_area_{0, 0, 96};
  bool keep_page_area_ = false;  // from the first fit on: a user's resize is remembered
  bool program_sizing_ = false;  // the size changes are the program's, not the user's
  bool view_hidden_ = false;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::optional<Error> failure_;  // building the view failed: the loop ends with it
  std::deque<std::function<void()>> tasks_;
};

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The first message to carry the creation parameter. Windows sends others, such as
  // WM_GETMINMAXINFO, even earlier; they find no backend and get the default handling.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* backend = reinterpret_cast<WebViewBackend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!backend) return DefWindowProcW(window, message, wparam, lparam);
  return backend->handle(window, message, wparam, lparam);
}

HRESULT WebViewBackend::on_environment(HRESULT result, ICoreWebView2Environment* created) {
  if (!window_) return S_OK;  // closed while the runtime was starting: nothing failed
  if (FAILED(result) || !created) {
    fail(FAILED(result) ? result : E_UNEXPECTED, "the web view could not be started");
    return S_OK;
  }
  environment_ = ComPtr<ICoreWebView2Environment>::share(created);
  auto* handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT r, ICoreWebView2Controller* c) { return on_controller(r, c); });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(window_, handler);
  handler->Release();
  if (FAILED(hr)) fail(hr, "the web view could not be created");
  return S_OK;
}

HRESULT WebViewBackend::on_controller(HRESULT result, ICoreWebView2Controller* created) {
  if (!window_) return S_OK;  // closed while the view was being made
  if (FAILED(result) || !created) {
    fail(FAILED(result) ? result : E_UNEXPECTED, "the web view could not be created");
    return S_OK;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::share(created);
  if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
    fail(E_NOINTERFACE, "the web view could not be created");
    return S_OK;
  }
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) apply(settings.get(), settings_for(config_));

  EventRegistrationToken token{};
  if (schemes_.count(std::string(APP_SCHEME)))
    view_->AddWebResourceRequestedFilter(APP_REQUEST_FILTER.data(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (schemes_.count(std::string(LOCAL_FILE_SCHEME)))
    view_->AddWebResourceRequestedFilter(LOCAL_FILE_REQUEST_FILTER.data(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  auto* requests = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_request(args); });
  view_->add_WebResourceRequested(requests, &token);
  requests->Release();

  auto* messages = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_message(args); });
  view_->add_WebMessageReceived(messages, &token);
  messages->Release();

  // Frames too: a frame showing another site must not get the page interface either.
  auto* navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        if (!navigation_allowed(NavigationKind::Navigation, take_string(uri))) args->put_Cancel(TRUE);
        return S_OK;
      });
  view_->add_NavigationStarting(navigation, &token);
  view_->add_FrameNavigationStarting(navigation, &token);
  navigation->Release();

  // Refused: handled without a new view, so nothing opens.
  auto* new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        if (!navigation_allowed(NavigationKind::NewWindow, take_string(uri))) args->put_Handled(TRUE);
        return S_OK;
      });
  view_->add_NewWindowRequested(new_window, &token);
  new_window->Release();

  auto* close = make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
      IID_ICoreWebView2WindowCloseRequestedEventHandler, [this](ICoreWebView2*, IUnknown*) {
        if (window_) DestroyWindow(window_);
        return S_OK;
      });
  view_->add_WindowCloseRequested(close, &token);
  close->Release();

  // A page whose renderer went comes back by loading it again. Without its browser
  // process the view is gone for good: the app ends and says why, rather than leave a
  // blank window up (ended from the loop, not inside the runtime's event).
  auto* failed = make_handler<ICoreWebView2ProcessFailedEventHandler>(
      IID_ICoreWebView2ProcessFailedEventHandler, [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
        args->get_ProcessFailedKind(&kind);
        if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
          if (view_) view_->Reload();
          return S_OK;
        }
        post_task([this] { fail(Error{ErrorKind::Io, "the web view's browser process ended"}); });
        return S_OK;
      });
  view_->add_ProcessFailed(failed, &token);
  failed->Release();

  // The browser's reload and history keys do nothing here, whatever the page does with
  // them; the runtime asks before acting on a key, and waits for the answer.
  auto* keys = make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
      IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
      [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
        UINT key = 0;
        INT lparam = 0;
        if (FAILED(args->get_VirtualKey(&key))) return S_OK;
        args->get_KeyEventLParam(&lparam);
        if (swallow_browser_key(key_press(key, lparam))) args->put_Handled(TRUE);
        return S_OK;
      });
  controller_->add_AcceleratorKeyPressed(keys, &token);
  keys->Release();

  show_view();
  if (config_.focus) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  if (start_script_.empty()) {
    view_->Navigate(to_utf16_lossy(start_page_).c_str());
    return S_OK;
  }
  // The start script is in place only once its completion has run: a page loaded before
  // then may run without it, and without it the page has no way to call us.
  auto* added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [this](HRESULT r, LPCWSTR) {
        if (!window_ || !view_) return S_OK;  // closed meanwhile
        if (FAILED(r)) {
          fail(r, "the page's start script could not be added");
          return S_OK;
        }
        view_->Navigate(to_utf16_lossy(start_page_).c_str());
        return S_OK;
      });
  const HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(to_utf16_lossy(start_script_).c_str(), added);
  added->Release();
  if (FAILED(hr)) fail(hr, "the page's start script could not be added");
  return S_OK;
}

// Answers a request for the program's hosts from the scheme handlers. Returning without a response
// leaves the request to the web view, which is how foreign addresses pass through.
HRESULT WebViewBackend::on_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR raw_uri = nullptr;
  request->get_Uri(&raw_uri);
  const std::string uri = take_string(raw_uri);
  const RequestKind kind = classify_request(uri);
  if (kind == RequestKind::Other) return S_OK;  // not ours
  const auto scheme = schemes_.find(std::string(kind == RequestKind::AppPage ? APP_SCHEME : LOCAL_FILE_SCHEME));
  if (scheme == schemes_.end()) return S_OK;

  SchemeRequest asked{to_core_uri(uri), std::string(request_path(uri)), std::nullopt};
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    BOOL has_range = FALSE;
    // The range stays unset unless the header is really there, so the handler can tell a request
    // for the whole file from one for a part.
    if (SUCCEEDED(headers->Contains(L"Range", &has_range)) && has_range) {
      LPWSTR value = nullptr;
      if (SUCCEEDED(headers->GetHeader(L"Range", &value))) asked.range = take_string(value);
    }
  }
  // The handler runs on the window's thread, so the message loop waits until it has answered.
  std::optional<SchemeResponse> answered = scheme->second(asked);
  SchemeResponse answer;
  if (answered) {
    answer = std::move(*answered);
  } else {
    answer.status = 404;  // no page at all: the load fails
  }

  // The stream copies the bytes, so it may outlive `answer`, which ends with this method although
  // the web view reads the body later.
  ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT hr = environment_->CreateWebResourceResponse(body.get(), answer.status,
                                                             to_utf16_lossy(reason_phrase(answer.status)).c_str(),
                                                             to_utf16_lossy(response_headers(answer)).c_str(), response.put());
  if (SUCCEEDED(hr)) args->put_Response(response.get());
  return S_OK;
}

HRESULT WebViewBackend::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw_text))) return S_OK;
  const std::string text = take_string(raw_text);
  LPWSTR raw_source = nullptr;
  args->get_Source(&raw_source);
  const std::string source = take_string(raw_source);
  // Answered from the window's own loop: a call may open the shell (which can run a
  // message loop of its own), and the web view forbids that inside its event handlers.
  post_task([this, text, source] {
    if (message_handler_) message_handler_(text, to_core_uri(source));
  });
  return S_OK;
}

}  // namespace
}  // namespace host::windows

namespace host {

// Only constructs the object; COM and the window start in create_window, the web view in run.
std::unique_ptr<Backend> make_backend(const BackendOptions&) {
  return std::make_unique<windows::WebViewBackend>();
}

}  // namespace host
