// Reading a command's JSON arguments: one string member of the arguments object.
#ifndef VETRIO_SRC_JSON_ARGS_H_
#define VETRIO_SRC_JSON_ARGS_H_

#include <string_view>

#include "text_result.h"

namespace vetrio {

// Returns the string member `name` of the JSON object `args_json`, unescaped
// to UTF-8 (\uXXXX escapes included, surrogate pairs joined). Fails with a
// message when the text is not JSON (RFC 8259), is not an object, lacks the
// member, the member is not a string, or a string holds an unpaired surrogate
// or bytes that are not UTF-8. With repeated names the last one counts, as in
// JSON.parse. Other members may hold any JSON value, nested up to 64 levels.
// Example: ReadStringMember(R"({"value":"a\u00e9"})", "value").text == "a\xC3\xA9"
TextResult ReadStringMember(std::string_view args_json, std::string_view name);

}  // namespace vetrio

#endif  // VETRIO_SRC_JSON_ARGS_H_
