// Stored-file decoding on Linux: the system's Brotli decoder (libbrotlidec).
#include <brotli/decode.h>

#include "assets.h"

namespace vetrio {

std::optional<std::string> DecodeStoredFile(std::span<const unsigned char> compressed, std::size_t size) {
  std::string out(size, '\0');
  std::size_t decoded_size = size;
  // The exact length is known, so the buffer is made once and never grows; a
  // stream that would decode to more fails for want of room.
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      compressed.size(), compressed.data(), &decoded_size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != size) return std::nullopt;
  return out;
}

}  // namespace vetrio
