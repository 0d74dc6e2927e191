// Z85 both ways: any text that decodes encodes back to itself, and any whole
// number of 4-byte groups survives the round trip.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "z85.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::optional<std::vector<std::uint8_t>> decoded = vetrio::Z85Decode(text)) {
    FUZZ_CHECK(decoded->size() * 5 == size * 4);
    FUZZ_CHECK(vetrio::Z85Encode(*decoded) == std::string(text));
  }
  const std::span<const std::uint8_t> whole(data, size - size % 4);
  const std::optional<std::string> encoded = vetrio::Z85Encode(whole);
  FUZZ_CHECK(encoded && encoded->size() == whole.size() / 4 * 5);
  const std::optional<std::vector<std::uint8_t>> back = vetrio::Z85Decode(*encoded);
  FUZZ_CHECK(back && std::vector<std::uint8_t>(whole.begin(), whole.end()) == *back);
  FUZZ_CHECK(size % 4 == 0 || !vetrio::Z85Encode(std::span<const std::uint8_t>(data, size)));
  return 0;
}
