/*
 * Implements both ends of the message protocol between page and host: the script text that posts
 * calls and settles promises, and the host functions that read a call's id and build its answer. A
 * call leaves the page as JSON text with a fresh id, call_id recovers that id, and answer_text
 * puts the result under the same id so that the script finds the pending promise. The host side
 * keeps no state; the table of open calls lives in the page.
 */
#include "page_channel.h"

#include <nlohmann/json.hpp>

namespace host::windows {

using nlohmann::json;

std::string page_script(std::string_view origin) {
  // Everything invoke uses is captured now, before any page script can replace a global;
  // the table of pending calls has no prototype a page could tamper with.
  std::string script = R"JS((function () {
  if (window !== window.top || window.location.origin !== ORIGIN) return;
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  var post = webview.postMessage.bind(webview);
  var listen = webview.addEventListener.bind(webview);
  var stringify = JSON.stringify, parse = JSON.parse, PromiseType = Promise;
  var pending = Object.create(null);
  var nextId = 1;
  listen('message', function (event) {
    var reply;
    try {
      reply = parse(event.data);
    } catch (e) {
      return;
    }
    if (!reply || typeof reply.id !== 'number') return;
    var call = pending[reply.id];
    if (!call) return;
    delete pending[reply.id];
    if (reply.ok) call.resolve(reply.value);
    else call.reject(reply.error);
  });
  function invoke(name, args) {
    var id = nextId++, text;
    try {
      text = stringify({ id: id, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return PromiseType.reject(String(e));
    }
    return new PromiseType(function (resolve, reject) {
      pending[id] = { resolve: resolve, reject: reject };
      post(text);
    });
  }
  Object.defineProperty(window, "__VELLUMET__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, configurable: false, enumerable: true
  });
})();
)JS";
  // Dumping the origin as JSON turns it into a quoted, escaped JavaScript string literal.
  const std::string quoted = json(std::string(origin)).dump();
  return script.replace(script.find("ORIGIN"), 6, quoted);
}

std::optional<int64_t> call_id(std::string_view message) {
  const json call = json::parse(message, nullptr, false);
  if (!call.is_object()) return std::nullopt;
  const auto it = call.find("id");
  if (it == call.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

std::string answer_text(int64_t id, const Answer& answer) {
  const std::string head = R"({"id":)" + std::to_string(id);
  // The payload is spliced in as it stands, so it must already be valid JSON; otherwise the page
  // cannot parse the answer and the promise stays pending.
  if (answer.ok) return head + R"(,"ok":true,"value":)" + answer.payload + "}";
  return head + R"(,"ok":false,"error":)" +
         json(answer.payload).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

}  // namespace host::windows
