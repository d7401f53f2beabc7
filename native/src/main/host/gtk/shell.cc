/*
 * Runs one GTK window around a WebKit view and connects the page in it to the host. Page files and
 * local files are answered through custom URI schemes, while page calls arrive as script messages,
 * go through the bridge and come back as a reply envelope. The callbacks reach the same state
 * through a raw pointer given as user data, so it must stay in place while the event loop runs.
 * The bridge, schemes and signal handlers are set up before the page is loaded. Destroying the
 * window ends the loop and lets the run return.
 */
#include "shell.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "acl.h"
#include "schemes.h"

namespace host::gtk {

namespace {
// The page's channel to the host; the injected page interface is its only intended user.
constexpr char MESSAGE_HANDLER[] = "vellumetIpc";
// The only window: the label the allow-list grants its permissions to.
constexpr std::string_view WINDOW_LABEL = "main";
}  // namespace

// The address of this struct is handed to GTK and WebKit callbacks, so it lives on the heap and
// must not be replaced while they can still fire.
struct Shell::State {
  ShellOptions options;
  AppContext context;
  std::unique_ptr<Bridge> bridge;
  // Null before the window is built and again once it is destroyed; dialogs and URI opening then
  // work without a parent.
  GtkWidget* window = nullptr;
  // Borrowed: the window's container owns the view after it has been added.
  WebKitWebView* view = nullptr;
};

namespace {

// Turns an answer into a WebKit response. The body is copied into the GBytes, so `answer` need not
// outlive this call even though WebKit reads the stream later.
void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  // These headers replace all others, so the content type goes in again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes ownership of the headers here, which is why they are the one object not
  // released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Serves the page's own files from the asset table. An unknown address ends the request with a
// GError, so the page sees a failed load and not an empty body.
void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<Shell::State*>(data);
  auto answer = answer_page(state->context.assets, webkit_uri_scheme_request_get_uri(request));
  if (!answer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish_request(request, *answer);
}

// Answers a local file request, passing the configured allow-list along with the path. `range`
// stays empty when the header is absent, which keeps "no range asked" distinct from an empty
// header value; its text is borrowed from the request's headers for the duration of the call.
void on_local_file_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<Shell::State*>(data);
  std::optional<std::string_view> range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  const char* path = webkit_uri_scheme_request_get_path(request);
  finish_request(request, answer_local_file(path ? path : "", range,
                                            state->context.config->security.local_files.allow));
}

// Holds a page call's reply until it is answered; answers with a rejection if the call
// is dropped unanswered, so the page's promise never hangs.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  bool answered = false;

  // Takes its own references to both objects, because the answer may come after the message
  // handler has returned and its arguments are gone.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    // Reached when the last copy of the callback holding this object is destroyed without having
    // been called.
    if (!answered) webkit_script_message_reply_return_error_message(reply, "the call was dropped");
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  void answer(const Answer& a) {
    // A WebKit reply can be used once, so the first answer wins and later ones are ignored.
    // Setting the flag also keeps the destructor from sending its rejection.
    if (answered) return;
    answered = true;
    const std::string text = reply_envelope(a);
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Receives one call from the page and passes it to the bridge. Each path returns TRUE, refusals
// included, because each has already replied or has handed the reply to a PendingReply.
gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* state = static_cast<Shell::State*>(data);
  // Only the application's own page may call the host: a foreign page that got into the
  // view could otherwise copy files.
  const char* uri = webkit_web_view_get_uri(state->view);
  if (!uri || !is_app_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply, "calls are answered only for the application's page");
    return TRUE;
  }
  // Other script values are refused here; converting them would turn an object into text such as
  // "[object Object]", which is no call.
  if (!jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, "invalid call: expected a JSON text");
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  const std::string call = text ? text : "";
  g_free(text);
  // Shared ownership is needed because std::function copies its captures: all copies then see the
  // same `answered` flag, and the rejection for a dropped call is sent only when the last copy
  // goes.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  state->bridge->handle_message(Caller{WINDOW_LABEL, uri}, call, [pending](Answer a) { pending->answer(a); });
  return TRUE;
}

// Keeps the view on the application's pages. TRUE means the decision was made here; FALSE leaves
// it to WebKit's default, which covers navigation within the application and the remaining
// decision types, such as responses.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Requests for a new window are refused whatever their address, since the host has only the one
  // window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A dropped file or a link must never replace the page with one that could call the host.
    if (!uri || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Returning null tells WebKit that no view was created, so a script's attempt to open a window
// gets none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Whether OpenGL would draw on the processor: no render node of a graphics device to draw
// with, or software drawing asked for. Accelerated compositing then renders every layer,
// the page's blurred shadows included, through a software GL, and the first paint takes
// several times as long as WebKit's painting without it.
bool gl_is_software() {
  // The comparison ignores case, so "TRUE" counts as yes. Any other value, such as "0", does not
  // settle the question and falls through to the device check.
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE")) {
    for (const char* yes : {"1", "true", "y", "yes"})
      if (g_ascii_strcasecmp(forced, yes) == 0) return true;
  }
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return true;
  bool render_node = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    gchar* path = g_build_filename("/dev/dri", name, nullptr);
    // The node must be readable and writable for this user: an existing renderD128 without those
    // permissions counts as absent, and the search goes on to the next entry.
    render_node = g_access(path, R_OK | W_OK) == 0;
    g_free(path);
    if (render_node) break;
  }
  g_dir_close(dir);
  return !render_node;
}

// Runs when the page closes itself. Destroying the window triggers its destroy handler, which
// clears the pointer and stops the event loop.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* state = static_cast<Shell::State*>(data);
  if (state->window) gtk_widget_destroy(state->window);
}

#ifdef VELLUMET_AUTOMATION
// Hands the session the view already in the window, so that tests drive the real page and no
// second view is created.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell::State*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<Shell::State*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vellumet");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The view can only be supplied on request, so the handler is attached as soon as the session
  // starts.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), state);
}
#endif

// Adds one chooser entry per filter. The chooser takes over each new filter's floating reference,
// so nothing is released here.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // Patterns match case by case; pictures often carry upper-case extensions.
      std::string upper = ext;
      for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
      // An extension "png" gives the patterns "*.png" and "*.PNG".
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Presets the chooser from a suggested path. When saving, "/home/u/pics/a.ico" opens the folder
// "/home/u/pics" with "a.ico" typed in; when opening, the same path selects that file. An existing
// directory sets only the folder. A relative path contributes just its last component when saving
// and is ignored when opening.
void apply_default_path(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (!path || path->empty()) return;
  if (g_path_is_absolute(path->c_str())) {
    if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path->c_str());
      return;
    }
    gchar* dir = g_path_get_dirname(path->c_str());
    gtk_file_chooser_set_current_folder(chooser, dir);
    g_free(dir);
  }
  if (saving) {
    gchar* base = g_path_get_basename(path->c_str());
    // Saving sets the name as text because the file may not exist yet; selecting by file name, as
    // the open branch does, is meant for existing files.
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(base);
  } else if (g_path_is_absolute(path->c_str())) {
    gtk_file_chooser_set_filename(chooser, path->c_str());
  }
}

using ChooserDone = std::function<void(std::optional<std::vector<std::string>>)>;

// Ends one chooser. It takes ownership of the callback allocated in show_chooser() and drops the
// dialog's reference, so it must run only once per dialog.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserDone> done(static_cast<ChooserDone*>(data));
  // Stays empty unless the user accepts, which lets the callback tell a cancelled dialog from a
  // list of paths.
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) chosen->emplace_back(static_cast<char*>(n->data));
    g_slist_free_full(names, g_free);
  }
  // The creator holds the only reference to a native dialog, so it is released here, after the
  // file names have been copied out of it.
  g_object_unref(dialog);
  (*done)(std::move(chosen));
}

// Shows a native file chooser and returns at once; the result reaches `done` later, from the event
// loop, through on_chooser_response().
void show_chooser(GtkWidget* window, GtkFileChooserAction action, const char* title,
                  const std::vector<FileFilter>& filters, const std::optional<std::string>& default_path,
                  bool multiple, ChooserDone done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, window ? GTK_WINDOW(window) : nullptr, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, filters);
  apply_default_path(chooser, default_path, action == GTK_FILE_CHOOSER_ACTION_SAVE);
  // The callback is moved to the heap because this function's locals are gone by the time the user
  // responds. The response handler deletes it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), new ChooserDone(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Joins a folder and a name with a single separator. The name is copied first because a
// string_view need not end in a null character, which GLib requires.
std::string in_folder(const char* base, std::string_view name) {
  gchar* path = g_build_filename(base, std::string(name).c_str(), nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

}  // namespace

Shell::Shell(ShellOptions options) : state_(std::make_unique<State>()) { state_->options = options; }

// Defined here because State is incomplete in the header, and destroying the unique_ptr needs the
// full type.
Shell::~Shell() = default;

// Builds everything in dependency order and then blocks in the event loop. The configuration is
// reached through the pointer in `context`, so it must outlive this call. Failures are reported
// before any window exists; a window closed by the user is a success.
Status Shell::run(const Builder& builder, AppContext context) {
  State& s = *state_;
  s.context = context;
  s.bridge = std::make_unique<Bridge>(builder, allow_list());
  // The checking variant returns false when no display can be opened, where plain gtk_init() would
  // end the process, so the caller gets an error it can show.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return Error{ErrorKind::Io, std::string("cannot open a display (DISPLAY is ") +
                                    (display && *display ? std::string("\"") + display + "\"" : "not set") +
                                    "); the command-line converter vellumet-convert works without one"};
  }
  const AppConfig& config = *s.context.config;
  if (config.windows.empty()) return Error{ErrorKind::Format, "the configuration names no window"};
  // Only the first configured window is used; further entries have no effect.
  const WindowConfig& win = config.windows.front();

  // Local storage and cache live in the user's folders named after the identifier, so the
  // page's settings survive restarts and belong to this user only.
  const std::string data_dir = in_folder(g_get_user_data_dir(), config.identity.identifier);
  const std::string cache_dir = in_folder(g_get_user_cache_dir(), config.identity.identifier);
  // A private window gets an ephemeral manager that keeps its data in memory, and the two folders
  // above go unused.
  WebKitWebsiteDataManager* data =
      win.private_mode ? webkit_website_data_manager_new_ephemeral()
                       : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                         "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  const std::string app_scheme(APP_SCHEME), file_scheme(LOCAL_FILE_SCHEME);
  // Registered on the context before the view loads anything, because the start page may itself
  // use this scheme. Marking it secure keeps its content from being treated as insecure or mixed,
  // and marking it CORS-enabled allows cross-origin requests to it under the CORS rules.
  webkit_web_context_register_uri_scheme(web, app_scheme.c_str(), on_app_scheme, &s, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());
  // With local files disabled the scheme is never registered, so on_local_file_scheme() cannot be
  // reached at all.
  if (config.security.local_files.enabled) {
    webkit_web_context_register_uri_scheme(web, file_scheme.c_str(), on_local_file_scheme, &s, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, file_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, file_scheme.c_str());
  }
#ifdef VELLUMET_AUTOMATION
  if (s.options.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), &s);
  }
#endif

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = page_interface_script(MESSAGE_HANDLER);
  const std::string app_pages = std::string(APP_ORIGIN) + "/*";
  const gchar* allow[] = {app_pages.c_str(), nullptr};
  // The interface is injected before the page's own scripts run, so they can use it immediately.
  // It goes only into the top frame and only for addresses under the application's origin.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // The null world name selects the default script world, the one the page's scripts and the
  // injected interface run in.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER, nullptr);
  // The signal detail after "::" must equal the registered handler name, or the messages would
  // never reach on_page_message().
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + MESSAGE_HANDLER).c_str(),
                   G_CALLBACK(on_page_message), &s);

  // These properties can be set only at construction, so the view is made with g_object_new(). It
  // keeps its own references to the content manager and context, which allows the local ones to be
  // dropped right after.
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                        "is-controlled-by-automation", static_cast<gboolean>(s.options.automation),
                                        nullptr));
  g_object_unref(content);
  g_object_unref(web);
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_enable_developer_extras(settings, win.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (gl_is_software())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
  g_signal_connect(s.view, "create", G_CALLBACK(on_create), &s);
  g_signal_connect(s.view, "close", G_CALLBACK(on_view_close), &s);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), std::string(win.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), win.width, win.height);
  gtk_window_set_resizable(GTK_WINDOW(s.window), win.resizable);
  gtk_window_set_decorated(GTK_WINDOW(s.window), win.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(s.window), win.always_on_top);
  if (win.maximized) gtk_window_maximize(GTK_WINDOW(s.window));
  if (win.fullscreen) gtk_window_fullscreen(GTK_WINDOW(s.window));
  const IconPixels& icon = s.context.icon;
  // The pixbuf borrows the pixels without copying them, so the memory behind the icon must stay
  // valid while the window uses it. Rows are tightly packed: a 32 pixel wide icon has a stride of
  // 128 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(s.window), pixbuf);
  g_object_unref(pixbuf);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  // Files dropped on the window are not the page's business: no drop target at all.
  if (win.drop_files_to_shell) gtk_drag_dest_unset(GTK_WIDGET(s.view));
  // Clearing the pointer first keeps later dialogs, URI calls and the view's close handler from
  // touching a destroyed window. Quitting the loop then lets run() return. The unary plus turns
  // the lambda into a plain function pointer, which G_CALLBACK can cast.
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<State*>(data)->window = nullptr;
                     gtk_main_quit();
                   }),
                   &s);

  // Loading starts only now, when the bridge, the schemes and the handlers that the page depends
  // on are in place.
  webkit_web_view_load_uri(s.view, std::string(win.start_page).c_str());
  gtk_widget_show_all(s.window);
  if (win.focus) gtk_widget_grab_focus(GTK_WIDGET(s.view));
  gtk_main();
  return icon_converter::ok();
}

void Shell::choose_files_to_open(const OpenDialogOptions& options,
                                 std::function<void(std::optional<std::vector<std::string>>)> done) {
  show_chooser(state_->window, GTK_FILE_CHOOSER_ACTION_OPEN, options.title ? options.title->c_str() : "Open",
               options.filters, options.default_path, options.multiple, std::move(done));
}

void Shell::choose_file_to_save(const SaveDialogOptions& options,
                                std::function<void(std::optional<std::string>)> done) {
  // Saving yields one path, so multiple selection is off and the wrapper reduces the chooser's
  // list to its first entry. A cancelled dialog and an empty list both become nullopt.
  show_chooser(state_->window, GTK_FILE_CHOOSER_ACTION_SAVE, options.title ? options.title->c_str() : "Save",
               options.filters, options.default_path, false,
               [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
                 if (!paths || paths->empty()) return done(std::nullopt);
                 done(paths->front());
               });
}

Status Shell::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(state_->window ? GTK_WINDOW(state_->window) : nullptr, uri.c_str(),
                              GDK_CURRENT_TIME, &error)) {
    // The text is copied before the GError that owns it is freed.
    std::string message = error ? error->message : "the address could not be opened";
    if (error) g_error_free(error);
    return Error{ErrorKind::Io, message};
  }
  return icon_converter::ok();
}

}  // namespace host::gtk
