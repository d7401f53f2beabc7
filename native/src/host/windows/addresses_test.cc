#include "addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acl.h"
#include "assets.h"
#include "bridge.h"
#include "config.h"
#include "schemes.h"

namespace host::windows {
namespace {

TEST(WindowsAddresses, SendsOnlyTheProgramsOwnHostsToTheProgram) {
  const struct {
    const char* uri;
    RequestKind want;
  } cases[] = {
      {"http://vellumet.localhost/index.html", RequestKind::AppPage},
      {"http://vellumet.localhost/", RequestKind::AppPage},
      {"http://vellumet.localhost", RequestKind::AppPage},
      {"http://vellumet.localhost?x=1", RequestKind::AppPage},
      {"http://vellumet-file.localhost/C:/Users/a.png", RequestKind::LocalFile},
      // Look-alike hosts and other schemes are not ours: the web view handles them, and
      // navigation to them is refused.
      {"http://vellumet.localhost.example.com/index.html", RequestKind::Other},
      {"http://vellumet.localhostx/", RequestKind::Other},
      {"http://vellumet-file.localhost.example/C:/a.png", RequestKind::Other},
      {"https://vellumet.localhost/index.html", RequestKind::Other},
      {"http://user@vellumet.localhost/index.html", RequestKind::Other},
      {"file:///C:/Users/a.png", RequestKind::Other},
      {"about:blank", RequestKind::Other},
      {"", RequestKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(classify_request(c.uri), c.want);
  }
}

TEST(WindowsAddresses, LocalFileAddressNamesTheDecodedPath) {
  const struct {
    const char* uri;
    const char* path;
  } cases[] = {
      {"http://vellumet-file.localhost/C:/Users/me/photo.png", "C:/Users/me/photo.png"},
      {"http://vellumet-file.localhost/C:/My%20Pictures/a%20b.png", "C:/My Pictures/a b.png"},
      // 한글 画像.png as the web view sends it.
      {"http://vellumet-file.localhost/C:/t/%ED%95%9C%EA%B8%80%20%E7%94%BB%E5%83%8F.png",
       "C:/t/\xED\x95\x9C\xEA\xB8\x80 \xE7\x94\xBB\xE5\x83\x8F.png"},
      // What follows '?' or '#' never names the file.
      {"http://vellumet-file.localhost/C:/a.png?v=2", "C:/a.png"},
      {"http://vellumet-file.localhost/C:/a.png#top", "C:/a.png"},
      // Encoded dots stay dots here; the scheme answer refuses the ".." component.
      {"http://vellumet-file.localhost/C:/x/%2e%2e/secret.txt", "C:/x/../secret.txt"},
      {"http://vellumet-file.localhost/", ""},
      {"http://vellumet-file.localhost", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(local_file_path(c.uri), c.path);
  }
}

TEST(WindowsAddresses, RequestPathStopsAtQueryAndFragment) {
  EXPECT_EQ(request_path("http://vellumet.localhost/main.js?x#y"), "/main.js");
  EXPECT_EQ(request_path("http://vellumet.localhost#y"), "/");
  EXPECT_EQ(request_path("http://vellumet.localhost/a/b/"), "/a/b/");
}

// The shell service's pattern, as the Windows build compiles it.
TEST(WindowsAddresses, ShellOpensOnlyAddressesOfThePattern) {
  const struct {
    const char* address;
    bool opens;
  } cases[] = {
      {"https://example.com", true},
      {"http://a.b", true},
      {"mailto:someone@example.com", true},
      {"tel:12345", true},
      {"https://", false},
      {"https://a", false},
      {"https://-example.com", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"C:\\Windows\\System32\\calc.exe", false},
      {"ftp://example.com", false},
      {"HTTPS://example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(shell_may_open(c.address), c.opens);
  }
}

// The core decides by its own addresses which page may call and navigate, and answers
// with its own origin: the web view's addresses must turn into exactly those, and no
// look-alike may.
TEST(WindowsAddresses, WebViewAddressesTurnIntoTheCoresAndBack) {
  const struct {
    const char* web_view;
    const char* core;
    bool app_page;
  } cases[] = {
      {"http://vellumet.localhost/index.html", "vellumet://app/index.html", true},
      {"http://vellumet.localhost/", "vellumet://app/", true},
      {"http://vellumet.localhost/main.js?v=2#top", "vellumet://app/main.js?v=2#top", true},
      {"http://vellumet-file.localhost/C:/My%20Pictures/a.png", "vellumet-file://localhost/C:/My%20Pictures/a.png",
       false},
      {"http://vellumet-file.localhost", "vellumet-file://localhost", false},
      {"http://vellumet.localhost.example.com/index.html", "http://vellumet.localhost.example.com/index.html", false},
      {"https://vellumet.localhost/index.html", "https://vellumet.localhost/index.html", false},
      {"file:///C:/Users/a.png", "file:///C:/Users/a.png", false},
      {"about:blank", "about:blank", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.web_view);
    EXPECT_EQ(to_core_uri(c.web_view), c.core);
    EXPECT_EQ(is_app_uri(to_core_uri(c.web_view)), c.app_page);
  }
  EXPECT_EQ(from_core_uri(START_PAGE), HTTP_START_PAGE);
  EXPECT_EQ(from_core_uri(APP_ORIGIN), HTTP_APP_ORIGIN);
  EXPECT_EQ(to_core_uri(HTTP_START_PAGE), START_PAGE);
}

// The core's answers name the page's origin by its own address; the web view must be told
// the http one, or it refuses what the page fetches.
TEST(WindowsAddresses, AnswersCarryThePagesHttpOrigin) {
  const std::optional<SchemeResponse> page = answer_page(embedded_assets(), "vellumet://app/index.html");
  ASSERT_TRUE(page);
  const std::string_view scope[] = {"**"};
  const SchemeResponse missing_file = answer_local_file("/C:/no/such/folder/a.png", std::nullopt, scope);
  ASSERT_EQ(missing_file.status, 500);
  for (const SchemeResponse* answer : {&*page, &missing_file}) {
    const std::string headers = response_headers(*answer);
    SCOPED_TRACE(headers);
    EXPECT_NE(headers.find("Access-Control-Allow-Origin: http://vellumet.localhost\r\n"), std::string::npos);
    EXPECT_EQ(headers.find("vellumet://"), std::string::npos);
  }
  EXPECT_EQ(response_headers(*page).rfind("Content-Type: text/html\r\n", 0), 0u);
}

// The page builds preview addresses from its own constant: stored with any other prefix
// than the one this backend serves, no preview would ever load.
TEST(WindowsAddresses, StoredPageAsksForLocalFilesUnderThisBackendsPrefix) {
  const std::optional<std::string> script = load_asset(embedded_assets(), "/main.js");
  ASSERT_TRUE(script) << "no main.js in the stored page";
  const std::string_view start = "const LOCAL_FILE_PREFIX = '";
  std::vector<std::string> values;
  for (std::size_t line = 0; line < script->size();) {
    const std::size_t end = std::min(script->find('\n', line), script->size());
    const std::string_view text = std::string_view(*script).substr(line, end - line);
    if (text.substr(0, start.size()) == start) {
      const std::string_view rest = text.substr(start.size());
      values.emplace_back(rest.substr(0, rest.find('\'')));
    }
    line = end + 1;
  }
  EXPECT_EQ(values, std::vector<std::string>{std::string(HTTP_LOCAL_FILE_PREFIX)});
}

}  // namespace
}  // namespace host::windows
