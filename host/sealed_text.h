// The text form of a protected secret: a fixed marker followed by base64.
#ifndef VETRIO_SRC_SEALED_TEXT_H_
#define VETRIO_SRC_SEALED_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

namespace vetrio {

// Every protected value starts with this marker, so the page can tell it from
// a plain value that an earlier install stored.
inline constexpr std::string_view kSealedMarker = "vetrio-sealed:";

// Returns `bytes` in standard base64 (RFC 4648 section 4) with "=" padding.
// Example: Base64Encode("ab") == "YWI="
std::string Base64Encode(std::string_view bytes);

// Returns the bytes of the canonical base64 `text`, or nothing when it is not
// one: wrong length, a character outside the alphabet, misplaced padding, or
// non-zero bits after the last byte.
std::optional<std::string> Base64Decode(std::string_view text);

// Returns kSealedMarker followed by the base64 of `bytes`.
std::string ToSealedText(std::string_view bytes);

// Returns the bytes behind the marker of `text`, or nothing when the marker is
// missing or the rest is not canonical base64.
std::optional<std::string> FromSealedText(std::string_view text);

}  // namespace vetrio

#endif  // VETRIO_SRC_SEALED_TEXT_H_
