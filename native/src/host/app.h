#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backend.h"
#include "bridge.h"
#include "context.h"

namespace host {

struct CallOutbox;

// The application on top of one backend: the window from the configuration, the two
// schemes, the page interface, the navigation rule and the call protocol.
//
// The protocol: the page posts {"id": n, "name": ..., "args": {...}} as one text; the core
// posts back {"id": n, "ok": true, "value": ...} or {"id": n, "ok": false, "error": "..."}
// exactly once per call, in whatever order the calls finish. A message without a numeric
// id has nowhere to be answered and is ignored.
class App {
 public:
  App(Backend& backend, const Builder& builder, AppContext context);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Builds the window and connects every handler of the backend; loads nothing yet.
  Status open();

  // open() unless done already, then shows the start page and runs until the window has
  // closed.
  Status run();

 private:
  void receive(std::string_view text, std::string_view page_uri);

  Backend& backend_;
  AppContext context_;
  Bridge bridge_;
  std::shared_ptr<CallOutbox> outbox_;
  bool opened_ = false;
};

// The rejection of a call whose answer was lost: its handler let go of it unanswered.
inline constexpr std::string_view DROPPED_CALL = "the call was dropped";

// The text the core posts to answer call `id`.
std::string answer_message(std::uint64_t id, const Answer& answer);

// The start script: defines the frozen window.__VELLUMET__ with its invoke(name, args),
// which posts one call and returns a promise settled by the answer with the same id.
// Posts on the web view's own channel where it has one (window.chrome.webview), else on
// the message handler PAGE_CHANNEL, and then takes answers through PAGE_RECEIVER.
std::string page_interface_script();

}  // namespace host
