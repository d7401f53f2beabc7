// Call routing: which handler a page call reaches, and the texts of its rejections.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge.h"

using nlohmann::json;

namespace {

// Records what the services asked of the desktop and answers from a script.
class FakeDesktop : public host::Desktop {
 public:
  // Entries appear in call order, one per request, as "open-dialog", "save-dialog" or "open " plus
  // the address. The routing cases compare the whole list, so a second or stray request fails them
  // just as a wrong one does.
  std::vector<std::string> log;
  // An empty optional plays a user who cancels the dialog. Set it before the call, because the
  // dialog is answered from inside it.
  std::optional<std::vector<std::string>> open_answer;
  std::optional<std::string> save_answer;
  host::OpenDialogOptions last_open;
  host::SaveDialogOptions last_save;

  // Calls done before returning, so the answer is already there when Harness::call looks for it. A
  // version that answered later would make call() report the page call as unanswered.
  void choose_files_to_open(const host::OpenDialogOptions& o,
                            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    log.push_back("open-dialog");
    last_open = o;
    done(open_answer);
  }
  void choose_file_to_save(const host::SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
    log.push_back("save-dialog");
    last_save = o;
    done(save_answer);
  }
  host::Status open_uri(const std::string& uri) override {
    log.push_back("open " + uri);
    return base::ok();
  }
};

// The command handler captures this, so a Harness has to stay where it was built: moving it would
// leave the handler writing to the old object. The desktop is declared before the bridge and is
// therefore destroyed after it.
struct Harness {
  FakeDesktop desktop;
  std::vector<std::string> commands_seen;
  host::Builder builder;
  std::unique_ptr<host::Bridge> bridge;

  Harness() {
    builder.service("dialog", host::dialog_service(desktop));
    builder.service("shell", host::shell_service(desktop));
    builder.commands([this](std::string_view name, std::string_view args) {
      commands_seen.emplace_back(name);
      using A = std::optional<host::Answer>;
      if (name == "get_version") return A{{true, "\"unknown\""}};
      // Looks for the bare text inputPath in the arguments instead of parsing them. That is enough
      // to tell the two spellings apart: {"input_path":...} lacks it and is rejected,
      // {"inputPath":...} passes on to the success answer.
      if (name == "convert_image" && args.find("inputPath") == std::string_view::npos)
        return A{{false, "invalid args `inputPath` for command `convert_image`: ..."}};
      if (name == "convert_image") return A{{true, R"({"success":true})"}};
      // No answer means the name is no command. The routing cases expect this to reach the page as
      // "Command open not found", a text that is not written here.
      return A{};
    });
    bridge = std::make_unique<host::Bridge>(builder, host::allow_list());
  }

  // The defaults describe an ordinary call from the application's own start page with no
  // arguments. The window is fixed to "main", the one the allow-list names.
  host::Answer call(std::string_view name, std::string_view args = "{}",
                    std::string_view page = "vellumet://app/index.html") {
    std::optional<host::Answer> got;
    // The callback writes to a local by reference, so it must run before this function returns.
    // FakeDesktop and the scripted commands both answer at once, which keeps that true.
    bridge->invoke({"main", page}, name, args, [&](host::Answer a) { got = std::move(a); });
    EXPECT_TRUE(got) << name << " was never answered";
    // EXPECT_TRUE lets the test go on after a missing answer. The placeholder avoids reading an
    // empty optional and then fails the payload checks visibly.
    return got.value_or(host::Answer{false, "<no answer>"});
  }
};

}  // namespace

TEST(Routing, RegistrationsInOrder) {
  Harness h;
  // ASSERT stops here on a wrong count, since the next lines index the list.
  ASSERT_EQ(h.builder.services().size(), 2u);
  EXPECT_EQ(h.builder.services()[0].first, "dialog");
  EXPECT_EQ(h.builder.services()[1].first, "shell");
}

TEST(Routing, NamesReachTheirHandler) {
  const struct {
    const char* name;
    const char* args;
    bool ok;
    const char* payload;
    const char* command_seen;  // what the dispatcher saw, "" for nothing
    const char* desktop_saw;   // what the desktop was asked, "" for nothing
  } cases[] = {
      {"get_version", "{}", true, "\"unknown\"", "get_version", ""},
      {"convert_image", R"({"inputPath":"/x.png"})", true, R"({"success":true})", "convert_image", ""},
      {"convert_image", R"({"input_path":"/x.png"})", false, "invalid args `inputPath` for command `convert_image`: ...",
       "convert_image", ""},
      {"open", "{}", false, "Command open not found", "open", ""},
      {"Get_version", "{}", false, "Command Get_version not found", "Get_version", ""},
      {"plugin:dialog|open", "{}", true, "\"/home/u/pic.png\"", "", "open-dialog"},
      {"plugin:dialog|save", R"({"options":{"defaultPath":"icon.ico"}})", true, "\"/home/u/icon.ico\"", "",
       "save-dialog"},
      {"plugin:dialog|message", R"({"message":"hi"})", false, "Command plugin:dialog|message not allowed by ACL", "",
       ""},
      {"plugin:shell|execute", R"({"program":"sh"})", false, "Command plugin:shell|execute not allowed by ACL", "", ""},
      {"plugin:nothing|open", "{}", false, "Command plugin:nothing|open not allowed by ACL", "", ""},
      {"plugin:shell|open", R"({"path":"https://example.com/x"})", true, "null", "", "open https://example.com/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps both logs empty at the start, so the comparisons below see
    // the traces of this one call.
    Harness h;
    h.desktop.open_answer = std::vector<std::string>{"/home/u/pic.png"};
    h.desktop.save_answer = "/home/u/icon.ico";
    const host::Answer a = h.call(c.name, c.args);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.payload, c.payload);
    // *c.command_seen is the first character, which is zero for "". An empty text thus expects an
    // empty list, not a list holding one empty name.
    EXPECT_EQ(h.commands_seen, *c.command_seen ? std::vector<std::string>{c.command_seen} : std::vector<std::string>{});
    EXPECT_EQ(h.desktop.log, *c.desktop_saw ? std::vector<std::string>{c.desktop_saw} : std::vector<std::string>{});
  }
}

TEST(Routing, OperationsRefusedForAnotherOrigin) {
  Harness h;
  // An operation that the routing cases show as allowed, with the page address as the one
  // difference. The rejection has the same wording as for an operation that is not on the list.
  const host::Answer a = h.call("plugin:dialog|open", "{}", "https://example.com/");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Command plugin:dialog|open not allowed by ACL");
  EXPECT_TRUE(h.desktop.log.empty());
}

TEST(DialogService, PassesThePageOptionsAndAnswersPathOrNull) {
  Harness h;
  h.call("plugin:dialog|open",
         R"({"options":{"multiple":false,"filters":[{"name":"Image","extensions":["png","jpg","jpeg","bmp","gif"]}]}})");
  ASSERT_EQ(h.desktop.last_open.filters.size(), 1u);
  EXPECT_EQ(h.desktop.last_open.filters[0].name, "Image");
  EXPECT_EQ(h.desktop.last_open.filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "bmp", "gif"}));
  EXPECT_FALSE(h.desktop.last_open.multiple);

  // Without a scripted answer the dialog counts as cancelled. The page gets a success carrying
  // null, not an error, so its promise resolves.
  h.desktop.save_answer.reset();
  const host::Answer cancelled =
      h.call("plugin:dialog|save", R"({"options":{"defaultPath":"icon.ico","filters":[{"name":"Icon","extensions":["ico"]}]}})");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.payload, "null");
  EXPECT_EQ(h.desktop.last_save.default_path, "icon.ico");
  ASSERT_EQ(h.desktop.last_save.filters.size(), 1u);
  EXPECT_EQ(h.desktop.last_save.filters[0].extensions, std::vector<std::string>{"ico"});

  // A path with a backslash and non-ASCII letters survives as one JSON string.
  h.desktop.open_answer = std::vector<std::string>{"C:\\사진\\a b.png"};
  const host::Answer chosen = h.call("plugin:dialog|open", "{}");
  EXPECT_EQ(json::parse(chosen.payload), "C:\\사진\\a b.png");

  // Two paths with "multiple" set come back as a JSON array, while the single choice above came
  // back as a plain string. The page sees a different shape depending on its own option.
  h.desktop.open_answer = std::vector<std::string>{"/a.png", "/b.png"};
  const host::Answer many = h.call("plugin:dialog|open", R"({"options":{"multiple":true}})");
  EXPECT_EQ(json::parse(many.payload), json::array({"/a.png", "/b.png"}));

  const host::Answer bad = h.call("plugin:dialog|open", R"({"options":{"filters":"png"}})");
  EXPECT_FALSE(bad.ok);
  // rfind with position 0 finds the text only at the very start, so this is a prefix test. What
  // follows the colon is left open.
  EXPECT_EQ(bad.payload.rfind("invalid args `options` for command `open`: ", 0), 0u) << bad.payload;
}

TEST(ShellService, OpensOnlyMatchingAddresses) {
  const struct {
    const char* args;
    bool opened;
  } cases[] = {
      {R"({"path":"https://example.com/help"})", true},
      {R"({"path":"http://a.b"})", true},
      {R"({"path":"mailto:someone@example.com"})", true},
      {R"({"path":"tel:0123"})", true},
      {R"({"path":"file:///etc/passwd"})", false},
      {R"({"path":"https://-example.com"})", false},
      {R"({"path":"https://"})", false},
      {R"({"path":"/usr/bin/xterm"})", false},
      {R"x({"path":"javascript:alert(1)"})x", false},
      {R"({"path":42})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Harness h;
    const host::Answer a = h.call("plugin:shell|open", c.args);
    EXPECT_EQ(a.ok, c.opened) << a.payload;
    // Counts the desktop's log as well as the answer: a refused address must not have been opened
    // before the refusal was sent.
    EXPECT_EQ(h.desktop.log.size(), c.opened ? 1u : 0u);
  }
}

// The rule is the pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ ; each case
// below is what that pattern answers.
TEST(ShellService, MatcherFollowsThePattern) {
  const struct {
    const char* address;
    bool opens;
  } cases[] = {
      {"https://example.com", true}, {"http://xy", true},       {"https://_a", true},  {"https://a b", true},
      {"mailto:ab", true},           {"tel:12", true},          {"http://x", false},   {"https://-a", false},
      {"https://", false},           {"https:/x.com", false},   {"HTTPS://example.com", false},
      {"mailto:a", false},           {"mailto:", false},        {"tel:1", false},      {"tel:+4930", false},
      {"ftp://x.y", false},          {"file:///etc", false},    {" https://example.com", false},
      {"javascript:x", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host::shell_may_open(c.address), c.opens) << c.address;
}
