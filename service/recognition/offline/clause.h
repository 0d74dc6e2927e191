// What the offline parser knows of one clause while it reads it: the clause's folded
// text, what its words say about the time, the words taken out of its content, and its
// necessity, importance and place. The matchers (chinese_times.h, english_times.h,
// markers.h) fill it; offline_parser.cc makes the item from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recognition/offline/text.h"

namespace vetrio::service::offline {

// A part of the day said without an hour, or beside one ("下午三点").
enum Period { kNoPeriod, kDawn, kEarly, kForenoon, kNoon, kAfternoon, kDusk, kEvening };

// What kind of day a clause names; TimeWords says which one.
enum DayKind {
  kNoDay, kOffset, kWeekday, kMonthDay, kDayOfMonth, kMonthEnd, kYearEnd, kMonthOffset,
  kMonthFirst,  // "月初": the first of the next month, or today when it is the first
  kHoliday,     // a public holiday (holidays.h), `holiday` days after its first day
};

// How often a repetition comes back ("每周一三五", "every other week"): what its rule is
// made of (moment.h writes it as an RRULE value).
enum Frequency { kNoRepeat, kDaily, kWeekly, kMonthly, kYearly };

struct RepeatWords {
  Frequency freq = kNoRepeat;
  int interval = 1;       // every `interval` days, weeks, months or years
  unsigned weekdays = 0;  // kWeekly: bit (1 << d) for each day d, 1 Monday .. 7 Sunday; kMonthly: the nth's day
  int nth = 0;            // kMonthly: the nth such weekday of the month (1..5, -1 the last)
  int month_day = 0;      // kMonthly, kYearly: the day of the month (1..31, -1 the last)
  int month = 0;          // kYearly: 1..12, with month_day
};

// The most days, weeks, months or years between two occurrences a repetition may say: the
// most CheckRepeat (domain/repeat.h) keeps.
inline constexpr int kMaxRepeatInterval = 99;

// TimeWords::mday of kMonthDay for the month's last day ("6月底", "end of March").
inline constexpr int kLastDay = -1;

// What the words of a clause say about its time (moment.h turns it into an instant).
struct TimeWords {
  DayKind day = kNoDay;
  int offset = 0;        // days (kOffset), months (kMonthOffset, kMonthEnd)
  int weekday = 0;       // 1 Monday .. 7 Sunday
  bool weekend = false;  // the weekday is 周末 / "weekend" (Saturday, or today on a Sunday)
  int week = -1;         // weeks from this one; -1: the next such day
  int year = 0, month = 0, mday = 0;  // year: 0 not said, -1 next year (明年), -2 this year (今年); mday kLastDay
  int holiday = -1;      // kHoliday: a Holiday of holidays.h; `offset` days from its day
  Period period = kNoPeriod;
  int hour = -1, minute = 0;
  int ampm = 0;          // 1 am, 2 pm
  bool exact_hour = false;  // written on a 24-hour clock ("03:00", "15点")
  bool relative = false;
  int64_t relative_ms = 0;
  bool deadline = false;
  int minus_minutes = 0;  // "差一刻三点", "quarter to three": minutes before the hour said
  bool vague = false;    // a time was said ("下周"), but not a moment
  bool every = false;    // a repetition ("每天", "every Monday"): its first occurrence
  RepeatWords repeat;    // with `every`: how it repeats
  bool any() const { return day != kNoDay || period != kNoPeriod || hour >= 0 || relative || vague; }
};

// A weekly repetition on `days` (RepeatWords::weekdays): its first occurrence is the first of them.
inline void SetWeekdays(TimeWords& t, unsigned days) {
  t.repeat.weekdays = days;
  t.day = kWeekday, t.week = -1;
  for (int wd = 7; wd >= 1; --wd)
    if (days & (1u << wd)) t.weekday = wd;
}

// Sets the day and the rule of the repetition `r` on `t`, keeping an hour said before it ("at
// 9am every Monday"); a part of the day in `r` ("every morning") replaces the one in `t`.
inline void SetRepetition(TimeWords& t, const TimeWords& r) {
  t.day = r.day, t.offset = r.offset, t.weekday = r.weekday, t.week = r.week;
  t.year = r.year, t.month = r.month, t.mday = r.mday;
  if (r.period != kNoPeriod) t.period = r.period;
  t.every = true;
  t.repeat = r.repeat;
}

// Code points [b, e) of the text.
struct Span {
  size_t b, e;
};

// One clause being read. Words are taken in order, left to right.
struct Clause {
  Scan s;
  TimeWords t;
  std::vector<Span> time_spans;   // words that gave the time
  std::vector<Span> taken;        // everything left out of the content
  std::string necessity = "should";
  std::string importance = "medium";
  std::optional<std::string> location;
  size_t last_time_end = std::u32string::npos;
  size_t taken_end = std::u32string::npos;  // end of the last taken words (they are taken in order)
  size_t last_kept = std::u32string::npos;  // the last code point read as content, not taken
  std::vector<Span> de_spans;               // "的" taken after time words ("周六的会")
  std::vector<Span> untaken;                // taken, then given back to the content (a moved time's words)
  size_t first_kept = std::u32string::npos; // the first code point read as content

  void Take(size_t b, size_t e) {
    taken.push_back({b, e});
    taken_end = e;
  }
};

// A clause over `s` with nothing read yet.
inline Clause NewClause(const Scan& s) {
  return Clause{s, {}, {}, {}, "should", "medium", std::nullopt, std::u32string::npos, std::u32string::npos,
                std::u32string::npos, {}, {}};
}

}  // namespace vetrio::service::offline
