#include "app.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "acl.h"
#include "schemes.h"

namespace host {

using nlohmann::json;

namespace {

// The only window: the label the allow-list grants its permissions to.
constexpr std::string_view WINDOW_LABEL = "main";

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Where answers go. The backend is let go of when the window has closed, so an answer
// that arrives later (a reply dropped while the program ends) goes nowhere.
struct CallOutbox {
  Backend* backend = nullptr;
};

namespace {

// One call in flight. Answers once; if every copy of its reply is let go of unanswered,
// answers with DROPPED_CALL so that the page's promise never hangs.
class PendingCall {
 public:
  PendingCall(std::uint64_t id, std::weak_ptr<CallOutbox> outbox) : id_(id), outbox_(std::move(outbox)) {}
  ~PendingCall() { answer(Answer{false, std::string(DROPPED_CALL)}); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void answer(const Answer& a) {
    if (answered_) return;
    answered_ = true;
    if (auto outbox = outbox_.lock(); outbox && outbox->backend) outbox->backend->post(answer_message(id_, a));
  }

 private:
  std::uint64_t id_;
  std::weak_ptr<CallOutbox> outbox_;
  bool answered_ = false;
};

}  // namespace

App::App(Backend& backend, const Builder& builder, AppContext context)
    : backend_(backend), context_(context), bridge_(builder, allow_list()), outbox_(std::make_shared<CallOutbox>()) {}

App::~App() { outbox_->backend = nullptr; }

Status App::open() {
  const AppConfig& config = *context_.config;
  if (config.windows.empty()) return Error{ErrorKind::Format, "the configuration names no window"};
  const WindowConfig& window = config.windows.front();

  // Local storage and cache live in the user's folders named after the identifier, so the
  // page's settings survive restarts and belong to this user only.
  std::optional<StorageFolders> storage;
  if (!window.private_mode) storage = backend_.storage_folders(config.identity.identifier);
  if (Status made = backend_.create_window(window, context_.icon, storage); !made) return made;
  outbox_->backend = &backend_;

  backend_.serve(APP_SCHEME, [assets = context_.assets](const SchemeRequest& request) {
    return answer_page(assets, request.uri);
  });
  if (config.security.local_files.enabled) {
    backend_.serve(LOCAL_FILE_SCHEME, [scope = config.security.local_files.allow](const SchemeRequest& request) {
      std::optional<std::string_view> range;
      if (request.range) range = *request.range;
      return std::optional<SchemeResponse>(answer_local_file(request.path, range, scope));
    });
  }
  backend_.add_start_script(page_interface_script(), APP_ORIGIN);
  backend_.on_message([this](std::string_view text, std::string_view page_uri) { receive(text, page_uri); });
  // A dropped file or a link must never replace the page with one that could call the
  // host, and the page has no use for a second window.
  backend_.on_navigation([](NavigationKind kind, std::string_view uri) {
    return kind == NavigationKind::Navigation && is_app_uri(uri);
  });
  opened_ = true;
  return base::ok();
}

Status App::run() {
  if (!opened_) {
    if (Status opened = open(); !opened) return opened;
  }
  Status ran = backend_.run(context_.config->windows.front().start_page);
  outbox_->backend = nullptr;
  return ran;
}

void App::receive(std::string_view text, std::string_view page_uri) {
  const json call = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object()) return;
  const auto id = call.find("id");
  if (id == call.end() || !id->is_number_unsigned()) return;
  const auto pending = std::make_shared<PendingCall>(id->get<std::uint64_t>(), outbox_);
  Reply reply = [pending](Answer a) { pending->answer(a); };

  // Only the application's own page may call the host: a foreign page that got into the
  // view could otherwise copy files.
  if (!is_app_uri(page_uri)) return reply(Answer{false, "calls are answered only for the application's page"});
  const auto name = call.find("name");
  const auto args = call.find("args");
  if (name == call.end() || !name->is_string())
    return reply(Answer{false, "invalid call: expected {\"name\": string, \"args\": object}"});
  bridge_.invoke(Caller{WINDOW_LABEL, page_uri}, name->get_ref<const std::string&>(),
                 args == call.end() ? std::string("{}") : dump(*args), std::move(reply));
}

std::string answer_message(std::uint64_t id, const Answer& answer) {
  const std::string head = R"({"id":)" + std::to_string(id);
  // The value is JSON our own handlers made; the error a plain text, quoted here.
  if (answer.ok) return head + R"(,"ok":true,"value":)" + answer.payload + "}";
  return head + R"(,"ok":false,"error":)" + dump(json(answer.payload)) + "}";
}

std::string page_interface_script() {
  // Everything the functions use is captured now, before any page script can replace a
  // global, and the object is frozen and non-configurable so the page cannot swap it.
  // Answers are parsed as JSON text, never run as script.
  std::string script = R"JS((function () {
  var stringify = JSON.stringify, parse = JSON.parse, toText = String;
  var PromiseType = Promise, rejected = Promise.reject.bind(Promise);
  var define = Object.defineProperty, freeze = Object.freeze;
  // Ids start at a random point, so that a late answer meant for the page shown before a
  // reload cannot settle a call of the page shown now; they stay exact integers (< 2^53).
  var next = Math.floor(Math.random() * 0x1fffff) * 0x100000000 + 1;
  var pending = Object.create(null), post;
  function receive(text) {
    var answer;
    try {
      answer = parse(text);
    } catch (e) {
      return;
    }
    if (!answer || typeof answer !== "object" || typeof answer.id !== "number") return;
    var call = pending[answer.id];
    if (!call) return;
    delete pending[answer.id];
    if (answer.ok === true) call.resolve(answer.value);
    else call.reject(toText(answer.error));
  }
  var webview = window.chrome && window.chrome.webview;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[CHANNEL];
  if (webview && typeof webview.postMessage === "function") {
    post = webview.postMessage.bind(webview);
    webview.addEventListener("message", function (event) { receive(event.data); });
  } else if (channel) {
    post = channel.postMessage.bind(channel);
    define(window, RECEIVER, { value: receive, writable: false, configurable: false, enumerable: false });
  } else {
    return;
  }
  function invoke(name, args) {
    var id = next++, text;
    try {
      text = stringify({ id: id, name: toText(name), args: args === undefined ? {} : args });
    } catch (e) {
      return rejected(toText(e));
    }
    return new PromiseType(function (resolve, reject) {
      pending[id] = { resolve: resolve, reject: reject };
      try {
        post(text);
      } catch (e) {
        delete pending[id];
        reject(toText(e && e.message !== undefined ? e.message : e));
      }
    });
  }
  define(window, "__VELLUMET__", {
    value: freeze({ invoke: invoke }),
    writable: false, configurable: false, enumerable: true
  });
})();
)JS";
  auto put = [&script](std::string_view marker, std::string_view name) {
    script.replace(script.find(marker), marker.size(), dump(json(std::string(name))));
  };
  put("CHANNEL", PAGE_CHANNEL);
  put("RECEIVER", PAGE_RECEIVER);
  return script;
}

}  // namespace host
