#include "recognition/offline/moment.h"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "recognition/offline/holidays.h"

namespace vetrio::service::offline {
namespace {

constexpr int kDefaultDeadlineHour = 23;
constexpr int kDefaultDeadlineMinute = 59;

struct GDateTimeUnref {
  void operator()(GDateTime* d) const { g_date_time_unref(d); }
};
using DatePtr = std::unique_ptr<GDateTime, GDateTimeUnref>;

// Zones are read from the system's files once and kept. A name the machine does not
// know reads as the machine's own zone.
TimeZone Zone(const std::string& name) {
  static std::mutex mutex;
  static auto* zones = new std::map<std::string, TimeZone>;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = zones->find(name);
  if (it != zones->end()) return it->second;
  TimeZone zone = TimeZone::Named(name);
  if (!zone) zone = TimeZone::Local();
  if (zones->size() < 64) zones->emplace(name, zone);
  return zone;
}

int PeriodDefaultHour(Period p) {
  switch (p) {
    case kDawn: return 5;
    case kEarly: return 8;
    case kForenoon: return 9;
    case kNoon: return 12;
    case kAfternoon: return 15;
    case kDusk: return 18;
    case kEvening: return 20;
    default: return -1;
  }
}

// Where a part of the day ends, in minutes since midnight: a part said without an hour that
// has begun is due there.
int PeriodEndMinute(Period p) {
  switch (p) {
    case kDawn: return 6 * 60;
    case kEarly: return 9 * 60;
    case kForenoon: return 12 * 60;
    case kNoon: return 13 * 60;
    case kAfternoon: return 18 * 60;
    case kDusk: return 19 * 60;
    case kEvening: return 23 * 60 + 59;
    default: return -1;
  }
}

constexpr int64_t kNoMoment = INT64_MIN;

int OffsetAt(GTimeZone* zone, int64_t unix_seconds) {
  int interval = g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, unix_seconds);
  return interval < 0 ? 0 : g_time_zone_get_offset(zone, interval);
}

// The instant of a wall time in the clock's zone. A wall time that does not exist
// (skipped when summer time starts) is read with the offset before the change, which
// moves it forward by the gap (02:30 -> 03:30); one that exists twice is the earlier.
int64_t Moment(const Now& now, const GDate& date, int hour, int minute) {
  GDate d = date;
  while (hour >= 24) {
    g_date_add_days(&d, 1);
    hour -= 24;
  }
  if (!g_date_valid(&d) || g_date_get_year(&d) > 9999) return kNoMoment;
  constexpr int64_t kUnixEpochJulian = 719163;  // 1970-01-01 as a GDate Julian day
  int64_t wall = (static_cast<int64_t>(g_date_get_julian(&d)) - kUnixEpochJulian) * 86400 + hour * 3600 + minute * 60;
  int before = OffsetAt(now.zone.get(), wall - 86400);
  int after = OffsetAt(now.zone.get(), wall + 86400);
  int64_t first = wall - before, second = wall - after;
  bool first_ok = OffsetAt(now.zone.get(), first) == before;
  bool second_ok = OffsetAt(now.zone.get(), second) == after;
  int64_t at;
  if (first_ok && second_ok) at = std::min(first, second);
  else if (first_ok) at = first;
  else if (second_ok) at = second;
  else at = first;  // in the gap
  return at * 1000;
}

int Hour24(const TimeWords& t) {
  int h = t.hour;
  if (t.ampm == 1) return h == 12 ? 0 : h;
  if (t.ampm == 2) return h < 12 ? h + 12 : h;
  if (t.exact_hour) return h;
  switch (t.period) {
    case kDawn: return h == 12 ? 0 : h;
    case kEarly: case kForenoon: return h;
    case kNoon: return h <= 3 ? h + 12 : h;
    case kAfternoon: return h < 12 ? h + 12 : h;
    case kDusk: return h < 12 ? h + 12 : h;
    case kEvening: return h == 12 ? 24 : (h <= 3 ? h + 24 : (h < 12 ? h + 12 : h));
    default: return (h >= 1 && h <= 6) ? h + 12 : h;
  }
}

bool LastDayValid(int y, int m, int d) {
  return g_date_valid_dmy(static_cast<GDateDay>(d), static_cast<GDateMonth>(m), static_cast<GDateYear>(y));
}

// The day of a weekday: in the week `t.week` from this one, or the next such day (today
// included) when no week is said.
void WeekdayDate(const TimeWords& t, const Now& now, GDate& date) {
  int today_wd = g_date_get_weekday(&now.today);  // 1 Monday .. 7 Sunday
  int delta;
  if (t.week < 0) {
    delta = (t.weekday - today_wd + 7) % 7;
    if (t.weekend && today_wd == 7) delta = 0;  // "周末" on a Sunday: today
  } else {
    delta = t.week * 7 + t.weekday - today_wd;
    if (t.weekend && t.week == 0 && today_wd == 7) delta = 0;  // "这周末" on a Sunday: today
  }
  if (delta >= 0) g_date_add_days(&date, static_cast<guint>(delta));
  else g_date_subtract_days(&date, static_cast<guint>(-delta));
}

// A month and day, in the year said, or else this year's, or next year's when it has
// passed or does not exist this year (29 February). False when there is no such day.
bool MonthDayDate(const TimeWords& t, const Now& now, GDate& date) {
  int y = g_date_get_year(&now.today);
  int year = t.year > 0 ? t.year : (t.year == -1 ? y + 1 : y);
  // The day in a given year: the one said, or the month's last.
  auto day_in = [&t](int in) {
    if (t.mday != kLastDay || !g_date_valid_month(static_cast<GDateMonth>(t.month)) ||
        !g_date_valid_year(static_cast<GDateYear>(in)))
      return t.mday;
    return static_cast<int>(g_date_get_days_in_month(static_cast<GDateMonth>(t.month), static_cast<GDateYear>(in)));
  };
  if (!LastDayValid(year, t.month, day_in(year))) {
    if (t.year != 0 || !LastDayValid(year + 1, t.month, day_in(year + 1))) return false;
    year += 1;
  }
  g_date_set_dmy(&date, static_cast<GDateDay>(day_in(year)), static_cast<GDateMonth>(t.month),
                 static_cast<GDateYear>(year));
  if (t.year == 0 && g_date_compare(&date, &now.today) < 0) {
    if (!LastDayValid(year + 1, t.month, day_in(year + 1))) return false;
    g_date_set_dmy(&date, static_cast<GDateDay>(day_in(year + 1)), static_cast<GDateMonth>(t.month),
                   static_cast<GDateYear>(year + 1));
  }
  return true;
}

// A day of the month: this month's, or the first month after that has it when it has
// passed (or this month has no such day). False when no month of the next year has it.
bool DayOfMonthDate(const TimeWords& t, const Now& now, GDate& date) {
  int yy = g_date_get_year(&now.today), mm = g_date_get_month(&now.today), d = g_date_get_day(&now.today);
  for (int tries = 0; tries < 13; ++tries) {
    if (LastDayValid(yy, mm, t.mday) && (tries > 0 || t.mday >= d)) break;
    if (++mm > 12) mm = 1, ++yy;
  }
  if (!LastDayValid(yy, mm, t.mday)) return false;
  g_date_set_dmy(&date, static_cast<GDateDay>(t.mday), static_cast<GDateMonth>(mm), static_cast<GDateYear>(yy));
  return true;
}

// Moves `date` (today) to the day `t` names; leaves it when `t` names none. False when
// the day does not exist.
bool DayOf(const TimeWords& t, const Now& now, GDate& date) {
  switch (t.day) {
    case kNoDay:
      return true;
    case kOffset:
      g_date_add_days(&date, static_cast<guint>(t.offset));
      return true;
    case kWeekday:
      WeekdayDate(t, now, date);
      return true;
    case kMonthDay:
      return MonthDayDate(t, now, date);
    case kDayOfMonth:
      return DayOfMonthDate(t, now, date);
    case kMonthEnd:
      g_date_set_day(&date, 1);
      g_date_add_months(&date, static_cast<guint>(t.offset));
      g_date_set_day(&date, g_date_get_days_in_month(g_date_get_month(&date), g_date_get_year(&date)));
      return true;
    case kMonthOffset:
      g_date_add_months(&date, static_cast<guint>(t.offset));  // keeps the day, or the month's last
      if (t.mday) {
        if (!LastDayValid(g_date_get_year(&date), g_date_get_month(&date), t.mday)) return false;
        g_date_set_day(&date, static_cast<GDateDay>(t.mday));
      }
      return true;
    case kYearEnd:
      g_date_set_dmy(&date, 31, G_DATE_DECEMBER, static_cast<GDateYear>(g_date_get_year(&now.today)));
      return true;
    case kMonthFirst:
      if (g_date_get_day(&date) != 1) {
        g_date_set_day(&date, 1);
        g_date_add_months(&date, 1);
      }
      return true;
    case kHoliday: {
      std::optional<GDate> d;
      if (t.year == 0) {
        d = NextHoliday(static_cast<Holiday>(t.holiday), t.offset, now.today);
      } else {
        int year = t.year > 0 ? t.year : g_date_get_year(&now.today) + (t.year == -1 ? 1 : 0);
        d = HolidayDate(static_cast<Holiday>(t.holiday), year);
        if (d && t.offset > 0) g_date_add_days(&*d, static_cast<guint>(t.offset));
        if (d && t.offset < 0) g_date_subtract_days(&*d, static_cast<guint>(-t.offset));
      }
      if (!d) return false;
      date = *d;
      return true;
    }
  }
  return true;
}

// The time of day `t` says (an hour, or a period's), or the deadline's 23:59 when it says
// none; true when it says one.
bool ClockOf(const TimeWords& t, int& hour, int& minute) {
  minute = 0;
  if (t.hour >= 0) {
    hour = Hour24(t);
    minute = t.minute;
    return true;
  }
  if (t.period != kNoPeriod) {
    hour = PeriodDefaultHour(t.period);
    return true;
  }
  hour = kDefaultDeadlineHour;
  minute = kDefaultDeadlineMinute;
  return false;
}

// The instant of time words that say no repetition.
std::optional<int64_t> ResolveOnce(const TimeWords& t, const Now& now) {
  if (t.vague) return std::nullopt;
  if (t.relative) return now.millis + t.relative_ms;
  GDate date = now.today;
  if (!DayOf(t, now, date)) return std::nullopt;
  bool has_date = t.day != kNoDay;
  int hour, minute;
  bool has_clock = ClockOf(t, hour, minute);
  if (!has_date && !has_clock) return std::nullopt;
  if (t.minus_minutes > 0 && has_clock) {
    int total = std::max(0, hour * 60 + minute - t.minus_minutes);
    hour = total / 60;
    minute = total % 60;
  }
  bool today = g_date_compare(&date, &now.today) == 0;
  // In the evening, a bare hour 7..11 whose evening time is ahead is the evening's.
  bool bare = t.hour >= 7 && t.hour <= 11 && t.ampm == 0 && !t.exact_hour && t.period == kNoPeriod;
  if (bare && today && now.minute_of_day >= 18 * 60 && (hour + 12) * 60 + minute > now.minute_of_day) hour += 12;
  // A bare "12点" said in the evening is the coming midnight, noon being past ("12点半吃午饭"
  // is tomorrow's lunch).
  bool bare_twelve = t.hour == 12 && t.minute == 0 && t.ampm == 0 && !t.exact_hour && t.period == kNoPeriod;
  if (bare_twelve && t.day == kNoDay && now.minute_of_day >= 18 * 60) hour = 24;
  int64_t at = Moment(now, date, hour, minute);
  if (at == kNoMoment) return std::nullopt;
  if (at > now.millis || !today) return at;
  // Passed today: a part of the day that has begun is due at its end; else a time without a
  // date or a weekday said on that day moves on.
  if (t.hour < 0 && t.period != kNoPeriod && now.minute_of_day < PeriodEndMinute(t.period)) {
    int end = PeriodEndMinute(t.period);
    return Moment(now, date, end / 60, end % 60);
  }
  int step = 0;
  if (!has_date) step = 1;
  else if (t.day == kWeekday && t.week < 0 && has_clock) step = 7;
  if (step == 0) return at;
  g_date_add_days(&date, static_cast<guint>(step));
  at = Moment(now, date, hour, minute);
  if (at == kNoMoment) return std::nullopt;
  return at;
}

// Does the repetition `r` come on `date`, `days` days after today (its first day)?
bool RepeatsOn(const RepeatWords& r, const GDate& date, int days) {
  int wd = g_date_get_weekday(&date);
  int day = g_date_get_day(&date);
  int last = g_date_get_days_in_month(g_date_get_month(&date), g_date_get_year(&date));
  switch (r.freq) {
    case kDaily:
      return days % r.interval == 0;
    case kWeekly:
      return r.weekdays ? (r.weekdays & (1u << wd)) != 0 : days == 0;
    case kMonthly:
      if (r.nth) {
        if (!(r.weekdays & (1u << wd))) return false;
        return r.nth > 0 ? (day - 1) / 7 + 1 == r.nth : day + 7 > last;
      }
      if (r.month_day) return r.month_day > 0 ? day == r.month_day : day == last;
      return days == 0;
    case kYearly:
      if (r.month) return g_date_get_month(&date) == r.month && day == r.month_day;
      return days == 0;
    case kNoRepeat:
      return false;
  }
  return false;
}

// Days a first occurrence is looked for in: eight years and a week, for "每年2月29日".
constexpr int kRepeatSearchDays = 8 * 366 + 7;

// The first occurrence of the repetition `t.repeat` after now: the first day from today the
// rule gives whose time (read as for that day said alone) is still ahead.
std::optional<int64_t> FirstOccurrence(const TimeWords& t, const Now& now) {
  TimeWords day = t;
  day.every = false;
  day.repeat = RepeatWords{};
  day.day = kOffset;
  day.week = -1;
  GDate date = now.today;
  for (int days = 0; days < kRepeatSearchDays; ++days, g_date_add_days(&date, 1)) {
    if (!g_date_valid(&date) || g_date_get_year(&date) > 9999) return std::nullopt;
    if (!RepeatsOn(t.repeat, date, days)) continue;
    day.offset = days;
    std::optional<int64_t> at = ResolveOnce(day, now);
    if (at && *at > now.millis) return at;
  }
  return std::nullopt;
}

}  // namespace

std::string RepeatRule(const RepeatWords& r) {
  static const char* const kFreq[] = {"", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  static const char* const kDays[] = {"", "MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  std::string rule = std::string("FREQ=") + kFreq[r.freq];
  if (r.interval > 1) rule += ";INTERVAL=" + std::to_string(r.interval);
  if (r.weekdays) {
    rule += ";BYDAY=";
    if (r.nth) rule += std::to_string(r.nth);
    bool first = true;
    for (int wd = 1; wd <= 7; ++wd) {
      if (!(r.weekdays & (1u << wd))) continue;
      if (!first) rule += ',';
      rule += kDays[wd];
      first = false;
    }
  }
  if (r.month_day) rule += ";BYMONTHDAY=" + std::to_string(r.month_day);
  if (r.month) rule += ";BYMONTH=" + std::to_string(r.month);
  return rule;
}

std::optional<int64_t> Resolve(const TimeWords& t, const Now& now) {
  if (!t.vague && !t.relative && t.every && t.repeat.freq != kNoRepeat) return FirstOccurrence(t, now);
  return ResolveOnce(t, now);
}

Now ReadNow(const RecognitionClock& clock) {
  Now now{Zone(clock.time_zone), clock.now_millis, {}};
  DatePtr now_utc(g_date_time_new_from_unix_utc(clock.now_millis / 1000 - (clock.now_millis % 1000 < 0 ? 1 : 0)));
  DatePtr now_local(now_utc ? g_date_time_to_timezone(now_utc.get(), now.zone.get()) : nullptr);
  g_date_clear(&now.today, 1);
  if (now_local) {
    g_date_set_dmy(&now.today, static_cast<GDateDay>(g_date_time_get_day_of_month(now_local.get())),
                   static_cast<GDateMonth>(g_date_time_get_month(now_local.get())),
                   static_cast<GDateYear>(g_date_time_get_year(now_local.get())));
    now.minute_of_day = g_date_time_get_hour(now_local.get()) * 60 + g_date_time_get_minute(now_local.get());
  } else {
    g_date_set_dmy(&now.today, 1, G_DATE_JANUARY, 2000);
  }
  return now;
}

}  // namespace vetrio::service::offline
