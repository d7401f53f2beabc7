// The whole page-call path without a window: the core's start script runs in a
// JavaScriptCore context that stands in for the page, its posts reach the core through a
// fake backend, the real dispatcher and services answer, and the answer texts settle the
// page's promises by id. Both ways a web view carries texts are covered: a named message
// handler with a receiver function (WebKit), and a channel with "message" events (WebView2).
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <map>
#include <set>

#include "app.h"
#include "backend.h"
#include "commands.h"
#include "test_util.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The parameter of the PageCalls tests. It decides how FakePage exposes postMessage and how
// deliver() hands answers back.
enum class Transport { MessageHandler, WebMessage };

// jsc_value_to_string hands over a newly allocated text, so it is copied and then freed here. The
// reference to the value itself stays with the caller.
std::string to_string(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// A page: a JavaScriptCore context with a `window` and the web view's message channel.
// Posts are queued as a web view queues them, and reach the host on pump().
class FakePage {
 public:
  FakePage(Transport transport, std::string uri) : transport_(transport), uri_(std::move(uri)), js_(jsc_context_new()) {
    // A bare JavaScriptCore context has no window object. Making the global object answer to that
    // name lets the start script's definitions be found both with and without the prefix.
    eval("var window = this;");
    // The function gets this as its user data, so the page must stay at one address; that is why
    // copying is deleted below. It queues the text and calls nothing in the host, and anything but
    // a string is queued as a marker that is not valid JSON.
    JSCValue* post = jsc_value_new_function(js_, "postMessage", G_CALLBACK(+[](JSCValue* message, gpointer self) {
                                              static_cast<FakePage*>(self)->queued_.push_back(
                                                  jsc_value_is_string(message) ? to_string(message) : "<not a text>");
                                            }),
                                            this, nullptr, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(js_);
    if (transport == Transport::MessageHandler) {
      // The channel name comes from the host's own constant, so the start script and this page
      // cannot drift apart unnoticed.
      eval("window.webkit = { messageHandlers: { " + std::string(host::PAGE_CHANNEL) + ": {} } };");
      JSCValue* channel = jsc_context_evaluate(js_, ("window.webkit.messageHandlers." + std::string(host::PAGE_CHANNEL)).c_str(), -1);
      jsc_value_object_set_property(channel, "postMessage", post);
      g_object_unref(channel);
    } else {
      // Keeps listeners for "message" and ignores other event types, so a script that subscribed
      // under another name would never see an answer.
      eval("window.chrome = { webview: { listeners: [], addEventListener: function (type, f) {"
           " if (type === 'message') this.listeners.push(f); } } };");
      JSCValue* webview = jsc_context_evaluate(js_, "window.chrome.webview", -1);
      jsc_value_object_set_property(webview, "postMessage", post);
      g_object_unref(webview);
    }
    // The channel object holds its own reference to the function by now; this releases the one
    // received at creation.
    g_object_unref(post);
    g_object_unref(global);
    // What the test reads back: every settled promise, in the order they settled.
    eval("var settled = []; function track(tag, promise) { promise.then("
         "function (v) { settled.push({ tag: tag, value: v === undefined ? null : v }); },"
         "function (e) { settled.push({ tag: tag, error: e, type: typeof e }); }); }");
  }
  ~FakePage() { g_object_unref(js_); }
  FakePage(const FakePage&) = delete;
  FakePage& operator=(const FakePage&) = delete;

  const std::string& uri() const { return uri_; }

  // Runs page script; an exception fails the test.
  std::string eval(const std::string& script) {
    JSCValue* result = jsc_context_evaluate(js_, script.c_str(), static_cast<gssize>(script.size()));
    // An exception stays with the context until it is cleared. Left there, it would be reported
    // again by every later eval, including those whose script ran well.
    if (JSCException* e = jsc_context_get_exception(js_)) {
      ADD_FAILURE() << "page script threw: " << jsc_exception_get_message(e) << "\n" << script;
      jsc_context_clear_exception(js_);
    }
    // Statements without a result give empty text instead of the word "undefined".
    std::string out = jsc_value_is_undefined(result) ? "" : to_string(result);
    g_object_unref(result);
    return out;
  }

  // Starts a call; its outcome shows up in settled() under `tag`.
  void invoke(const std::string& tag, const std::string& name, const json& args) {
    // The tag, name and arguments are written as JSON, which also serves as script source, so
    // quotes and backslashes in a path arrive intact.
    eval("track(" + json(tag).dump() + ", window.__VELLUMET__.invoke(" + json(name).dump() + ", " + args.dump() + "));");
  }

  // Reads the outcomes through JSON, so the tests compare plain values and need not touch script
  // objects.
  json settled() { return json::parse(eval("JSON.stringify(settled)")); }

  // Hands a text to the page the way the web view would: never as script source.
  void deliver(const std::string& text) {
    JSCValue* arg = jsc_value_new_string(js_, text.c_str());
    // Picks the way in that belongs to the transport: the receiver function by its name, or a
    // small function that calls every registered listener with the text as the event's data.
    JSCValue* target = transport_ == Transport::MessageHandler
                           ? jsc_context_evaluate(js_, ("window." + std::string(host::PAGE_RECEIVER)).c_str(), -1)
                           : jsc_context_evaluate(js_, "(function (t) { window.chrome.webview.listeners.forEach("
                                                       "function (f) { f({ data: t }); }); })", -1);
    // A page without the start script has no receiver function. The text is then dropped, as there
    // is nobody to take it.
    if (jsc_value_is_function(target)) {
      JSCValue* r = jsc_value_function_call(target, JSC_TYPE_VALUE, arg, G_TYPE_NONE);
      g_object_unref(r);
    }
    g_object_unref(target);
    g_object_unref(arg);
  }

  std::deque<std::string> queued_;

 private:
  Transport transport_;
  std::string uri_;
  JSCContext* js_;
};

// Records what the core asked of it and plays the web view and the desktop.
class FakeBackend final : public host::Backend {
 public:
  // What create_window and run were given.
  std::optional<std::string> storage_for;
  // Stays empty when the window is to keep nothing; APrivateWindowKeepsNothing relies on telling
  // that apart from a pair of folders.
  std::optional<host::StorageFolders> storage;
  std::string window_title;
  int icon_width = 0;
  std::string ran_with;
  std::vector<std::pair<std::string, std::string>> scripts;  // script, origin
  std::map<std::string, host::SchemeHandler> schemes;
  // Empty until App::open has registered its handlers. pump() and the tests that call it directly
  // need that to have happened.
  host::MessageHandler on_message_;
  host::NavigationPredicate allowed;
  std::vector<std::string> posted;
  std::unique_ptr<FakePage> page;

  // The desktop: dialogs wait until the test answers them; open_uri only records.
  std::deque<std::function<void(std::optional<std::vector<std::string>>)>> open_dialogs;
  std::deque<std::function<void(std::optional<std::string>)>> save_dialogs;
  // Plays a desktop that loses a request: the callback is destroyed without ever being called.
  bool drop_save_dialogs = false;
  std::vector<std::string> opened;

  // Builds the folders from the identifier, so a test can tell from the result that the right one
  // was passed: "x" gives "/data/x" and "/cache/x".
  host::StorageFolders storage_folders(std::string_view identifier) override {
    storage_for = std::string(identifier);
    return {"/data/" + std::string(identifier), "/cache/" + std::string(identifier)};
  }
  host::Status create_window(const host::WindowConfig& window, const host::IconPixels& icon,
                             const std::optional<host::StorageFolders>& folders) override {
    window_title = std::string(window.title);
    icon_width = icon.width;
    storage = folders;
    return base::ok();
  }
  void serve(std::string_view scheme, host::SchemeHandler handler) override {
    schemes[std::string(scheme)] = std::move(handler);
  }
  void add_start_script(std::string script, std::string_view origin) override {
    scripts.emplace_back(std::move(script), std::string(origin));
  }
  void on_message(host::MessageHandler handler) override { on_message_ = std::move(handler); }
  void post(std::string text) override {
    // Recorded before delivery and even if no page is loaded, so posted lists every text the core
    // sent, whether or not a page took it.
    posted.push_back(text);
    if (page) page->deliver(text);
  }
  void on_navigation(host::NavigationPredicate predicate) override { allowed = std::move(predicate); }
  // Returns at once, as if the window had been shown and closed again. What a test does afterwards
  // therefore happens after the window's life.
  host::Status run(std::string_view start_page) override {
    ran_with = std::string(start_page);
    return base::ok();
  }

  void choose_files_to_open(const host::OpenDialogOptions&,
                            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // Kept instead of answered, so a test can leave dialogs open and settle them in the order it
    // wants.
    open_dialogs.push_back(std::move(done));
  }
  void choose_file_to_save(const host::SaveDialogOptions&, std::function<void(std::optional<std::string>)> done) override {
    // When the request is dropped, done goes out of scope unused at the end of this method. That
    // is the event the core has to notice.
    if (!drop_save_dialogs) save_dialogs.push_back(std::move(done));
  }
  host::Status open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return base::ok();
  }

  // Shows a page: the start scripts of its origin run first, as the web view runs them.
  FakePage& load(Transport transport, const std::string& uri) {
    page = std::make_unique<FakePage>(transport, uri);
    for (const auto& [script, origin] : scripts)
      if (uri.starts_with(origin + "/")) page->eval(script);
    return *page;
  }

  // Carries every queued page post to the core, as the web view's loop would.
  void pump() {
    while (page && !page->queued_.empty()) {
      // Copied and removed before the handler runs, because the handler may deliver an answer
      // whose script posts again. The loop then carries that new post in the same pump.
      const std::string text = page->queued_.front();
      page->queued_.pop_front();
      on_message_(text, page->uri());
    }
  }
};

// The real program's registrations over the fake backend.
struct Harness {
  // The order of the members matters at the end: the app goes first and the backend last, so the
  // objects the app was given outlive it.
  FakeBackend backend;
  host::Builder builder;
  std::unique_ptr<host::App> app;

  Harness() {
    builder.service("dialog", host::dialog_service(backend));
    builder.service("shell", host::shell_service(backend));
    // The commands answer in their own type; the app hands the host the same two fields.
    builder.commands([](std::string_view name, std::string_view args_json) -> std::optional<host::Answer> {
      auto answer = commands::dispatch(name, args_json);
      // No answer stands for an unknown command and is passed on as such; the host makes the "not
      // found" text out of it.
      if (!answer) return std::nullopt;
      return host::Answer{answer->ok, std::move(answer->payload)};
    });
    auto context = host::create_context(host::app_config(), host::embedded_assets(), host::window_icon());
    EXPECT_TRUE(context);
    app = std::make_unique<host::App>(backend, builder, context.value());
    // open() is what registers the scripts, schemes and handlers with the backend. Before it,
    // load() would run no start script and pump() would have no handler to call.
    EXPECT_TRUE(app->open());
  }
};

using test_util::tiny_png;

// The record that track() writes for a fulfilled promise. An undefined result is stored as null,
// so "nothing" and null look the same here.
json value_of(std::string tag, json value) { return {{"tag", std::move(tag)}, {"value", std::move(value)}}; }
// The type field states that a rejection carries a plain text. An Error object would fail the
// comparison even if its message were right.
json error_of(std::string tag, std::string text) {
  return {{"tag", std::move(tag)}, {"error", std::move(text)}, {"type", "string"}};
}

// Every TEST_P of this suite runs once for each transport, so a behaviour that holds for one
// channel alone shows up as a failure.
class PageCalls : public testing::TestWithParam<Transport> {};

INSTANTIATE_TEST_SUITE_P(BothChannels, PageCalls, testing::Values(Transport::MessageHandler, Transport::WebMessage),
                         [](const auto& info) {
                           // The returned text becomes part of the test's name. GoogleTest allows
                           // letters, digits and underscores there.
                           return info.param == Transport::MessageHandler ? "MessageHandler" : "WebMessage";
                         });

}  // namespace

TEST_P(PageCalls, EveryCommandAndOperationSettlesItsOwnPromise) {
  test_util::TempDir dir;
  const fs::path picture = dir / "사진 1.png";
  test_util::write_file(picture, tiny_png());
  const std::string copy = (dir / "copy.ico").string();

  Harness h;
  FakePage& page = h.backend.load(GetParam(), "vellumet://app/index.html");
  const struct {
    const char* tag;
    const char* name;
    json args;
    // A plain null marks the one case, bad-options, whose text is checked by its beginning only.
    json want;  // the whole settled record
  } cases[] = {
      {"version", "get_version", json::object(), value_of("version", "unknown")},
      {"convert", "convert_image", {{"inputPath", picture.string()}},
       value_of("convert", {{"success", true}, {"message", "변환 완료"}, {"output_path", (dir / "사진 1.ico").string()}})},
      {"convert-missing", "convert_image", {{"inputPath", (dir / "none.png").string()}},
       value_of("convert-missing", {{"success", false},
                                    {"message", "변환 실패: 이미지 로드 실패: No such file or directory (os error 2)"},
                                    {"output_path", nullptr}})},
      {"convert-bad", "convert_image", {{"input_path", picture.string()}},
       error_of("convert-bad",
                "invalid args `inputPath` for command `convert_image`: command convert_image missing required key inputPath")},
      {"copy", "copy_file", {{"source", picture.string()}, {"destination", copy}},
       value_of("copy", {{"success", true}, {"message", "파일이 저장되었습니다: " + copy}, {"output_path", copy}})},
      {"copy-bad", "copy_file", {{"source", picture.string()}},
       error_of("copy-bad",
                "invalid args `destination` for command `copy_file`: command copy_file missing required key destination")},
      {"unknown", "open", json::object(), error_of("unknown", "Command open not found")},
      {"case", "Get_version", json::object(), error_of("case", "Command Get_version not found")},
      {"message", "plugin:dialog|message", {{"message", "hi"}},
       error_of("message", "Command plugin:dialog|message not allowed by ACL")},
      {"execute", "plugin:shell|execute", {{"program", "sh"}},
       error_of("execute", "Command plugin:shell|execute not allowed by ACL")},
      {"no-service", "plugin:nothing|open", json::object(),
       error_of("no-service", "Command plugin:nothing|open not allowed by ACL")},
      {"link", "plugin:shell|open", {{"path", "https://example.com/help"}}, value_of("link", nullptr)},
      {"bad-link", "plugin:shell|open", {{"path", "file:///etc/passwd"}},
       error_of("bad-link", "Scoped shell IO error: the address file:///etc/passwd may not be opened")},
      {"no-path", "plugin:shell|open", json::object(),
       error_of("no-path", "invalid args `path` for command `open`: command open missing required key path")},
      {"bad-options", "plugin:dialog|open", {{"options", {{"filters", "png"}}}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Empties the list between cases. They share one page, so an answer that settles a promise
    // twice or too late would surface as an extra record.
    page.eval("settled.length = 0;");
    page.invoke(c.tag, c.name, c.args);
    // Nothing has been pumped yet: the call waits in the page's queue, and a promise settled now
    // could not have come from the host.
    EXPECT_EQ(page.settled(), json::array()) << "settled before the host saw the call";
    h.backend.pump();
    const json got = page.settled();
    // Exactly one outcome per call. The record is read by index below, hence the ASSERT.
    ASSERT_EQ(got.size(), 1u) << got.dump();
    if (c.want.is_null()) {
      EXPECT_EQ(got[0]["type"], "string");
      EXPECT_TRUE(got[0]["error"].get<std::string>().starts_with("invalid args `options` for command `open`: "));
    } else {
      EXPECT_EQ(got[0], c.want);
    }
  }
  // Two cases ask to open an address and one is refused, so a single entry shows that the refusal
  // came before the desktop was asked.
  EXPECT_EQ(h.backend.opened, std::vector<std::string>{"https://example.com/help"});
  EXPECT_EQ(test_util::read_file(copy), tiny_png());
  // The malformed options must be rejected before a dialog appears; otherwise the user would face
  // a dialog for a call that has already failed.
  EXPECT_TRUE(h.backend.open_dialogs.empty());
}

TEST_P(PageCalls, AnswersArriveInAnyOrder) {
  Harness h;
  FakePage& page = h.backend.load(GetParam(), "vellumet://app/index.html");
  page.invoke("open", "plugin:dialog|open", {{"options", {{"multiple", false}}}});
  page.invoke("save", "plugin:dialog|save", {{"options", {{"defaultPath", "icon.ico"}}}});
  page.invoke("version", "get_version", json::object());
  h.backend.pump();
  // The last call is settled first, because both dialogs are still open. A dialog that waits must
  // not hold up later calls.
  EXPECT_EQ(page.settled(), json::array({value_of("version", "unknown")}));
  ASSERT_EQ(h.backend.open_dialogs.size(), 1u);
  ASSERT_EQ(h.backend.save_dialogs.size(), 1u);

  // The dialog that was asked for second is answered first. If answers were matched by order
  // instead of id, the null would settle the "open" promise.
  h.backend.save_dialogs.front()(std::nullopt);  // cancelled
  h.backend.open_dialogs.front()(std::vector<std::string>{"C:\\사진\\a \"b\".png"});
  EXPECT_EQ(page.settled(), json::array({value_of("version", "unknown"), value_of("save", nullptr),
                                         value_of("open", "C:\\사진\\a \"b\".png")}));
  // Each answer went out once, with the id of its own call.
  ASSERT_EQ(h.backend.posted.size(), 3u);
  // A set drops repeated ids, so three texts with three different ids mean that no call was
  // answered twice.
  std::set<json> ids;
  for (const std::string& text : h.backend.posted) ids.insert(json::parse(text)["id"]);
  EXPECT_EQ(ids.size(), 3u);
}

TEST_P(PageCalls, AnUnansweredCallIsRejectedAsDropped) {
  Harness h;
  // No test code calls the dialog's callback here. Destroying it has to be enough to reject the
  // promise; otherwise the page would wait for ever.
  h.backend.drop_save_dialogs = true;
  FakePage& page = h.backend.load(GetParam(), "vellumet://app/index.html");
  page.invoke("save", "plugin:dialog|save", json::object());
  h.backend.pump();
  EXPECT_EQ(page.settled(), json::array({error_of("save", "the call was dropped")}));
}

TEST_P(PageCalls, ThePageInterfaceIsFrozenAndSendsOnlyText) {
  Harness h;
  FakePage& page = h.backend.load(GetParam(), "vellumet://app/index.html");
  // Each attempt has a try of its own, because writing to a frozen object throws in strict code
  // and is ignored elsewhere. Either way the interface has to be unchanged afterwards.
  EXPECT_EQ(page.eval("try { window.__VELLUMET__ = null; } catch (e) {}"
                      "try { window.__VELLUMET__.invoke = null; } catch (e) {}"
                      "try { delete window.__VELLUMET__; } catch (e) {}"
                      "JSON.stringify([typeof __VELLUMET__.invoke, Object.isFrozen(__VELLUMET__),"
                      " Object.keys(__VELLUMET__)])"),
            R"(["function",true,["invoke"]])");

  // Arguments that JSON cannot carry reject in the page; nothing reaches the host.
  page.eval("var loop = {}; loop.self = loop; track('loop', __VELLUMET__.invoke('get_version', loop));");
  // With nothing queued this does nothing. If the page had posted something after all, the host
  // would answer it and the check on posted would fail.
  h.backend.pump();
  const json got = page.settled();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["type"], "string");
  EXPECT_TRUE(h.backend.posted.empty());

  // What the page posts: one text holding the id, the name and the arguments (none: {}).
  page.invoke("v", "get_version", nullptr);
  // A name that is no string is turned into text, here "42", and omitted arguments become {}.
  // Arguments given as null, as in the call before, stay null.
  page.eval("__VELLUMET__.invoke(42)");
  // pump() is deliberately not called, so the raw texts are still in the queue to be read.
  ASSERT_EQ(page.queued_.size(), 2u);
  const json first = json::parse(page.queued_[0]), second = json::parse(page.queued_[1]);
  EXPECT_EQ(first["name"], "get_version");
  EXPECT_EQ(first["args"], nullptr);
  EXPECT_EQ(second["name"], "42");
  EXPECT_EQ(second["args"], json::object());
  EXPECT_TRUE(first["id"].is_number_unsigned());
  // Ids count up by one for each post. The page needs them distinct to match answers to promises,
  // and the host accepts only unsigned whole numbers.
  EXPECT_EQ(second["id"].get<std::uint64_t>(), first["id"].get<std::uint64_t>() + 1);
}

TEST_P(PageCalls, AnswersTheCallsOfNoOtherPage) {
  test_util::TempDir dir;
  test_util::write_file(dir / "a.png", tiny_png());
  // The addresses resemble the real one: a longer host name, an added port, and no address at all.
  // Each must count as a foreign page.
  for (const char* uri : {"https://example.com/", "vellumet://app.evil/index.html", "vellumet://app:81/", ""}) {
    SCOPED_TRACE(uri);
    Harness h;
    const json call = {{"id", 7},
                       {"name", "copy_file"},
                       {"args", {{"source", (dir / "a.png").string()}, {"destination", (dir / "b.png").string()}}}};
    // Goes straight to the core's handler with an address of its own, so the check cannot depend
    // on whether such a page received the start script.
    h.backend.on_message_(call.dump(), uri);
    // The refusal still carries the id of the call, so the caller's promise is rejected instead of
    // left open.
    EXPECT_EQ(h.backend.posted,
              std::vector<std::string>{R"({"id":7,"ok":false,"error":"calls are answered only for the application's page"})"});
    // The arguments name a real picture and would otherwise succeed, so the missing copy shows
    // that the command was never run.
    EXPECT_FALSE(fs::exists(dir / "b.png"));
  }
  // A page of another origin gets no page interface at all.
  Harness h;
  FakePage& page = h.backend.load(GetParam(), "https://example.com/index.html");
  EXPECT_EQ(page.eval("typeof window.__VELLUMET__"), "undefined");
}

TEST(PageCallMessages, OnlyWellFormedCallsAreRouted) {
  Harness h;
  // The id decides whether anything is posted: a text, a negative or a fractional id gets no
  // answer. With a usable id even a malformed call is rejected by text. 9007199254740991 is the
  // largest whole number up to which a script counts exactly, and it must come back unrounded.
  const struct {
    const char* text;
    const char* posted;  // "" for nothing: without an id there is nowhere to answer
  } cases[] = {
      {R"({"id":1,"name":"get_version","args":{}})", R"({"id":1,"ok":true,"value":"unknown"})"},
      {R"({"id":2,"name":"get_version"})", R"({"id":2,"ok":true,"value":"unknown"})"},
      {R"({"id":9007199254740991,"name":"get_version"})", R"({"id":9007199254740991,"ok":true,"value":"unknown"})"},
      {R"({"id":3,"args":{}})", R"({"id":3,"ok":false,"error":"invalid call: expected {\"name\": string, \"args\": object}"})"},
      {R"({"id":4,"name":5})", R"({"id":4,"ok":false,"error":"invalid call: expected {\"name\": string, \"args\": object}"})"},
      {R"({"id":5,"name":"nope","args":[]})", R"({"id":5,"ok":false,"error":"Command nope not found"})"},
      {R"({"name":"get_version"})", ""},
      {R"({"id":"6","name":"get_version"})", ""},
      {R"({"id":-1,"name":"get_version"})", ""},
      {R"({"id":1.5,"name":"get_version"})", ""},
      {"[1]", ""},
      {"not json", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The cases share one harness, so earlier answers are removed first.
    h.backend.posted.clear();
    h.backend.on_message_(c.text, "vellumet://app/index.html");
    EXPECT_EQ(h.backend.posted, *c.posted ? std::vector<std::string>{c.posted} : std::vector<std::string>{});
  }
}

TEST(PageCallMessages, AnswerTexts) {
  // The payload is already JSON and is placed in the text as it stands, with its key order and
  // letters unchanged. Compared as text for that reason.
  EXPECT_EQ(host::answer_message(7, {true, R"({"success":true,"message":"변환 완료"})"}),
            R"({"id":7,"ok":true,"value":{"success":true,"message":"변환 완료"}})");
  // An error payload is plain text and has to be quoted. Parsing the message back shows that
  // quotes, the backslash and the newline survive, whatever escape form was used.
  const json err = json::parse(host::answer_message(8, {false, "Command \"x\\y\" not found\n"}));
  EXPECT_EQ(err, (json{{"id", 8}, {"ok", false}, {"error", "Command \"x\\y\" not found\n"}}));
}

TEST(AppWiring, TheBackendIsSetUpFromTheConfiguration) {
  test_util::TempDir dir;
  test_util::write_file(dir / "a b.png", tiny_png());
  Harness h;
  FakeBackend& b = h.backend;
  const host::AppConfig& config = host::app_config();
  EXPECT_EQ(b.storage_for, std::string(config.identity.identifier));
  ASSERT_TRUE(b.storage);
  EXPECT_EQ(b.storage->data, "/data/" + std::string(config.identity.identifier));
  EXPECT_EQ(b.window_title, std::string(config.windows[0].title));
  // The width that CompiledRecord expects of the window icon, which shows that the icon given to
  // create_context reaches the window.
  EXPECT_EQ(b.icon_width, 256);

  // One script, tied to the application's origin. load() uses that origin to decide which pages
  // receive the interface.
  ASSERT_EQ(b.scripts.size(), 1u);
  EXPECT_EQ(b.scripts[0].first, host::page_interface_script());
  EXPECT_EQ(b.scripts[0].second, "vellumet://app");

  ASSERT_EQ(b.schemes.size(), 2u);
  // at() throws if the scheme was not registered, which fails the test instead of quietly creating
  // an empty handler.
  auto page = b.schemes.at("vellumet")(host::SchemeRequest{"vellumet://app/index.html", "/index.html", std::nullopt});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->content_type, "text/html");
  // The page puts the absolute path after the prefix's '/': "vellumet-file://localhost//tmp/...".
  const std::string encoded = "/" + (dir / "a%20b.png").string();
  // The request gives the full address, its path still encoded, and the Range text. Bytes 0 to 3
  // are four bytes, the start of the PNG signature, so the answer is 206.
  auto file = b.schemes.at("vellumet-file")(host::SchemeRequest{"vellumet-file://localhost" + encoded, encoded, "bytes=0-3"});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 206);
  EXPECT_EQ(file->body, "\x89PNG");
  // The parent-folder step is refused inside the answer: the handler returns a 403, not an empty
  // result.
  auto outside = b.schemes.at("vellumet-file")(host::SchemeRequest{"vellumet-file://localhost/../x", "/../x", std::nullopt});
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 403);

  // The kind matters as well as the address: a new window is refused even for the application's
  // own page, which plain navigation may show.
  const struct {
    host::NavigationKind kind;
    const char* uri;
    bool allowed;
  } navigations[] = {
      {host::NavigationKind::Navigation, "vellumet://app/index.html", true},
      {host::NavigationKind::Navigation, "vellumet://app/", true},
      {host::NavigationKind::Navigation, "https://example.com/", false},
      {host::NavigationKind::Navigation, "vellumet://app.evil/", false},
      {host::NavigationKind::Navigation, "file:///etc/passwd", false},
      {host::NavigationKind::NewWindow, "vellumet://app/index.html", false},
      {host::NavigationKind::NewWindow, "https://example.com/", false},
  };
  for (const auto& n : navigations) EXPECT_EQ(b.allowed(n.kind, n.uri), n.allowed) << n.uri;
}

TEST(AppWiring, RunShowsTheStartPageAndAnswersNothingAfterTheWindowCloses) {
  Harness h;
  FakePage& page = h.backend.load(Transport::MessageHandler, "vellumet://app/index.html");
  // Leaves a dialog open across run(), so its callback outlives the window.
  page.invoke("open", "plugin:dialog|open", json::object());
  h.backend.pump();
  ASSERT_TRUE(h.app->run());
  EXPECT_EQ(h.backend.ran_with, "vellumet://app/index.html");
  // The window has closed: a dialog answering now has no page to go to.
  h.backend.open_dialogs.front()(std::nullopt);
  // Destroying the callbacks is the second way an answer could still go out, as a dropped call.
  // Neither that nor the late answer above may post anything.
  h.backend.open_dialogs.clear();
  EXPECT_TRUE(h.backend.posted.empty());
}

TEST(AppWiring, APrivateWindowKeepsNothing) {
  // Static, because the configuration below refers to this array and does not hold the windows
  // itself.
  static constexpr std::array<host::WindowConfig, 1> windows{{{
      .label = "main", .title = "Private", .width = 100, .height = 100, .start_page = host::START_PAGE,
      .private_mode = true}}};
  host::AppConfig config = host::app_config();
  config.windows = windows;
  FakeBackend backend;
  host::Builder builder;
  auto context = host::create_context(config, host::embedded_assets(), host::window_icon());
  ASSERT_TRUE(context);
  host::App app(backend, builder, context.value());
  ASSERT_TRUE(app.open());
  // The folders must not even be asked for, since a real backend might create them in doing so.
  // The window then gets an empty optional.
  EXPECT_FALSE(backend.storage_for);
  EXPECT_FALSE(backend.storage);

  // The context can still be created without windows; the failure is expected later, from open(),
  // as an error with a message.
  config.windows = {};
  auto none = host::create_context(config, host::embedded_assets(), host::window_icon());
  ASSERT_TRUE(none);
  host::App empty(backend, builder, none.value());
  auto opened = empty.open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "the configuration names no window");
}
