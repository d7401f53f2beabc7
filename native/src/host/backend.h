#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "desktop.h"
#include "schemes.h"

namespace host {

// One request of a custom scheme, as the web view sends it.
struct SchemeRequest {
  std::string uri;                   // the full address, "vellumet://app/index.html"
  std::string path;                  // its path as sent (still percent-encoded), "/index.html"
  std::optional<std::string> range;  // the Range header, when there is one
};

// Answers one scheme request; nullopt means the load fails (a network error in the page).
using SchemeHandler = std::function<std::optional<SchemeResponse>(const SchemeRequest&)>;

// One page message: its text, and the address of the top-level page that sent it.
using MessageHandler = std::function<void(std::string_view text, std::string_view page_uri)>;

enum class NavigationKind {
  Navigation,  // the view is about to show another address
  NewWindow,   // the page asks for a window of its own
};
// Says whether a navigation may go ahead; refused ones are dropped without a trace.
using NavigationPredicate = std::function<bool(NavigationKind kind, std::string_view uri)>;

// Where the web view keeps the page's local storage and its cache for this user.
struct StorageFolders {
  std::string data;
  std::string cache;  // may equal `data` where the web view keeps one folder
};

// What the core needs from a platform's window system and web view, and nothing more.
// The core (app.h) calls, in this order: storage_folders, create_window, serve,
// add_start_script, on_message, on_navigation, then run. Everything is called on the
// thread that runs the loop, and every handler the backend is given is called there too.
// The dialogs and open_uri of Desktop are part of the interface.
class Backend : public Desktop {
 public:
  ~Backend() override = default;

  // The per-user folders named after `identifier` (the program's reverse-domain name).
  // Nothing is created yet; the web view makes them when it first writes.
  virtual StorageFolders storage_folders(std::string_view identifier) = 0;

  // Builds the one window and its web view from `window`, with `icon` (RGBA, 4 bytes a
  // pixel) as the window's icon. `storage` is nullopt for a private window: nothing kept
  // on disk. No page is loaded yet. An error when there is no display or the window
  // cannot be built; its text is shown to the user as it is.
  virtual Status create_window(const WindowConfig& window, const IconPixels& icon,
                               const std::optional<StorageFolders>& storage) = 0;

  // Answers every request of `scheme` ("vellumet", "vellumet-file") through `handler`,
  // with the response's status, content type, headers and body as given. The scheme is
  // secure (pages under it are a secure context) and may be fetched across origins.
  virtual void serve(std::string_view scheme, SchemeHandler handler) = 0;

  // Runs `script` in every page under `origin` before the page's own scripts, in the top
  // frame only: never in frames, never in pages of another origin.
  virtual void add_start_script(std::string script, std::string_view origin) = 0;

  // Delivers every text the page posts on its channel (see PAGE_CHANNEL) to `handler`,
  // with the address of the page that posted it.
  virtual void on_message(MessageHandler handler) = 0;

  // Hands `text` to the page shown now, as a string and never as script source: either
  // as the data of a "message" event of the web view's own channel, or as the argument
  // of the function PAGE_RECEIVER. Dropped when no page is shown.
  virtual void post(std::string text) = 0;

  // Asks `allowed` before every navigation of the view and every request for a new
  // window, and cancels those it refuses.
  virtual void on_navigation(NavigationPredicate allowed) = 0;

  // Shows the window, loads `start_page` and runs the event loop; returns once the window
  // has closed (by the user or by the page's window.close()).
  virtual Status run(std::string_view start_page) = 0;
};

// The channel the page posts on, for web views that name their message handlers
// (window.webkit.messageHandlers.<PAGE_CHANNEL>).
inline constexpr std::string_view PAGE_CHANNEL = "vellumetIpc";

// The page-side function that takes a posted text, for web views that have no message
// event of their own; the start script defines it as a fixed, hidden global.
inline constexpr std::string_view PAGE_RECEIVER = "__vellumetReceive";

// Switches the program takes that only a backend understands.
struct BackendOptions {
  // Lets a WebDriver session drive the view; honoured only by builds made for testing.
  bool automation = false;
};

// The backend of the platform this program was built for; each backend folder defines it.
std::unique_ptr<Backend> make_backend(const BackendOptions& options);

}  // namespace host
