#include "recognition/offline/english_times.h"

#include "recognition/offline/holidays.h"

#include <optional>
#include <string_view>
#include <utility>

namespace vetrio::service::offline {
namespace {

int EnWeekday(const Scan& s, size_t i, size_t& e) {
  static const std::pair<std::u32string_view, int> kDays[] = {
      {U"monday", 1}, {U"tuesday", 2}, {U"wednesday", 3}, {U"thursday", 4}, {U"friday", 5}, {U"saturday", 6},
      {U"sunday", 7}, {U"mon", 1},     {U"tues", 2},      {U"tue", 2},      {U"wed", 3},    {U"thurs", 4},
      {U"thu", 4},    {U"fri", 5},     {U"sat", 6},
  };
  for (const auto& [w, d] : kDays) {
    if ((e = s.Word(i, w))) return d;
  }
  return 0;
}

int EnMonth(const Scan& s, size_t i, size_t& e) {
  static const std::pair<std::u32string_view, int> kMonths[] = {
      {U"january", 1}, {U"february", 2}, {U"march", 3},   {U"april", 4},     {U"june", 6},     {U"july", 7},
      {U"august", 8},  {U"september", 9}, {U"october", 10}, {U"november", 11}, {U"december", 12}, {U"jan", 1},
      {U"feb", 2},     {U"mar", 3},      {U"apr", 4},     {U"jun", 6},       {U"jul", 7},      {U"aug", 8},
      {U"sept", 9},    {U"sep", 9},      {U"oct", 10},    {U"nov", 11},      {U"dec", 12},     {U"may", 5},
  };
  for (const auto& [w, m] : kMonths) {
    if ((e = s.Word(i, w))) return m;
  }
  return 0;
}

// A day of the month in English: "3", "3rd", "21st".
size_t EnMonthDay(const Scan& s, size_t i, int& d) {
  if (!IsDigit(s.At(i))) return 0;
  size_t e = Number(s, i, d);
  if (!e || d < 1 || d > 31) return 0;
  if (size_t k = s.AnyLit(e, {U"st", U"nd", U"rd", U"th"})) e = k;
  return s.WordEnd(e) ? e : 0;
}

// A day said in words at i: "tomorrow", "today", "tonight", "end of day", "end of the
// month", "end of the year". nullopt when none stands there; else what EnDate gives.
std::optional<size_t> EnDayWord(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  size_t e;
  if ((e = s.AnyWord(i, {U"the day after tomorrow", U"day after tomorrow"}))) {
    t.day = kOffset, t.offset = 2;
    return e;
  }
  if ((e = s.AnyWord(i, {U"tomorrow", U"tmrw", U"tmr", U"tomorow", U"tommorow", U"tommorrow"}))) {
    t.day = kOffset, t.offset = 1;
    return e;
  }
  if ((e = s.Word(i, U"today"))) {
    t.day = kOffset, t.offset = 0;
    return e;
  }
  if ((e = s.Word(i, U"tonight"))) {
    if (t.period != kNoPeriod) return 0;
    t.day = kOffset, t.offset = 0, t.period = kEvening;
    return e;
  }
  if ((e = s.AnyWord(i, {U"end of the day", U"end of day", U"eod"}))) {
    t.day = kOffset, t.offset = 0, t.deadline = true;
    return e;
  }
  if ((e = s.AnyWord(i, {U"at the end of the month", U"the end of the month", U"end of the month", U"end of month",
                         U"month end"}))) {
    t.day = kMonthEnd, t.offset = 0;
    return e;
  }
  if ((e = s.AnyWord(i, {U"end of next month"}))) {
    t.day = kMonthEnd, t.offset = 1;
    return e;
  }
  if ((e = s.AnyWord(i, {U"end of the year", U"end of year", U"year end"}))) {
    t.day = kYearEnd;
    return e;
  }
  // The words below start with one of these letters.
  static constexpr std::u32string_view kFirstLetters = U"tenxc";
  if (kFirstLetters.find(s.At(i)) == std::u32string_view::npos) return std::nullopt;
  // "end of week", "the end of this week": its Sunday.
  if ((e = s.AnyWord(i, {U"the end of the week", U"the end of this week", U"end of the week", U"end of this week",
                         U"end of week"}))) {
    t.day = kWeekday, t.weekday = 7, t.week = 0;
    return e;
  }
  if ((e = s.AnyWord(i, {U"the end of next week", U"end of next week"}))) {
    t.day = kWeekday, t.weekday = 7, t.week = 1;
    return e;
  }
  // "end of March", "the end of june": that month's last day.
  if (size_t of = s.AnyWord(i, {U"the end of", U"end of"})) {
    size_t m_end;
    if (int m = EnMonth(s, s.Spaces(of), m_end)) {
      t.day = kMonthDay, t.month = m, t.mday = kLastDay;
      return m_end;
    }
  }
  // Holidays said in English: New Year's Day (and its eve), Christmas.
  if ((e = s.AnyWord(i, {U"new year's eve", U"new years eve", U"new year’s eve", U"nye"}))) {
    t.day = kHoliday, t.holiday = kNewYear, t.offset = -1, t.year = 0;
    return e;
  }
  // "Christmas" and "New Year's" alone name the day only where nothing they describe follows
  // ("by christmas", "christmas at 6pm", not "christmas tree", "new year's resolutions").
  auto alone = [&s](size_t end) {
    size_t n = s.Spaces(end);
    return n >= s.end || IsPunct(s.f[n]) || IsDigit(s.f[n]) || s.AnyWord(n, {U"at", U"morning", U"afternoon",
                                                                              U"evening", U"night", U"noon"});
  };
  if ((e = s.AnyWord(i, {U"new year's day", U"new years day", U"new year’s day"})) ||
      ((e = s.AnyWord(i, {U"new year's", U"new year’s", U"new years"})) && alone(e))) {
    t.day = kHoliday, t.holiday = kNewYear, t.offset = 0, t.year = 0;
    return e;
  }
  if ((e = s.AnyWord(i, {U"christmas eve", U"christmas day"})) ||
      ((e = s.AnyWord(i, {U"christmas", U"xmas"})) && alone(e))) {
    t.day = kMonthDay, t.month = 12, t.mday = s.f[e - 1] == 'e' ? 24 : 25, t.year = 0;
    return e;
  }
  return std::nullopt;
}

// A weekday or weekend at i, with "next" or "this" before it ("next Friday", "this
// weekend", "Monday"), or "next week", "next month" (vague). nullopt when neither "next",
// "this" nor a day stands there; else what EnDate gives.
std::optional<size_t> EnWeek(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  int week = -1;
  size_t j = i;
  size_t e;
  if (size_t k = s.Word(j, U"next")) week = 1, j = s.Spaces(k);
  else if (size_t k2 = s.Word(j, U"this")) week = 0, j = s.Spaces(k2);
  if (int wd = EnWeekday(s, j, e); wd && s.At(e) != '\'') {
    // "this Friday" is the coming Friday, also when this week's has passed (said on a Sunday).
    t.day = kWeekday, t.weekday = wd, t.week = week == 0 ? -1 : week;
    return e;
  }
  if (week >= 0 && (e = s.Word(j, U"weekend"))) {
    t.day = kWeekday, t.weekday = 6, t.weekend = true, t.week = week;
    return e;
  }
  // "weekend" alone, not "labor day weekend", which names no day read here.
  if (week < 0 && (e = s.Word(j, U"weekend")) && j > s.begin && !(j >= s.begin + 4 && s.Word(j - 4, U"day"))) {
    t.day = kWeekday, t.weekday = 6, t.weekend = true, t.week = -1;
    return e;
  }
  if (week == 1 && (e = s.AnyWord(j, {U"week", U"month"}))) {
    t.day = kMonthOffset, t.vague = true;
    return e;
  }
  if (week >= 0) return 0;
  return std::nullopt;
}

// "2027-01-05" at i: its end, or 0.
size_t EnIsoDate(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (!IsDigit(s.At(i))) return 0;
  int y, m, d;
  size_t a = Number(s, i, y);
  if (a != i + 4 || s.At(a) != '-') return 0;
  size_t b = Number(s, a + 1, m);
  if (!b || s.At(b) != '-') return 0;
  size_t k = Number(s, b + 1, d);
  if (!(k && y >= 2000 && m >= 1 && m <= 12 && d >= 1 && d <= 31 && s.WordEnd(k))) return 0;
  t.day = kMonthDay, t.year = y, t.month = m, t.mday = d;
  return k;
}

// "May 3", "May 3rd, 2027", "3 May", "3rd of May", "the 5th" at i: its end, or 0.
size_t EnMonthDate(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  int m, d;
  size_t e;
  if ((m = EnMonth(s, i, e))) {
    size_t k = EnMonthDay(s, s.Spaces(e), d);
    if (!k) return 0;
    t.day = kMonthDay, t.month = m, t.mday = d;
    size_t y_at = s.Spaces(s.At(k) == ',' ? k + 1 : k);
    int y;
    size_t ye = Number(s, y_at, y);
    if (ye == y_at + 4 && y >= 2000 && y <= 2200) t.year = y, k = ye;
    return k;
  }
  size_t k = s.Lit(i, U"the ") ? s.Spaces(i + 4) : i;
  size_t de = EnMonthDay(s, k, d);
  if (!de) return 0;
  size_t n = s.Spaces(de);
  if (size_t of = s.Word(n, U"of")) n = s.Spaces(of);
  if ((m = EnMonth(s, n, e))) {
    t.day = kMonthDay, t.month = m, t.mday = d;
    return e;
  }
  if (k != i && de > k + 1 && !IsDigit(s.f[de - 1])) {  // "the 5th"
    t.day = kDayOfMonth, t.mday = d;
    return de;
  }
  return 0;
}

// Weekdays at j, one or a list ("Monday", "Mon and Thu", "Monday, Wednesday and Friday",
// "mon/wed"): their bits in `days` and their end, or 0.
size_t EnWeekdays(const Scan& s, size_t j, unsigned& days) {
  size_t e;
  int wd = EnWeekday(s, j, e);
  if (!wd) return 0;
  days = 1u << wd;
  while (true) {
    size_t n = s.Spaces(e);
    if (s.At(n) == ',' || s.At(n) == '/' || s.At(n) == '&') n = s.Spaces(n + 1);
    if (size_t a = s.Word(n, U"and")) n = s.Spaces(a);
    size_t next_end;
    int next = n > e ? EnWeekday(s, n, next_end) : 0;
    if (!next) break;
    days |= 1u << next;
    e = next_end;
  }
  return e;
}

// The day of "every month" at j: "on the 1st", "on the 15th", "on the last day". Sets `t` and gives
// its end, or j when no day is said.
size_t EnMonthlyDay(const Scan& s, size_t j, TimeWords& t) {
  size_t k = s.Spaces(j);
  size_t on = s.Word(k, U"on");
  if (!on) return j;
  k = s.Spaces(on);
  if (size_t the = s.Word(k, U"the")) k = s.Spaces(the);
  if (size_t e = s.AnyWord(k, {U"last day", U"last"})) {
    t.day = kMonthEnd, t.offset = 0, t.repeat.month_day = -1;
    return e;
  }
  int d;
  size_t e = EnMonthDay(s, k, d);
  if (!e) return j;
  t.day = kDayOfMonth, t.mday = d, t.repeat.month_day = d;
  return e;
}

// The day of "every year" at j: "on March 8", "on 8 March". Sets `t` and gives its end, or j
// when no day is said; 0 when it is none of any year ("on February 30").
size_t EnYearlyDay(Clause& c, size_t j) {
  const Scan& s = c.s;
  size_t k = s.Spaces(j);
  size_t on = s.Word(k, U"on");
  if (!on) return j;
  Clause probe = NewClause(s);
  size_t e = EnMonthDate(probe, s.Spaces(on));
  if (!e || probe.t.day != kMonthDay || probe.t.year) return j;
  if (!g_date_valid_dmy(static_cast<GDateDay>(probe.t.mday), static_cast<GDateMonth>(probe.t.month), 2028)) return 0;
  TimeWords& t = c.t;
  t.day = kMonthDay, t.year = 0, t.month = probe.t.month, t.mday = probe.t.mday;
  t.repeat.month = t.month, t.repeat.month_day = t.mday;
  return e;
}

// "daily", "weekly", "monthly", "yearly" standing as a rule: at the end of the clause or before
// punctuation or time words ("standup daily at 9am"), not before the noun they describe ("daily
// standup", "weekly report").
size_t EnRepeatWord(Clause& c, size_t i) {
  const Scan& s = c.s;
  Frequency freq;
  size_t e;
  if ((e = s.Word(i, U"daily"))) freq = kDaily;
  else if ((e = s.Word(i, U"weekly"))) freq = kWeekly;
  else if ((e = s.Word(i, U"monthly"))) freq = kMonthly;
  else if ((e = s.AnyWord(i, {U"yearly", U"annually"}))) freq = kYearly;
  else return 0;
  size_t n = s.Spaces(e);
  bool rule = n >= s.end || IsPunct(s.f[n]) || IsDigit(s.f[n]) ||
              s.AnyWord(n, {U"at", U"on", U"in", U"from", U"starting", U"by", U"before", U"until"});
  if (!rule) return 0;
  TimeWords& t = c.t;
  TimeWords kept = t;
  t.day = kOffset, t.offset = 0, t.every = true;
  t.repeat.freq = freq;
  // "weekly on Monday", "monthly on the 1st", "yearly on March 8".
  if (freq == kWeekly) {
    unsigned days = 0;
    size_t on = s.Word(n, U"on");
    if (size_t d = on ? EnWeekdays(s, s.Spaces(on), days) : 0) {
      SetWeekdays(t, days);
      e = d;
    }
  } else if (freq == kMonthly) {
    e = EnMonthlyDay(s, e, t);
  } else if (freq == kYearly) {
    e = EnYearlyDay(c, e);
    if (!e) t = kept;
  }
  return e;
}

// A repetition, with its first occurrence: "every Monday", "every Mon and Thu", "every day",
// "every morning", "each Friday", "every other week", "every 2 weeks", "every weekday", "every
// month on the 1st", "every year on March 8", and "daily", "weekly", "monthly", "yearly".
size_t EnEvery(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  static constexpr std::u32string_view kFirstLetters = U"edwmya";  // every, each, daily, weekly, ...
  if (t.day != kNoDay || t.relative || kFirstLetters.find(s.At(i)) == std::u32string_view::npos) return 0;
  if (size_t e = EnRepeatWord(c, i)) return e;
  size_t j = s.AnyWord(i, {U"every", U"each"});
  if (!j) return 0;
  j = s.Spaces(j);
  TimeWords r;  // read aside, set on `t` when the words are a repetition
  r.every = true;
  r.day = kOffset, r.offset = 0;
  // "every other", "every 2", "every three": the interval.
  if (size_t o = s.Word(j, U"other")) {
    r.repeat.interval = 2;
    j = s.Spaces(o);
  } else {
    static const std::pair<std::u32string_view, int> kNumbers[] = {
        {U"two", 2}, {U"three", 3}, {U"four", 4}, {U"five", 5}, {U"six", 6}, {U"ten", 10}};
    int n = 0;
    size_t k = 0;
    for (const auto& [w, v] : kNumbers)
      if ((k = s.Word(j, w))) {
        n = v;
        break;
      }
    if (!k && IsDigit(s.At(j)) && (k = Number(s, j, n)) && !s.WordEnd(k)) k = 0;
    if (k) {
      if (n < 1 || n > kMaxRepeatInterval) return 0;
      r.repeat.interval = n;
      j = s.Spaces(k);
    }
  }
  bool counted = r.repeat.interval > 1;
  size_t e;
  unsigned days = 0;
  if ((e = EnWeekdays(s, j, days))) {
    r.repeat.freq = kWeekly;
    SetWeekdays(r, days);
  } else if ((e = s.AnyWord(j, {U"weekday", U"workday", U"working day", U"business day"}))) {
    if (counted) return 0;
    r.repeat.freq = kWeekly, r.repeat.weekdays = 0b111110;
  } else if ((e = s.AnyWord(j, {U"days", U"day"}))) {
    r.repeat.freq = kDaily;
  } else if ((e = s.AnyWord(j, {U"night", U"evening", U"morning", U"afternoon"}))) {
    if (counted) return 0;
    r.repeat.freq = kDaily;
    if (s.Word(j, U"morning")) r.period = kForenoon;
    else if (s.Word(j, U"afternoon")) r.period = kAfternoon;
    else r.period = kEvening;
  } else if ((e = s.AnyWord(j, {U"weeks", U"week"}))) {
    r.repeat.freq = kWeekly;
    size_t on = s.Word(s.Spaces(e), U"on");
    if (size_t d = on ? EnWeekdays(s, s.Spaces(on), days) : 0) {
      SetWeekdays(r, days);
      e = d;
    }
  } else if ((e = s.AnyWord(j, {U"months", U"month"}))) {
    r.repeat.freq = kMonthly;
    e = EnMonthlyDay(s, e, r);
  } else if ((e = s.AnyWord(j, {U"years", U"year"}))) {
    r.repeat.freq = kYearly;
    TimeWords kept = t;
    SetRepetition(t, r);
    size_t d = EnYearlyDay(c, e);
    if (!d) {
      t = kept;
      return 0;
    }
    return d;
  } else {
    return 0;
  }
  SetRepetition(t, r);
  return e;
}

size_t EnDate(Clause& c, size_t i) {
  if (c.t.day != kNoDay || c.t.relative || !c.s.WordStart(i)) return 0;
  if (size_t e = EnEvery(c, i)) return e;
  if (std::optional<size_t> e = EnDayWord(c, i)) return *e;
  if (std::optional<size_t> e = EnWeek(c, i)) return *e;
  if (size_t e = EnIsoDate(c, i)) return e;
  return EnMonthDate(c, i);
}

size_t EnPeriod(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (t.period != kNoPeriod || t.relative) return 0;
  size_t j = i;
  if (size_t k = s.AnyWord(j, {U"this", U"in the"})) j = s.Spaces(k);
  size_t e;
  if ((e = s.Word(j, U"morning"))) t.period = kForenoon;
  else if ((e = s.Word(j, U"afternoon"))) t.period = kAfternoon;
  else if ((e = s.AnyWord(j, {U"evening", U"night"}))) t.period = kEvening;
  else return 0;
  if (j != i && s.Word(i, U"this") && t.day == kNoDay) t.day = kOffset, t.offset = 0;
  return e;
}

// An hour in words or digits at i, 1..12 ("ten", "10"): its end, or 0.
size_t EnHour(const Scan& s, size_t i, int& h) {
  static const std::pair<std::u32string_view, int> kHours[] = {
      {U"one", 1}, {U"two", 2},   {U"three", 3}, {U"four", 4},    {U"five", 5},    {U"six", 6},
      {U"seven", 7}, {U"eight", 8}, {U"nine", 9}, {U"ten", 10}, {U"eleven", 11}, {U"twelve", 12}};
  for (const auto& [w, v] : kHours) {
    if (size_t e = s.Word(i, w)) {
      h = v;
      return e;
    }
  }
  size_t e = IsDigit(s.At(i)) ? Number(s, i, h) : 0;
  return e && s.WordEnd(e) && h >= 1 && h <= 12 ? e : 0;
}

// "half past ten", "quarter past 9", "quarter to three", with am/pm after it: its end, or 0.
size_t EnPastTo(Clause& c, size_t j) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  int minutes;
  size_t k;
  if ((k = s.AnyWord(j, {U"half past", U"half-past"}))) minutes = 30;
  else if ((k = s.AnyWord(j, {U"quarter past", U"a quarter past"}))) minutes = 15;
  else if ((k = s.AnyWord(j, {U"quarter to", U"a quarter to", U"quarter of"}))) minutes = -15;
  else return 0;
  int h;
  size_t e = EnHour(s, s.Spaces(k), h);
  if (!e) return 0;
  size_t a = s.Spaces(e);
  int ampm = 0;
  if (size_t am = s.AnyWord(a, {U"am", U"a.m"})) ampm = 1, e = am;
  else if (size_t pm = s.AnyWord(a, {U"pm", U"p.m"})) ampm = 2, e = pm;
  t.hour = h, t.ampm = ampm, t.exact_hour = false;
  if (minutes > 0) t.minute = minutes;
  else t.minute = 0, t.minus_minutes = -minutes;
  return e;
}

// "3pm", "3:30 pm", "15:30", "at 3", "at noon", "9 o'clock".
size_t EnClock(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (t.hour >= 0 || t.relative || !s.WordStart(i)) return 0;
  size_t j = i;
  bool at = false;
  if (size_t k = s.Word(j, U"at")) at = true, j = s.Spaces(k);
  size_t e;
  if ((e = s.Word(j, U"noon"))) {
    t.hour = 12, t.minute = 0, t.exact_hour = true;
    return e;
  }
  if ((e = s.Word(j, U"midnight"))) {
    t.hour = 24, t.minute = 0, t.exact_hour = true;
    return e;
  }
  if (size_t past = EnPastTo(c, j)) return past;
  int h;
  e = Number(s, j, h);
  if (!e || !IsDigit(s.f[j]) || h > 24) return 0;
  int minute = 0;
  bool colon = false;
  if (s.At(e) == ':' && IsDigit(s.At(e + 1)) && IsDigit(s.At(e + 2)) && !IsDigit(s.At(e + 3))) {
    minute = static_cast<int>((s.f[e + 1] - '0') * 10 + (s.f[e + 2] - '0'));
    if (minute > 59) return 0;
    colon = true;
    if ((e - j == 2 && s.f[j] == '0') || h > 12) t.exact_hour = true;
    e += 3;
  }
  size_t k = s.Spaces(e);
  int ampm = 0;
  if (size_t a = s.AnyLit(k, {U"a.m.", U"am"})) ampm = 1, k = a;
  else if (size_t p = s.AnyLit(k, {U"p.m.", U"pm"})) ampm = 2, k = p;
  if (ampm && (h > 12 || h == 0) ) return 0;
  if (ampm && s.f[k - 1] != '.' && !s.WordEnd(k)) return 0;
  if (ampm) e = k;
  else if (size_t o = s.Word(k, U"o'clock")) e = o;
  else if (!colon && !at) return 0;
  else if (!colon && !s.WordEnd(e)) return 0;
  if (ampm) t.exact_hour = false;
  t.hour = h, t.minute = minute, t.ampm = ampm;
  return e;
}

// An amount at j: "half an", "a", "one", "two" .. "forty-five" or digits, with the spaces
// after it. Sets `amount` and gives their end, or 0.
size_t EnAmount(const Scan& s, size_t j, double& amount) {
  if (size_t k = s.AnyWord(j, {U"half an", U"half a"})) {
    amount = 0.5;
    return s.Spaces(k);
  }
  if (size_t k = s.AnyWord(j, {U"an", U"a", U"one"})) {
    amount = 1;
    return s.Spaces(k);
  }
  static const std::pair<std::u32string_view, int> kNumbers[] = {
      {U"two", 2}, {U"three", 3}, {U"four", 4}, {U"five", 5}, {U"six", 6}, {U"ten", 10}, {U"fifteen", 15},
      {U"twenty", 20}, {U"thirty", 30}, {U"forty", 40}, {U"forty-five", 45}};
  size_t k = 0;
  int n = 0;
  for (const auto& [w, v] : kNumbers)
    if ((k = s.Word(j, w))) {
      n = v;
      break;
    }
  if (!k && IsDigit(s.At(j))) k = Number(s, j, n);
  if (!k) return 0;
  amount = n;
  return s.Spaces(k);
}

// "in 2 hours", "in half an hour", "in 3 days", "30 minutes from now".
size_t EnRelative(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (t.any() || !s.WordStart(i)) return 0;
  size_t j = i;
  bool in = false;
  if (size_t k = s.Word(j, U"in")) in = true, j = s.Spaces(k);
  bool within = false;
  if (!in) {
    if (size_t w = s.Word(j, U"within")) in = within = true, j = s.Spaces(w);
  }
  double amount;
  j = EnAmount(s, j, amount);
  if (!j) return 0;
  int64_t unit_ms = 0;
  int unit_days = 0;
  size_t e;
  if ((e = s.AnyWord(j, {U"hours", U"hour", U"hrs", U"hr", U"h"}))) unit_ms = 3600000;
  else if ((e = s.AnyWord(j, {U"minutes", U"minute", U"mins", U"min"}))) unit_ms = 60000;
  else if ((e = s.AnyWord(j, {U"days", U"day"}))) unit_days = 1;
  else if ((e = s.AnyWord(j, {U"weeks", U"week"}))) unit_days = 7;
  else return 0;
  if (!in) {
    size_t k = s.Spaces(e);
    size_t f = s.AnyWord(k, {U"from now", U"later"});
    if (!f) return 0;
    e = f;
  }
  if (unit_ms) {
    t.relative = true;
    t.relative_ms = static_cast<int64_t>(amount * static_cast<double>(unit_ms));
  } else {
    if (amount != static_cast<int>(amount)) return 0;
    t.day = kOffset;
    t.offset = static_cast<int>(amount) * unit_days;
  }
  if (within) t.deadline = true;
  return e;
}

}  // namespace

size_t EnglishTime(Clause& c, size_t i) {
  size_t e;
  if ((e = EnRelative(c, i)) || (e = EnDate(c, i)) || (e = EnClock(c, i)) || (e = EnPeriod(c, i))) return e;
  return 0;
}

}  // namespace vetrio::service::offline
