// Fixed tables of the Brotli format (RFC 7932): length codes, block counts,
// literal context lookups and the static dictionary's word transforms.
// Tests check the context lookups and the transforms against the check values
// the RFC gives for them.
#ifndef VETRIO_SRC_BROTLI_TABLES_H_
#define VETRIO_SRC_BROTLI_TABLES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vetrio::brotli {

struct LengthCode {
  uint32_t base;
  uint8_t extra_bits;
};

// Insert lengths (section 5).
inline constexpr std::array<LengthCode, 24> kInsertLengthCodes = {{
    {0, 0},    {1, 0},    {2, 0},    {3, 0},    {4, 0},     {5, 0},     {6, 1},     {8, 1},
    {10, 2},   {14, 2},   {18, 3},   {26, 3},   {34, 4},    {50, 4},    {66, 5},    {98, 5},
    {130, 6},  {194, 7},  {322, 8},  {578, 9},  {1090, 10}, {2114, 12}, {6210, 14}, {22594, 24},
}};

// Copy lengths (section 5).
inline constexpr std::array<LengthCode, 24> kCopyLengthCodes = {{
    {2, 0},    {3, 0},    {4, 0},    {5, 0},    {6, 0},    {7, 0},     {8, 0},     {9, 0},
    {10, 1},   {12, 1},   {14, 2},   {18, 2},   {22, 3},   {30, 3},    {38, 4},    {54, 4},
    {70, 5},   {102, 5},  {134, 6},  {198, 7},  {326, 8},  {582, 9},   {1094, 10}, {2118, 24},
}};

// Block counts (section 6).
inline constexpr std::array<LengthCode, 26> kBlockCountCodes = {{
    {1, 2},     {5, 2},     {9, 2},     {13, 2},    {17, 3},    {25, 3},   {33, 3},
    {41, 3},    {49, 4},    {65, 4},    {81, 4},    {97, 4},    {113, 5},  {145, 5},
    {177, 5},   {209, 5},   {241, 6},   {305, 6},   {369, 7},   {497, 8},  {753, 9},
    {1265, 10}, {2289, 11}, {4337, 12}, {8433, 13}, {16625, 24},
}};

// The 64-symbol cells of the insert-and-copy alphabet (section 5): where the
// insert and copy length codes of a cell start. Cells 0 and 1 also mean
// "distance code 0".
struct CommandCell {
  uint8_t insert_base;
  uint8_t copy_base;
};
inline constexpr std::array<CommandCell, 11> kCommandCells = {{
    {0, 0}, {0, 8}, {0, 0}, {0, 8}, {8, 0}, {8, 8}, {0, 16}, {16, 0}, {8, 16}, {16, 8}, {16, 16},
}};

// Literal context lookups (section 7.1).
inline constexpr std::array<uint8_t, 256> kUtf8Lut0 = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  4,  4,  0,  0,  4,  0,  0,   //
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   //
    8,  12, 16, 12, 12, 20, 12, 16, 24, 28, 12, 12, 32, 12, 36, 12,  //
    44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 32, 32, 24, 40, 28, 12,  //
    12, 48, 52, 52, 52, 48, 52, 52, 52, 48, 52, 52, 52, 52, 52, 48,  //
    52, 52, 52, 52, 52, 48, 52, 52, 52, 52, 52, 24, 12, 28, 12, 12,  //
    12, 56, 60, 60, 60, 56, 60, 60, 60, 56, 60, 60, 60, 60, 60, 56,  //
    60, 60, 60, 60, 60, 56, 60, 60, 60, 60, 60, 24, 12, 28, 12, 0,   //
    0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  0,  1,   //
    0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  0,  1,   //
    0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  0,  1,   //
    0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  0,  1,   //
    2,  3,  2,  3,  2,  3,  2,  3,  2,  3,  2,  3,  2,  3,  2,  3,   //
    2,  3,  2,  3,  2,  3,  2,  3,  2,  3,  2,  3,  2,  3,  2,  3,   //
    2,  3,  2,  3,  2,  3,  2,  3,  2,  3,  2,  3,  2,  3,  2,  3,   //
    2,  3,  2,  3,  2,  3,  2,  3,  2,  3,  2,  3,  2,  3,  2,  3,   //
};

inline constexpr std::array<uint8_t, 256> kUtf8Lut1 = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,  //
    1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  //
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1,  //
    1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  //
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  //
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  //
};

inline constexpr std::array<uint8_t, 256> kSignedLut2 = [] {
  // 0 -> 0; 1..15 -> 1; 16..63 -> 2; 64..127 -> 3; 128..191 -> 4;
  // 192..239 -> 5; 240..254 -> 6; 255 -> 7.
  std::array<uint8_t, 256> lut{};
  for (size_t i = 0; i < 256; ++i) {
    lut[i] = i == 0 ? 0 : i < 16 ? 1 : i < 64 ? 2 : i < 128 ? 3 : i < 192 ? 4 : i < 240 ? 5
             : i < 255 ? 6 : 7;
  }
  return lut;
}();

// Dictionary words of each length 0..24: 2^bits words (none below 4).
inline constexpr std::array<uint8_t, 25> kDictionaryIndexBits = {
    0, 0, 0, 0, 10, 10, 11, 11, 10, 10, 10, 10, 10, 9, 9, 8, 7, 7, 8, 7, 7, 6, 6, 5, 5,
};

// Where the words of `length` (4..24) start in the dictionary.
constexpr size_t DictionaryOffset(size_t length) {
  size_t offset = 0;
  for (size_t n = 4; n < length; ++n) offset += n << kDictionaryIndexBits[n];
  return offset;
}

// Elementary transforms, numbered as in the RFC's check value.
enum TransformKind : uint8_t {
  kIdentity = 0,
  kFermentFirst = 1,
  kFermentAll = 2,
  kOmitFirst1 = 3,   // ... kOmitFirst9 = 11
  kOmitLast1 = 12,   // ... kOmitLast9 = 20
};
constexpr uint8_t OmitFirst(int n) { return static_cast<uint8_t>(kOmitFirst1 + n - 1); }
constexpr uint8_t OmitLast(int n) { return static_cast<uint8_t>(kOmitLast1 + n - 1); }

struct Transform {
  std::string_view prefix;
  uint8_t kind;
  std::string_view suffix;
};

// The 121 word transforms (Appendix B), by transform id.
inline constexpr std::array<Transform, 121> kTransforms = {{
    {"", kIdentity, ""},
    {"", kIdentity, " "},
    {" ", kIdentity, " "},
    {"", OmitFirst(1), ""},
    {"", kFermentFirst, " "},
    {"", kIdentity, " the "},
    {" ", kIdentity, ""},
    {"s ", kIdentity, " "},
    {"", kIdentity, " of "},
    {"", kFermentFirst, ""},
    {"", kIdentity, " and "},  // 10
    {"", OmitFirst(2), ""},
    {"", OmitLast(1), ""},
    {", ", kIdentity, " "},
    {"", kIdentity, ", "},
    {" ", kFermentFirst, " "},
    {"", kIdentity, " in "},
    {"", kIdentity, " to "},
    {"e ", kIdentity, " "},
    {"", kIdentity, "\""},
    {"", kIdentity, "."},  // 20
    {"", kIdentity, "\">"},
    {"", kIdentity, "\n"},
    {"", OmitLast(3), ""},
    {"", kIdentity, "]"},
    {"", kIdentity, " for "},
    {"", OmitFirst(3), ""},
    {"", OmitLast(2), ""},
    {"", kIdentity, " a "},
    {"", kIdentity, " that "},
    {" ", kFermentFirst, ""},  // 30
    {"", kIdentity, ". "},
    {".", kIdentity, ""},
    {" ", kIdentity, ", "},
    {"", OmitFirst(4), ""},
    {"", kIdentity, " with "},
    {"", kIdentity, "'"},
    {"", kIdentity, " from "},
    {"", kIdentity, " by "},
    {"", OmitFirst(5), ""},
    {"", OmitFirst(6), ""},  // 40
    {" the ", kIdentity, ""},
    {"", OmitLast(4), ""},
    {"", kIdentity, ". The "},
    {"", kFermentAll, ""},
    {"", kIdentity, " on "},
    {"", kIdentity, " as "},
    {"", kIdentity, " is "},
    {"", OmitLast(7), ""},
    {"", OmitLast(1), "ing "},
    {"", kIdentity, "\n\t"},  // 50
    {"", kIdentity, ":"},
    {" ", kIdentity, ". "},
    {"", kIdentity, "ed "},
    {"", OmitFirst(9), ""},
    {"", OmitFirst(7), ""},
    {"", OmitLast(6), ""},
    {"", kIdentity, "("},
    {"", kFermentFirst, ", "},
    {"", OmitLast(8), ""},
    {"", kIdentity, " at "},  // 60
    {"", kIdentity, "ly "},
    {" the ", kIdentity, " of "},
    {"", OmitLast(5), ""},
    {"", OmitLast(9), ""},
    {" ", kFermentFirst, ", "},
    {"", kFermentFirst, "\""},
    {".", kIdentity, "("},
    {"", kFermentAll, " "},
    {"", kFermentFirst, "\">"},
    {"", kIdentity, "=\""},  // 70
    {" ", kIdentity, "."},
    {".com/", kIdentity, ""},
    {" the ", kIdentity, " of the "},
    {"", kFermentFirst, "'"},
    {"", kIdentity, ". This "},
    {"", kIdentity, ","},
    {".", kIdentity, " "},
    {"", kFermentFirst, "("},
    {"", kFermentFirst, "."},
    {"", kIdentity, " not "},  // 80
    {" ", kIdentity, "=\""},
    {"", kIdentity, "er "},
    {" ", kFermentAll, " "},
    {"", kIdentity, "al "},
    {" ", kFermentAll, ""},
    {"", kIdentity, "='"},
    {"", kFermentAll, "\""},
    {"", kFermentFirst, ". "},
    {" ", kIdentity, "("},
    {"", kIdentity, "ful "},  // 90
    {" ", kFermentFirst, ". "},
    {"", kIdentity, "ive "},
    {"", kIdentity, "less "},
    {"", kFermentAll, "'"},
    {"", kIdentity, "est "},
    {" ", kFermentFirst, "."},
    {"", kFermentAll, "\">"},
    {" ", kIdentity, "='"},
    {"", kFermentFirst, ","},
    {"", kIdentity, "ize "},  // 100
    {"", kFermentAll, "."},
    {"\xc2\xa0", kIdentity, ""},
    {" ", kIdentity, ","},
    {"", kFermentFirst, "=\""},
    {"", kFermentAll, "=\""},
    {"", kIdentity, "ous "},
    {"", kFermentAll, ", "},
    {"", kFermentFirst, "='"},
    {" ", kFermentFirst, ","},
    {" ", kFermentAll, "=\""},  // 110
    {" ", kFermentAll, ", "},
    {"", kFermentAll, ","},
    {"", kFermentAll, "("},
    {"", kFermentAll, ". "},
    {" ", kFermentAll, "."},
    {"", kFermentAll, "='"},
    {" ", kFermentAll, ". "},
    {" ", kFermentFirst, "=\""},
    {" ", kFermentAll, "='"},
    {" ", kFermentFirst, "='"},  // 120
}};

}  // namespace vetrio::brotli

#endif  // VETRIO_SRC_BROTLI_TABLES_H_
