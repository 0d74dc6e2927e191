// The DPAPI layer against a fake of CryptProtectData, CryptUnprotectData and LocalFree.
#include "secret_dpapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "sealed_text.h"

namespace vetrio {
namespace {

// A fake DPAPI: a blob is "blob|<user>|<entropy>|" followed by the plain bytes
// reversed. It opens only for the same user and entropy and an intact header,
// allocates every output as DPAPI does (freed with LocalFree), and checks how
// it is called.
struct FakeDpapi {
  std::string user = "alice";
  bool refuse = false;
  std::set<void*> live;              // allocated and not yet freed
  int frees = 0;
  bool freed_plain_was_wiped = true;
  std::string last_entropy;
  WinDword last_flags = 0;
  std::string last_plain;            // what unprotect handed out, to check the wipe
};

FakeDpapi* dpapi = nullptr;

std::string Str(const DpapiBlob* blob) {
  return std::string(reinterpret_cast<const char*>(blob->data), blob->size);
}

void Allocate(const std::string& bytes, DpapiBlob* out) {
  out->data = new unsigned char[bytes.size() + 1];
  std::memcpy(out->data, bytes.data(), bytes.size());
  out->size = static_cast<WinDword>(bytes.size());
  dpapi->live.insert(out->data);
}

const DpapiApi kFakeDpapi = {
    [](DpapiBlob* in, const char16_t*, DpapiBlob* entropy, void* reserved, void* prompt,
       WinDword flags, DpapiBlob* out) -> WinBool {
      EXPECT_EQ(reserved, nullptr);
      EXPECT_EQ(prompt, nullptr);
      dpapi->last_flags = flags;
      dpapi->last_entropy = entropy ? Str(entropy) : "";
      if (dpapi->refuse) return 0;
      std::string plain = Str(in);
      Allocate("blob|" + dpapi->user + "|" + dpapi->last_entropy + "|" +
                   std::string(plain.rbegin(), plain.rend()),
               out);
      return 1;
    },
    [](DpapiBlob* in, char16_t**, DpapiBlob* entropy, void* reserved, void* prompt,
       WinDword flags, DpapiBlob* out) -> WinBool {
      EXPECT_EQ(reserved, nullptr);
      EXPECT_EQ(prompt, nullptr);
      dpapi->last_flags = flags;
      dpapi->last_entropy = entropy ? Str(entropy) : "";
      const std::string header = "blob|" + dpapi->user + "|" + dpapi->last_entropy + "|";
      const std::string blob = Str(in);
      if (dpapi->refuse || !blob.starts_with(header)) return 0;
      const std::string reversed = blob.substr(header.size());
      dpapi->last_plain.assign(reversed.rbegin(), reversed.rend());
      Allocate(dpapi->last_plain, out);
      return 1;
    },
    [](void* mem) -> void* {
      EXPECT_EQ(dpapi->live.count(mem), 1u) << "freed a block DPAPI did not hand out";
      ++dpapi->frees;
      dpapi->live.erase(mem);
      delete[] static_cast<unsigned char*>(mem);
      return nullptr;
    },
};

// Wraps the unprotect entry so the test sees the plain block just before it
// is freed (it must be all zeros by then).
const DpapiApi kWipeCheckingDpapi = {
    kFakeDpapi.crypt_protect_data,
    kFakeDpapi.crypt_unprotect_data,
    [](void* mem) -> void* {
      const auto* bytes = static_cast<const unsigned char*>(mem);
      for (std::size_t i = 0; i < dpapi->last_plain.size(); ++i) {
        if (bytes[i] != 0) dpapi->freed_plain_was_wiped = false;
      }
      return kFakeDpapi.local_free(mem);
    },
};

class SecretDpapiTest : public ::testing::Test {
 protected:
  void SetUp() override { dpapi = &fake_; }
  void TearDown() override {
    EXPECT_TRUE(fake_.live.empty()) << "a DPAPI block was not freed";
    dpapi = nullptr;
  }
  FakeDpapi fake_;
};

TEST_F(SecretDpapiTest, RoundTripsWithMarkerEntropyAndNoPrompt) {
  for (const std::string& value : {std::string(), std::string("token"), std::string("理迅 😀"),
                                  std::string("a\0b", 3)}) {
    const TextResult sealed = ProtectWithDpapi(value, kFakeDpapi);
    ASSERT_TRUE(sealed.ok) << sealed.text;
    EXPECT_TRUE(sealed.text.starts_with("vetrio-sealed:")) << sealed.text;
    EXPECT_EQ(fake_.last_flags, kCryptProtectUiForbidden);
    EXPECT_EQ(fake_.last_entropy, "com.vetrio.desktop secret v1");
    fake_.last_entropy.clear();
    const TextResult opened = UnprotectWithDpapi(sealed.text, kWipeCheckingDpapi);
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(opened.text, value);
    EXPECT_EQ(fake_.last_entropy, "com.vetrio.desktop secret v1");
    EXPECT_TRUE(fake_.freed_plain_was_wiped);
  }
  EXPECT_EQ(fake_.frees, 8);
}

TEST_F(SecretDpapiTest, FailuresSayWhyAndLeakNothing) {
  const std::string sealed = ProtectWithDpapi("secret", kFakeDpapi).text;
  std::string altered_blob = *FromSealedText(sealed);
  altered_blob[0] = 'X';
  struct Case {
    const char* name;
    std::string text;
    const char* user;
    const char* message_part;
  };
  const Case cases[] = {
      {"another user", sealed, "bob", "does not open"},
      {"altered blob", ToSealedText(altered_blob), "alice", "does not open"},
      {"no marker", sealed.substr(14), "alice", "not a sealed value"},
      {"bad base64", sealed + "=", "alice", "not valid base64"},
  };
  for (const Case& c : cases) {
    fake_.user = c.user;
    const TextResult opened = UnprotectWithDpapi(c.text, kFakeDpapi);
    EXPECT_FALSE(opened.ok) << c.name;
    EXPECT_NE(opened.text.find(c.message_part), std::string::npos) << c.name << ": " << opened.text;
  }
  fake_.user = "alice";
  fake_.refuse = true;
  const TextResult refused = ProtectWithDpapi("secret", kFakeDpapi);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text.find("secret"), std::string::npos) << "no secret in a message";
}

}  // namespace
}  // namespace vetrio
