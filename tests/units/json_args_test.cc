// Reading the string member of a command's JSON arguments.
#include "json_args.h"

#include <gtest/gtest.h>

#include <string>

namespace vetrio {
namespace {

TEST(JsonArgsTest, ReadsTheValue) {
  struct Case {
    std::string json;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"value":"plain"})", "plain"},
      {" \t\r\n{ \"value\" : \"spaced\" } \n", "spaced"},
      {R"({"value":""})", ""},
      {R"({"value":"\"\\\/\b\f\n\r\t"})", "\"\\/\b\f\n\r\t"},
      {R"({"value":"\u0000mid\u001f"})", std::string("\0mid\x1F", 5)},
      {R"({"value":"\u00e9\u7406\u8FC5"})", "\xC3\xA9\xE7\x90\x86\xE8\xBF\x85"},
      {R"({"value":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},             // surrogate pair
      {R"({"value":"\uDBFF\uDFFF"})", "\xF4\x8F\xBF\xBF"},             // U+10FFFF
      {R"({"value":"理迅😀"})", "理迅😀"},                             // raw UTF-8
      {R"({"\u0076alue":"escaped name"})", "escaped name"},
      {R"({"value":"first","value":"last"})", "last"},                  // as JSON.parse
      {R"({"other":[1,-2.5e+3,0.0,{"value":1},[[]],true,false,null],"value":"x"})", "x"},
      {R"({"value":"x","extra":{"a":{"b":[]}}})", "x"},
  };
  for (const Case& c : cases) {
    const TextResult got = ReadStringMember(c.json, "value");
    EXPECT_TRUE(got.ok) << c.json << ": " << got.text;
    EXPECT_EQ(got.text, c.expected) << c.json;
  }
}

TEST(JsonArgsTest, RejectsWithAClearMessage) {
  struct Case {
    std::string json;
    std::string message_part;
  };
  const Case cases[] = {
      {"", "not valid JSON: unexpected end at byte 0"},
      {"{", "not valid JSON"},
      {"{}", "lack the string \"value\""},
      {R"({"Value":"x"})", "lack the string \"value\""},               // names are case sensitive
      {R"({"value":1})", "\"value\" must be a string"},
      {R"({"value":null})", "\"value\" must be a string"},
      {R"({"value":"x","value":2})", "\"value\" must be a string"},    // last one counts
      {R"(["value","x"])", "must be a JSON object"},
      {R"("value")", "must be a JSON object"},
      {R"({"value":"x"} {})", "unexpected text after the value at byte 14"},
      {R"({"value":"x",})", "expected a member name"},
      {R"({"value" "x"})", "expected ':'"},
      {R"({'value':'x'})", "expected a member name"},
      {R"({"value":"x")", "expected '}'"},
      {R"({"value":"unterminated})", "unterminated string"},
      {"{\"value\":\"tab\there\"}", "control character in a string at byte 13"},
      {R"({"value":"\x41"})", "bad escape in a string"},
      {R"({"value":"\u12"})", "bad \\u escape"},
      {R"({"value":"\u12)", "incomplete \\u escape"},
      {R"({"value":"\ud800"})", "unpaired surrogate"},                 // lone high
      {R"({"value":"\ud800x"})", "unpaired surrogate"},
      {R"({"value":"\ud800\u0041"})", "unpaired surrogate"},           // high then not low
      {R"({"value":"\udc00\ud800"})", "unpaired surrogate"},           // reversed pair
      {"{\"value\":\"\xC3\"}", "not UTF-8"},                           // truncated sequence
      {"{\"value\":\"\xED\xA0\x80\"}", "not UTF-8"},                   // encoded surrogate
      {"{\"value\":\"\xC0\xAF\"}", "not UTF-8"},                       // overlong
      {R"({"n":01,"value":"x"})", "expected '}'"},
      {R"({"n":-,"value":"x"})", "unexpected character"},
      {R"({"n":1.,"value":"x"})", "expected a digit"},
      {R"({"n":1e,"value":"x"})", "expected a digit"},
      {R"({"n":tru,"value":"x"})", "unexpected character"},
      {R"({"n":[1,],"value":"x"})", "unexpected character"},
      {R"({"n":NaN,"value":"x"})", "unexpected character"},
      {std::string(65, '[') + std::string(65, ']'), "nested too deeply"},
      {"{\"n\":" + std::string(100000, '[') , "nested too deeply"},     // no stack overflow
  };
  for (const Case& c : cases) {
    const TextResult got = ReadStringMember(c.json, "value");
    EXPECT_FALSE(got.ok) << c.json;
    EXPECT_NE(got.text.find(c.message_part), std::string::npos)
        << c.json << " gave: " << got.text;
  }
}

TEST(JsonArgsTest, NestingUpToTheLimitIsRead) {
  const std::string deep = "{\"n\":" + std::string(63, '[') + std::string(63, ']') + ",\"value\":\"ok\"}";
  const TextResult got = ReadStringMember(deep, "value");
  EXPECT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "ok");
}

}  // namespace
}  // namespace vetrio
