// Repeating items (domain/repeat.h): which rules are kept and their normal form, the next
// occurrence across month ends, leap days, nth weekdays, intervals, weekends, summer-time
// changes and the ends of a rule; and the rules the offline parser writes, which must pass the
// check unchanged and start on an occurrence.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "domain/repeat.h"
#include "parser_cases.h"
#include "recognition/recognition.h"

namespace vetrio::service {
namespace {

namespace cases = parser_cases;

std::string Iso(std::optional<int64_t> millis, const std::string& zone) {
  return cases::LocalText(millis, zone, "%Y-%m-%dT%H:%M%:z");
}

// Rules the product keeps, as written by people, models and the parser, and their normal form.
TEST(Repeat, CheckGivesTheNormalForm) {
  const std::pair<const char*, const char*> rules[] = {
      {"FREQ=DAILY", "FREQ=DAILY"},
      {"FREQ=WEEKLY;BYDAY=MO", "FREQ=WEEKLY;BYDAY=MO"},
      {"rrule: freq=weekly;byday=fr,mo,we ", "FREQ=WEEKLY;BYDAY=MO,WE,FR"},
      {"FREQ=WEEKLY;;BYDAY=MO;", "FREQ=WEEKLY;BYDAY=MO"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU"},
      {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"},
      {"FREQ=DAILY;INTERVAL=3;COUNT=4", "FREQ=DAILY;COUNT=4;INTERVAL=3"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "FREQ=MONTHLY;BYMONTHDAY=-1"},
      {"FREQ=MONTHLY;BYDAY=2TU", "FREQ=MONTHLY;BYDAY=2TU"},
      {"FREQ=MONTHLY;BYDAY=-1FR", "FREQ=MONTHLY;BYDAY=-1FR"},
      {"FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=8", "FREQ=YEARLY;BYMONTHDAY=8;BYMONTH=3"},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", "FREQ=YEARLY;BYMONTHDAY=29;BYMONTH=2"},
      {"FREQ=WEEKLY;BYDAY=MO;UNTIL=20270301T000000Z", "FREQ=WEEKLY;UNTIL=20270301T000000Z;BYDAY=MO"},
      {"FREQ=DAILY;UNTIL=20270301", "FREQ=DAILY;UNTIL=20270301"},
  };
  for (const auto& [text, normal] : rules) {
    Result<std::string> got = CheckRepeat(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.failure().message;
    EXPECT_EQ(*got, normal) << text;
    Result<std::string> again = CheckRepeat(*got);
    ASSERT_TRUE(again.ok()) << *got;
    EXPECT_EQ(*again, *got) << "the normal form is its own";
  }
}

// Text that is no rule, rules the product does not keep, and values out of range: refused with
// a message that says which.
TEST(Repeat, CheckRefuses) {
  const std::pair<std::string, const char*> refused[] = {
      {"", "重复规则无法识别"},
      {"garbage", "重复规则无法识别"},
      {"每周一", "重复规则无法识别"},
      {"FREQ=", "重复规则无法识别"},
      {"BYDAY=MO", "重复规则无法识别"},
      {"FREQ=WEEKLY;BYDAY=XX", "重复规则无法识别"},
      {"FREQ=DAILY;FREQ=WEEKLY", "重复规则无法识别"},
      {"FREQ=FORTNIGHTLY", "重复规则无法识别"},
      {"FREQ=WEEKLY;BYDAY=MO" + std::string(400, ';'), "重复规则无法识别"},
      {"FREQ=SECONDLY", "只支持按天、周、月或年重复"},
      {"FREQ=MINUTELY;INTERVAL=5", "只支持按天、周、月或年重复"},
      {"FREQ=HOURLY", "只支持按天、周、月或年重复"},
      {"FREQ=WEEKLY;INTERVAL=100", "重复间隔须在 1 到 99 之间"},
      {"FREQ=DAILY;INTERVAL=99999999999999999999", "重复间隔须在 1 到 99 之间"},
      {"FREQ=DAILY;INTERVAL=0", "重复间隔须在 1 到 99 之间"},
      {"FREQ=DAILY;COUNT=5000", "重复次数须在 1 到 1000 之间"},
      {"FREQ=DAILY;COUNT=2;UNTIL=20270101", "重复规则不能同时限定结束日期和次数"},
      {"FREQ=WEEKLY;BYHOUR=9", "重复规则含有不支持的部分（BYHOUR）"},
      {"FREQ=MONTHLY;BYDAY=MO;BYSETPOS=1", "重复规则含有不支持的部分（BYSETPOS）"},
      {"FREQ=DAILY;BYMONTHDAY=1", "每天重复不能再限定日期"},
      {"FREQ=WEEKLY;BYDAY=1MO", "每周重复只能限定星期几"},
      {"FREQ=MONTHLY;BYMONTHDAY=1,15", "每月重复只能按某一天或第几个星期几"},
      {"FREQ=MONTHLY;BYDAY=MO", "每月重复的第几个星期几须是第 1 到第 5 个或最后一个"},
      {"FREQ=MONTHLY;BYDAY=-2FR", "每月重复的第几个星期几须是第 1 到第 5 个或最后一个"},
      {"FREQ=MONTHLY;BYMONTHDAY=-3", "每月重复的日期须是 1 到 31 号或最后一天"},
      {"FREQ=YEARLY;BYMONTH=3", "每年重复须同时给出月份和日期"},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", "每年重复的日期不存在"},
  };
  for (const auto& [text, message] : refused) {
    Result<std::string> got = CheckRepeat(text);
    ASSERT_FALSE(got.ok()) << text << " gave " << *got;
    EXPECT_EQ(got.failure().kind, FailureKind::kInvalid) << text;
    EXPECT_EQ(got.failure().message, message) << text;
  }
}

struct NextCase {
  const char* rule;
  const char* zone;
  const char* first;  // local wall times
  const char* after;
  const char* want;   // local time with offset, or "-" when the rule has ended
};

TEST(Repeat, NextOccurrence) {
  const NextCase next[] = {
      // The 31st skips the months without it; so does a monthly rule that starts on one.
      {"FREQ=MONTHLY;BYMONTHDAY=31", "Asia/Shanghai", "2027-01-31T09:00", "2027-01-31T09:00", "2027-03-31T09:00+08:00"},
      {"FREQ=MONTHLY;BYMONTHDAY=31", "Asia/Shanghai", "2027-01-31T09:00", "2027-03-31T09:00", "2027-05-31T09:00+08:00"},
      {"FREQ=MONTHLY", "Asia/Shanghai", "2027-01-31T09:00", "2027-02-01T00:00", "2027-03-31T09:00+08:00"},
      // 29 February comes back in the next leap year.
      {"FREQ=YEARLY;BYMONTHDAY=29;BYMONTH=2", "Asia/Shanghai", "2028-02-29T08:00", "2028-02-29T08:00",
       "2032-02-29T08:00+08:00"},
      {"FREQ=YEARLY", "Asia/Shanghai", "2028-02-29T08:00", "2028-03-01T00:00", "2032-02-29T08:00+08:00"},
      {"FREQ=YEARLY;BYMONTHDAY=8;BYMONTH=3", "Asia/Shanghai", "2027-03-08T23:59", "2027-03-09T00:00",
       "2028-03-08T23:59+08:00"},
      // The month's last day, short months and a leap February.
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "Asia/Shanghai", "2027-01-31T18:00", "2027-01-31T18:00", "2027-02-28T18:00+08:00"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "Asia/Shanghai", "2027-01-31T18:00", "2027-03-01T00:00", "2027-03-31T18:00+08:00"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "Asia/Shanghai", "2027-01-31T18:00", "2028-02-01T00:00", "2028-02-29T18:00+08:00"},
      // The nth weekday of the month; a fifth Monday only in the months that have one.
      {"FREQ=MONTHLY;BYDAY=2TU", "Asia/Shanghai", "2027-01-12T10:00", "2027-01-12T10:00", "2027-02-09T10:00+08:00"},
      {"FREQ=MONTHLY;BYDAY=-1FR", "Asia/Shanghai", "2026-12-25T15:00", "2026-12-25T15:00", "2027-01-29T15:00+08:00"},
      {"FREQ=MONTHLY;BYDAY=5MO", "Asia/Shanghai", "2027-03-29T09:00", "2027-03-29T09:00", "2027-05-31T09:00+08:00"},
      // Every other week, on one day or two; strictly after.
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO", "Asia/Shanghai", "2027-01-04T09:00", "2027-01-05T00:00",
       "2027-01-18T09:00+08:00"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO", "Asia/Shanghai", "2027-01-04T09:00", "2027-01-18T09:00",
       "2027-02-01T09:00+08:00"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH", "Asia/Shanghai", "2027-01-04T09:00", "2027-01-07T09:00",
       "2027-01-18T09:00+08:00"},
      {"FREQ=WEEKLY;INTERVAL=2", "Asia/Shanghai", "2027-01-06T23:59", "2027-01-07T00:00", "2027-01-20T23:59+08:00"},
      // Workdays: Friday, then Monday.
      {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "Asia/Shanghai", "2027-01-04T09:00", "2027-01-08T09:00",
       "2027-01-11T09:00+08:00"},
      {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "Asia/Shanghai", "2027-01-04T09:00", "2027-01-09T12:00",
       "2027-01-11T09:00+08:00"},
      {"FREQ=DAILY;INTERVAL=3", "Asia/Shanghai", "2027-01-30T07:00", "2027-01-30T07:00", "2027-02-02T07:00+08:00"},
      // Summer time: 09:00 stays 09:00 on the wall.
      {"FREQ=DAILY", "America/New_York", "2027-03-13T09:00", "2027-03-13T09:00", "2027-03-14T09:00-04:00"},
      {"FREQ=WEEKLY;BYDAY=SA", "America/New_York", "2027-11-06T09:00", "2027-11-06T09:00", "2027-11-13T09:00-05:00"},
      {"FREQ=WEEKLY;BYDAY=MO", "Europe/Berlin", "2027-03-22T09:00", "2027-03-22T09:00", "2027-03-29T09:00+02:00"},
      {"FREQ=WEEKLY;BYDAY=MO", "Europe/Berlin", "2027-10-25T09:00", "2027-10-25T09:00", "2027-11-01T09:00+01:00"},
      // A wall time the change skips moves forward by the gap, and comes back the day after; one
      // it repeats is the earlier.
      {"FREQ=DAILY", "Europe/Berlin", "2027-03-27T02:30", "2027-03-27T02:30", "2027-03-28T03:30+02:00"},
      {"FREQ=DAILY", "Europe/Berlin", "2027-03-27T02:30", "2027-03-28T03:30", "2027-03-29T02:30+02:00"},
      {"FREQ=DAILY", "Europe/Berlin", "2027-10-30T02:30", "2027-10-30T02:30", "2027-10-31T02:30+02:00"},
      // COUNT and UNTIL end the rule; a date UNTIL keeps its day, a UTC one is an instant.
      {"FREQ=DAILY;COUNT=3", "Asia/Shanghai", "2027-01-01T09:00", "2027-01-02T09:00", "2027-01-03T09:00+08:00"},
      {"FREQ=DAILY;COUNT=3", "Asia/Shanghai", "2027-01-01T09:00", "2027-01-03T09:00", "-"},
      {"FREQ=WEEKLY;BYDAY=MO;UNTIL=20270118", "Asia/Shanghai", "2027-01-04T09:00", "2027-01-11T09:00",
       "2027-01-18T09:00+08:00"},
      {"FREQ=WEEKLY;BYDAY=MO;UNTIL=20270118", "Asia/Shanghai", "2027-01-04T09:00", "2027-01-18T09:00", "-"},
      {"FREQ=DAILY;UNTIL=20270103T010000Z", "Asia/Shanghai", "2027-01-01T09:00", "2027-01-02T09:00",
       "2027-01-03T09:00+08:00"},
      {"FREQ=DAILY;UNTIL=20270103T005959Z", "Asia/Shanghai", "2027-01-01T09:00", "2027-01-02T09:00", "-"},
      // Before the first occurrence, the first; long after it, without stepping through the years.
      {"FREQ=WEEKLY;BYDAY=MO", "Asia/Shanghai", "2027-01-04T09:00", "2026-12-16T10:00", "2027-01-04T09:00+08:00"},
      {"FREQ=DAILY", "Asia/Shanghai", "2000-01-01T08:00", "2026-12-16T10:00", "2026-12-17T08:00+08:00"},
      {"FREQ=WEEKLY;INTERVAL=3;BYDAY=WE", "Asia/Shanghai", "2000-01-05T08:00", "2026-12-16T10:00",
       "2026-12-23T08:00+08:00"},
  };
  for (const NextCase& c : next) {
    TimeZone zone = TimeZone::Named(c.zone);
    Result<std::optional<int64_t>> got =
        NextOccurrence(c.rule, cases::LocalMillis(c.first, c.zone), cases::LocalMillis(c.after, c.zone), zone);
    ASSERT_TRUE(got.ok()) << c.rule << ": " << got.failure().message;
    EXPECT_EQ(Iso(*got, c.zone), c.want) << c.rule << " from " << c.first << " after " << c.after << " in " << c.zone;
  }
}

TEST(Repeat, NextOccurrenceRefusesABadRuleOrZone) {
  Result<std::optional<int64_t>> bad = NextOccurrence("FREQ=SECONDLY", 0, 0, TimeZone::Utc());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.failure().kind, FailureKind::kInvalid);
  EXPECT_FALSE(NextOccurrence("FREQ=DAILY", 0, 0, TimeZone()).ok());
}

// The rules the offline parser writes for the labelled sentences (every set) are kept as written,
// and the time it gives is an occurrence of the rule (libical steps from it to itself).
TEST(Repeat, ParserRulesPassTheCheck) {
  std::filesystem::path data = std::filesystem::path(VETRIO_PARSER_CASES).parent_path();
  std::vector<cases::Case> rows;
  for (const auto& dir : {data, data / "cases"})
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".tsv")
        for (cases::Case& c : cases::Load(entry.path().string())) rows.push_back(std::move(c));
  int rules = 0;
  for (const cases::Case& c : rows) {
    for (const RecognizedItem& item : ParseOffline(c.sentence, RecognitionClock{c.now_millis, c.zone})) {
      if (!item.repeat) continue;
      ++rules;
      Result<std::string> checked = CheckRepeat(*item.repeat);
      ASSERT_TRUE(checked.ok()) << c.sentence << ": " << *item.repeat << ": " << checked.failure().message;
      EXPECT_EQ(*checked, *item.repeat) << c.sentence;
      ASSERT_TRUE(item.time_millis) << c.sentence;
      Result<std::optional<int64_t>> first =
          NextOccurrence(*item.repeat, *item.time_millis, *item.time_millis - 1, TimeZone::Named(c.zone));
      ASSERT_TRUE(first.ok()) << c.sentence;
      EXPECT_EQ(*first, item.time_millis) << c.sentence << ": not an occurrence of " << *item.repeat;
    }
  }
  EXPECT_GE(rules, 80);
}

}  // namespace
}  // namespace vetrio::service
