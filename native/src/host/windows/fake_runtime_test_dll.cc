// Stands in for the web-view runtime's client library in tests.
//
// Loaded by the loader's unit tests: records what the loader passed and answers the
// completion handler with a failure. Loaded by the app (when a test points the app at
// it, with VELLUMET_FAKE_RUNTIME_RECORD naming a file): appends what the app did to that
// file, one "name value" line each in UTF-8. Then, with VELLUMET_FAKE_RUNTIME_ANSWER=1, it
// answers with an environment, a controller and a view that draw nothing but note every
// call of the window's own (bounds, visibility, position, settings), and hands a few keys
// to the app's key handler as the runtime would ("accelerator <key> <handled>" lines,
// before "accelerator done"); without it, it never
// answers, so the app's window stays up, empty, until it is closed.
//
// The objects are written against the interfaces' C layout: one stub serves every method
// this file does not implement, which holds on x64, where every COM method is called the
// same way and the caller cleans up its own arguments.
#define CINTERFACE
#include <windows.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "WebView2.h"

namespace {

std::wstring g_user_data_folder;
int g_runtime_kind = -1;

std::wstring environment_variable(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// One line appended with one write, so that a test reading the file meanwhile sees whole lines.
void record(const char* format, ...) {
  const std::wstring path = environment_variable(L"VELLUMET_FAKE_RUNTIME_RECORD");
  if (path.empty()) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  std::string text(line, std::min(static_cast<std::size_t>(n), std::strlen(line)));
  text += '\n';
  HANDLE f =
      CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
}

HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

// A table whose every slot answers E_NOTIMPL, for the methods set after it to replace.
template <class Vtbl>
Vtbl stub_table() {
  Vtbl table;
  auto** slots = reinterpret_cast<void**>(&table);
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&not_implemented);
  return table;
}

// The objects live as long as the library, which stays loaded for the life of the process.
template <class T>
HRESULT STDMETHODCALLTYPE query(T* self, REFIID riid, void** out, const IID& own) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, own)) {
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
template <class T>
ULONG STDMETHODCALLTYPE add_ref(T*) {
  return 2;
}
template <class T>
ULONG STDMETHODCALLTYPE release(T*) {
  return 1;
}

EventRegistrationToken next_token() {
  static INT64 n = 0;
  return EventRegistrationToken{++n};
}

// Settings: every put is noted; nothing is read back.
ICoreWebView2Settings g_settings;

#define VELLUMET_RECORD_SETTING(name)                 \
  [](ICoreWebView2Settings*, BOOL value) -> HRESULT { \
    record("setting " #name " %d", value ? 1 : 0);    \
    return S_OK;                                      \
  }

ICoreWebView2SettingsVtbl g_settings_table = [] {
  auto t = stub_table<ICoreWebView2SettingsVtbl>();
  t.QueryInterface = [](ICoreWebView2Settings* self, REFIID riid, void** out) {
    return query(self, riid, out, IID_ICoreWebView2Settings);
  };
  t.AddRef = add_ref<ICoreWebView2Settings>;
  t.Release = release<ICoreWebView2Settings>;
  t.put_IsScriptEnabled = VELLUMET_RECORD_SETTING(IsScriptEnabled);
  t.put_IsWebMessageEnabled = VELLUMET_RECORD_SETTING(IsWebMessageEnabled);
  t.put_AreDefaultScriptDialogsEnabled = VELLUMET_RECORD_SETTING(AreDefaultScriptDialogsEnabled);
  t.put_IsStatusBarEnabled = VELLUMET_RECORD_SETTING(IsStatusBarEnabled);
  t.put_AreDevToolsEnabled = VELLUMET_RECORD_SETTING(AreDevToolsEnabled);
  t.put_AreDefaultContextMenusEnabled = VELLUMET_RECORD_SETTING(AreDefaultContextMenusEnabled);
  t.put_AreHostObjectsAllowed = VELLUMET_RECORD_SETTING(AreHostObjectsAllowed);
  t.put_IsZoomControlEnabled = VELLUMET_RECORD_SETTING(IsZoomControlEnabled);
  t.put_IsBuiltInErrorPageEnabled = VELLUMET_RECORD_SETTING(IsBuiltInErrorPageEnabled);
  return t;
}();

#undef VELLUMET_RECORD_SETTING

// The view: its settings, and harmless answers to what the app registers and asks for.
ICoreWebView2 g_view;

template <class Handler>
HRESULT STDMETHODCALLTYPE add_event(ICoreWebView2*, Handler*, EventRegistrationToken* token) {
  if (token) *token = next_token();
  return S_OK;
}

ICoreWebView2Vtbl g_view_table = [] {
  auto t = stub_table<ICoreWebView2Vtbl>();
  t.QueryInterface = [](ICoreWebView2* self, REFIID riid, void** out) {
    return query(self, riid, out, IID_ICoreWebView2);
  };
  t.AddRef = add_ref<ICoreWebView2>;
  t.Release = release<ICoreWebView2>;
  t.get_Settings = [](ICoreWebView2*, ICoreWebView2Settings** out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = &g_settings;
    return S_OK;
  };
  t.Navigate = [](ICoreWebView2*, LPCWSTR uri) -> HRESULT {
    record("Navigate %s", utf8(uri ? uri : L"").c_str());
    return S_OK;
  };
  // The app navigates only once the script is in place: answer at once, in the call,
  // which the window tests need no more faithfully than that.
  t.AddScriptToExecuteOnDocumentCreated = [](ICoreWebView2*, LPCWSTR,
                                             ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    if (done) done->lpVtbl->Invoke(done, S_OK, L"fake-script-1");
    return S_OK;
  };
  t.AddWebResourceRequestedFilter = [](ICoreWebView2*, LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) { return S_OK; };
  t.add_NavigationStarting = add_event<ICoreWebView2NavigationStartingEventHandler>;
  t.add_FrameNavigationStarting = add_event<ICoreWebView2NavigationStartingEventHandler>;
  t.add_NavigationCompleted = add_event<ICoreWebView2NavigationCompletedEventHandler>;
  t.add_WebResourceRequested = add_event<ICoreWebView2WebResourceRequestedEventHandler>;
  t.add_WebMessageReceived = add_event<ICoreWebView2WebMessageReceivedEventHandler>;
  t.add_NewWindowRequested = add_event<ICoreWebView2NewWindowRequestedEventHandler>;
  t.add_WindowCloseRequested = add_event<ICoreWebView2WindowCloseRequestedEventHandler>;
  t.add_ProcessFailed = add_event<ICoreWebView2ProcessFailedEventHandler>;
  t.add_PermissionRequested = add_event<ICoreWebView2PermissionRequestedEventHandler>;
  t.add_ScriptDialogOpening = add_event<ICoreWebView2ScriptDialogOpeningEventHandler>;
  t.add_DocumentTitleChanged = add_event<ICoreWebView2DocumentTitleChangedEventHandler>;
  t.add_ContentLoading = add_event<ICoreWebView2ContentLoadingEventHandler>;
  t.add_SourceChanged = add_event<ICoreWebView2SourceChangedEventHandler>;
  t.add_HistoryChanged = add_event<ICoreWebView2HistoryChangedEventHandler>;
  t.add_ContainsFullScreenElementChanged = add_event<ICoreWebView2ContainsFullScreenElementChangedEventHandler>;
  return t;
}();

// Key events as the runtime hands them to the app, to see which it takes for itself.
struct FakeKeyArgs {
  ICoreWebView2AcceleratorKeyPressedEventArgs iface;
  COREWEBVIEW2_KEY_EVENT_KIND kind;
  UINT key;
  INT lparam;
  BOOL handled;
};

FakeKeyArgs* key_args(ICoreWebView2AcceleratorKeyPressedEventArgs* self) { return reinterpret_cast<FakeKeyArgs*>(self); }

ICoreWebView2AcceleratorKeyPressedEventArgsVtbl g_key_args_table = [] {
  auto t = stub_table<ICoreWebView2AcceleratorKeyPressedEventArgsVtbl>();
  t.QueryInterface = [](ICoreWebView2AcceleratorKeyPressedEventArgs* self, REFIID riid, void** out) {
    return query(self, riid, out, IID_ICoreWebView2AcceleratorKeyPressedEventArgs);
  };
  t.AddRef = add_ref<ICoreWebView2AcceleratorKeyPressedEventArgs>;
  t.Release = release<ICoreWebView2AcceleratorKeyPressedEventArgs>;
  t.get_KeyEventKind = [](ICoreWebView2AcceleratorKeyPressedEventArgs* self, COREWEBVIEW2_KEY_EVENT_KIND* out) {
    if (!out) return E_POINTER;
    *out = key_args(self)->kind;
    return S_OK;
  };
  t.get_VirtualKey = [](ICoreWebView2AcceleratorKeyPressedEventArgs* self, UINT* out) {
    if (!out) return E_POINTER;
    *out = key_args(self)->key;
    return S_OK;
  };
  t.get_KeyEventLParam = [](ICoreWebView2AcceleratorKeyPressedEventArgs* self, INT* out) {
    if (!out) return E_POINTER;
    *out = key_args(self)->lparam;
    return S_OK;
  };
  t.get_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* self, BOOL* out) {
    if (!out) return E_POINTER;
    *out = key_args(self)->handled;
    return S_OK;
  };
  t.put_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* self, BOOL handled) {
    key_args(self)->handled = handled;
    return S_OK;
  };
  return t;
}();

ICoreWebView2AcceleratorKeyPressedEventHandler* g_key_handler = nullptr;

// Each key with the modifier this thread's keyboard holds meanwhile (0: none); Alt also
// shows in the message's context bit and as a system key, as Windows reports it.
void CALLBACK press_keys(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (!g_key_handler) return;
  constexpr INT ALT_HELD = 1 << 29;
  const struct {
    const char* name;
    UINT key;
    BYTE held;
  } keys[] = {
      {"F5", VK_F5, 0},          {"Ctrl+R", 'R', VK_CONTROL}, {"Alt+Left", VK_LEFT, VK_MENU},
      {"BrowserBack", VK_BROWSER_BACK, 0}, {"R", 'R', 0},       {"Tab", VK_TAB, 0},
      {"Escape", VK_ESCAPE, 0},  {"F12", VK_F12, 0},          {"Left", VK_LEFT, 0},
  };
  BYTE before[256] = {};
  GetKeyboardState(before);
  for (const auto& k : keys) {
    BYTE state[256] = {};
    if (k.held) state[k.held] = 0x80;
    SetKeyboardState(state);
    const bool alt = k.held == VK_MENU;
    FakeKeyArgs args{{&g_key_args_table},
                     alt ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN,
                     k.key, 1 | (alt ? ALT_HELD : 0), FALSE};
    g_key_handler->lpVtbl->Invoke(g_key_handler, nullptr, &args.iface);
    record("accelerator %s %d", k.name, args.handled ? 1 : 0);
  }
  SetKeyboardState(before);
  record("accelerator done");
}

// The controller: notes how the window places and shows the view.
ICoreWebView2Controller g_controller;
HWND g_parent = nullptr;

ICoreWebView2ControllerVtbl g_controller_table = [] {
  auto t = stub_table<ICoreWebView2ControllerVtbl>();
  t.QueryInterface = [](ICoreWebView2Controller* self, REFIID riid, void** out) {
    return query(self, riid, out, IID_ICoreWebView2Controller);
  };
  t.AddRef = add_ref<ICoreWebView2Controller>;
  t.Release = release<ICoreWebView2Controller>;
  t.put_IsVisible = [](ICoreWebView2Controller*, BOOL visible) -> HRESULT {
    record("put_IsVisible %d", visible ? 1 : 0);
    return S_OK;
  };
  t.put_Bounds = [](ICoreWebView2Controller*, RECT r) -> HRESULT {
    record("put_Bounds %ld %ld %ld %ld", r.left, r.top, r.right, r.bottom);
    return S_OK;
  };
  t.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller*) -> HRESULT {
    RECT r{};
    GetWindowRect(g_parent, &r);
    record("NotifyParentWindowPositionChanged %ld %ld", r.left, r.top);
    return S_OK;
  };
  t.MoveFocus = [](ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) { return S_OK; };
  t.Close = [](ICoreWebView2Controller*) -> HRESULT {
    record("Close");
    return S_OK;
  };
  t.get_CoreWebView2 = [](ICoreWebView2Controller*, ICoreWebView2** out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = &g_view;
    return S_OK;
  };
  t.get_ParentWindow = [](ICoreWebView2Controller*, HWND* out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = g_parent;
    return S_OK;
  };
  t.add_ZoomFactorChanged = [](ICoreWebView2Controller*, ICoreWebView2ZoomFactorChangedEventHandler*,
                               EventRegistrationToken* token) -> HRESULT {
    if (token) *token = next_token();
    return S_OK;
  };
  t.add_MoveFocusRequested = [](ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventHandler*,
                                EventRegistrationToken* token) -> HRESULT {
    if (token) *token = next_token();
    return S_OK;
  };
  t.add_AcceleratorKeyPressed = [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                   EventRegistrationToken* token) -> HRESULT {
    if (!handler) return E_POINTER;
    record("add_AcceleratorKeyPressed");
    if (token) *token = next_token();
    if (!g_key_handler) {
      handler->lpVtbl->AddRef(handler);
      g_key_handler = handler;
      SetTimer(nullptr, 0, 0, press_keys);
    }
    return S_OK;
  };
  return t;
}();

// Completions come later, from the caller's message loop, as the runtime's do: a timer
// with a callback is dispatched on the loop of the thread that set it.
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* g_environment_done = nullptr;
ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* g_controller_done = nullptr;
ICoreWebView2Environment g_environment;

void CALLBACK answer_environment(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto* done = g_environment_done;
  g_environment_done = nullptr;
  if (!done) return;
  done->lpVtbl->Invoke(done, S_OK, &g_environment);
  done->lpVtbl->Release(done);
}

void CALLBACK answer_controller(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto* done = g_controller_done;
  g_controller_done = nullptr;
  if (!done) return;
  done->lpVtbl->Invoke(done, S_OK, &g_controller);
  done->lpVtbl->Release(done);
}

ICoreWebView2EnvironmentVtbl g_environment_table = [] {
  auto t = stub_table<ICoreWebView2EnvironmentVtbl>();
  t.QueryInterface = [](ICoreWebView2Environment* self, REFIID riid, void** out) {
    return query(self, riid, out, IID_ICoreWebView2Environment);
  };
  t.AddRef = add_ref<ICoreWebView2Environment>;
  t.Release = release<ICoreWebView2Environment>;
  t.CreateCoreWebView2Controller = [](ICoreWebView2Environment*, HWND parent,
                                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) -> HRESULT {
    if (!done) return E_POINTER;
    g_parent = parent;
    done->lpVtbl->AddRef(done);
    g_controller_done = done;
    SetTimer(nullptr, 0, 0, answer_controller);
    return S_OK;
  };
  t.add_NewBrowserVersionAvailable = [](ICoreWebView2Environment*, ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                        EventRegistrationToken* token) -> HRESULT {
    if (token) *token = next_token();
    return S_OK;
  };
  return t;
}();

const bool g_tables_set = [] {
  g_settings.lpVtbl = &g_settings_table;
  g_view.lpVtbl = &g_view_table;
  g_controller.lpVtbl = &g_controller_table;
  g_environment.lpVtbl = &g_environment_table;
  return true;
}();

// The process's application user model id, as the runtime would see it; where the system
// cannot answer (wine), the reason instead.
void record_app_user_model_id() {
  PWSTR id = nullptr;
  const HRESULT hr = GetCurrentProcessExplicitAppUserModelID(&id);
  if (SUCCEEDED(hr) && id) {
    record("app_user_model_id %s", utf8(id).c_str());
    CoTaskMemFree(id);
  } else {
    record("app_user_model_id unknown 0x%08lX", static_cast<unsigned long>(hr));
  }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_kind, PCWSTR user_data_folder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  g_runtime_kind = runtime_kind;
  g_user_data_folder = user_data_folder ? user_data_folder : L"<none>";
  if (!done) return E_POINTER;
  if (!environment_variable(L"VELLUMET_FAKE_RUNTIME_RECORD").empty()) {
    record("data_folder %s", utf8(g_user_data_folder).c_str());
    record("runtime_kind %d", runtime_kind);
    record_app_user_model_id();
    if (environment_variable(L"VELLUMET_FAKE_RUNTIME_ANSWER") == L"1") {
      done->lpVtbl->AddRef(done);
      g_environment_done = done;
      SetTimer(nullptr, 0, 0, answer_environment);
    }
    return S_OK;
  }
  done->lpVtbl->Invoke(done, E_ACCESSDENIED, nullptr);
  return S_OK;
}

extern "C" __declspec(dllexport) const wchar_t* fake_runtime_user_data_folder() { return g_user_data_folder.c_str(); }
extern "C" __declspec(dllexport) int fake_runtime_kind() { return g_runtime_kind; }
