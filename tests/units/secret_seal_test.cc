// Sealing secrets, and the marker and base64 form they travel in.
#include "secret_seal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sealed_text.h"

namespace vetrio {
namespace {

TEST(SealedTextTest, Base64MatchesRfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(Base64Encode(bytes), text) << text;
    EXPECT_EQ(Base64Decode(text), bytes) << text;
  }
}

TEST(SealedTextTest, Base64RejectsAllButTheCanonicalForm) {
  const char* bad[] = {
      "Zg",        // unpadded
      "Zg=",       // short padding
      "Zm9v\n",    // line break
      "Zm 9",      // blank
      "Zh==",      // non-zero bits after the last byte
      "Zm9=",      // the same with one byte of padding
      "====",      // padding only
      "Z===",      // too much padding
      "Zg==Zg==",  // padding inside
      "Zm9v-_==",  // URL-safe alphabet
  };
  for (const char* text : bad) EXPECT_EQ(Base64Decode(text), std::nullopt) << text;
}

TEST(SecretSealTest, RoundTripsAndCarriesTheMarker) {
  const SealingKey key = NewSealingKey();
  const std::string values[] = {"", "token-abc.123", "理迅 key 😀", std::string("a\0b", 3),
                                std::string(100000, 'x')};
  for (const std::string& value : values) {
    const TextResult sealed = Seal(value, key);
    ASSERT_TRUE(sealed.ok) << sealed.text;
    EXPECT_TRUE(sealed.text.starts_with("vetrio-sealed:")) << sealed.text;
    EXPECT_EQ(sealed.text.find(value.substr(0, 5)), value.empty() ? 0 : std::string::npos)
        << "plain text visible in " << sealed.text;
    const TextResult opened = Open(sealed.text, key);
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(opened.text, value);
  }
}

TEST(SecretSealTest, FreshNonceEachTime) {
  const SealingKey key = NewSealingKey();
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(Seal("same", key).text);
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_NE(NewSealingKey(), NewSealingKey());
}

TEST(SecretSealTest, OpenFailsOnAnythingButAnIntactValueUnderItsKey) {
  const SealingKey key = NewSealingKey();
  const std::string sealed = Seal("secret", key).text;
  const std::optional<std::string> bytes = FromSealedText(sealed);
  ASSERT_TRUE(bytes);

  // Flip one bit in each part: nonce, ciphertext, tag.
  auto flipped = [&](std::size_t at) {
    std::string b = *bytes;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return ToSealedText(b);
  };
  struct Case {
    const char* name;
    std::string text;
    SealingKey key;
    const char* message_part;
  };
  const Case cases[] = {
      {"another key", sealed, NewSealingKey(), "does not open"},
      {"nonce altered", flipped(0), key, "does not open"},
      {"ciphertext altered", flipped(24), key, "does not open"},
      {"tag altered", flipped(bytes->size() - 1), key, "does not open"},
      {"cut short", ToSealedText(bytes->substr(0, bytes->size() - 1)), key, "does not open"},
      {"shorter than nonce and tag", ToSealedText(bytes->substr(0, 39)), key, "too short"},
      {"no marker", sealed.substr(14), key, "not a sealed value"},
      {"marker in other case", "Vetrio-sealed:" + sealed.substr(14), key, "not a sealed value"},
      {"plain value of an earlier install", "plain-token", key, "not a sealed value"},
      {"bad base64", sealed + "!", key, "not valid base64"},
      {"trailing blank", sealed + " ", key, "not valid base64"},
      {"empty", "", key, "not a sealed value"},
  };
  for (const Case& c : cases) {
    const TextResult opened = Open(c.text, c.key);
    EXPECT_FALSE(opened.ok) << c.name;
    EXPECT_NE(opened.text.find(c.message_part), std::string::npos) << c.name << ": " << opened.text;
    EXPECT_EQ(opened.text.find("secret"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace vetrio
