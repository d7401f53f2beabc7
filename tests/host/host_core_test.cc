// The host's portable core: page lookups, local-file answers, content types, the
// allow-list, call routing and the compiled-in configuration. No window is opened.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "acl.h"
#include "assets.h"
#include "bridge.h"
#include "config.h"
#include "context.h"
#include "schemes.h"
#include "test_util.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Binary mode keeps line endings as they are on disk, which the byte-for-byte comparison with the
// stored page depends on. A file that cannot be opened reads as empty text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lower-case labels joined by dots, at least two, each starting with a letter; the
// first of letters only, the others also with digits and hyphens.
bool reverse_domain_name(std::string_view name) {
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  std::size_t labels = 0;
  // The bound is <= so that a trailing dot still yields one last, empty label, which is refused.
  // "a.b" gives labels at 0 and 2, then start becomes 4 and the loop ends with two. "a." reaches
  // start 2, equal to its size, and returns false there.
  for (std::size_t start = 0; start <= name.size(); ++labels) {
    // Without a further dot find returns npos; min turns that into the end of the name, so the
    // last label is taken whole.
    const std::size_t end = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || !lower(label[0])) return false;
    for (char c : label.substr(1)) {
      // labels still holds the number of labels already finished, so it is 0 exactly while the
      // first one is checked. This is what forbids digits and hyphens there and allows them later.
      if (!lower(c) && (labels == 0 || !((c >= '0' && c <= '9') || c == '-'))) return false;
    }
    start = end + 1;
  }
  return labels >= 2;
}

// Takes the first header with exactly this spelling, case included. The marker "<absent>" lets a
// test tell a missing header from one with an empty value.
std::string header(const host::SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "<absent>";
}

// Encodes every byte outside the unreserved set and '/', as the web view does.
std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // A plain char may be negative for bytes above 0x7F. isalnum has no defined result for such
    // values, and the shift and mask below need the byte as 0 to 255.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // The high half of the byte comes first: 0xED gives hex[14] and hex[13], so "%ED". A space,
      // 0x20, becomes "%20".
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

// A small page table made at test time, to reach every fallback of the lookup.
class FakePage {
 public:
  // Compresses every text first, then builds the table in a second walk over the same map. A
  // std::map is visited in key order both times, so packed_[i] belongs to the i-th key.
  explicit FakePage(std::map<std::string, std::string> files) : files_(std::move(files)) {
    for (const auto& [key, text] : files_) {
      std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()) + 16);
      // n goes in as the room available and comes out as the bytes written. The resize below cuts
      // the buffer to that length, so no unused tail becomes part of the stream.
      std::size_t n = packed.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const uint8_t*>(text.data()), &n, packed.data());
      packed.resize(n);
      packed_.push_back(std::move(packed));
    }
    std::size_t i = 0;
    for (const auto& [key, text] : files_) table_.push_back(host::Asset{key, packed_[i++], text.size()});
  }
  host::AssetTable table() const { return table_; }

 private:
  std::map<std::string, std::string> files_;
  std::vector<std::vector<uint8_t>> packed_;
  std::vector<host::Asset> table_;
};

}  // namespace

TEST(PageScheme, LookupWithFallbacks) {
  const FakePage page(std::map<std::string, std::string>{{"/index.html", "INDEX"},
                       {"/about.html", "ABOUT"},
                       {"/docs/index.html", "DOCS"},
                       {"/main.js", "MAIN"},
                       {"/a b.css", "SPACED"}});
  // Read in order, the cases show the lookup: the exact name, the name with ".html" (about), the
  // folder's index.html (docs/), and finally the page's /index.html. Query and fragment are
  // dropped and %20 is decoded before the search.
  const struct {
    const char* uri;
    const char* body;
    const char* type;
  } cases[] = {
      {"vellumet://app", "INDEX", "text/html"},
      {"vellumet://app/", "INDEX", "text/html"},
      {"vellumet://app/index.html", "INDEX", "text/html"},
      {"vellumet://app/main.js", "MAIN", "text/javascript"},
      {"vellumet://app/main.js?v=2#top", "MAIN", "text/javascript"},
      {"vellumet://app/about", "ABOUT", "text/html"},
      {"vellumet://app/docs/", "DOCS", "text/html"},
      {"vellumet://app/a%20b.css", "SPACED", "text/css"},
      // Names no file: the page document, typed after the name asked for.
      {"vellumet://app/nothing-here", "INDEX", "text/html"},
      {"vellumet://app/missing.js", "INDEX", "text/javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto r = host::answer_page(page.table(), c.uri);
    // The result is dereferenced below, so a missing answer has to end the test here.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->content_type, c.type);
    EXPECT_EQ(header(*r, "Access-Control-Allow-Origin"), "vellumet://app");
    // answer_page is given a table and an address but no policy, so it is expected to send no
    // policy header, not an empty one.
    EXPECT_EQ(header(*r, "Content-Security-Policy"), "<absent>");
  }
}

TEST(PageScheme, FailsWhenNothingMatches) {
  // Without /index.html the last fallback has nothing to serve, so an unknown name stays
  // unanswered instead of turning into some other page.
  const FakePage page(std::map<std::string, std::string>{{"/about.html", "ABOUT"}});
  EXPECT_FALSE(host::answer_page(page.table(), "vellumet://app/other"));
  EXPECT_FALSE(host::answer_page(host::AssetTable{}, "vellumet://app/"));
  const FakePage index(std::map<std::string, std::string>{{"/index.html", "INDEX"}});
  // Here the table does hold /index.html, so only the host part can make the lookup fail.
  // "app.example" begins with "app" and would slip through a mere prefix comparison.
  EXPECT_FALSE(host::answer_page(index.table(), "vellumet://other/index.html"));
  EXPECT_FALSE(host::answer_page(index.table(), "vellumet://app.example/index.html"));
}

TEST(PageAssets, EmbeddedTableHoldsEveryPageFileUnchanged) {
  const fs::path ui = VELLUMET_PAGE_DIR;
  // Keys are built in the table's form: a leading slash, the path relative to the page folder, and
  // forward slashes on every platform through generic_string. If the folder does not exist the map
  // stays empty, and the embedded table must then be empty too.
  std::map<std::string, std::string> on_disk;
  if (fs::is_directory(ui))
    for (const auto& e : fs::recursive_directory_iterator(ui))
      if (e.is_regular_file()) on_disk["/" + fs::relative(e.path(), ui).generic_string()] = read_text(e.path());

  std::map<std::string, std::string> embedded;
  for (const auto& a : host::embedded_assets()) {
    auto body = host::load_asset(host::embedded_assets(), a.key);
    ASSERT_TRUE(body) << a.key;
    // Files under 64 bytes are measured against 64, since compression adds a little framing and
    // may lengthen a tiny text. From 64 bytes on, the stored form must be strictly smaller than
    // the original.
    EXPECT_LT(a.compressed.size(), std::max<std::size_t>(a.size, 64)) << a.key << " is not compressed";
    embedded[std::string(a.key)] = *body;
  }
  // Comparing whole maps covers both directions at once: a file left out of the table, an entry
  // with no file behind it, and any changed byte.
  EXPECT_EQ(embedded, on_disk);

  // The start page is served byte for byte as stored.
  if (on_disk.count("/index.html")) {
    auto r = host::answer_page(host::embedded_assets(), "vellumet://app/index.html");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, on_disk["/index.html"]);
    EXPECT_EQ(r->content_type, "text/html");
  }
}

TEST(PageAssets, DamagedStreamIsNoAnswer) {
  // A stream that does not decode must give no text at all. The entry claims a size of 10, so a
  // reader that trusted the size alone would return ten bytes of something.
  const uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0xFF};
  const host::Asset table[] = {{"/index.html", junk, 10}};
  EXPECT_FALSE(host::load_asset(table, "/index.html"));
  EXPECT_FALSE(host::load_asset(table, "/other.html"));
}

TEST(LocalFileScheme, Answers) {
  test_util::TempDir dir;
  // The length is given because the range cases count on it: 8 signature bytes and 13 of text make
  // 21. Bytes 8 to 11 are thus "-res", and the last four are "file".
  const std::string png("\x89PNG\r\n\x1a\n-rest-of-file", 21);
  // The explicit length keeps the zero bytes, at which a plain C string would end. The twelfth
  // byte is the literal's own closing zero.
  const std::string ico("\0\0\1\0\1\0-icon", 12);
  test_util::write_file(dir / "a b.png", {png.begin(), png.end()});
  test_util::write_file(dir / "\xED\x95\x9C\xEA\xB8\x80 \xC3\xA9.ico", {ico.begin(), ico.end()});
  test_util::write_file(dir / "A.txt", {'h', 'i'});
  // Names that an address cut at "#" or "?", or decoded twice, would turn into the
  // decoys beside them.
  for (const char* name : {"x#1.txt", "what?.txt", "pic%41.txt"}) test_util::write_file(dir / name, {'o', 'k'});
  // The decoys hold "no" where the real files hold "ok". A wrongly cut or twice-decoded name
  // therefore shows up in the body, although the status would be 200 in both cases.
  for (const char* name : {"x", "what", "picA.txt"}) test_util::write_file(dir / name, {'n', 'o'});
  fs::create_directory(dir / "sub");
  test_util::write_file(dir / "secret", {'s'});
  std::vector<uint8_t> big(2'500'000);
  // The pattern repeats every 256 bytes, so a body that starts at the wrong place is noticed: byte
  // 100 holds 700 mod 256 = 188, byte 0 holds 0.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  test_util::write_file(dir / "big.bin", big);

  const std::string root = dir.path().string();
  // This scope lets every path through, so the 403 answers for parent folders below cannot come
  // from the scope. ScopeLimitsPaths tests the scope by itself.
  const std::array<std::string_view, 1> everywhere{"**"};
  const struct {
    const char* name;
    std::string encoded;  // the address's path as the web view sends it
    // Empty when the request has no Range header. The cases expect a text that is not a byte
    // range, such as "items=1-2", to be treated the same way and to give the whole file.
    std::optional<std::string> range;
    int status;
    std::string type;
    std::string body;  // "<big:first:count>" is checked separately
    // First and last byte, both included, then the full size. "bytes=16-" on 21 bytes gives 16-20,
    // and "bytes=-4" starts at 21 - 4 = 17. The long range is cut to 1,024,000 bytes, so its last
    // byte is 100 + 1,024,000 - 1 = 1,024,099.
    std::string content_range;
  } cases[] = {
      {"space", "/" + percent_encode(root + "/a b.png"), {}, 200, "image/png", png, "<absent>"},
      {"non-ASCII letters, type from extension", "/" + percent_encode(root + "/\xED\x95\x9C\xEA\xB8\x80 \xC3\xA9.ico"), {},
       200, "image/vnd.microsoft.icon", ico, "<absent>"},
      {"%41 is looked up as A", "/" + percent_encode(root) + "/%41.txt", {}, 200, "text/plain", "hi", "<absent>"},
      {"\"#\" in a name, encoded as the page does", "/" + percent_encode(root + "/x#1.txt"), {}, 200, "text/plain", "ok",
       "<absent>"},
      {"\"?\" in a name", "/" + percent_encode(root + "/what?.txt"), {}, 200, "text/plain", "ok", "<absent>"},
      {"\"%\" in a name is decoded once", "/" + percent_encode(root + "/pic%41.txt"), {}, 200, "text/plain", "ok",
       "<absent>"},
      {"encoded parent folder", "/" + percent_encode(root) + "/sub/%2E%2E/secret", {}, 403, "text/plain", "", "<absent>"},
      {"plain parent folder", "/" + percent_encode(root) + "/sub/../secret", {}, 403, "text/plain", "", "<absent>"},
      {"missing file", "/" + percent_encode(root + "/gone.png"), {}, 500, "text/plain", "", "<absent>"},
      {"a folder", "/" + percent_encode(root + "/sub"), {}, 500, "text/plain", "", "<absent>"},
      {"encoded NUL cuts no name short", "/" + percent_encode(root + "/A.txt") + "%00.png", {}, 500, "text/plain", "",
       "<absent>"},
      {"range", "/" + percent_encode(root + "/a b.png"), "bytes=8-11", 206, "image/png", "-res", "bytes 8-11/21"},
      {"open range", "/" + percent_encode(root + "/a b.png"), "bytes=16-", 206, "image/png", "-file", "bytes 16-20/21"},
      {"suffix range", "/" + percent_encode(root + "/a b.png"), "bytes=-4", 206, "image/png", "file", "bytes 17-20/21"},
      {"range past the end", "/" + percent_encode(root + "/a b.png"), "bytes=50-60", 416, "text/plain", "",
       "bytes */21"},
      {"not a byte range: whole file", "/" + percent_encode(root + "/a b.png"), "items=1-2", 200, "image/png", png,
       "<absent>"},
      {"long range is cut", "/" + percent_encode(root + "/big.bin"), "bytes=100-", 206, "application/octet-stream",
       "<big:100:1024000>", "bytes 100-1024099/2500000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> range;
    // The view points into the case's own string, which outlives the call below.
    if (c.range) range = *c.range;
    const auto r = host::answer_local_file(c.encoded, range, everywhere);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type);
    if (c.body.rfind("<big:", 0) == 0) {
      // The exact size is asserted first, which also keeps the comparison below inside big: 100 +
      // 1,024,000 is well under 2,500,000.
      ASSERT_EQ(r.body.size(), 1'024'000u);
      // The body holds char and the file uint8_t. Without the cast, a byte such as 188 would
      // compare as negative where char is signed.
      EXPECT_TRUE(std::equal(r.body.begin(), r.body.end(), big.begin() + 100,
                             [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    } else {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(header(r, "Content-Range"), c.content_range);
    // Checked for the refusals and failures as well as for the files, so an error answer must
    // carry the origin header too.
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "vellumet://app");
  }
}

TEST(LocalFileScheme, ScopeLimitsPaths) {
  test_util::TempDir dir;
  test_util::write_file(dir / "in.png", {'x'});
  // The scope holds a view of this string, so the string needs a name and has to live until the
  // last call. A temporary would be gone before the first.
  const std::string allowed = dir.path().string() + "/*";
  const std::array<std::string_view, 1> scope{allowed};
  EXPECT_EQ(host::answer_local_file("/" + percent_encode(dir.path().string() + "/in.png"), {}, scope).status, 200);
  // The answer is 403 and not the 500 that the cases above expect for a missing file, so the
  // result does not reveal whether the path exists.
  EXPECT_EQ(host::answer_local_file("/" + percent_encode("/etc/hostname"), {}, scope).status, 403);
}

TEST(ContentTypes, LeadingBytesFirstThenExtension) {
  const struct {
    // Heads with zero bytes are built with an explicit length, as a plain literal would stop at
    // the first zero: the icon signature would become empty.
    std::string head;
    const char* name;
    const char* want;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), "/x/pic.ico", "image/png"},
      {"\xFF\xD8\xFF\xE0", "/x/photo.bin", "image/jpeg"},
      {"GIF89a..", "/x/anim", "image/gif"},
      {"GIF87a..", "/x/anim", "image/gif"},
      {"BM......", "/x/old.dat", "image/bmp"},
      {std::string("\0\0\1\0", 4), "/x/app.ico", "image/vnd.microsoft.icon"},
      {"text", "/x/PHOTO.JPG", "image/jpeg"},
      {"text", "/x/page.html", "text/html"},
      {"text", "/x/no.extension/file", "application/octet-stream"},
      {"", "/x/empty.png", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* p = reinterpret_cast<const uint8_t*>(c.head.data());
    const auto sniffed = host::sniff_content_type({p, c.head.size()});
    // The name is asked only if the bytes say nothing. Thus a PNG called pic.ico is typed
    // image/png, while plain "text" called PHOTO.JPG goes by its extension, case ignored. The dot
    // in "/x/no.extension/file" belongs to a folder and does not count.
    EXPECT_EQ(sniffed ? *sniffed : host::content_type_for_name(c.name), c.want);
  }
}

TEST(PercentDecode, Cases) {
  // A percent sign without two hex digits after it stays as it is, so "100%" and "%zz%4" come back
  // unchanged. A plus stays a plus; turning it into a space belongs to form data, not to paths.
  const std::pair<const char*, std::string> cases[] = {
      {"%41%42c", "ABc"}, {"a%20b", "a b"}, {"%ED%95%9C", "\xED\x95\x9C"}, {"100%", "100%"},
      {"%zz%4", "%zz%4"}, {"a+b", "a+b"},   {"%2e%2E", ".."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(host::percent_decode(in), want) << in;
}

TEST(AllowList, BuiltFromTheCapability) {
  std::vector<std::string> ops;
  for (const auto& e : host::allow_list()) {
    ops.emplace_back(e.operation.view());
    EXPECT_EQ(e.window_pattern, "main");
    EXPECT_EQ(e.origin, host::OriginKind::App);
  }
  // The configured capability lists four permissions, yet three operations come out:
  // "core:default" contributes none.
  EXPECT_EQ(ops, (std::vector<std::string>{"plugin:dialog|open", "plugin:dialog|save", "plugin:shell|open"}));
}

TEST(AllowList, SetsExpandMergeAndSort) {
  // Static storage is needed because cap refers to these arrays while itself being a constant used
  // at compile time.
  static constexpr std::array<std::string_view, 2> windows{"main", "extra-*"};
  // "dialog:default" already covers opening, so "dialog:allow-open" repeats it. The expected list
  // shows each pair once: five dialog operations and one shell operation, times two windows, make
  // twelve entries.
  static constexpr std::array<std::string_view, 3> perms{"shell:allow-stdin-write", "dialog:default",
                                                          "dialog:allow-open"};
  static constexpr host::Capability cap{.identifier = "t", .description = "", .windows = windows, .permissions = perms};
  // Counting is a step of its own because the size of the resolved list is a template argument and
  // must be known first. Both calls have to receive the same catalogue and capability.
  constexpr auto n = host::count_operations(host::PERMISSION_CATALOGUE, cap);
  constexpr auto list = host::resolve_allow_list<n>(host::PERMISSION_CATALOGUE, cap);
  std::vector<std::string> got;
  // Joins operation and window so that order and pairing are checked together. Within one
  // operation the entries follow the window pattern, so "extra-*" comes before "main".
  for (const auto& e : list.view()) got.push_back(std::string(e.operation.view()) + "@" + std::string(e.window_pattern));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "plugin:dialog|ask@extra-*", "plugin:dialog|ask@main", "plugin:dialog|confirm@extra-*",
                     "plugin:dialog|confirm@main", "plugin:dialog|message@extra-*", "plugin:dialog|message@main",
                     "plugin:dialog|open@extra-*", "plugin:dialog|open@main", "plugin:dialog|save@extra-*",
                     "plugin:dialog|save@main", "plugin:shell|stdin_write@extra-*", "plugin:shell|stdin_write@main"}));
}

TEST(AllowList, Lookups) {
  // Each refused case departs from an allowed one in the operation, the window or the page. The
  // local-file address is refused too: a document opened through that scheme does not count as the
  // application's page.
  const struct {
    const char* op;
    const char* window;
    const char* page;
    bool allowed;
  } cases[] = {
      {"plugin:dialog|open", "main", "vellumet://app/index.html", true},
      {"plugin:dialog|save", "main", "vellumet://app/index.html", true},
      {"plugin:shell|open", "main", "vellumet://app/", true},
      {"plugin:dialog|message", "main", "vellumet://app/index.html", false},
      {"plugin:shell|execute", "main", "vellumet://app/index.html", false},
      {"plugin:shell|spawn", "main", "vellumet://app/index.html", false},
      {"plugin:dialog|open", "settings", "vellumet://app/index.html", false},
      {"plugin:dialog|open", "main", "https://example.com/", false},
      {"plugin:dialog|open", "main", "vellumet://app.example.com/index.html", false},
      {"plugin:dialog|open", "main", "vellumet-file://localhost//tmp/x.html", false},
      {"plugin:dialog|OPEN", "main", "vellumet://app/index.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.window + " " + c.page);
    auto r = host::check_operation(host::allow_list(), c.op, {c.window, c.page});
    EXPECT_EQ(static_cast<bool>(r), c.allowed);
    if (!c.allowed) {
      ASSERT_FALSE(r);
      // The text is the same whether the operation, the window or the origin was the cause, and it
      // repeats the name exactly as it was asked, upper case included.
      EXPECT_EQ(r.error().message, std::string("Command ") + c.op + " not allowed by ACL");
    }
  }
}

TEST(AllowList, GlobMatch) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"main", "main", true},   {"main", "main2", false}, {"main*", "main2", true}, {"*", "", true},
               {"**", "/any/path", true}, {"a?c", "abc", true},     {"a?c", "ac", false},    {"*.png", "x.pn", false},
               {"/tmp/*", "/tmp/a/b", true}};
  for (const auto& c : cases) EXPECT_EQ(host::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(PermissionNames, Validation) {
  // Valid names have two or three parts between colons; "dialog" has too few and "a:b:c:d" too
  // many. No part may be empty, upper case and spaces are refused, and a hyphen may neither begin
  // a part nor follow another hyphen.
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"core:default", true},      {"dialog:allow-open", true}, {"shell:allow-open", true},
      {"core:app:default", true},  {"dialog", false},           {"dialog:", false},
      {":allow-open", false},      {"Dialog:allow-open", false}, {"dialog:allow open", false},
      {"dialog:-allow", false},    {"dialog:allow--open", false}, {"a:b:c:d", false},
      {"", false},                 {"dialog::open", false},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(host::validate_permission_name(c.name)), c.valid) << c.name;
}

TEST(Configuration, CompiledRecord) {
  const host::AppConfig& c = host::app_config();
  EXPECT_EQ(c.identity.product_name, vellumet::PRODUCT_NAME);
  EXPECT_EQ(c.identity.version, vellumet::VERSION);
  EXPECT_EQ(c.identity.identifier, vellumet::APP_ID);
  EXPECT_TRUE(reverse_domain_name(c.identity.identifier)) << c.identity.identifier;
  // The window's fields are read by index below, so a wrong count must end the test here.
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[0].title, "Vellumet");
  EXPECT_EQ(c.windows[0].width, 650);
  EXPECT_EQ(c.windows[0].height, 500);
  EXPECT_EQ(c.windows[0].start_page, "vellumet://app/index.html");
  EXPECT_TRUE(c.security.content_security_policy.empty());
  EXPECT_TRUE(c.security.local_files.enabled);
  ASSERT_EQ(c.capabilities.size(), 1u);
  EXPECT_EQ(c.capabilities[0].identifier, "main-capability");
  // Copied into vectors because these compare element by element and print both sides on failure.
  // The order of the permissions is part of the check.
  EXPECT_EQ(std::vector<std::string_view>(c.capabilities[0].permissions.begin(), c.capabilities[0].permissions.end()),
            (std::vector<std::string_view>{"core:default", "dialog:allow-open", "dialog:allow-save", "shell:allow-open"}));

  const host::IconPixels icon = host::window_icon();
  EXPECT_EQ(icon.width, 256);
  EXPECT_EQ(icon.height, 256);
  // 256 x 256 pixels with four bytes each make 262,144.
  EXPECT_EQ(icon.rgba.size(), 262'144u);
  // A drawn picture, not an empty buffer: some pixels opaque, some see-through.
  std::size_t opaque = 0, clear = 0;
  // Byte 3 is the alpha value of the first pixel and every fourth byte after it the next one. Each
  // comparison adds 0 or 1 to its counter.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) {
    opaque += icon.rgba[i] == 255;
    clear += icon.rgba[i] == 0;
  }
  EXPECT_GT(opaque, 0u);
  EXPECT_GT(clear, 0u);
}

// The page builds preview addresses from its own constant: stored with any other prefix
// than the one the scheme handler answers, no preview would ever load.
TEST(Configuration, StoredPageAsksForLocalFilesUnderTheServedPrefix) {
  const std::optional<std::string> script = host::load_asset(host::embedded_assets(), "/main.js");
  ASSERT_TRUE(script) << "no main.js in the stored page";
  const std::string& text = *script;
  // The search is for this exact text, spacing included, and does not parse the script. Renaming
  // the constant or declaring it in another style in main.js fails the test even if the page still
  // works.
  const std::string_view key = "const LOCAL_FILE_PREFIX = ";
  const std::size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos) << "main.js defines no LOCAL_FILE_PREFIX constant";
  const std::size_t open = at + key.size();
  // The length is checked before the character is read, for a script that ends right after the
  // key.
  ASSERT_TRUE(open < text.size() && (text[open] == '\'' || text[open] == '"')) << "LOCAL_FILE_PREFIX is no quoted text";
  // Looks for the same kind of quote that opened the text, so the other kind may occur inside it.
  const std::size_t close = text.find(text[open], open + 1);
  ASSERT_NE(close, std::string::npos) << "LOCAL_FILE_PREFIX's text never ends";
  // Takes what lies between the quotes. With the quotes at 10 and 13 that is two characters from
  // position 11.
  EXPECT_EQ(text.substr(open + 1, close - open - 1), host::LOCAL_FILE_PREFIX);
}

TEST(Context, CreationChecksPermissionNames) {
  const host::AppConfig& good = host::app_config();
  // The unchanged configuration has to pass first; otherwise the failure below could have a
  // different cause than the altered name.
  EXPECT_TRUE(host::create_context(good, host::embedded_assets(), host::window_icon()));

  static constexpr std::array<std::string_view, 2> bad_perms{"dialog:allow-open", "dialog:Allow Save"};
  // A changed copy; the configuration itself stays untouched. bad refers to cap by pointer and
  // count, so cap must live as long as bad is used.
  host::Capability cap = good.capabilities[0];
  cap.permissions = bad_perms;
  host::AppConfig bad = good;
  bad.capabilities = {&cap, 1};
  auto r = host::create_context(bad, host::embedded_assets(), host::window_icon());
  ASSERT_FALSE(r);
  // The message must quote the faulty permission, so that someone with a long list can see which
  // entry to correct.
  EXPECT_NE(r.error().message.find("dialog:Allow Save"), std::string::npos);
}
