// Brotli decoder written from RFC 7932: bit reader, prefix codes, context
// modelling, the meta-block loop and the static dictionary's word transforms.
// Clarity before speed: the stored files are small and decoded once per request.
#include "brotli_decode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "brotli_dictionary.h"
#include "brotli_tables.h"

namespace vetrio {
namespace {

using brotli::kBlockCountCodes;
using brotli::kCopyLengthCodes;
using brotli::kInsertLengthCodes;

// Reads the stream's bits, least significant bit of each byte first. Reading
// past the end yields zero bits and marks the reader as overrun.
class BitReader {
 public:
  explicit BitReader(std::string_view in) : in_(in) {}

  // Reads an `n`-bit integer (n <= 24), least significant bit first.
  uint32_t Read(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value |= uint32_t{ReadBit()} << i;
    return value;
  }

  uint32_t ReadBit() {
    if (bit_pos_ >= in_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    const uint8_t byte = static_cast<uint8_t>(in_[bit_pos_ >> 3]);
    const uint32_t bit = (byte >> (bit_pos_ & 7)) & 1;
    ++bit_pos_;
    return bit;
  }

  // Skips to the next byte boundary; the skipped bits must be zero.
  bool AlignToByteWithZeros() {
    while ((bit_pos_ & 7) != 0) {
      if (ReadBit() != 0) return false;
    }
    return !overrun_;
  }

  // Takes `n` whole bytes; the reader must be at a byte boundary.
  std::optional<std::string_view> TakeBytes(size_t n) {
    const size_t byte_pos = bit_pos_ >> 3;
    if (n > in_.size() - byte_pos) {
      overrun_ = true;
      return std::nullopt;
    }
    bit_pos_ += n * 8;
    return in_.substr(byte_pos, n);
  }

  bool overrun() const { return overrun_; }
  bool AtEnd() const { return bit_pos_ == in_.size() * 8; }

 private:
  std::string_view in_;
  size_t bit_pos_ = 0;
  bool overrun_ = false;
};

// A canonical prefix code (RFC 7932 section 3.2), decoded one bit at a time:
// codes are packed most significant bit first, so each bit read extends the
// code on the right.
class PrefixCode {
 public:
  static constexpr size_t kMaxLength = 15;

  PrefixCode() = default;

  // A code of one symbol whose code is empty: decoding reads no bits.
  static PrefixCode Single(uint16_t symbol) {
    PrefixCode code;
    code.symbols_ = {symbol};
    return code;
  }

  // Builds the code from one length per symbol (0: symbol absent). The lengths
  // must describe a complete code; the caller has checked that.
  static PrefixCode FromLengths(const std::vector<uint8_t>& lengths) {
    PrefixCode code;
    for (size_t len = 1; len <= kMaxLength; ++len) {
      for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] == len) {
          code.symbols_.push_back(static_cast<uint16_t>(symbol));
          ++code.counts_[len];
        }
      }
    }
    return code;
  }

  // Returns the next symbol, or nothing when the bits match no code.
  std::optional<uint16_t> Decode(BitReader& bits) const {
    if (symbols_.size() == 1 && counts_[1] == 0) return symbols_[0];
    uint32_t code = 0;   // bits read so far
    uint32_t first = 0;  // first code of the current length
    uint32_t index = 0;  // index in symbols_ of that first code
    for (size_t len = 1; len <= kMaxLength; ++len) {
      code |= bits.ReadBit();
      const uint32_t count = counts_[len];
      if (code - first < count) return symbols_[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return std::nullopt;
  }

 private:
  std::vector<uint16_t> symbols_;  // ordered by code length, then by symbol
  std::array<uint16_t, kMaxLength + 1> counts_{};
};

// Number of bits that can write every symbol below `alphabet_size`.
int AlphabetBits(uint32_t alphabet_size) {
  int bits = 0;
  while ((uint32_t{1} << bits) < alphabet_size) ++bits;
  return bits;
}

// Simple prefix code (section 3.4): up to four listed symbols.
std::optional<PrefixCode> ReadSimplePrefixCode(BitReader& bits, uint32_t alphabet_size) {
  const uint32_t count = bits.Read(2) + 1;
  const int symbol_bits = AlphabetBits(alphabet_size);
  std::array<uint16_t, 4> symbols{};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t symbol = bits.Read(symbol_bits);
    if (symbol >= alphabet_size) return std::nullopt;
    for (uint32_t j = 0; j < i; ++j) {
      if (symbols[j] == symbol) return std::nullopt;
    }
    symbols[i] = static_cast<uint16_t>(symbol);
  }
  if (count == 1) return PrefixCode::Single(symbols[0]);
  std::array<uint8_t, 4> code_lengths;
  switch (count) {
    case 2: code_lengths = {1, 1, 0, 0}; break;
    case 3: code_lengths = {1, 2, 2, 0}; break;
    default:
      code_lengths = bits.ReadBit() ? std::array<uint8_t, 4>{1, 2, 3, 3}
                                    : std::array<uint8_t, 4>{2, 2, 2, 2};
  }
  std::vector<uint8_t> lengths(alphabet_size, 0);
  for (uint32_t i = 0; i < count; ++i) lengths[symbols[i]] = code_lengths[i];
  return PrefixCode::FromLengths(lengths);
}

// One code length of the code-length code, written with the fixed code of
// section 3.5 (2 to 4 bits).
uint8_t ReadCodeLengthCodeLength(BitReader& bits) {
  switch (bits.Read(2)) {
    case 0: return 0;
    case 1: return 4;
    case 2: return 3;
    default:
      if (!bits.ReadBit()) return 2;
      return bits.ReadBit() ? 5 : 1;
  }
}

// Complex prefix code (section 3.5): code lengths that are themselves
// prefix-coded, with run lengths for repeated and zero lengths.
std::optional<PrefixCode> ReadComplexPrefixCode(BitReader& bits, uint32_t alphabet_size,
                                                uint32_t skip) {
  static constexpr std::array<uint8_t, 18> kOrder = {1, 2,  3, 4,  0,  5,  17, 6,  16,
                                                     7, 8,  9, 10, 11, 12, 13, 14, 15};
  std::vector<uint8_t> cl_lengths(18, 0);
  int space = 32;
  int nonzero = 0;
  for (size_t i = skip; i < kOrder.size() && space > 0; ++i) {
    const uint8_t len = ReadCodeLengthCodeLength(bits);
    cl_lengths[kOrder[i]] = len;
    if (len != 0) {
      space -= 32 >> len;
      ++nonzero;
    }
  }
  if (bits.overrun() || (nonzero != 1 && space != 0)) return std::nullopt;
  PrefixCode cl_code;
  if (nonzero == 1) {
    const auto it = std::find_if(cl_lengths.begin(), cl_lengths.end(),
                                 [](uint8_t len) { return len != 0; });
    cl_code = PrefixCode::Single(static_cast<uint16_t>(it - cl_lengths.begin()));
  } else {
    cl_code = PrefixCode::FromLengths(cl_lengths);
  }

  std::vector<uint8_t> lengths(alphabet_size, 0);
  uint32_t next = 0;
  uint8_t previous_nonzero = 8;
  uint32_t repeat = 0;        // length of the current run of 16s or 17s
  uint8_t repeat_length = 0;  // the length that run repeats
  int32_t code_space = 32768;
  while (next < alphabet_size && code_space > 0) {
    const auto symbol = cl_code.Decode(bits);
    if (!symbol || bits.overrun()) return std::nullopt;
    if (*symbol < 16) {
      lengths[next++] = static_cast<uint8_t>(*symbol);
      repeat = 0;
      if (*symbol != 0) {
        previous_nonzero = static_cast<uint8_t>(*symbol);
        code_space -= 32768 >> *symbol;
      }
      continue;
    }
    // 16 repeats the previous non-zero length, 17 repeats zero. A run of the
    // same code scales the count of the one before (section 3.5).
    const int extra_bits = *symbol == 16 ? 2 : 3;
    const uint8_t new_length = *symbol == 16 ? previous_nonzero : 0;
    if (repeat_length != new_length) {
      repeat = 0;
      repeat_length = new_length;
    }
    const uint32_t old_repeat = repeat;
    if (repeat > 0) repeat = (repeat - 2) << extra_bits;
    repeat += bits.Read(extra_bits) + 3;
    const uint32_t added = repeat - old_repeat;
    if (added > alphabet_size - next) return std::nullopt;
    std::fill_n(lengths.begin() + next, added, repeat_length);
    next += added;
    if (repeat_length != 0) code_space -= static_cast<int32_t>(added) * (32768 >> repeat_length);
  }
  if (code_space != 0 || bits.overrun()) return std::nullopt;
  return PrefixCode::FromLengths(lengths);
}

std::optional<PrefixCode> ReadPrefixCode(BitReader& bits, uint32_t alphabet_size) {
  const uint32_t kind = bits.Read(2);
  auto code = kind == 1 ? ReadSimplePrefixCode(bits, alphabet_size)
                        : ReadComplexPrefixCode(bits, alphabet_size, kind);
  if (bits.overrun()) return std::nullopt;
  return code;
}

// NBLTYPES and NTREES (section 9.2): a value in 1..256 in 1 to 11 bits.
uint32_t ReadCount256(BitReader& bits) {
  if (!bits.ReadBit()) return 1;
  const int n = static_cast<int>(bits.Read(3));
  if (n == 0) return 2;
  return (uint32_t{1} << n) + 1 + bits.Read(n);
}

std::optional<uint32_t> ReadBlockCount(BitReader& bits, const PrefixCode& code) {
  const auto symbol = code.Decode(bits);
  if (!symbol || *symbol >= kBlockCountCodes.size()) return std::nullopt;
  const auto& entry = kBlockCountCodes[*symbol];
  return entry.base + bits.Read(entry.extra_bits);
}

// One of the three block categories (literals, insert-and-copy, distances):
// the current block type and how many elements remain in it (section 6).
struct BlockCategory {
  uint32_t type_count = 1;
  PrefixCode type_code;
  PrefixCode count_code;
  uint32_t type = 0;
  uint32_t previous_type = 1;
  uint32_t remaining = 1 << 24;

  bool ReadHeader(BitReader& bits) {
    type_count = ReadCount256(bits);
    if (type_count < 2) return !bits.overrun();
    auto types = ReadPrefixCode(bits, type_count + 2);
    if (!types) return false;
    auto counts = ReadPrefixCode(bits, static_cast<uint32_t>(kBlockCountCodes.size()));
    if (!counts) return false;
    type_code = std::move(*types);
    count_code = std::move(*counts);
    const auto count = ReadBlockCount(bits, count_code);
    if (!count) return false;
    remaining = *count;
    return !bits.overrun();
  }

  // Counts one element of the category, switching blocks first when the
  // current block is used up.
  bool Next(BitReader& bits) {
    if (remaining == 0 && type_count >= 2) {
      const auto symbol = type_code.Decode(bits);
      if (!symbol) return false;
      uint32_t new_type;
      if (*symbol == 0) {
        new_type = previous_type;
      } else if (*symbol == 1) {
        new_type = type + 1 == type_count ? 0 : type + 1;
      } else {
        new_type = *symbol - 2u;
      }
      if (new_type >= type_count) return false;
      previous_type = type;
      type = new_type;
      const auto count = ReadBlockCount(bits, count_code);
      if (!count) return false;
      remaining = *count;
    }
    if (remaining > 0) --remaining;
    return !bits.overrun();
  }
};

// A context map (section 7.3): `size` prefix-code indexes below `tree_count`.
std::optional<std::vector<uint8_t>> ReadContextMap(BitReader& bits, uint32_t size,
                                                   uint32_t tree_count) {
  std::vector<uint8_t> map(size, 0);
  if (tree_count < 2) return map;
  const uint32_t rle_max = bits.ReadBit() ? bits.Read(4) + 1 : 0;
  const auto code = ReadPrefixCode(bits, tree_count + rle_max);
  if (!code) return std::nullopt;
  for (uint32_t i = 0; i < size;) {
    const auto symbol = code->Decode(bits);
    if (!symbol || bits.overrun()) return std::nullopt;
    if (*symbol == 0) {
      map[i++] = 0;
    } else if (*symbol <= rle_max) {
      const uint32_t zeros = (uint32_t{1} << *symbol) + bits.Read(*symbol);
      if (zeros > size - i) return std::nullopt;
      i += zeros;  // already zero
    } else {
      map[i++] = static_cast<uint8_t>(*symbol - rle_max);
    }
  }
  if (bits.ReadBit()) {  // inverse move-to-front
    std::array<uint8_t, 256> mtf;
    for (size_t i = 0; i < mtf.size(); ++i) mtf[i] = static_cast<uint8_t>(i);
    for (uint8_t& v : map) {
      const uint8_t index = v;
      const uint8_t value = mtf[index];
      v = value;
      std::copy_backward(mtf.begin(), mtf.begin() + index, mtf.begin() + index + 1);
      mtf[0] = value;
    }
  }
  if (bits.overrun()) return std::nullopt;
  return map;
}

uint8_t LiteralContext(uint32_t mode, uint8_t p1, uint8_t p2) {
  switch (mode) {
    case 0: return p1 & 0x3f;                                             // LSB6
    case 1: return p1 >> 2;                                               // MSB6
    case 2: return brotli::kUtf8Lut0[p1] | brotli::kUtf8Lut1[p2];         // UTF8
    default: return (brotli::kSignedLut2[p1] << 3) | brotli::kSignedLut2[p2];  // Signed
  }
}

// Applies word transform `id` (Appendix B) to a dictionary word.
std::string TransformWord(std::string_view word, uint32_t id) {
  const brotli::Transform& t = brotli::kTransforms[id];
  std::string body(word);
  if (t.kind >= brotli::kOmitLast1) {
    const size_t n = t.kind - brotli::kOmitLast1 + 1;
    body.resize(body.size() > n ? body.size() - n : 0);
  } else if (t.kind >= brotli::kOmitFirst1) {
    const size_t n = t.kind - brotli::kOmitFirst1 + 1;
    body.erase(0, std::min(n, body.size()));
  } else if (t.kind != brotli::kIdentity) {
    // Ferment: upper-cases ASCII letters and flips a bit of multi-byte forms.
    for (size_t i = 0; i < body.size();) {
      auto c = static_cast<uint8_t>(body[i]);
      size_t step;
      if (c < 192) {
        if (c >= 'a' && c <= 'z') body[i] = static_cast<char>(c ^ 32);
        step = 1;
      } else if (c < 224) {
        if (i + 1 < body.size()) body[i + 1] = static_cast<char>(body[i + 1] ^ 32);
        step = 2;
      } else {
        if (i + 2 < body.size()) body[i + 2] = static_cast<char>(body[i + 2] ^ 5);
        step = 3;
      }
      if (t.kind == brotli::kFermentFirst) break;
      i += step;
    }
  }
  return std::string(t.prefix) + body + std::string(t.suffix);
}

class Decoder {
 public:
  Decoder(std::string_view in, size_t max_output) : bits_(in), max_output_(max_output) {}

  std::optional<std::string> Run() {
    if (!ReadWindowBits()) return std::nullopt;
    for (bool last = false; !last;) {
      last = bits_.ReadBit();
      if (last && bits_.ReadBit()) break;  // ISLASTEMPTY
      if (!MetaBlock(last)) return std::nullopt;
    }
    // Only zero fill bits may follow the last meta-block.
    if (!bits_.AlignToByteWithZeros() || !bits_.AtEnd()) return std::nullopt;
    return std::move(out_);
  }

 private:
  bool ReadWindowBits() {
    int wbits;
    if (!bits_.ReadBit()) {
      wbits = 16;
    } else if (uint32_t n = bits_.Read(3); n != 0) {
      wbits = 17 + static_cast<int>(n);
    } else {
      const uint32_t m = bits_.Read(3);
      if (m == 1) return false;  // reserved pattern
      wbits = m == 0 ? 17 : 8 + static_cast<int>(m);
    }
    window_size_ = (size_t{1} << wbits) - 16;
    return !bits_.overrun();
  }

  bool MetaBlock(bool last) {
    const uint32_t nibbles_code = bits_.Read(2);
    if (nibbles_code == 3) return SkipMetadata();
    const int nibbles = 4 + static_cast<int>(nibbles_code);
    size_t length = 0;
    for (int i = 0; i < nibbles; ++i) {
      const uint32_t nibble = bits_.Read(4);
      if (i == nibbles - 1 && nibbles > 4 && nibble == 0) return false;
      length |= size_t{nibble} << (4 * i);
    }
    length += 1;
    if (bits_.overrun() || length > max_output_ - out_.size()) return false;
    if (!last && bits_.ReadBit()) {  // ISUNCOMPRESSED
      if (!bits_.AlignToByteWithZeros()) return false;
      const auto stored = bits_.TakeBytes(length);
      if (!stored) return false;
      out_.append(*stored);
      return true;
    }
    return CompressedMetaBlock(length);
  }

  bool SkipMetadata() {
    if (bits_.ReadBit() != 0) return false;  // reserved
    const int skip_bytes = static_cast<int>(bits_.Read(2));
    size_t skip_length = 0;
    for (int i = 0; i < skip_bytes; ++i) {
      const uint32_t byte = bits_.Read(8);
      if (i == skip_bytes - 1 && skip_bytes > 1 && byte == 0) return false;
      skip_length |= size_t{byte} << (8 * i);
    }
    if (skip_bytes > 0) skip_length += 1;
    if (!bits_.AlignToByteWithZeros()) return false;
    return bits_.TakeBytes(skip_length).has_value();
  }

  bool CompressedMetaBlock(size_t length) {
    BlockCategory literal_blocks, command_blocks, distance_blocks;
    if (!literal_blocks.ReadHeader(bits_) || !command_blocks.ReadHeader(bits_) ||
        !distance_blocks.ReadHeader(bits_)) {
      return false;
    }
    postfix_bits_ = bits_.Read(2);
    direct_codes_ = bits_.Read(4) << postfix_bits_;
    std::vector<uint32_t> context_modes(literal_blocks.type_count);
    for (uint32_t& mode : context_modes) mode = bits_.Read(2);

    const uint32_t literal_trees = ReadCount256(bits_);
    const auto literal_map = ReadContextMap(bits_, 64 * literal_blocks.type_count, literal_trees);
    if (!literal_map) return false;
    const uint32_t distance_trees = ReadCount256(bits_);
    const auto distance_map = ReadContextMap(bits_, 4 * distance_blocks.type_count, distance_trees);
    if (!distance_map) return false;

    std::vector<PrefixCode> literal_codes, command_codes, distance_codes;
    const uint32_t distance_alphabet = 16 + direct_codes_ + (48u << postfix_bits_);
    if (!ReadCodes(literal_trees, 256, literal_codes) ||
        !ReadCodes(command_blocks.type_count, 704, command_codes) ||
        !ReadCodes(distance_trees, distance_alphabet, distance_codes)) {
      return false;
    }

    const size_t end = out_.size() + length;
    while (out_.size() < end) {
      if (!command_blocks.Next(bits_)) return false;
      const auto command = command_codes[command_blocks.type].Decode(bits_);
      if (!command) return false;
      const auto cell = brotli::kCommandCells[*command >> 6];
      const auto& insert = kInsertLengthCodes[cell.insert_base + ((*command >> 3) & 7)];
      const auto& copy = kCopyLengthCodes[cell.copy_base + (*command & 7)];
      const size_t insert_length = insert.base + bits_.Read(insert.extra_bits);
      const size_t copy_length = copy.base + bits_.Read(copy.extra_bits);
      if (bits_.overrun() || insert_length > end - out_.size()) return false;

      for (size_t i = 0; i < insert_length; ++i) {
        if (!literal_blocks.Next(bits_)) return false;
        const uint8_t context = LiteralContext(context_modes[literal_blocks.type], P1(), P2());
        const uint8_t tree = (*literal_map)[64 * literal_blocks.type + context];
        const auto literal = literal_codes[tree].Decode(bits_);
        if (!literal || bits_.overrun()) return false;
        out_.push_back(static_cast<char>(*literal));
      }
      if (out_.size() == end) break;  // the last command's copy length is ignored

      uint32_t distance_code = 0;
      if (*command >= 128) {
        if (!distance_blocks.Next(bits_)) return false;
        const uint32_t context = copy_length > 4 ? 3 : static_cast<uint32_t>(copy_length - 2);
        const uint8_t tree = (*distance_map)[4 * distance_blocks.type + context];
        const auto symbol = distance_codes[tree].Decode(bits_);
        if (!symbol) return false;
        distance_code = *symbol;
      }
      if (!Copy(distance_code, copy_length, end) || bits_.overrun()) return false;
    }
    return true;
  }

  bool ReadCodes(uint32_t count, uint32_t alphabet_size, std::vector<PrefixCode>& codes) {
    for (uint32_t i = 0; i < count; ++i) {
      auto code = ReadPrefixCode(bits_, alphabet_size);
      if (!code) return false;
      codes.push_back(std::move(*code));
    }
    return true;
  }

  // Resolves a distance code (section 4) and copies from the output or the
  // static dictionary (section 8).
  bool Copy(uint32_t code, size_t copy_length, size_t end) {
    int64_t distance;
    if (code < 16) {
      // 0-3: the last four distances; 4-9: the last one -1 +1 -2 +2 -3 +3;
      // 10-15: the same around the second-to-last.
      static constexpr std::array<uint8_t, 16> kSlot = {0, 1, 2, 3, 0, 0, 0, 0,
                                                        0, 0, 1, 1, 1, 1, 1, 1};
      static constexpr std::array<int8_t, 16> kDelta = {0,  0, 0,  0, -1, 1,  -2, 2,
                                                        -3, 3, -1, 1, -2, 2, -3, 3};
      distance = last_distances_[kSlot[code]] + kDelta[code];
      if (distance <= 0) return false;
    } else if (code < 16 + direct_codes_) {
      distance = code - 15;
    } else {
      const uint32_t c = code - direct_codes_ - 16;
      const int extra_bits = 1 + static_cast<int>(c >> (postfix_bits_ + 1));
      const uint32_t extra = bits_.Read(extra_bits);
      const int64_t high = c >> postfix_bits_;
      const int64_t low = c & ((1u << postfix_bits_) - 1);
      const int64_t offset = ((2 + (high & 1)) << extra_bits) - 4;
      distance = ((offset + extra) << postfix_bits_) + low + direct_codes_ + 1;
    }

    const size_t max_distance = std::min(window_size_, out_.size());
    if (static_cast<uint64_t>(distance) > max_distance) {
      return CopyFromDictionary(static_cast<uint64_t>(distance) - max_distance - 1, copy_length,
                                end);
    }
    if (copy_length > end - out_.size()) return false;
    if (code != 0) {
      std::copy_backward(last_distances_.begin(), last_distances_.end() - 1,
                         last_distances_.end());
      last_distances_[0] = distance;
    }
    // Byte by byte: the source may overlap what is being written.
    const size_t from = out_.size() - static_cast<size_t>(distance);
    for (size_t i = 0; i < copy_length; ++i) out_.push_back(out_[from + i]);
    return true;
  }

  bool CopyFromDictionary(uint64_t word_id, size_t length, size_t end) {
    if (length < 4 || length > 24) return false;
    const int index_bits = brotli::kDictionaryIndexBits[length];
    const uint64_t index = word_id & ((uint64_t{1} << index_bits) - 1);
    const uint64_t transform = word_id >> index_bits;
    if (transform >= brotli::kTransforms.size()) return false;
    const size_t offset = brotli::DictionaryOffset(length) + index * length;
    const std::string word =
        TransformWord(BrotliDictionary().substr(offset, length), static_cast<uint32_t>(transform));
    if (word.size() > end - out_.size()) return false;
    out_ += word;
    return true;
  }

  uint8_t P1() const { return out_.empty() ? 0 : static_cast<uint8_t>(out_.back()); }
  uint8_t P2() const {
    return out_.size() < 2 ? 0 : static_cast<uint8_t>(out_[out_.size() - 2]);
  }

  BitReader bits_;
  const size_t max_output_;
  size_t window_size_ = 0;
  uint32_t postfix_bits_ = 0;
  uint32_t direct_codes_ = 0;
  std::array<int64_t, 4> last_distances_ = {4, 11, 15, 16};  // last first
  std::string out_;
};

}  // namespace

std::optional<std::string> BrotliDecode(std::string_view encoded, size_t max_output) {
  return Decoder(encoded, max_output).Run();
}

}  // namespace vetrio
