// Sealing secrets under a 256-bit key with authenticated encryption
// (XChaCha20-Poly1305, libsodium). No key storage here: see secrets_gtk.cc.
#ifndef VETRIO_SRC_SECRET_SEAL_H_
#define VETRIO_SRC_SECRET_SEAL_H_

#include <array>
#include <string_view>

#include "text_result.h"

namespace vetrio {

inline constexpr std::size_t kSealingKeyBytes = 32;
using SealingKey = std::array<unsigned char, kSealingKeyBytes>;

// Returns a fresh random key from the system's generator.
SealingKey NewSealingKey();

// Returns kSealedMarker + base64(nonce || ciphertext) of `plain`, with a fresh
// random 24-byte nonce, so sealing one value twice gives two different texts.
// Fails only when libsodium cannot start.
TextResult Seal(std::string_view plain, const SealingKey& key);

// Returns the plain text sealed in `sealed` under `key`. Fails when the marker
// is missing, the rest is not base64, the value is too short, or it does not
// authenticate under `key` (altered, or sealed under another key).
TextResult Open(std::string_view sealed, const SealingKey& key);

}  // namespace vetrio

#endif  // VETRIO_SRC_SECRET_SEAL_H_
