// Marker and base64 of protected secrets.
#include "sealed_text.h"

#include <cstdint>

namespace vetrio {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    auto byte = [&](std::size_t k) { return std::uint32_t{static_cast<std::uint8_t>(bytes[k])}; };
    std::uint32_t group = byte(i) << 16;
    if (left > 1) group |= byte(i + 1) << 8;
    if (left > 2) group |= byte(i + 2);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t digits = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int sextet = 0;
      if (k < digits) {
        sextet = SextetOf(text[i + k]);
        if (sextet < 0) return std::nullopt;
      }
      group = group << 6 | static_cast<std::uint32_t>(sextet);
    }
    out += static_cast<char>(group >> 16 & 0xFF);
    if (digits > 2) out += static_cast<char>(group >> 8 & 0xFF);
    if (digits > 3) out += static_cast<char>(group & 0xFF);
    // Bits beyond the last byte must be zero, so that each byte string has
    // exactly one text form and an altered text never decodes.
    if (digits == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    if (digits == 3 && (group & 0xFF) != 0) return std::nullopt;
  }
  return out;
}

std::string ToSealedText(std::string_view bytes) {
  return std::string(kSealedMarker) + Base64Encode(bytes);
}

std::optional<std::string> FromSealedText(std::string_view text) {
  if (!text.starts_with(kSealedMarker)) return std::nullopt;
  return Base64Decode(text.substr(kSealedMarker.size()));
}

}  // namespace vetrio
