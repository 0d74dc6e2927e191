// JSON text building: string literals safe to place in JSON and in script source.
#ifndef VETRIO_SRC_JSON_TEXT_H_
#define VETRIO_SRC_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace vetrio {

// Returns `text` as a JSON string literal, quotes included. Control characters,
// the quote, the backslash, "<", ">", "&" and U+2028/U+2029 are written as
// escapes, so the literal is also a safe JavaScript string literal, inside a
// script element too. Bytes that are not well-formed UTF-8 become U+FFFD.
// Example: JsonQuote("a\"b\n") == R"("a\"b\n")"
std::string JsonQuote(std::string_view text);

// Returns true when `text` is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

}  // namespace vetrio

#endif  // VETRIO_SRC_JSON_TEXT_H_
