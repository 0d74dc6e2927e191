// The moment: the clock a capture is read at, and the turning of what a clause says about
// its time (TimeWords) into an instant.
//
// Rules for times, all in the clock's zone:
// - A date without a time of day is due at 23:59 that day (due by the end of it), so
//   "今天交报告" is never late at once. A deadline ("周五前", "by Friday") is the same.
// - A time of day without a date ("3点", "下午三点") is today's, or tomorrow's when
//   today's has passed. A part of the day without an hour ("今晚", "下午") that has begun
//   but not ended is due at its end (晚上 23:59, 下午 18:00, 上午 12:00, ...), so that
//   "今晚洗衣服" said at 21:30 is not late at once. A weekday said on that weekday after
//   its time ("周四下午两点" on a Thursday evening) is next week's.
// - A repetition ("每天早上八点", "每周一三五", "每月最后一天") is due at its first occurrence
//   after now: the first day from today the rule gives, at the time said (or by the rules
//   above: 23:59 without one, a part of the day that has begun at its end). A rule without a
//   day of its own ("每两周", "每年", "weekly") starts today.
// - In the evening (from 18:00), a bare hour 7..11 of today whose evening time is still
//   ahead is the evening's: "10点睡觉" said at 21:30 is 22:00.
// - A bare hour 1..6 ("3点", "at 3") is read as afternoon (15:00): in everyday speech
//   "三点开会" means 15:00, and a to-do at 3 in the night is rare; 早上/凌晨/上午/am
//   say otherwise. 7..12 are read as written (8点 = 08:00), 13..24 on the 24-hour clock;
//   a two-digit "03:00" is taken as written.
// - Period words without an hour: 凌晨 05:00, 早上 08:00, 上午/morning 09:00, 中午 12:00,
//   下午 15:00, 傍晚 18:00, 晚上/今晚/evening 20:00.
// - A wall time that does not exist (the hour skipped when summer time starts) moves
//   forward by the gap: 02:30 becomes 03:30. A wall time that exists twice (the hour
//   repeated when summer time ends) is the first of the two, the earlier instant.
// - Relative times in minutes and hours count from now to the millisecond; in days,
//   weeks and months they move the calendar date.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "recognition/offline/clause.h"
#include "recognition/recognition.h"
#include "util/time_zone.h"

namespace vetrio::service::offline {

// The moment a capture is read at: now, and today's date in the clock's zone.
struct Now {
  TimeZone zone;
  int64_t millis = 0;
  GDate today;
  int minute_of_day = 0;  // now's wall time in the zone, in minutes since midnight
};

// The clock's moment. An empty or unknown zone name reads as the machine's own zone.
// Zones are read from the system's files once and kept; safe on any thread.
Now ReadNow(const RecognitionClock& clock);

// The instant `t` names, in milliseconds since the epoch; nullopt when it names none
// (no time said, a week or month without its day, a day that does not exist).
std::optional<int64_t> Resolve(const TimeWords& t, const Now& now);

// The RRULE value of a repetition ("FREQ=MONTHLY;BYDAY=2TU"), in the form CheckRepeat
// (domain/repeat.h) gives: FREQ, INTERVAL, BYDAY, BYMONTHDAY, BYMONTH in that order.
std::string RepeatRule(const RepeatWords& r);

}  // namespace vetrio::service::offline
