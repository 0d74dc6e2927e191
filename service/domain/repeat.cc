#include "domain/repeat.h"

#include <glib.h>
#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <vector>

namespace vetrio::service {
namespace {

constexpr size_t kMaxRuleText = 300;
// Occurrences stepped through at most for one answer. Daily and weekly rules without COUNT start
// near `after` (JumpedStart); the others step at most twelve a year.
constexpr int kMaxSteps = 200'000;
constexpr int64_t kUnixEpochJulian = 719163;  // 1970-01-01 as a GDate Julian day

Failure Invalid(std::string message, std::string note = {}) {
  return Fail(FailureKind::kInvalid, std::move(message), std::move(note));
}

Failure Unreadable(std::string_view text) {
  return Invalid("重复规则无法识别", "rule: " + std::string(text.substr(0, 80)));
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A number of 1..4 digits, or -1.
int SmallNumber(std::string_view s) {
  if (s.empty() || s.size() > 4) return -1;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The rule's parts as "NAME=VALUE", upper case, empty parts dropped: only the names the product
// keeps, each once; INTERVAL and COUNT in range. The text libical then reads, or a Failure.
Result<std::string> Parts(std::string_view text) {
  static constexpr std::array<std::string_view, 8> kKept = {"FREQ",  "INTERVAL", "BYDAY", "BYMONTHDAY",
                                                           "BYMONTH", "UNTIL",   "COUNT", "WKST"};
  std::string rule = Upper(TrimSpaces(text));
  if (rule.rfind("RRULE:", 0) == 0) rule.erase(0, 6);
  std::vector<std::string> names;
  std::string out;
  size_t at = 0;
  while (at <= rule.size()) {
    size_t end = std::min(rule.find(';', at), rule.size());
    std::string_view part = TrimSpaces(std::string_view(rule).substr(at, end - at));
    at = end + 1;
    if (part.empty()) continue;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == part.size()) return Unreadable(text);
    std::string name(TrimSpaces(part.substr(0, eq)));
    std::string_view value = TrimSpaces(part.substr(eq + 1));
    if (std::find(kKept.begin(), kKept.end(), name) == kKept.end()) {
      bool word = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return std::isalpha(c) || c == '-'; });
      if (!word) return Unreadable(text);
      return Invalid("重复规则含有不支持的部分（" + name + "）");
    }
    if (std::find(names.begin(), names.end(), name) != names.end()) return Unreadable(text);
    names.push_back(name);
    if (name == "INTERVAL") {
      int n = SmallNumber(value);
      if (n < 0 && !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        n = kMaxRepeatInterval + 1;  // more digits than a small number has
      if (n < 1 || n > kMaxRepeatInterval) return Invalid("重复间隔须在 1 到 99 之间");
    }
    if (name == "COUNT") {
      int n = SmallNumber(value);
      if (n < 0 && !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        n = kMaxRepeatCount + 1;
      if (n < 1 || n > kMaxRepeatCount) return Invalid("重复次数须在 1 到 1000 之间");
    }
    if (!out.empty()) out += ';';
    out += name + "=" + std::string(value);
  }
  if (std::find(names.begin(), names.end(), "FREQ") == names.end()) return Unreadable(text);
  bool until = std::find(names.begin(), names.end(), "UNTIL") != names.end();
  bool count = std::find(names.begin(), names.end(), "COUNT") != names.end();
  if (until && count) return Invalid("重复规则不能同时限定结束日期和次数");
  return out;
}

// The values of a libical BY list, up to its end marker.
template <size_t N>
std::vector<short> Values(const short (&list)[N]) {
  std::vector<short> out;
  for (size_t i = 0; i < N && list[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) out.push_back(list[i]);
  return out;
}

// Plain weekdays in the order of the week, Monday first, each once.
void SortWeekdays(icalrecurrencetype& r, std::vector<short>& days) {
  auto key = [](short d) { return (static_cast<int>(icalrecurrencetype_day_day_of_week(d)) + 5) % 7; };
  std::sort(days.begin(), days.end(), [&](short a, short b) { return key(a) < key(b); });
  days.erase(std::unique(days.begin(), days.end()), days.end());
  for (size_t i = 0; i < days.size(); ++i) r.by_day[i] = days[i];
  r.by_day[days.size()] = ICAL_RECURRENCE_ARRAY_MAX;
}

// Checks the parts a frequency may have; may turn a daily rule on weekdays into the weekly one.
Result<void> CheckParts(icalrecurrencetype& r) {
  std::vector<short> days = Values(r.by_day), month_days = Values(r.by_month_day), months = Values(r.by_month);
  bool plain_days = std::all_of(days.begin(), days.end(), [](short d) { return icalrecurrencetype_day_position(d) == 0; });
  if (plain_days && !days.empty()) SortWeekdays(r, days);
  switch (r.freq) {
    case ICAL_DAILY_RECURRENCE:
      if (!month_days.empty() || !months.empty() || !plain_days) return Invalid("每天重复不能再限定日期");
      if (!days.empty()) {
        if (r.interval != 1) return Invalid("隔几天重复不能再限定星期几");
        r.freq = ICAL_WEEKLY_RECURRENCE;
      }
      return {};
    case ICAL_WEEKLY_RECURRENCE:
      if (!month_days.empty() || !months.empty() || !plain_days) return Invalid("每周重复只能限定星期几");
      return {};
    case ICAL_MONTHLY_RECURRENCE: {
      if (!months.empty() || days.size() + month_days.size() > 1) {
        return Invalid("每月重复只能按某一天或第几个星期几");
      }
      if (!days.empty()) {
        int nth = icalrecurrencetype_day_position(days[0]);
        if (nth == 0 || nth < -1 || nth > 5) return Invalid("每月重复的第几个星期几须是第 1 到第 5 个或最后一个");
      }
      if (!month_days.empty() && !(month_days[0] == -1 || (month_days[0] >= 1 && month_days[0] <= 31))) {
        return Invalid("每月重复的日期须是 1 到 31 号或最后一天");
      }
      return {};
    }
    case ICAL_YEARLY_RECURRENCE:
      if (!days.empty() || months.size() > 1 || month_days.size() > 1 || months.size() != month_days.size()) {
        return Invalid("每年重复须同时给出月份和日期");
      }
      if (!months.empty() && !g_date_valid_dmy(static_cast<GDateDay>(month_days[0]),
                                               static_cast<GDateMonth>(months[0]), 2028)) {
        return Invalid("每年重复的日期不存在");
      }
      return {};
    default:
      return Invalid("只支持按天、周、月或年重复");
  }
}

// The rule read by libical, checked; the Failure CheckRepeat gives otherwise.
Result<icalrecurrencetype> ReadRule(std::string_view text) {
  if (text.size() > kMaxRuleText) return Unreadable(text);
  Result<std::string> parts = Parts(text);
  if (!parts) return std::move(parts).failure();
  icalerror_clear_errno();
  icalrecurrencetype r = icalrecurrencetype_from_string(parts->c_str());
  icalerror_clear_errno();
  if (r.freq == ICAL_NO_RECURRENCE) return Unreadable(text);
  if (Result<void> checked = CheckParts(r); !checked) return std::move(checked).failure();
  return r;
}

struct GDateTimeUnref {
  void operator()(GDateTime* d) const { g_date_time_unref(d); }
};
using DateTimePtr = std::unique_ptr<GDateTime, GDateTimeUnref>;

// The wall time of an instant in `zone`, as a floating libical time (whole seconds).
std::optional<icaltimetype> WallTime(int64_t millis, const TimeZone& zone) {
  int64_t seconds = millis / 1000 - (millis % 1000 < 0 ? 1 : 0);
  DateTimePtr utc(g_date_time_new_from_unix_utc(seconds));
  DateTimePtr local(utc ? g_date_time_to_timezone(utc.get(), zone.get()) : nullptr);
  if (!local) return std::nullopt;
  icaltimetype t = icaltime_null_time();
  t.year = g_date_time_get_year(local.get());
  t.month = g_date_time_get_month(local.get());
  t.day = g_date_time_get_day_of_month(local.get());
  t.hour = g_date_time_get_hour(local.get());
  t.minute = g_date_time_get_minute(local.get());
  t.second = g_date_time_get_second(local.get());
  t.is_date = 0;
  return t;
}

int OffsetAt(GTimeZone* zone, int64_t unix_seconds) {
  int interval = g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, unix_seconds);
  return interval < 0 ? 0 : g_time_zone_get_offset(zone, interval);
}

// Days since the epoch of a libical date.
int64_t EpochDay(const icaltimetype& t) {
  GDate d;
  g_date_clear(&d, 1);
  g_date_set_dmy(&d, static_cast<GDateDay>(t.day), static_cast<GDateMonth>(t.month), static_cast<GDateYear>(t.year));
  return static_cast<int64_t>(g_date_get_julian(&d)) - kUnixEpochJulian;
}

// The instant of a wall time in `zone`, in seconds: in the gap of a summer-time start it moves
// forward by the gap; when it exists twice it is the earlier (the offline parser's rules).
int64_t InstantSeconds(const icaltimetype& t, const TimeZone& zone) {
  int64_t wall = EpochDay(t) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  int before = OffsetAt(zone.get(), wall - 86400);
  int after = OffsetAt(zone.get(), wall + 86400);
  int64_t first = wall - before, second = wall - after;
  bool first_ok = OffsetAt(zone.get(), first) == before;
  bool second_ok = OffsetAt(zone.get(), second) == after;
  if (first_ok && second_ok) return std::min(first, second);
  if (second_ok && !first_ok) return second;
  return first;
}

// Where stepping may start for a daily or weekly rule without COUNT: the first occurrence's
// wall time moved on by whole periods (days, or weeks of the interval) to a week or so before
// `after`, which keeps every occurrence from there on.
icaltimetype JumpedStart(const icalrecurrencetype& r, icaltimetype start, const icaltimetype& after) {
  if (r.count != 0 || (r.freq != ICAL_DAILY_RECURRENCE && r.freq != ICAL_WEEKLY_RECURRENCE)) return start;
  int64_t period = r.freq == ICAL_DAILY_RECURRENCE ? r.interval : 7LL * r.interval;
  int64_t gap = EpochDay(after) - EpochDay(start) - 8;
  if (gap <= period) return start;
  int64_t days = gap / period * period;
  GDate d;
  g_date_clear(&d, 1);
  g_date_set_dmy(&d, static_cast<GDateDay>(start.day), static_cast<GDateMonth>(start.month),
                 static_cast<GDateYear>(start.year));
  g_date_add_days(&d, static_cast<guint>(days));
  start.year = g_date_get_year(&d);
  start.month = g_date_get_month(&d);
  start.day = g_date_get_day(&d);
  return start;
}

// Is the occurrence at wall time `t` (instant `seconds`) past the rule's UNTIL? A date UNTIL ends
// with its day, a UTC one at its instant, a floating one at its wall time.
bool PastUntil(const icaltimetype& until, const icaltimetype& t, int64_t seconds) {
  if (icaltime_is_null_time(until)) return false;
  if (until.is_date) return icaltime_compare_date_only(t, until) > 0;
  if (icaltime_is_utc(until)) return seconds > static_cast<int64_t>(icaltime_as_timet(until));
  icaltimetype floating = until;
  floating.zone = nullptr;
  return icaltime_compare(t, floating) > 0;
}

struct IteratorFree {
  void operator()(icalrecur_iterator* it) const { icalrecur_iterator_free(it); }
};

}  // namespace

Result<std::string> CheckRepeat(std::string_view text) {
  Result<icalrecurrencetype> r = ReadRule(text);
  if (!r) return std::move(r).failure();
  char* normal = icalrecurrencetype_as_string_r(&*r);
  if (!normal) return Unreadable(text);
  std::string out(normal);
  icalmemory_free_buffer(normal);
  return out;
}

Result<std::optional<int64_t>> NextOccurrence(std::string_view rule, int64_t first_millis, int64_t after_millis,
                                              const TimeZone& zone) {
  Result<icalrecurrencetype> read = ReadRule(rule);
  if (!read) return std::move(read).failure();
  if (!zone) return Invalid("时区无法识别");
  icalrecurrencetype r = *read;
  // UNTIL is compared here, in the item's zone: libical would compare it with floating times.
  icaltimetype until = r.until;
  r.until = icaltime_null_time();
  std::optional<icaltimetype> first = WallTime(first_millis, zone);
  std::optional<icaltimetype> after = WallTime(after_millis, zone);
  if (!first || !after) return Invalid("重复的时间超出范围");
  int64_t millis_part = ((first_millis % 1000) + 1000) % 1000;
  icaltimetype start = JumpedStart(r, *first, *after);
  std::unique_ptr<icalrecur_iterator, IteratorFree> it(icalrecur_iterator_new(r, start));
  if (!it) return Unreadable(rule);
  for (int step = 0; step < kMaxSteps; ++step) {
    icaltimetype t = icalrecur_iterator_next(it.get());
    if (icaltime_is_null_time(t) || t.year > 9999) return std::optional<int64_t>();
    int64_t seconds = InstantSeconds(t, zone);
    if (PastUntil(until, t, seconds)) return std::optional<int64_t>();
    int64_t at = seconds * 1000 + millis_part;
    if (at > after_millis) return std::optional<int64_t>(at);
  }
  return std::optional<int64_t>();
}

}  // namespace vetrio::service
