// Text rules of the service: UTF-8 checks, trimming, lengths and the key under
// which user names are compared.
#pragma once

#include <string>
#include <string_view>

namespace vetrio::service {

bool ValidUtf8(std::string_view text);

// `text` without leading and trailing white space (ASCII and Unicode, U+3000 included).
std::string Trim(std::string_view text);

// `text` without the spaces and tabs around it: HTTP's optional white space around the parts
// of a header value.
std::string_view TrimOws(std::string_view text);

// Number of code points of valid UTF-8 text.
size_t CodePoints(std::string_view text);

// The first `limit` code points of valid UTF-8 text.
std::string CutCodePoints(std::string_view text, size_t limit);

// True when the text holds a control character (C0, DEL, C1) other than tab and line breaks,
// or, when `allow_breaks` is false, any line break or tab.
bool HasControl(std::string_view text, bool allow_breaks);

// `text` with the ASCII letters A-Z in lower case, every other byte as it is: for protocol words
// (header values, origins, iCalendar names) compared without regard to case.
std::string AsciiLower(std::string_view text);

// The comparison key of a user name: NFKC-normalised, then Unicode case-folded.
// "Amy", "AMY" and the full-width "ＡＭＹ" share one key.
std::string UserNameKey(std::string_view trimmed_name);

}  // namespace vetrio::service
