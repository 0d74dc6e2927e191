// JSON string literals.
#include "json_text.h"

#include <cstdint>
#include <optional>

namespace vetrio {
namespace {

// Decodes the UTF-8 sequence at `text[*pos]` and advances past it; returns
// nothing (and advances one byte) for a byte that starts no well-formed sequence.
std::optional<std::uint32_t> NextCodePoint(std::string_view text, std::size_t* pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(*pos);
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t min = 0;
  if (lead < 0x80) {
    ++*pos;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, min = 0x10000;
  } else {
    ++*pos;
    return std::nullopt;
  }
  if (*pos + length > text.size()) {
    ++*pos;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(*pos + i);
    if ((next & 0xC0) != 0x80) {
      ++*pos;
      return std::nullopt;
    }
    code = code << 6 | (next & 0x3Fu);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++*pos;
    return std::nullopt;
  }
  *pos += length;
  return code;
}

void AppendUnicodeEscape(std::string* out, std::uint32_t unit) {
  constexpr char kHex[] = "0123456789abcdef";
  *out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) *out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!NextCodePoint(text, &pos)) return false;
  }
  return true;
}

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::optional<std::uint32_t> code = NextCodePoint(text, &pos);
    if (!code) {
      out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      continue;
    }
    switch (*code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      // "<" and ">" keep "</script>" and "<!--" out of inline script; "&" keeps
      // the literal unchanged inside HTML attributes.
      case '<': case '>': case '&': case 0x2028: case 0x2029:
        AppendUnicodeEscape(&out, *code);
        break;
      default:
        if (*code < 0x20) {
          AppendUnicodeEscape(&out, *code);
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace vetrio
