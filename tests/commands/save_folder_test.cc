// The folder the save dialog starts in: the commands note the folder of each icon that
// convert_image writes, and nothing else.
#include "save_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/files.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

// Checks which folder commands::SaveFolder remembers, first by handing note_icon plain path
// strings, then by sending commands through commands::dispatch with real files on disk. The first
// test fixes how a folder is cut from an icon's path, the second which calls count as writing an
// icon. Each case starts with a new SaveFolder, so cases do not affect one another, but the order
// of calls inside a case does matter.
TEST(SaveFolder, KeepsTheFolderOfTheLastIconNoted) {
  const struct {
    const char* name;
    std::vector<const char*> icons;
    // The folder with its closing separator, or nullopt while no icon has been noted.
    std::optional<std::string> want;
  } cases[] = {
      {"before any icon", {}, std::nullopt},
      {"one icon", {"/home/me/사진 폴더/photo.ico"}, "/home/me/사진 폴더/"},
      {"the latest icon wins", {"/tmp/a/x.ico", "/home/me/사진 폴더/photo.ico"}, "/home/me/사진 폴더/"},
      {"a Windows folder keeps its separator", {"C:\\Users\\me\\photo.ico"}, "C:\\Users\\me\\"},
      {"a path without a folder is no folder", {"/tmp/a/x.ico", "photo.ico"}, "/tmp/a/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    commands::SaveFolder folder;
    for (const char* icon : c.icons) folder.note_icon(icon);
    EXPECT_EQ(folder.folder(), c.want);
  }
}

// The dispatcher takes its arguments as JSON text, not as a JSON object.
std::string arguments(const nlohmann::json& object) { return object.dump(); }

// The path goes in as UTF-8, which JSON text requires; the Korean folder name below depends on it.
std::string convert_args(const fs::path& input) {
  return arguments({{"inputPath", platform::utf8_path(input)}});
}

// Calls through the dispatcher, which notes in `folder`.
void dispatch(commands::SaveFolder& folder, std::string_view name, const std::string& args) {
  (void)commands::dispatch(name, args, folder);
}

// Two folders with one picture each, so the remembered folder tells which conversion was noted
// last.
TEST(SaveFolder, OnlyAnIconWrittenByConvertImageIsNoted) {
  TempDir dir;
  const fs::path pictures = dir / "사진 폴더";
  const fs::path other = dir / "other";
  fs::create_directories(pictures);
  fs::create_directories(other);
  const auto png = test_util::encode_png(2, 2, 3, 8, std::vector<uint8_t>(12, 90));
  test_util::write_file(pictures / "photo.png", png);
  test_util::write_file(other / "x.png", png);
  // A path with an empty last part ends in the system's separator, as the icon's folder does.
  const std::string in_pictures = platform::utf8_path(pictures / "");
  const std::string in_other = platform::utf8_path(other / "");

  const struct {
    const char* name;
    // Command names with their JSON arguments, sent in this order.
    std::vector<std::pair<const char*, std::string>> calls;
    std::optional<std::string> want;
  } cases[] = {
      {"after a conversion", {{"convert_image", convert_args(pictures / "photo.png")}}, in_pictures},
      {"the latest icon wins",
       {{"convert_image", convert_args(other / "x.png")}, {"convert_image", convert_args(pictures / "photo.png")}},
       in_pictures},
      {"a failed conversion is no icon",
       {{"convert_image", convert_args(other / "x.png")}, {"convert_image", convert_args(pictures / "none.png")}},
       in_other},
      {"a rejected call is no icon", {{"convert_image", arguments({{"inputPath", 7}})}}, std::nullopt},
      {"another command's output_path is not an icon",
       {{"copy_file", arguments({{"source", platform::utf8_path(other / "x.png")},
                                 {"destination", platform::utf8_path(pictures / "copy.ico")}})}},
       std::nullopt},
      {"a command that writes nothing", {{"get_version", "{}"}}, std::nullopt},
  };
  // The cases share the files on disk, so photo.png is converted more than once and its icon's
  // name may vary. Only the folder is compared, which stays the same.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    commands::SaveFolder folder;
    for (const auto& [name, args] : c.calls) dispatch(folder, name, args);
    EXPECT_EQ(folder.folder(), c.want);
  }
}

}  // namespace
