// Stands in for the web-view runtime's client library in the app's end-to-end tests
// under wine. The app's runtime loader finds it where the runtime's installer records
// its folder, and calls its entry point; every interface the app uses is answered by a
// driver on the Linux side that hosts the page in a real browser, over one loopback
// connection. Methods the app never calls answer E_NOTIMPL.
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "channel.h"
#include "hooks.h"
#include "objects.h"
#include "resources.h"
#include "surface.h"

namespace standin {
namespace {

using nlohmann::json;

std::string text_of(const json& header, const char* key) {
  const auto it = header.find(key);
  return it != header.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_of(const json& header, const char* key, bool fallback = false) {
  const auto it = header.find(key);
  return it != header.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::uint64_t id_of(const json& header, const char* key) {
  const auto it = header.find(key);
  return it != header.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

json rect_json(const RECT& r) {
  return {{"x", r.left}, {"y", r.top}, {"width", r.right - r.left}, {"height", r.bottom - r.top}};
}

class WebView;
class Controller;
class Environment;

// What one process of the app shares: the channel, the faults asked for, and the one
// web view the app makes.
struct Runtime {
  std::unique_ptr<Channel> channel;
  std::set<std::string> faults;
  unsigned environment_late_ms = 0;
  std::uint32_t browser_pid = 0;
  std::wstring version = L"120.0.2210.91";

  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> environment_done;
  ComPtr<Environment> environment;
  // The app's top-level windows when it asked for the environment; the fault that holds
  // the completion until they are gone watches them.
  std::set<HWND> app_windows;
  HHOOK destroy_hook = nullptr;
  bool hold_environment_until_closed = false;

  WebView* view = nullptr;  // owned by its controller; null before and after
  Controller* controller = nullptr;  // the app's reference keeps it; null before and after
  std::unique_ptr<Surface> surface;

  bool has(const char* fault) const { return faults.count(fault) != 0; }
  void deliver_environment();
  void on_event(Frame& frame);
  void close_app_windows();
};

Runtime& runtime() {
  static Runtime* r = new Runtime();  // never destroyed: the process may end at any time
  return *r;
}

// The name of the event being raised, for the checks that look for calls made inside one.
class Raising {
 public:
  explicit Raising(const char* name) : previous_(runtime().channel->raising()) { runtime().channel->set_raising(name); }
  ~Raising() { runtime().channel->set_raising(previous_); }

 private:
  std::string previous_;
};

class Settings final : public ComObject<ICoreWebView2Settings> {
 public:
  Settings() : ComObject(IID_ICoreWebView2Settings) {}

#define VELLUMET_STANDIN_SETTING(Getter, Putter, field)                                          \
  HRESULT STDMETHODCALLTYPE Getter(BOOL* value) override { return hand_out_bool(field, value); } \
  HRESULT STDMETHODCALLTYPE Putter(BOOL value) override {                                        \
    field = value != FALSE;                                                                      \
    send();                                                                                      \
    return S_OK;                                                                                 \
  }
  VELLUMET_STANDIN_SETTING(get_IsScriptEnabled, put_IsScriptEnabled, script_)
  VELLUMET_STANDIN_SETTING(get_IsWebMessageEnabled, put_IsWebMessageEnabled, web_message_)
  VELLUMET_STANDIN_SETTING(get_AreDefaultScriptDialogsEnabled, put_AreDefaultScriptDialogsEnabled, dialogs_)
  VELLUMET_STANDIN_SETTING(get_IsStatusBarEnabled, put_IsStatusBarEnabled, status_bar_)
  VELLUMET_STANDIN_SETTING(get_AreDevToolsEnabled, put_AreDevToolsEnabled, dev_tools_)
  VELLUMET_STANDIN_SETTING(get_AreDefaultContextMenusEnabled, put_AreDefaultContextMenusEnabled, context_menus_)
  VELLUMET_STANDIN_SETTING(get_AreHostObjectsAllowed, put_AreHostObjectsAllowed, host_objects_)
  VELLUMET_STANDIN_SETTING(get_IsZoomControlEnabled, put_IsZoomControlEnabled, zoom_control_)
  VELLUMET_STANDIN_SETTING(get_IsBuiltInErrorPageEnabled, put_IsBuiltInErrorPageEnabled, error_page_)
#undef VELLUMET_STANDIN_SETTING

  bool web_message_enabled() const { return web_message_; }

 private:
  void send() const {
    runtime().channel->send({{"type", "settings"},
                             {"scriptEnabled", script_},
                             {"webMessageEnabled", web_message_},
                             {"defaultScriptDialogsEnabled", dialogs_},
                             {"statusBarEnabled", status_bar_},
                             {"devToolsEnabled", dev_tools_},
                             {"defaultContextMenusEnabled", context_menus_},
                             {"hostObjectsAllowed", host_objects_},
                             {"zoomControlEnabled", zoom_control_},
                             {"builtInErrorPageEnabled", error_page_}});
  }

  // The runtime's defaults: everything on.
  bool script_ = true, web_message_ = true, dialogs_ = true, status_bar_ = true, dev_tools_ = true,
       context_menus_ = true, host_objects_ = true, zoom_control_ = true, error_page_ = true;
};

// Waits for the handlers to return and for every deferral they took; then `done`.
class Completion {
 public:
  explicit Completion(std::function<void()> done) : done_(std::move(done)) {}
  // `owner` (the event's arguments, which hold this) lives as long as the deferral.
  ComPtr<Deferral> defer(IUnknown* owner) {
    ++outstanding_;
    return make_object<Deferral>([this, keep = ComPtr<IUnknown>::share(owner)] {
      --outstanding_;
      finish_if_done();
    });
  }
  void handlers_returned() {
    returned_ = true;
    finish_if_done();
  }

 private:
  void finish_if_done() {
    if (!returned_ || outstanding_ > 0 || !done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    done();
  }
  std::function<void()> done_;
  int outstanding_ = 0;
  bool returned_ = false;
};

class ResourceRequestedArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceRequestedArgs(ComPtr<ResourceRequest> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                        std::function<void(ResourceResponse*)> answer)
      : ComObject(IID_ICoreWebView2WebResourceRequestedEventArgs),
        request_(std::move(request)),
        context_(context),
        completion_([this, answer = std::move(answer)] { answer(response_.get()); }) {}

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (!request) return E_POINTER;
    *request = request_.get();
    (*request)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = response_.get();
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Only responses made by our own environment can be carried to the driver.
    response_ = ComPtr<ResourceResponse>::share(dynamic_cast<ResourceResponse*>(response));
    return response && !response_ ? E_INVALIDARG : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (!deferral) return E_POINTER;
    auto d = completion_.defer(this);
    *deferral = d.get();
    (*deferral)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (!context) return E_POINTER;
    *context = context_;
    return S_OK;
  }
  Completion& completion() { return completion_; }

 private:
  ComPtr<ResourceRequest> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  ComPtr<ResourceResponse> response_;
  Completion completion_;
};

class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(const json& h)
      : ComObject(IID_ICoreWebView2NavigationStartingEventArgs),
        uri_(wide(text_of(h, "uri"))),
        user_(bool_of(h, "isUserInitiated")),
        redirect_(bool_of(h, "isRedirect")),
        id_(id_of(h, "navigationId")) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return hand_out_bool(user_, v); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return hand_out_bool(redirect_, v); }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    if (!headers) return E_POINTER;
    *headers = new RequestHeaders({});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return hand_out_bool(cancel_, cancel); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  bool user_, redirect_;
  UINT64 id_;
  bool cancel_ = false;
};

class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(const json& h, std::function<void(bool handled)> decide)
      : ComObject(IID_ICoreWebView2NewWindowRequestedEventArgs),
        uri_(wide(text_of(h, "uri"))),
        user_(bool_of(h, "isUserInitiated")),
        completion_([this, decide = std::move(decide)] { decide(handled_); }) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    if (!window) return E_POINTER;
    *window = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return hand_out_bool(handled_, handled); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return hand_out_bool(user_, v); }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (!deferral) return E_POINTER;
    auto d = completion_.defer(this);
    *deferral = d.get();
    (*deferral)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }
  Completion& completion() { return completion_; }

 private:
  std::wstring uri_;
  bool user_;
  bool handled_ = false;
  Completion completion_;
};

class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(const json& h)
      : ComObject(IID_ICoreWebView2WebMessageReceivedEventArgs),
        source_(wide(text_of(h, "source"))),
        json_(text_of(h, "text")),
        is_string_(bool_of(h, "isString")) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return hand_out(source_, source); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* text) override { return hand_out(wide(json_), text); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    if (!is_string_) return E_INVALIDARG;
    const json value = json::parse(json_, nullptr, /*allow_exceptions=*/false);
    if (!value.is_string()) return E_INVALIDARG;
    return hand_out(wide(value.get<std::string>()), text);
  }

 private:
  std::wstring source_;
  std::string json_;
  bool is_string_;
};

class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : ComObject(IID_ICoreWebView2ProcessFailedEventArgs), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(const json& h)
      : ComObject(IID_ICoreWebView2ContentLoadingEventArgs),
        error_page_(bool_of(h, "isErrorPage")),
        id_(id_of(h, "navigationId")) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* v) override { return hand_out_bool(error_page_, v); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  bool error_page_;
  UINT64 id_;
};

class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(const json& h)
      : ComObject(IID_ICoreWebView2NavigationCompletedEventArgs),
        success_(bool_of(h, "isSuccess", true)),
        status_(static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(h.value("webErrorStatus", 0))),
        id_(id_of(h, "navigationId")) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override { return hand_out_bool(success_, v); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

class SourceChangedArgs final : public ComObject<ICoreWebView2SourceChangedEventArgs> {
 public:
  explicit SourceChangedArgs(bool new_document)
      : ComObject(IID_ICoreWebView2SourceChangedEventArgs), new_document_(new_document) {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* v) override { return hand_out_bool(new_document_, v); }

 private:
  bool new_document_;
};

struct Filter {
  std::wstring pattern;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
};

class WebView final : public ComObject<ICoreWebView2> {
 public:
  WebView() : ComObject(IID_ICoreWebView2), settings_(make_object<Settings>()) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (!settings) return E_POINTER;
    *settings = settings_.get();
    (*settings)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return hand_out(source_, uri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_POINTER;
    if (closed_) return closed_error();
    runtime().channel->send({{"type", "navigate"}, {"uri", narrow(uri)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (!html) return E_POINTER;
    if (closed_) return closed_error();
    runtime().channel->send({{"type", "navigateToString"}, {"html", narrow(html)}});
    return S_OK;
  }

#define VELLUMET_STANDIN_EVENT(Name, Handler, list)                                                \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    return list.add(handler, token);                                                               \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override { return list.remove(token); }
  VELLUMET_STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting_)
  VELLUMET_STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
  VELLUMET_STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
  VELLUMET_STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, history_changed_)
  VELLUMET_STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed_)
  VELLUMET_STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frame_starting_)
  VELLUMET_STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, frame_completed_)
  VELLUMET_STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler, script_dialog_)
  VELLUMET_STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permission_)
  VELLUMET_STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
  VELLUMET_STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message_)
  VELLUMET_STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_)
  VELLUMET_STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, title_changed_)
  VELLUMET_STANDIN_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                         full_screen_)
  VELLUMET_STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resource_requested_)
  VELLUMET_STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, close_requested_)
#undef VELLUMET_STANDIN_EVENT

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!script) return E_POINTER;
    if (closed_) return closed_error();
    auto done = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
    // The driver decides when the script is in place (and may, as a fault, let a
    // navigation started before that run without it); the completion follows its reply.
    runtime().channel->request({{"type", "addScript"}, {"script", narrow(script)}}, [done](const Frame* reply) {
      if (!done) return;
      Raising raising("addScriptCompleted");
      if (!reply) {
        done->Invoke(HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED), nullptr);
        return;
      }
      done->Invoke(S_OK, wide(text_of(reply->header, "scriptId")).c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    if (!id) return E_POINTER;
    runtime().channel->send({{"type", "removeScript"}, {"scriptId", narrow(id)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!script) return E_POINTER;
    if (closed_) return closed_error();
    auto done = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
    runtime().channel->request({{"type", "executeScript"}, {"script", narrow(script)}}, [done](const Frame* reply) {
      if (!done) return;
      Raising raising("executeScriptCompleted");
      if (!reply) {
        done->Invoke(HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED), nullptr);
        return;
      }
      const std::string error = text_of(reply->header, "error");
      const std::string result = error.empty() ? text_of(reply->header, "resultJson") : "null";
      done->Invoke(error.empty() ? S_OK : E_FAIL, wide(result.empty() ? "null" : result).c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (closed_) return closed_error();
    runtime().channel->send({{"type", "reload"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
    if (!text) return E_POINTER;
    if (closed_) return closed_error();
    runtime().channel->send({{"type", "postWebMessage"}, {"json", narrow(text)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (!text) return E_POINTER;
    if (closed_) return closed_error();
    runtime().channel->send({{"type", "postWebMessage"}, {"text", narrow(text)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
    if (!value) return E_POINTER;
    *value = runtime().browser_pid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR,
                                                             ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return hand_out(title_, title); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (!uri) return E_POINTER;
    filters_.push_back({uri, context});
    runtime().channel->send(
        {{"type", "addRequestFilter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                             const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (!uri) return E_POINTER;
    const auto before = filters_.size();
    std::erase_if(filters_, [&](const Filter& f) { return f.pattern == uri && f.context == context; });
    if (filters_.size() == before) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    runtime().channel->send(
        {{"type", "removeRequestFilter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }

  // Events from the driver.
  void on_event(const std::string& type, Frame& frame);
  void close() { closed_ = true; }

 private:
  static HRESULT closed_error() { return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

  bool filtered(const std::wstring& uri, int context) const {
    for (const Filter& f : filters_)
      if ((f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context) &&
          wildcard_match(f.pattern, uri))
        return true;
    return false;
  }

  void on_resource(Frame& frame);
  void on_navigation_starting(const json& h);
  void on_new_window(const json& h);

  ComPtr<Settings> settings_;
  std::wstring source_;
  std::wstring title_;
  std::vector<Filter> filters_;
  bool closed_ = false;

  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_, frame_starting_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  Handlers<ICoreWebView2SourceChangedEventHandler> source_changed_;
  Handlers<ICoreWebView2HistoryChangedEventHandler> history_changed_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_, frame_completed_;
  Handlers<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialog_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2DocumentTitleChangedEventHandler> title_changed_;
  Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested_;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> close_requested_;
};

void WebView::on_resource(Frame& frame) {
  const json& h = frame.header;
  const std::uint64_t request_id = id_of(h, "requestId");
  const std::wstring uri = wide(text_of(h, "uri"));
  const int context = h.value("context", 0);
  auto unanswered = [request_id] {
    runtime().channel->send({{"type", "resourceResponse"}, {"requestId", request_id}, {"answered", false}});
  };
  if (closed_ || resource_requested_.empty() || !filtered(uri, context)) return unanswered();

  HeaderList headers;
  if (const auto it = h.find("headers"); it != h.end() && it->is_object())
    for (const auto& [name, value] : it->items())
      if (value.is_string()) headers.emplace_back(wide(name), wide(value.get<std::string>()));
  auto request =
      make_object<ResourceRequest>(uri, wide(h.value("method", std::string("GET"))), frame.body, std::move(headers));
  auto args = make_object<ResourceRequestedArgs>(
      request, static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(context), [request_id](ResourceResponse* response) {
        json answer{{"type", "resourceResponse"}, {"requestId", request_id}, {"answered", false}};
        std::string body;
        if (response) {
          int status = 0;
          std::string reason, lines, why;
          if (response->serialize(status, reason, lines, body, why)) {
            answer["answered"] = true;
            answer["status"] = status;
            answer["reason"] = reason;
            answer["headers"] = lines;
          } else {
            body.clear();
            runtime().channel->send({{"type", "log"}, {"text", why}});
          }
        }
        runtime().channel->send(answer, body);
      });
  {
    Raising raising("webResourceRequested");
    resource_requested_.each(
        [&](ICoreWebView2WebResourceRequestedEventHandler* handler) { handler->Invoke(this, args.get()); });
  }
  args->completion().handlers_returned();
}

void WebView::on_navigation_starting(const json& h) {
  const bool frame = bool_of(h, "isFrame");
  auto args = make_object<NavigationStartingArgs>(h);
  if (!closed_) {
    Raising raising(frame ? "frameNavigationStarting" : "navigationStarting");
    (frame ? frame_starting_ : navigation_starting_).each([&](ICoreWebView2NavigationStartingEventHandler* handler) {
      handler->Invoke(this, args.get());
    });
  }
  if (!frame && !args->cancelled()) source_ = wide(text_of(h, "uri"));
  runtime().channel->send(
      {{"type", "navigationDecision"}, {"navigationId", id_of(h, "navigationId")}, {"cancel", args->cancelled()}});
}

void WebView::on_new_window(const json& h) {
  const std::uint64_t request_id = id_of(h, "requestId");
  auto args = make_object<NewWindowArgs>(h, [request_id](bool handled) {
    runtime().channel->send({{"type", "newWindowDecision"}, {"requestId", request_id}, {"handled", handled}});
  });
  if (!closed_) {
    Raising raising("newWindowRequested");
    new_window_.each([&](ICoreWebView2NewWindowRequestedEventHandler* handler) { handler->Invoke(this, args.get()); });
  }
  args->completion().handlers_returned();
}

void WebView::on_event(const std::string& type, Frame& frame) {
  const json& h = frame.header;
  if (type == "webResourceRequested") return on_resource(frame);
  if (type == "navigationStarting") return on_navigation_starting(h);
  if (type == "newWindowRequested") return on_new_window(h);
  if (closed_) return;
  if (type == "contentLoading" || type == "navigationCompleted") {
    const bool frame_event = bool_of(h, "isFrame");
    if (type == "contentLoading") {
      auto args = make_object<ContentLoadingArgs>(h);
      Raising raising("contentLoading");
      content_loading_.each(
          [&](ICoreWebView2ContentLoadingEventHandler* handler) { handler->Invoke(this, args.get()); });
    } else {
      auto args = make_object<NavigationCompletedArgs>(h);
      Raising raising(frame_event ? "frameNavigationCompleted" : "navigationCompleted");
      (frame_event ? frame_completed_ : navigation_completed_)
          .each([&](ICoreWebView2NavigationCompletedEventHandler* handler) { handler->Invoke(this, args.get()); });
    }
  } else if (type == "sourceChanged") {
    source_ = wide(text_of(h, "source"));
    auto args = make_object<SourceChangedArgs>(bool_of(h, "isNewDocument", true));
    Raising raising("sourceChanged");
    source_changed_.each([&](ICoreWebView2SourceChangedEventHandler* handler) { handler->Invoke(this, args.get()); });
  } else if (type == "documentTitleChanged") {
    title_ = wide(text_of(h, "title"));
    Raising raising("documentTitleChanged");
    title_changed_.each(
        [&](ICoreWebView2DocumentTitleChangedEventHandler* handler) { handler->Invoke(this, nullptr); });
  } else if (type == "webMessageReceived") {
    if (!settings_->web_message_enabled()) return;
    auto args = make_object<WebMessageArgs>(h);
    Raising raising("webMessageReceived");
    web_message_.each([&](ICoreWebView2WebMessageReceivedEventHandler* handler) { handler->Invoke(this, args.get()); });
  } else if (type == "windowCloseRequested") {
    Raising raising("windowCloseRequested");
    close_requested_.each(
        [&](ICoreWebView2WindowCloseRequestedEventHandler* handler) { handler->Invoke(this, nullptr); });
  } else if (type == "processFailed") {
    const int kind = h.value("kind", 0);
    auto args = make_object<ProcessFailedArgs>(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
    Raising raising("processFailed");
    process_failed_.each([&](ICoreWebView2ProcessFailedEventHandler* handler) { handler->Invoke(this, args.get()); });
  }
}

class AcceleratorKeyArgs final : public ComObject<ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  AcceleratorKeyArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, INT lparam)
      : ComObject(IID_ICoreWebView2AcceleratorKeyPressedEventArgs), kind_(kind), key_(key), lparam_(lparam) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    if (!key) return E_POINTER;
    *key = key_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
    if (!lparam) return E_POINTER;
    *lparam = lparam_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override {
    if (!status) return E_POINTER;
    const auto bits = static_cast<UINT32>(lparam_);
    status->RepeatCount = bits & 0xFFFF;
    status->ScanCode = (bits >> 16) & 0xFF;
    const auto bit = [bits](int n) -> BOOL { return (bits >> n) & 1 ? TRUE : FALSE; };
    status->IsExtendedKey = bit(24);
    status->IsMenuKeyDown = bit(29);
    status->WasKeyDown = bit(30);
    status->IsKeyReleased = bit(31);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return hand_out_bool(handled_, handled); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  bool handled() const { return handled_; }

 private:
  COREWEBVIEW2_KEY_EVENT_KIND kind_;
  UINT key_;
  INT lparam_;
  bool handled_ = false;
};

class Controller final : public ComObject<ICoreWebView2Controller> {
 public:
  Controller(HWND parent, RECT bounds) : ComObject(IID_ICoreWebView2Controller), parent_(parent), bounds_(bounds) {
    view_ = make_object<WebView>();
    runtime().view = view_.get();
    runtime().controller = this;
  }
  ~Controller() override {
    if (runtime().controller == this) runtime().controller = nullptr;
  }

  // The app's handlers see the key first; any of them may keep it from the browser.
  bool accelerator_key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, INT lparam) {
    if (closed_) return false;
    auto args = make_object<AcceleratorKeyArgs>(kind, key, lparam);
    Raising raising("acceleratorKeyPressed");
    accelerator_.each([&](ICoreWebView2AcceleratorKeyPressedEventHandler* handler) { handler->Invoke(this, args.get()); });
    return args->handled();
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override { return hand_out_bool(visible_, visible); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (closed_) return closed_error();
    visible_ = visible != FALSE;
    if (runtime().surface) runtime().surface->set_visible(visible_);
    runtime().channel->send({{"type", "controller"}, {"visible", visible_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (!bounds) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (closed_) return closed_error();
    bounds_ = bounds;
    if (runtime().surface) runtime().surface->set_bounds(bounds);
    send_bounds();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    if (!zoom) return E_POINTER;
    *zoom = zoom_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    if (closed_) return closed_error();
    if (!(zoom > 0)) return E_INVALIDARG;
    zoom_ = zoom;
    runtime().channel->send({{"type", "controller"}, {"zoomFactor", zoom_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                                  EventRegistrationToken* token) override {
    return zoom_changed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override {
    return zoom_changed_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
    if (closed_) return closed_error();
    if (!(zoom > 0)) return E_INVALIDARG;
    bounds_ = bounds;
    zoom_ = zoom;
    if (runtime().surface) runtime().surface->set_bounds(bounds);
    runtime().channel->send(
        {{"type", "controller"}, {"bounds", rect_json(bounds_)}, {"zoomFactor", zoom_}, {"scale", scale()}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    if (closed_) return closed_error();
    if (runtime().surface) runtime().surface->focus();
    runtime().channel->send({{"type", "controller"}, {"focus", static_cast<int>(reason)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return move_focus_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override {
    return move_focus_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                         EventRegistrationToken* token) override {
    return got_focus_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override { return got_focus_.remove(token); }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                          EventRegistrationToken* token) override {
    return lost_focus_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override {
    return lost_focus_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
    return accelerator_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
    return accelerator_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (!parent) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    if (closed_) return closed_error();
    if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    parent_ = parent;
    if (runtime().surface) runtime().surface->set_parent(parent);
    send_bounds();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (closed_) return closed_error();
    runtime().channel->send({{"type", "controller"}, {"positionChanged", true}, {"scale", scale()}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (closed_) return S_OK;
    closed_ = true;
    view_->close();
    runtime().view = nullptr;
    runtime().surface.reset();
    runtime().channel->send({{"type", "close"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (!view) return E_POINTER;
    if (closed_) {
      *view = nullptr;
      return closed_error();
    }
    *view = view_.get();
    (*view)->AddRef();
    return S_OK;
  }

 private:
  static HRESULT closed_error() { return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }
  double scale() const { return runtime().surface ? runtime().surface->scale() : 1.0; }
  void send_bounds() {
    runtime().channel->send({{"type", "controller"}, {"bounds", rect_json(bounds_)}, {"scale", scale()}});
  }

  HWND parent_;
  RECT bounds_;
  bool visible_ = true;
  double zoom_ = 1.0;
  bool closed_ = false;
  ComPtr<WebView> view_;
  Handlers<ICoreWebView2ZoomFactorChangedEventHandler> zoom_changed_;
  Handlers<ICoreWebView2MoveFocusRequestedEventHandler> move_focus_;
  Handlers<ICoreWebView2FocusChangedEventHandler> got_focus_, lost_focus_;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_;
};

class Environment final : public ComObject<ICoreWebView2Environment> {
 public:
  Environment() : ComObject(IID_ICoreWebView2Environment) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    RECT bounds{};
    GetClientRect(parent, &bounds);
    const UINT dpi = GetDpiForWindow(parent);
    auto done = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    runtime().channel->request(
        {{"type", "createController"},
         {"parentHwnd", reinterpret_cast<std::uintptr_t>(parent)},
         {"bounds", rect_json(bounds)},
         {"scale", dpi ? dpi / 96.0 : 1.0}},
        [done, parent, bounds](const Frame* reply) {
          Raising raising("createControllerCompleted");
          if (!reply || !bool_of(reply->header, "ok")) {
            if (reply)
              runtime().channel->send(
                  {{"type", "log"}, {"text", "controller refused: " + text_of(reply->header, "error")}});
            done->Invoke(reply ? E_FAIL : HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED), nullptr);
            return;
          }
          if (!IsWindow(parent)) {
            done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
            return;
          }
          runtime().surface = std::make_unique<Surface>(
              parent, bounds,
              [](json input) {
                input["type"] = "input";
                runtime().channel->send(input);
              },
              [](COREWEBVIEW2_KEY_EVENT_KIND kind, WPARAM key, LPARAM lparam) {
                Controller* controller = runtime().controller;
                return controller && controller->accelerator_key(kind, static_cast<UINT>(key), static_cast<INT>(lparam));
              });
          runtime().surface->set_visible(true);
          auto controller = make_object<Controller>(parent, bounds);
          done->Invoke(S_OK, controller.get());
        });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response =
        new ResourceResponse(content, status, reason ? reason : L"", parse_header_lines(headers ? headers : L""));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return hand_out(runtime().version, version);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                           EventRegistrationToken* token) override {
    return new_version_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
    return new_version_.remove(token);
  }

 private:
  Handlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> new_version_;
};

void Runtime::deliver_environment() {
  if (!environment_done) return;
  auto done = std::move(environment_done);
  environment_done = {};
  if (destroy_hook) {
    UnhookWindowsHookEx(destroy_hook);
    destroy_hook = nullptr;
  }
  environment = make_object<Environment>();
  Raising raising("createEnvironmentCompleted");
  done->Invoke(S_OK, environment.get());
}

void Runtime::close_app_windows() {
  std::set<HWND> targets;
  if (surface && GetParent(surface->window())) targets.insert(GetAncestor(surface->window(), GA_ROOT));
  for (HWND w : app_windows)
    if (IsWindow(w)) targets.insert(w);
  for (HWND w : targets) PostMessageW(w, WM_CLOSE, 0, 0);
}

void Runtime::on_event(Frame& frame) {
  const std::string type = frame.header["type"].get<std::string>();
  if (type == "frame") {
    if (surface) {
      const std::string error = surface->show_png(frame.body);
      if (!error.empty()) channel->send({{"type", "log"}, {"text", error}});
    }
    return;
  }
  if (type == "closeWindow") return close_app_windows();
  if (type == "deliver" && text_of(frame.header, "what") == "environment") return deliver_environment();
  if (view) return view->on_event(type, frame);
  // No web view (yet, or any more): requests the driver is waiting on still get answers.
  const json& h = frame.header;
  if (type == "webResourceRequested")
    channel->send({{"type", "resourceResponse"}, {"requestId", id_of(h, "requestId")}, {"answered", false}});
  else if (type == "navigationStarting")
    channel->send({{"type", "navigationDecision"}, {"navigationId", id_of(h, "navigationId")}, {"cancel", false}});
  else if (type == "newWindowRequested")
    channel->send({{"type", "newWindowDecision"}, {"requestId", id_of(h, "requestId")}, {"handled", false}});
}

// Sees the app's windows go; the fault that holds the environment completion until
// then delivers it from the queue, so it runs before the app's loop sees its quit
// message (posted messages come first) and never inside the window's destruction.
LRESULT CALLBACK destroy_watch(int code, WPARAM wparam, LPARAM lparam) {
  Runtime& r = runtime();
  if (code == HC_ACTION) {
    const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    if (message->message == WM_NCDESTROY && r.app_windows.erase(message->hwnd) && r.app_windows.empty() &&
        r.hold_environment_until_closed)
      r.channel->post([] { runtime().deliver_environment(); });
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

BOOL CALLBACK note_window(HWND window, LPARAM) {
  // Shown ones only: the system's own hidden windows of the thread (input methods) live on.
  if (window != runtime().channel->window() && IsWindowVisible(window)) runtime().app_windows.insert(window);
  return TRUE;
}

std::wstring default_data_folder() {
  // As the runtime does without a folder: beside the program, named after it.
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  const auto dot = path.find_last_of(L'.');
  if (dot != std::wstring::npos && dot > path.find_last_of(L'\\')) path.resize(dot);
  return path + L".WebView2";
}

std::string unix_path(const std::wstring& windows_path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto to_unix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) return {};
  char* path = to_unix(windows_path.c_str());
  if (!path) return {};
  std::string out(path);
  HeapFree(GetProcessHeap(), 0, path);
  return out;
}

std::wstring own_version() {
  // ...\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&own_version), &self);
  wchar_t path[MAX_PATH];
  std::wstring p(path, GetModuleFileNameW(self, path, MAX_PATH));
  for (int up = 0; up < 3; ++up) {
    const auto sep = p.find_last_of(L'\\');
    if (sep == std::wstring::npos) return L"";
    p.resize(sep);
  }
  const auto sep = p.find_last_of(L'\\');
  return sep == std::wstring::npos ? p : p.substr(sep + 1);
}

void read_faults(const Frame& reply) {
  Runtime& r = runtime();
  if (const auto it = reply.header.find("faults"); it != reply.header.end() && it->is_array()) {
    for (const auto& fault : *it) {
      if (!fault.is_string()) continue;
      const std::string text = fault.get<std::string>();
      const std::string late = "environment-completion-late=";
      if (text.rfind(late, 0) == 0) {
        r.environment_late_ms = static_cast<unsigned>(std::strtoul(text.c_str() + late.size(), nullptr, 10));
        r.faults.insert(late.substr(0, late.size() - 1));
      } else {
        r.faults.insert(text);
      }
    }
  }
  r.browser_pid = static_cast<std::uint32_t>(reply.header.value("browserPid", 0));
}

void hello_answered(const Frame* reply) {
  Runtime& r = runtime();
  if (!reply) {
    auto done = std::move(r.environment_done);
    r.environment_done = {};
    if (done) done->Invoke(HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED), nullptr);
    return;
  }
  read_faults(*reply);
  if (r.has("environment-completion-after-close")) {
    r.hold_environment_until_closed = true;
    if (r.app_windows.empty()) r.deliver_environment();  // gone already
  } else if (r.has("environment-completion-late")) {
    r.channel->post_after(r.environment_late_ms, [] { runtime().deliver_environment(); });
  } else {
    r.deliver_environment();
  }
}

}  // namespace
}  // namespace standin

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool, int runtime_kind, PCWSTR user_data_folder, IUnknown*,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  using namespace standin;
  if (!done) return E_POINTER;
  Runtime& r = runtime();
  if (r.channel) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);  // one environment per process
  r.channel = std::make_unique<Channel>();
  r.channel->on_event([](Frame& frame) { runtime().on_event(frame); });
  r.environment_done = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(done);
  if (const std::wstring v = own_version(); !v.empty()) r.version = v;

  EnumThreadWindows(GetCurrentThreadId(), note_window, 0);
  r.destroy_hook = SetWindowsHookExW(WH_CALLWNDPROCRET, destroy_watch, nullptr, GetCurrentThreadId());

  char port_text[16] = {};
  const DWORD n = GetEnvironmentVariableA("VELLUMET_STANDIN_PORT", port_text, sizeof port_text);
  const unsigned long port = n > 0 && n < sizeof port_text ? std::strtoul(port_text, nullptr, 10) : 0;
  const std::string refused = port > 0 && port < 65536 ? r.channel->connect(static_cast<std::uint16_t>(port))
                                                       : std::string("VELLUMET_STANDIN_PORT is not set");
  if (!refused.empty()) {
    // Told through the completion, later, as the runtime reports a failed start.
    r.channel->post([] {
      auto done = std::move(runtime().environment_done);
      runtime().environment_done = {};
      if (done) done->Invoke(HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED), nullptr);
    });
    return S_OK;
  }

  observe_shell_execute([](const SHELLEXECUTEINFOW& info) {
    const std::string during = runtime().channel->raising();
    runtime().channel->send({{"type", "systemCall"},
                             {"function", "ShellExecuteExW"},
                             {"verb", narrow(info.lpVerb)},
                             {"file", narrow(info.lpFile)},
                             {"duringEvent", during.empty() ? json(nullptr) : json(during)}});
    std::string event = during;
    if (!event.empty()) event[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(event[0])));
    runtime().channel->send(
        {{"type", "log"}, {"text", during.empty() ? "shell-call outside handlers" : "shell-call inside " + event}});
  });

  const std::wstring folder = user_data_folder && *user_data_folder ? user_data_folder : default_data_folder();
  r.channel->request({{"type", "hello"},
                      {"dataFolder", narrow(folder.c_str())},
                      {"dataFolderUnix", unix_path(folder)},
                      {"runtimeKind", runtime_kind},
                      {"pid", GetCurrentProcessId()}},
                     hello_answered);
  return S_OK;
}
