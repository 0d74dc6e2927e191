// Authenticated sealing of secrets with libsodium.
#include "secret_seal.h"

#include <sodium.h>

#include <string>

#include "sealed_text.h"

namespace vetrio {
namespace {

// Seals and opens texts in one binary layout: nonce, then ciphertext, then tag, which ToSealedText
// and FromSealedText turn to and from text. Seal and Open must agree on that layout and on
// kContext, or values already stored stop opening. Each entry point makes sure libsodium has
// started before using it.
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Bound into every seal as associated data, so a value sealed by another
// program under the same construction and key never opens here.
constexpr std::string_view kContext = "com.vetrio.desktop secret v1";

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// sodium_init returns 1 when the library is already running, so only a negative result is a
// failure.
bool SodiumReady() { return sodium_init() >= 0; }  // safe to call again and from any thread

}  // namespace

SealingKey NewSealingKey() {
  SealingKey key{};
  if (SodiumReady()) crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
  return key;
}

TextResult Seal(std::string_view plain, const SealingKey& key) {
  if (!SodiumReady()) return TextResult::Error("the sealing library could not start");
  std::string sealed(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(out, kNonceBytes);
  unsigned long long written = 0;
  // The nonce is no secret: it stays in clear at the front of the buffer, where Open finds it
  // again.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + kNonceBytes, &written, Bytes(plain),
                                             plain.size(), Bytes(kContext), kContext.size(),
                                             nullptr, out, key.data());
  sealed.resize(kNonceBytes + written);
  return TextResult::Ok(ToSealedText(sealed));
}

TextResult Open(std::string_view sealed, const SealingKey& key) {
  if (!SodiumReady()) return TextResult::Error("the sealing library could not start");
  if (!sealed.starts_with(kSealedMarker)) return TextResult::Error("not a sealed value");
  const std::optional<std::string> bytes = FromSealedText(sealed);
  if (!bytes) return TextResult::Error("sealed value is not valid base64");
  // Exactly 40 bytes (24 + 16) passes: that is a sealed empty text. The check also keeps the
  // subtraction below from wrapping around.
  if (bytes->size() < kNonceBytes + kTagBytes) return TextResult::Error("sealed value is too short");
  const std::string_view box(*bytes);
  // A 45-byte box gives 45 - 24 - 16 = 5 bytes of plain text.
  std::string plain(box.size() - kNonceBytes - kTagBytes, '\0');
  unsigned long long written = 0;
  // Nonzero means the tag does not match the ciphertext, context, nonce and key together.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &written, nullptr,
          Bytes(box.substr(kNonceBytes)), box.size() - kNonceBytes, Bytes(kContext),
          kContext.size(), Bytes(box.substr(0, kNonceBytes)), key.data()) != 0) {
    sodium_memzero(plain.data(), plain.size());
    return TextResult::Error("sealed value does not open with this user's key");
  }
  plain.resize(written);
  return TextResult::Ok(std::move(plain));
}

}  // namespace vetrio
