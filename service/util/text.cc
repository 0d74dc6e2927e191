#include "util/text.h"

#include <glib.h>

#include <memory>

namespace vetrio::service {
namespace {

struct GFreeDeleter {
  void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

}  // namespace

bool ValidUtf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string Trim(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

std::string_view TrimOws(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

size_t CodePoints(std::string_view text) {
  return static_cast<size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

std::string CutCodePoints(std::string_view text, size_t limit) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (size_t i = 0; i < limit && p < end; ++i) p = g_utf8_next_char(p);
  return std::string(text.data(), p < end ? p : end);
}

bool HasControl(std::string_view text, bool allow_breaks) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    gunichar c = g_utf8_get_char(p);
    bool is_break = c == '\n' || c == '\r' || c == '\t';
    if ((c < 0x20 && !(allow_breaks && is_break)) || (c >= 0x7f && c < 0xa0) || (!allow_breaks && is_break)) {
      return true;
    }
    p = g_utf8_next_char(p);
  }
  return false;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string UserNameKey(std::string_view trimmed_name) {
  GText normal(g_utf8_normalize(trimmed_name.data(), static_cast<gssize>(trimmed_name.size()), G_NORMALIZE_NFKC));
  if (!normal) return std::string(trimmed_name);
  GText folded(g_utf8_casefold(normal.get(), -1));
  return folded ? std::string(folded.get()) : std::string(normal.get());
}

}  // namespace vetrio::service
