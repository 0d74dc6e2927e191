// JSON string literals: what must be escaped, and invalid UTF-8.
#include "json_text.h"

#include <gtest/gtest.h>

namespace vetrio {
namespace {

TEST(JsonTextTest, QuotesAndEscapes) {
  const struct {
    std::string_view input;
    std::string_view quoted;
  } kCases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string_view("\0\x1f", 2), R"("\u0000\u001f")"},
      // Keeps "</script>" and "<!--" out of any script source the literal lands in.
      {"</script><!--&", R"("\u003c/script\u003e\u003c!--\u0026")"},
      // Line and paragraph separators end a line in older script parsers.
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"理迅 😀", "\"理迅 😀\""},  // other characters stay as they are
  };
  for (const auto& c : kCases) EXPECT_EQ(JsonQuote(c.input), c.quoted) << c.input;
}

TEST(JsonTextTest, ReplacesInvalidUtf8) {
  const struct {
    std::string_view input;
    std::string_view quoted;
  } kCases[] = {
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},                  // a byte that starts nothing
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},           // overlong "/"
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a UTF-16 surrogate
      {"\xE7\x90", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},           // cut short
  };
  for (const auto& c : kCases) {
    EXPECT_FALSE(IsValidUtf8(c.input)) << c.input;
    EXPECT_EQ(JsonQuote(c.input), c.quoted) << c.input;
    EXPECT_TRUE(IsValidUtf8(JsonQuote(c.input))) << c.input;
  }
  EXPECT_TRUE(IsValidUtf8("理迅 \xF0\x9F\x98\x80"));
}

}  // namespace
}  // namespace vetrio
