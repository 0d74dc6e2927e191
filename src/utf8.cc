// UTF-8 checks and encoding.
#include "utf8.h"

#include <cstddef>

namespace vetrio {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence that `lead` starts and the allowed range of the byte
// after it (narrowed for E0, ED, F0 and F4 to rule out overlong forms,
// surrogates and values above U+10FFFF; Unicode 15, table 3-7).
struct LeadInfo {
  std::size_t length;  // 0: not a lead byte
  unsigned char second_min;
  unsigned char second_max;
};

LeadInfo ClassifyLead(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

bool IsWellFormedUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const LeadInfo info = ClassifyLead(static_cast<unsigned char>(bytes[i]));
    if (info.length == 0 || bytes.size() - i < info.length) return false;
    if (info.length > 1) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      if (second < info.second_min || second > info.second_max) return false;
      for (std::size_t k = 2; k < info.length; ++k) {
        if (!IsContinuation(static_cast<unsigned char>(bytes[i + k]))) return false;
      }
    }
    i += info.length;
  }
  return true;
}

bool AppendUtf8(char32_t code_point, std::string& out) {
  const auto c = static_cast<unsigned long>(code_point);
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return true;
}

}  // namespace vetrio
