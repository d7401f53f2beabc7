#include "commands.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/files.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_util::TempDir;

using test_util::tiny_png;

std::string args(std::initializer_list<std::pair<const char*, json>> kv) {
  json o = json::object();
  for (const auto& [k, v] : kv) o[k] = v;
  return o.dump();
}

TEST(Dispatch, RejectsUnknownNamesAndUnreadableArguments) {
  const struct {
    const char* name;
    std::string args;
    bool handled;
    std::string rejection;  // empty: answered
  } cases[] = {
      {"Convert_image", "{}", false, ""},
      {"convert_image ", "{}", false, ""},
      {"open", "{}", false, ""},
      {"plugin:dialog|open", "{}", false, ""},
      {"convert_image", R"J({"input_path":"a.png"})J", true,
       "invalid args `inputPath` for command `convert_image`: command convert_image missing required key inputPath"},
      {"convert_image", R"J({"inputPath":5})J", true,
       "invalid args `inputPath` for command `convert_image`: invalid type: integer `5`, expected a string"},
      {"convert_image", R"J({"inputPath":null})J", true,
       "invalid args `inputPath` for command `convert_image`: invalid type: null, expected a string"},
      {"convert_image", "\x89PNG raw bytes", true,
       "invalid args `inputPath` for command `convert_image`: the arguments are not a JSON object"},
      {"copy_file", "{}", true,
       "invalid args `source` for command `copy_file`: command copy_file missing required key source"},
      {"copy_file", R"J({"source":"a"})J", true,
       "invalid args `destination` for command `copy_file`: command copy_file missing required key destination"},
      {"copy_file", R"J({"source":true,"destination":1})J", true,
       "invalid args `source` for command `copy_file`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    const auto r = commands::dispatch(c.name, c.args);
    EXPECT_EQ(r.has_value(), c.handled);
    if (!r) continue;
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->payload, c.rejection);
  }
}

TEST(Dispatch, GetVersionIgnoresItsArguments) {
  for (const char* a : {"{}", R"J({"x":1})J", "not json", ""}) {
    const auto r = commands::dispatch("get_version", a);
    ASSERT_TRUE(r && r->ok);
    EXPECT_EQ(r->payload, "\"unknown\"");
  }
}

TEST(Dispatch, ConvertImageAnswersCompactOrderedJson) {
  TempDir dir;
  const fs::path src = dir / "한글 画像.png";  // non-ASCII and a blank stay unescaped
  test_util::write_file(src, tiny_png());
  auto r = commands::dispatch("convert_image", args({{"inputPath", src.string()}}));
  ASSERT_TRUE(r && r->ok);
  // Only the separators are escaped (Windows paths have backslashes).
  const std::string want_path = json((dir / "한글 画像.ico").string()).dump();
  EXPECT_EQ(r->payload, R"J({"success":true,"message":"변환 완료","output_path":)J" + want_path + "}");
  EXPECT_NE(r->payload.find("한글 画像.ico"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "한글 画像.ico"));

  r = commands::dispatch("convert_image", args({{"inputPath", (dir / "none.png").string()}}));
  ASSERT_TRUE(r && r->ok) << "a failed conversion is an answer, not a rejection";
  EXPECT_EQ(r->payload,
            R"J({"success":false,"message":"변환 실패: 이미지 로드 실패: )J" + test_util::missing_file_text() +
                R"J(","output_path":null})J");

  // Cut at the NUL, the path named the existing source, and so did every output name
  // tried: the call never ended.
  r = commands::dispatch("convert_image", args({{"inputPath", src.string() + std::string("\0.png", 5)}}));
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->payload,
            R"J({"success":false,"message":"변환 실패: 이미지 로드 실패: strings passed to WinAPI cannot contain NULs","output_path":null})J");
}

// The names the converter tool takes, through the page's command: same engine, same
// platform layer, and the answer keeps its three keys.
TEST(Dispatch, ConvertImageTakesEveryNameTheSystemAllows) {
  TempDir dir;
  const std::string folder = platform::utf8_path(dir.path());
  const std::string stem(251, 'n');
  test_util::write_file(dir / (stem + ".png"), tiny_png());
  test_util::write_file(dir / "photo.txt", {'t'});
  fs::create_directory(dir / "folder.png");
#ifdef _WIN32
  // Made through the extended form: any other would open the device.
  const std::string device_dir = "\\\\?\\" + platform::utf8_path(fs::absolute(dir.path()).lexically_normal()) + "\\";
  {
    auto source = platform::OutputFile::create_new(device_dir + "NUL.tar.png");
    ASSERT_TRUE(source) << source.error().message;
    ASSERT_TRUE(source->write(tiny_png()));
    ASSERT_TRUE(source->close());
  }
  const std::string device_icon = device_dir + "NUL_.tar.ico";
  const std::string stream_answer =
      "변환 실패: 이미지 로드 실패: A ':' after the drive names a hidden data stream of a file, not a file";
  const std::string folder_answer = "변환 실패: 이미지 로드 실패: " + std::string(platform::IS_A_FOLDER_TEXT);
#else
  const std::string device_dir = folder + "/";
  test_util::write_file(dir / "NUL.tar.png", tiny_png());
  const std::string device_icon = device_dir + "NUL.tar.ico";
  const std::string stream_answer = "변환 실패: 이미지 로드 실패: " + test_util::missing_file_text();
  const std::string folder_answer = "변환 실패: 이미지 로드 실패: Is a directory (os error 21)";
#endif
  const struct {
    const char* what;
    std::string input;
    std::optional<std::string> output_path;  // nullopt: a failure with `message`
    std::string message;
  } cases[] = {
      {"the longest stem", platform::utf8_path(dir / (stem + ".png")), platform::utf8_path(dir / (stem + ".ico")), ""},
      {"the longest stem again", platform::utf8_path(dir / (stem + ".png")),
       platform::utf8_path(dir / (std::string(247, 'n') + "_(1).ico")), ""},
      {"a device stem", device_dir + "NUL.tar.png", device_icon, ""},
      {"a stream of a file", platform::utf8_path(dir / "photo.txt") + ":evil.png", std::nullopt, stream_answer},
      {"a folder", platform::utf8_path(dir / "folder.png"), std::nullopt, folder_answer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = commands::dispatch("convert_image", args({{"inputPath", c.input}}));
    ASSERT_TRUE(r && r->ok);
    const json answer = json::parse(r->payload);
    EXPECT_EQ(answer.size(), 3u) << r->payload;
    if (c.output_path) {
      EXPECT_EQ(answer["success"], true) << r->payload;
      EXPECT_EQ(answer["output_path"], *c.output_path);
      EXPECT_GT(test_util::read_file(platform::path_from_utf8(*c.output_path)).size(), 6u);
    } else {
      EXPECT_EQ(answer["success"], false);
      EXPECT_EQ(answer["message"], c.message);
      EXPECT_TRUE(answer["output_path"].is_null());
    }
  }
  EXPECT_EQ(test_util::read_file(dir / "photo.txt"), std::vector<uint8_t>{'t'});
#ifdef _WIN32
  // The ordinary calls that empty the test folder would open the device.
  EXPECT_TRUE(platform::remove_file(device_dir + "NUL.tar.png"));
#endif
}

TEST(Dispatch, WindowsPathBackslashesAreEscapedInJson) {
  commands::ConvertResponse response{true, "변환 완료", std::string("C:\\img\\photo.ico")};
  EXPECT_EQ(commands::to_json(response), R"J({"success":true,"message":"변환 완료","output_path":"C:\\img\\photo.ico"})J");
}

TEST(CopyFile, CopiesReplacesAndReportsFailures) {
  TempDir dir;
  test_util::write_file(dir / "icon.ico", {1, 2, 3, 4});
  test_util::write_file(dir / "old.ico", std::vector<uint8_t>(100, 9));

  const struct {
    const char* name;
    fs::path source, destination;
    bool success;
    std::string message_end;
  } cases[] = {
      {"to a new file", dir / "icon.ico", dir / "copy.ico", true, ""},
      {"over an existing file", dir / "icon.ico", dir / "old.ico", true, ""},
      {"onto itself", dir / "icon.ico", dir / "icon.ico", true, ""},
      {"onto itself by another spelling", dir / "icon.ico", dir / "." / "icon.ico", true, ""},
      {"missing source", dir / "nope.ico", dir / "x.ico", false, test_util::missing_file_text()},
      {"into a missing folder", dir / "icon.ico", dir / "no" / "x.ico", false, test_util::missing_folder_text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = commands::copy_file(c.source.string(), c.destination.string());
    EXPECT_EQ(r.success, c.success) << r.message;
    if (c.success) {
      EXPECT_EQ(r.message, "파일이 저장되었습니다: " + c.destination.string());
      EXPECT_EQ(r.output_path, c.destination.string());
      EXPECT_EQ(test_util::read_file(c.destination), (std::vector<uint8_t>{1, 2, 3, 4}));
    } else {
      EXPECT_TRUE(r.message.starts_with("파일 복사 실패: ")) << r.message;
      EXPECT_TRUE(r.message.ends_with(c.message_end)) << r.message;
      EXPECT_FALSE(r.output_path);
    }
  }
  auto nul = commands::dispatch("copy_file", R"J({"source":"a\u0000b","destination":"c"})J");
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->payload,
            R"J({"success":false,"message":"파일 복사 실패: strings passed to WinAPI cannot contain NULs","output_path":null})J");
}

}  // namespace
