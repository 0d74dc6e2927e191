// UTF-8 checks and encoding, shared by the clipboard read and the command arguments.
#ifndef VETRIO_SRC_UTF8_H_
#define VETRIO_SRC_UTF8_H_

#include <string>
#include <string_view>

namespace vetrio {

// Returns true when `bytes` is well-formed UTF-8 (RFC 3629): shortest forms
// only, no surrogate code points, nothing above U+10FFFF. NUL bytes are allowed.
// Example: IsWellFormedUtf8("\xE7\x90\x86") == true, IsWellFormedUtf8("\xC0\x80") == false
bool IsWellFormedUtf8(std::string_view bytes);

// Appends the UTF-8 form of the Unicode scalar value `code_point` to `out`.
// Returns false (and appends nothing) for a surrogate or a value above U+10FFFF.
bool AppendUtf8(char32_t code_point, std::string& out);

}  // namespace vetrio

#endif  // VETRIO_SRC_UTF8_H_
