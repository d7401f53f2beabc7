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

// Builds the argument text through the JSON library, so backslashes in a Windows path are escaped
// as a real caller's would be.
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
      {"convert_image", R"J({"inputPath":"a.png","outputPath":7})J", true,
       "invalid args `outputPath` for command `convert_image`: invalid type: integer `7`, expected a string"},
      {"convert_image", R"J({"inputPath":"a.png","outputPath":["b.ico"]})J", true,
       "invalid args `outputPath` for command `convert_image`: invalid type: sequence, expected a string"},
      {"convert_image", R"J({"inputPath":"a.png","outputPath":false})J", true,
       "invalid args `outputPath` for command `convert_image`: invalid type: boolean `false`, expected a string"},
      {"convert_image", R"J({"inputPath":"a.png","keepAspect":"true"})J", true,
       "invalid args `keepAspect` for command `convert_image`: invalid type: string \"true\", expected a boolean"},
      {"convert_image", R"J({"inputPath":"a.png","keepAspect":1})J", true,
       "invalid args `keepAspect` for command `convert_image`: invalid type: integer `1`, expected a boolean"},
      {"convert_image", R"J({"inputPath":"a.png","keepAspect":{}})J", true,
       "invalid args `keepAspect` for command `convert_image`: invalid type: map, expected a boolean"},
      // The input is read first: its error wins over the others'.
      {"convert_image", R"J({"outputPath":1,"keepAspect":1})J", true,
       "invalid args `inputPath` for command `convert_image`: command convert_image missing required key inputPath"},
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
    // The payload is JSON even for a plain text, so the quotes belong to it.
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
  // The length 5 given above counts the NUL and ".png"; without it the string would end at the NUL
  // and be empty. The call answers with a failed conversion, as for a missing file.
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
  // The C++ literal holds single backslashes, C:\img\photo.ico. The expected text is a raw string,
  // so the doubled ones in it are really in the output.
  commands::ConvertResponse response{true, "변환 완료", std::string("C:\\img\\photo.ico")};
  EXPECT_EQ(commands::to_json(response), R"J({"success":true,"message":"변환 완료","output_path":"C:\\img\\photo.ico"})J");
}

TEST(CopyFile, CopiesReplacesAndReportsFailures) {
  TempDir dir;
  test_util::write_file(dir / "icon.ico", {1, 2, 3, 4});
  // The old file is longer than the new content, 100 bytes against 4, so a copy that wrote over it
  // without cutting it would leave 96 old bytes and fail the comparison.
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
  // The rows share one folder and run in order. Copying icon.ico onto itself must leave its four
  // bytes in place: emptying the destination before reading would destroy the source.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = commands::copy_file(c.source.string(), c.destination.string());
    EXPECT_EQ(r.success, c.success) << r.message;
    if (c.success) {
      EXPECT_EQ(r.message, "파일이 저장되었습니다: " + c.destination.string());
      // The path comes back as it was passed in, so the row with "." in it expects that spelling
      // and not a shortened one.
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

namespace keep_and_place {

namespace fs = std::filesystem;
using nlohmann::json;
using test_util::TempDir;

std::string text(const fs::path& p) { return platform::utf8_path(p); }

// The answer's text, whose key order counts.
std::string answer_text(const json& arguments, commands::SaveFolder* noted = nullptr) {
  auto r = noted ? commands::dispatch("convert_image", arguments.dump(), *noted)
                 : commands::dispatch("convert_image", arguments.dump());
  EXPECT_TRUE(r && r->ok);
  return r ? r->payload : std::string();
}

json convert(const json& arguments) { return json::parse(answer_text(arguments)); }

TEST(ConvertImage, OutputPathAndKeepAspectAreTakenAndNullMeansAbsent) {
  TempDir dir;
  // 4 x 2: kept in proportion, the 16 px image has transparent rows; stretched, none.
  const std::vector<uint8_t> rgb(4 * 2 * 3, 200);
  test_util::write_file(dir / "wide.png", test_util::encode_png(4, 2, 3, 8, rgb));
  fs::create_directory(dir / "elsewhere");
  test_util::write_file(dir / "elsewhere" / "chosen.ico", {'o', 'l', 'd'});

  commands::SaveFolder noted;
  const std::string chosen = text(dir / "elsewhere" / "chosen.ico");
  EXPECT_EQ(answer_text({{"inputPath", text(dir / "wide.png")}, {"outputPath", chosen}, {"keepAspect", true}}, &noted),
            R"J({"success":true,"message":"변환 완료","output_path":)J" + json(chosen).dump() + "}");
  EXPECT_EQ(noted.folder(), chosen.substr(0, chosen.size() - std::string("chosen.ico").size()));
  EXPECT_FALSE(fs::exists(dir / "wide.ico"));

  const json beside = convert({{"inputPath", text(dir / "wide.png")}, {"outputPath", nullptr}, {"keepAspect", nullptr}});
  EXPECT_EQ(beside["output_path"], text(dir / "wide.ico"));

  // The 16 px image is the last one stored; its top-left pixel tells the two apart.
  auto corner_alpha = [](const fs::path& icon) {
    const auto bytes = test_util::read_file(icon);
    const size_t entry = 6 + 16 * 5;
    const size_t length = bytes[entry + 8] | size_t{bytes[entry + 9]} << 8 | size_t{bytes[entry + 10]} << 16;
    const size_t offset = bytes[entry + 12] | size_t{bytes[entry + 13]} << 8 | size_t{bytes[entry + 14]} << 16;
    uint32_t w = 0, h = 0;
    const auto px = test_util::decode_png_rgba8(
        std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + length)),
        &w, &h);
    return px.at(3);
  };
  EXPECT_EQ(corner_alpha(dir / "elsewhere" / "chosen.ico"), 0) << "kept in proportion";
  EXPECT_EQ(corner_alpha(dir / "wide.ico"), 255) << "stretched, as without keepAspect";
}

TEST(ConvertImage, FailuresSayWhyInTheirOwnKeysAfterTheUnchangedThree) {
  TempDir dir;
  test_util::write_file(dir / "photo.png", test_util::tiny_png());
  fs::copy_file(test_util::data_path("corpus/png/made_jpeg_named.png"), dir / "really a jpeg.png");
  fs::copy_file(test_util::data_path("corpus/bmp/made_bomb_30000x30000.bmp"), dir / "huge.bmp");
  const std::string load = "변환 실패: 이미지 로드 실패: ";

  const std::string mismatch = answer_text({{"inputPath", text(dir / "really a jpeg.png")}});
  const std::string message = json::parse(mismatch)["message"];
  EXPECT_TRUE(message.starts_with(load + "Format error decoding Png")) << mismatch;
  EXPECT_EQ(mismatch, R"J({"success":false,"message":)J" + json(message).dump() +
                          R"J(,"output_path":null,"cause":"format_mismatch","content_format":"Jpeg","extension_format":"Png"})J");

  EXPECT_EQ(answer_text({{"inputPath", text(dir / "huge.bmp")}}),
            R"J({"success":false,"message":")J" + load +
                R"J(Memory limit exceeded","output_path":null,"cause":"too_large","width":30000,"height":30000})J");

  EXPECT_EQ(answer_text({{"inputPath", text(dir / "photo.png")}, {"outputPath", text(dir / "gone" / "photo.ico")}}),
            R"J({"success":false,"message":"변환 실패: 파일 생성 실패: )J" + test_util::missing_folder_text() +
                R"J(","output_path":null,"cause":"folder_missing"})J");
  const auto copied = commands::copy_file(text(dir / "photo.png"), text(dir / "gone" / "copy.png"));
  EXPECT_EQ(copied.cause, base::Cause::FolderMissing) << copied.message;
  EXPECT_TRUE(commands::to_json(copied).ends_with(R"J("output_path":null,"cause":"folder_missing"})J"));
  const auto unreadable = commands::copy_file(text(dir / "none.png"), text(dir / "copy.png"));
  EXPECT_EQ(unreadable.cause, base::Cause::None) << "the source's failure is no fault of the destination";

  // Successes and failures the native side cannot explain keep their three keys.
  EXPECT_EQ(convert({{"inputPath", text(dir / "photo.png")}}).size(), 3u);
  EXPECT_EQ(convert({{"inputPath", text(dir / "none.png")}}).size(), 3u);

  const auto refusing = test_util::refusing_folder(dir);
  if (!refusing) GTEST_SKIP() << "no folder here refuses this process";
  for (const json& arguments : {json{{"inputPath", text(dir / "photo.png")}, {"outputPath", text(*refusing / "photo.ico")}}}) {
    const json refused = convert(arguments);
    EXPECT_EQ(refused["cause"], "not_writable") << refused;
    EXPECT_EQ(refused.size(), 4u) << refused;
  }
  const auto copy_refused = commands::copy_file(text(dir / "photo.png"), text(*refusing / "copy.png"));
  EXPECT_EQ(copy_refused.cause, base::Cause::NotWritable) << copy_refused.message;
  if (refusing->parent_path() == dir.path()) fs::permissions(*refusing, fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace keep_and_place
