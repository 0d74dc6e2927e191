// Tests of our RFC 7932 decoder: the fixed tables against the RFC's check
// values, hand-made streams, round trips through the system's Brotli encoder
// (libbrotlienc) and damaged streams compared with the system's decoder.
#include "brotli_decode.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "brotli_dictionary.h"
#include "brotli_tables.h"

namespace vetrio {
namespace {

using namespace std::string_literals;

// CRC-32 as RFC 7932 Appendix C defines it.
uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xffffffff;
  for (char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string Bytes(const std::array<uint8_t, 256>& table) {
  return std::string(table.begin(), table.end());
}

std::string Encode(std::string_view input, int quality, int lgwin,
                   BrotliEncoderMode mode = BROTLI_MODE_GENERIC) {
  size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = 64;
  std::string out(size, '\0');
  const bool ok = BrotliEncoderCompress(quality, lgwin, mode, input.size(),
                                        reinterpret_cast<const uint8_t*>(input.data()), &size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// The system decoder's answer, or nothing when it refuses the stream.
std::optional<std::string> ReferenceDecode(std::string_view encoded, size_t max_output) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  size_t available_in = encoded.size();
  auto next_in = reinterpret_cast<const uint8_t*>(encoded.data());
  BrotliDecoderResult result;
  do {
    uint8_t buffer[4096];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(next_out - buffer));
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.size() <= max_output);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || out.size() > max_output) {
    return std::nullopt;
  }
  return out;
}

// Packs (value, bit count) fields into bytes, least significant bit first.
std::string PackBits(std::initializer_list<std::pair<uint32_t, int>> fields) {
  std::string out;
  uint32_t byte = 0;
  int filled = 0;
  for (auto [value, bits] : fields) {
    for (int i = 0; i < bits; ++i) {
      byte |= ((value >> i) & 1) << filled;
      if (++filled == 8) {
        out.push_back(static_cast<char>(byte));
        byte = 0;
        filled = 0;
      }
    }
  }
  if (filled > 0) out.push_back(static_cast<char>(byte));
  return out;
}

std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string(VETRIO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Inputs that drive the encoder into the format's corners.
std::vector<std::pair<std::string, std::string>> Fixtures() {
  std::vector<std::pair<std::string, std::string>> fixtures = {
      {"empty", ""},
      {"one byte", "x"},
      {"NUL bytes", std::string(1000, '\0')},
      {"run", std::string(300000, 'a')},
      {"random (stored blocks)", RandomBytes(70000, 1)},
      {"english (dictionary words and transforms)",
       "The quick brown fox jumps over the lazy dog. This is the time for all good men "
       "to come to the aid of the party, and the <a href=\"http://www.example.com/\">link"
       "</a> that follows is HTML. Understanding, Interesting, Beautifully, Nevertheless. "
       "THE NATIONAL INFORMATION SERVICE is available from the government of the country."},
      {"chinese text", "理迅桌面端启动失败: 已记入 3 条。剪贴板内容可以记入待办。"},
  };
  std::string mixed;
  std::mt19937 rng(7);
  const char* words[] = {"todo", "理迅", "function", "return", "\x00\x01", "const ", "<div>"};
  for (int i = 0; i < 40000; ++i) {
    mixed += words[rng() % 7];
    if (rng() % 5 == 0) mixed.push_back(static_cast<char>(rng()));
  }
  fixtures.emplace_back("mixed words and noise", mixed);
  std::string signed_ints;  // small numbers around zero: the signed context mode
  for (int i = 0; i < 50000; ++i) signed_ints.push_back(static_cast<char>((rng() % 9) - 4));
  fixtures.emplace_back("signed integers", signed_ints);
  for (const char* file : {"ui/index.html", "ui/app.js", "ui/styles.css"}) {
    fixtures.emplace_back(file, ReadSourceFile(file));
  }
  return fixtures;
}

TEST(BrotliTablesTest, MatchTheRfcCheckValues) {
  EXPECT_EQ(Crc32(Bytes(brotli::kUtf8Lut0)), 0x8e91efb7u);
  EXPECT_EQ(Crc32(Bytes(brotli::kUtf8Lut1)), 0xd01a32f4u);
  EXPECT_EQ(Crc32(Bytes(brotli::kSignedLut2)), 0x0dd7a0d6u);

  // Appendix B: each transform as prefix, NUL, its kind, suffix, NUL.
  std::string transforms;
  for (const auto& t : brotli::kTransforms) {
    transforms += std::string(t.prefix) + '\0' + static_cast<char>(t.kind) +
                  std::string(t.suffix) + '\0';
  }
  EXPECT_EQ(transforms.size(), 648u);
  EXPECT_EQ(Crc32(transforms), 0x3d965f81u);

  EXPECT_EQ(BrotliDictionary().size(), kBrotliDictionarySize);
  EXPECT_EQ(Crc32(BrotliDictionary()), 0x5136cb04u);
  EXPECT_EQ(brotli::DictionaryOffset(25), kBrotliDictionarySize);
}

TEST(BrotliDecodeTest, HandMadeStreams) {
  struct Case {
    const char* name;
    std::string stream;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"empty stream, window 16", "\x06"s, ""},
      {"empty stream, window 22 (0b0111011)", "\x3b"s, ""},
      // RFC 7932 section 11.1's trivial compressor: one stored meta-block.
      {"one stored block", "\x0c\x10\x00\x08"s + "abc" + "\x03"s, "abc"},
      {"reserved window pattern 0010001", "\x11\x06"s, std::nullopt},
      {"nothing at all", ""s, std::nullopt},
      {"bytes after the last block", "\x06\x00"s, std::nullopt},
      {"non-zero fill bits after the last block", "\x46"s, std::nullopt},
      {"stored block cut short", "\x0c\x10\x00\x08"s + "ab", std::nullopt},
      {"stored block with no last block", "\x0c\x10\x00\x08"s + "abc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BrotliDecode(c.stream), c.expected) << c.name;
    // The system decoder agrees on every case.
    EXPECT_EQ(ReferenceDecode(c.stream, 1 << 20), c.expected) << c.name;
  }
}

TEST(BrotliDecodeTest, MetadataBlocksAreSkipped) {
  // WBITS 16; a metadata meta-block (ISLAST 0, MNIBBLES code 3, reserved 0,
  // MSKIPBYTES 1, MSKIPLEN-1 = 2) holding "xyz"; a stored meta-block (ISLAST 0,
  // MNIBBLES code 0, MLEN-1 = 2, ISUNCOMPRESSED 1) holding "abc"; the empty
  // last meta-block.
  const std::string stream = PackBits({{0, 1}, {0, 1}, {3, 2}, {0, 1}, {1, 2}, {2, 8}}) + "xyz" +
                             PackBits({{0, 1}, {0, 2}, {2, 16}, {1, 1}}) + "abc" +
                             PackBits({{1, 1}, {1, 1}});
  EXPECT_EQ(BrotliDecode(stream), "abc");
  EXPECT_EQ(ReferenceDecode(stream, 100), "abc");

  // The metadata's length runs past the end of the stream.
  const std::string cut = PackBits({{0, 1}, {0, 1}, {3, 2}, {0, 1}, {1, 2}, {9, 8}}) + "xyz";
  EXPECT_EQ(BrotliDecode(cut), std::nullopt);
}

// Writes a stream field by field: integers least significant bit first,
// prefix codes most significant bit first (RFC 7932 section 1.5.1).
class BitWriter {
 public:
  BitWriter& Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Push((value >> i) & 1);
    return *this;
  }
  BitWriter& Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Push((code >> i) & 1);
    return *this;
  }
  // A simple prefix code (section 3.4) of one to four symbols.
  BitWriter& SimpleCode(std::vector<uint32_t> symbols, int symbol_bits, bool tree_select = false) {
    Bits(1, 2).Bits(static_cast<uint32_t>(symbols.size() - 1), 2);
    for (uint32_t symbol : symbols) Bits(symbol, symbol_bits);
    if (symbols.size() == 4) Bits(tree_select, 1);
    return *this;
  }
  std::string Finish() const {
    std::string out((bits_.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits_.size(); ++i) out[i / 8] |= static_cast<char>(bits_[i] << (i % 8));
    return out;
  }

 private:
  void Push(uint32_t bit) { bits_.push_back(static_cast<uint8_t>(bit)); }
  std::vector<uint8_t> bits_;
};

TEST(BrotliDecodeTest, CompleteCodeFromOneCodeLengthSymbol) {
  // A literal code where every byte has length 8, written as the RFC's own
  // example: the code-length code holds the one symbol 16 (repeat the
  // previous length, 8 before any is read), repeated 5, 17, 65, 256 times.
  const std::string text = "\x00\xff" "Az\x80"s;
  BitWriter w;
  w.Bits(0, 1);                                   // WBITS 16
  w.Bits(1, 1).Bits(0, 1).Bits(0, 2).Bits(static_cast<uint32_t>(text.size() - 1), 16);
  w.Bits(0, 1).Bits(0, 1).Bits(0, 1);             // one block type each
  w.Bits(0, 2).Bits(0, 4);                        // NPOSTFIX, NDIRECT
  w.Bits(2, 2);                                   // UTF8 context mode
  w.Bits(0, 1).Bits(0, 1);                        // one literal tree, one distance tree
  // Complex code, HSKIP 0; code-length-code lengths in the order
  // 1,2,3,4,0,5,17,6 (zero, "00"), 16 (length 1, "0111"), then 7..15 (zero).
  w.Bits(0, 2);
  for (int i = 0; i < 8; ++i) w.Bits(0, 2);
  w.Bits(0b0111, 4);  // the code "0111" (length 1), read right to left
  for (int i = 0; i < 9; ++i) w.Bits(0, 2);
  for (uint32_t extra : {2u, 2u, 2u, 1u}) w.Bits(extra, 2);  // 16s: 5, 17, 65, 256 lengths of 8
  // Insert exactly the five bytes: insert code 5, copy code 0, in cell 2:
  // 128 + (5 << 3) + 0 = 168.
  w.SimpleCode({168}, 10);
  w.SimpleCode({0}, 6);  // distance code (never read)
  for (char c : text) w.Code(static_cast<uint8_t>(c), 8);
  const std::string stream = w.Finish();
  EXPECT_EQ(ReferenceDecode(stream, 100), text);
  EXPECT_EQ(BrotliDecode(stream), text);
}

TEST(BrotliDecodeTest, StartingDistancesAreTheRfcRing) {
  // 16 literals "abbb...b", then a copy of 4 with distance code 2, the
  // third-to-last distance, which is 15 at the start of a stream: "bbbb".
  // Distance 16 (the fourth-to-last) would give "abbb".
  BitWriter w;
  w.Bits(0, 1);
  w.Bits(1, 1).Bits(0, 1).Bits(0, 2).Bits(19, 16);  // last, MLEN 20
  w.Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(0, 2).Bits(0, 4).Bits(0, 2).Bits(0, 1).Bits(0, 1);
  w.SimpleCode({'a', 'b'}, 8);  // 'a' = 0, 'b' = 1
  w.SimpleCode({266}, 10);      // insert code 9 (14..17), copy code 2 (4)
  w.SimpleCode({2}, 6);         // distance code 2
  w.Bits(2, 2);                 // insert extra: 14 + 2 = 16
  w.Code(0, 1);
  for (int i = 0; i < 15; ++i) w.Code(1, 1);
  const std::string stream = w.Finish();
  EXPECT_EQ(ReferenceDecode(stream, 100), "a" + std::string(19, 'b'));
  EXPECT_EQ(BrotliDecode(stream), "a" + std::string(19, 'b'));
}

// The canonical codes (value, length) of a simple prefix code's symbols, in
// the order listed (section 3.4).
std::vector<std::pair<uint32_t, int>> SimpleCodeWords(const std::vector<uint32_t>& symbols,
                                                      bool tree_select = false) {
  std::vector<int> lengths;
  switch (symbols.size()) {
    case 1: lengths = {0}; break;
    case 2: lengths = {1, 1}; break;
    case 3: lengths = {1, 2, 2}; break;
    default: lengths = tree_select ? std::vector<int>{1, 2, 3, 3} : std::vector<int>{2, 2, 2, 2};
  }
  std::vector<std::pair<uint32_t, int>> words(symbols.size());
  uint32_t code = 0;
  for (int len = 1; len <= 3; ++len) {
    std::vector<size_t> order;
    for (size_t i = 0; i < symbols.size(); ++i) {
      if (lengths[i] == len) order.push_back(i);
    }
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return symbols[a] < symbols[b]; });
    for (size_t i : order) words[i] = {code++, len};
    code <<= 1;
  }
  return words;
}

TEST(BrotliDecodeTest, ContextModesBlockSwitchesAndContextMaps) {
  // Streams the system encoder does not write: four literal block types, one
  // per context mode (LSB6, MSB6, UTF8, Signed), switched with every kind of
  // block type code; one-symbol literal trees, so each literal is decided by
  // the context map alone; context maps with zero runs and move-to-front.
  // The system decoder is the judge.
  std::mt19937 rng(11);
  int distinct_outputs = 0;
  std::string previous;
  for (int round = 0; round < 300; ++round) {
    const auto trees = static_cast<uint32_t>(2 + rng() % 3);  // 2..4 literal trees
    const auto rle_max = static_cast<uint32_t>(rng() % 3);    // 0..2
    const uint32_t length = 130 + rng() % 64;  // insert code 16: 130..193
    BitWriter w;
    w.Bits(0, 1);
    w.Bits(1, 1).Bits(0, 1).Bits(0, 2).Bits(length - 1, 16);
    // NBLTYPESL 4: "1", n = 1, extra 1. Block type code over 6 symbols
    // (3 bits each): 0 the previous type, 1 the next, 2..5 the types 0..3.
    w.Bits(1, 1).Bits(1, 3).Bits(1, 1);
    const std::vector<uint32_t> type_symbols = {0, 1, 2 + static_cast<uint32_t>(rng() % 3), 5};
    const bool type_tree_select = rng() % 2;
    const auto type_words = SimpleCodeWords(type_symbols, type_tree_select);
    w.SimpleCode(type_symbols, 3, type_tree_select);
    w.SimpleCode({0}, 5);  // block count code 0: counts 1..4 (2 extra bits)
    uint32_t block_left = 1 + rng() % 4;
    w.Bits(block_left - 1, 2);
    w.Bits(0, 1).Bits(0, 1);  // one insert-and-copy and one distance block type
    w.Bits(0, 2).Bits(0, 4);
    for (uint32_t mode : {0u, 1u, 2u, 3u}) w.Bits(mode, 2);
    if (trees == 2) {
      w.Bits(1, 1).Bits(0, 3);
    } else {
      w.Bits(1, 1).Bits(1, 3).Bits(trees - 3, 1);
    }
    if (rle_max == 0) {
      w.Bits(0, 1);
    } else {
      w.Bits(1, 1).Bits(rle_max - 1, 4);
    }
    const uint32_t map_alphabet = trees + rle_max;
    std::vector<uint32_t> map_symbols(map_alphabet);
    for (uint32_t i = 0; i < map_alphabet; ++i) map_symbols[i] = i;
    std::shuffle(map_symbols.begin(), map_symbols.end(), rng);
    map_symbols.resize(std::min<size_t>(map_symbols.size(), 2 + rng() % 3));
    // Symbol 0 (one zero) always fits, so the map can always be completed.
    if (std::find(map_symbols.begin(), map_symbols.end(), 0u) == map_symbols.end()) {
      map_symbols.back() = 0;
    }
    const int map_bits = map_alphabet <= 2 ? 1 : map_alphabet <= 4 ? 2 : 3;
    const auto map_words = SimpleCodeWords(map_symbols);
    w.SimpleCode(map_symbols, map_bits);
    for (uint32_t filled = 0; filled < 4 * 64;) {
      const size_t pick = rng() % map_symbols.size();
      const uint32_t symbol = map_symbols[pick];
      if (symbol >= 1 && symbol <= rle_max) {
        const auto extra = static_cast<uint32_t>(rng() % (1u << symbol));
        if (filled + (1u << symbol) + extra > 4 * 64) continue;
        w.Code(map_words[pick].first, map_words[pick].second).Bits(extra, static_cast<int>(symbol));
        filled += (1u << symbol) + extra;
      } else {
        w.Code(map_words[pick].first, map_words[pick].second);
        filled += 1;
      }
    }
    w.Bits(rng() % 2, 1);  // inverse move-to-front or not
    w.Bits(0, 1);          // one distance tree
    for (uint32_t t = 0; t < trees; ++t) w.SimpleCode({static_cast<uint32_t>(rng() % 256)}, 8);
    w.SimpleCode({448}, 10);  // insert code 16, copy code 0 (ignored: last command)
    w.SimpleCode({0}, 6);
    w.Bits(length - 130, 6);
    // Literals take no bits; a block switch precedes each literal that finds
    // its block used up.
    for (uint32_t i = 0; i < length; ++i) {
      if (block_left == 0) {
        const auto& word = type_words[rng() % 4];
        block_left = 1 + rng() % 4;
        w.Code(word.first, word.second).Bits(block_left - 1, 2);
      }
      --block_left;
    }
    const std::string stream = w.Finish();
    const auto reference = ReferenceDecode(stream, 1000);
    ASSERT_TRUE(reference.has_value()) << "round " << round;
    EXPECT_EQ(BrotliDecode(stream), reference) << "round " << round;
    if (*reference != previous) ++distinct_outputs;
    previous = *reference;
  }
  EXPECT_GT(distinct_outputs, 250);
}

TEST(BrotliDecodeTest, RoundTripsThroughTheSystemEncoder) {
  struct Setting {
    int quality;
    int lgwin;
    BrotliEncoderMode mode;
  };
  const Setting settings[] = {
      {0, 10, BROTLI_MODE_GENERIC}, {1, 16, BROTLI_MODE_GENERIC}, {2, 18, BROTLI_MODE_TEXT},
      {4, 22, BROTLI_MODE_GENERIC}, {5, 24, BROTLI_MODE_FONT},    {9, 20, BROTLI_MODE_TEXT},
      {10, 22, BROTLI_MODE_GENERIC}, {11, 22, BROTLI_MODE_TEXT},  {11, 24, BROTLI_MODE_GENERIC},
      {11, 10, BROTLI_MODE_FONT},
  };
  for (const auto& [name, input] : Fixtures()) {
    for (const auto& s : settings) {
      // Quality 10 and 11 are slow on the largest synthetic inputs; the real
      // files and the small ones cover them.
      if (s.quality >= 10 && input.size() > 250000) continue;
      const std::string encoded = Encode(input, s.quality, s.lgwin, s.mode);
      const auto decoded = BrotliDecode(encoded);
      ASSERT_TRUE(decoded.has_value())
          << name << " quality " << s.quality << " lgwin " << s.lgwin << " mode " << s.mode;
      EXPECT_TRUE(*decoded == input)
          << name << " quality " << s.quality << " lgwin " << s.lgwin << " mode " << s.mode;
    }
  }
}

// A stream whose only command copies dictionary word `index` of `length`
// through transform `transform`: no literals, and a distance one past the
// (empty) output plus the word id (RFC 7932 section 8).
std::string DictionaryReferenceStream(uint32_t length, uint32_t index, uint32_t transform,
                                      uint32_t output_length) {
  const uint32_t distance = 1 + ((transform << brotli::kDictionaryIndexBits[length]) | index);
  // Distance code 16 + c (NPOSTFIX 0, NDIRECT 0) covers
  // offset + 1 .. offset + 2^bits with bits = 1 + c / 2.
  uint32_t c = 0;
  int bits = 0;
  uint32_t offset = 0;
  for (;; ++c) {
    bits = 1 + static_cast<int>(c >> 1);
    offset = ((2 + (c & 1)) << bits) - 4;
    if (distance < offset + 1 + (1u << bits)) break;
  }
  // Copy length codes 0..7 are 2..9, then 10-11, 12-13, 14-17, 18-21, 22-29.
  uint32_t copy_code, copy_extra;
  if (length <= 9) {
    copy_code = length - 2, copy_extra = 0;
  } else if (length <= 13) {
    copy_code = 8 + (length - 10) / 2, copy_extra = (length - 10) % 2;
  } else if (length <= 21) {
    copy_code = 10 + (length - 14) / 4, copy_extra = (length - 14) % 4;
  } else {
    copy_code = 12, copy_extra = length - 22;
  }
  const int copy_extra_bits = brotli::kCopyLengthCodes[copy_code].extra_bits;
  const uint32_t command = copy_code < 8 ? 128 + copy_code : 192 + (copy_code - 8);
  BitWriter w;
  w.Bits(0, 1);
  w.Bits(1, 1).Bits(0, 1).Bits(0, 2).Bits(output_length - 1, 16);
  w.Bits(0, 1).Bits(0, 1).Bits(0, 1).Bits(0, 2).Bits(0, 4).Bits(0, 2).Bits(0, 1).Bits(0, 1);
  w.SimpleCode({'?'}, 8);
  w.SimpleCode({command}, 10);
  w.SimpleCode({16 + c}, 6);
  w.Bits(copy_extra, copy_extra_bits);
  w.Bits(distance - offset - 1, bits);
  return w.Finish();
}

TEST(BrotliDecodeTest, DictionaryReferencesWithEveryTransform) {
  // Every transform on words of every length, ASCII and multi-byte (the last
  // words of each length are UTF-8), judged by the system decoder. The output
  // length a stream announces must match the transformed word, so it is taken
  // from the system decoder's answer to a stream announcing the maximum.
  int checked = 0;
  for (uint32_t length = 4; length <= 24; ++length) {
    const uint32_t words = 1u << brotli::kDictionaryIndexBits[length];
    for (uint32_t index : {0u, words / 2, words - 3, words - 1}) {
      for (uint32_t transform = 0; transform < 121; ++transform) {
        // Transformed words are at most 24 + 13 bytes; announce more, see how
        // many the word gives, then build the exact stream.
        const auto probe = DictionaryReferenceStream(length, index, transform, 64);
        BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        size_t in_left = probe.size();
        auto in = reinterpret_cast<const uint8_t*>(probe.data());
        uint8_t buffer[64];
        size_t out_left = sizeof buffer;
        uint8_t* out = buffer;
        BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &out, nullptr);
        BrotliDecoderDestroyInstance(state);
        const auto produced = static_cast<uint32_t>(out - buffer);
        if (produced == 0) continue;  // an empty word: no stream can announce 0 bytes
        const std::string stream = DictionaryReferenceStream(length, index, transform, produced);
        const auto reference = ReferenceDecode(stream, 100);
        ASSERT_TRUE(reference.has_value()) << length << " " << index << " " << transform;
        EXPECT_EQ(BrotliDecode(stream), reference) << length << " " << index << " " << transform;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 9000);
  // Transform 121 does not exist.
  EXPECT_EQ(BrotliDecode(DictionaryReferenceStream(4, 0, 121, 4)), std::nullopt);
}

TEST(BrotliDecodeTest, RefusesOutputAboveTheLimit) {
  const std::string input(100000, 'z');
  const std::string encoded = Encode(input, 5, 22);
  EXPECT_EQ(BrotliDecode(encoded, input.size()), input);
  EXPECT_EQ(BrotliDecode(encoded, input.size() - 1), std::nullopt);
  EXPECT_EQ(BrotliDecode(encoded, 0), std::nullopt);
}

TEST(BrotliDecodeTest, EveryTruncationIsRefused) {
  const std::string input = ReadSourceFile("ui/styles.css") + "理迅 padding text";
  for (int quality : {1, 11}) {
    const std::string encoded = Encode(input, quality, 22);
    for (size_t n = 0; n < encoded.size(); ++n) {
      EXPECT_EQ(BrotliDecode(encoded.substr(0, n)), std::nullopt)
          << "quality " << quality << " cut at " << n;
    }
  }
}

TEST(BrotliDecodeTest, DamagedStreamsAgreeWithTheSystemDecoder) {
  // Flipped bits must never crash or read outside the input; when the system
  // decoder accepts a damaged stream we must give the same bytes, and when it
  // refuses, so must we.
  const std::string input = ReadSourceFile("ui/app.js").substr(0, 6000) +
                            "The quick brown fox, 理迅 " + RandomBytes(300, 3);
  std::mt19937 rng(42);
  int accepted = 0;
  for (int quality : {2, 6, 11}) {
    const std::string encoded = Encode(input, quality, 18, BROTLI_MODE_TEXT);
    for (int round = 0; round < 400; ++round) {
      std::string damaged = encoded;
      const int flips = 1 + static_cast<int>(rng() % 3);
      for (int f = 0; f < flips; ++f) {
        damaged[rng() % damaged.size()] ^= static_cast<char>(1 << (rng() % 8));
      }
      const auto ours = BrotliDecode(damaged, 1 << 20);
      const auto reference = ReferenceDecode(damaged, 1 << 20);
      EXPECT_EQ(ours.has_value(), reference.has_value())
          << "quality " << quality << " round " << round;
      if (ours && reference) {
        EXPECT_TRUE(*ours == *reference) << "quality " << quality << " round " << round;
        ++accepted;
      }
    }
  }
  // Some damage goes unnoticed by any decoder (a flipped literal bit);
  // those cases compare the decoded bytes.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace vetrio
