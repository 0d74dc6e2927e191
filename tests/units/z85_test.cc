// Z85: the RFC 32 test vector, round trips and refused input.
#include "z85.h"

#include <gtest/gtest.h>

#include <array>

namespace vetrio {
namespace {

TEST(Z85Test, EncodesTheRfcTestVector) {
  constexpr std::array<std::uint8_t, 8> kBytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(Z85Encode(kBytes), "HelloWorld");
  EXPECT_EQ(Z85Decode("HelloWorld"), std::vector<std::uint8_t>(kBytes.begin(), kBytes.end()));
}

TEST(Z85Test, RoundTripsEveryByteValueAndTheEdgesOfAGroup) {
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {0, 0, 0, 0},
      {0xFF, 0xFF, 0xFF, 0xFF},  // the largest group: "%nSc0"
      all,
  };
  for (const auto& bytes : cases) {
    const std::optional<std::string> text = Z85Encode(bytes);
    ASSERT_TRUE(text) << bytes.size();
    EXPECT_EQ(text->size(), bytes.size() / 4 * 5);
    EXPECT_EQ(Z85Decode(*text), bytes) << *text;
  }
  EXPECT_EQ(Z85Encode(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
}

TEST(Z85Test, A16ByteKeyIs20Characters) {
  const std::array<std::uint8_t, 16> key{};
  EXPECT_EQ(Z85Encode(key)->size(), 20u);
}

TEST(Z85Test, RefusesMalformedInput) {
  EXPECT_FALSE(Z85Encode(std::vector<std::uint8_t>{1, 2, 3}));  // not a multiple of 4
  const char* const kBadTexts[] = {
      "Hell",    // not a multiple of 5
      "Hell\"",  // '"' is not in the alphabet
      "Hell ",   // nor is a blank
      "%nSc1",   // 0xFFFFFFFF + 1 does not fit a group
      "#####",   // the largest digits overflow too
  };
  for (const char* text : kBadTexts) EXPECT_FALSE(Z85Decode(text)) << text;
}

}  // namespace
}  // namespace vetrio
