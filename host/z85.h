// Z85 (ZeroMQ RFC 32): binary data as printable text, 5 characters per 4 bytes.
#ifndef VETRIO_SRC_Z85_H_
#define VETRIO_SRC_Z85_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vetrio {

// Returns the Z85 text of `bytes`, or nothing when their count is not a
// multiple of 4. Each 4-byte group is read as a big-endian number and written
// as 5 base-85 digits, most significant first.
// Example: Z85Encode({0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}) == "HelloWorld"
std::optional<std::string> Z85Encode(std::span<const std::uint8_t> bytes);

// Returns the bytes that `text` encodes, or nothing when its length is not a
// multiple of 5, it holds a character outside the alphabet, or a group
// exceeds 32 bits.
std::optional<std::vector<std::uint8_t>> Z85Decode(std::string_view text);

}  // namespace vetrio

#endif  // VETRIO_SRC_Z85_H_
