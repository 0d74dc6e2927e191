// Stored-file decoding on Windows, which has no system Brotli decoder: our
// own RFC 7932 decoder (brotli_decode.cc).
#include "assets.h"
#include "brotli_decode.h"

namespace vetrio {

std::optional<std::string> DecodeStoredFile(std::span<const unsigned char> compressed, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(compressed.data()), compressed.size());
  // Decoding stops as soon as the output would pass the recorded length.
  std::optional<std::string> out = BrotliDecode(stream, size);
  if (!out || out->size() != size) return std::nullopt;
  return out;
}

}  // namespace vetrio
