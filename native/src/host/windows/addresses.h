#pragma once

// Where the web view finds the page and the user's files. The web view of this platform
// serves a page only under a scheme it knows, so both live under plain http host names of
// their own, answered by the program before any request leaves it. Names under
// ".localhost" never reach the network even if a request slipped past the program.

#include <string>
#include <string_view>

#include "schemes.h"
#include "vellumet/identity.h"

namespace host::windows {

inline constexpr std::string_view HTTP_APP_ORIGIN = "http://vellumet.localhost";
inline constexpr std::string_view HTTP_START_PAGE = "http://vellumet.localhost/index.html";
inline constexpr std::string_view HTTP_LOCAL_FILE_PREFIX = vellumet::HTTP_LOCAL_FILE_PREFIX;

// The web view's request filters that send both hosts' requests to the program.
inline constexpr std::wstring_view APP_REQUEST_FILTER = L"http://vellumet.localhost/*";
inline constexpr std::wstring_view LOCAL_FILE_REQUEST_FILTER = L"" VELLUMET_HTTP_LOCAL_FILE_PREFIX "*";

enum class RequestKind { AppPage, LocalFile, Other };

// Which of the program's hosts `uri` addresses. The host must match exactly, so that a
// look-alike ("http://vellumet.localhost.example/") is Other.
RequestKind classify_request(std::string_view uri);

// The path of `uri` as sent: from the '/' after the host up to the first '?' or '#';
// "/" when the address has no path.
std::string_view request_path(std::string_view uri);

// The file a local-file address names: the path after the prefix, percent-decoded.
// "http://vellumet-file.localhost/C:/a%20b.png" names "C:/a b.png".
std::string local_file_path(std::string_view uri);

// The core knows the page and the files by the custom-scheme addresses of config.h; this
// web view reaches them under the http ones above. to_core_uri turns an address of the web
// view into the core's (anything not the program's stays as it is); from_core_uri turns the
// core's page addresses into the web view's.
std::string to_core_uri(std::string_view uri);
std::string from_core_uri(std::string_view uri);

// The header lines of a scheme answer as the web view takes them ("Name: value\r\n" each,
// Content-Type first). The core names the page's origin by its own address; here the
// page's origin is the http one.
std::string response_headers(const SchemeResponse& answer);

}  // namespace host::windows
