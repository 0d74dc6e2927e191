#include "recognition/offline/text.h"

#include <algorithm>
#include <memory>

namespace vetrio::service::offline {

Text Decode(std::string_view bytes) {
  Text t;
  // NUL bytes read as spaces, so that the text after them is not cut off.
  std::string copy(bytes);
  std::replace(copy.begin(), copy.end(), '\0', '\t');
  std::unique_ptr<char, decltype(&g_free)> valid(g_utf8_make_valid(copy.data(), static_cast<gssize>(copy.size())),
                                                 &g_free);
  const char* p = valid.get();
  t.raw.reserve(bytes.size());
  t.fold.reserve(bytes.size());
  while (*p) {
    char32_t c = g_utf8_get_char(p);
    // Control characters other than line breaks, and tabs, read as spaces; the raw text keeps
    // a tab for them, a space no one typed.
    if ((c < 0x20 && c != '\n' && c != '\r') || (c >= 0x7F && c < 0xA0) || c == '\t') {
      t.raw.push_back('\t');
      t.fold.push_back(' ');
    } else {
      t.raw.push_back(c);
      t.fold.push_back(Fold(c));
    }
    p = g_utf8_next_char(p);
  }
  return t;
}

std::string Encode(const std::u32string& s, size_t b, size_t e) {
  std::string out;
  out.reserve((e - b) * 3);
  char buf[8];
  for (size_t i = b; i < e; ++i) {
    int n = g_unichar_to_utf8(static_cast<gunichar>(s[i]), buf);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string TrimmedText(const std::u32string& raw, size_t b, size_t e) {
  while (b < e && IsSpace(raw[b])) ++b;
  while (e > b && IsSpace(raw[e - 1])) --e;
  return Encode(raw, b, e);
}

namespace {

// ASCII digits at i, up to 4, not part of a longer run of digits.
size_t DigitNumber(const Scan& s, size_t i, int& value) {
  if (i > s.begin && IsDigit(s.f[i - 1])) return 0;
  size_t j = i;
  int v = 0;
  while (j < s.end && IsDigit(s.f[j]) && j - i < 4) v = v * 10 + static_cast<int>(s.f[j++] - '0');
  if (IsDigit(s.At(j))) return 0;
  value = v;
  return j;
}

// The Chinese numeral `run`, standing at i, with 十, 廿 or 卅 at `tens_at`: 十二, 二十,
// 三十一, 廿五; of "十二三" only "十二". Sets `value` and gives its end, or 0.
size_t ZhTensNumber(std::u32string_view run, size_t i, size_t tens_at, int& value) {
  if (run.find_first_of(U"十廿卅", tens_at + 1) != std::u32string_view::npos) return 0;
  int tens;
  if (run[tens_at] == U'十') {
    if (tens_at == 0) tens = 1;
    else if (tens_at == 1 && ZhDigit(run[0]) > 0) tens = ZhDigit(run[0]);
    else return 0;
  } else {
    if (tens_at != 0) return 0;
    tens = run[tens_at] == U'廿' ? 2 : 3;
  }
  size_t j = i + run.size();
  size_t rest = run.size() - tens_at - 1;
  if (rest > 1) {
    // "十二三" : take "十二".
    j = i + tens_at + 2;
    rest = 1;
  }
  int ones = 0;
  if (rest == 1) {
    ones = ZhDigit(run[tens_at + 1]);
    if (ones <= 0) {
      j = i + tens_at + 1;
      ones = 0;
    }
  }
  value = tens * 10 + ones;
  return j;
}

// Chinese numerals at i, up to 4 characters: 三, 十二, 两, 廿五, and digit by digit 二〇二七.
size_t ZhNumber(const Scan& s, size_t i, int& value) {
  auto is_zh = [](char32_t c) { return ZhDigit(c) >= 0 || c == U'十' || c == U'廿' || c == U'卅'; };
  size_t j = i;
  while (j < s.end && is_zh(s.f[j]) && j - i < 4) ++j;
  if (j == i) return 0;
  std::u32string_view run(s.f.data() + i, j - i);
  size_t tens_at = run.find_first_of(U"十廿卅");
  if (tens_at != std::u32string_view::npos) return ZhTensNumber(run, i, tens_at, value);
  if (run.size() == 2 || run.size() == 3) {
    // "三四" and the like are ranges or words, not numbers; keep the first digit.
    value = ZhDigit(run[0]);
    if (run[0] == U'零' || run[0] == U'〇') return 0;
    return i + 1;
  }
  int v = 0;
  for (char32_t c : run) v = v * 10 + ZhDigit(c);
  value = v;
  return j;
}

}  // namespace

size_t Number(const Scan& s, size_t i, int& value) {
  return IsDigit(s.At(i)) ? DigitNumber(s, i, value) : ZhNumber(s, i, value);
}

}  // namespace vetrio::service::offline
