#include "recognition/offline/chinese_times.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "recognition/offline/holidays.h"

namespace vetrio::service::offline {
namespace {

// A "每" the repetition reader (ZhEvery) did not read ("每两周", "每隔三天"): the words after it
// stay, also a period or an hour right after ("每隔三天晚上").
bool Every(const Clause& c, size_t i) {
  const Scan& s = c.s;
  if (c.t.every) return false;
  static constexpr std::u32string_view kDayWords = U"天日周星期礼拜一二三四五六七个月号晚早上下午";
  for (size_t k = i; k > s.begin && i - k < 5; --k) {
    if (s.f[k - 1] == U'每') return true;
    if (kDayWords.find(s.f[k - 1]) == std::u32string_view::npos) return false;
  }
  return false;
}

int ZhWeekdayChar(char32_t c) {
  switch (c) {
    case U'一': return 1;
    case U'二': return 2;
    case U'三': return 3;
    case U'四': return 4;
    case U'五': return 5;
    case U'六': return 6;
    case U'日': case U'天': case U'七': return 7;
    default: return 0;
  }
}

// A weekday of a list after the first at j, without 周 before it: 一..六 and 日, not a
// numeral that counts or is an hour ("每周三次", "每周一三五点").
int ZhListedWeekday(const Scan& s, size_t j) {
  static constexpr std::u32string_view kCounted = U"点时:：个次分刻";
  if (s.At(j) == U'天' || s.At(j) == U'七') return 0;
  if (kCounted.find(s.At(j + 1)) != std::u32string_view::npos) return 0;
  return ZhWeekdayChar(s.At(j));
}

// Weekdays after "周", "星期" or "礼拜" at k: "一", "一三五", "一和周四", "一、三", "一到五". Sets
// their bits in `days` and gives their end, or 0 when no weekday stands at k.
size_t ZhWeekdays(const Scan& s, size_t k, unsigned& days) {
  days = 0;
  static constexpr std::u32string_view kCounted = U"次个";  // "每周三次", "每周三个小时"
  int last = ZhWeekdayChar(s.At(k));
  if (!last || kCounted.find(s.At(k + 1)) != std::u32string_view::npos) return 0;
  days = 1u << last;
  size_t end = k + 1;
  while (true) {
    size_t n = end;
    bool range = false;
    if (size_t r = s.AnyLit(n, {U"到", U"至", U"-", U"~"})) n = r, range = true;
    else if (size_t a = s.AnyLit(n, {U"和", U"、", U"，", U",", U"及", U"与", U"跟", U"/"})) n = a;
    size_t w = s.AnyLit(n, {U"星期", U"礼拜", U"周"});
    int next = w ? ZhWeekdayChar(s.At(w)) : ZhListedWeekday(s, n);
    if (range && w && kCounted.find(s.At(w + 1)) != std::u32string_view::npos) next = 0;
    if (!next || next == last) break;
    if (range) {
      for (int d = last; d != next; d = d % 7 + 1) days |= 1u << d;
    }
    days |= 1u << next;
    last = next;
    end = (w ? w : n) + 1;
  }
  return end;
}

// A repetition's interval at j: "两" in "每两周", "隔" or "隔一" (every other), "隔三" (every
// three). Sets `interval` (1 when none is said) and gives its end, or 0 when it is out of range.
size_t ZhInterval(const Scan& s, size_t j, int& interval) {
  interval = 1;
  bool other = false;
  if (s.At(j) == U'隔') other = true, ++j;
  int n = 0;
  size_t e = Number(s, j, n);
  if (e && s.At(e) == U'个') ++e;
  if (!e) {
    e = s.At(j) == U'个' ? j + 1 : j;
    n = other ? 2 : 1;
  } else if (other && n == 1) {
    n = 2;
  }
  if (n < 1 || n > kMaxRepeatInterval) return 0;
  interval = n;
  return e;
}

// The day of a monthly repetition at k, after "每月": "1号", "15日", "最后一天", "月底", "月初",
// "第二个周二", "最后一个周五". Sets `t` and gives its end, or k when no day is said; 0 when the
// day is one no rule here says ("第六个周一", "最后一个工作日", the lunar "初一").
size_t ZhMonthlyDay(const Scan& s, size_t k, TimeWords& t) {
  size_t j = s.At(k) == U'的' ? k + 1 : k;
  int d;
  if (size_t e = Number(s, j, d); e && d >= 1 && d <= 31 && (s.At(e) == U'号' || s.At(e) == U'日')) {
    t.day = kDayOfMonth, t.mday = d, t.repeat.month_day = d;
    return e + 1;
  }
  if (size_t e = s.AnyLit(j, {U"最后一天", U"最后一日", U"月底", U"月末", U"底", U"末"})) {
    t.day = kMonthEnd, t.offset = 0, t.repeat.month_day = -1;
    return e;
  }
  // "每月初": the first; not "初旬". The lunar days ("每月初一") are no rule kept here.
  if (size_t e = s.AnyLit(j, {U"月初", U"初"}); e && s.At(e) != U'旬') {
    if (ZhDigit(s.At(e)) >= 0 || s.At(e) == U'十') return 0;
    t.day = kDayOfMonth, t.mday = 1, t.repeat.month_day = 1;
    return e;
  }
  int nth = 0;
  size_t e = 0;
  if (size_t f = s.Lit(j, U"第"); f && (e = Number(s, f, nth))) {
    if (nth < 1 || nth > 5) return 0;
    if (s.At(e) == U'个') ++e;
  } else if ((e = s.AnyLit(j, {U"最后一个", U"最后一"}))) {
    nth = -1;
  } else {
    return k;
  }
  size_t w = s.AnyLit(e, {U"星期", U"礼拜", U"周"});
  int wd = w ? ZhWeekdayChar(s.At(w)) : 0;
  if (!wd) return 0;  // "每月最后一个工作日": no rule kept here
  t.day = kWeekday, t.weekday = wd, t.week = -1;
  t.repeat.nth = nth, t.repeat.weekdays = 1u << wd;
  return w + 1;
}

// The day of a yearly repetition at k, after "每年": "3月8日", "的10月1号". Sets `t` and gives its
// end, or k when no day is said; 0 when the day is none of any year ("2月30日").
size_t ZhYearlyDay(const Scan& s, size_t k, TimeWords& t) {
  size_t j = s.At(k) == U'的' ? k + 1 : k;
  int m, d;
  size_t e = Number(s, j, m);
  if (!e || s.At(e) != U'月' || m < 1 || m > 12) return k;
  size_t e2 = Number(s, e + 1, d);
  if (!e2 || s.At(e2) == U'点' || s.At(e2) == U'时') return k;
  if (!g_date_valid_dmy(static_cast<GDateDay>(d), static_cast<GDateMonth>(m), 2028)) return 0;
  if (s.At(e2) == U'号' || s.At(e2) == U'日') ++e2;
  t.day = kMonthDay, t.year = 0, t.month = m, t.mday = d;
  t.repeat.month = m, t.repeat.month_day = d;
  return e2;
}

// The workdays, Monday to Friday ("工作日", "每个工作日", with "每天" after it), at i; not a
// count of them ("三个工作日内"). Sets `t` and gives its end, or 0.
size_t ZhWorkdays(Clause& c, size_t i) {
  const Scan& s = c.s;
  size_t e = s.AnyLit(i, {U"每个工作日", U"每工作日", U"工作日"});
  if (!e) return 0;
  if (s.f[i] == U'工' && !(i == s.begin || IsBoundary(s.f[i - 1]) || c.taken_end == i)) return 0;
  if (s.AnyLit(e, {U"内", U"之内", U"以内", U"后", U"之后", U"以后", U"前"})) return 0;
  TimeWords& t = c.t;
  t.day = kOffset, t.offset = 0, t.every = true;
  t.repeat.freq = kWeekly, t.repeat.weekdays = 0b111110;
  if (size_t d = s.AnyLit(e, {U"每天", U"每日"})) e = d;
  return e;
}

// A repetition, with its first occurrence: "每天", "每晚", "每周一三五", "每两周", "隔周", "每月15号",
// "每月最后一天", "每月第二个周二", "每年3月8日", "每隔三天", "工作日". Sets `t.every` and
// `t.repeat`; the period or hour after it is read on its own ("每天早上八点"). A statement about
// every day ("每天都很累") is none.
size_t ZhEvery(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  char32_t first = s.At(i);
  if (t.any() || (first != U'每' && first != U'隔' && first != U'工')) return 0;
  if (size_t e = ZhWorkdays(c, i)) return e;
  size_t j;
  if (s.At(i) == U'每') {
    j = i + 1;
  } else if (s.At(i) == U'隔' && s.At(i + 1) == U'周') {
    // "隔周" alone is every other week; not "间隔周期".
    static constexpr std::u32string_view kNotAfter = U"间相分阻";
    if (i > s.begin && kNotAfter.find(s.f[i - 1]) != std::u32string_view::npos) return 0;
    j = i;
  } else {
    return 0;
  }
  TimeWords r;  // read aside, set on `t` when the words are a repetition
  r.every = true;
  if (s.At(j) != U'隔') {
    if (size_t e = s.AnyLit(j, {U"天", U"日"})) {
      static constexpr std::u32string_view kState = U"很挺太好特非那这真累忙";
      if (s.At(e) == U'都' && kState.find(s.At(e + 1)) != std::u32string_view::npos) return 0;
      r.day = kOffset, r.offset = 0, r.repeat.freq = kDaily;
      SetRepetition(t, r);
      return e;
    }
    if (size_t e = s.AnyLit(j, {U"晚", U"夜"})) {
      r.day = kOffset, r.offset = 0, r.period = kEvening, r.repeat.freq = kDaily;
      SetRepetition(t, r);
      return s.At(e) == U'上' ? e + 1 : e;
    }
    if (size_t e = s.Lit(j, U"早")) {
      r.day = kOffset, r.offset = 0, r.period = kEarly, r.repeat.freq = kDaily;
      SetRepetition(t, r);
      return s.At(e) == U'上' || s.At(e) == U'晨' ? e + 1 : e;
    }
  }
  int interval;
  size_t k = ZhInterval(s, j, interval);
  if (!k) return 0;
  r.repeat.interval = interval;
  size_t e;
  if ((e = s.AnyLit(k, {U"天", U"日"}))) {
    r.day = kOffset, r.offset = 0, r.repeat.freq = kDaily;
  } else if ((e = s.AnyLit(k, {U"星期", U"礼拜", U"周"}))) {
    r.repeat.freq = kWeekly;
    r.day = kOffset, r.offset = 0;
    int count;
    if (size_t n = Number(s, e, count); n && s.At(n) == U'次') {
      if (count != 1) return 0;  // "每周三次": a count, not a rule
      e = n + 1;                 // "每周一次": once a week, not on Mondays
    } else if (s.At(e) == U'末') {
      SetWeekdays(r, 1u << 6);  // "每周末": Saturday, as "周末" is read
      ++e;
    } else {
      unsigned days = 0;
      size_t d = ZhWeekdays(s, e, days);
      if (!d) {  // "每两周的周五", "隔周周五"
        size_t w = s.AnyLit(s.At(e) == U'的' ? e + 1 : e, {U"星期", U"礼拜", U"周"});
        d = w ? ZhWeekdays(s, w, days) : 0;
      }
      if (d) {
        SetWeekdays(r, days);
        e = d;
      }
    }
  } else if ((e = s.Lit(k, U"月"))) {
    r.repeat.freq = kMonthly;
    r.day = kOffset, r.offset = 0;
    e = ZhMonthlyDay(s, e, r);
    if (!e) return 0;
  } else if (interval == 1 && k == j && (e = s.Lit(k, U"半年"))) {
    r.repeat.freq = kMonthly, r.repeat.interval = 6;  // "每半年"
    r.day = kOffset, r.offset = 0;
  } else if ((e = s.Lit(k, U"年")) && s.At(e) != U'级') {  // "每年级" is each grade
    r.repeat.freq = kYearly;
    r.day = kOffset, r.offset = 0;
    e = ZhYearlyDay(s, e, r);
    if (!e) return 0;
  } else {
    return 0;
  }
  SetRepetition(t, r);
  return e;
}

// A day of the new year said alone at j, as a word of its own: "初二" (正月初二), "初十",
// "年三十" (除夕). Not a school year ("初二学生", "初三数学", "初中"). Sets `offset` (days from
// 正月初一) and gives its end, or 0.
size_t LunarNewYearDay(const Clause& c, size_t j, int& offset) {
  const Scan& s = c.s;
  if (!(j == s.begin || IsBoundary(s.f[j - 1]) || c.taken_end == j)) return 0;
  if (size_t e = s.Lit(j, U"年三十")) {
    offset = -1;
    return e;
  }
  size_t k = s.Lit(j, U"初");
  if (!k) return 0;
  int n = s.At(k) == U'十' ? 10 : ZhDigit(s.At(k));
  char32_t next = s.At(k + 1);
  static constexpr std::u32string_view kSchool = U"中学生级班的年数语英物化政历地考期末一二三四五六七八九十";
  if (n < 1 || kSchool.find(next) != std::u32string_view::npos) return 0;
  offset = n - 1;
  return k + 1;
}

// A public holiday at i, with the year before it ("明年中秋") and "节", "假期", "长假" after
// it: "五一", "国庆节", "春节", "大年初三", "正月十五", "除夕", "清明", "端午", "中秋".
size_t ZhHoliday(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (t.day != kNoDay || t.relative) return 0;
  int year = 0;
  size_t j = i;
  if (size_t e = s.Lit(j, U"明年")) year = -1, j = e;
  else if (size_t e2 = s.Lit(j, U"今年")) year = -2, j = e2;
  struct Word {
    std::u32string_view w;
    Holiday h;
    int offset;
  };
  static const Word kWords[] = {
      {U"元旦", kNewYear, 0},        {U"劳动节", kLabourDay, 0},  {U"五一", kLabourDay, 0},
      {U"国庆", kNationalDay, 0},    {U"春节", kSpringFestival, 0}, {U"除夕", kSpringFestival, -1},
      {U"大年三十", kSpringFestival, -1}, {U"元宵", kLantern, 0},  {U"正月十五", kLantern, 0},
      {U"清明", kQingming, 0},       {U"端午", kDragonBoat, 0},   {U"中秋", kMidAutumn, 0},
  };
  size_t e = 0;
  for (const Word& w : kWords) {
    if ((e = s.Lit(j, w.w))) {
      t.holiday = w.h, t.offset = w.offset;
      break;
    }
  }
  if (!e) {
    // 大年初三, 正月初二; 十一 only with 假期/长假/黄金周 ("十一点" is an hour).
    if (size_t k = s.AnyLit(j, {U"大年初", U"正月初"})) {
      int n = ZhDigit(s.At(k));
      if (s.At(k) == U'十') n = 10;
      if (n < 1) return 0;
      t.holiday = kSpringFestival, t.offset = n - 1;
      e = k + 1;
    } else if (size_t k2 = s.Lit(j, U"十一"); k2 && s.AnyLit(k2, {U"假期", U"长假", U"黄金周"})) {
      t.holiday = kNationalDay, t.offset = 0;
      e = k2;
    } else if (size_t k3 = LunarNewYearDay(c, j, t.offset)) {
      t.holiday = kSpringFestival;
      e = k3;
    } else {
      return 0;
    }
  }
  if (s.At(e) == U'节') ++e;
  if (size_t k = s.AnyLit(e, {U"假期", U"长假", U"黄金周", U"当天"})) e = k;
  t.day = kHoliday;
  t.year = year;
  return e;
}

size_t ZhDay(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (t.day != kNoDay || t.relative || Every(c, i)) return 0;
  struct Word {
    std::u32string_view w;
    int offset;
    Period period;
  };
  static const Word kWords[] = {
      {U"大后天", 3, kNoPeriod}, {U"后天", 2, kNoPeriod},   {U"明天", 1, kNoPeriod},  {U"明日", 1, kNoPeriod},
      {U"明儿", 1, kNoPeriod},   {U"今天", 0, kNoPeriod},   {U"今日", 0, kNoPeriod},  {U"今儿", 0, kNoPeriod},
      {U"今晚", 0, kEvening},    {U"今夜", 0, kEvening},    {U"今早", 0, kEarly},     {U"明早", 1, kEarly},
      {U"明晚", 1, kEvening},    {U"当天", 0, kNoPeriod},
  };
  for (const Word& w : kWords) {
    if (size_t e = s.Lit(i, w.w)) {
      if (w.period != kNoPeriod && t.period != kNoPeriod) return 0;
      t.day = kOffset;
      t.offset = w.offset;
      if (w.period != kNoPeriod) t.period = w.period;
      return e;
    }
  }
  return 0;
}

size_t ZhWeek(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (t.day != kNoDay || t.relative || Every(c, i)) return 0;
  int week = -1;
  size_t j = i;
  if (size_t e = s.AnyLit(j, {U"下下个", U"下下"})) week = 2, j = e;
  else if (size_t e2 = s.AnyLit(j, {U"下个", U"下"})) week = 1, j = e2;
  else if (size_t e3 = s.AnyLit(j, {U"这个", U"这", U"本"})) week = 0, j = e3;
  size_t k = s.AnyLit(j, {U"星期", U"礼拜", U"周"});
  if (!k) return 0;
  // "周5", "下周1": a digit for the day, not a count ("周3次", "周2天") nor a longer number.
  static constexpr std::u32string_view kCounted = U"次个天日年岁周号点时:.：/-";
  if (char32_t d = s.At(k); d >= '1' && d <= '7' && !IsAlnum(s.At(k + 1)) &&
                            kCounted.find(s.At(k + 1)) == std::u32string_view::npos) {
    t.day = kWeekday;
    t.weekday = static_cast<int>(d - '0');
    t.week = week;
    return k + 1;
  }
  if (int wd = ZhWeekdayChar(s.At(k))) {
    // "周一" but not "一周" counted elsewhere; "星期天" fine.
    t.day = kWeekday;
    t.weekday = wd;
    t.week = week;
    return k + 1;
  }
  if (s.At(k) == U'末') {
    t.day = kWeekday;
    t.weekday = 6;
    t.weekend = true;
    t.week = week;
    return k + 1;
  }
  if (week >= 0 && s.f[k - 1] == U'周' && s.At(k) != U'年') {
    // "下周", "这周": a week, not a day.
    t.day = kWeekday;  // holds the slot so that a second date is not read
    t.vague = true;
    return k;
  }
  return 0;
}

// Year words at i: 明年 (-1), 今年 (-2) or a year 2000..2200 before 年, into `year` (0 when
// none). Their end, or i.
size_t ZhYear(const Scan& s, size_t i, int& year) {
  year = 0;
  if (size_t e = s.Lit(i, U"明年")) {
    year = -1;
    return e;
  }
  if (size_t e = s.Lit(i, U"今年")) {
    year = -2;
    return e;
  }
  int y;
  size_t e = Number(s, i, y);
  if (e && s.At(e) == U'年' && y >= 2000 && y <= 2200) {
    year = y;
    return e + 1;
  }
  return i;
}

// The end of a month or of the year at j (月底, 下个月末, 年底), after the year words of
// [i, j). nullopt when none stands there; else what ZhDate gives.
std::optional<size_t> ZhPeriodEnd(Clause& c, size_t i, size_t j, int year) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  // 月初 (the first of the next month), 月中 (the 15th), and next month's.
  bool numeral_before = j > s.begin && (IsDigit(s.f[j - 1]) || ZhDigit(s.f[j - 1]) >= 0 || s.f[j - 1] == U'十');
  if (size_t e = s.AnyLit(j, {U"下个月初", U"下月初", U"下个月中", U"下月中"})) {
    if (year || s.At(e) == U'旬') return 0;
    t.day = kMonthOffset, t.offset = 1, t.mday = s.f[e - 1] == U'初' ? 1 : 15;
    return e;
  }
  if (size_t e = s.AnyLit(j, {U"这个月初", U"本月初", U"月初", U"这个月中", U"本月中", U"月中"})) {
    if (year || numeral_before || s.At(e) == U'旬') return 0;
    if (s.f[e - 1] == U'初') {
      t.day = kMonthFirst;
    } else {
      t.day = kDayOfMonth, t.mday = 15;
    }
    return e;
  }
  if (size_t e = s.AnyLit(j, {U"下个月底", U"下月底", U"下个月末", U"下月末"})) {
    if (year) return 0;
    t.day = kMonthEnd;
    t.offset = 1;
    return e;
  }
  if (size_t e = s.AnyLit(j, {U"这个月底", U"本月底", U"月底", U"这个月末", U"本月末", U"月末"})) {
    if (year) return 0;
    t.day = kMonthEnd;
    t.offset = 0;
    return e;
  }
  if (size_t e = s.AnyLit(j, {U"年底", U"年末"})) {
    if (year > 0 || year == -1) return 0;  // "明年年底": not read
    if (j != i && year != -2) return 0;
    t.day = kYearEnd;
    return e;
  }
  return std::nullopt;
}

// What follows 号 in a numbered place ("3号楼", "五号线"), not a day.
constexpr std::u32string_view kNumberedPlace = U"楼线门床房口窗桌机柜位车馆厅台店院室座";

// A day of this or the next month at j ("这个月15号", "下个月3号"), or the next month
// itself ("下个月", vague). nullopt when neither month stands there; else what ZhDate gives.
std::optional<size_t> ZhMonthOf(Clause& c, size_t j, int year) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (size_t e = s.AnyLit(j, {U"这个月", U"本月", U"这月"})) {
    int d;
    size_t e2 = Number(s, e, d);
    if (year || !e2 || !(s.At(e2) == U'号' || s.At(e2) == U'日') || d < 1 || d > 31) return 0;
    t.day = kMonthOffset;
    t.offset = 0;
    t.mday = d;
    return e2 + 1;
  }
  if (size_t e = s.AnyLit(j, {U"下个月", U"下月"})) {
    if (year) return 0;
    int d;
    size_t e2 = Number(s, e, d);
    if (e2 && (s.At(e2) == U'号' || s.At(e2) == U'日') && d >= 1 && d <= 31) {
      t.day = kMonthOffset;
      t.offset = 1;
      t.mday = d;
      return e2 + 1;
    }
    t.day = kMonthOffset;
    t.vague = true;
    return e;
  }
  return std::nullopt;
}

// A date in numbers at j, after the year words of [i, j): "3月5日", "3月5号", "3月5", and
// without a month or year "15号", "3日" (a day of this month, or the next when passed).
// Digits that are a date, "5/6", "2026/05/12", "5.8": month and day (and year) at i. The
// dotted form is no amount, version or discount ("2.5斤", "版本2.1", "8.5折"). Its end, or 0.
size_t SlashDate(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (!IsDigit(s.At(i)) || (i > s.begin && (IsAlnum(s.f[i - 1]) || s.f[i - 1] == '.' || s.f[i - 1] == '/'))) return 0;
  int a, b, d;
  size_t e1 = Number(s, i, a);
  char32_t sep = s.At(e1);
  if (!e1 || (sep != '/' && sep != '.') || !IsDigit(s.At(e1 + 1))) return 0;
  size_t e2 = Number(s, e1 + 1, b);
  if (!e2) return 0;
  int year = 0, month = a, day = b;
  size_t end = e2;
  if (sep == '/' && e1 == i + 4 && s.At(e2) == '/' && IsDigit(s.At(e2 + 1))) {
    size_t e3 = Number(s, e2 + 1, d);
    if (!e3 || a < 2000 || a > 2200) return 0;
    year = a, month = b, day = d, end = e3;
  }
  if (IsDigit(s.At(end)) || s.At(end) == '/' || s.At(end) == '.' || IsAlpha(s.At(end)) || s.At(end) == '%') return 0;
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  if (sep == '.' && (s.At(end) == U'号' || s.At(end) == U'日') && end - e1 <= 3 &&
      kNumberedPlace.find(s.At(end + 1)) == std::u32string_view::npos && !s.Lit(end + 1, U"电池")) {
    ++end;  // "6.8号"
  } else if (sep == '.') {
    static constexpr std::u32string_view kUnits = U"斤元块折倍度米个分岁号楼层级次万亿寸克升秒倍公版";
    if (kUnits.find(s.At(end)) != std::u32string_view::npos || end - e1 > 3) return 0;
    if (i >= s.begin + 2 && (s.f[i - 1] == U'本' || s.f[i - 1] == U'版')) return 0;
  }
  t.day = kMonthDay, t.year = year, t.month = month, t.mday = day;
  return end;
}

size_t ZhNumberDate(Clause& c, size_t i, size_t j, int year) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (!year && j == i) {
    if (size_t e = SlashDate(c, i)) return e;
  }
  int m, d;
  size_t e = Number(s, j, m);
  if (e && s.At(e) == U'月' && m >= 1 && m <= 12) {
    // "6月底", "6月末": the month's last day; "6月初": its first.
    if (size_t end = s.AnyLit(e + 1, {U"底", U"末"}); end && s.At(end) != U'尾') {
      t.day = kMonthDay, t.year = year, t.month = m, t.mday = kLastDay;
      return end;
    }
    if (size_t first = s.Lit(e + 1, U"初"); first && s.At(first) != U'旬' && ZhDigit(s.At(first)) < 0 &&
                                             s.At(first) != U'十') {
      t.day = kMonthDay, t.year = year, t.month = m, t.mday = 1;
      return first;
    }
    size_t e2 = Number(s, e + 1, d);
    if (!e2 || d < 1 || d > 31) return 0;
    size_t end = e2;
    if (s.At(e2) == U'日' || s.At(e2) == U'号') end = e2 + 1;
    else if (s.At(e2) == U'点' || s.At(e2) == U'时' || IsDigit(s.At(e2))) return 0;
    t.day = kMonthDay;
    t.year = year;
    t.month = m;
    t.mday = d;
    return end;
  }
  if (year) return 0;
  if (!e || !(s.At(e) == U'号' || s.At(e) == U'日') || m < 1 || m > 31) return 0;
  if (i > s.begin && (s.f[i - 1] == U'第' || IsAlpha(s.f[i - 1]))) return 0;
  // "3号楼", "五号线", "三号会议室": a numbered place, not a day.
  if (kNumberedPlace.find(s.At(e + 1)) != std::u32string_view::npos) return 0;
  if (s.AnyLit(e + 1, {U"会议室", U"会客室", U"教室", U"病房", U"包间", U"包厢", U"展厅", U"仓库", U"站台",
                       U"通道", U"大厅", U"车厢", U"候车", U"登机", U"检票", U"窗口", U"柜台", U"诊室"})) {
    return 0;
  }
  t.day = kDayOfMonth;
  t.mday = m;
  return e + 1;
}

// "3月5日", "2027年3月5号", "15号", "月底", "下个月3号", "今年年底".
size_t ZhDate(Clause& c, size_t i) {
  if (c.t.day != kNoDay || c.t.relative) return 0;
  int year;
  size_t j = ZhYear(c.s, i, year);
  if (std::optional<size_t> e = ZhPeriodEnd(c, i, j, year)) return *e;
  if (std::optional<size_t> e = ZhMonthOf(c, j, year)) return *e;
  return ZhNumberDate(c, i, j, year);
}

size_t ZhPeriod(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (t.period != kNoPeriod || t.hour >= 0 || t.relative) return 0;
  struct Word {
    std::u32string_view w;
    Period p;
  };
  static const Word kWords[] = {
      {U"凌晨", kDawn},      {U"早上", kEarly},     {U"早晨", kEarly},   {U"清晨", kEarly},   {U"一早", kEarly},
      {U"上午", kForenoon},  {U"中午", kNoon},      {U"正午", kNoon},    {U"下午", kAfternoon},
      {U"午后", kAfternoon}, {U"傍晚", kDusk},      {U"黄昏", kDusk},    {U"晚上", kEvening}, {U"晚间", kEvening},
      {U"夜里", kEvening},   {U"夜间", kEvening},
  };
  // "晚7点", "早9点": one character before an hour.
  if ((s.At(i) == U'晚' || s.At(i) == U'早') && (i == s.begin || s.f[i - 1] != U'今')) {
    int h;
    size_t e = Number(s, i + 1, h);
    bool little = s.At(i + 1) == U'一' || s.At(i + 1) == U'两';
    if (e && !little && h >= 1 && h <= 12 && (s.At(e) == U'点' || s.At(e) == U'时' || s.At(e) == ':')) {
      t.period = s.At(i) == U'晚' ? kEvening : kEarly;
      return i + 1;
    }
  }
  for (const Word& w : kWords) {
    if (size_t e = s.Lit(i, w.w)) {
      // "早上好" is a greeting, "下午茶" a meal, "每天晚上" a repetition.
      if (s.At(e) == U'好' || s.At(e) == U'茶' || Every(c, i)) return 0;
      t.period = w.p;
      return e;
    }
  }
  return 0;
}

// "一点"/"两点" at i, with the hour's end at j, meaning "a little": "买一点水果", "快一点",
// "一点东西"; "一点" only counts as an hour where a time may stand.
bool ALittle(const Clause& c, size_t i, size_t j) {
  const Scan& s = c.s;
  char32_t prev = i > s.begin ? s.f[i - 1] : U' ';
  static constexpr std::u32string_view kLittle = U"有快慢多少早晚好小大再这那高低差近远便宜贵买吃喝加减稍点";
  if (kLittle.find(prev) != std::u32string_view::npos) return true;
  char32_t next = s.At(j);
  if (next == U'点' || next == U'儿' || next == U'东' || next == U'事') return true;
  bool anchored = c.last_time_end == i || i == s.begin || IsBoundary(prev) || prev == U'在' || prev == U'于' ||
                  prev == U'到' || prev == U'等' || prev == U'我' || prev == U'是';
  return s.f[i] == U'一' && !anchored;
}

// Minutes after "点" at j: 半, 一刻, 三刻, 整, "15分", "15", "零五". Sets `minute` (0 when none)
// and gives their end, or j.
size_t ZhMinutes(const Scan& s, size_t j, int& minute) {
  minute = 0;
  // "十点 半": spaces typed inside the time.
  if (size_t after = s.Spaces(j); after > j) {
    int spaced;
    size_t k = ZhMinutes(s, after, spaced);
    bool word = k > after && (s.f[k - 1] == U'半' || s.f[k - 1] == U'刻' || s.f[k - 1] == U'分');
    if (word) {
      minute = spaced;
      return k;
    }
    return j;
  }
  if (size_t k = s.Lit(j, U"半")) {
    minute = 30;
    return k;
  }
  if (size_t k = s.Lit(j, U"一刻")) {
    minute = 15;
    return k;
  }
  if (size_t k = s.Lit(j, U"三刻")) {
    minute = 45;
    return k;
  }
  if (size_t k = s.Lit(j, U"整")) return k;
  int mm;
  size_t zero = (s.At(j) == U'零' || s.At(j) == U'〇') ? j + 1 : j;
  size_t km = Number(s, zero, mm);
  if (!km || mm > 59) return j;
  if (s.At(km) == U'分') {
    minute = mm;
    return km + 1;
  }
  if (mm >= 10 || zero != j || km - zero == 2) {
    minute = mm;
    return km;
  }
  return j;
}

// The end of a range's second time at j ("到10点", "-10:30"): its start alone is kept,
// its words are taken. j when there is none.
size_t ZhClockRange(const Scan& s, size_t j) {
  size_t r = s.AnyLit(j, {U"到", U"至", U"-", U"~", U"—"});
  if (!r) return j;
  int h2;
  size_t k = Number(s, r, h2);
  if (!k || h2 > 24) return j;
  if (s.At(k) == U'点' || s.At(k) == U'时') {
    k += 1;
    if (size_t k2 = s.AnyLit(k, {U"半", U"一刻", U"三刻"})) k = k2;
    return k;
  }
  if (s.At(k) == ':' && IsDigit(s.At(k + 1)) && IsDigit(s.At(k + 2))) return k + 3;
  return j;
}

// "三点", "3点半", "十点一刻", "8点15分", "15:30", "9点到10点".
size_t ZhClock(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (t.hour >= 0 || t.relative || Every(c, i)) return 0;
  // "差一刻三点", "差五分八点": minutes before the hour.
  if (s.At(i) == U'差') {
    int before = 0;
    size_t k = 0;
    if (size_t q = s.Lit(i + 1, U"一刻")) before = 15, k = q;
    else if (size_t n = Number(s, i + 1, before); n && before > 0 && before < 60 && s.At(n) == U'分') k = n + 1;
    if (!k || !(IsDigit(s.At(k)) || ZhDigit(s.At(k)) >= 0 || s.At(k) == U'十')) return 0;
    size_t e = ZhClock(c, k);
    if (!e || t.minute != 0) {
      t.hour = -1, t.minute = 0;
      return 0;
    }
    t.minus_minutes = before;
    return e;
  }
  int h;
  size_t e = Number(s, i, h);
  if (!e || h > 24) return 0;
  size_t j;
  int minute;
  if (s.At(e) == U'点' || s.At(e) == U'时') {
    j = e + 1;
    if ((s.f[i] == U'一' || s.f[i] == U'两') && ALittle(c, i, j)) return 0;
    if (s.At(j) == U'钟') ++j;
    if (h > 12) t.exact_hour = true;
    j = ZhMinutes(s, j, minute);
  } else if (s.At(e) == ':' && IsDigit(s.At(e + 1)) && IsDigit(s.At(e + 2)) && !IsDigit(s.At(e + 3)) &&
             IsDigit(s.f[i])) {
    minute = static_cast<int>((s.f[e + 1] - '0') * 10 + (s.f[e + 2] - '0'));
    if (minute > 59) return 0;
    j = e + 3;
    t.exact_hour = (e - i == 2 && s.f[i] == '0') || h > 12;
  } else {
    return 0;
  }
  t.hour = h;
  t.minute = minute;
  return ZhClockRange(s, j);
}

// An amount at j: "半", a number, "N个", "N个半". Sets `amount` and gives its end, or 0.
size_t ZhAmount(const Scan& s, size_t j, double& amount) {
  int n;
  if (size_t e = s.Lit(j, U"半")) {
    amount = 0.5;
    j = e;
  } else if (size_t e2 = Number(s, j, n)) {
    amount = n;
    j = e2;
  } else {
    return 0;
  }
  if (s.At(j) == U'个') {
    ++j;
    if (s.At(j) == U'半') {
      amount += 0.5;
      ++j;
    }
  }
  return j;
}

// A unit of time at j, after an amount: hours and minutes into `unit_ms`, days and weeks
// into `unit_days`, months ("个月") neither. Its end, or 0.
size_t ZhUnit(const Scan& s, size_t j, int64_t& unit_ms, int& unit_days) {
  unit_ms = 0;
  unit_days = 0;
  if (size_t e = s.AnyLit(j, {U"小时", U"钟头"})) {
    unit_ms = 3600000;
    return e;
  }
  if (size_t e = s.AnyLit(j, {U"分钟", U"刻钟"})) {
    unit_ms = s.f[j] == U'刻' ? 900000 : 60000;
    return e;
  }
  if (size_t e = s.AnyLit(j, {U"天", U"日"})) {
    unit_days = 1;
    return e;
  }
  if (size_t e = s.AnyLit(j, {U"星期", U"礼拜", U"周"})) {
    unit_days = 7;
    return e;
  }
  if (size_t e = s.Lit(j, U"月")) return s.f[j - 1] == U'个' ? e : 0;  // "3月" is March
  return 0;
}

// "半小时后", "两个小时以后", "3天后", "过十分钟".
size_t ZhRelative(Clause& c, size_t i) {
  const Scan& s = c.s;
  TimeWords& t = c.t;
  if (t.any()) return 0;
  size_t j = i;
  bool past_word = false;
  if (size_t e = s.AnyLit(j, {U"再过", U"过"})) {
    j = e;
    past_word = true;
  }
  double amount = 0;
  int64_t unit_ms;
  int unit_days;
  j = ZhAmount(s, j, amount);
  if (j) j = ZhUnit(s, j, unit_ms, unit_days);
  if (!j) return 0;
  if (s.At(j) == U'半' && amount == static_cast<int>(amount)) {
    amount += 0.5;
    ++j;
  }
  size_t after = s.AnyLit(j, {U"以后", U"之后", U"后"});
  size_t within = after || past_word ? 0 : s.AnyLit(j, {U"之内", U"以内", U"内"});
  if (!after && !past_word && !within) return 0;
  if (after) j = after;
  if (within) {
    j = within;
    t.deadline = true;
  }
  if (unit_ms) {
    t.relative = true;
    t.relative_ms = static_cast<int64_t>(amount * static_cast<double>(unit_ms));
  } else if (unit_days) {
    if (amount != static_cast<int>(amount)) return 0;
    t.day = kOffset;
    t.offset = static_cast<int>(amount) * unit_days;
  } else {
    if (amount != static_cast<int>(amount)) return 0;
    t.day = kMonthOffset;
    t.offset = static_cast<int>(amount);
    t.mday = 0;
  }
  return j;
}

}  // namespace

size_t ChineseTime(Clause& c, size_t i) {
  size_t e;
  if ((e = ZhEvery(c, i)) || (e = ZhRelative(c, i)) || (e = ZhHoliday(c, i)) || (e = ZhDay(c, i)) ||
      (e = ZhWeek(c, i)) || (e = ZhDate(c, i)) || (e = ZhPeriod(c, i)) || (e = ZhClock(c, i)))
    return e;
  return 0;
}

size_t DeadlineSuffix(Clause& c, size_t e) {
  const Scan& s = c.s;
  // "12月20日 之前": a two-character deadline word after spaces.
  if (size_t after = s.Spaces(e); after > e && after < s.end) {
    if (size_t d = s.AnyLit(after, {U"之前", U"以前", U"之内", U"以内"})) {
      c.t.deadline = true;
      return d;
    }
  }
  if (size_t d = s.AnyLit(e, {U"之前", U"以前", U"为止", U"之内", U"以内", U"前", U"内"})) {
    // "前天" is a day of its own, "前面"/"前台" are places.
    char32_t next = s.At(d);
    if (d == e + 1 && s.f[e] == U'前' && (next == U'天' || next == U'面' || next == U'台' || next == U'门')) return e;
    c.t.deadline = true;
    return d;
  }
  return e;
}

}  // namespace vetrio::service::offline
