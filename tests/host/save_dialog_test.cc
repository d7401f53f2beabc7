// The save dialog's starting folder: the folder it is given goes in front of a default
// name that has none; every other call passes unchanged.
#include "save_dialog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// One call through the wrapped dialog service, with `folder` as the noted folder;
// answers the arguments the service was given.
std::string args_seen(std::string_view operation, const std::string& args, std::optional<std::string> folder) {
  // Stays empty if the service is never reached, so a swallowed call fails the comparison with any
  // of the arguments wanted below.
  std::string seen;
  auto dialogs = host::save_in_folder(
      [&](std::string_view, std::string_view given, host::Reply reply) {
        seen = std::string(given);
        reply(host::Answer{true, "null"});
      },
      [folder] { return folder; });
  // The reply must come back through the wrapper before dialogs returns, because the flag is
  // checked straight after the call.
  bool answered = false;
  dialogs(operation, args, [&](host::Answer) { answered = true; });
  EXPECT_TRUE(answered);
  return seen;
}

// A bare file name with filters beside it: the filters must survive when the name is rewritten.
const char ICON_OPTIONS[] = R"({"options":{"defaultPath":"icon.ico","filters":[{"extensions":["ico"],"name":"Icon"}]}})";

TEST(SaveDialog, BareDefaultNameGoesToTheNotedFolder) {
  const std::string pictures = "/home/me/사진 폴더/";
  // The folder already ends in its separator, so the name is simply appended: "/home/me/사진 폴더/"
  // and "icon.ico" give this path. Texts are compared exactly, so key order, spacing and unescaped
  // Korean letters count too.
  const char* in_folder =
      R"({"options":{"defaultPath":"/home/me/사진 폴더/icon.ico","filters":[{"extensions":["ico"],"name":"Icon"}]}})";
  const struct {
    const char* name;
    std::optional<std::string> folder;
    std::string args;
    std::string want;
  } cases[] = {
      {"after a conversion", pictures, ICON_OPTIONS, in_folder},
      {"before any conversion", std::nullopt, ICON_OPTIONS, ICON_OPTIONS},
      {"a default with its own folder stays", pictures, R"({"options":{"defaultPath":"/chosen/icon.ico"}})",
       R"({"options":{"defaultPath":"/chosen/icon.ico"}})"},
      {"a backslash counts as a folder", pictures, R"({"options":{"defaultPath":"sub\\icon.ico"}})",
       R"({"options":{"defaultPath":"sub\\icon.ico"}})"},
      {"no default name stays so", pictures, R"({"options":{}})", R"({"options":{}})"},
      {"an empty default name stays so", pictures, R"({"options":{"defaultPath":""}})",
       R"({"options":{"defaultPath":""}})"},
      {"unreadable arguments go on unchanged", pictures, R"({"options":{"defaultPath":7}})",
       R"({"options":{"defaultPath":7}})"},
      {"arguments that are not JSON go on unchanged", pictures, "not json", "not json"},
      {"a Windows folder keeps its separator", "C:\\Users\\me\\", ICON_OPTIONS,
       R"({"options":{"defaultPath":"C:\\Users\\me\\icon.ico","filters":[{"extensions":["ico"],"name":"Icon"}]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(args_seen("save", c.args, c.folder), c.want);
  }
}

TEST(SaveDialog, OnlyTheSaveDialogIsChanged) {
  // The default name is bare and a folder is given, so under "save" it would become
  // "/pics/photo.png"; only the operation name keeps it as it is.
  const std::string open_args = R"({"options":{"defaultPath":"photo.png"}})";
  EXPECT_EQ(args_seen("open", open_args, "/pics/"), open_args);
}

}  // namespace
