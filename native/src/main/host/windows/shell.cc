/*
 * Runs the application's single window: creates it, hosts the web view in it, serves the page's
 * requests and hands its messages to the bridge. Start-up is a chain of callbacks: run asks for an
 * environment, on_environment asks for a controller, and on_controller wires the events and then
 * navigates. State holds what these steps share, and window_proc reaches it through the window's
 * user data. A failure along the chain is stored and the window destroyed, which ends the message
 * loop, and run returns the stored error. File dialogs are queued as tasks for that same loop.
 */
#include "shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "WebView2.h"
#include "acl.h"
#include "addresses.h"
#include "com_handler.h"
#include "file_dialogs.h"
#include "missing_runtime.h"
#include "page_channel.h"
#include "runtime_loader.h"
#include "schemes.h"
#include "text.h"

namespace host::windows {

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"VellumetWindow";
// Work queued for the window's own message loop, out of any web-view event handler.
constexpr UINT WM_RUN_TASKS = WM_APP + 1;
// The only window: the label the allow-list grants its permissions to.
constexpr std::string_view WINDOW_LABEL = "main";
// The icon group every Windows program shows by default; ours replaces it.
constexpr WORD ICON_RESOURCE_ID = 32512;

// FormatMessageW allocates the buffer itself, hence the cast of the pointer's address and the
// LocalFree. When it finds no text, n is 0 and the result is "unknown error". The trailing line
// break and full stop are cut because callers append the code: "Access is denied.\r\n" becomes
// "Access is denied".
std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", n);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                              message.back() == L'.'))
    message.pop_back();
  return message.empty() ? "unknown error" : narrow(message);
}

std::string os_error_text(DWORD code) { return system_message(code) + " (os error " + std::to_string(code) + ")"; }

// An HRESULT that wraps a Win32 code is unwrapped first, so 0x80070005 is reported as os error 5.
// Other values keep their hexadecimal form.
std::string hresult_text(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return os_error_text(static_cast<DWORD>(HRESULT_CODE(hr)));
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  return system_message(static_cast<DWORD>(hr)) + " (" + hex + ")";
}

// Takes over a string that came from COM's task allocator: it is copied, then freed, so the caller
// must not touch the pointer again. Null gives an empty string.
std::string take_string(LPWSTR text) {
  std::string out = text ? narrow(text) : std::string();
  if (text) CoTaskMemFree(text);
  return out;
}

Error runtime_missing_error() {
  return Error{ErrorKind::Io, "the WebView2 Runtime is not installed for this user: " +
                                  os_error_text(static_cast<DWORD>(HRESULT_CODE(RUNTIME_NOT_FOUND)))};
}

// The core knows the page by its own origin; this web view reaches it under an http one.
std::string to_core_uri(std::string_view uri) {
  // The prefix is cut by length alone, so this relies on an AppPage address starting with
  // HTTP_APP_ORIGIN. Path and query stay as they are, and other addresses pass through unchanged.
  if (classify_request(uri) != RequestKind::AppPage) return std::string(uri);
  return std::string(APP_ORIGIN) + std::string(uri.substr(HTTP_APP_ORIGIN.size()));
}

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

// Builds the raw header text the web view takes, one "Name: value" line per header, each ended by
// CR LF. An allowed origin equal to the core's is rewritten, since the browser compares it with
// the origin the page really has and would refuse the other one.
std::wstring header_block(const SchemeResponse& answer) {
  std::string out;
  if (!answer.content_type.empty()) out += "Content-Type: " + answer.content_type + "\r\n";
  for (const auto& [name, value] : answer.headers) {
    // The page's origin is the http one here.
    const bool page_origin = name == "Access-Control-Allow-Origin" && value == APP_ORIGIN;
    out += name + ": " + (page_origin ? std::string(HTTP_APP_ORIGIN) : value) + "\r\n";
  }
  return widen(out);
}

// 32-bit top-down pixels for the icon, when the executable carries no icon resource.
HICON icon_from_pixels(const IconPixels& icon) {
  if (icon.width <= 0 || icon.height <= 0) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = icon.width;
  // A negative height makes the bitmap top-down, so the first row of pixels is the top of the
  // icon.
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
  // Red and blue change places: the bytes 10 20 30 FF become 30 20 10 FF, which read as a
  // little-endian number is 0xFF102030, the layout the masks above describe. The pixels must be
  // four bytes each, width x height of them.
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(icon.width, icon.height, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON result = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded.
  DeleteObject(mask);
  DeleteObject(color);
  return result;
}

// The icon is loaded without LR_SHARED, so either way the caller owns the handle; the Shell
// destructor destroys it.
HICON load_icon(HINSTANCE instance, int size_metric_x, int size_metric_y, const IconPixels& fallback) {
  auto icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(ICON_RESOURCE_ID), IMAGE_ICON,
                                            GetSystemMetrics(size_metric_x), GetSystemMetrics(size_metric_y), 0));
  return icon ? icon : icon_from_pixels(fallback);
}

std::optional<std::wstring> local_app_data_folder() {
  PWSTR path = nullptr;
  // The path has to be freed even when the call fails, which is why the error branch frees it too.
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) || !path) {
    if (path) CoTaskMemFree(path);
    return std::nullopt;
  }
  std::wstring out(path);
  CoTaskMemFree(path);
  return out;
}

// The window's outer size that gives a page area of width x height logical pixels on
// the monitor the window is on.
void size_for_page(HWND window, int width, int height) {
  // 96 dpi is the unscaled size: at 144 dpi a width of 800 becomes 1200 pixels. The frame is then
  // added around that area, which moves left and top below zero, so the outer size is the
  // difference of the edges and not right and bottom alone.
  const UINT dpi = GetDpiForWindow(window);
  RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), dpi);
  SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// The web-view callbacks, queued tasks and window_proc all hold plain pointers to this object, so
// it must outlive the window and its message loop. Nothing in it is locked: it belongs to the
// thread that runs the window.
struct Shell::State {
  AppContext context;
  std::unique_ptr<Bridge> bridge;
  HWND window = nullptr;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::optional<Error> failure;  // building the view failed: the loop ends with it
  std::deque<std::function<void()>> tasks;
  HICON big_icon = nullptr;
  HICON small_icon = nullptr;

  // Needs at least one configured window; run checks that before anything calls this.
  const WindowConfig& window_config() const { return context.config->windows.front(); }

  void post_task(std::function<void()> task) {
    tasks.push_back(std::move(task));
    PostMessageW(window, WM_RUN_TASKS, 0, 0);
  }

  // Each task leaves the queue before it runs. A dialog pumps messages of its own, so WM_RUN_TASKS
  // can arrive again inside a task, and the nested call must find only the tasks still waiting.
  // One message may drain several tasks; the later messages then find the queue empty.
  void run_tasks() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }

  // The first error is kept, since later ones may only follow from it. DestroyWindow sends
  // WM_DESTROY before it returns, and that clears window and posts the quit message, so a second
  // failure does not destroy anything again.
  void fail(Error error) {
    if (!failure) failure = std::move(error);
    if (window) DestroyWindow(window);
  }

  // A missing runtime can still show up here, after run's own check has passed. The empty window
  // is hidden first so that the dialog does not appear over a blank frame.
  void fail(HRESULT hr, std::string_view what) {
    if (hr == RUNTIME_NOT_FOUND) {
      if (window) ShowWindow(window, SW_HIDE);
      show_missing_runtime_dialog();
      return fail(runtime_missing_error());
    }
    fail(Error{ErrorKind::Io, std::string(what) + ": " + hresult_text(hr)});
  }

  void resize_view() {
    // WM_SIZE arrives while the window is being created and shown, before there is a controller.
    // on_controller calls this again to catch up.
    if (!controller) return;
    RECT bounds{};
    GetClientRect(window, &bounds);
    controller->put_Bounds(bounds);
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* created);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* created);
  HRESULT on_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
};

namespace {

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // CreateWindowExW hands its last argument, the State, to this message. Messages that come
  // earlier, such as WM_GETMINMAXINFO, find no pointer and get the default handling. WM_NCCREATE
  // itself also goes on to DefWindowProcW, whose result lets creation continue.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* s = reinterpret_cast<Shell::State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!s) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_SIZE:
      s->resize_view();
      return 0;
    case WM_DPICHANGED: {
      // Windows proposes a rectangle already scaled for the new dpi. Taking it keeps the page's
      // logical size, and the WM_SIZE that follows a change of size fits the view to it.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      if (s->controller) s->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_RUN_TASKS:
      s->run_tasks();
      return 0;
    case WM_DESTROY:
      // The controller is closed while its parent window still exists. Clearing window tells
      // callbacks that arrive later that there is nothing left to attach to or destroy.
      if (s->controller) s->controller->Close();
      s->window = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

HRESULT Shell::State::on_environment(HRESULT result, ICoreWebView2Environment* created) {
  if (FAILED(result) || !created) {
    fail(FAILED(result) ? result : E_UNEXPECTED, "the web view could not be started");
    return S_OK;
  }
  // The callback only lends this pointer, and the environment is needed again for each response in
  // on_request, so the state keeps hold of it.
  environment = ComPtr<ICoreWebView2Environment>::share(created);
  auto* handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT r, ICoreWebView2Controller* c) { return on_controller(r, c); });
  const HRESULT hr = environment->CreateCoreWebView2Controller(window, handler);
  // The web view holds its own reference for as long as it needs the handler, so the one from
  // make_handler is given up at once. The other handlers follow the same pattern.
  handler->Release();
  if (FAILED(hr)) fail(hr, "the web view could not be created");
  return S_OK;
}

HRESULT Shell::State::on_controller(HRESULT result, ICoreWebView2Controller* created) {
  if (!window) return S_OK;  // closed while the view was being made
  if (FAILED(result) || !created) {
    fail(FAILED(result) ? result : E_UNEXPECTED, "the web view could not be created");
    return S_OK;
  }
  controller = ComPtr<ICoreWebView2Controller>::share(created);
  if (FAILED(controller->get_CoreWebView2(view.put())) || !view) {
    fail(E_NOINTERFACE, "the web view could not be created");
    return S_OK;
  }
  const WindowConfig& win = window_config();
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(win.devtools);
    // The page is laid out for one size: no zooming with keys, wheel or pinch.
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
  }

  // The handlers stay for the whole life of the view. The one token is overwritten by each
  // registration because it is not needed to remove them.
  EventRegistrationToken token{};
  // WebResourceRequested is raised only for addresses that match a filter. With local files
  // disabled their filter is left out, so on_request does not see those requests.
  view->AddWebResourceRequestedFilter(APP_REQUEST_FILTER.data(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (context.config->security.local_files.enabled)
    view->AddWebResourceRequestedFilter(LOCAL_FILE_REQUEST_FILTER.data(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  auto* requests = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_request(args); });
  view->add_WebResourceRequested(requests, &token);
  requests->Release();

  auto* messages = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_message(args); });
  view->add_WebMessageReceived(messages, &token);
  messages->Release();

  // A dropped file or a link must never replace the page with one that could call the host.
  // Frames too: a frame showing another site must not get the page interface either.
  auto* navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        if (classify_request(take_string(uri)) != RequestKind::AppPage) args->put_Cancel(TRUE);
        return S_OK;
      });
  view->add_NavigationStarting(navigation, &token);
  view->add_FrameNavigationStarting(navigation, &token);
  navigation->Release();

  // Handled without a new view: nothing opens.
  auto* new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return args->put_Handled(TRUE); });
  view->add_NewWindowRequested(new_window, &token);
  new_window->Release();

  auto* close = make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
      IID_ICoreWebView2WindowCloseRequestedEventHandler, [this](ICoreWebView2*, IUnknown*) {
        if (window) DestroyWindow(window);
        return S_OK;
      });
  view->add_WindowCloseRequested(close, &token);
  close->Release();

  // The script and the handlers above must be in place before Navigate, or the first document
  // could load without its interface and its requests would not reach on_request.
  view->AddScriptToExecuteOnDocumentCreated(widen(page_script(HTTP_APP_ORIGIN)).c_str(), nullptr);
  resize_view();
  controller->put_IsVisible(TRUE);
  if (win.focus) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  view->Navigate(widen(HTTP_START_PAGE).c_str());
  return S_OK;
}

// Answers a request from the host by classifying its address and building a response. Returning
// without put_Response leaves the request to the web view's ordinary loading; the S_OK on those
// paths does not mean it was answered.
HRESULT Shell::State::on_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR raw_uri = nullptr;
  request->get_Uri(&raw_uri);
  const std::string uri = take_string(raw_uri);

  SchemeResponse answer;
  switch (classify_request(uri)) {
    case RequestKind::AppPage: {
      auto page = answer_page(context.assets, to_core_uri(uri));
      if (page) {
        answer = std::move(*page);
      } else {
        answer.status = 404;  // no page at all: the load fails
      }
      break;
    }
    case RequestKind::LocalFile: {
      std::optional<std::string> range;
      ComPtr<ICoreWebView2HttpRequestHeaders> headers;
      if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
        BOOL has_range = FALSE;
        // Asking for the header first keeps an ordinary request without a range apart from one
        // with it; range stays nullopt for the former.
        if (SUCCEEDED(headers->Contains(L"Range", &has_range)) && has_range) {
          LPWSTR value = nullptr;
          if (SUCCEEDED(headers->GetHeader(L"Range", &value))) range = take_string(value);
        }
      }
      answer = answer_local_file(request_path(uri), range, context.config->security.local_files.allow);
      break;
    }
    case RequestKind::Other:
      return S_OK;  // not ours
  }

  // The stream takes a copy of the bytes, so the web view can go on reading the body after answer
  // is gone.
  ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT hr = environment->CreateWebResourceResponse(body.get(), answer.status,
                                                            widen(reason_phrase(answer.status)).c_str(),
                                                            header_block(answer).c_str(), response.put());
  if (SUCCEEDED(hr)) args->put_Response(response.get());
  return S_OK;
}

HRESULT Shell::State::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_text = nullptr;
  // This fails when the page posted something other than a string, and such a message is dropped.
  if (FAILED(args->TryGetWebMessageAsString(&raw_text))) return S_OK;
  const std::string text = take_string(raw_text);
  const auto id = call_id(text);
  if (!id) return S_OK;  // not a call of the page script: there is nobody to answer
  // An answer may come after this handler has returned, so the id is captured by value and view is
  // tested at the time of posting; run clears view when the loop ends. The id is read before the
  // source is checked so that a refused caller still gets a rejection.
  auto post = [this, id = *id](const Answer& answer) {
    if (view) view->PostWebMessageAsString(widen(answer_text(id, answer)).c_str());
  };
  LPWSTR raw_source = nullptr;
  args->get_Source(&raw_source);
  const std::string source = take_string(raw_source);
  // Only the application's own page may call the host: a foreign page that got into the
  // view could otherwise copy files.
  if (classify_request(source) != RequestKind::AppPage) {
    post(Answer{false, "calls are answered only for the application's page"});
    return S_OK;
  }
  bridge->handle_message(Caller{WINDOW_LABEL, to_core_uri(source)}, text, [post](Answer a) { post(a); });
  return S_OK;
}

Shell::Shell() : state_(std::make_unique<State>()) {}

Shell::~Shell() {
  if (state_->big_icon) DestroyIcon(state_->big_icon);
  if (state_->small_icon) DestroyIcon(state_->small_icon);
}

// Blocks until the window is gone, then returns the stored failure or ok. The context is stored
// first because config and win refer into it, and the callbacks read it for as long as the loop
// runs.
Status Shell::run(const Builder& builder, AppContext context) {
  State& s = *state_;
  s.context = context;
  s.bridge = std::make_unique<Bridge>(builder, allow_list());
  const AppConfig& config = *s.context.config;
  if (config.windows.empty()) return Error{ErrorKind::Format, "the configuration names no window"};
  const WindowConfig& win = config.windows.front();

  // The web view and the shell dialogs need a single-threaded apartment, whose thread must pump
  // messages, as the loop below does. S_FALSE, for a thread already set up this way, counts as
  // success.
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); FAILED(hr))
    return Error{ErrorKind::Io, "COM could not be started: " + hresult_text(hr)};

  // Nothing is shown before we know the web view can run.
  auto runtime = find_installed_runtime(installed_runtime_places());
  if (!runtime) {
    show_missing_runtime_dialog();
    return runtime_missing_error();
  }

  // Local storage lives in the user's own folder named after the identifier, so the page's
  // settings survive restarts and belong to this user only.
  auto local = local_app_data_folder();
  if (!local) return Error{ErrorKind::Io, "the local application data folder is unknown"};
  const std::wstring data_folder = *local + L"\\" + widen(config.identity.identifier);

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  s.big_icon = load_icon(instance, SM_CXICON, SM_CYICON, s.context.icon);
  s.small_icon = load_icon(instance, SM_CXSMICON, SM_CYSMICON, s.context.icon);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hIcon = s.big_icon;
  wc.hIconSm = s.small_icon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A window class takes a system colour as its index plus one, so that zero can mean no
  // background brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = WINDOW_CLASS;
  if (!RegisterClassExW(&wc)) return Error{ErrorKind::Io, "the window class: " + os_error_text(GetLastError())};

  DWORD style = WS_OVERLAPPEDWINDOW;
  // The maximize box goes together with the sizing border, as maximizing would also change the
  // size of the page area.
  if (!win.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  s.window = CreateWindowExW(win.always_on_top ? WS_EX_TOPMOST : 0, WINDOW_CLASS, widen(win.title).c_str(), style,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance,
                             &s);
  if (!s.window) return Error{ErrorKind::Io, "the window could not be created: " + os_error_text(GetLastError())};
  // Set on the window as well as its class: the task bar and window switcher ask the window.
  SendMessageW(s.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(s.big_icon));
  SendMessageW(s.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(s.small_icon));
  // The dpi is known only once the window exists on a monitor, so it is created at a default size
  // and corrected here, before it is shown, to avoid a visible jump.
  size_for_page(s.window, win.width, win.height);
  ShowWindow(s.window, win.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  UpdateWindow(s.window);
  if (win.focus) SetForegroundWindow(s.window);

  auto* created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&s](HRESULT r, ICoreWebView2Environment* e) { return s.on_environment(r, e); });
  const HRESULT hr = create_environment(*runtime, data_folder, created);
  created->Release();
  // An immediate failure takes the same way out as one reported to the handler: the window is
  // destroyed, the quit message is posted, and the loop below still runs to receive it.
  if (FAILED(hr)) s.fail(hr, "the web view could not be started");

  MSG message;
  // GetMessageW gives 0 for the quit message and -1 for an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The view goes before the controller that owns it, and the environment last.
  s.view = {};
  s.controller = {};
  s.environment = {};
  if (s.failure) return *s.failure;
  return icon_converter::ok();
}

void Shell::choose_files_to_open(const OpenDialogOptions& options,
                                 std::function<void(std::optional<std::vector<std::string>>)> done) {
  State& s = *state_;
  // Returns at once; done is called later, from the message loop, when the dialog has closed.
  // Opened directly inside a message handler, the modal dialog would hold the web view in its own
  // event. Options are copied because the caller's may be gone by then, and the owner window is
  // read when the task runs.
  s.post_task([&s, options, done = std::move(done)] { done(show_open_dialog(s.window, options)); });
}

void Shell::choose_file_to_save(const SaveDialogOptions& options,
                                std::function<void(std::optional<std::string>)> done) {
  State& s = *state_;
  s.post_task([&s, options, done = std::move(done)] { done(show_save_dialog(s.window, options)); });
}

Status Shell::open_uri(const std::string& uri) {
  const std::wstring target = widen(uri);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Without UI, an error comes back to the caller instead of appearing in a system message box.
  // NOASYNC makes the call finish its launch work before it returns, so it does not depend on this
  // thread afterwards.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.hwnd = state_->window;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return Error{ErrorKind::Io, os_error_text(GetLastError())};
  return icon_converter::ok();
}

}  // namespace host::windows
