// Z85 encoding and decoding.
#include "z85.h"

#include <array>

namespace vetrio {
namespace {

// A character's position is its digit value, so reordering this string changes both directions at
// once.
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

// Digit value of each character, or -1 for characters outside the alphabet.
constexpr std::array<int, 256> kDigits = [] {
  // Indexing goes through unsigned char here and in Z85Decode, since a plain char may be negative.
  std::array<int, 256> digits{};
  digits.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    digits[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return digits;
}();

}  // namespace

std::optional<std::string> Z85Encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string text(bytes.size() / 4 * 5, '\0');
  for (std::size_t group = 0; group < bytes.size() / 4; ++group) {
    std::uint32_t value = 0;
    // The first byte ends up highest: 86 4F D2 6F becomes 2253378159, whose base-85 digits 43, 14,
    // 21, 21, 24 spell "Hello".
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | bytes[group * 4 + i];
    // Remainders come out lowest digit first, so the group is filled from its last character.
    for (std::size_t i = 5; i-- > 0;) {
      text[group * 5 + i] = kAlphabet[value % 85];
      value /= 85;
    }
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> Z85Decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 5 * 4);
  for (std::size_t group = 0; group < text.size() / 5; ++group) {
    // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, so the sum needs the wider
    // type.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 5; ++i) {
      const int digit = kDigits[static_cast<unsigned char>(text[group * 5 + i])];
      if (digit < 0) return std::nullopt;
      value = value * 85 + static_cast<std::uint64_t>(digit);
    }
    // "#####" is five times digit 84 and is refused here.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    for (std::size_t i = 4; i-- > 0;) {
      bytes[group * 4 + i] = static_cast<std::uint8_t>(value & 0xFF);
      value >>= 8;
    }
  }
  return bytes;
}

}  // namespace vetrio
