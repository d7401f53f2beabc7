/*
 * Checks the channel's text formats without a web view: which messages yield an id, how answers
 * parse back and how the origin is set into the script. Answers are compared after parsing, so
 * spacing and key order do not matter, while the script is only searched as text and not run.
 */
#include "page_channel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace host::windows {
namespace {

using nlohmann::json;

TEST(PageChannel, ReadsTheIdOfACallOnly) {
  // The large id is 2^53 - 1, the last integer a JavaScript number reaches without gaps, and must
  // come through exactly.
  const struct {
    const char* message;
    std::optional<int64_t> id;
  } cases[] = {
      {R"({"id":7,"name":"get_version","args":{}})", 7},
      {R"({"name":"get_version","args":{},"id":9007199254740991})", 9007199254740991},
      {R"({"name":"get_version","args":{}})", std::nullopt},
      {R"({"id":"7","name":"get_version"})", std::nullopt},
      {R"({"id":1.5,"name":"get_version"})", std::nullopt},
      {R"([7])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(call_id(c.message), c.id);
  }
}

TEST(PageChannel, AnswersCarryTheCallsIdAndTheExactRejectionText) {
  const json good = json::parse(answer_text(3, Answer{true, R"({"success":true,"message":"변환 완료"})"}));
  EXPECT_EQ(good, json::parse(R"({"id":3,"ok":true,"value":{"success":true,"message":"변환 완료"}})"));

  const std::string refusal = "Command plugin:dialog|message not allowed by ACL";
  const json bad = json::parse(answer_text(4, Answer{false, refusal}));
  EXPECT_EQ(bad["id"], 4);
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"], refusal);

  // A rejection text with quotes and a line break stays one JSON string, never script.
  const json tricky = json::parse(answer_text(5, Answer{false, "a\"b\n</script>"}));
  EXPECT_EQ(tricky["error"], "a\"b\n</script>");
}

TEST(PageChannel, ScriptIsForTheGivenOriginsTopFrameOnly) {
  const std::string script = page_script("http://vellumet.localhost");
  EXPECT_NE(script.find(R"(window.location.origin !== "http://vellumet.localhost")"), std::string::npos);
  EXPECT_NE(script.find("window !== window.top"), std::string::npos);
  // A placeholder left behind would be an undefined name in the page, and the script would throw
  // before defining its interface.
  EXPECT_EQ(script.find("ORIGIN"), std::string::npos);
}

}  // namespace
}  // namespace host::windows
