#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string_view>

#include "config.h"

namespace host {

// A fixed-size name that can be built at compile time and kept in the binary.
struct FixedName {
  std::array<char, 64> chars{};
  std::size_t size = 0;

  constexpr void append(std::string_view s) {
    if (s.size() > chars.size() - size) throw std::length_error("name too long");
    for (char c : s) chars[size++] = c;
  }
  constexpr void push(char c) {
    if (size == chars.size()) throw std::length_error("name too long");
    chars[size++] = c;
  }
  constexpr std::string_view view() const { return {chars.data(), size}; }
};

// One permission the shell knows: either a single operation ("service:allow-op")
// or a named set of other permissions.
struct PermissionDef {
  std::string_view name;
  std::span<const std::string_view> members;  // empty for a single operation
  bool is_set = false;
};

enum class OriginKind { App };

// One allowed page operation: who may call it, from where.
struct AclEntry {
  FixedName operation;  // full page-side name, "plugin:dialog|open"
  OriginKind origin = OriginKind::App;
  std::string_view window_pattern;
};

// Every permission this shell understands. The core set is empty because this shell
// offers the page no operations of its own: only the dialog and shell services.
inline constexpr std::array<std::string_view, 0> CORE_DEFAULT_MEMBERS{};
inline constexpr std::array<std::string_view, 5> DIALOG_DEFAULT_MEMBERS{
    "dialog:allow-ask", "dialog:allow-confirm", "dialog:allow-message", "dialog:allow-open",
    "dialog:allow-save"};
inline constexpr std::array<PermissionDef, 13> PERMISSION_CATALOGUE{{
    {"core:default", CORE_DEFAULT_MEMBERS, true},
    {"dialog:default", DIALOG_DEFAULT_MEMBERS, true},
    {"dialog:allow-open", {}, false},
    {"dialog:allow-save", {}, false},
    {"dialog:allow-message", {}, false},
    {"dialog:allow-ask", {}, false},
    {"dialog:allow-confirm", {}, false},
    {"shell:allow-open", {}, false},
    {"shell:allow-execute", {}, false},
    {"shell:allow-spawn", {}, false},
    {"shell:allow-kill", {}, false},
    {"shell:allow-stdin-write", {}, false},
    {"shell:allow-stdout-read", {}, false},
}};

// "dialog:allow-open" -> "plugin:dialog|open"; "shell:allow-stdin-write" ->
// "plugin:shell|stdin_write".
constexpr FixedName operation_of(std::string_view permission) {
  const auto colon = permission.find(':');
  constexpr std::string_view allow = "allow-";
  if (colon == std::string_view::npos || permission.substr(colon + 1, allow.size()) != allow)
    throw std::invalid_argument("not a single-operation permission");
  FixedName out;
  out.append("plugin:");
  out.append(permission.substr(0, colon));
  out.append("|");
  for (char c : permission.substr(colon + 1 + allow.size())) out.push(c == '-' ? '_' : c);
  return out;
}

constexpr const PermissionDef& find_permission(std::span<const PermissionDef> catalogue,
                                               std::string_view name) {
  for (const auto& p : catalogue)
    if (p.name == name) return p;
  throw std::invalid_argument("unknown permission");
}

// Calls `visit` once for every operation that `name` grants, sets expanded recursively.
template <class Visit>
constexpr void expand_permission(std::span<const PermissionDef> catalogue, std::string_view name,
                                 Visit&& visit, int depth = 0) {
  if (depth > 16) throw std::invalid_argument("permission sets nest too deep");
  const PermissionDef& def = find_permission(catalogue, name);
  if (!def.is_set) {
    visit(operation_of(def.name));
    return;
  }
  for (auto member : def.members) expand_permission(catalogue, member, visit, depth + 1);
}

// Upper bound of entries one capability yields (before duplicates are merged).
constexpr std::size_t count_operations(std::span<const PermissionDef> catalogue,
                                       const Capability& cap) {
  std::size_t n = 0;
  for (auto p : cap.permissions) expand_permission(catalogue, p, [&](const FixedName&) { ++n; });
  return n * cap.windows.size();
}

// The allow-list of one capability: one entry per (operation, window pattern), merged and
// sorted by operation name, so that lookups can bisect.
template <std::size_t N>
struct AllowList {
  std::array<AclEntry, N> entries{};
  std::size_t size = 0;

  constexpr std::span<const AclEntry> view() const { return {entries.data(), size}; }
};

template <std::size_t N>
constexpr AllowList<N> resolve_allow_list(std::span<const PermissionDef> catalogue,
                                          const Capability& cap) {
  AllowList<N> list;
  for (auto p : cap.permissions) {
    expand_permission(catalogue, p, [&](const FixedName& op) {
      for (auto window : cap.windows) {
        bool seen = false;
        for (std::size_t i = 0; i < list.size; ++i)
          seen = seen || (list.entries[i].operation.view() == op.view() &&
                          list.entries[i].window_pattern == window);
        if (!seen) list.entries[list.size++] = AclEntry{op, OriginKind::App, window};
      }
    });
  }
  std::sort(list.entries.begin(), list.entries.begin() + static_cast<std::ptrdiff_t>(list.size),
            [](const AclEntry& a, const AclEntry& b) {
              return a.operation.view() < b.operation.view() ||
                     (a.operation.view() == b.operation.view() && a.window_pattern < b.window_pattern);
            });
  return list;
}

// Where a page call comes from.
struct Caller {
  std::string_view window_label;
  std::string_view page_uri;  // the address the calling view shows
};

// Allows a "plugin:" operation, or refuses it with "Command <name> not allowed by ACL".
Status check_operation(std::span<const AclEntry> list, std::string_view operation,
                       const Caller& caller);

// Whether `uri` lies under the application origin (and not under a look-alike host).
bool is_app_uri(std::string_view uri);

// Glob match: '*' any run of characters, '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

// A permission name is two or three lower-case parts joined by ':', each letters, digits
// and single inner hyphens ("core:default", "dialog:allow-open").
Status validate_permission_name(std::string_view name);

}  // namespace host
