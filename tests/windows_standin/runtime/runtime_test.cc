// The stand-in runtime's pieces that must be right before any app runs over it: the
// frame codec (the driver's stream arrives in pieces of any size, and a broken peer
// must not be read as frames), the request filter's patterns, and the headers and
// bodies that travel between the app's response and the browser.
#include <windows.h>

#include <shlwapi.h>

#include <gtest/gtest.h>

#include <string>

#include "resources.h"
#include "wire.h"

namespace standin {
namespace {

std::string le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

std::string raw_frame(const std::string& header, const std::string& body = {}) {
  return le32(static_cast<std::uint32_t>(header.size())) + le32(static_cast<std::uint32_t>(body.size())) + header +
         body;
}

TEST(FrameReader, CutsFramesOutOfPiecesOfAnySize) {
  // A body with every byte value, NULs included: bodies are raw, never text.
  std::string body;
  for (int i = 0; i < 256; ++i) body.push_back(static_cast<char>(i));
  const std::string stream = encode_frame({{"type", "frame"}, {"width", 2}}, body) +
                             encode_frame({{"type", "webMessageReceived"}, {"text", "\"\xED\x95\x9C\""}}) +
                             encode_frame({{"type", "reply"}, {"id", 7}});
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, stream.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    FrameReader reader;
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(std::string_view(stream).substr(at, piece));
      while (auto f = reader.next()) frames.push_back(std::move(*f));
    }
    ASSERT_TRUE(reader.error().empty()) << reader.error();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].header["type"], "frame");
    EXPECT_EQ(frames[0].body, body);
    EXPECT_EQ(frames[1].header["text"], "\"\xED\x95\x9C\"");
    EXPECT_TRUE(frames[1].body.empty());
    EXPECT_EQ(frames[2].header["id"], 7);
  }
}

TEST(FrameReader, AStreamOutOfStepIsAnErrorAndYieldsNothingMore) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty header", raw_frame("")},
      {"header length past the limit", le32(MAX_HEADER_BYTES + 1) + le32(0)},
      {"body length past the limit", le32(2) + le32(MAX_BODY_BYTES + 1) + "{}"},
      {"header not JSON", raw_frame("{\"type\": ")},
      {"header not an object", raw_frame("[\"type\"]")},
      {"no type", raw_frame("{\"id\": 1}")},
      {"type not text", raw_frame("{\"type\": 3}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader;
    reader.feed(c.bytes);
    reader.feed(encode_frame({{"type", "log"}}));  // a good frame after the bad one
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.error().empty());
    EXPECT_FALSE(reader.next()) << "read on past a broken frame";
  }
}

TEST(FrameReader, WaitsForTheWholeBody) {
  const std::string frame = encode_frame({{"type", "frame"}}, std::string(100, 'x'));
  FrameReader reader;
  reader.feed(std::string_view(frame).substr(0, frame.size() - 1));
  EXPECT_FALSE(reader.next());
  EXPECT_TRUE(reader.error().empty());
  reader.feed(std::string_view(frame).substr(frame.size() - 1));
  auto f = reader.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body.size(), 100u);
}

TEST(RequestFilter, WildcardPatterns) {
  const struct {
    const wchar_t* pattern;
    const wchar_t* uri;
    bool match;
  } cases[] = {
      {L"http://vellumet.localhost/*", L"http://vellumet.localhost/index.html", true},
      {L"http://vellumet.localhost/*", L"http://vellumet.localhost/", true},
      {L"http://vellumet.localhost/*", L"http://vellumet.localhost", false},
      {L"http://vellumet.localhost/*", L"http://vellumet-file.localhost/Z:/a.png", false},
      {L"http://vellumet.localhost/*", L"https://vellumet.localhost/index.html", false},
      {L"http://vellumet.localhost/*", L"http://vellumet.localhost.example.com/", false},
      {L"*", L"", true},
      {L"a*b*c", L"aXXbYYc", true},
      {L"a*b", L"ab", true},
      {L"a*b", L"abX", false},
      {L"*a*a*a*b", std::wstring(200, L'a').c_str(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.pattern) + " ~ " + narrow(c.uri));
    EXPECT_EQ(wildcard_match(c.pattern, c.uri), c.match);
  }
}

TEST(Headers, LinesAsTheAppWritesThem) {
  const HeaderList parsed = parse_header_lines(
      L"Content-Type: text/html; charset=utf-8\r\n"
      L"Location:http://x.localhost:80/a\r\n"
      L"\r\n"
      L"no colon here\n"
      L"Access-Control-Allow-Origin:   *  \n"
      L": no name");
  const HeaderList want = {{L"Content-Type", L"text/html; charset=utf-8"},
                           {L"Location", L"http://x.localhost:80/a"},
                           {L"Access-Control-Allow-Origin", L"*"}};
  EXPECT_EQ(parsed, want);
  EXPECT_EQ(header_lines(want),
            "Content-Type: text/html; charset=utf-8\r\nLocation: http://x.localhost:80/a\r\n"
            "Access-Control-Allow-Origin: *");
}

TEST(Headers, RequestHeadersAreFoundWhateverTheirCase) {
  auto headers =
      make_object<RequestHeaders>(HeaderList{{L"Range", L"bytes=0-9"}, {L"Accept", L"a"}, {L"accept", L"b"}});
  BOOL has = FALSE;
  ASSERT_EQ(headers->Contains(L"range", &has), S_OK);
  EXPECT_TRUE(has);
  LPWSTR value = nullptr;
  ASSERT_EQ(headers->GetHeader(L"RANGE", &value), S_OK);
  EXPECT_STREQ(value, L"bytes=0-9");
  CoTaskMemFree(value);
  ASSERT_EQ(headers->GetHeader(L"Accept", &value), S_OK);
  EXPECT_STREQ(value, L"a, b");
  CoTaskMemFree(value);
  EXPECT_EQ(headers->GetHeader(L"Cookie", &value), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  ASSERT_EQ(headers->Contains(L"Cookie", &has), S_OK);
  EXPECT_FALSE(has);
}

TEST(Response, CarriesTheStreamFromWhereItStands) {
  const std::string content = "0123456789";
  ComPtr<IStream> stream = ComPtr<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(content.data()), static_cast<UINT>(content.size())));
  LARGE_INTEGER skip{};
  skip.QuadPart = 4;
  stream->Seek(skip, STREAM_SEEK_SET, nullptr);
  auto response = make_object<ResourceResponse>(stream.get(), 206, L"Partial Content",
                                                parse_header_lines(L"Content-Range: bytes 4-9/10"));
  ComPtr<ICoreWebView2HttpResponseHeaders> headers;
  ASSERT_EQ(response->get_Headers(headers.put()), S_OK);
  headers->AppendHeader(L"Accept-Ranges", L"bytes");
  int status = 0;
  std::string reason, lines, body, why;
  ASSERT_TRUE(response->serialize(status, reason, lines, body, why)) << why;
  EXPECT_EQ(status, 206);
  EXPECT_EQ(reason, "Partial Content");
  EXPECT_EQ(lines, "Content-Range: bytes 4-9/10\r\nAccept-Ranges: bytes");
  EXPECT_EQ(body, "456789");
}

}  // namespace
}  // namespace standin
