// The save dialog's starting folder: the folder of the icon the converter wrote last goes
// in front of a default name that has none.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "save_folder.h"

namespace {

struct Step {
  const char* command;  // a command answer to pass through first, or nullptr
  bool ok;              // whether the command call itself succeeded
  const char* payload;
};

// Runs the commands through the wrapped handler, then one save call through the wrapped
// dialog service; answers the arguments the service was given.
std::string save_args_after(const std::vector<Step>& steps, const std::string& save_args) {
  // One object serves both wrappers: the folder learned from command answers reaches the dialog
  // call through it.
  host::SaveFolder folder;
  // The handler below holds this list and the counter by reference, so both must outlive every
  // call to commands.
  std::vector<Step> pending = steps;
  size_t next = 0;
  // Answers are handed out in list order whatever command is named, so the name matters only to
  // the wrapper. A call beyond the last step would make at() throw.
  auto commands = folder.watch_commands([&](std::string_view, std::string_view) {
    const Step& s = pending.at(next++);
    return std::optional<host::Answer>(host::Answer{s.ok, s.payload});
  });
  // The answers are dropped because only their effect on the noted folder matters here; all steps
  // must run before the save call.
  for (const Step& s : steps) (void)commands(s.command, "{}");
  // Holds what the service received after the wrapper had its chance to change it.
  std::string seen;
  auto dialogs = folder.watch_dialogs([&](std::string_view, std::string_view args, host::Reply reply) {
    seen = std::string(args);
    reply(host::Answer{true, "null"});
  });
  // Shows that the service's reply still reaches the caller, within the call itself.
  bool answered = false;
  dialogs("save", save_args, [&](host::Answer) { answered = true; });
  EXPECT_TRUE(answered);
  return seen;
}

// The name has no folder of its own, so the outcome depends wholly on the steps run before the
// save.
const char ICON_OPTIONS[] = R"({"options":{"defaultPath":"icon.ico","filters":[{"extensions":["ico"],"name":"Icon"}]}})";

}  // namespace

// Each case starts with a fresh SaveFolder, so no folder carries over from one row to the next.
// The rows vary two things: which command answers may set the folder, and which save arguments may
// take it.
TEST(SaveFolder, BareDefaultNameGoesToTheFolderOfTheLastIcon) {
  // Cutting the path after its last separator drops "photo.ico" and leaves "/home/me/사진 폴더/",
  // which then goes before "icon.ico". The input icon's own name must not show up in the result.
  const char* converted = R"({"success":true,"message":"done","output_path":"/home/me/사진 폴더/photo.ico"})";
  const char* in_folder =
      R"({"options":{"defaultPath":"/home/me/사진 폴더/icon.ico","filters":[{"extensions":["ico"],"name":"Icon"}]}})";
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string args;
    std::string want;
  } cases[] = {
      {"after a conversion", {{"convert_image", true, converted}}, ICON_OPTIONS, in_folder},
      {"before any conversion", {}, ICON_OPTIONS, ICON_OPTIONS},
      {"the latest icon wins",
       {{"convert_image", true, R"({"success":true,"message":"","output_path":"/tmp/a/x.ico"})"},
        {"convert_image", true, converted}},
       ICON_OPTIONS, in_folder},
      {"a failed conversion is no icon",
       {{"convert_image", true, converted},
        {"convert_image", true, R"({"success":false,"message":"broken","output_path":null})"}},
       ICON_OPTIONS, in_folder},
      {"a rejected call is no icon",
       {{"convert_image", false, R"("invalid args `inputPath` for command `convert_image`")"}}, ICON_OPTIONS,
       ICON_OPTIONS},
      {"another command's output_path is not an icon",
       {{"copy_file", true, R"({"success":true,"message":"","output_path":"/elsewhere/copy.ico"})"}},
       ICON_OPTIONS, ICON_OPTIONS},
      {"a default with its own folder stays",
       {{"convert_image", true, converted}},
       R"({"options":{"defaultPath":"/chosen/icon.ico"}})",
       R"({"options":{"defaultPath":"/chosen/icon.ico"}})"},
      {"a backslash counts as a folder",
       {{"convert_image", true, converted}},
       R"({"options":{"defaultPath":"sub\\icon.ico"}})",
       R"({"options":{"defaultPath":"sub\\icon.ico"}})"},
      {"no default name stays so", {{"convert_image", true, converted}}, R"({"options":{}})", R"({"options":{}})"},
      {"unreadable arguments go on unchanged",
       {{"convert_image", true, converted}},
       R"({"options":{"defaultPath":7}})",
       R"({"options":{"defaultPath":7}})"},
      {"a Windows folder keeps its separator",
       {{"convert_image", true, R"({"success":true,"message":"","output_path":"C:\\Users\\me\\photo.ico"})"}},
       ICON_OPTIONS,
       R"({"options":{"defaultPath":"C:\\Users\\me\\icon.ico","filters":[{"extensions":["ico"],"name":"Icon"}]}})"},
  };
  // The trace names the failing row, since all rows share one assertion.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(save_args_after(c.steps, c.args), c.want);
  }
}

// A folder is noted first, so unchanged arguments can't be explained by there being nothing to
// add.
TEST(SaveFolder, OnlyTheSaveDialogIsChanged) {
  host::SaveFolder folder;
  // Gives the same successful answer to any command; the call below must still be named
  // convert_image for its path to count.
  auto commands = folder.watch_commands([](std::string_view, std::string_view) {
    return std::optional<host::Answer>(
        host::Answer{true, R"({"success":true,"message":"","output_path":"/pics/photo.ico"})"});
  });
  (void)commands("convert_image", "{}");
  // The noted folder keeps its trailing separator: "/pics/photo.ico" gives "/pics/". Checking it
  // here proves the open call below runs with a folder in place.
  EXPECT_EQ(folder.folder(), std::optional<std::string>("/pics/"));
  std::string seen;
  auto dialogs = folder.watch_dialogs([&](std::string_view, std::string_view args, host::Reply reply) {
    seen = std::string(args);
    reply(host::Answer{true, "null"});
  });
  // A bare name again, which a save call would turn into "/pics/photo.png".
  const std::string open_args = R"({"options":{"defaultPath":"photo.png"}})";
  dialogs("open", open_args, [](host::Answer) {});
  EXPECT_EQ(seen, open_args);
}
