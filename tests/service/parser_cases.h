// The labelled sentences of tests/service/data/parser_cases.tsv, read for the parser's
// test and its benchmark.
//
// The file's lines:
//   # a comment
//   @clock ZONE YYYY-MM-DDTHH:MM        the clock of the rows that follow
//   SENTENCE<TAB>ITEM<TAB>ITEM...[<TAB>#miss REASON]
// An item is "content | time text | time | necessity | importance | location | repeat",
// with "-" for none; the last fields may be left out (necessity "should", importance
// "medium", no place, no repetition). A repeat is the RRULE value the item gets
// ("FREQ=WEEKLY;BYDAY=MO"); its time is then the first occurrence. The time is local to the row's zone ("2026-12-17T15:00"), with
// an offset where the wall time exists twice ("2026-10-25T02:30+02:00").
#pragma once

#include <glib.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vetrio::service::parser_cases {

struct Expected {
  std::string content;
  std::optional<std::string> time_text;
  std::optional<int64_t> time_millis;
  std::string time_iso;  // as written, for messages
  std::string necessity = "should";
  std::string importance = "medium";
  std::optional<std::string> location;
  std::optional<std::string> repeat;
};

struct Case {
  int line = 0;
  std::string zone;
  std::string now_iso;
  int64_t now_millis = 0;
  std::string sentence;
  std::vector<Expected> items;
  std::string miss;  // a known miss, with its reason
};

inline std::string Strip(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

inline std::vector<std::string> SplitOn(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + sep.size();
  }
  return out;
}

// A local time in `zone` (or with its own offset) in milliseconds since the epoch.
inline int64_t LocalMillis(const std::string& iso, const std::string& zone) {
  GTimeZone* tz = g_time_zone_new_identifier(zone.c_str());
  if (!tz) throw std::runtime_error("unknown zone " + zone);
  std::string text = iso.size() == 16 ? iso + ":00" : iso;
  if (iso.size() > 16 && iso[16] != ':') text = iso.substr(0, 16) + ":00" + iso.substr(16);
  GDateTime* dt = g_date_time_new_from_iso8601(text.c_str(), tz);
  g_time_zone_unref(tz);
  if (!dt) throw std::runtime_error("bad time " + iso);
  int64_t ms = g_date_time_to_unix(dt) * 1000;
  g_date_time_unref(dt);
  return ms;
}

// A time as local text in `zone` (g_date_time_format's `format`), or "-" when there is none.
inline std::string LocalText(std::optional<int64_t> millis, const std::string& zone, const char* format) {
  if (!millis) return "-";
  GTimeZone* tz = g_time_zone_new_identifier(zone.c_str());
  GDateTime* utc = g_date_time_new_from_unix_utc(*millis / 1000);
  GDateTime* local = g_date_time_to_timezone(utc, tz);
  char* text = g_date_time_format(local, format);
  std::string out(text);
  g_free(text);
  g_date_time_unref(local);
  g_date_time_unref(utc);
  g_time_zone_unref(tz);
  return out;
}

inline std::vector<Case> Load(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Case> cases;
  std::string zone, now_iso, line;
  int64_t now_millis = 0;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("@clock ", 0) == 0) {
      std::istringstream words(line.substr(7));
      words >> zone >> now_iso;
      now_millis = LocalMillis(now_iso, zone);
      continue;
    }
    std::vector<std::string> cells = SplitOn(line, "\t");
    Case c;
    c.line = number;
    c.zone = zone;
    c.now_iso = now_iso;
    c.now_millis = now_millis;
    c.sentence = cells[0];
    for (size_t at; (at = c.sentence.find("\\n")) != std::string::npos;) c.sentence.replace(at, 2, "\n");
    for (size_t i = 1; i < cells.size(); ++i) {
      if (cells[i].rfind("#miss", 0) == 0) {
        c.miss = Strip(cells[i].substr(5));
        if (c.miss.empty()) c.miss = "known miss";
        continue;
      }
      std::vector<std::string> f = SplitOn(cells[i], "|");
      for (std::string& x : f) x = Strip(x);
      Expected e;
      e.content = f[0];
      if (f.size() > 1 && f[1] != "-") e.time_text = f[1];
      if (f.size() > 2 && f[2] != "-") {
        e.time_iso = f[2];
        e.time_millis = LocalMillis(f[2], zone);
      }
      if (f.size() > 3 && f[3] != "-") e.necessity = f[3];
      if (f.size() > 4 && f[4] != "-") e.importance = f[4];
      if (f.size() > 5 && f[5] != "-") e.location = f[5];
      if (f.size() > 6 && f[6] != "-") e.repeat = f[6];
      c.items.push_back(std::move(e));
    }
    if (c.items.empty()) throw std::runtime_error("line " + std::to_string(number) + ": no item");
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace vetrio::service::parser_cases
