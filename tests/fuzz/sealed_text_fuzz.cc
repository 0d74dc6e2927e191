// Sealed text and sealing: canonical base64 only, anything sealed opens to
// itself, and no text opens unless it was sealed under the key.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "sealed_text.h"
#include "secret_seal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const std::optional<std::string> bytes = vetrio::Base64Decode(input)) {
    FUZZ_CHECK(vetrio::Base64Encode(*bytes) == input);
  }
  FUZZ_CHECK(vetrio::Base64Decode(vetrio::Base64Encode(input)) == std::string(input));

  vetrio::SealingKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
  // Any text given to open, as it is and behind the marker: refused (the
  // chance of forging a tag is nil), never a crash.
  FUZZ_CHECK(!vetrio::Open(input, key).ok);
  FUZZ_CHECK(!vetrio::Open(std::string(vetrio::kSealedMarker) + std::string(input), key).ok);
  const vetrio::TextResult sealed = vetrio::Seal(input, key);
  FUZZ_CHECK(sealed.ok);
  const vetrio::TextResult opened = vetrio::Open(sealed.text, key);
  FUZZ_CHECK(opened.ok && opened.text == input);
  return 0;
}
