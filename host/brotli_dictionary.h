// The static dictionary that Brotli streams refer to (RFC 7932, Appendix A).
#ifndef VETRIO_SRC_BROTLI_DICTIONARY_H_
#define VETRIO_SRC_BROTLI_DICTIONARY_H_

#include <cstddef>
#include <string_view>

namespace vetrio {

inline constexpr size_t kBrotliDictionarySize = 122784;

// Returns the dictionary's 122,784 bytes (CRC-32 0x5136cb04). The bytes are
// built into the program from host/brotli_dictionary.bin.
std::string_view BrotliDictionary();

}  // namespace vetrio

#endif  // VETRIO_SRC_BROTLI_DICTIONARY_H_
