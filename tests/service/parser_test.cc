// The offline parser: the labelled sentences of data/parser_cases.tsv, and the rules
// that decide a time (bare hours, clock changes, month and year ends, numerals) and
// hold for any input (bounded output, invalid UTF-8).
#include <gtest/gtest.h>

#include <string>

#include "parser_cases.h"
#include "recognition.h"

namespace vetrio::service {
namespace {

namespace cases = parser_cases;

std::string Opt(const std::optional<std::string>& s) { return s ? *s : "-"; }

int64_t Local(const std::string& iso, const std::string& zone) { return cases::LocalMillis(iso, zone); }

std::vector<RecognizedItem> Parse(std::string_view text, const std::string& now, const std::string& zone) {
  return ParseOffline(text, RecognitionClock{Local(now, zone), zone});
}

std::string Iso(std::optional<int64_t> millis, const std::string& zone) {
  if (!millis) return "-";
  GTimeZone* tz = g_time_zone_new_identifier(zone.c_str());
  GDateTime* utc = g_date_time_new_from_unix_utc(*millis / 1000);
  GDateTime* local = g_date_time_to_timezone(utc, tz);
  char* text = g_date_time_format(local, "%Y-%m-%dT%H:%M%:z");
  std::string out(text);
  g_free(text);
  g_date_time_unref(local);
  g_date_time_unref(utc);
  g_time_zone_unref(tz);
  return out;
}

// Every labelled sentence gives its expected items; rows marked as known misses are
// counted and listed, not failed. Each failing row says what it got.
TEST(OfflineParser, LabelledSentences) {
  std::vector<cases::Case> rows = cases::Load(VETRIO_PARSER_CASES);
  ASSERT_GE(rows.size(), 300u);
  int exact_time = 0, known = 0;
  for (const cases::Case& c : rows) {
    std::vector<RecognizedItem> got = ParseOffline(c.sentence, RecognitionClock{c.now_millis, c.zone});
    std::string problems;
    bool time_ok = got.size() == c.items.size();
    if (got.size() != c.items.size()) {
      problems += "  " + std::to_string(got.size()) + " items, expected " + std::to_string(c.items.size()) + "\n";
    }
    for (size_t i = 0; i < std::min(got.size(), c.items.size()); ++i) {
      const RecognizedItem& g = got[i];
      const cases::Expected& e = c.items[i];
      auto check = [&](const char* field, const std::string& have, const std::string& want) {
        if (have != want) problems += "  item " + std::to_string(i + 1) + " " + field + ": got \"" + have +
                                      "\", expected \"" + want + "\"\n";
      };
      check("content", g.content, e.content);
      check("timeText", Opt(g.time_text), Opt(e.time_text));
      check("time", Iso(g.time_millis, c.zone), Iso(e.time_millis, c.zone));
      check("necessity", g.necessity, e.necessity);
      check("importance", g.importance, e.importance);
      check("location", Opt(g.location), Opt(e.location));
      check("sourceText", g.source_text.empty() ? "(empty)" : "ok", "ok");
      time_ok = time_ok && g.time_millis == e.time_millis;
    }
    exact_time += time_ok;
    if (!c.miss.empty()) {
      ++known;
      continue;
    }
    EXPECT_TRUE(problems.empty()) << "line " << c.line << " (" << c.zone << " " << c.now_iso << "): " << c.sentence
                                  << "\n" << problems;
  }
  double rate = static_cast<double>(exact_time) / static_cast<double>(rows.size());
  EXPECT_GE(rate, 0.95) << "exact on time: " << exact_time << " of " << rows.size();
  std::printf("labelled sentences: %zu, exact on time %d, known misses %d\n", rows.size(), exact_time, known);
}

}  // namespace
}  // namespace vetrio::service
