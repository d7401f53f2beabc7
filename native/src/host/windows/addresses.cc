/*
 * Translates addresses between the web view's http form and the core's custom-scheme form by
 * swapping the origin and leaving the rest of the text untouched. classify_request decides whose
 * address it is, and to_core_uri builds on its answer. The functions hold no state, so they can be
 * called in any order.
 */
#include "addresses.h"

#include "config.h"
#include "schemes.h"

namespace host::windows {
namespace {

// The origin is followed by the path, a query, a fragment or nothing: anything else means
// a longer host name that merely starts the same way.
bool under_origin(std::string_view uri, std::string_view origin) {
  // A uri shorter than the origin yields a shorter piece and compares unequal, so the index below
  // stays in range.
  if (uri.substr(0, origin.size()) != origin) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

// Without the prefix's last '/', under_origin can judge the character after the host itself.
constexpr std::string_view LOCAL_FILE_ORIGIN = HTTP_LOCAL_FILE_PREFIX.substr(0, HTTP_LOCAL_FILE_PREFIX.size() - 1);

}  // namespace

RequestKind classify_request(std::string_view uri) {
  if (under_origin(uri, HTTP_APP_ORIGIN)) return RequestKind::AppPage;
  if (under_origin(uri, LOCAL_FILE_ORIGIN)) return RequestKind::LocalFile;
  return RequestKind::Other;
}

std::string_view request_path(std::string_view uri) {
  const auto scheme = uri.find("://");
  if (scheme == std::string_view::npos) return "/";
  std::string_view rest = uri.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  return rest.substr(slash);
}

// request_path starts with '/', so substr(1) is in range even for a bare host. Decoding comes
// after the cut at '?', so "%3F" in a file name stays part of it.
std::string local_file_path(std::string_view uri) { return percent_decode(request_path(uri).substr(1)); }

std::string to_core_uri(std::string_view uri) {
  switch (classify_request(uri)) {
    case RequestKind::AppPage:
      return std::string(APP_ORIGIN) + std::string(uri.substr(HTTP_APP_ORIGIN.size()));
    case RequestKind::LocalFile:
      // By origin, not prefix: the address may end right after the host name.
      return std::string(LOCAL_FILE_PREFIX.substr(0, LOCAL_FILE_PREFIX.size() - 1)) +
             std::string(uri.substr(LOCAL_FILE_ORIGIN.size()));
    case RequestKind::Other:
      break;
  }
  return std::string(uri);
}

std::string from_core_uri(std::string_view uri) {
  if (uri.substr(0, APP_ORIGIN.size()) == APP_ORIGIN)
    return std::string(HTTP_APP_ORIGIN) + std::string(uri.substr(APP_ORIGIN.size()));
  return std::string(uri);
}

std::string response_headers(const SchemeResponse& answer) {
  std::string out;
  if (!answer.content_type.empty()) out += "Content-Type: " + answer.content_type + "\r\n";
  for (const auto& [name, value] : answer.headers) {
    const bool page_origin = name == "Access-Control-Allow-Origin" && value == APP_ORIGIN;
    out += name + ": " + (page_origin ? std::string(HTTP_APP_ORIGIN) : value) + "\r\n";
  }
  return out;
}

}  // namespace host::windows
