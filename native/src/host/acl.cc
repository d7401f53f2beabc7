/*
 * Decides whether a page call may run an operation, and separately checks how permission names are
 * spelled. check_operation settles the page's origin once through is_app_uri, then bisects the
 * list and tries the window label with glob_match on the entries for that operation. The first
 * entry that fits allows the call; running out of them, or an empty list, refuses it. No state is
 * kept between calls.
 */
#include "acl.h"

#include <string>

namespace host {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: linear enough for labels and paths.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character: "*ab" on "aab" fails at the second
      // 'a', resume becomes 1, and "ab" then matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_app_uri(std::string_view uri) {
  if (uri.substr(0, APP_ORIGIN.size()) != APP_ORIGIN) return false;
  // "vellumet://app.evil/..." or "vellumet://app:81/" share the prefix but not the origin.
  const auto rest = uri.substr(APP_ORIGIN.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

Status check_operation(std::span<const AclEntry> list, std::string_view operation,
                       const Caller& caller) {
  const bool from_app = is_app_uri(caller.page_uri);
  // Needs the list sorted by operation name, as resolve_allow_list leaves it; otherwise the search
  // can miss a granted entry.
  auto it = std::lower_bound(list.begin(), list.end(), operation,
                             [](const AclEntry& e, std::string_view op) { return e.operation.view() < op; });
  // An operation has one entry per window pattern, so its whole run is tried.
  for (; it != list.end() && it->operation.view() == operation; ++it) {
    const bool origin_ok = it->origin == OriginKind::App && from_app;
    if (origin_ok && glob_match(it->window_pattern, caller.window_label)) return base::ok();
  }
  return Error{ErrorKind::Format, "Command " + std::string(operation) + " not allowed by ACL"};
}

Status validate_permission_name(std::string_view name) {
  auto bad = [&](const char* why) {
    return Error{ErrorKind::Format,
                 "invalid permission name \"" + std::string(name) + "\": " + why};
  };
  if (name.empty()) return bad("empty");
  if (name.size() > 64) return bad("longer than 64 characters");
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const auto end = name.find(':', start);
    const auto part = name.substr(start, end == std::string_view::npos ? end : end - start);
    ++parts;
    if (part.empty()) return bad("empty part");
    if (part.front() == '-' || part.back() == '-') return bad("part starts or ends with '-'");
    for (std::size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return bad("only a-z, 0-9 and '-' may be used");
      if (c == '-' && i + 1 < part.size() && part[i + 1] == '-') return bad("'--' in a part");
    }
    if (end == std::string_view::npos) break;
    // At most name.size(), which substr accepts: "core:" yields an empty last part and is refused.
    start = end + 1;
  }
  if (parts < 2 || parts > 3) return bad("must be two or three parts joined by ':'");
  return base::ok();
}

}  // namespace host
