// The offline parser: the labelled sentences of data/parser_cases.tsv and of every file of
// data/cases/ (one a kind: holidays, negations, several tasks in a line, ...), and the rules
// that decide a time (bare hours, late evenings, clock changes, month and year ends,
// numerals, holidays) and hold for any input (bounded output, invalid UTF-8, long input).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "parser_cases.h"
#include "recognition/recognition.h"

namespace vetrio::service {
namespace {

namespace cases = parser_cases;

std::string Opt(const std::optional<std::string>& s) { return s ? *s : "-"; }

int64_t Local(const std::string& iso, const std::string& zone) { return cases::LocalMillis(iso, zone); }

std::vector<RecognizedItem> Parse(std::string_view text, const std::string& now, const std::string& zone) {
  return ParseOffline(text, RecognitionClock{Local(now, zone), zone});
}

std::string Iso(std::optional<int64_t> millis, const std::string& zone) {
  return cases::LocalText(millis, zone, "%Y-%m-%dT%H:%M%:z");
}

// The labelled files: parser_cases.tsv and every .tsv of the cases/ folder beside it, in
// name order, each row with its file's name.
std::vector<std::pair<std::string, cases::Case>> LabelledRows() {
  std::filesystem::path main_file(VETRIO_PARSER_CASES);
  std::vector<std::filesystem::path> files{main_file};
  std::vector<std::filesystem::path> kinds;
  for (const auto& entry : std::filesystem::directory_iterator(main_file.parent_path() / "cases"))
    if (entry.path().extension() == ".tsv") kinds.push_back(entry.path());
  std::sort(kinds.begin(), kinds.end());
  files.insert(files.end(), kinds.begin(), kinds.end());
  std::vector<std::pair<std::string, cases::Case>> rows;
  for (const auto& file : files)
    for (cases::Case& c : cases::Load(file.string())) rows.emplace_back(file.filename().string(), std::move(c));
  return rows;
}

// Every labelled sentence gives its expected items; rows marked as known misses are
// counted and listed, not failed. Each failing row says what it got.
TEST(OfflineParser, LabelledSentences) {
  std::vector<std::pair<std::string, cases::Case>> rows = LabelledRows();
  ASSERT_GE(rows.size(), 500u);
  int exact_time = 0, known = 0, exact_time_main = 0;
  for (const auto& [file, c] : rows) {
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
      check("repeat", Opt(g.repeat), Opt(e.repeat));
      check("sourceText", g.source_text.empty() ? "(empty)" : "ok", "ok");
      time_ok = time_ok && g.time_millis == e.time_millis;
    }
    exact_time += time_ok;
    if (file == "parser_cases.tsv") exact_time_main += time_ok;
    if (!c.miss.empty()) {
      ++known;
      continue;
    }
    EXPECT_TRUE(problems.empty()) << file << " line " << c.line << " (" << c.zone << " " << c.now_iso
                                  << "): " << c.sentence << "\n" << problems;
  }
  double rate = static_cast<double>(exact_time) / static_cast<double>(rows.size());
  EXPECT_GE(rate, 0.95) << "exact on time: " << exact_time << " of " << rows.size();
  // parser_cases.tsv alone: no fewer rows exact on time than the 375 of its 377 it had
  // before the files of cases/ came.
  EXPECT_GE(exact_time_main, 375);
  std::printf("labelled sentences: %zu, exact on time %d, known misses %d\n", rows.size(), exact_time, known);
}


struct RuleCase {
  const char* sentence;
  const char* now;
  const char* zone;
  const char* want;  // local time with offset, or "-"
};

// The rules a time is read by, each shown where it turns.
TEST(OfflineParser, TimeRules) {
  const RuleCase rules[] = {
      // A bare hour 1..6 is the afternoon's; once passed today, tomorrow's.
      {"3点开会", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-16T15:00+08:00"},
      {"3点开会", "2026-12-16T16:00", "Asia/Shanghai", "2026-12-17T15:00+08:00"},
      {"3点开会", "2026-12-16T15:00", "Asia/Shanghai", "2026-12-17T15:00+08:00"},
      {"凌晨3点开会", "2026-12-16T16:00", "Asia/Shanghai", "2026-12-17T03:00+08:00"},
      {"早上6点开会", "2026-12-16T05:00", "Asia/Shanghai", "2026-12-16T06:00+08:00"},
      {"7点开会", "2026-12-16T05:00", "Asia/Shanghai", "2026-12-16T07:00+08:00"},
      {"03:00 开会", "2026-12-16T01:00", "Asia/Shanghai", "2026-12-16T03:00+08:00"},
      {"meet at 3", "2026-12-16T16:00", "Asia/Shanghai", "2026-12-17T15:00+08:00"},
      {"meet at 3am", "2026-12-16T01:00", "Asia/Shanghai", "2026-12-16T03:00+08:00"},
      // A stated day is kept even when its time has passed.
      {"今天下午3点开会", "2026-12-16T16:00", "Asia/Shanghai", "2026-12-16T15:00+08:00"},
      // A date without an hour is due at its end; so is a deadline.
      {"周五前交报告", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-18T23:59+08:00"},
      {"今天交报告", "2026-12-16T22:00", "Asia/Shanghai", "2026-12-16T23:59+08:00"},
      // The skipped hour moves forward by the gap; the repeated hour is the earlier one.
      {"明天凌晨2点半备份", "2027-03-27T10:00", "Europe/Berlin", "2027-03-28T03:30+02:00"},
      {"明天凌晨2点半备份", "2026-10-24T10:00", "Europe/Berlin", "2026-10-25T02:30+02:00"},
      {"明天凌晨3点半备份", "2026-10-24T10:00", "Europe/Berlin", "2026-10-25T03:30+01:00"},
      {"tomorrow at 2:15am", "2027-03-13T10:00", "America/New_York", "2027-03-14T03:15-04:00"},
      // Hours count on the clock, days on the calendar, across a change.
      {"2小时后", "2026-10-25T01:30+02:00", "Europe/Berlin", "2026-10-25T02:30+01:00"},
      {"明天上午9点", "2026-10-24T09:00", "Europe/Berlin", "2026-10-25T09:00+01:00"},
      // Month and year ends, leap years.
      {"月底", "2027-02-10T10:00", "Asia/Shanghai", "2027-02-28T23:59+08:00"},
      {"月底", "2028-02-10T10:00", "Asia/Shanghai", "2028-02-29T23:59+08:00"},
      {"下个月底", "2026-12-31T10:00", "Asia/Shanghai", "2027-01-31T23:59+08:00"},
      {"一个月后", "2027-01-31T10:00", "Asia/Shanghai", "2027-02-28T23:59+08:00"},
      {"31号", "2027-02-10T10:00", "Asia/Shanghai", "2027-03-31T23:59+08:00"},
      {"明天", "2026-12-31T23:30", "Asia/Shanghai", "2027-01-01T23:59+08:00"},
      {"1月2日", "2026-12-31T10:00", "Asia/Shanghai", "2027-01-02T23:59+08:00"},
      {"2月30日", "2026-12-31T10:00", "Asia/Shanghai", "-"},
      // Numerals: 两, 廿, 十, 三十一.
      {"两点", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-16T14:00+08:00"},
      {"廿号", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-20T23:59+08:00"},
      {"廿一日", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-21T23:59+08:00"},
      {"十二点半", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-16T12:30+08:00"},
      {"三十一号", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-31T23:59+08:00"},
      {"十月十号", "2026-12-16T10:00", "Asia/Shanghai", "2027-10-10T23:59+08:00"},
      {"两个半小时后", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-16T12:30+08:00"},
      {"三十二号", "2026-12-16T10:00", "Asia/Shanghai", "-"},
      // Late in the evening: a part of the day that has begun is due at its end; once it has
      // ended, a day said keeps it, no day said moves it to tomorrow.
      {"今晚洗衣服", "2026-12-16T21:30", "Asia/Shanghai", "2026-12-16T23:59+08:00"},
      {"今晚洗衣服", "2026-12-16T19:30", "Asia/Shanghai", "2026-12-16T20:00+08:00"},
      {"今天上午开会", "2026-12-16T14:00", "Asia/Shanghai", "2026-12-16T09:00+08:00"},
      {"上午开会", "2026-12-16T14:00", "Asia/Shanghai", "2026-12-17T09:00+08:00"},
      {"上午开会", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-16T12:00+08:00"},
      // A weekday said on that day after its time is next week's; "这周三" stays.
      {"周三下午两点面试", "2026-12-16T21:00", "Asia/Shanghai", "2026-12-23T14:00+08:00"},
      {"这周三下午两点面试", "2026-12-16T21:00", "Asia/Shanghai", "2026-12-16T14:00+08:00"},
      {"周三面试", "2026-12-16T21:00", "Asia/Shanghai", "2026-12-16T23:59+08:00"},
      // In the evening a bare hour 7..11 is the evening's while that is ahead.
      {"10点睡觉", "2026-12-16T21:30", "Asia/Shanghai", "2026-12-16T22:00+08:00"},
      {"10点睡觉", "2026-12-16T22:30", "Asia/Shanghai", "2026-12-17T10:00+08:00"},
      {"10点睡觉", "2026-12-16T17:30", "Asia/Shanghai", "2026-12-17T10:00+08:00"},
      {"tonight 10:45 call", "2026-12-16T21:30", "Asia/Shanghai", "2026-12-16T22:45+08:00"},
      // Minutes before the hour.
      {"差一刻三点", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-16T14:45+08:00"},
      {"quarter to ten tomorrow", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-17T09:45+08:00"},
      // Repetitions: the next occurrence.
      {"每天早上八点吃药", "2026-12-16T09:00", "Asia/Shanghai", "2026-12-17T08:00+08:00"},
      {"每天早上八点吃药", "2026-12-16T07:00", "Asia/Shanghai", "2026-12-16T08:00+08:00"},
      {"每周三上午开会", "2026-12-16T13:00", "Asia/Shanghai", "2026-12-23T09:00+08:00"},
      // Within: hours from now, days to the end of the last.
      {"48小时内", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-18T10:00+08:00"},
      {"三天内", "2026-12-16T10:00", "Asia/Shanghai", "2026-12-19T23:59+08:00"},
      {"月初", "2026-12-01T10:00", "Asia/Shanghai", "2026-12-01T23:59+08:00"},
      {"月初", "2026-12-02T10:00", "Asia/Shanghai", "2027-01-01T23:59+08:00"},
      // Numeric dates, and numbers that are none.
      {"2/29", "2027-01-10T10:00", "Asia/Shanghai", "2028-02-29T23:59+08:00"},
      {"13/5", "2026-12-16T10:00", "Asia/Shanghai", "-"},
      {"5.8元", "2026-12-16T10:00", "Asia/Shanghai", "-"},
  };
  for (const RuleCase& r : rules) {
    std::vector<RecognizedItem> got = Parse(r.sentence, r.now, r.zone);
    ASSERT_EQ(got.size(), 1u) << r.sentence;
    EXPECT_EQ(Iso(got[0].time_millis, r.zone), r.want) << r.sentence << " at " << r.now << " " << r.zone;
  }
}

// Holidays are read from the calendar, not a table: the solar term 清明 and the lunar
// festivals over several years (the dates China's almanac gives, also where ICU's moon is
// a day off), and the next one from the day said.
TEST(OfflineParser, Holidays) {
  const RuleCase holidays[] = {
      {"清明", "2024-01-10T10:00", "Asia/Shanghai", "2024-04-04T23:59+08:00"},
      {"清明", "2025-01-10T10:00", "Asia/Shanghai", "2025-04-04T23:59+08:00"},
      {"清明", "2026-01-10T10:00", "Asia/Shanghai", "2026-04-05T23:59+08:00"},
      {"清明", "2028-01-10T10:00", "Asia/Shanghai", "2028-04-04T23:59+08:00"},
      {"春节", "2024-01-10T10:00", "Asia/Shanghai", "2024-02-10T23:59+08:00"},
      {"春节", "2025-01-10T10:00", "Asia/Shanghai", "2025-01-29T23:59+08:00"},
      {"春节", "2028-01-10T10:00", "Asia/Shanghai", "2028-01-26T23:59+08:00"},
      // New moons within minutes of Beijing's midnight (23:56 on 6 February 2027, 00:07 on
      // 3 February 2030): the day is the one the instant falls on.
      {"春节", "2027-01-10T10:00", "Asia/Shanghai", "2027-02-06T23:59+08:00"},
      {"除夕", "2027-01-10T10:00", "Asia/Shanghai", "2027-02-05T23:59+08:00"},
      {"元宵", "2027-01-10T10:00", "Asia/Shanghai", "2027-02-20T23:59+08:00"},
      {"春节", "2030-01-10T10:00", "Asia/Shanghai", "2030-02-03T23:59+08:00"},
      {"除夕", "2025-01-10T10:00", "Asia/Shanghai", "2025-01-28T23:59+08:00"},
      {"端午", "2025-01-10T10:00", "Asia/Shanghai", "2025-05-31T23:59+08:00"},
      {"中秋", "2025-01-10T10:00", "Asia/Shanghai", "2025-10-06T23:59+08:00"},
      {"中秋", "2026-09-25T10:00", "Asia/Shanghai", "2026-09-25T23:59+08:00"},
      {"中秋", "2026-09-26T10:00", "Asia/Shanghai", "2027-09-15T23:59+08:00"},
      {"元宵", "2025-01-10T10:00", "Asia/Shanghai", "2025-02-12T23:59+08:00"},
      {"国庆", "2026-10-02T10:00", "Asia/Shanghai", "2027-10-01T23:59+08:00"},
      {"五一前", "2026-04-30T21:30", "Asia/Shanghai", "2026-05-01T23:59+08:00"},
      // The day is China's; the hour is the capture's zone's.
      {"中秋节晚上", "2026-09-20T10:00", "Europe/Berlin", "2026-09-25T20:00+02:00"},
  };
  for (const RuleCase& r : holidays) {
    std::vector<RecognizedItem> got = Parse(r.sentence, r.now, r.zone);
    ASSERT_EQ(got.size(), 1u) << r.sentence;
    EXPECT_EQ(Iso(got[0].time_millis, r.zone), r.want) << r.sentence << " at " << r.now << " " << r.zone;
  }
}

// A long capture made of what makes a parser look back or try again (time words that do
// not join, separators, connectors, labels, brackets, repetitions, reschedules) is read in
// one pass: it ends, with its items bounded and no words lost. The test's time limit is
// the guard; the benchmark prints the time per sentence.
TEST(OfflineParser, LongInputIsReadInOnePass) {
  const std::string pieces[] = {"今晚洗澡 明早跑步 后天", "差一刻差一刻三点", "【【【通知", "张三：", "改到改到",
                                "每周每周一", "周一或者周二或者", "5/6/7.8.9", "买牛奶、取快递，", "at Blue at Bottle ",
                                "48小时内内内", "then then ", "十点 半 半 ", "不一定不重要有空位"};
  std::string text;
  for (size_t i = 0; text.size() < 400'000; ++i) text += pieces[i % std::size(pieces)];
  std::vector<RecognizedItem> got = ParseOffline(text, RecognitionClock{Local("2026-12-16T21:00", "Asia/Shanghai"),
                                                                         "Asia/Shanghai"});
  ASSERT_FALSE(got.empty());
  EXPECT_LE(got.size(), 100u);
  size_t total = 0;
  for (const RecognizedItem& item : got) total += item.content.size();
  EXPECT_LE(total, text.size());
  // One clause of one pattern, 1.5 MB: what is read again at every step (a moved time, the
  // minutes before an hour, a chat label, a list of weekdays) would take minutes here, and the
  // test's limit.
  for (const std::string unit : {"改到明天的", "差一刻", "moved to monday ", "at Blue ", "5/5/5/", "每周一和周",
                                 "every mon and ", "取快递 ", "在 Rewe ", "不一定要今天", "at grandma's "}) {
    std::string one;
    while (one.size() < 1'500'000) one += unit;
    std::vector<RecognizedItem> items = ParseOffline(one, RecognitionClock{});
    ASSERT_FALSE(items.empty()) << unit;
    EXPECT_LE(items.size(), 100u) << unit;
  }
}

// The machine's zone stands in for an empty or unknown one; both read the same.
TEST(OfflineParser, UnknownZoneReadsAsTheMachines) {
  int64_t now = Local("2026-12-16T10:00", "UTC");
  auto local = ParseOffline("明天下午三点开会", RecognitionClock{now, ""});
  auto unknown = ParseOffline("明天下午三点开会", RecognitionClock{now, "Mars/Olympus_Mons"});
  ASSERT_EQ(local.size(), 1u);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_TRUE(local[0].time_millis.has_value());
  EXPECT_EQ(local[0].time_millis, unknown[0].time_millis);
}

// Input that is not UTF-8, control characters, or only separators: no crash, valid
// UTF-8 out, no words lost.
TEST(OfflineParser, InvalidAndOddInput) {
  const std::string inputs[] = {
      std::string("\xff\xfe明天\xc3交报告"), std::string("买\0牛奶", 10), "\xe6\x98", "；；。\n\n;", "   ",
      std::string("\xed\xa0\x80下午三点开会")};
  for (const std::string& in : inputs) {
    std::vector<RecognizedItem> got = ParseOffline(in, RecognitionClock{Local("2026-12-16T10:00", "Asia/Shanghai"),
                                                                        "Asia/Shanghai"});
    for (const RecognizedItem& item : got) {
      EXPECT_TRUE(g_utf8_validate(item.content.data(), static_cast<gssize>(item.content.size()), nullptr));
      EXPECT_FALSE(item.content.empty());
      EXPECT_TRUE(g_utf8_validate(item.source_text.data(), static_cast<gssize>(item.source_text.size()), nullptr));
    }
  }
  auto bad = ParseOffline(std::string("\xff\xfe明天\xc3交报告"),
                          RecognitionClock{Local("2026-12-16T10:00", "Asia/Shanghai"), "Asia/Shanghai"});
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].time_text, "明天");
  EXPECT_NE(bad[0].content.find("交报告"), std::string::npos);
  EXPECT_TRUE(ParseOffline("；；。\n", RecognitionClock{}).empty());
  auto nul = ParseOffline(std::string("买\0牛奶", 10), RecognitionClock{});
  ASSERT_EQ(nul.size(), 1u);
  EXPECT_EQ(nul[0].content, "买牛奶");
}

// However many clauses, at most 100 items; the clauses past the 100th stay in the last.
TEST(OfflineParser, OutputIsBounded) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "买牛奶" + std::to_string(i) + "；";
  std::vector<RecognizedItem> got = ParseOffline(text, RecognitionClock{});
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[0].content, "买牛奶0");
  EXPECT_NE(got.back().content.find("买牛奶99"), std::string::npos);
  EXPECT_NE(got.back().content.find("买牛奶499"), std::string::npos);
  size_t total = 0;
  for (const RecognizedItem& item : got) total += item.content.size();
  EXPECT_LE(total, text.size());
}

// Words the parser cannot read stay in the content, in their order.
TEST(OfflineParser, UnreadWordsStay) {
  auto got = Parse("明天下午三点和Jimmy在那个老地方碰头聊一下Q4的计划", "2026-12-16T10:00", "Asia/Shanghai");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].content, "和Jimmy在那个老地方碰头聊一下Q4的计划");
  EXPECT_EQ(got[0].time_text, "明天下午三点");
  EXPECT_EQ(got[0].source_text, "明天下午三点和Jimmy在那个老地方碰头聊一下Q4的计划");
}

}  // namespace
}  // namespace vetrio::service
