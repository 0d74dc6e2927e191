// Brotli (RFC 7932) decoding of the stored interface files where no system
// decoder exists (Windows).
#ifndef VETRIO_SRC_BROTLI_DECODE_H_
#define VETRIO_SRC_BROTLI_DECODE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vetrio {

// The largest output BrotliDecode() produces unless told otherwise.
inline constexpr size_t kBrotliDefaultMaxOutput = size_t{64} << 20;

// BrotliDecode()
//
// Decodes one complete Brotli stream (RFC 7932), static dictionary included.
// Returns nothing when the stream is malformed, truncated, followed by other
// bytes, or would decode to more than `max_output` bytes. Never reads outside
// `encoded`. Pure and thread-compatible.
//
// Example:
//   BrotliDecode("\x06") == ""                                  // the empty stream
//   BrotliDecode("\x0c\x10\x00\x08" "abc" "\x03"sv) == "abc"     // one stored block
std::optional<std::string> BrotliDecode(std::string_view encoded,
                                        size_t max_output = kBrotliDefaultMaxOutput);

}  // namespace vetrio

#endif  // VETRIO_SRC_BROTLI_DECODE_H_
