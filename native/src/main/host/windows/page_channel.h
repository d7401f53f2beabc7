#pragma once

// The page's calls over this web view's message channel. The channel carries text one
// way at a time, with no reply of its own, so each call carries an id and its answer
// names the same id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge.h"

namespace host::windows {

// Put into every document before its own scripts; defines the frozen
// window.__VELLUMET__ with its invoke function, in the top frame of `origin` only.
// invoke posts {"id": n, "name": ..., "args": {...}} and settles when the answer with
// that id comes back: fulfilled with `value`, or rejected with the `error` text itself.
std::string page_script(std::string_view origin);

// The id of a call as the page script writes it; nullopt when the text is not such a
// call (then no answer can reach the caller).
std::optional<int64_t> call_id(std::string_view message);

// The text posted back for call `id`: {"id":n,"ok":true,"value":...} or
// {"id":n,"ok":false,"error":"..."}.
std::string answer_text(int64_t id, const Answer& answer);

}  // namespace host::windows
