// Page-call parsing and the event-delivery script.
#include "platform/ipc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
using platform::event_delivery_script;
using platform::parse_page_call;

// The name becomes the last part of the test's name, so it has to be unique in the table and hold
// only letters, digits and underscores.
struct ParseCase {
  const char* name;
  std::string text;
  bool ok;
  std::string cmd;             // when ok
  json args;                   // when ok
  std::string key;             // when ok
  std::string error_contains;  // when refused
};

// Cases print by name, so test names stay the same from one run to the next.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Depth counts the arrays alone, and the two objects around them come on top: nested(2) puts [[]]
// under "v". From a depth of 1 upwards the text is valid JSON, so a refusal has to come from a
// depth limit and not from the syntax.
std::string nested(std::size_t depth) {
  return R"({"cmd":"x","args":{"v":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
}

class ParsePageCall : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsePageCall, AcceptsOrRefuses) {
  const ParseCase& c = GetParam();
  auto call = parse_page_call(c.text);
  // An ASSERT, because the branches below read either the value or the error, and which of the two
  // exists depends on this result.
  ASSERT_EQ(call.ok(), c.ok) << (call.ok() ? std::string("accepted") : call.error().message);
  if (c.ok) {
    EXPECT_EQ(call->cmd, c.cmd);
    EXPECT_EQ(call->args, c.args);
    EXPECT_EQ(call->key, c.key);
  } else {
    // Looks for a fragment, so the wording around it may change without breaking the table.
    EXPECT_NE(call.error().message.find(c.error_contains), std::string::npos) << call.error().message;
  }
}

// Absent and null args both become an empty object, but an array or a string is refused; likewise
// an absent key becomes empty while a number is refused. In "unicode_args" the raw string holds a
// JSON escape that the parser has to decode, whereas the expected value holds the character
// itself. 100000 nested arrays are refused and 100 accepted, which leaves the exact limit open.
// The 5000 brackets inside a string must pass, so a depth count has to know when it is within
// quotes.
INSTANTIATE_TEST_SUITE_P(
    Table, ParsePageCall,
    ::testing::Values(
        ParseCase{"valid", R"({"cmd":"window.show","args":{"label":"main"},"key":"k1"})", true, "window.show",
                  json{{"label", "main"}}, "k1", ""},
        ParseCase{"host_command_args_default", R"({"cmd":"update_tray_badge","key":"k"})", true,
                  "update_tray_badge", json::object(), "k", ""},
        ParseCase{"null_args_are_empty", R"({"cmd":"app.name","args":null,"key":"k"})", true, "app.name",
                  json::object(), "k", ""},
        ParseCase{"no_key_is_empty_key", R"({"cmd":"app.name","args":{}})", true, "app.name", json::object(),
                  "", ""},
        ParseCase{"unicode_args", R"({"cmd":"c","args":{"t":"\u2028 ü \"q\""},"key":"k"})", true, "c",
                  json{{"t", "\u2028 ü \"q\""}}, "k", ""},
        ParseCase{"missing_cmd", R"({"args":{},"key":"k"})", false, "", {}, "", "command name"},
        ParseCase{"empty_cmd", R"({"cmd":"","key":"k"})", false, "", {}, "", "command name"},
        ParseCase{"cmd_not_string", R"({"cmd":7,"key":"k"})", false, "", {}, "", "command name"},
        ParseCase{
            "args_array", R"({"cmd":"c","args":[1,2],"key":"k"})", false, "", {}, "", "must be an object"},
        ParseCase{
            "args_string", R"({"cmd":"c","args":"x","key":"k"})", false, "", {}, "", "must be an object"},
        ParseCase{"key_not_string", R"({"cmd":"c","key":5})", false, "", {}, "", "key"},
        ParseCase{"malformed", R"({"cmd":"c",)", false, "", {}, "", "not valid JSON"},
        ParseCase{"not_object", R"(["cmd","c"])", false, "", {}, "", "not an object"},
        ParseCase{"empty_text", "", false, "", {}, "", "not valid JSON"},
        ParseCase{"deep_nesting", nested(100000), false, "", {}, "", "nested too deeply"},
        ParseCase{"moderate_nesting", nested(100), true, "x",
                  json{{"v", json::parse(std::string(100, '[') + std::string(100, ']'))}}, "", ""},
        ParseCase{"brackets_inside_strings_do_not_count",
                  R"({"cmd":"c","args":{"s":")" + std::string(5000, '[') + R"("}})", true, "c",
                  json{{"s", std::string(5000, '[')}}, "", ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ParsePageCallSize, RefusesTextAboveTheLimitBeforeParsing) {
  std::string huge = R"({"cmd":"c","args":{"s":")";
  // The filler alone is as long as the limit, so the JSON around it is sure to push the text over.
  // As the text is well formed, size is the one thing left to complain about.
  huge.append(platform::kMaxPageCallBytes, 'a');
  huge += R"("}})";
  auto call = parse_page_call(huge);
  ASSERT_FALSE(call.ok());
  EXPECT_NE(call.error().message.find("too large"), std::string::npos);
}

// The delivery script's argument, parsed back as JSON.
json delivered(const std::string& script) {
  // The part before the call makes the script do nothing on a page where the object is not
  // defined, instead of throwing.
  const std::string prefix = "window.__NEMLA__&&window.__NEMLA__.__deliver(";
  // EXPECT and not ASSERT, since ASSERT needs a function that returns void.
  EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
  EXPECT_EQ(script.substr(script.size() - 2), ");");
  // Cuts off the prefix and the closing two characters. Parsing the rest proves that the argument
  // is one complete JSON value: text that broke out of its string would leave something the parser
  // rejects.
  return json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
}

TEST(EventDeliveryScript, CarriesEventPayloadAndSource) {
  const json message = delivered(event_delivery_script("tray-action", "set_online", "main"));
  // The extra parentheses keep the macro from taking the commas inside the braces as separators
  // between its arguments.
  EXPECT_EQ(message, (json{{"event", "tray-action"}, {"payload", "set_online"}, {"source", "main"}}));
}

// An empty source stands for the host and reaches the page as null, not as an empty label.
TEST(EventDeliveryScript, HostSourceIsNull) {
  const json message = delivered(event_delivery_script("e", json{{"n", 1}}, ""));
  EXPECT_TRUE(message.at("source").is_null());
}

// must_not_contain is a sequence that may not stand raw in the script, though the parsed text must
// still give it back. When it is empty, the round trip is the whole test.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string must_not_contain;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class DeliveryEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(DeliveryEscaping, SurvivesRoundTripAndStaysInsideItsString) {
  const EscapeCase& c = GetParam();
  // The same text goes in as event name, payload and source, so a missing escape in any of the
  // three places shows up.
  const std::string script = event_delivery_script(c.text, json{{"text", c.text}}, c.text);
  if (!c.must_not_contain.empty()) {
    EXPECT_EQ(script.find(c.must_not_contain), std::string::npos) << script;
  }
  const json message = delivered(script);
  EXPECT_EQ(message.at("event"), c.text);
  EXPECT_EQ(message.at("payload").at("text"), c.text);
  EXPECT_EQ(message.at("source"), c.text);
}

// The first two rows forbid nothing, because quotes and backslashes belong in a script anyway;
// there the parse proves the escaping. A raw end tag would close an inline script element, and a
// raw line break may not stand inside a JavaScript string. Older engines also took U+2028 and
// U+2029 for line breaks.
INSTANTIATE_TEST_SUITE_P(
    Table, DeliveryEscaping,
    ::testing::Values(EscapeCase{"quotes", R"(say "hi"); alert(1); (")", ""},
                      EscapeCase{"backslashes", R"(\"); alert(1); //\\)", ""},
                      EscapeCase{"script_end_tag", "</script><script>alert(1)</script>", "</script>"},
                      EscapeCase{"html_comment", "<!-- x -->", "<!--"},
                      EscapeCase{"line_separator", "a\u2028b\u2029c", "\u2028"},
                      EscapeCase{"paragraph_separator", "x\u2029y", "\u2029"},
                      EscapeCase{"newlines", "a\nb\r\nc", "\n"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(EventDeliveryScript, InvalidUtf8BecomesReplacementCharacter) {
  // The literal is split because a hex escape takes in as many hex digits as follow: the "e" of
  // "end" would become part of the second byte.
  const std::string bad = std::string("ok\xFF\xFE") + "end";
  const json message = delivered(event_delivery_script("e", bad, ""));
  // Two bad bytes give two replacement characters, and the text around them stays. By default
  // nlohmann::json throws when it writes invalid UTF-8, so the script must be built with
  // replacement turned on.
  EXPECT_EQ(message.at("payload"), "ok\uFFFD\uFFFDend");
}

}  // namespace
