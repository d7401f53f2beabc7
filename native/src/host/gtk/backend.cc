// The WebKitGTK backend: one GTK window holding one web view.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <list>
#include <string>

#include "backend.h"

namespace host {
namespace {

// Kept for the life of the backend: WebKit calls these handlers until the view is gone.
struct SchemeEntry {
  SchemeHandler handler;
};

// Ties the Backend interface to GTK and WebKit objects. The static members are C callbacks that
// get their object back through the `data` pointer given at connection, so the backend must stay
// at one address and outlive the view. create_window has to succeed before serve,
// add_start_script, on_message or run, since these use the objects it makes.
class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(BackendOptions options) : options_(options) {}

  StorageFolders storage_folders(std::string_view identifier) override {
    return {in_folder(g_get_user_data_dir(), identifier), in_folder(g_get_user_cache_dir(), identifier)};
  }
  Status create_window(const WindowConfig& window, const IconPixels& icon,
                       const std::optional<StorageFolders>& storage) override;
  void serve(std::string_view scheme, SchemeHandler handler) override;
  void add_start_script(std::string script, std::string_view origin) override;
  void on_message(MessageHandler handler) override;
  void post(std::string text) override;
  void on_navigation(NavigationPredicate allowed) override;
  Status run(std::string_view start_page) override;

  void choose_files_to_open(const OpenDialogOptions& options,
                            std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void choose_file_to_save(const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) override;
  Status open_uri(const std::string& uri) override;

 private:
  static std::string in_folder(const char* base, std::string_view name);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
#ifdef VELLUMET_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
#endif

  BackendOptions options_;
  // Kept from create_window until run, which asks for the focus once the widgets are shown.
  bool focus_ = true;
  // Null before create_window and again after the window is destroyed; post, the dialogs and
  // open_uri test for that.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_ = nullptr;  // owned by the view
  WebKitUserContentManager* content_ = nullptr;  // owned by the view
  // A list, because serve gives WebKit the address of each entry and later additions must not move
  // the earlier ones.
  std::list<SchemeEntry> schemes_;
  MessageHandler on_message_;
  // While this is empty, on_decide_policy refuses each navigation it is asked about.
  NavigationPredicate allowed_;
};

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& answer) {
  // g_bytes_new copies the body, so WebKit can go on reading the stream after `answer` is gone.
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
  // The response takes over the headers, which is why they are not released below with the other
  // objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string GtkBackend::in_folder(const char* base, std::string_view name) {
  // The view need not end in a null byte, so it is copied into a string before GLib sees it. The
  // returned path belongs to the caller and is freed after the copy.
  gchar* path = g_build_filename(base, std::string(name).c_str(), nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

// Runs the handler of the scheme that `data` points to and finishes the request before returning,
// with either a response or an error. A request left unfinished would keep the page waiting.
void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* entry = static_cast<const SchemeEntry*>(data);
  SchemeRequest r;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  r.uri = uri ? uri : "";
  r.path = path ? path : "";
  // The pointers from WebKit may be null, both for the header set and for a header that was not
  // sent; `range` then stays empty, which tells the handler that the whole file is wanted.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* value = soup_message_headers_get_one(headers, "Range")) r.range = value;
  const std::optional<SchemeResponse> answer = entry->handler(r);
  if (!answer) {
    // WebKit does not take over the error, so it is freed here after the call.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish_request(request, *answer);
}

void GtkBackend::on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  // The page interface posts text only; anything else carries no call to answer.
  if (!self->on_message_ || !jsc_value_is_string(message)) return;
  // The returned text has to be freed with g_free, so it is copied into a string first; that way
  // nothing leaks however the handler ends.
  char* text = jsc_value_to_string(message);
  const std::string call = text ? text : "";
  g_free(text);
  const char* uri = webkit_web_view_get_uri(self->view_);
  self->on_message_(call, uri ? uri : "");
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // The app has one page and no history worth walking: going back, forward or reloading
  // would only throw away what the page holds, whoever asks for it.
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      break;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const NavigationKind kind =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow : NavigationKind::Navigation;
  if (!self->allowed_ || !uri || !self->allowed_(kind, uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Returning no widget means that no second view is made, even when the navigation rule lets a
// new-window request through.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Handled, so no menu is shown: the view's own one offers back, forward, reload and the
// like, which an app's page has no use for (the page's own contextmenu event still fires).
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// Whether OpenGL would draw on the processor: no render node of a graphics device to draw
// with, or software drawing asked for. Accelerated compositing then renders every layer,
// the page's blurred shadows included, through a software GL, and the first paint takes
// several times as long as WebKit's painting without it.
bool gl_is_software() {
  // The comparison ignores case, so "TRUE" counts as well. A value outside the list, such as "0",
  // decides nothing and the device check below follows.
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE")) {
    for (const char* yes : {"1", "true", "y", "yes"})
      if (g_ascii_strcasecmp(forced, yes) == 0) return true;
  }
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return true;
  bool render_node = false;
  while (const char* name = g_dir_read_name(dir)) {
    // Takes names such as "renderD128" and passes over others such as "card0", which are not
    // render nodes.
    if (!g_str_has_prefix(name, "renderD")) continue;
    gchar* path = g_build_filename("/dev/dri", name, nullptr);
    // A node counts only if this user may both read and write it; one that exists but is closed to
    // the user leaves the search going.
    render_node = g_access(path, R_OK | W_OK) == 0;
    g_free(path);
    if (render_node) break;
  }
  g_dir_close(dir);
  return !render_node;
}

#ifdef VELLUMET_AUTOMATION

void GtkBackend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vellumet");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Hands the session the existing view instead of a new one, so the test drives the real page.
  // WebKit accepts only a view created with "is-controlled-by-automation" set, which create_window
  // does.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer me) {
                     return static_cast<GtkBackend*>(me)->view_;
                   }),
                   self);
}
#endif

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // Patterns match case by case; pictures often carry upper-case extensions.
      std::string upper = ext;
      // Turns "png" into "PNG", so that both "*.png" and "*.PNG" are added. The ASCII version
      // leaves the bytes of other UTF-8 characters alone, whatever the locale.
      for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is nothing to release
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Opening with "/pics/a.png" shows /pics with a.png selected; saving shows /pics with "a.png"
// typed in as the name. An absolute path to an existing folder only sets the folder. A relative
// path gives a save dialog its name, while an open dialog ignores it.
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
    // Saving sets a name rather than a file, because the file to be saved need not exist yet.
    gchar* base = g_path_get_basename(path->c_str());
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(base);
  } else if (g_path_is_absolute(path->c_str())) {
    gtk_file_chooser_set_filename(chooser, path->c_str());
  }
}

using ChooserDone = std::function<void(std::optional<std::vector<std::string>>)>;

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the callback that show_chooser allocated, so it is freed when this function ends,
  // whatever the response was.
  std::unique_ptr<ChooserDone> done(static_cast<ChooserDone*>(data));
  std::optional<std::vector<std::string>> chosen;
  // Every other response, such as cancel or closing the dialog, leaves `chosen` empty, which
  // callers read as cancelled.
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) chosen->emplace_back(static_cast<char*>(n->data));
    // Both the list and its strings belong to the caller, so they are freed together once copied.
    g_slist_free_full(names, g_free);
  }
  // Drops the reference that show_chooser created. It has to come after the file names are read,
  // since they are asked from this object.
  g_object_unref(dialog);
  (*done)(std::move(chosen));
}

// Shows the dialog and returns at once; the answer comes from the event loop through
// on_chooser_response. Options and title are used only during this call, so callers may pass
// locals, but `done` has to live on and is moved to the heap.
void show_chooser(GtkWidget* window, GtkFileChooserAction action, const char* title,
                  const std::vector<FileFilter>& filters, const std::optional<std::string>& default_path,
                  bool multiple, ChooserDone done) {
  // Without a window the dialog has no parent. The two null labels select the toolkit's own button
  // texts.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, window ? GTK_WINDOW(window) : nullptr, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, filters);
  apply_default_path(chooser, default_path, action == GTK_FILE_CHOOSER_ACTION_SAVE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), new ChooserDone(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Status GtkBackend::create_window(const WindowConfig& win, const IconPixels& icon,
                                 const std::optional<StorageFolders>& storage) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return Error{ErrorKind::Io, std::string("cannot open a display (DISPLAY is ") +
                                    (display && *display ? std::string("\"") + display + "\"" : "not set") +
                                    "); the command-line converter vellumet-convert works without one"};
  }
  focus_ = win.focus;
  WebKitWebsiteDataManager* data =
      !storage ? webkit_website_data_manager_new_ephemeral()
               : webkit_website_data_manager_new("base-data-directory", storage->data.c_str(),
                                                 "base-cache-directory", storage->cache.c_str(), nullptr);
  web_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
#ifdef VELLUMET_AUTOMATION
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_, TRUE);
    g_signal_connect(web_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
#endif

  content_ = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", content_,
                                       "is-controlled-by-automation", static_cast<gboolean>(options_.automation),
                                       nullptr));
  g_object_unref(content_);
  g_object_unref(web_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, win.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (gl_is_software())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     if (GtkWidget* window = static_cast<GtkBackend*>(self)->window_) gtk_widget_destroy(window);
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(win.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), win.width, win.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), win.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), win.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window_), win.always_on_top);
  if (win.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (win.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  // The pixels are the program's own, alive as long as it runs: the pixbuf borrows them.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  g_object_unref(pixbuf);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Files dropped on the window are not the page's business: no drop target at all.
  if (win.drop_files_to_shell) gtk_drag_dest_unset(GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkBackend*>(data);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  return base::ok();
}

void GtkBackend::serve(std::string_view scheme, SchemeHandler handler) {
  const std::string name(scheme);
  // WebKit keeps the address of this entry as its user data, so the handler is stored first and
  // the entry is never removed.
  SchemeEntry& entry = schemes_.emplace_back(SchemeEntry{std::move(handler)});
  webkit_web_context_register_uri_scheme(web_, name.c_str(), on_scheme_request, &entry, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

void GtkBackend::add_start_script(std::string script, std::string_view origin) {
  const std::string pages = std::string(origin) + "/*";
  const gchar* allow[] = {pages.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
}

void GtkBackend::on_message(MessageHandler handler) {
  on_message_ = std::move(handler);
  const std::string channel(PAGE_CHANNEL);
  webkit_user_content_manager_register_script_message_handler(content_, channel.c_str());
  // The part after "::" limits the signal to this channel, so it must be the same name that was
  // registered just before.
  g_signal_connect(content_, ("script-message-received::" + channel).c_str(), G_CALLBACK(on_page_message), this);
}

// Silently drops the text once the window is gone, which happens when a call finishes after
// closing. A null byte inside the text also fails the validation, so c_str() below cannot cut an
// answer short.
void GtkBackend::post(std::string text) {
  // GVariant strings must be UTF-8; the core's answers always are.
  if (!view_ || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return;
  // The text goes in as an argument, so it reaches the page as a string and is never
  // read as script. A page without the receiver (not ours) just gets an exception.
  static const std::string body = "window." + std::string(PAGE_RECEIVER) + "(text);";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  // The key "text" becomes the name of the variable that the function body passes on, so the two
  // must match.
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text.c_str()));
  // The call takes over the floating arguments. It has no completion callback, so the page's
  // result or exception is not reported back.
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()),
                                                 g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void GtkBackend::on_navigation(NavigationPredicate allowed) { allowed_ = std::move(allowed); }

Status GtkBackend::run(std::string_view start_page) {
  // This only starts the load; the scheme requests, messages and decisions it causes are handled
  // inside gtk_main, so the handlers have to be connected before.
  webkit_web_view_load_uri(view_, std::string(start_page).c_str());
  gtk_widget_show_all(window_);
  if (focus_) gtk_widget_grab_focus(GTK_WIDGET(view_));
  gtk_main();
  return base::ok();
}

void GtkBackend::choose_files_to_open(const OpenDialogOptions& options,
                                      std::function<void(std::optional<std::vector<std::string>>)> done) {
  show_chooser(window_, GTK_FILE_CHOOSER_ACTION_OPEN, options.title ? options.title->c_str() : "Open",
               options.filters, options.default_path, options.multiple, std::move(done));
}

void GtkBackend::choose_file_to_save(const SaveDialogOptions& options,
                                     std::function<void(std::optional<std::string>)> done) {
  // Adapts the list that show_chooser delivers to the single path of this interface: no list or an
  // empty one becomes nullopt, otherwise the first entry is the answer.
  show_chooser(window_, GTK_FILE_CHOOSER_ACTION_SAVE, options.title ? options.title->c_str() : "Save",
               options.filters, options.default_path, false,
               [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
                 if (!paths || paths->empty()) return done(std::nullopt);
                 done(paths->front());
               });
}

Status GtkBackend::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(window_ ? GTK_WINDOW(window_) : nullptr, uri.c_str(), GDK_CURRENT_TIME, &error)) {
    // The message is copied before the error that holds it is freed; shell_service passes this
    // text to the page as the rejection.
    std::string message = error ? error->message : "the address could not be opened";
    if (error) g_error_free(error);
    return Error{ErrorKind::Io, message};
  }
  return base::ok();
}

}  // namespace

std::unique_ptr<Backend> make_backend(const BackendOptions& options) { return std::make_unique<GtkBackend>(options); }

}  // namespace host
